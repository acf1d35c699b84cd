/*
 * Runs edits through px against a simulated pedal and compares the MIDI messages received, the
 * pedal's edit buffer and px's own selected patch. A test usually loads patches, makes an edit,
 * waits for the expected number of messages and then calls settle(), so that a surplus message is
 * in the list before the exact comparison. Edits wait in a queue for a worker, and chain edits run
 * on other threads, so the pedal's side is awaited and not read straight after the call. Some
 * tests switch off the pedal's reports of edits, so that a change in the model can only come from
 * px.
 */
#include "tests/devicemodel/EditingFixture.h"

using namespace editingtest;

namespace
{
// Eight single-slot effects, the window on slots 2 to 5.
standins::PatchDescription eightEffects()
{
    const auto modules = pedalsetup::demoModules();
    standins::PatchDescription patch;
    patch.name = "EIGHT";
    patch.englishComment = "eight effects";
    patch.japaneseComment = patch.englishComment;
    // The modulo starts again at the first demo module when there are fewer than eight, so an id
    // may occur twice. That does no harm here, because the tests address these effects by slot.
    for (size_t i = 0; i < 8; ++i)
        patch.effectIds.push_back(modules[i % modules.size()].effectId);
    // Parameters 8 to 11 hold the slot shown at each of the four window positions: i = 0 gives
    // parameter 8 the value 2, i = 3 gives parameter 11 the value 5.
    for (size_t i = 0; i < 4; ++i)
        patch.patchParams[8 + i] = static_cast<uint32_t>(2 + i);
    return patch;
}

// The window as the model sees it. The pedal's side of the same value is read with
// pedalpatch::patchParam(buffer, 8).
std::array<uint32_t, 4> windowOf(const DevicePatch& patch)
{
    return {patch.params[8], patch.params[9], patch.params[10], patch.params[11]};
}

// Keeps the command manager's worker busy on one request until the pedal answers it late, so that
// what is queued meanwhile meets in the queue.
void holdWorker(SimulatedPedal& pedal, PX& px, int ms)
{
    // The fault has to be in place before the request is queued, or the pedal could answer at once
    // and the worker would be free again.
    pedal.addFault(Fault::delayingReplies(request({0x64, 0x0A}), ms));
    px.sendCommandAsync(CommandRequest(PXCommandId::fxGlobalData));
    // Once the pedal has the request, the worker is waiting for its late answer, so whatever the
    // caller queues next stays in the queue for about ms milliseconds.
    ASSERT_TRUE(pedal.waitForMessage(request({0x64, 0x0A})).has_value());
}
} // namespace

//==============================================================================================
// The effect window

TEST_F(EditingTest, AKnobEditMovesThePedalsWindowFirstWhenItsSlotIsOffIt)
{
    struct Case
    {
        uint8_t slot;
        std::vector<MidiBytes> sent;
        std::array<uint32_t, 4> window;
    };
    // The window moves only as far as it must. Slot 4 is inside 2 to 5, so nothing but the knob is
    // sent. Slot 6 becomes the last position, start 6 - 3 = 3, and slot 1 becomes the first, start
    // 1. The new start goes out as parameter 1 of module 10 before the edit. Knob 0 travels as
    // parameter 2, because parameters 0 and 1 of a slot are its on/off state and its effect type.
    const std::vector<Case> cases{
        {4, {paramMessage(4, 2, 300)}, {2, 3, 4, 5}},
        {6, {paramMessage(10, 1, 3), paramMessage(6, 2, 300)}, {3, 4, 5, 6}},
        {1, {paramMessage(10, 1, 1), paramMessage(1, 2, 300)}, {1, 2, 3, 4}},
    };

    setPedalPatch(0, eightEffects());
    loadPatches(0);
    // With the reports off, the only window change the pedal announces is the one sent by hand
    // below; the others seen in the model are px's own.
    pedal.editState([](PedalState& state) { state.reportsParameterEdits = false; });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.slot));
        pedal.sendParameterChange(10, 1, 2); // the pedal's window back to 2, and the model's with it
        // The change arrives on another thread. Without the wait a case could start from the
        // window its predecessor left, such as 3 to 6 after slot 6.
        ASSERT_TRUE(testkit::waitUntil([&] { return px.getSelectedPatch()->params[8] == 2; }, 2000));
        settle();
        pedal.clearReceived();

        px.setEffectParam(c.slot, 0, 300);

        // The model's window moves at once, before the pedal confirms anything.
        EXPECT_EQ(windowOf(*px.getSelectedPatch()), c.window);
        ASSERT_TRUE(pedal.waitForNumReceived(c.sent.size()));
        settle();
        EXPECT_EQ(pedal.getReceived(), c.sent);
        const auto buffer = pedalEditBuffer();
        EXPECT_EQ(pedalpatch::slotField(buffer, c.slot, 2), 300u);
        EXPECT_EQ(pedalpatch::patchParam(buffer, 8), c.window[0]);
    }
}

