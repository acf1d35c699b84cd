/*
 * Checks the effect tiles from two sides. One fixture runs a whole row against a connected pedal:
 * mouse events pass through a tile and the backend's worker to the pedal, and changes made on the
 * pedal come back to the knobs. The other fills the device by hand, and there the order counts:
 * add modules, compose a DevicePatch, set the display table, then construct the tile, whose
 * records are checked as soon as its constructor returns. Two tests also save pictures for a
 * person to look at.
 */
#include "tests/ui/TileTestSupport.h"
#include "ui/Pictures.h"

#include <gtest/gtest.h>

namespace
{
using namespace tiletest;

// The tests of this fixture need the link, the message loop and a real window. They use tiles 0 to
// 2 of the loaded patch, so what they expect of names, maxima and slots depends on that patch.
class TileFlowTest : public ConnectedTest
{
protected:
    void SetUp() override
    {
        // Must come before the row is made: the tests use its tiles right after SetUp, so the
        // patch has to be in the device by then.
        connectAndEdit();
        row = std::make_unique<TileRow>(device);
        // The window only refers to the row as a child and does not own it; the unique_ptr does.
        window.addAndMakeVisible(*row);
        window.setSize(row->getWidth(), row->getHeight());
        window.addToDesktop(0);
        window.setVisible(true);
    }

    void TearDown() override
    {
        // The row goes while its parent window still exists, so it can take itself out of the
        // window's children.
        row = nullptr;
        window.removeFromDesktop();
    }

    // Declared before the row so that it is destroyed after it, even if TearDown has not reset the
    // pointer.
    juce::Component window;
    std::unique_ptr<TileRow> row;
};

TEST_F(TileFlowTest, ARowOfTilesForTheLoadedPatch)
{
    // An assertion rather than an expectation, because indexing a tile the row does not have would
    // end the whole run.
    ASSERT_GE(row->size(), 3u);
    settle();
    const auto image = uitest::snapshot(*row);
    saveArtefact(image, "tiles.png");
    EXPECT_EQ(row->tile(0).getName(), "Comp");
}

// Holds back the worker, drags a knob, then compares the pedal's edit buffer and the list of
// received messages with the knob's final position. The buffer alone would not show how many edits
// were sent on the way.
TEST_F(TileFlowTest, AFastKnobDragReachesThePedalsEditBufferOnceWithItsLastValue)
{
    auto& tile = row->tile(1);
    auto& knob = tile.getKnob(0);
    ASSERT_TRUE(knob.isVisible());
    // The maximum of 100 gives this knob steps of 0.01, which is the tolerance used for the
    // position below.
    ASSERT_EQ(tile.getKnobs()[0].paramInfo.maxValue, 100u);
    const double startPosition = knob.getValue();

    // The worker is busy while the drag runs, so its edits pile up in the queue and coalesce.
    holdWorker(200);
    // Only messages from here on count, so the list checked at the end belongs to the drag alone.
    pedal.clearReceived();
    // The full travel takes 250 pixels, so 66 pixels move the knob by 0.264. That lies between two
    // steps of 0.01, and the position may therefore end up to one step away.
    const float distance = 66.0f;
    drag(knob, {distance, 0.0f}, 30);
    EXPECT_FALSE(tile.isDragging());

    // Taken from where the knob really stopped and not from the distance, so snapping to a step
    // cannot make the expected value differ by one.
    const auto expected = EffectPedalComponent::valueForPosition(tile.getKnobs()[0], knob.getValue());
    EXPECT_NEAR(knob.getValue(), startPosition + distance / 250.0, 1.0 / 100);
    // Field 2 belongs to knob 0: in these messages a knob's number is shifted by two, as knob 1
    // uses field 3 and knob 2 uses field 4 in the tests below.
    ASSERT_TRUE(testkit::waitUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 1, 2) == expected; }, 3000));
    // The right value in the buffer does not prove that the queue is empty. Without this wait a
    // surplus edit could arrive after the messages were counted.
    backend->waitUntilIdle();
    const auto sent = receivedMatching(anyParamMessage);
    // Comparing whole lists checks the number of messages and their content at once.
    EXPECT_EQ(sent, std::vector<MidiBytes>{paramMessage(1, 2, expected)}) << "one edit for the whole drag";
}
} // namespace

