/*
 * Drives the editor page the way a user does and checks the result at both ends, on the page and
 * in the simulated pedal. The fixture puts a known patch into the pedal, builds the main content,
 * waits for the connection and opens the Editor tab; tests then click, drag and type, and compare
 * the pedal's edit buffer, its stored patches and the device's model. These change at different
 * times, so most steps wait for a condition before the next one begins. Further tests cover the
 * tile layout, the list colours and a page without a pedal.
 */
#include "devicemodel/ClipData.h"
#include "tests/ui/TileTestSupport.h"
#include "ui/EditorPageComponent.h"
#include "ui/MainContentComponent.h"
#include "ui/PXDialogComponent.h"
#include "ui/SavePatchDialogComponent.h"

#include <gtest/gtest.h>

namespace
{
using namespace tiletest;

// The ids in the order they take in the first patch, where drive is slot 1, the one the knob tests
// turn. An id of 0 in an effect list is an empty slot.
constexpr uint32_t comp = 0x01000011, drive = 0x02000021, delay = 0x06000031, hall = 0x07000041;

// The user's flows on the Editor page of the real main content: the pedal connects through the demo
// service, the Editor tab is chosen, and the first patch, six effects long, is loaded.
class EditorPageTest : public ConnectedTest
{
protected:
    void SetUp() override
    {
        auto state = SimulatedPedal::makeDemoSetup();
        standins::PatchDescription six;
        six.name = "SIX FX";
        six.englishComment = "Six effects";
        six.japaneseComment = six.englishComment;
        six.effectIds = {comp, drive, delay, hall, comp, delay};
        // Parameter 7 is the patch level; the level knob has to show this 90.
        six.patchParams[7] = 90;
        for (uint32_t i = 0; i < 4; ++i)
            six.patchParams[8 + i] = i;
        putPatch(state, 0, six);
        // The pedal needs its patches before the main content exists, because the connection reads
        // them.
        setPedal(state);

        content = std::make_unique<MainContentComponent>(*server, device);
        content->addToDesktop(0);
        content->setVisible(true);
        // Connecting runs through the message loop, so pump messages instead of sleeping. The
        // limit is long because the whole demo setup is loaded.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 10000));
        settle();
        content->getNavBar().getTabButton(NavBarComponent::editorTabIndex).triggerClick();
        // The page being visible is not enough: edits need the device in editor mode as well.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return page().isVisible() && device.isEditorMode(); }, 3000));
        ASSERT_TRUE(waitForChain(6));
        // Let the traffic of loading end before the log is cleared. Otherwise late messages would
        // be counted as the test's own.
        backend->waitUntilIdle();
        settle();
        pedal.clearReceived();
    }

    void TearDown() override
    {
        // Notifications still on their way would reach a page being destroyed.
        settle();
        // Dialogs are closed while the content that opened them still exists, and the content
        // leaves the desktop before it is destroyed.
        closeDialogs();
        content->removeFromDesktop();
        content = nullptr;
    }

    // The reference cast throws if page 2 is some other component, so a change in the page order
    // shows at once.
    EditorPageComponent& page() { return dynamic_cast<EditorPageComponent&>(content->getPage(2)); }
    EffectOverviewComponent& strip() { return page().getOverview(); }

    bool waitForChain(int items, int ms = 4000)
    {
        // Strip, selected patch and display table are filled at different moments. A test that
        // went on after the first of them could click on stale positions. Gives false when the
        // time runs out.
        return testkit::pumpMessagesUntil(
            [&]
            {
                const auto selected = device.getSelectedPatch();
                return strip().getNumItems() == items && selected != nullptr && (int)selected->slots.size() == items &&
                       !device.getDisplayTableCopy().empty();
            },
            ms);
    }

    // Reads the pedal's edit buffer, not the stored patch; edits show here before anything is
    // saved.
    std::vector<uint32_t> pedalEffectIds() const { return pedalEditBuffer().effectIds; }

    juce::MouseEvent stripEvent(int x, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                std::optional<int> downX = std::nullopt, bool dragged = false)
    {
        // y = 28 is the middle of the strip, which is 56 pixels high. Without downX the event
        // carries no separate press position.
        return mouseAt(strip(), {(float)x, 28.0f}, mods,
                       downX ? std::optional<juce::Point<float>>({(float)*downX, 28.0f}) : std::nullopt, 1, dragged);
    }

    void clickStrip(int x)
    {
        // The pointer moves there before the press, as a real mouse does. The release names x as
        // its press position, so it counts as a click and not as a drag.
        strip().mouseMove(stripEvent(x, {}));
        strip().mouseDown(stripEvent(x));
        strip().mouseUp(stripEvent(x, {}, x));
    }

    void dragStrip(int x0, int x1)
    {
        strip().mouseMove(stripEvent(x0, {}));
        strip().mouseDown(stripEvent(x0));
        // Ten steps, multiplied before dividing so that rounding does not add up: from 20 to 125
        // the first step is at 30, the second at 41, and the last exactly at 125.
        for (int i = 1; i <= 10; ++i)
            strip().mouseDrag(stripEvent(x0 + (x1 - x0) * i / 10, juce::ModifierKeys::leftButtonModifier, x0, true));
        strip().mouseUp(stripEvent(x1, {}, x0, true));
    }