TEST_F(EditingTest, AKnobEditOfATwoSlotChainAddressesTheEffectsSlot)
{
    loadPatches(2); // A (two slots), B, C
    pedal.editState([](PedalState& state) { state.reportsParameterEdits = false; });

    // Effect index 2 is C. A fills slots 0 and 1 and B slot 2, so C sits in slot 3, and knob 1 is
    // parameter 1 + 2 = 3.
    px.setEffectParam(2, 1, 55);

    ASSERT_TRUE(pedal.waitForNumReceived(1));
    settle();
    EXPECT_EQ(pedal.getReceived(), (std::vector<MidiBytes>{paramMessage(3, 3, 55)}));
    EXPECT_EQ(pedalpatch::slotField(pedalEditBuffer(), 3, 3), 55u);
}

TEST_F(EditingTest, AnOnOffChangeAlwaysSendsTheWindowAndCountsFromItsStart)
{
    setPedalPatch(0, eightEffects());
    loadPatches(0);

    // An on/off change is addressed by window position, as parameter 3 + position of module 10.
    // Slot 3 with the window at 2 is position 1, parameter 4; slot 7 with the window at 4 is
    // position 3, parameter 6. The window start goes out each time, even for slot 3 where it has
    // not changed, because the position means nothing without it.
    px.setEffectOnOff(3, 1); // visible: positions 2 to 5
    px.setEffectOnOff(7, 0); // off the window: it moves to 4

    ASSERT_TRUE(pedal.waitForNumReceived(4));
    settle();
    // The pedal's reports stay on in this test and can lead to further requests, so only the
    // parameter messages are compared.
    const auto sent = receivedMatching(anyParamMessage);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], paramMessage(10, 1, 2));
    EXPECT_EQ(sent[1], paramMessage(10, 4, 1));
    EXPECT_EQ(sent[2], paramMessage(10, 1, 4));
    EXPECT_EQ(sent[3], paramMessage(10, 6, 0));
    const auto buffer = pedalEditBuffer();
    EXPECT_EQ(pedalpatch::slotField(buffer, 3, 0), 1u);
    EXPECT_EQ(pedalpatch::patchParam(buffer, 8), 4u);
}

TEST_F(EditingTest, WithoutASelectedPatchOnOffSendsNothingAndKnobsUseTheEffectIndex)
{
    loadPatches(0);
    // An index past the loaded patches leaves px without a selected patch, so it knows neither a
    // window nor the slots of the effects.
    px.setSelectedIndex(500);

    // Nine slots are tried because 3 + slot, counted from a window at 0, would leave the on/off
    // parameters from slot 4 on: slot 4 would give 7 (insert), slot 5 gives 8 (delete) and slot 6
    // gives 9 (move).
    for (uint32_t slot = 0; slot < 9; ++slot)
        px.setEffectOnOff(slot, 1);
    // With no chain to convert by, the effect index itself serves as the slot: index 2 and knob 0
    // give module 2, parameter 2.
    px.setEffectParam(2, 0, 9);

    ASSERT_TRUE(pedal.waitForNumReceived(1));
    settle();
    // Never module 10's insert, delete or move parameters.
    EXPECT_EQ(receivedMatching(anyParamMessage), (std::vector<MidiBytes>{paramMessage(2, 2, 9)}));
}