namespace
{
using namespace tiletest;

// Starts a drag by hand and never sends a mouseUp, so that releaseKnobs is what ends it. In
// between, the pedal reports another value, which leaves the tile's record and its knob position
// different until the release.
TEST_F(TileFlowTest, ReleasingTheKnobsEndsADragAsARealReleaseWould)
{
    auto& tile = row->tile(0);
    juce::Component& knob = tile.getKnob(2);
    const auto start = centreOf(knob);
    knob.mouseDown(mouseAt(knob, start));
    knob.mouseDrag(mouseAt(knob, start + juce::Point<float>(0.0f, -50.0f), juce::ModifierKeys::leftButtonModifier,
                           start, 1, true));
    ASSERT_TRUE(tile.isDragging());

    // While dragging, news from the pedal does not move the knob under the mouse.
    const double dragged = tile.getKnob(2).getValue();
    const auto draggedValue = EffectPedalComponent::valueForPosition(tile.getKnobs()[2], dragged);
    // The drag's own edit has to reach the pedal first. If it were still under way, it could
    // overtake the change sent next and blur what the test sees.
    ASSERT_TRUE(
        testkit::waitUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 0, 4) == draggedValue; }, 3000));
    backend->waitUntilIdle();
    pedal.sendParameterChange(0, 4, 3);
    // The record takes the pedal's 3 at once although the knob stays put. Waiting for it proves
    // that the news has arrived, so the unchanged position below is not merely a matter of timing.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return tile.getKnobs()[2].value == 3; }, 3000));
    EXPECT_EQ(tile.getKnob(2).getValue(), dragged);

    pedal.clearReceived();
    tile.releaseKnobs();
    EXPECT_FALSE(tile.isDragging());
    // Worked out from the knob's position, because the record was last set by the pedal: the value
    // the user left under the mouse is the one that has to win.
    const auto value = EffectPedalComponent::valueForPosition(tile.getKnobs()[2], tile.getKnob(2).getValue());
    EXPECT_TRUE(testkit::waitUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 0, 4) == value; }, 3000));
}

// Follows a change in the other direction, from the pedal to the record and the knob. The value 77
// of 110 puts the knob at 0.7.
TEST_F(TileFlowTest, AParameterTurnedOnThePedalMovesTheTilesKnob)
{
    auto& knob = row->tile(1).getKnob(1);
    const auto maximum = row->tile(1).getKnobs()[1].paramInfo.maxValue;
    ASSERT_EQ(maximum, 110u);

    pedal.sendParameterChange(1, 3, 77);
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return std::abs(knob.getValue() - 77.0 / 110.0) < 1e-6; }, 3000));
    EXPECT_EQ(row->tile(1).getKnobs()[1].value, 77u);
    // An echo would send the pedal its own change again and could override a newer turn of the
    // same knob.
    EXPECT_EQ(pedal.countReceived(anyParamMessage), 0u) << "a knob moved by the pedal sends nothing back";
}

TEST_F(TileFlowTest, TheFootswitchSwitchesOnPressAndReleaseAndADoublePressSendsTwo)
{
    auto& tile = row->tile(0);
    uint32_t now = 100000;
    // The lambda captures now by reference, so assigning to it in the loop moves the tile's time
    // on without any real waiting.
    tile.setClock([&now] { return now; });
    juce::Component& footswitch = tile.getFootswitch();
    const auto at = centreOf(footswitch);
    // Matches the on/off message whatever value it carries; the value itself is compared step by
    // step below. The last two bytes are the 10 and 3 given to paramMessage.
    const MessagePattern onOff = pedalwire::commandRequest({0x64, 0x03, 0x00, 0x0A, 0x03});

    struct Step
    {
        uint32_t time;
        bool press;
        // The value the message carries: 0 for a release, 1 for a single press, 2 for the second
        // press of a pair.
        uint32_t sent;
    };
    // Two presses 300 ms apart, then a third 700 ms after the first.
    const std::vector<Step> steps{{100000, true, 1},  {100100, false, 0}, {100300, true, 2},
                                  {100400, false, 0}, {100700, true, 1},  {100800, false, 0}};
    size_t count = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.time);
        now = step.time;
        if (step.press)
            footswitch.mouseDown(mouseAt(footswitch, at));
        else
            footswitch.mouseUp(mouseAt(footswitch, at, juce::ModifierKeys(), at));
        // Each press and each release adds exactly one message, so the running count tells when
        // this step's message has arrived and back() is the one to compare.
        ++count;
        // A person's press and release are further apart than one message on the link.
        ASSERT_TRUE(testkit::waitUntil([&] { return receivedMatching(onOff).size() == count; }, 2000));
        EXPECT_EQ(receivedMatching(onOff).back(), paramMessage(10, 3, step.sent));
    }
}