    int itemCentre(int index) { return (strip().itemLeft(index) + strip().itemRight(index)) / 2; }

    void press(juce::Button& button)
    {
        // triggerClick posts the click instead of running it, so without settling the caller would
        // look at the state before the click.
        button.triggerClick();
        settle();
    }

    // Answers the next "Save Changes" dialog from inside its modal loop: Next steps times, then OK or
    // Cancel.
    void answerSaveDialog(int nextSteps, bool ok)
    {
        // Call this before the action that opens the dialog. That action runs a modal loop and
        // does not return until the dialog is answered, so a timer has to do it from inside. The
        // flag tells the test afterwards that the dialog really came.
        dialogSeen = false;
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, nextSteps, ok, poll]
        {
            auto* manager = juce::ModalComponentManager::getInstance();
            // Goes through the open modal components and passes over whatever is not a dialog
            // window holding the save dialog.
            for (int i = manager->getNumModalComponents(); --i >= 0;)
                if (auto* window = dynamic_cast<juce::DialogWindow*>(manager->getModalComponent(i)))
                    if (auto* dialog = dynamic_cast<SavePatchDialogComponent*>(window->getContentComponent()))
                    {
                        dialogSeen = true;
                        // The clicks are queued, and the queue keeps their order: the steps take
                        // effect before OK or Cancel does.
                        for (int n = 0; n < nextSteps; ++n)
                            dialog->getNextButton().triggerClick();
                        (ok ? dialog->getOkButton() : dialog->getCancelButton()).triggerClick();
                        // The stored poll holds itself: let it go (the timer runs a copy).
                        *poll = nullptr;
                        // Leaves without starting another timer, which ends the polling.
                        return;
                    }
            // Not open yet, so look again in 10 ms.
            juce::Timer::callAfterDelay(10, *poll);
        };
        juce::Timer::callAfterDelay(10, *poll);
    }

    // Turns the first knob of the drive tile, a parameter with range 0 to 100; gives the value sent.
    uint32_t turnDriveKnob(float distance)
    {
        // Tile 1 shows slot 1, the drive effect.
        auto& tile = *page().getPedals().at(1);
        auto& knob = tile.getKnob(0);
        drag(knob, {distance, 0.0f}, 20);
        // The knob holds a position and the pedal takes a parameter value. The tile's own
        // conversion gives the value to expect, so the pixel distance need not be known here.
        const auto value = EffectPedalComponent::valueForPosition(tile.getKnobs()[0], knob.getValue());
        // Slot 1, field 2 is this knob's parameter in the edit buffer. The edit arrives there
        // later than the drag, so wait for it.
        EXPECT_TRUE(
            testkit::pumpMessagesUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 1, 2) == value; }, 3000));
        // The model hears of the edit from the pedal's report, which may still be on its way.
        settle();
        return value;
    }

    // The whole main window content; the page and the strip are reached through it.
    std::unique_ptr<MainContentComponent> content;
    // Set from the timer in answerSaveDialog, read by the test after the blocking call has
    // returned.
    bool dialogSeen = false;
};

TEST_F(EditorPageTest, ShowsTheLoadedPatchWithItsChainTilesAndHeader)
{
    auto& p = page();
    EXPECT_EQ(p.getNumberLabel().getText(), "001");
    EXPECT_EQ(p.getNameLabel().getText(), "SIX FX");
    // The level and the name come from the patch that SetUp wrote.
    EXPECT_EQ(p.getLevelKnob().getValue(), 90.0);
    EXPECT_EQ(p.getTempoLabel().getText(), "120 BPM");
    EXPECT_TRUE(p.getProcessorLabel().getText().startsWith("Processor "));
    EXPECT_GT(p.getProcessorUsage(), 0.0f);
    ASSERT_EQ(p.getPedals().size(), 6u);

    // Six tiles on a 1280-pixel page: 197 wide, from x = 9, one every 213 pixels.
    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        // The sixth tile starts at 9 + 5 * 213 = 1074 and ends at 1271, which leaves 9 pixels on
        // the right as on the left.
        EXPECT_EQ(p.getPedals()[i]->getBounds(), juce::Rectangle<int>(9 + 213 * (int)i, 120, 197, 216));
        EXPECT_EQ(p.getPedals()[i]->getEffectIndex(), (int)i);
    }
    EXPECT_EQ(p.getPedals()[1]->getName(), "OverDrive");
    EXPECT_EQ(strip().getBounds(), juce::Rectangle<int>(480, 34, 440, 56));
    EXPECT_EQ(p.getPatchList().getBounds().getY(), 400);
    EXPECT_EQ(p.getClipboard().getBounds(), juce::Rectangle<int>(850, 400, 430, 202));
    EXPECT_TRUE(p.getClipboard().isShowing());
    EXPECT_TRUE(p.getPatchList().isShowing());
    EXPECT_EQ(p.getPatchList().getSelectedRow(), 0);

    settle();
    const auto image = content->createComponentSnapshot(content->getLocalBounds(), true, 1.0f);
    saveArtefact(image, "editor-page.png");
}