//==============================================================================================
// Edits meeting in the queue

TEST_F(EditingTest, QueuedEditsAreReplacedOnlyByLaterEditsOfTheSameTarget)
{
    struct Case
    {
        const char* name;
        // Runs while the worker is held, so these edits are in the queue together.
        std::function<void(PX&)> edits;
        std::vector<MidiBytes> sent;
    };
    // A queued edit gives way only to a later one with the same slot and the same parameter. The
    // third case ends on parameter 4 twice, once of module 10 and once of slot 1, so comparing the
    // parameter number alone would lose an edit.
    const std::vector<Case> cases{
        {"a sweep of one knob ends with its last value",
         [](PX& px)
         {
             for (uint32_t v = 10; v <= 20; ++v)
                 px.setEffectParam(1, 0, v);
         },
         {paramMessage(1, 2, 20)}},
        {"two knobs of one effect",
         [](PX& px)
         {
             px.setEffectParam(1, 0, 11);
             px.setEffectParam(1, 1, 12);
         },
         {paramMessage(1, 2, 11), paramMessage(1, 3, 12)}},
        {"on/off, then a knob of another parameter",
         [](PX& px)
         {
             px.setEffectOnOff(1, 0);
             px.setEffectParam(1, 2, 77);
         },
         {paramMessage(10, 1, 0), paramMessage(10, 4, 0), paramMessage(1, 4, 77)}},
        {"the same knob of two effects",
         [](PX& px)
         {
             px.setEffectParam(0, 0, 5);
             px.setEffectParam(2, 0, 6);
         },
         {paramMessage(0, 2, 5), paramMessage(2, 2, 6)}},
    };

    loadPatches(0);
    pedal.editState([](PedalState& state) { state.reportsParameterEdits = false; });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        settle();
        pedal.clearReceived();

        // Comes after clearReceived(), so the held request is the one extra message counted in the
        // wait below.
        holdWorker(pedal, px, 150);
        c.edits(px);

        ASSERT_TRUE(pedal.waitForNumReceived(c.sent.size() + 1));
        settle();
        EXPECT_EQ(receivedMatching(anyParamMessage), c.sent);
        // Removes the delay so that the next case's holdWorker() adds the only one.
        pedal.clearFaults();
    }
    // The cases share one edit buffer, so this is the sum of them: the 20 of the sweep was
    // overwritten by the 11 of the second case, while the third case left the effect off and knob
    // 2 at 77.
    const auto buffer = pedalEditBuffer();
    EXPECT_EQ(pedalpatch::slotField(buffer, 1, 2), 11u);
    EXPECT_EQ(pedalpatch::slotField(buffer, 1, 3), 12u);
    EXPECT_EQ(pedalpatch::slotField(buffer, 1, 4), 77u);
    EXPECT_EQ(pedalpatch::slotField(buffer, 1, 0), 0u);
}