TEST_F(TileFlowTest, TheTypeButtonOpensThePickerAndItsEndIsKnownAtOnce)
{
    auto& tile = row->tile(2);
    click(tile.getTypeButton());
    // The dialog is not expected to be up when the click returns, so the message loop runs until
    // it is modal.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 1; }, 2000));
    EXPECT_TRUE(tile.pickerOpen);
    auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Effect Type List");
    EXPECT_EQ(dialog->getTitleBarHeight(), 24);
    auto* picker = dynamic_cast<EffectPickerComponent*>(dialog->getContentComponent());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->getWidth(), 409);
    EXPECT_EQ(picker->getHeight(), 233);
    EXPECT_EQ(picker->getSlot(), 2u);

    // The picker tells its tile while it is being destroyed, not some time later.
    juce::Component::SafePointer<juce::Component> watch(picker);
    // No messages are pumped between this and the checks below, so a notification posted for later
    // would leave pickerOpen set and fail the test.
    delete dialog;
    EXPECT_EQ(watch.getComponent(), nullptr);
    EXPECT_FALSE(tile.pickerOpen);

    // A tile that goes first leaves no listener behind in a picker still open.
    click(row->tile(1).getTypeButton());
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 1; }, 2000));
    // Has to come before closeDialogs. Closing the picker first would end it while its tile is
    // still alive and would not test the case.
    row->rebuild();
    closeDialogs();
    EXPECT_EQ(numModal(), 0);
}
} // namespace

namespace
{
using namespace tiletest;

// Works without a connection. Maxima of 100 + i and values of 10 + i make each parameter
// recognisable by its numbers, so a knob bound to the wrong one shows up at once.
class TileModelTest : public ModelTest
{
protected:
    // Parameter i of the module has the maximum 100 + i; flags as given.
    static std::vector<VxmDeviceParam> params(size_t count, int flagged = -1, uint32_t flag = 0)
    {
        std::vector<VxmDeviceParam> result(count);
        for (size_t i = 0; i < count; ++i)
        {
            result[i].maxValue = static_cast<uint16_t>(100 + i);
            result[i].value3 = 50;
            // The default of -1 equals no index, so without a flagged parameter the flags stay as
            // they are.
            if (static_cast<int>(i) == flagged)
                result[i].flags = flag;
        }
        return result;
    }

    // Makes one entry for a module, not for a slot: a module over two slots has a single entry
    // with extraSlot set. Value 10 + p stays below the maximum 100 + p that params gives the same
    // index.
    static SlotEntry entry(uint32_t effectId, uint8_t secondOn, bool twoSlots)
    {
        SlotEntry e;
        e.on = 1;
        e.secondOn = secondOn;
        e.extraSlot = twoSlots ? 1 : 0;
        e.effectId = effectId;
        for (uint32_t p = 0; p < 19; ++p)
            e.params.push_back(10 + p);
        return e;
    }