TEST(EditorPageLayout, TileGeometryFollowsThePageWidth)
{
    struct Case
    {
        int w, n, firstX, tileWidth;
    };
    // Tiles stand 16 pixels apart and the row is centred. For 1280 and 6: 1280 / 6 - 16 gives 197,
    // the row is 6 * 197 + 5 * 16 = 1262 wide, and (1280 - 1262) / 2 = 9. Two tiles would get 624
    // each but stop at 256, so the row of 528 starts at 376.
    for (const auto& c : std::vector<Case>{{1000, 8, 8, 109}, {1280, 6, 9, 197}, {1280, 2, 376, 256}, {600, 3, 8, 184}})
    {
        SCOPED_TRACE(c.n);
        int x = 0, tw = 0;
        EditorPageComponent::tileGeometry(c.w, c.n, x, tw);
        EXPECT_EQ(x, c.firstX);
        EXPECT_EQ(tw, c.tileWidth);
    }
}

TEST_F(EditorPageTest, ATileKnobReachesThePedalAndAPedalChangeReachesTheTile)
{
    const auto value = turnDriveKnob(60.0f);
    EXPECT_GT(value, 0u);
    EXPECT_TRUE(testkit::pumpMessagesUntil(
        [&] { return page().getSaveButton().getCurrentImage().isValid() && page().isSaveShownModified(); }, 2000))
        << "SAVE shows the unsaved edits";

    // The other direction: the pedal reports slot 1, field 2 as 42. With a range of 0 to 100 the
    // knob stands at 0.42, and the tolerance is about one step.
    pedal.sendParameterChange(1, 2, 42);
    EXPECT_TRUE(
        testkit::pumpMessagesUntil([&] { return page().getPedals().at(1)->getKnobs().at(0).value == 42u; }, 3000));
    EXPECT_NEAR(page().getPedals().at(1)->getKnob(0).getValue(), 0.42, 0.011);
}

TEST_F(EditorPageTest, AKnobDragOutlivesThePedalsReportsOfItsOwnEdits)
{
    // The reference is kept over the whole drag, so the page has to go on using this tile while
    // reports come in.
    auto& tile = *page().getPedals().at(1);
    auto& knob = tile.getKnob(0);
    const auto start = centreOf(knob);
    const double startValue = knob.getValue();
    knob.mouseDown(mouseAt(knob, start));
    for (int i = 1; i <= 8; ++i)
    {
        SCOPED_TRACE(i);
        // Taken before the move, so that the wait below is for the message this move causes and
        // not an earlier one.
        const size_t before = pedal.getNumReceived();
        knob.mouseDrag(mouseAt(knob, start + juce::Point<float>(8.0f * (float)i, 0.0f),
                               juce::ModifierKeys::leftButtonModifier, start, 1, true));
        // The pedal takes the edit and reports it back; the page hears of it between two mouse events.
        ASSERT_TRUE(pedal.waitForNumReceived(before + 1));
        // First the backend works off the pedal's report, then settling brings it to the page.
        // Only in this order does each report land in the middle of the drag.
        backend->waitUntilIdle();
        settle();
        EXPECT_TRUE(tile.isDragging());
    }
    knob.mouseUp(mouseAt(knob, start + juce::Point<float>(64.0f, 0.0f), juce::ModifierKeys(), start, 1, true));
    const auto expected = EffectPedalComponent::valueForPosition(tile.getKnobs()[0], knob.getValue());
    // 250 pixels are the full travel, so 64 pixels turn the knob by 0.256. A knob set back by a
    // report would end short of that.
    EXPECT_NEAR(knob.getValue(), startValue + 64.0 / 250.0, 0.011) << "the knob went the whole way";
    EXPECT_TRUE(
        testkit::pumpMessagesUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 1, 2) == expected; }, 3000));
}

TEST_F(EditorPageTest, StripInsertDeleteAndMoveChangeThePedalsPatch)
{
    // Delete mode, then a click on the second effect.
    press(page().getDeleteButton());
    EXPECT_EQ(strip().getMode(), EffectOverviewComponent::deleteMode);
    clickStrip(itemCentre(1));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return pedalEffectIds().size() == 5u; }, 3000));
    EXPECT_EQ(pedalEffectIds(), (std::vector<uint32_t>{comp, delay, hall, comp, delay}));
    EXPECT_FALSE(page().getDeleteButton().getToggleState()) << "the mode ends with its action";
    // The next click is placed by the strip's geometry, so the strip has to show five items first.
    ASSERT_TRUE(waitForChain(5));

    // Add mode, then the gap after the first effect: an empty slot goes there.
    press(page().getAddButton());
    EXPECT_EQ(strip().getMode(), EffectOverviewComponent::addMode);
    // The right edge of item 0 is the gap between the first two effects.
    clickStrip(strip().itemRight(0));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return pedalEffectIds().size() == 6u; }, 3000));
    EXPECT_EQ(pedalEffectIds(), (std::vector<uint32_t>{comp, 0, delay, hall, comp, delay}));
    ASSERT_TRUE(waitForChain(6));

    // The first effect dragged past the second and third.
    dragStrip(itemCentre(0), itemCentre(2) + 4);
    // A move keeps the number of effects, so the wait looks at the first id instead of the size.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return pedalEffectIds().at(0) != comp; }, 3000));
    EXPECT_EQ(pedalEffectIds(), (std::vector<uint32_t>{0, delay, comp, hall, comp, delay}));
}