TEST_F(EditingTest, AFastSweepGoesAtThePedalsPaceNeverFillsTheQueueAndEndsWithItsValueAndTexts)
{
    loadPatches(0);
    settle();
    const uint8_t slot = px.effectIndexToSlot(1);
    pedal.clearReceived();
    px.getCommandManager().clearErrors();
    // Each answer of the pedal, its echo of an edit included, takes 2 ms on the cable.
    constexpr double replyMs = 2.0;
    // The delay gives the echo a measurable length, which the gaps between edits are checked
    // against below.
    pedal.setLinkModel({replyMs, 0.0});

    // More steps than the queue has places, with the echoes' display requests among them.
    constexpr uint32_t steps = 600;
    for (uint32_t value = 1; value <= steps; ++value)
        px.setEffectParam(1, 0, value);

    // Only the last value is sure to arrive, since a newer step may replace one still waiting in
    // the queue.
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(paramMessage(slot, 2, steps)), 5000).has_value());
    settle();
    const auto received = pedal.getReceived();
    const auto times = pedal.getReceivedTimes();
    std::vector<std::chrono::steady_clock::time_point> editTimes;
    size_t displayRequests = 0;
    // The two lists run in parallel: times[k] is the arrival of received[k]. Edits and display
    // requests are told apart by length, command byte and slot byte.
    for (size_t k = 0; k < received.size(); ++k)
    {
        if (received[k].size() == 15 && received[k][5] == 0x03 && received[k][7] == slot)
            editTimes.push_back(times[k]);
        displayRequests += received[k].size() == 10 && received[k][5] == 0x02 && received[k][6] == slot ? 1 : 0;
    }
    // Each edit went out only once the pedal had echoed the one before.
    for (size_t k = 1; k < editTimes.size(); ++k)
    {
        // The 0.2 ms allow for timer inaccuracy, so a gap of 1.8 ms still passes.
        const std::chrono::duration<double, std::milli> gap = editTimes[k] - editTimes[k - 1];
        EXPECT_GE(gap.count(), replyMs - 0.2) << "edit " << k;
    }
    // Display requests must not outnumber the edits sent, or the echoes of a sweep would load the
    // queue more than the sweep itself.
    EXPECT_LE(displayRequests, editTimes.size());
    for (const auto& error : px.getCommandManager().getErrors())
        EXPECT_EQ(error.find("queue full"), std::string::npos) << error;

    EXPECT_EQ(pedalpatch::slotField(pedalEditBuffer(), slot, 2), steps);
    const auto table = px.getDisplayTableCopy();
    ASSERT_GT(table.size(), slot);
    // The pedal's last text must have reached the table, so a display request was also made after
    // the final value and not just during the sweep.
    EXPECT_TRUE(std::any_of(table[slot].params.begin(), table[slot].params.end(),
                            [](const DisplayParam& p) { return p.text == std::to_string(steps); }));
}

TEST_F(EditingTest, QueuedScrollsAreNeverDropped)
{
    loadPatches(0);
    // Gives the model a known tempo, so that 121 is a change; an unchanged value would not be
    // sent.
    px.setTempo(120);

    holdWorker(pedal, px, 150);
    px.SetGlobalParam(PX::Tempo, 121);
    px.SetGlobalParam(PX::Tempo, 122);
    px.SetGlobalParam(PX::Tempo, 123);

    // Three tempo messages and the held request. Unlike knob edits, a waiting tempo is not
    // replaced by a later one.
    ASSERT_TRUE(pedal.waitForNumReceived(4));
    settle();
    EXPECT_EQ(receivedMatching(anyParamMessage),
              (std::vector<MidiBytes>{paramMessage(10, 2, 121), paramMessage(10, 2, 122), paramMessage(10, 2, 123)}));
    EXPECT_EQ(pedal.getState().globals.tempo, 123u);
}

//==============================================================================================
// Level, tempo and tuner

TEST_F(EditingTest, GlobalValuesAreSentOnlyWhenTheyChange)
{
    loadPatches(0);
    px.setTempo(120);
    const uint32_t level = px.getSelectedPatch()->params[7];

    px.SetGlobalParam(PX::Tempo, 120);
    px.SetGlobalParam(PX::PatchLevel, level);
    // Type 1 is neither sent nor announced, just like the two unchanged values above.
    px.SetGlobalParam(static_cast<PX::GlobalParamType>(1), 50);
    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
    EXPECT_TRUE(recorder.events("patchParamChanged").empty());

    // The level is parameter 7 of the model but parameter 0 of module 10 on the cable. The model
    // takes it at once, before the pedal has the message.
    px.SetGlobalParam(PX::PatchLevel, level + 7);
    EXPECT_EQ(px.getSelectedPatch()->params[7], level + 7);
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(paramMessage(10, 0, level + 7))).has_value());
    settle();
    EXPECT_EQ(pedalpatch::patchParam(pedalEditBuffer(), 7), level + 7);
    // Drops what the level change announced, so that the loop below meets tempo events only.
    recorder.clear();

    px.SetGlobalParam(PX::Tempo, 140);
    EXPECT_EQ(px.getTempo(), 140u);
    // Announced on a thread of its own (and once more when the pedal's echo arrives).
    ASSERT_TRUE(recorder.waitFor("patchParamChanged"));
    for (const auto& heard : recorder.events("patchParamChanged"))
    {
        EXPECT_EQ(heard.value, PatchParamKind::tempo);
        EXPECT_NE(heard.thread, std::this_thread::get_id());
    }
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(paramMessage(10, 2, 140))).has_value());
    settle();
    EXPECT_EQ(pedal.getState().globals.tempo, 140u);
}

