/*
 * Checks the small widgets (picture button, dialog, picture view, loading indicator and text
 * button) mostly by drawing them into an image and measuring what was painted. Pictures of one
 * flat colour make the painted area easy to find, and the geometry is compared with rectangles
 * worked out by hand. Clicks, modal dialogs and the animation need the message loop, so those
 * tests pump messages before they look at the outcome. Each fixture takes its look and feel from
 * LookAndFeelTest, which installs it for the length of one test.
 */
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/LoadingIndicatorComponent.h"
#include "ui/PXDialogComponent.h"
#include "ui/PXImageComponent.h"
#include "ui/PXTransparentButton.h"
#include "ui/Pictures.h"
#include "ui/TQImageButton.h"

using namespace uitest;
using juce::Colour;

namespace
{
// The image is cleared before it is filled, so a translucent colour would keep its own alpha and
// not mix with leftover memory.
juce::Image solid(int width, int height, Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(colour);
    return image;
}

// Any alpha above zero counts, even the faint edge of a letter, so a false result means that
// nothing at all was painted.
bool hasAnyInk(const juce::Image& image)
{
    return !findPixels(image, image.getBounds(), [](Colour c) { return c.getAlpha() > 0; }).isEmpty();
}
} // namespace

//==============================================================================
class TQImageButtonTest : public LookAndFeelTest
{
};

TEST_F(TQImageButtonTest, PictureIsFittedCentredAndStandsOnTheBottomEdge)
{
    const struct
    {
        int pictureW, pictureH, buttonW, buttonH;
        // The picture keeps its proportions and takes the largest size that fits. For 20x40 in
        // 30x30 the scale is 30 / 40 = 0.75, which gives 15x30, and (30 - 15) / 2 = 7.5 is cut to
        // x = 7. Spare height goes above the picture: 28x28 in 14x20 becomes 14x14 at y = 20 - 14
        // = 6.
        juce::Rectangle<int> expected;
    } cases[] = {
        {144, 144, 72, 72, {0, 0, 72, 72}},   // a tab
        {144, 144, 100, 72, {14, 0, 72, 72}}, // wider than high: centred
        {28, 28, 14, 20, {0, 6, 14, 14}},     // higher than wide: on the bottom edge
        {82, 68, 41, 34, {0, 0, 41, 34}},     // the ADD button
        {254, 46, 127, 23, {0, 0, 127, 23}},  // the load button
        {20, 40, 30, 30, {7, 0, 15, 30}},     // a tall picture in a square
        {68, 68, 34, 54, {0, 20, 34, 34}},    // SAVE in its slot
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pictureW << "x" << c.pictureH << " in " << c.buttonW << "x" << c.buttonH);
        TQImageButton button("b");
        const auto picture = solid(c.pictureW, c.pictureH, Colour(10, 200, 30));
        button.setImages(picture, {}, {}, {});
        button.setSize(c.buttonW, c.buttonH);
        const auto image = snapshot(button);
        EXPECT_EQ(button.getImageBounds(), c.expected);
        // The rectangle the button reports and the pixels it paints are checked separately, so
        // paint code that strays from getImageBounds() is caught. The alpha limit of 128 ignores
        // faint edge pixels.
        EXPECT_EQ(findPixels(image, image.getBounds(), [](Colour p) { return p.getAlpha() > 128; }), c.expected);
    }
}