TEST_F(EditorPageTest, AClipCutFromTheStripGoesToTheClipboardAndIntoAnotherPatch)
{
    auto& clipboard = page().getClipboard();
    ASSERT_EQ(clipboard.getNumRows(), 0);

    // CLIP, one click picks the hall reverb, a second click inside the range cuts it.
    press(page().getClipButton());
    ASSERT_EQ(strip().getMode(), EffectOverviewComponent::clipMode);
    clickStrip(itemCentre(3));
    ASSERT_EQ(strip().getRangeStart(), 3);
    ASSERT_EQ(strip().getRangeLength(), 1);
    clickStrip(itemCentre(3));
    // Checked without pumping messages: the file and the row have to be there when the click
    // returns.
    ASSERT_EQ(clipboard.getNumRows(), 1);
    EXPECT_FALSE(page().getClipButton().getToggleState());
    const auto clipFile = ClipboardComponent::getClipboardFolder().getChildFile(clipboard.getStore().getFilename(0));
    EXPECT_TRUE(clipFile.existsAsFile());
    // Clips are named by number, with a suffix after the underscore.
    EXPECT_TRUE(clipFile.getFileName().startsWith("Clip 1_")) << clipFile.getFileName();
    EXPECT_EQ(clipboard.getStore().getUsage(0), 1);

    // Another patch; its chain is Overdrive, Delay, Hall.
    page().getPatchList().selectRow(1);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getSelectedIndex() == 1u; }, 3000));
    ASSERT_TRUE(waitForChain(3));
    // The selection's own follow-up (display texts, the editing patch) ends before the drop.
    settle();
    const auto before = pedalEffectIds();
    ASSERT_EQ(before, (std::vector<uint32_t>{drive, delay, hall}));

    // The clip dragged from the clipboard onto the gap before the first effect.
    clipboard.cellClicked(0, ClipboardComponent::nameColumn, mouseAt(clipboard, {100.0f, 50.0f}));
    // The left edge of the items is the gap before the first effect, so the clip goes in at index
    // 0.
    const juce::DragAndDropTarget::SourceDetails details("ClipboardItem", &clipboard, {strip().getItemsX(), 28});
    ASSERT_TRUE(strip().isInterestedInDragSource(details));
    strip().itemDragEnter(details);
    strip().itemDropped(details);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return pedalEffectIds().size() == 4u; }, 4000));
    EXPECT_EQ(pedalEffectIds(), (std::vector<uint32_t>{hall, drive, delay, hall}));
}

TEST_F(EditorPageTest, TapTempoFollowsTheIntervalBetweenPresses)
{
    auto& tap = page().getTapButton();
    const juce::int64 t0 = juce::Time::currentTimeMillis();
    // Builds the press with a time stamp of its own. The intervals are exact this way, and the
    // test does not have to wait for them.
    auto tapAt = [&](juce::int64 ms)
    {
        const juce::Time when(ms);
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at(17.0f, 17.0f);
        const juce::MouseEvent down(source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                    &tap, &tap, when, at, when, 1, false);
        tap.mouseDown(down);
        // Called through the Component base class, where mouseUp is public; the button's own
        // version still runs.
        static_cast<juce::Component&>(tap).mouseUp(down.withNewPosition(at));
    };
    struct Case
    {
        juce::int64 afterMs;
        juce::String shown;
        uint16_t pedalTempo;
    };
    // The tempo is 60000 / interval: 240 ms gives 250 and 500 ms gives 120. 1600 ms would be 37.5
    // and 230 ms about 261, both out of range, so the label and the pedal keep 120.
    const std::vector<Case> cases = {
        {240, "250 BPM", 250}, {500, "120 BPM", 120}, {1600, "120 BPM", 120}, {230, "120 BPM", 120}};
    tapAt(t0);
    juce::int64 t = t0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.afterMs);
        // Intervals count from the press before, including one whose tempo was refused.
        t += c.afterMs;
        tapAt(t);
        EXPECT_EQ(page().getTempoLabel().getText(), c.shown);
        EXPECT_TRUE(testkit::waitUntil([&] { return pedal.getState().globals.tempo == c.pedalTempo; }, 2000));
    }
}