    // Captions count knobs and not parameters. A third knob bound to parameter 13 is still
    // labelled Knob3, which lets the tests tell the two numberings apart.
    static std::vector<DisplaySlot> display(size_t slots, uint32_t looperState = 0)
    {
        std::vector<DisplaySlot> table(slots);
        for (size_t s = 0; s < slots; ++s)
        {
            table[s].looperState = looperState;
            for (int k = 0; k < 4; ++k)
                table[s].params.push_back({"Knob" + std::to_string(k + 1), std::to_string(k), 0, 0});
        }
        return table;
    }
};

// Builds one tile per case and compares its four knobs with the expected parameter numbers. On a
// two-slot module the left half starts at parameter 0 and the right at 4, and page B adds 8; a
// module on one slot adds only 4.
TEST_F(TileModelTest, KnobsMapToParametersByModePageAndFlags)
{
    constexpr uint32_t pageB = 0x4;
    struct Case
    {
        const char* what;
        uint32_t infoFlags;
        size_t paramCount;
        // Index of the parameter that carries the flag below, or -1 for none.
        int flagged;
        uint32_t flag;
        // 0 is a module on one slot, 1 the left half and 2 the right half of a module on two.
        int mode;
        uint8_t secondOn;
        std::array<int, 4> expected; // -1: hidden
    };
    // A flagged parameter takes the fourth knob of its own side. On page B of a two-slot module
    // the other three knobs then start one lower: the left from 7 instead of 8, the right from 11
    // instead of 12.
    const std::vector<Case> cases{
        {"one slot, page A", pageB, 16, -1, 0, 0, 0, {0, 1, 2, 3}},
        {"one slot, page B", pageB, 16, -1, 0, 0, 1, {4, 5, 6, 7}},
        {"page B of a module without one", 0, 16, -1, 0, 0, 1, {0, 1, 2, 3}},
        {"left tile, page B", pageB, 16, -1, 0, 1, 1, {8, 9, 10, 11}},
        {"right tile, page A", pageB, 16, -1, 0, 2, 0, {4, 5, 6, 7}},
        {"right tile, page B", pageB, 16, -1, 0, 2, 1, {12, 13, 14, 15}},
        {"right tile, page B, a right fourth knob", pageB, 16, 5, 0x10000, 2, 1, {11, 12, 13, 5}},
        {"left tile, page B, a fourth knob", pageB, 16, 14, 0x8000, 1, 1, {7, 8, 9, 14}},
        {"one slot, a fourth knob", pageB, 16, 9, 0x8000, 0, 0, {0, 1, 2, 9}},
        {"a left fourth knob does not move a right tile's", pageB, 16, 9, 0x8000, 2, 0, {4, 5, 6, 7}},
        {"two parameters", 0, 2, -1, 0, 0, 0, {0, 1, -1, -1}},
        {"no parameter records at all", 0, 0, -1, 0, 0, 0, {-1, -1, -1, -1}},
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The modules of earlier cases stay in the device, so each case needs an id and a file
        // name of its own. The id must be taken before n is incremented in the next statement.
        const uint32_t id = 0x02000100u + static_cast<uint32_t>(n);
        device.addModule("MAP" + std::to_string(n++) + ".vx2", id, c.infoFlags,
                         params(c.paramCount, c.flagged, c.flag));
        DevicePatch patch;
        const bool twoSlots = c.mode != 0;
        // Id 1 stands for the second half of the module before it. It takes a place in effectIds
        // and counts as a slot, but gets no entry in slots.
        patch.effectIds = twoSlots ? std::vector<uint32_t>{id, 1} : std::vector<uint32_t>{id};
        patch.slotCount = static_cast<uint32_t>(patch.effectIds.size());
        patch.slots = {entry(id, c.secondOn, twoSlots)};
        device.setDisplay(display(2));

        // Both halves name entry 0, as they share it; only the slot number tells the right half
        // from the left.
        EffectPedalComponent tile(device, patch, 0, c.mode == 2 ? 1 : 0, c.mode);
        ASSERT_EQ(tile.getKnobs().size(), 4u);
        for (int k = 0; k < 4; ++k)
        {
            SCOPED_TRACE(k);
            const auto& record = tile.getKnobs()[static_cast<size_t>(k)];
            const bool hidden = c.expected[static_cast<size_t>(k)] < 0;
            // A hidden knob still has a record, marked by the dummy label, so the list keeps its
            // size of four.
            EXPECT_EQ(record.label == EffectPedalComponent::dummyLabel, hidden);
            EXPECT_EQ(tile.getKnob(k).isVisible(), !hidden);
            if (hidden)
                continue;
            const auto p = static_cast<uint32_t>(c.expected[static_cast<size_t>(k)]);
            EXPECT_EQ(record.paramIndex, p);
            EXPECT_EQ(record.paramInfo.maxValue, 100 + p);
            EXPECT_EQ(record.value, 10 + p);
            EXPECT_EQ(record.label, "Knob" + std::to_string(k + 1));
            // Positions run from 0 to 1 as value over maximum: parameter 5 with value 15 of 105
            // gives about 0.143.
            EXPECT_NEAR(tile.getKnob(k).getValue(), (10.0 + p) / (100.0 + p), 1e-6);
        }
    }
}

// Checks the conversion alone first, then on a tile whose third knob is the tempo.
TEST_F(TileModelTest, KnobPositionsScaleToValuesAndTheTempoKnobToFortyTo250)
{
    struct Case
    {
        const char* what;
        uint16_t maximum;
        bool tempo;
        double position;
        uint32_t value;
    };
    // The tempo covers 210 steps from 40, so half way is 40 + 105 = 145 whatever the maximum says.
    // Other knobs multiply by the maximum and round: 0.333 of 100 gives 33, and 0.5 of 3 is 1.5
    // and gives 2.
    const std::vector<Case> cases{
        {"tempo at half", 0, true, 0.5, 145},    {"tempo at the bottom", 0, true, 0.0, 40},
        {"tempo at the top", 0, true, 1.0, 250}, {"maximum 100 at a third", 100, false, 0.333, 33},
        {"halves round up", 3, false, 0.5, 2},   {"maximum 0", 0, false, 0.7, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectPedalComponent::KnobRecord record;
        record.isTempo = c.tempo;
        record.paramInfo.maxValue = c.maximum;
        EXPECT_EQ(EffectPedalComponent::valueForPosition(record, c.position), c.value);
    }

    // A parameter with maximum 0 has no steps; a tempo knob moves the global tempo.
    device.addModule("SCALE.vx2", 0x06000200, 0, {{0, 0, 0, 0}, {100, 0, 0, 0}, {300, 0, 0, 0}});
    device.setTempo(120);
    DevicePatch patch;
    patch.effectIds = {0x06000200, 0, 0};
    patch.slotCount = 3;
    patch.slots = {entry(0x06000200, 0, false), entry(0, 0, false), entry(0, 0, false)};
    patch.params[6] = 1; // slot 0 plays, and its third parameter is the tempo
    device.setDisplay(display(3));
    EffectPedalComponent tile(device, patch, 0, 0, 0);
    // An interval of 0 makes a slider continuous, and it avoids dividing by a maximum of 0.
    EXPECT_EQ(tile.getKnob(0).getInterval(), 0.0);
    EXPECT_EQ(tile.getKnob(1).getInterval(), 0.01);
    const auto& tempoKnob = tile.getKnobs()[2];
    EXPECT_TRUE(tempoKnob.isTempo);
    // The entry holds 12 for this parameter, so 120 can only have come from the device's tempo.
    EXPECT_EQ(tempoKnob.value, 120u);
    EXPECT_EQ(tempoKnob.text, "120");
    // (120 - 40) / 210, about 0.381; the parameter's own maximum of 300 plays no part.
    EXPECT_NEAR(tile.getKnob(2).getValue(), 80.0 / 210.0, 1e-6);
    EXPECT_NEAR(tile.getKnob(2).getInterval(), 1.0 / 210.0, 1e-9);

    // The synchronous notification runs the tile's handler before setValue returns, so the tempo
    // can be read without pumping messages.
    tile.getKnob(2).setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(device.getTempo(), 145u);
    EXPECT_EQ(tile.getKnobs()[2].text, "145");
    EXPECT_TRUE(tile.isDisplayHeld()) << "a running PLAY slot shows the knob captions for a while";
}

// Covers three small translations: looper state to caption and on state, module name to its two
// halves, and note code to picture name.
TEST_F(TileModelTest, LooperStatesNamesAndNotePictures)
{
    device.addModule("LOOP.vx2", 0x1F000300, 0, params(4));
    DevicePatch patch;
    patch.effectIds = {0x1F000300, 1};
    patch.slotCount = 2;
    patch.slots = {entry(0x1F000300, 0, true)};
    patch.params[5] = 1; // slot 0 is a looper

    struct Case
    {
        uint32_t looperState;
        uint8_t on;
        const char* oneSlotText;
        const char* leftText;
    };
    // Only state 8 reads differently on a left half, where the caption is PLAY instead of STOPPED.
    const std::vector<Case> cases{
        {0, 0, "REC", "REC"},         {1, 0, "REC", "REC"},           {3, 1, "REC", "REC"},      {4, 1, "PLAY", "PLAY"},
        {5, 1, "OVERDUB", "OVERDUB"}, {7, 1, "FADE OUT", "FADE OUT"}, {8, 0, "STOPPED", "PLAY"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.looperState);
        device.setDisplay(display(2, c.looperState));
        EffectPedalComponent left(device, patch, 0, 0, 1);
        EffectPedalComponent right(device, patch, 0, 1, 2);
        // The entry has on set to 1 in each case, so the 0 for states 0, 1 and 8 shows that a
        // looper takes its on state from the display table.
        EXPECT_EQ(left.isOn(), c.on);
        EXPECT_EQ(right.getLooperState(), c.looperState) << "the right tile shows the left slot's looper";
        EXPECT_NE(right.getState() & EffectPedalComponent::looperSlot, 0u);
        EXPECT_EQ(EffectPedalComponent::looperText(c.looperState, 0), c.oneSlotText);
        EXPECT_EQ(EffectPedalComponent::looperText(c.looperState, 1), c.leftText);
    }

    // The first part keeps the space, so both parts joined give the full name again.
    EXPECT_EQ(EffectPedalComponent::namePart("Hall Verb", 1), "Hall ");
    EXPECT_EQ(EffectPedalComponent::namePart("Hall Verb", 2), "Verb");
    EXPECT_EQ(EffectPedalComponent::namePart("Hall Verb", 0), "Hall Verb");

    struct Note
    {
        uint32_t code;
        const char* picture;
    };
    // Longer codes hold the note in the high byte: 0x172E is 0x17 with 0x2E and gives the dotted
    // picture. A low byte of 0x33 shows the plain note, but not for each note: 0x1633 has no
    // picture although 0x16 has one.
    const std::vector<Note> notes{{0x16, "note_32nd"},
                                  {0x17, "note_16th"},
                                  {0x18, "note_8th"},
                                  {0x19, "note_quarter"},
                                  {0x1A, "note_half"},
                                  {0x172E, "note_16th_dotted"},
                                  {0x182E, "note_8th_dotted"},
                                  {0x192E, "note_quarter_dotted"},
                                  {0x1A2E, "note_half_dotted"},
                                  {0x1933, "note_quarter"},
                                  {0x1A33, "note_half"},
                                  {0x1B, nullptr},
                                  {0x1633, nullptr}};
    for (const auto& note : notes)
    {
        SCOPED_TRACE(note.code);
        const char* picture = EffectPedalComponent::notePicture(note.code);
        EXPECT_EQ(picture == nullptr, note.picture == nullptr);
        // A failed expectation does not stop the loop, so a null name must be kept from the lookup
        // below.
        if (picture != nullptr && note.picture != nullptr)
        {
            EXPECT_STREQ(picture, note.picture);
            EXPECT_TRUE(getPicture(picture).isValid());
        }
    }
}

// The middle id is never added to the device. If tiles were matched by counting the modules found,
// the third would be one place off.
TEST_F(TileModelTest, AnUnknownModuleKeepsLaterTilesOnTheirOwnModules)
{
    device.addModule("ALIGN1.vx2", 0x01000400, 0, params(4));
    device.addModule("ALIGN2.vx2", 0x06000401, 0, params(8));
    DevicePatch patch;
    patch.effectIds = {0x01000400, 0x09FFFF00, 0x06000401};
    patch.slotCount = 3;
    patch.slots = {entry(0x01000400, 0, false), entry(0x09FFFF00, 0, false), entry(0x06000401, 0, false)};
    device.setDisplay(display(3));

    EffectPedalComponent unknown(device, patch, 1, 1, 0);
    EffectPedalComponent third(device, patch, 2, 2, 0);
    EXPECT_EQ(third.getEffectId(), 0x06000401u);
    EXPECT_EQ(third.getName(), "ALIGN2.vx2");
    EXPECT_EQ(third.getKnobs()[0].paramInfo.maxValue, 100u);
    // An unknown module reports this value and not the id that stands in the patch.
    EXPECT_EQ(unknown.getEffectId(), 0xFFFFFFFFu);
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(unknown.getKnob(k).isVisible()) << "the unknown module has no parameters to turn";

    // A knob without a parameter sends nothing when it is moved anyway.
    unknown.getKnob(0).setValue(0.7, juce::sendNotificationSync);
    // Neither the entry's 10 nor the new position gets into the record of a knob without a
    // parameter.
    EXPECT_EQ(unknown.getKnobs()[0].value, 0u);
}
} // namespace

namespace
{
// Builds a tile for each state, checks its state bits and draws it into one sheet for comparison
// by eye.
TEST_F(TileModelTest, EveryStateOfASlotHasItsOwnDisplay)
{
    device.addModule("STATES.vx2", 0x06000600, 0x4, params(16));
    device.addModule("LOOPS.vx2", 0x1F000601, 0, params(4));
    device.addModule("SPECIAL.vx2", 0x0BFFFFF0, 0, params(4));
    device.setTempo(120);

    struct Case
    {
        const char* what;
        std::vector<uint32_t> ids;
        std::array<uint32_t, 12> patchParams;
        int slot;
        int mode;
        uint8_t secondOn;
        uint32_t looperState;
        // Bits that must be set; others may be set as well, so the check masks the state first.
        uint32_t expectedBits;
    };
    // The case with notes and marks has to stay last, because the loop recognises it by its
    // position. The ten cases fill the sheet's two rows of five exactly, so a further case needs a
    // taller sheet.
    const std::vector<Case> cases{
        {"empty", {0}, {}, 0, 0, 0, 0, EffectPedalComponent::emptySlot},
        {"missing", {0x06000600}, {0, 0, 1}, 0, 0, 0, 0, EffectPedalComponent::missingSlot},
        {"overflow", {0x06000600}, {1}, 0, 0, 0, 0, EffectPedalComponent::patchParam0Slot},
        {"looper", {0x1F000601}, {0, 0, 0, 0, 0, 1}, 0, 0, 0, 4, EffectPedalComponent::looperSlot},
        {"looper left", {0x1F000601, 1}, {0, 0, 0, 0, 0, 1}, 0, 1, 0, 8, EffectPedalComponent::looperSlot},
        {"looper right", {0x1F000601, 1}, {0, 0, 0, 0, 0, 1}, 1, 2, 0, 8, EffectPedalComponent::looperSlot},
        {"page B right", {0x06000600, 1}, {}, 1, 2, 1, 0, EffectPedalComponent::pageBModule},
        {"special", {0x0BFFFFF0}, {}, 0, 0, 0, 0, EffectPedalComponent::specialEffect},
        {"play", {0x06000600, 0, 0}, {0, 0, 0, 0, 0, 0, 1}, 0, 0, 0, 0, EffectPedalComponent::playSlot},
        {"notes and marks", {0x06000600}, {}, 0, 0, 0, 0, EffectPedalComponent::pageBModule},
    };

    const int columns = 5;
    juce::Image sheet(juce::Image::ARGB, columns * 240, 2 * 260, true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(26, 30, 36));
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        DevicePatch patch;
        patch.effectIds = c.ids;
        patch.slotCount = static_cast<uint32_t>(c.ids.size());
        // An id of 1 is skipped, since it belongs to the entry before it. For two ids with 1 as
        // the second, the first gets an entry marked as two slots and the list ends with one
        // entry.
        for (size_t s = 0; s < c.ids.size(); ++s)
            if (c.ids[s] != 1)
                patch.slots.push_back(entry(c.ids[s], c.secondOn, s + 1 < c.ids.size() && c.ids[s + 1] == 1));
        patch.params = c.patchParams;
        auto table = display(3, c.looperState);
        if (i + 1 == cases.size())
        {
            // The four captions each use other optional fields, so a single tile shows the notes
            // and marks side by side.
            table[0].params[0] = {"Time", "1/8", 0x18, 0, true};
            table[0].params[1] = {"Rate", "x4", 0x19, 4, true};
            table[0].params[2] = {"Mix", "50", 0, 0, false, true};
            table[0].params[3] = {"Tone", "7", 0, 0, false, false, true};
        }
        device.setDisplay(table);

        EffectPedalComponent tile(device, patch, 0, c.slot, c.mode);
        tile.setSize(240, 260);
        EXPECT_EQ(tile.getState() & c.expectedBits, c.expectedBits);
        const auto picture = uitest::snapshot(tile);
        // Cells fill row by row: case 7 goes to column 2 of the second row, at 480, 260.
        g.drawImageAt(picture, static_cast<int>(i % columns) * 240, static_cast<int>(i / columns) * 260);
        if (c.mode == 2)
        {
            EXPECT_FALSE(tile.getTypeButton().isVisible()) << "a right half has no type button";
        }
    }
    saveArtefact(sheet, "tile_states.png");
}
} // namespace