TEST_F(TQImageButtonTest, CurrentPictureFollowsStateWithFallbacks)
{
    const auto normal = solid(4, 4, Colour(1, 0, 0)), over = solid(4, 4, Colour(2, 0, 0)),
               down = solid(4, 4, Colour(3, 0, 0)), disabled = solid(4, 4, Colour(4, 0, 0));
    // The fallback runs from down to over to normal, and a toggled button goes through the same
    // chain as a pressed one. With an over picture but no down picture, "pressed" therefore shows
    // over, and with neither it shows normal.
    const struct
    {
        const char* name;
        bool enabled, toggled;
        juce::Button::ButtonState state;
        bool haveOver, haveDown;
        juce::Image expected;
    } cases[] = {
        {"normal", true, false, juce::Button::buttonNormal, true, true, normal},
        {"over", true, false, juce::Button::buttonOver, true, true, over},
        {"over without over picture", true, false, juce::Button::buttonOver, false, true, normal},
        {"pressed", true, false, juce::Button::buttonDown, true, true, down},
        {"pressed without down picture", true, false, juce::Button::buttonDown, true, false, over},
        {"pressed with neither", true, false, juce::Button::buttonDown, false, false, normal},
        {"toggled on", true, true, juce::Button::buttonNormal, true, true, down},
        {"toggled on without down picture", true, true, juce::Button::buttonNormal, true, false, over},
        {"disabled beats toggled", false, true, juce::Button::buttonNormal, true, true, disabled},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TQImageButton button("b");
        button.setImages(normal, c.haveOver ? over : juce::Image(), c.haveDown ? down : juce::Image(), disabled);
        button.setEnabled(c.enabled);
        button.setToggleState(c.toggled, juce::dontSendNotification);
        // The forced state goes in last, because a change of enablement makes a juce::Button work
        // out its state anew.
        button.setState(c.state);
        // juce::Image compares by shared pixel data and not by colour, so this holds only if the
        // button hands back the very picture it was given.
        EXPECT_EQ(button.getCurrentImage(), c.expected);
    }
}

TEST_F(TQImageButtonTest, TextColourIsTheButtonsOwnForItsState)
{
    juce::Component parent;
    TQImageButton button("b");
    parent.addAndMakeVisible(button);
    // The over colour is set on the parent alone. A lookup that inherited from parents would find
    // it as soon as the button is in its over state.
    parent.setColour(TQImageButton::textColourOverId, Colour(9, 9, 9));
    button.setColour(TQImageButton::textColourId, Colour(223, 248, 254));
    button.setColour(TQImageButton::textColourDownId, Colour(247, 170, 103));
    button.setColour(TQImageButton::textColourDisabledId, Colour(42, 46, 54));

    // The order of the steps matters, since one button goes through all the states: normal,
    // toggled on, toggled off and over, then disabled. The toggle is taken back first, so that the
    // down colour cannot hide what the over state gives.
    EXPECT_EQ(button.getCurrentTextColour(), Colour(223, 248, 254));
    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(button.getCurrentTextColour(), Colour(247, 170, 103));
    button.setToggleState(false, juce::dontSendNotification);
    // The parent's over colour does not leak into the button.
    button.setState(juce::Button::buttonOver);
    EXPECT_NE(button.getCurrentTextColour(), Colour(9, 9, 9));
    button.setEnabled(false);
    EXPECT_EQ(button.getCurrentTextColour(), Colour(42, 46, 54));
}

TEST_F(TQImageButtonTest, TextIsDrawnAcrossTheTopOnlyWhenAskedAndOnlyWithAPicture)
{
    TQImageButton button("b");
    button.setButtonText("ADD");
    // The button is higher than its picture needs: 82x68 fits as 41x34 and stands on the bottom
    // edge from y = 26. This leaves the top free, and text inside the first 16 rows does not touch
    // the picture.
    button.setSize(41, 60);
    button.setColour(TQImageButton::textColourId, Colour(255, 0, 255));
    button.setImages(solid(82, 68, Colour(0, 0, 40)), {}, {}, {});
    // Picks the magenta of the text and tolerates softened edges. The picture's own colour has no
    // red, so it cannot be taken for text.
    auto isText = [](Colour c) { return c.getRed() > 120 && c.getBlue() > 120 && c.getGreen() < 60; };

    auto image = snapshot(button);
    EXPECT_TRUE(findPixels(image, image.getBounds(), isText).isEmpty());

    button.showText = true;
    image = snapshot(button);
    const auto text = findPixels(image, image.getBounds(), isText);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_LE(text.getBottom(), 16 + 1); // within font height (12) + 4
    EXPECT_NEAR(text.getCentreX(), 20, 2);

    // Disabled without a disabled picture: nothing at all, not even the text.
    button.setEnabled(false);
    EXPECT_FALSE(hasAnyInk(snapshot(button)));
}