TEST_F(EditorPageTest, ATypedTempoIsRoundedOnceForTheLabelAndThePedal)
{
    auto& label = page().getTempoLabel();
    struct Case
    {
        juce::String typed, shown;
        uint16_t pedalTempo;
    };
    // 99.6 is rounded to 100. Text that is no number and a value above 250 leave the tempo as it
    // was, and 40 is still accepted. The order matters, as the refused entries are checked against
    // the 100 set first.
    const std::vector<Case> cases = {
        {"99.6", "100 BPM", 100}, {"abc", "100 BPM", 100}, {"251", "100 BPM", 100}, {"40", "40 BPM", 40}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        label.showEditor();
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(c.typed, true);
        // false keeps the typed text, as Return does; true, used at the end, throws it away.
        label.hideEditor(false);
        EXPECT_EQ(label.getText(), c.shown);
        EXPECT_TRUE(testkit::waitUntil([&] { return pedal.getState().globals.tempo == c.pedalTempo; }, 2000));
    }

    // The editor opens on the number alone, all of it selected.
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getText(), "40");
    // "40" is two characters long, so the range 0 to 2 is all of it, and typing replaces the
    // number.
    EXPECT_EQ(editor->getHighlightedRegion(), juce::Range<int>(0, 2));
    label.hideEditor(true);
}

TEST_F(EditorPageTest, TheLevelKnobAndTheNameFieldReachThePedal)
{
    auto& knob = page().getLevelKnob();
    // Dragging upwards, which is negative y, away from the initial 90.
    drag(knob, {0.0f, -40.0f}, 10);
    const auto level = (uint32_t)knob.getValue();
    EXPECT_NE(level, 90u);
    EXPECT_TRUE(testkit::waitUntil([&] { return pedalpatch::patchParam(pedalEditBuffer(), 7) == level; }, 2000));

    auto& name = page().getNameLabel();
    name.showEditor();
    auto* editor = name.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    // Emptied first, or the old name would use up part of the ten characters.
    editor->setText("", false);
    editor->insertTextAtCaret("NEW*NAME|LONGER"); // the filter keeps the patch-name set, ten at most
    EXPECT_EQ(editor->getText(), "NEWNAMELON");
    name.hideEditor(false);
    // Tests that the name begins with the text, so padding after it in the pedal's buffer does no
    // harm.
    EXPECT_TRUE(
        testkit::waitUntil([&] { return pedalpatch::nameOf(pedalEditBuffer()).rfind("NEWNAMELON", 0) == 0; }, 2000));
    EXPECT_EQ(device.getPatchesCopy().at(0).name, "NEWNAMELON");
}

TEST_F(EditorPageTest, LeavingAPatchWithEditsOffersToSaveThem)
{
    // Read from the stored patch, not from the edit buffer, which the knob is about to change.
    const auto original = pedalpatch::slotField(*pedalpatch::parseBlock(pedal.getState().patches.at(0)), 1, 2);
    const auto edited = turnDriveKnob(50.0f);
    ASSERT_NE(edited, original);
    ASSERT_TRUE(device.isEditingPatchModified());

    // OK after one Next stores the edits into the next slot; the first slot keeps what it had.
    answerSaveDialog(1, true);
    page().getPatchList().selectRow(2);
    EXPECT_TRUE(dialogSeen);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getSelectedIndex() == 2u; }, 3000));
    // The dialog starts at the patch's own slot 0, so one Next leads to slot 1.
    auto stored = pedalpatch::parseBlock(pedal.getState().patches.at(1));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(pedalpatch::slotField(*stored, 1, 2), edited);
    EXPECT_EQ(stored->effectIds, (std::vector<uint32_t>{comp, drive, delay, hall, comp, delay}));
    // Saving to another slot must not touch the patch the edits began with.
    EXPECT_EQ(pedalpatch::slotField(*pedalpatch::parseBlock(pedal.getState().patches.at(0)), 1, 2), original);
}

TEST_F(EditorPageTest, CancellingTheSaveDiscardsTheEdits)
{
    const auto original = pedalpatch::slotField(*pedalpatch::parseBlock(pedal.getState().patches.at(0)), 1, 2);
    const auto originalPatch = device.getPatchesCopy().at(0);
    turnDriveKnob(50.0f);
    ASSERT_TRUE(device.isEditingPatchModified());
    // A copy of all stored patches, so that a write to any slot would show.
    const auto patchesBefore = pedal.getState().patches;

    answerSaveDialog(0, false);
    page().getPatchList().selectRow(2);
    EXPECT_TRUE(dialogSeen);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getSelectedIndex() == 2u; }, 3000));
    ASSERT_TRUE(waitForChain(3));

    EXPECT_EQ(pedal.getState().patches, patchesBefore) << "nothing was stored on the pedal";
    const auto kept = device.getPatchesCopy().at(0);
    // The model took the knob's edit while it was being made, so cancelling has to put the old
    // parameters back there too.
    EXPECT_EQ(kept.slots.at(1).params, originalPatch.slots.at(1).params) << "the table holds what the pedal stored";
    EXPECT_EQ(pedalpatch::slotField(*pedalpatch::parseBlock(pedal.getState().patches.at(0)), 1, 2), original);
}