TEST_F(EditingTest, TheTunerIsEnteredWithZeroAndLeftWithOne)
{
    loadPatches(0);

    // Modes other than 0 and 1 are ignored and send nothing.
    px.setTunerMode(2);
    px.setTunerMode(-1);
    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);

    px.setTunerMode(0);
    ASSERT_TRUE(testkit::waitUntil([&] { return pedal.getState().tunerActive; }, 2000));
    px.setTunerMode(1);
    ASSERT_TRUE(testkit::waitUntil([&] { return !pedal.getState().tunerActive; }, 2000));
    settle();
    // One message for each accepted mode, and none from the two refused ones.
    EXPECT_EQ(pedal.getNumReceived(), 2u);
}

//==============================================================================================
// The chain

TEST_F(EditingTest, EffectIndexesAndSlotsConvertAcrossATwoSlotEffect)
{
    loadPatches(2); // A (two slots), B, C
    struct Case
    {
        uint8_t effectIndex;
        uint8_t slot;
    };
    for (const auto& c : std::vector<Case>{{0, 0}, {1, 2}, {2, 3}})
    {
        SCOPED_TRACE(static_cast<int>(c.effectIndex));
        EXPECT_EQ(px.effectIndexToSlot(c.effectIndex), c.slot);
    }
    // Slot 1 is the second half of A, so it maps back to effect 0. Going from index to slot gives
    // the first slot of an effect, so the two directions are not exact inverses.
    for (const auto& c : std::vector<Case>{{0, 0}, {0, 1}, {1, 2}, {2, 3}})
    {
        SCOPED_TRACE(static_cast<int>(c.slot));
        EXPECT_EQ(px.slotToEffectIndex(c.slot), c.effectIndex);
    }

    // Without a selected patch both conversions return their argument unchanged.
    px.setSelectedIndex(500);
    EXPECT_EQ(px.effectIndexToSlot(2), 2);
    EXPECT_EQ(px.slotToEffectIndex(3), 3);
}

TEST_F(EditingTest, ChainEditsOfATwoSlotEffectReachThePedalAndComeBackAsTheEditBuffer)
{
    const auto modules = pedalsetup::demoModules();
    const uint32_t a = modules[2].effectId, b = modules[3].effectId, c = modules[0].effectId;

    struct Case
    {
        const char* name;
        std::function<void(PX&)> edit;
        MidiBytes sent;
        std::vector<uint32_t> pedalIds;
        // Counts effects, not slots: {b, c, a, 1} has four ids but three effects, because the 1 is
        // the second slot of a.
        size_t effects;
    };
    // The messages carry slots, not effect indexes. Moving effect 0 to index 2 is target slot 3
    // times 128 plus source slot 0, which is 384. Inserting at index 2 uses slot 3, where C sits,
    // and the new slot has id 0.
    const std::vector<Case> cases{
        {"move the two-slot effect behind the others",
         [](PX& px) { px.moveEffect(0, 2); },
         paramMessage(10, 9, 3 * 128 + 0),
         {b, c, a, 1},
         3},
        {"delete the two-slot effect", [](PX& px) { px.deleteEffect(0); }, paramMessage(10, 8, 0), {b, c}, 2},
        {"insert before the last effect",
         [](PX& px) { px.insertEffect(2); },
         paramMessage(10, 7, 3),
         {a, 1, b, 0, c},
         4},
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Each case needs the original chain, which the case before has altered on the pedal.
        pedal.setState(SimulatedPedal::makeSetup(
            []
            {
                pedalsetup::Options options;
                options.patchCount = 20;
                return options;
            }()));
        loadPatches(2);
        ASSERT_EQ(pedalEditBuffer().effectIds, (std::vector<uint32_t>{a, 1, b, c}));

        k.edit(px);

        ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
        settle();
        const auto sent = receivedMatching(anyParamMessage);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], k.sent);
        EXPECT_EQ(pedalEditBuffer().effectIds, k.pedalIds);
        EXPECT_EQ(px.getSelectedPatch()->slots.size(), k.effects);
        EXPECT_EQ(px.getSelectedPatch()->effectIds, k.pedalIds);
        // The operation ran on a thread of its own, and then asked for every slot's texts.
        for (const auto& heard : recorder.events("editingPatchChanged"))
            EXPECT_NE(heard.thread, std::this_thread::get_id());
        EXPECT_FALSE(receivedMatching(request({0x64, 0x02})).empty());
    }
}