TEST_F(TQImageButtonTest, DoubleClickReachesTheParent)
{
    // Stands in for a parent that handles double clicks on its buttons. It keeps the position as
    // it arrives, which shows whether the event was converted to the parent's coordinates.
    struct Owner : juce::Component
    {
        void mouseDoubleClick(const juce::MouseEvent& e) override
        {
            ++doubleClicks;
            where = e.getPosition();
        }
        int doubleClicks = 0;
        juce::Point<int> where;
    } owner;
    TQImageButton button("tab");
    owner.setSize(200, 100);
    owner.addAndMakeVisible(button);
    button.setBounds(50, 20, 72, 72);

    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event(source, {10.0f, 10.0f}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button,
                                 juce::Time::getCurrentTime(), {10.0f, 10.0f}, juce::Time::getCurrentTime(), 2, false);
    // The handler is called directly, so no window or real mouse is needed. The event is at (10,
    // 10) in the button, and the button is at (50, 20) in its owner, so the owner must see (60,
    // 30).
    button.mouseDoubleClick(event);
    EXPECT_EQ(owner.doubleClicks, 1);
    EXPECT_EQ(owner.where, juce::Point<int>(60, 30));
}

//==============================================================================
class PXDialogComponentTest : public LookAndFeelTest
{
};

TEST_F(PXDialogComponentTest, ButtonsArePlacedByWhichAreShown)
{
    const struct
    {
        bool ok, cancel;
        int width;
        // OK alone is centred: (352 - 44) / 2 = 154 and (200 - 44) / 2 = 78. Next to Cancel it
        // moves to 108, while Cancel is expected at 208 with or without OK. The 0 in the last row
        // is not compared, since OK is not shown there.
        int okX;
    } cases[] = {{true, false, 352, 154}, {true, true, 352, 108}, {true, false, 200, 78}, {false, true, 352, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.ok << c.cancel << " " << c.width);
        PXDialogComponent dialog("Message", c.ok, c.cancel);
        dialog.setSize(c.width, 124);
        auto& ok = dialog.getOkButton();
        auto& cancel = dialog.getCancelButton();
        // Both getters can be called whichever buttons are shown; a button that was not asked for
        // simply has no place in the dialog, so its parent tells the two cases apart.
        EXPECT_EQ(ok.getParentComponent() == &dialog, c.ok);
        EXPECT_EQ(cancel.getParentComponent() == &dialog, c.cancel);
        if (c.ok)
        {
            EXPECT_EQ(ok.getBounds(), juce::Rectangle<int>(c.okX, 124 - 42, 44, 26));
            EXPECT_EQ(ok.getButtonText(), "OK");
        }
        if (c.cancel)
        {
            EXPECT_EQ(cancel.getBounds(), juce::Rectangle<int>(208, 124 - 42, 59, 26));
            EXPECT_EQ(cancel.getButtonText(), "Cancel");
        }
    }
}

TEST_F(PXDialogComponentTest, MessageIsCentredFromTheFirstBaselineAndRunsOnUnclipped)
{
    // The text is light and the background is (28, 32, 38), so these limits pick letters and leave
    // the background out.
    auto isMessage = [](Colour c) { return c.getRed() > 120 && c.getBlue() > 140; };
    PXDialogComponent shortMessage("Updating Effects...", false, false);
    shortMessage.setSize(352, 124);
    auto image = snapshot(shortMessage);
    EXPECT_EQ(image.getPixelAt(2, 2), Colour(28, 32, 38));
    const auto text = findPixels(image, image.getBounds(), isMessage);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.getCentreX(), 176, 3);
    EXPECT_LE(text.getBottom(), 32 + 5); // baseline at 32, no descenders but the full stops
    EXPECT_GE(text.getY(), 32 - 13);

    // Twelve entries, each followed by an empty line, need far more height than the 124 pixels of
    // the dialog. The ink looked for below, in the last 24 rows, shows that the text runs on to
    // the bottom edge.
    juce::String longText;
    for (int i = 0; i < 12; ++i)
        longText << "Module " << i << ": version 1.00 to 1.01\n\n";
    PXDialogComponent longMessage(longText, false, false);
    longMessage.setSize(352, 124);
    image = snapshot(longMessage);
    EXPECT_FALSE(findPixels(image, {0, 100, 352, 24}, isMessage).isEmpty());
}