TEST_F(EditorPageTest, ThePedalsTunerTakesTheStripsPlace)
{
    // Starts the tuner at the pedal, so the page learns of it from the pedal's message and not
    // from its own button.
    pedal.enterTunerOnPedal();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return page().getTuner().isVisible(); }, 2000));
    EXPECT_FALSE(strip().isVisible());
    EXPECT_TRUE(page().getTunerButton().getToggleState());
    EXPECT_EQ(page().getTuner().getBounds(), juce::Rectangle<int>(476, 36, 448, 52));

    // With the tuner up, ADD only asks the pedal to leave it; the strip comes back when the pedal says it left.
    press(page().getAddButton());
    EXPECT_FALSE(page().getAddButton().getToggleState());
    EXPECT_TRUE(pedal.waitForMessage(pedalwire::commandRequest({0x64, 0x0C})).has_value());
    // The click has sent its request, but the tuner stays: the page follows the pedal's state, not
    // its own wish.
    EXPECT_TRUE(page().getTuner().isVisible());
    pedal.leaveTunerOnPedal();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !page().getTuner().isVisible(); }, 2000));
    EXPECT_TRUE(strip().isVisible());
    EXPECT_FALSE(page().getTunerButton().getToggleState());
}
} // namespace

namespace
{
TEST(PatchListColours, RowsTakeTheirBanksColourByEvenAndOddRows)
{
    struct Case
    {
        int row, bankSize;
        juce::Colour colour;
    };
    // The bank is row / bankSize, and even and odd rows take two shades of its colour: 9 is odd in
    // bank 0, 10 is even in bank 1. Row 100 in bank 10 has the colour of bank 0 again. A bank size
    // of 0 must not divide, and row 3 gets the odd shade of the first bank.
    const std::vector<Case> cases = {
        {0, 10, {112, 142, 194}},  {1, 10, {99, 120, 155}},   {9, 10, {99, 120, 155}},
        {10, 10, {140, 126, 194}}, {11, 10, {123, 113, 159}}, {100, 10, {112, 142, 194}},
        {45, 10, {210, 135, 110}}, {98, 10, {104, 165, 179}}, {3, 0, {99, 120, 155}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(PatchListComponent::bankColour(c.row, c.bankSize), c.colour);
    }
}

TEST_F(EditorPageTest, ThePatchListThrottlesKeysAndEditsNamesAndComments)
{
    auto& list = page().getPatchList();
    ASSERT_EQ(list.getNumRows(), 10);
    EXPECT_EQ(list.getRows()[1].name, "DEMO 02");
    EXPECT_TRUE(list.isEditorMode());

    // A key within 2000 ms of the last handled one is swallowed; a swallowed key does not restart the wait.
    uint32_t now = 0;
    // A clock under the test's control, so the limits can be hit to the millisecond.
    list.setClock([&] { return now; });
    const juce::KeyPress other('x');
    struct Case
    {
        uint32_t at;
        bool swallowed;
    };
    // 5000 is handled. 6000 and 7000 are at most 2000 ms later and swallowed; 7001 is 2001 ms
    // later and handled again. Had the key at 6000 restarted the wait, 7001 would be swallowed
    // too.
    for (const auto& c : std::vector<Case>{{5000, false}, {6000, true}, {7000, true}, {7001, false}, {7002, true}})
    {
        SCOPED_TRACE(c.at);
        now = c.at;
        EXPECT_EQ(list.keyPressed(other), c.swallowed);
    }

    // A comment cell edits over several lines and writes the whole patch to its slot.
    auto* commentCell =
        dynamic_cast<EditableLabelCellComponent*>(list.getCellComponent(PatchListComponent::commentColumn, 3));
    ASSERT_NE(commentCell, nullptr);
    // Row 3 is not the selected patch, so its comment goes to the stored slot instead of the edit
    // buffer.
    commentCell->showEditor();
    ASSERT_NE(commentCell->getCurrentTextEditor(), nullptr);
    EXPECT_TRUE(commentCell->getCurrentTextEditor()->isMultiLine());
    commentCell->getCurrentTextEditor()->setText("Line one", true);
    commentCell->hideEditor(false);
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return device.getPatchesCopy().at(3).comment == "Line one"; }, 3000));
    EXPECT_TRUE(testkit::waitUntil(
        [&]
        {
            // A local copy, so that begin and end belong to the same container. The text is
            // searched for in the raw bytes, wherever the comment lies in the block.
            const auto stored = pedal.getState().patches.at(3);
            return std::string(stored.begin(), stored.end()).find("Line one") != std::string::npos;
        },
        2000));

    // The selected patch's name cell: in the editor the name goes to the pedal's edit buffer.
    auto* nameCell =
        dynamic_cast<EditableLabelCellComponent*>(list.getCellComponent(PatchListComponent::nameColumn, 0));
    ASSERT_NE(nameCell, nullptr);
    EXPECT_EQ(nameCell->getText(), "SIX FX");
    nameCell->showEditor();
    ASSERT_NE(nameCell->getCurrentTextEditor(), nullptr);
    EXPECT_FALSE(nameCell->getCurrentTextEditor()->isMultiLine());
    nameCell->getCurrentTextEditor()->setText("RENAMED", true);
    nameCell->hideEditor(false);
    EXPECT_TRUE(
        testkit::waitUntil([&] { return pedalpatch::nameOf(pedalEditBuffer()).rfind("RENAMED", 0) == 0; }, 2000));
    // Trailing blanks are cut before comparing, as the name in the model may be padded.
    EXPECT_EQ(juce::String(device.getPatchesCopy().at(0).name).trimEnd(), "RENAMED");
}