TEST_F(EditingTest, MovingAnEffectOntoItselfSendsNothing)
{
    loadPatches(2);
    px.moveEffect(1, 1);
    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
}

TEST_F(EditingTest, AFailingChainEditLeavesTheDisplayTextsAndListenersAlone)
{
    loadPatches(2);
    // Errors may already be listed, so the test waits for one more and not for the first.
    const size_t errorsBefore = px.getCommandManager().getErrors().size();
    // The edit is followed by a request whose answer is lost here, so the operation fails after
    // the pedal was told to delete.
    pedal.addFault(Fault::droppingReplies(request({0x64, 0x03})));

    px.deleteEffect(0);

    ASSERT_TRUE(testkit::waitUntil([&] { return px.getCommandManager().getErrors().size() > errorsBefore; }, 3000));
    settle();
    EXPECT_TRUE(receivedMatching(request({0x64, 0x02})).empty());
    EXPECT_TRUE(recorder.events("editingPatchChanged").empty());
}

TEST_F(EditingTest, ATypeChangeMovesTheWindowAndReplacesTheEffect)
{
    setPedalPatch(0, eightEffects());
    loadPatches(0);
    const uint32_t hall = pedalsetup::demoModules()[3].effectId;

    px.setEffectType(7, hall);

    ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
    settle();
    const auto sent = receivedMatching(anyParamMessage);
    // Further parameter messages may follow, but the first two are fixed: the window moves to 4 so
    // that slot 7 is its last position, and then the type is set as parameter 1 of slot 7.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], paramMessage(10, 1, 4));
    EXPECT_EQ(sent[1], paramMessage(7, 1, hall));
    EXPECT_EQ(pedalEditBuffer().effectIds.at(7), hall);
    EXPECT_EQ(px.getSelectedPatch()->effectIds.at(7), hall);
    EXPECT_EQ(px.getSelectedPatch()->params[8], 4u);
}

//==============================================================================================
// The effect picker's placement test

TEST_F(EditingTest, AnEffectIsOfferedForASlotByTheCategoryRules)
{
    const auto modules = pedalsetup::demoModules();
    auto description = pedalsetup::demoPatch(0, modules);
    // Slot 1 is empty and there is no slot 3, which the cases below use.
    description.effectIds = {modules[0].effectId, 0, modules[1].effectId};
    description.patchParams[5] = 1; // category 31 refused outside its own slots
    setPedalPatch(0, description);
    loadPatches(0);

    struct Case
    {
        const char* name;
        uint32_t effectId;
        uint8_t slot;
        bool offered;
    };
    // The category is in the top byte of the id: 0x1F is 31, 0x1E is 30 and 0x0B is 11. The low
    // bits do not matter, so the first module's id with other low bits still counts as the same
    // category.
    const std::vector<Case> cases{
        {"no effect", 0xFFFFFFFF, 0, false},
        {"a slot past the patch's ids", modules[0].effectId, 3, false},
        {"same category", modules[0].effectId | 0x5, 0, true},
        {"another ordinary category", modules[1].effectId, 0, true},
        {"category 31 with its mask set", 0x1F000001, 2, false},
        {"category 30 with its mask clear", 0x1E000001, 2, true},
        {"category 11 while the global flag is clear", 0x0B000001, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(px.canPlaceEffect(c.effectId, c.slot), c.offered);
    }

    px.setSelectedIndex(500);
    EXPECT_FALSE(px.canPlaceEffect(modules[0].effectId, 0));
}