TEST_F(PXDialogComponentTest, ClickOutsideADialogWindowDoesNothing)
{
    PXDialogComponent dialog("Message", true, true);
    dialog.setSize(352, 124);
    // triggerClick() only posts a message, so the click handlers run while messages are pumped
    // below. Without that the checks would look at buttons that had not been clicked yet.
    dialog.getOkButton().triggerClick();
    dialog.getCancelButton().triggerClick();
    testkit::pumpMessagesFor(20);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE(dialog.getOkButton().isEnabled());
    EXPECT_TRUE(dialog.getCancelButton().isEnabled());
}

TEST_F(PXDialogComponentTest, LaunchedDialogHasNoCloseButtonAndEndsWithTheButtonsResult)
{
    const struct
    {
        const char* name;
        bool pressOk;
        int expected;
    } cases[] = {{"OK", true, 1}, {"Cancel", false, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* content = new PXDialogComponent("Are you sure?", true, true);
        // The safe pointer turns null when the window is deleted, which is how the tests see that
        // a dialog has really gone and was not merely hidden.
        juce::Component::SafePointer<juce::DialogWindow> dialog(launchDialog(content, "DORQ Pedalyx", 352, 124));
        ASSERT_NE(dialog.getComponent(), nullptr);

        // The call returned at once; the dialog is modal and shows the content at its size.
        EXPECT_TRUE(dialog->isCurrentlyModal());
        EXPECT_EQ(dialog->getName(), "DORQ Pedalyx");
        EXPECT_EQ(dialog->getTitleBarHeight(), 24);
        EXPECT_FALSE(dialog->isUsingNativeTitleBar());
        EXPECT_FALSE(dialog->isResizable());
        ASSERT_NE(dialog->getCloseButton(), nullptr);
        EXPECT_FALSE(dialog->getCloseButton()->isVisible());
        EXPECT_EQ(dialog->getBackgroundColour(), Colour(28, 32, 38));
        EXPECT_EQ(dialog->getContentComponent(), content);
        EXPECT_EQ(content->getWidth(), 352);
        EXPECT_EQ(content->getHeight(), 124);

        // Starts at -1 because Cancel ends with 0; a callback that never ran could otherwise pass
        // for a Cancel.
        int result = -1;
        // The manager takes ownership of the callback, which writes to a local variable. Waiting
        // for the window to go away keeps that variable alive for as long as the callback may run.
        juce::ModalComponentManager::getInstance()->attachCallback(
            dialog, juce::ModalCallbackFunction::create([&result](int r) { result = r; }));
        (c.pressOk ? content->getOkButton() : content->getCancelButton()).triggerClick();
        EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return dialog == nullptr; }, 3000));
        EXPECT_EQ(result, c.expected);
    }
}

TEST_F(PXDialogComponentTest, EscapeClosesALaunchedDialog)
{
    juce::Component::SafePointer<juce::DialogWindow> dialog(
        launchDialog(new PXDialogComponent("Updating Effects...", false, false), "DORQ Pedalyx", 352, 124));
    ASSERT_NE(dialog.getComponent(), nullptr);
    // The key is handed straight to the window, so the test does not depend on keyboard focus. The
    // call goes through juce::Component, where keyPressed() is public, and true means that the
    // window used the key.
    EXPECT_TRUE(
        static_cast<juce::Component*>(dialog.getComponent())->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return dialog == nullptr; }, 3000));
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F(PXDialogComponentTest, CancellingAllModalComponentsClosesADialogWithoutButtons)
{
    juce::Component::SafePointer<juce::DialogWindow> dialog(
        launchDialog(new PXDialogComponent("Restoring backup...", false, false), "DORQ Pedalyx", 352, 124));
    ASSERT_NE(dialog.getComponent(), nullptr);
    // The result says whether there was any modal component to cancel. The dialog itself closes
    // later, from the message loop, hence the wait.
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->cancelAllModalComponents(), true);
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return dialog == nullptr; }, 3000));
}