TEST_F(EditorPageTest, TheSaveDialogStepsThroughTheSlotsAndWraps)
{
    // Indices count from 0 and titles from 1. Titles have at least three digits and grow to four
    // when needed.
    EXPECT_EQ(SavePatchDialogComponent::patchTitle(9), "PATCH 010");
    EXPECT_EQ(SavePatchDialogComponent::patchTitle(999), "PATCH 1000");
    EXPECT_EQ(SavePatchDialogComponent::patchTitle(0), "PATCH 001");

    struct Case
    {
        int source;
        std::vector<char> steps; // 'n' Next, 'p' Prev
        int destination;
    };
    // The pedal has ten patches: Next from 9 gives 0 and Prev from 0 gives 9. Starting at 0, two
    // Prev and one Next go through 9 and 8 back to 9.
    const std::vector<Case> cases = {
        {9, {'n'}, 0}, {0, {'p'}, 9}, {4, {'n', 'n', 'p'}, 5}, {0, {'p', 'p', 'n'}, 9}, {3, {}, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.source);
        SavePatchDialogComponent dialog(device, c.source);
        for (char step : c.steps)
        {
            (step == 'n' ? dialog.getNextButton() : dialog.getPrevButton()).triggerClick();
            // Lets the queued click run before the next one.
            settle();
        }
        EXPECT_EQ(dialog.getDestinationIndex(), c.destination);
    }

    // Painting a slot past the list shows its number without a name.
    SavePatchDialogComponent past(device, 40);
    past.setSize(352, 124);
    const auto image = uitest::snapshot(past);
    // The upper area holds the number, so something other than the background has to be there. The
    // area below is for the name and must be plain background.
    EXPECT_FALSE(uitest::findPixelsOtherThan(image, {32, 28, 90, 15}, juce::Colour(28, 32, 38)).isEmpty());
    EXPECT_TRUE(uitest::findPixelsOtherThan(image, {32, 43, 90, 15}, juce::Colour(28, 32, 38)).isEmpty());
}

TEST_F(EditorPageTest, AClipDraggedOutGetsAPlainFileNameInTheTempFolder)
{
    // A clip whose stored name would lead out of the folder.
    ClipData clip;
    // Also shows that such a name is stored and read back without trouble; only the name of the
    // dragged file has to change.
    ASSERT_TRUE(device.readClipFile(
        device.createClip(ClipboardComponent::getClipboardFolder().getChildFile("made.dqcp"), "../../x:y", 0, 1),
        clip));
    auto& clipboard = page().getClipboard();
    ASSERT_TRUE(clipboard.addClip(ClipboardComponent::getClipboardFolder().getChildFile("made.dqcp")));
    // The drag takes the selected clip, so select it first.
    clipboard.cellClicked(0, ClipboardComponent::nameColumn, mouseAt(clipboard, {100.0f, 50.0f}));

    // Two rounds with the same clip: the second must not reuse the file of the first, as the count
    // at the end shows.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        juce::StringArray files;
        bool canMove = false;
        const juce::DragAndDropTarget::SourceDetails details("ClipboardItem", &clipboard, {});
        ASSERT_TRUE(page().shouldDropFilesWhenDraggedExternally(details, files, canMove));
        ASSERT_EQ(files.size(), 1);
        const juce::File target(files[0]);
        // The parent folder is the real test: with the stored name used as it is, "../../" would
        // lead out of Temp.
        EXPECT_EQ(target.getParentDirectory(), ClipboardComponent::getClipboardFolder().getChildFile("Temp"));
        EXPECT_TRUE(target.existsAsFile());
        EXPECT_TRUE(target.hasFileExtension(".dqcp"));
        EXPECT_FALSE(target.getFileName().containsAnyOf("/\\:"));
        EXPECT_TRUE(canMove);
    }
    EXPECT_EQ(
        ClipboardComponent::getClipboardFolder().getChildFile("Temp").getNumberOfChildFiles(juce::File::findFiles), 2)
        << "a second drag gets a name of its own";
}

