/*
 * Checks the application's look and feel by painting into images and reading pixels back, so the
 * expectations concern what appears on screen and not the colour tables. Widgets are either
 * painted whole with snapshot or drawn by calling one look-and-feel method on a canvas of known
 * colour. findPixels and findPixelsOtherThan then give the bounds of the matching pixels, which
 * stand for the position and size of text, outlines and pictures. The font tests compare names and
 * resolved faces, and depend on the language set beforehand, since getAppFont reads it when the
 * font is made.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/Pictures.h"

using namespace uitest;
using juce::Colour;

namespace
{
// Pixels that differ from this colour count as drawn in the status page tests, so it has to equal
// the background of those pages.
const Colour page(26, 30, 36);
const Colour statusText(166, 166, 166);

// The limit on red is what excludes the background: the page colour has red 26, yet its channels
// differ by only 4 and 6 and would pass the grey tests. An edge pixel halfway to the text colour
// is about (96, 98, 101) and still counts as text.
bool isStatusText(Colour c)
{
    // Anti-aliased text lies between the page colour and the text colour, on the grey axis.
    return c.getRed() > 90 && std::abs(c.getRed() - c.getGreen()) < 12 && std::abs(c.getGreen() - c.getBlue()) < 14;
}

// The message is told only about width, while canvasWidth can make the image wider. Text that runs
// past width then stays visible in the image instead of being clipped at its edge, which the
// ellipsis test needs.
juce::Image paintStatus(int width, int height, int state, int canvasWidth = 0)
{
    auto image = canvas(juce::jmax(width, canvasWidth), height);
    juce::Graphics g(image);
    drawDeviceStatusMessage(g, width, height, state);
    return image;
}
} // namespace

class PedalyxLookAndFeelTest : public LookAndFeelTest
{
};

TEST_F(PedalyxLookAndFeelTest, WidgetsDrawTheDarkTheme)
{
    // What the widgets draw, not the table itself: panels and fields in the dialog colour, button outlines
    // and lists a step lighter, button captions in the main text colour.
    juce::TextEditor editor;
    editor.setSize(120, 30);
    juce::ListBox list;
    list.setSize(120, 60);
    juce::TextButton button("X");
    button.setSize(120, 30);

    struct Case
    {
        const char* what;
        juce::Component* component;
        juce::Point<int> where;
        Colour colour;
    };
    // The sample points avoid other drawing: the middle of an empty field and an empty list, and
    // for the button x = 2, which lies in the two-pixel outline that starts at x = 1.
    const std::vector<Case> cases = {
        {"text field", &editor, {60, 15}, Colour(28, 32, 38)},
        {"list", &list, {60, 30}, Colour(40, 47, 57)},
        {"button outline", &button, {2, 15}, Colour(40, 47, 57)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto image = snapshot(*c.component);
        EXPECT_TRUE(near(image.getPixelAt(c.where.x, c.where.y), c.colour, 2))
            << image.getPixelAt(c.where.x, c.where.y).toDisplayString(false);
    }

    // The whole button can be searched because its outline, (40, 47, 57), is far from the caption
    // colour. The wide tolerance of 20 admits anti-aliased strokes of the single letter.
    const auto caption = findPixels(snapshot(button), button.getLocalBounds(),
                                    [](Colour pixel) { return near(pixel, Colour(212, 236, 243), 20); });
    EXPECT_FALSE(caption.isEmpty()) << "the caption is drawn in the main text colour";
    EXPECT_EQ(lookAndFeel.getAlertBoxWindowFlags(), 257);
}

TEST_F(PedalyxLookAndFeelTest, AppFontNamesArialOrTheUnicodeFaceByLanguage)
{
    const struct
    {
        const char* language;
        const char* typeface;
    } cases[] = {{"en", "Arial"}, {"<nonexist>", "Arial"}, {"de", "Arial"}, {"ja", "Arial Unicode MS"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        setLanguage(c.language);
        // getTypefaceName returns the name the font was asked for, so these rows hold whatever
        // faces are installed. Only "ja" switches to the Unicode face; another language or a
        // missing setting gives Arial.
        const auto font = getAppFont(juce::Font::bold, 16.0f);
        EXPECT_EQ(font.getTypefaceName(), c.typeface);
        EXPECT_TRUE(font.isBold());
        EXPECT_FLOAT_EQ(font.getHeight(), 16.0f);
    }

    // Without any settings the default source answers that the key is missing.
    setAppLanguageSource({});
    EXPECT_EQ(getAppLanguage(), "<nonexist>");
    EXPECT_EQ(getAppFont(juce::Font::plain, 12.0f).getTypefaceName(), "Arial");
}

TEST_F(PedalyxLookAndFeelTest, AppFontsResolveToInstalledFacesWithBoldWeights)
{
    const struct
    {
        const char* language;
        const char* family;
    } cases[] = {{"en", "Liberation Sans"}, {"ja", "Noto Sans CJK JP"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        setLanguage(c.language);
        // getTypefacePtr goes one step further than the name and loads the face that is really
        // used. The rows therefore need the listed families installed, with a bold and a regular
        // style each.
        const auto bold = getAppFont(juce::Font::bold, 20.0f).getTypefacePtr();
        const auto plain = getAppFont(juce::Font::plain, 20.0f).getTypefacePtr();
        ASSERT_NE(bold, nullptr);
        EXPECT_EQ(bold->getName(), c.family);
        EXPECT_EQ(bold->getStyle(), "Bold");
        EXPECT_EQ(plain->getStyle(), "Regular");
    }

    // The other names the application asks the framework for stand for installed faces too.
    for (auto name : {"Arial", "Arial Unicode MS", "Lucida Grande", "Times New Roman", "Menlo"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(juce::Font::findAllTypefaceNames().contains(resolveTypefaceName(name)));
    }
    // A name that needs no replacement comes back unchanged.
    EXPECT_EQ(resolveTypefaceName("DejaVu Sans"), "DejaVu Sans");
}

TEST_F(PedalyxLookAndFeelTest, DefaultFontsTakeTheNamesTheApplicationGives)
{
    const struct
    {
        const char* language;
        const char* sans;
        const char* serif;
        const char* mono;
        const char* sansFace;
        const char* serifFace;
        const char* monoFace;
    } cases[] = {
        {"ja", "Arial Unicode MS", "Arial Unicode MS", "Arial Unicode MS", "Noto Sans CJK JP", "Noto Sans CJK JP",
         "Noto Sans CJK JP"},
        {"en", "Lucida Grande", "Times New Roman", "Menlo", "DejaVu Sans", "Liberation Serif", "DejaVu Sans Mono"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        // Sets the names behind the framework's default sans, serif and monospaced fonts. Each row
        // sets all three, so nothing carries over from the row before.
        lookAndFeel.setDefaultTypefaceNames(c.sans, c.serif, c.mono);
        // What a text button or a label draws with when no font is given.
        EXPECT_EQ(juce::Font(16.0f).getTypefacePtr()->getName(), c.sansFace);
        // The default serif and monospaced names are placeholders that are turned into a real face
        // only when the typeface is looked up, so these lines see the names set above.
        EXPECT_EQ(juce::Font(juce::Font::getDefaultSerifFontName(), 16.0f, 0).getTypefacePtr()->getName(), c.serifFace);
        EXPECT_EQ(juce::Font(juce::Font::getDefaultMonospacedFontName(), 16.0f, 0).getTypefacePtr()->getName(),
                  c.monoFace);
    }
    // Empty names drop the last row's choices. The default font must then still resolve to an
    // installed face.
    lookAndFeel.setDefaultTypefaceNames({}, {}, {});
    EXPECT_TRUE(juce::Font::findAllTypefaceNames().contains(juce::Font(16.0f).getTypefacePtr()->getName()));
}

TEST_F(PedalyxLookAndFeelTest, JapaneseTextRendersWithTheUnicodeFace)
{
    const juce::String japanese =
        juce::CharPointer_UTF8("\xe3\x83\x87\xe3\x83\x90\xe3\x82\xa4\xe3\x82\xb9"); // "デバイス"
    // Draws the text in white on a fresh canvas and returns the bounds of the changed pixels, so
    // the size of the ink can be compared without knowing the glyph shapes.
    auto inkFor = [&japanese](const juce::Font& font)
    {
        auto image = canvas(200, 40);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawText(japanese, 0, 0, 200, 40, juce::Justification::centredLeft, false);
        return findPixelsOtherThan(image, image.getBounds(), page);
    };

    setLanguage("ja");
    const auto ja = inkFor(getAppFont(juce::Font::bold, 24.0f));
    // The font height of 24 covers ascent and descent, so a full-width glyph is narrower than 24
    // pixels. The limit is therefore well below 4 x 24 = 96.
    EXPECT_GT(ja.getWidth(), 60); // four full-width glyphs
    EXPECT_GT(ja.getHeight(), 14);

    // A language change applies to the next font made, without a restart.
    setLanguage("en");
    EXPECT_EQ(getAppFont(juce::Font::bold, 24.0f).getTypefacePtr()->getName(), "Liberation Sans");
}

TEST_F(PedalyxLookAndFeelTest, WindowButtonsAreMadeForTheThreeTitleBarButtonsOnly)
{
    const struct
    {
        int type;
        const char* name;
    } cases[] = {{juce::DocumentWindow::minimiseButton, "minimise"},
                 {juce::DocumentWindow::maximiseButton, "maximise"},
                 {juce::DocumentWindow::closeButton, "close"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The caller owns the returned button, hence the unique_ptr here and below.
        std::unique_ptr<juce::Button> button(lookAndFeel.createDocumentWindowButton(c.type));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->getName(), c.name);
    }
    // The three button types are the flags 1, 2 and 4, so 8 is the first value that names none of
    // them, and the result is null.
    EXPECT_EQ(std::unique_ptr<juce::Button>(lookAndFeel.createDocumentWindowButton(8)), nullptr);

    // The close button is a red cross: its centre is red, a corner of its square is not drawn.
    std::unique_ptr<juce::Button> close(lookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    close->setSize(40, 40);
    const auto image = snapshot(*close);
    EXPECT_TRUE(near(image.getPixelAt(20, 20), Colour(221, 17, 0), 30));
    // Alpha 0 in the corner means that the title bar shows through around the cross.
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0);
}

TEST_F(PedalyxLookAndFeelTest, ButtonOutlineFollowsColourAndMouse)
{
    juce::TextButton button;
    button.setSize(100, 30);
    // Draws one background on black and returns two things: the pixel at (50, 2), which lies in
    // the top edge of the outline, and the bounds of everything drawn.
    auto outlineAt = [&](Colour colour, bool over, bool down)
    {
        auto image = canvas(100, 30, Colour(0, 0, 0));
        juce::Graphics g(image);
        lookAndFeel.drawButtonBackground(g, button, colour, over, down);
        return std::make_pair(image.getPixelAt(50, 2), findPixelsOtherThan(image, image.getBounds(), Colour(0, 0, 0)));
    };

    // Fully transparent: nothing at all.
    EXPECT_TRUE(outlineAt(juce::Colours::transparentBlack, true, false).second.isEmpty());

    // Only an outline two pixels wide, no fill.
    const Colour dark(40, 47, 57), light(200, 200, 200);
    const auto [normalPixel, normalArea] = outlineAt(dark, false, false);
    // One pixel stays free on each side: 100 x 30 becomes 98 x 28 at (1, 1). Bounds alone would be
    // the same for a filled button, so the block below also checks that the middle is still black.
    EXPECT_EQ(normalArea, juce::Rectangle<int>(1, 1, 98, 28));
    EXPECT_TRUE(near(normalPixel, dark, 3));
    // Drawing twice with the same arguments gives the same pixel, so no hover state lingers
    // between paints.
    EXPECT_EQ(outlineAt(dark, false, false).first, normalPixel);
    {
        auto image = canvas(100, 30, Colour(0, 0, 0));
        juce::Graphics g(image);
        lookAndFeel.drawButtonBackground(g, button, dark, false, false);
        EXPECT_EQ(image.getPixelAt(50, 15), Colour(0, 0, 0));
    }

    // The sum of the channels is enough to order shades: dark is 40 + 47 + 57 = 144 and light is
    // 600. The mouse moves a colour towards the other end, so the dark outline gets brighter and
    // the light one darker, and pressing the light one makes it brighter than at rest.
    auto brightness = [](Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); };
    EXPECT_GT(brightness(outlineAt(dark, true, false).first), brightness(normalPixel));
    EXPECT_LT(brightness(outlineAt(light, true, false).first), brightness(outlineAt(light, false, false).first));
    EXPECT_GT(brightness(outlineAt(light, true, true).first), brightness(outlineAt(light, false, false).first));
    // Pressed without the mouse over it: unchanged.
    EXPECT_EQ(outlineAt(dark, false, true).first, normalPixel);
}

TEST_F(PedalyxLookAndFeelTest, ToggleButtonShowsTheTickPictureForItsState)
{
    juce::ToggleButton toggle("Notify");
    toggle.setSize(200, 24);
    const auto on = getPicture("tick_on"), off = getPicture("tick_off");
    ASSERT_TRUE(on.isValid());
    // The pixel mapping below relies on this width. At half scale the picture covers x 4 to 19,
    // and image pixel (12, 6) corresponds to picture pixel ((12 - 4) * 2, (6 - 4) * 2) = (16, 4).
    ASSERT_EQ(on.getWidth(), 32);

    toggle.setToggleState(true, juce::dontSendNotification);
    auto image = snapshot(toggle);
    // Half scale at (4, 4): the picture's centre pixel lands at (12, 12).
    EXPECT_TRUE(near(image.getPixelAt(12, 6), on.getPixelAt(16, 4), 40));
    EXPECT_GT(image.getPixelAt(12, 6).getRed(), 200);

    toggle.setToggleState(false, juce::dontSendNotification);
    image = snapshot(toggle);
    // The same pixel has red above 200 when on and below 120 when off, so the two states cannot be
    // mistaken for each other.
    EXPECT_LT(image.getPixelAt(12, 6).getRed(), 120);
    // The text starts at x 28.
    EXPECT_GE(findPixels(image, {20, 0, 180, 24}, [](Colour c) { return c.getAlpha() > 0; }).getX(), 28);
}

TEST_F(PedalyxLookAndFeelTest, SliderTextBoxFontFollowsStyleAndHeight)
{
    // The font does not simply scale with the height: the bar of 40 gets 28, but the one of 20
    // gets 18 and not 14. The rotary style gets 13 even at height 80.
    const struct
    {
        juce::Slider::SliderStyle style;
        int height;
        float fontHeight;
        juce::Justification justification;
    } cases[] = {
        {juce::Slider::LinearBarVertical, 40, 28.0f, juce::Justification::centredRight},
        {juce::Slider::LinearBarVertical, 20, 18.0f, juce::Justification::centredRight},
        {juce::Slider::RotaryHorizontalVerticalDrag, 80, 13.0f, juce::Justification::centredTop},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        juce::Slider slider;
        slider.setSliderStyle(c.style);
        slider.setSize(60, c.height);
        std::unique_ptr<juce::Label> label(lookAndFeel.createSliderTextBox(slider));
        EXPECT_FLOAT_EQ(label->getFont().getHeight(), c.fontHeight);
        EXPECT_EQ(label->getJustificationType(), c.justification);
        EXPECT_EQ(label->findColour(juce::Label::textColourId), Colour(169, 187, 203));
        EXPECT_EQ(label->findColour(juce::Label::outlineColourId), juce::Colours::transparentBlack);
        EXPECT_EQ(label->findColour(juce::TextEditor::focusedOutlineColourId), juce::Colours::transparentBlack);
    }

    // A text colour set on the slider itself takes precedence over the theme's default and also
    // reaches the colour used while the value is being edited.
    juce::Slider coloured;
    coloured.setColour(juce::Label::textColourId, Colour(1, 2, 3));
    std::unique_ptr<juce::Label> label(lookAndFeel.createSliderTextBox(coloured));
    EXPECT_EQ(label->findColour(juce::Label::textColourId), Colour(1, 2, 3));
    EXPECT_EQ(label->findColour(juce::TextEditor::textColourId), Colour(1, 2, 3));
}

TEST_F(PedalyxLookAndFeelTest, FavouritesColumnHeaderShowsOnlyTheStar)
{
    juce::TableHeaderComponent header;
    auto paintColumn = [&](const juce::String& name, int flags)
    {
        auto image = canvas(64, 35, Colour(54, 66, 79));
        juce::Graphics g(image);
        lookAndFeel.drawTableHeaderColumn(g, header, name, 6, 64, 35, false, false, flags);
        return image;
    };
    auto isHeaderText = [](Colour c) { return near(c, Colour(169, 169, 169), 10); };
    // The tolerance of 2 keeps text edges from passing for the arrow. Header text blended into the
    // background to red 128 has blue near 137, because the background is bluish, whereas the arrow
    // is a neutral grey.
    auto isArrow = [](Colour c) { return near(c, Colour(128, 128, 128), 2); };

    auto fav = paintColumn("Fav", 0);
    // The star, 16 x 16 at ((56 - 16) / 2, 6).
    const auto star = findPixelsOtherThan(fav, fav.getBounds(), Colour(54, 66, 79));
    // An empty result would sit at (0, 0) and fail here too, so this also proves that a star was
    // drawn.
    EXPECT_TRUE(juce::Rectangle<int>(20, 6, 16, 16).contains(star)) << star.toString();
    EXPECT_GT(fav.getPixelAt(28, 15).getRed(), 200);
    EXPECT_TRUE(findPixels(fav, fav.getBounds(), isHeaderText).isEmpty());

    // Sorted, the arrow is drawn as well, still without text; the star moves left by the arrow's room.
    auto sortedFav = paintColumn("Fav", juce::TableHeaderComponent::sortedForwards);
    EXPECT_FALSE(findPixels(sortedFav, sortedFav.getBounds(), isArrow).isEmpty());
    EXPECT_TRUE(findPixels(sortedFav, sortedFav.getBounds(), isHeaderText).isEmpty());

    auto named = paintColumn("Category", 0);
    EXPECT_FALSE(findPixels(named, named.getBounds(), isHeaderText).isEmpty());
    EXPECT_TRUE(findPixels(named, named.getBounds(), isArrow).isEmpty());
}

//==============================================================================
class DeviceStatusMessageTest : public LookAndFeelTest
{
};

TEST_F(DeviceStatusMessageTest, NoDeviceTextAndPictureSitBesideA720PixelColumn)
{
    const int height = 400;
    // The content is a 720 pixel column centred in the page, with the text 120 to the right of the
    // picture. At 1280 the column starts at (1280 - 720) / 2 = 280 and the text at 400. At 600 the
    // same sum would be -60, and the column stays at 0.
    const struct
    {
        int width;
        int textX;
        int pictureX;
    } cases[] = {{720, 120, 0}, {600, 120, 0}, {1280, 400, 280}};
    setLanguage("en");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        // The text searches below start 100 pixels right of the picture's x, just past its width
        // of 99, so that grey parts of the picture cannot be taken for letters.
        const auto image = paintStatus(c.width, height, 0);

        // "No Device Found" in the band from y = h / 2 - 40: its first ink is the N's stem at the text's x.
        const auto title = findPixels(image, {c.pictureX + 100, height / 2 - 40, c.width, 30}, isStatusText);
        ASSERT_FALSE(title.isEmpty());
        // The first ink may lie a few pixels right of the text's origin because a glyph has some
        // space at its side.
        EXPECT_GE(title.getX(), c.textX);
        EXPECT_LE(title.getX(), c.textX + 4);

        // Both hints start at the same x, one below the other.
        for (int lineY : {height / 2, height / 2 + 25})
        {
            const auto hint = findPixels(image, {c.pictureX + 100, lineY, c.width, 20}, isStatusText);
            ASSERT_FALSE(hint.isEmpty());
            EXPECT_GE(hint.getX(), c.textX);
            EXPECT_LE(hint.getX(), c.textX + 3);
        }

        // The picture (99 x 99) starts at the picture x and nothing is left of it.
        const auto picture = findPixelsOtherThan(image, {0, height / 2 - 50, c.textX, 99}, page);
        // The search runs up to the text's x, 21 pixels beyond the picture's right edge, so the
        // check on getRight also shows that this gap is empty.
        ASSERT_FALSE(picture.isEmpty());
        EXPECT_GE(picture.getX(), c.pictureX);
        EXPECT_LE(picture.getRight(), c.pictureX + 99);
        EXPECT_GE(picture.getY(), height / 2 - 50);
        EXPECT_LE(picture.getBottom(), height / 2 + 49);
        // With a picture x of 0 this area has no width, so only the 1280 row tests anything here.
        EXPECT_TRUE(findPixelsOtherThan(image, {0, 0, c.pictureX, height}, page).isEmpty());
    }
}

TEST_F(DeviceStatusMessageTest, EachStateDrawsItsOwnPlaceholder)
{
    const int width = 1280, height = 400;
    const struct
    {
        int state;
        bool text;
        bool picture;
    } cases[] = {{0, true, true}, {1, true, false},  {2, false, false}, {3, false, false},
                 {4, true, true}, {5, false, false}, {6, true, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        // Only the presence of ink is checked, so the wording does not matter. At width 1280 the
        // text area starts at 400 and the picture area covers x 280 to 378, the positions worked
        // out in the test above.
        const auto image = paintStatus(width, height, c.state);
        EXPECT_EQ(!findPixelsOtherThan(image, {400, 0, width - 400, height}, page).isEmpty(), c.text);
        EXPECT_EQ(!findPixelsOtherThan(image, {280, height / 2 - 50, 99, 99}, page).isEmpty(), c.picture);
        if (c.text && !c.picture)
        {
            // Loading and Error: one line, nothing below the title band.
            EXPECT_TRUE(findPixelsOtherThan(image, {0, height / 2 - 40 + 45, width, height}, page).isEmpty());
        }
    }
}

TEST_F(DeviceStatusMessageTest, LoadingIsWiderThanErrorAndLongTextIsCutToTheWidth)
{
    setLanguage("en");
    const auto loading = findPixels(paintStatus(1280, 400, 1), {0, 0, 1280, 400}, isStatusText);
    const auto error = findPixels(paintStatus(1280, 400, 6), {0, 0, 1280, 400}, isStatusText);
    EXPECT_GT(loading.getWidth(), error.getWidth() * 2);

    // A page narrower than the hint: the hint ends inside the page with an ellipsis instead of running off.
    const auto narrow = paintStatus(500, 400, 0, 1200);
    // The image is 1200 wide but the message was told 500, so text running over would be found
    // between 500 and 1200. If no hint were drawn at all, the empty bounds would fail the check on
    // getX.
    const auto hint = findPixels(narrow, {100, 200, 1100, 20}, isStatusText);
    EXPECT_GE(hint.getX(), 120);
    EXPECT_LE(hint.getRight(), 500);
}

TEST_F(PedalyxLookAndFeelTest, RotaryKnobFaceMarksTheDoubleClickReturn)
{
    auto isAmber = [](Colour c) { return c.getRed() > 200 && c.getGreen() > 120 && c.getBlue() < 130; };
    const struct
    {
        bool doubleClickReturn;
        bool marked;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.doubleClickReturn);
        // Without a text box the knob gets the whole 54 x 54 square, which puts its middle at x =
        // 27.
        juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setDoubleClickReturnValue(c.doubleClickReturn, 0.5);
        knob.setSize(54, 54);
        const auto image = snapshot(knob);
        // The face fills the square; the centre mark, when there is one, sits at twelve o'clock.
        EXPECT_GT(image.getPixelAt(27, 40).getAlpha(), 200);
        // The strip covers x 20 to 33 in the top six rows, centred on the knob, so amber elsewhere
        // on the face does not count.
        EXPECT_EQ(!findPixels(image, {20, 0, 14, 6}, isAmber).isEmpty(), c.marked);
    }
}

TEST_F(PedalyxLookAndFeelTest, AlertBoxHasATitleStripAndNoBorder)
{
    juce::AlertWindow alert("DORQ Pedalyx", "New firmware is available for your device.",
                            juce::MessageBoxIconType::NoIcon);
    alert.addButton("OK", 1);
    alert.setSize(400, 140);
    // Magenta is not in the theme, so a pixel that the alert box leaves unpainted stands out.
    auto image = canvas(400, 140, Colour(255, 0, 255));
    {
        juce::Graphics g(image);
        // The empty layout is a temporary that lives until the end of this statement, long enough
        // for the call.
        lookAndFeel.drawAlertBox(g, alert, {20, 40, 360, 40}, *std::make_unique<juce::TextLayout>());
    }
    // Rows 0 to 29 are the title strip and the body starts at row 30. Sampling the outermost
    // pixels also rules out a border, which would have a different colour there.
    EXPECT_EQ(image.getPixelAt(0, 0), Colour(54, 66, 80));
    EXPECT_EQ(image.getPixelAt(399, 29), Colour(54, 66, 80));
    EXPECT_EQ(image.getPixelAt(0, 30), Colour(28, 32, 38));
    EXPECT_EQ(image.getPixelAt(399, 139), Colour(28, 32, 38));
}

TEST_F(PedalyxLookAndFeelTest, TextEditorOutlineIsTwoPixelsInTheOutlineColour)
{
    juce::TextEditor editor;
    editor.setSize(100, 24);
    const struct
    {
        bool enabled;
        Colour expected;
    } cases[] = {{true, Colour(54, 66, 80)}, {false, Colour(54, 66, 80).withMultipliedAlpha(0.5f)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.enabled);
        editor.setEnabled(c.enabled);
        auto image = canvas(100, 24, Colour(0, 0, 0));
        {
            juce::Graphics g(image);
            lookAndFeel.drawTextEditorOutline(g, 100, 24, editor);
        }
        // The disabled outline is half transparent, so what the image holds is its blend with the
        // black canvas: (54, 66, 80) becomes about (27, 33, 40).
        const auto onBlack = Colour(0, 0, 0).overlaidWith(c.expected);
        EXPECT_TRUE(near(image.getPixelAt(50, 1), onBlack, 2));
        EXPECT_TRUE(near(image.getPixelAt(0, 12), onBlack, 2));
        // Row 1 is still outline and row 2 is not, which fixes the thickness at two pixels.
        EXPECT_EQ(image.getPixelAt(50, 2), Colour(0, 0, 0));
    }
}