//==============================================================================
class PXImageComponentTest : public LookAndFeelTest
{
};

TEST_F(PXImageComponentTest, PictureIsFittedCentredAndTintedWhenAsked)
{
    PXImageComponent view("status");
    view.setSize(30, 20);
    const auto picture = getPicture("status_online");
    // The picture is twice as wide as the view, so it has to be scaled down. The width limits of
    // 20 used below are to be read against the view's 30 pixels.
    ASSERT_EQ(picture.getWidth(), 60);
    view.setImage(picture);
    EXPECT_EQ(view.getImage(), picture);

    auto image = snapshot(view);
    const auto drawn = findPixels(image, image.getBounds(), [](Colour c) { return c.getAlpha() > 0; });
    EXPECT_TRUE(view.getLocalBounds().contains(drawn));
    EXPECT_GT(drawn.getWidth(), 20);

    view.setColour(PXImageComponent::tintColourId, Colour(255, 0, 0));
    image = snapshot(view);
    // Pure red has neither green nor blue, so one visible pixel with some of either shows that the
    // picture's own colours came through the tint.
    bool allRed = true;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (c.getAlpha() > 0 && (c.getGreen() > 0 || c.getBlue() > 0))
                allRed = false;
        }
    EXPECT_TRUE(allRed);
    // The silhouette keeps the picture's shape: the tick cut into the cloud stays opaque in the tint.
    EXPECT_GT(findPixels(image, image.getBounds(), [](Colour c) { return c.getAlpha() > 200; }).getWidth(), 20);
}

TEST_F(PXImageComponentTest, SettingTheSamePictureAgainDoesNotRepaint)
{
    // Every repaint request of a visible component reaches its cached image first, with or without a
    // window, so counting them needs no display server (whose exposures would count as repaints).
    struct CountingCache : juce::CachedComponentImage
    {
        void paint(juce::Graphics&) override {}
        // Counts the request and returns true, which tells JUCE to carry on with the repaint as
        // usual.
        bool invalidateAll() override { return ++invalidations, true; }
        bool invalidate(const juce::Rectangle<int>&) override { return ++invalidations, true; }
        void releaseResources() override {}
        int invalidations = 0;
    };

    PXImageComponent view;
    view.setSize(60, 40);
    view.setVisible(true);
    auto* cache = new CountingCache();
    // The view takes ownership of the cache; the raw pointer is good for reading the counter as
    // long as the view lives and keeps this cache.
    view.setCachedComponentImage(cache);

    const auto picture = getPicture("status_offline");
    view.setImage(picture);
    EXPECT_GT(cache->invalidations, 0);

    // Cleared so that the next check counts only what setting the same picture again causes.
    cache->invalidations = 0;
    view.setImage(picture);
    EXPECT_EQ(cache->invalidations, 0);

    view.setImage(getPicture("status_online"));
    EXPECT_GT(cache->invalidations, 0);
}

//==============================================================================
class LoadingIndicatorTest : public LookAndFeelTest
{
};

TEST_F(LoadingIndicatorTest, TurnsOnlyWhileVisibleAndResumesFromTheLastAngle)
{
    juce::Component page;
    page.setSize(400, 300);
    LoadingIndicatorComponent indicator;
    indicator.setVisible(false);
    page.addChildComponent(indicator);
    indicator.setBounds(0, 100, 100, 100);
    EXPECT_FALSE(indicator.isAnimating());
    EXPECT_FLOAT_EQ(indicator.getStartAngle(), 0.0f);

    indicator.setVisible(true);
    EXPECT_TRUE(indicator.isAnimating());
    // With steps of 0.1 the first angle to reach 0.35 is 0.4, so at least four ticks have passed
    // before the indicator is hidden.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return indicator.getStartAngle() >= 0.35f; }, 3000));

    indicator.setVisible(false);
    EXPECT_FALSE(indicator.isAnimating());
    const float stopped = indicator.getStartAngle();
    testkit::pumpMessagesFor(120);
    EXPECT_FLOAT_EQ(indicator.getStartAngle(), stopped);
    // Each tick is one step of 0.1 rad.
    EXPECT_NEAR(std::fmod(stopped + 0.05f, 0.1f), 0.05f, 0.001f);

    indicator.setVisible(true);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return indicator.getStartAngle() > stopped; }, 3000));
    // One tick is expected, but several may run before the condition is looked at again. The
    // tolerance lets up to four through: 0.4 - 0.1 = 0.3 is within 0.35.
    EXPECT_NEAR(indicator.getStartAngle(), stopped + 0.1f, 0.35f);
}