TEST_F(EditorPageTest, APedalDisconnectedWithUnsavedEditsSaysTheyAreLost)
{
    turnDriveKnob(50.0f);
    ASSERT_TRUE(device.isEditingPatchModified());

    // Eject: the pedal leaves on a thread of its own, which must not wait for an answer to Save Changes.
    press(content->getNavBar().getEjectButton());
    // Messages are pumped while the pedal leaves. A disconnect that waited for a dialog's answer
    // would run into this limit.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Disconnected; }, 5000));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 1; }, 2000));
    auto* manager = juce::ModalComponentManager::getInstance();
    auto* window = dynamic_cast<juce::DialogWindow*>(manager->getModalComponent(0));
    ASSERT_NE(window, nullptr);
    // Told apart by the type of the content: the notice and the save dialog both sit in a dialog
    // window.
    EXPECT_NE(dynamic_cast<PXDialogComponent*>(window->getContentComponent()), nullptr) << "a notice, not Save Changes";

    // The page and its list are emptied, with the status drawn over the list.
    EXPECT_EQ(page().getPatchList().getNumRows(), 0);
    EXPECT_TRUE(page().getPedals().empty());
    EXPECT_EQ(page().getNameLabel().getText(), "---");
    EXPECT_FALSE(strip().isVisible());
}
} // namespace

namespace
{
TEST_F(EditorPageTest, AClipInsertionThatFailsOnThePedalShowsAMessageAndChangesNothing)
{
    // Patch 2 made full but for one empty slot: inserting a clip first deletes that slot on the pedal.
    // Light modules, so that the pedal's capacity takes the clip as well.
    std::vector<uint32_t> full = {comp, comp, comp, comp, 0, comp, comp, comp, comp};
    pedal.editState(
        [&](PedalState& state)
        {
            standins::PatchDescription description;
            description.name = "FULL";
            description.englishComment = description.japaneseComment = "Full";
            description.effectIds = full;
            for (uint32_t i = 0; i < 4; ++i)
                description.patchParams[8 + i] = i;
            putPatch(state, 1, description);
        });
    // Read anew, as a patch saved on the pedal is.
    pedal.sendPatchDump(1);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getPatchesCopy().at(1).effectIds == full; }, 3000));
    // The list follows the new patch list by reloading the patch being edited; that ends first.
    settle();
    ASSERT_TRUE(waitForChain(6));

    auto& clipboard = page().getClipboard();
    press(page().getClipButton());
    // The first click picks the effect and the second cuts it, so the clip is a single comp.
    clickStrip(itemCentre(0));
    clickStrip(itemCentre(0));
    ASSERT_EQ(clipboard.getNumRows(), 1);

    page().getPatchList().selectRow(1);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getSelectedIndex() == 1u; }, 3000));
    ASSERT_TRUE(waitForChain(9));

    // The pedal never answers the deletion.
    pedal.addFault(SimulatedPedal::Fault::droppingReplies(SimulatedPedal::MessagePattern::where(
        [](const MidiBytes& m) { return m.size() > 8 && m[5] == 0x03 && m[7] == 10 && m[8] == 8; })));
    clipboard.cellClicked(0, ClipboardComponent::nameColumn, mouseAt(clipboard, {100.0f, 50.0f}));
    const juce::DragAndDropTarget::SourceDetails details("ClipboardItem", &clipboard, {strip().getItemsX(), 28});
    ASSERT_TRUE(strip().isInterestedInDragSource(details));
    strip().itemDragEnter(details);
    // The failure has to end in a message box; it must not leave the drop handler as an exception.
    EXPECT_NO_THROW(strip().itemDropped(details));

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 1; }, 3000));
    auto* window = dynamic_cast<juce::DialogWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Error");
    EXPECT_EQ(pedalEffectIds().size(), 8u) << "the pedal took the deletion it did not answer";
    const auto ids = pedalEffectIds();
    // A clip that went in would make nine, as it holds one more comp.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), comp), 8) << "no clip went in";
}
} // namespace

namespace
{
using EditorPageWithoutPedal = shelltest::ShellTest;

TEST_F(EditorPageWithoutPedal, AnEmptyModelLeavesThePageAndTheSaveDialogBlankAndSafe)
{
    // The page stands alone here, without main content or pedal, and is filled by a direct call.
    EditorPageComponent page(device);
    page.setSize(1280, 602);
    page.updateFromDevice();
    EXPECT_EQ(page.getNumberLabel().getText(), "");
    EXPECT_EQ(page.getNameLabel().getText(), "---");
    EXPECT_EQ(page.getProcessorLabel().getText(), "Processor 0%");
    EXPECT_EQ(page.getLevelKnob().getValue(), 0.0);
    EXPECT_EQ(page.getOverview().getNumItems(), 0);
    EXPECT_TRUE(page.getPedals().empty());
    // Painting has to cope with the empty model as well, for the page and for the list.
    EXPECT_TRUE(uitest::snapshot(page).isValid());
    EXPECT_TRUE(uitest::snapshot(page.getPatchList()).isValid());

    // With no patches at all the step buttons have nowhere to go.
    SavePatchDialogComponent dialog(device, 0);
    dialog.setSize(352, 124);
    for (auto* button : {&dialog.getPrevButton(), &dialog.getNextButton()})
    {
        // Stepping wraps around the number of patches, which is 0 here, so both buttons must leave
        // the index at 0.
        button->triggerClick();
        settle();
        EXPECT_EQ(dialog.getDestinationIndex(), 0);
    }
    EXPECT_TRUE(uitest::snapshot(dialog).isValid());
}
} // namespace