TEST_F(LoadingIndicatorTest, PaintsAShortGreyArc)
{
    LoadingIndicatorComponent indicator;
    indicator.setSize(100, 100);
    const auto image = snapshot(indicator);
    // Angle 0 is twelve o'clock: the arc sits at the top, on the radius of 45.
    const auto arc = findPixels(image, image.getBounds(), [](Colour c) { return c.getAlpha() > 100; });
    ASSERT_FALSE(arc.isEmpty());
    EXPECT_LE(arc.getBottom(), 15);
    EXPECT_GE(arc.getX(), 45);
    // In a 100 pixel square the centre is at 50, so a radius of 45 puts the middle of the line at
    // y = 50 - 45 = 5.
    EXPECT_TRUE(near(image.getPixelAt(arc.getCentreX(), 5), Colour(128, 128, 128), 4));
}

TEST_F(LoadingIndicatorTest, PlacedBesideThe720PixelColumnAboveTheMiddle)
{
    const struct
    {
        int width, height;
        // The x is half the margin beside the column, and 0 when there is no margin: (1000 - 720)
        // / 2 = 140 gives 70, and 1281 gives 140.25, cut to 140. The y puts the square's centre at
        // half the height: 301 - 50 = 251.
        juce::Rectangle<int> expected;
    } cases[] = {
        {600, 602, {0, 251, 100, 100}},    {720, 602, {0, 251, 100, 100}},    {1000, 602, {70, 251, 100, 100}},
        {1280, 602, {140, 251, 100, 100}}, {1281, 603, {140, 251, 100, 100}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(LoadingIndicatorComponent::boundsWithin(c.width, c.height), c.expected);
    }
}

//==============================================================================
class PXTransparentButtonTest : public LookAndFeelTest
{
};

TEST_F(PXTransparentButtonTest, TextColourFollowsToggleAndEnabledState)
{
    PXTransparentButton button;
    EXPECT_EQ(button.getName(), "");
    button.setButtonText("Patch");
    button.setSize(120, 30);
    button.setColour(juce::TextButton::textColourOffId, Colour(0, 0, 255));
    button.setColour(juce::TextButton::textColourOnId, Colour(255, 0, 0));

    // Letters have soft edges, so the pixel with the highest alpha is the one that shows the
    // text's full colour. An image without ink gives back the transparent black it starts from.
    auto strongest = [](const juce::Image& image)
    {
        Colour best(0x00000000);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt(x, y);
        return best;
    };

    auto image = snapshot(button);
    EXPECT_EQ(strongest(image).getBlue(), 255);
    EXPECT_EQ(strongest(image).getAlpha(), 255);
    // No background: the corners stay clear.
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    // Text inside the borders: 4 px at the sides, min(0.3 h, 4) at top and bottom.
    const auto text = findPixels(image, image.getBounds(), [](Colour c) { return c.getAlpha() > 0; });
    EXPECT_GE(text.getX(), 4);
    EXPECT_LE(text.getRight(), 116);

    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(strongest(snapshot(button)).getRed(), 255);

    button.setToggleState(false, juce::dontSendNotification);
    button.setEnabled(false);
    // Disabled text is drawn at half strength, so even its most opaque pixel reaches only about
    // 128 of 255.
    EXPECT_NEAR(strongest(snapshot(button)).getAlpha(), 128, 2);

    // The borders of 4 pixels on both sides use up the whole width of 8, so no room is left for
    // text.
    button.setSize(8, 30);
    EXPECT_FALSE(hasAnyInk(snapshot(button)));
}
