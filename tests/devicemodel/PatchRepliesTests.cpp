/*
 * Runs a device model against a simulated pedal over a virtual MIDI backend and checks how
 * replies, dumps, parameter changes and selections alter the patch table, the selection, the
 * editing patch and the listeners' events. A typical test fills the table, clears the logs,
 * triggers one exchange and compares the model with the pedal's state or with literal bytes. What
 * the pedal sends by itself is handled on the backend's input thread, so tests wait for a
 * condition or settle before they look. The thread recorded with an event tells a notification
 * made by the input handling from one handed to another thread.
 */
#include "devicelink/ProtocolTemplates.h"
#include "devicemodel/PX.h"
#include "standins/PatchFixtures.h"
#include "standins/PedalPatchBlock.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/QuietWait.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

// Copies the bytes, so the result does not depend on the lifetime of the patch the block came
// from. An empty block gives an empty vector.
MidiBytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return MidiBytes(data, data + block.getSize());
}

// The pedal, its link and a device model that talks to it through the real command manager. The
// connect sequence is not run: each test asks for what it needs.
struct PatchRepliesTest : testing::Test
{
    PatchRepliesTest()
    {
        // Tests rely on the count of 20: index 17 is a valid selection, while 25 and 50 lie
        // outside the model's table.
        pedalsetup::Options options;
        options.patchCount = 20;
        pedal.setState(SimulatedPedal::makeSetup(options));

        testkit::markConnected(px);
        px.addListener(&recorder);
    }

    ~PatchRepliesTest() override
    {
        // The recorder is unregistered before the model is stopped, and both happen while the
        // pedal and the backend still exist.
        px.removeListener(&recorder);
        px.Stop();
    }

    std::thread::id inputThread() const { return backend->getInputThreadId(); }

    // Waits until the pedal and the model's input are quiet and the model's follow-up work is done,
    // seen on a few polls in a row (a follow-up may just be handing a request on).
    void settle() { EXPECT_TRUE(testkit::waitUntilQuiet(*backend, px)) << "the pedal or the model is still busy"; }

    // A position is three 14-bit numbers of two bytes each, low seven bits first, and fills the
    // first six request parameters. With banks of 10, index 13 is group 0, bank 1, program 3 and
    // is sent as 00 00 01 00 03 00.
    static CommandRequest loadRequest(const PedalState& state, uint32_t index)
    {
        uint32_t group = 0, bank = 0, program = 0;
        state.layout.toPosition(index, group, bank, program);
        MidiBytes position;
        for (uint32_t part : {group, bank, program})
            pedalwire::appendU14(position, part);
        CommandRequest request(PXCommandId::patchLoad);
        std::copy(position.begin(), position.end(), request.params.begin());
        return request;
    }

    // Patch information and every patch, as the connect sequence reads them.
    void loadPatches(uint32_t selected = 0)
    {
        // The patch information goes first, as the patches that follow are read under that layout.
        // The patches are then asked for in ascending order, the order in which the table is
        // expected to hold them.
        px.sendCommand(CommandRequest(PXCommandId::patchInfo));
        const PedalState state = pedal.getState();
        for (uint32_t i = 0; i < state.layout.patchCount; ++i)
            px.sendCommand(loadRequest(state, i));
        // The index has to be set before the revert, which takes the editing patch from the
        // selected one. In the other order the editing patch would belong to the previous
        // selection.
        px.setSelectedIndex(selected);
        px.revertEditingPatch();
    }

    // The block the pedal holds for the patch, after a change made on the pedal itself.
    void editPedalPatch(uint32_t index, const std::function<void(standins::PatchFixture&)>& edit)
    {
        // Decodes the stored block, lets the caller change it and encodes it again at the full
        // patch data size. The change stays inside the pedal's state: a test still has to have the
        // pedal send a dump before the model can know of it.
        pedal.editState(
            [&](PedalState& state)
            {
                auto fixture = pedalpatch::parseBlock(state.patches.at(index));
                // A fatal assertion returns from this lambda alone. A block that can't be parsed
                // is thus left as it was and the failure is recorded, but the calling test goes
                // on.
                ASSERT_TRUE(fixture.has_value());
                edit(*fixture);
                state.patches[index] = pedalpatch::buildBlock(*fixture, state.layout.patchDataSize);
                // The edit buffer mirrors the selected patch, so it is replaced along with the
                // stored block. Otherwise the two would hold different versions of the same patch.
                if (index == state.selectedIndex)
                    state.editBuffer = state.patches[index];
            });
    }

    size_t displayRequestsFor(uint8_t slot) const
    {
        // A display text request carries 64 02 after the four header bytes, then the slot at
        // offset 6. The size is tested first, which keeps the indexing inside the message when a
        // shorter one was received, such as a two-byte program change.
        return pedal.countReceived(MessagePattern::where(
            [slot](const MidiBytes& m) { return m.size() == 10 && m[4] == 0x64 && m[5] == 0x02 && m[6] == slot; }));
    }

    // The order of declaration matters. The pedal refers to the backend, and the model uses the
    // backend and notifies the recorder, so px comes last and is destroyed first.
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal{*backend};
    testkit::ModelRecorder recorder;
    testkit::ModelUnderTest px{testkit::modelOptions(backend)};
};

//==============================================================================================
// Patch information and patch load

TEST_F(PatchRepliesTest, PatchInformationGivesTheLayoutAndTheKindOfEachPartOfANumber)
{
    // One part of a patch number: the four bytes the pedal sends for it, and the length and kind
    // the model should derive from them.
    struct Part
    {
        std::array<uint8_t, 4> kindBytes;
        uint8_t length;
        int32_t kind;
    };
    // The length is the number of nonzero bytes, wherever they stand: {0, 2, 3, 0} gives 2 and {5,
    // 1, 1, 1} gives 4. The kind is not the byte itself, since bytes of 3 give kind 2 and a byte
    // of 2 gives kind 3. Where both occur, as in {0, 2, 3, 0}, the 2 that comes first decides. A
    // part of zeros has length 0 and kind 0.
    const std::vector<std::array<Part, 3>> rounds{
        {{{{0, 0, 1, 1}, 2, 1}, {{3, 3, 0, 0}, 2, 2}, {{2, 0, 0, 0}, 1, 3}}},
        {{{{0, 0, 0, 0}, 0, 0}, {{0, 2, 3, 0}, 2, 3}, {{5, 1, 1, 1}, 4, 1}}},
    };

    for (size_t round = 0; round < rounds.size(); ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        pedal.editState(
            [&](PedalState& state)
            {
                // Mode and bases differ from round to round, so values left over from the first
                // reply can't satisfy the second round: the bases are 0, 1, 2 and then 1, 2, 3.
                state.layout.numberingMode = static_cast<uint8_t>(round + 1);
                for (size_t i = 0; i < 3; ++i)
                {
                    state.layout.parts[i].base = static_cast<uint8_t>(i + round);
                    state.layout.parts[i].kinds = rounds[round][i].kindBytes;
                }
            });
        // The getters are read straight after this call without a wait, so the test also depends
        // on sendCommand returning after the reply has been handled.
        px.sendCommand(CommandRequest(PXCommandId::patchInfo));

        EXPECT_EQ(px.getPatchCount(), 20);
        EXPECT_EQ(px.getPatchDataSize(), 512);
        EXPECT_EQ(px.getGroupSize(), 50);
        EXPECT_EQ(px.getBankSize(), 10);
        EXPECT_EQ(px.getNumberingMode(), static_cast<int32_t>(round + 1));
        for (size_t i = 0; i < 3; ++i)
        {
            SCOPED_TRACE("part " + std::to_string(i));
            EXPECT_EQ(px.getPartBase()[i], i + round);
            EXPECT_EQ(px.getPartLength()[i], rounds[round][i].length);
            EXPECT_EQ(px.getPartKind()[i], rounds[round][i].kind);
        }
    }
}

TEST_F(PatchRepliesTest, LoadingEveryPatchFillsTheTableInIndexOrder)
{
    loadPatches();

    const auto patches = px.getPatchesCopy();
    const PedalState state = pedal.getState();
    ASSERT_EQ(patches.size(), 20u);
    for (uint32_t i = 0; i < patches.size(); ++i)
    {
        SCOPED_TRACE("patch " + std::to_string(i));
        // The expected values come from the same generator that describes the pedal's demo
        // patches. Names count from one, so index 0 is "DEMO 01" and index 13 is "DEMO 14".
        const auto expected = pedalsetup::demoPatch(i, pedalsetup::demoModules());
        EXPECT_EQ(patches[i].index, i);
        EXPECT_EQ(patches[i].name, expected.name);
        EXPECT_EQ(patches[i].comment, expected.englishComment);
        EXPECT_EQ(patches[i].effectIds, expected.effectIds);
        EXPECT_EQ(patches[i].params[7], expected.patchParams[7]);
        ASSERT_NE(patches[i].rawData, nullptr);
        // The block as the pedal holds it, without the zero bytes that fill its patch data size.
        const auto block = bytesOf(*patches[i].rawData);
        ASSERT_LE(block.size(), state.patches[i].size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), state.patches[i].begin()));
    }
    // Patch 2 starts with a two-slot effect: one entry for two slots.
    EXPECT_EQ(patches[2].slots.size(), 3u);
    EXPECT_EQ(patches[2].slots[0].extraSlot, 1);
}

//==============================================================================================
// Patch dumps the pedal sends by itself

TEST_F(PatchRepliesTest, PatchDumpRedecodesThatPatchAndNotifiesByMode)
{
    // What one combination of the two settings should produce. The new-thread notice follows
    // editor mode alone, while the list notice is dropped just when editor mode and the suppressed
    // save prompt come together.
    struct Case
    {
        const char* name;
        bool editor;
        bool noSavePrompt;
        bool dumpKind;    // patchParamChanged (9) on a new thread
        bool listChanged; // patchListChanged on the input thread
    };
    const std::vector<Case> cases{
        {"outside editor mode", false, false, false, true},
        {"outside editor mode, no save prompt", false, true, false, true},
        {"editor mode", true, false, true, true},
        {"editor mode, no save prompt", true, true, true, false},
    };

    loadPatches(4);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        px.setEditorMode(c.editor);
        px.setNoSavePrompt(c.noSavePrompt);
        // Cleared after the two setters, so that whatever they may announce is not counted as an
        // effect of the dump.
        recorder.clear();

        // The name is different in each round. With a fixed name the wait below would already be
        // satisfied by the dump of the round before.
        const std::string newName = "DUMPED " + std::to_string(i);
        editPedalPatch(4, [&](standins::PatchFixture& patch) { patch.name = newName; });
        pedal.sendPatchDump(4);
        ASSERT_TRUE(testkit::waitUntil([&] { return px.getPatchesCopy()[4].name == newName; }));
        // The name shows that the patch was decoded, not that the notifications have gone out. The
        // exact counts below need the model to be quiet first.
        settle();

        EXPECT_EQ(px.getEditingPatchCopy().name, newName) << "the editing patch follows the selected one";
        const auto dumpKinds = recorder.events("patchParamChanged");
        ASSERT_EQ(dumpKinds.size(), c.dumpKind ? 1u : 0u);
        if (c.dumpKind)
        {
            EXPECT_EQ(dumpKinds[0].value, PatchParamKind::dumpInEditor);
            EXPECT_NE(dumpKinds[0].thread, inputThread());
            EXPECT_NE(dumpKinds[0].thread, std::this_thread::get_id());
        }
        const auto lists = recorder.events("patchListChanged");
        ASSERT_EQ(lists.size(), c.listChanged ? 1u : 0u);
        if (c.listChanged)
        {
            EXPECT_EQ(lists[0].thread, inputThread());
        }
    }
}

TEST_F(PatchRepliesTest, PatchDumpForAPatchTheTableLacksChangesNothing)
{
    loadPatches();
    const auto before = px.getPatchesCopy();
    // Only the pedal's layout grows. No patch information is read again, so the model's table
    // keeps its 20 entries and index 25 has no place in it.
    pedal.editState([](PedalState& state) { state.layout.patchCount = 30; });

    pedal.sendPatchDump(25);
    settle();

    EXPECT_EQ(px.getNumPatches(), before.size());
    // The recorder was not cleared after loading, so this also requires that reading the patches
    // through commands raises no event.
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(PatchRepliesTest, SavingStoresTheEditBufferAndSelectsTheTargetPatch)
{
    loadPatches(1);
    // Just the edit buffer gets the new name, not a stored patch. If the name turns up in patch 7,
    // it can only have come from the edit buffer.
    pedal.editState(
        [](PedalState& state)
        {
            auto fixture = pedalpatch::parseBlock(state.editBuffer);
            fixture->name = "SAVED";
            state.editBuffer = pedalpatch::buildBlock(*fixture, state.layout.patchDataSize);
        });

    // Position of patch 7: group 0, bank 0, program 7.
    CommandRequest save(PXCommandId::patchSave);
    save.params = {0, 0, 0, 0, 7, 0};
    px.sendCommand(save);

    // The new selection reaches the listeners after the command, so the test waits for it before
    // it reads the table and the index.
    ASSERT_TRUE(recorder.waitFor("patchParamChanged"));
    EXPECT_EQ(px.getPatchesCopy()[7].name, "SAVED");
    EXPECT_EQ(px.getSelectedIndex(), 7u);
    EXPECT_EQ(px.getEditingPatchCopy().name, "SAVED");
    EXPECT_EQ(recorder.events("patchParamChanged")[0].value, PatchParamKind::patchSelected);
}

//==============================================================================================
// Parameter changes made on the pedal

TEST_F(PatchRepliesTest, ParameterChangesFromThePedalUpdateTheModelAndReportTheirKind)
{
    // One message from the pedal and its outcome. The check runs once the model has settled,
    // whether or not a notification is expected.
    struct Case
    {
        const char* name;
        uint8_t module, param;
        uint32_t value;
        uint8_t origin;
        int64_t kind; // -1: no patchParamChanged
        std::function<void(testkit::ModelUnderTest&)> check;
    };

    // Returns a copy of the selected patch, so a check never holds on to model data that a later
    // message may rewrite. A patch has to be selected, as the result is dereferenced without a
    // test.
    const auto selected = [](testkit::ModelUnderTest& px) { return *px.getSelectedPatch(); };
    // The cases run in order on one model and build on each other. The first turns "DEMO 01" into
    // "XEMO 01", and the second writes at position 7, just past its seven characters, which
    // appends. The ignored tempo of 90 must leave the 140 of the case before. For an effect the
    // module number is the slot, parameter 0 is on/off, 1 is the type, and values start at 2, so
    // parameter 3 lands in params[1].
    const std::vector<Case> cases{
        {"name character replaced", 9, 0, 'X', 0, PatchParamKind::patchName,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).name, "XEMO 01"); }},
        {"name character appended at its length", 9, 7, '!', 0, PatchParamKind::patchName,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).name, "XEMO 01!"); }},
        {"patch level", 10, 0, 55, 0, PatchParamKind::patchLevel,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).params[7], 55u); }},
        {"edit window", 10, 1, 5, 0, PatchParamKind::windowMoved,
         [&](testkit::ModelUnderTest& px)
         {
             // One message moves four entries: the given start 5 and the three slots after it
             // become 5, 6, 7, 8.
             const auto p = selected(px).params;
             EXPECT_EQ((std::vector<uint32_t>{p[8], p[9], p[10], p[11]}), (std::vector<uint32_t>{5, 6, 7, 8}));
         }},
        {"tempo from the pedal", 10, 2, 140, 0, PatchParamKind::tempo,
         [](testkit::ModelUnderTest& px) { EXPECT_EQ(px.getTempo(), 140); }},
        {"tempo of origin 1 is ignored", 10, 2, 90, 1, -1,
         [](testkit::ModelUnderTest& px) { EXPECT_EQ(px.getTempo(), 140); }},
        {"first global flag", 10, 10, 1, 0, PatchParamKind::globalFlags,
         [](testkit::ModelUnderTest& px) { EXPECT_TRUE(px.getGlobalFlag1()); }},
        {"second global flag", 10, 11, 3, 0, PatchParamKind::globalFlags,
         [](testkit::ModelUnderTest& px) { EXPECT_TRUE(px.getGlobalFlag2()); }},
        {"save prompt", 10, 15, 1, 0, PatchParamKind::noSavePrompt,
         [](testkit::ModelUnderTest& px) { EXPECT_TRUE(px.getNoSavePrompt()); }},
        {"unhandled common parameter", 10, 4, 1, 0, -1, [](testkit::ModelUnderTest&) {}},
        {"effect parameter", 1, 3, 77, 0, PatchParamKind::effectParam,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).slots[1].params[1], 77u); }},
        {"effect switched off", 2, 0, 0, 0, PatchParamKind::effectParam,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).slots[2].on, 0); }},
        {"effect switched on", 2, 0, 1, 0, PatchParamKind::effectParam,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).slots[2].on, 1); }},
        {"effect type alone changes nothing", 0, 1, 0x02000021, 0, PatchParamKind::effectParam,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).slots[0].effectId, 0x01000011u); }},
        {"parameter of a slot past the effects", 7, 4, 9, 0, PatchParamKind::effectParam,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).slots.size(), 3u); }},
        {"parameter past the effect's values", 1, 40, 9, 0, PatchParamKind::effectParam,
         [](testkit::ModelUnderTest&) {}},
        {"the pedal's own change of origin 1 is not reported", 1, 2, 12, 1, -1,
         [&](testkit::ModelUnderTest& px) { EXPECT_EQ(selected(px).slots[1].params[0], 12u); }},
    };

    loadPatches(0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder.clear();
        pedal.sendParameterChange(c.module, c.param, c.value, c.origin);
        // Settling instead of waiting for an event serves both kinds of case: the -1 cases have no
        // event to wait for, and the others must show exactly one.
        settle();

        c.check(px);
        const auto kinds = recorder.events("patchParamChanged");
        if (c.kind < 0)
            EXPECT_TRUE(kinds.empty());
        else
        {
            ASSERT_EQ(kinds.size(), 1u);
            EXPECT_EQ(kinds[0].value, c.kind);
            EXPECT_EQ(kinds[0].thread, inputThread());
        }
    }
}

TEST_F(PatchRepliesTest, ANameChangeAlsoTellsThePatchListOnANewThread)
{
    loadPatches(3);
    // Position 0 of patch 3, "DEMO 04", is overwritten, which gives "QEMO 04". Unlike the
    // patchParamChanged for the same message, the list notice leaves the input thread.
    pedal.sendParameterChange(9, 0, 'Q');

    ASSERT_TRUE(recorder.waitFor("patchListChanged"));
    const auto list = recorder.events("patchListChanged")[0];
    EXPECT_NE(list.thread, inputThread());
    EXPECT_NE(list.thread, std::this_thread::get_id());
    EXPECT_EQ(px.getPatchesCopy()[3].name, "QEMO 04");
}

TEST_F(PatchRepliesTest, TunerSettingsFromThePedalAreAnnouncedOnANewThread)
{
    // Each parameter is paired with the getter that should return it. The values sent are 19, 20
    // and 21, so a setting stored in the wrong field shows up.
    const std::vector<std::pair<uint8_t, std::function<uint8_t()>>> settings{
        {12, [&] { return px.getTunerCalibration(); }},
        {13, [&] { return px.getTunerMode(); }},
        {14, [&] { return px.getTunerModeValue(); }},
    };
    for (const auto& [param, read] : settings)
    {
        SCOPED_TRACE("parameter " + std::to_string(param));
        recorder.clear();
        pedal.sendParameterChange(10, param, 7u + param);
        ASSERT_TRUE(recorder.waitFor("tunerChanged"));
        // The tuner event alone would end the wait. Settling gives an unwanted patchParamChanged
        // time to arrive before the events are counted.
        settle();

        EXPECT_EQ(read(), 7u + param);
        const auto heard = recorder.events();
        ASSERT_EQ(heard.size(), 1u) << "no patchParamChanged for a tuner setting";
        EXPECT_EQ(heard[0].value, TunerChange::data);
        EXPECT_NE(heard[0].thread, inputThread());
    }
}

TEST_F(PatchRepliesTest, AnEffectChangeAsksForTheDisplayTextsOfItsSlots)
{
    // Patch 2: a two-slot effect in slots 0 and 1, then slots 2 and 3.
    loadPatches(2);
    pedal.clearReceived();

    // Module numbers count slots, not entries. The first effect covers slots 0 and 1, so module 2
    // is the second entry, slots[1], and its parameter 2 is params[0].
    pedal.sendParameterChange(2, 2, 40);
    ASSERT_TRUE(testkit::waitUntil([&] { return displayRequestsFor(2) == 1; }));
    EXPECT_EQ(px.getSelectedPatch()->slots[1].params[0], 40u);

    // Slot 1 is the second slot of effect 0: both of its slots are asked for.
    pedal.sendParameterChange(0, 4, 9);
    ASSERT_TRUE(testkit::waitUntil([&] { return displayRequestsFor(0) == 1 && displayRequestsFor(1) == 1; }));
    EXPECT_EQ(px.getSelectedPatch()->slots[0].params[2], 9u);
    ASSERT_TRUE(recorder.waitFor("displayParamsChanged"));
}

TEST_F(PatchRepliesTest, OnOffOfACategory30SlotTogglesWhateverTheValue)
{
    loadPatches(0);
    // The display texts would report the pedal's own on/off state for these slots.
    pedal.editState(
        [](PedalState& state)
        {
            state.displayTexts[1] = {};
            state.displayTexts[2] = {};
        });
    // Bit 1 of params[6] marks slot 1, and slot 2 stays unmarked. Slot 1 starts on and slot 2 off,
    // so the same value 1 sent to both switches the first off and the second on.
    px.editPatch(0,
                 [](DevicePatch& patch)
                 {
                     patch.params[6] = 1u << 1;
                     patch.slots[1].on = 1;
                     patch.slots[2].on = 0;
                 });

    pedal.sendParameterChange(1, 0, 1);
    // Each toggle is awaited before the next is sent. Two toggles in a row end where they began,
    // so a single check at the end could not tell them from none.
    ASSERT_TRUE(testkit::waitUntil([&] { return px.getSelectedPatch()->slots[1].on == 0; }));
    pedal.sendParameterChange(1, 0, 1);
    ASSERT_TRUE(testkit::waitUntil([&] { return px.getSelectedPatch()->slots[1].on == 1; }));

    pedal.sendParameterChange(2, 0, 1);
    ASSERT_TRUE(testkit::waitUntil([&] { return px.getSelectedPatch()->slots[2].on == 1; }));
    pedal.sendParameterChange(2, 0, 1);
    // The expected state is the one already there, so there is no change to wait for. Only a quiet
    // model proves that the second message did not toggle the slot.
    settle();
    EXPECT_EQ(px.getSelectedPatch()->slots[2].on, 1) << "an unmarked slot takes the value";
}

TEST_F(PatchRepliesTest, ParameterChangesWithoutASelectedPatchStoreOnlyTheGlobals)
{
    loadPatches(0);
    // Index 50 is beyond the 20 patches, which leaves the model without a selected patch.
    px.setSelectedIndex(50);
    const auto before = px.getPatchesCopy();

    // In order: a name character, the patch level, an effect value and an on/off switch, all with
    // the value 33. Each would normally change the selected patch.
    for (const auto& [module, param] : std::vector<std::pair<uint8_t, uint8_t>>{{9, 0}, {10, 0}, {1, 2}, {2, 0}})
        pedal.sendParameterChange(module, param, 33);
    pedal.sendParameterChange(10, 2, 99);
    settle();

    const auto after = px.getPatchesCopy();
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].params, before[i].params);
    }
    // The tempo belongs to the model rather than to a patch, so it is stored even without a
    // selection.
    EXPECT_EQ(px.getTempo(), 99);
    const auto kinds = recorder.events("patchParamChanged");
    ASSERT_EQ(kinds.size(), 2u) << "the level and the tempo are reported, the slot and name changes not";
    EXPECT_EQ(kinds[0].value, PatchParamKind::patchLevel);
    EXPECT_EQ(kinds[1].value, PatchParamKind::tempo);
}

TEST_F(PatchRepliesTest, ListenersHearOfAParameterChangeOnceItsRewriteIsComplete)
{
    // The handler clears the stable flag while it rewrites the patch; listeners run after it let go of
    // the command manager's lock, by when the patch is whole again.
    struct Watcher : PedalyxDeviceDelegate
    {
        explicit Watcher(PX& model) : px(model) {}
        // Runs on a thread of the model while the test thread reads the fields, hence the atomics.
        // The flag is stored before the count goes up, so once the test sees heard above zero, the
        // flag holds what the notification saw. It starts as false, so it can't pass by default.
        void patchParamChanged(uint32_t) override
        {
            stableDuringNotification = px.isPatchesStable();
            ++heard;
        }
        PX& px;
        std::atomic<bool> stableDuringNotification{false};
        std::atomic<int> heard{0};
    } watcher(px);
    px.addListener(&watcher);

    loadPatches(0);
    pedal.sendParameterChange(1, 2, 3);
    const bool heard = recorder.waitFor("patchParamChanged");
    ASSERT_TRUE(testkit::waitUntil([&] { return watcher.heard > 0; }));
    px.removeListener(&watcher);
    // The display texts asked for by the change still come in; a notification may have copied the
    // listener list just before the removal.
    settle();

    ASSERT_TRUE(heard);
    EXPECT_TRUE(watcher.stableDuringNotification);
    EXPECT_TRUE(px.isPatchesStable());
}

//==============================================================================================
// Selections

TEST_F(PatchRepliesTest, APatchSelectedOnThePedalBecomesTheSelectedAndEditingPatch)
{
    loadPatches(0);
    pedal.clearReceived();

    // Bank select 0 and 1, program 3, with a bank size of 10.
    ASSERT_TRUE(pedal.selectPatchOnPedal(13));
    // The handling of a selection ends with this event, so the index, the editing patch and the
    // display requests can be checked without settling.
    ASSERT_TRUE(recorder.waitFor("patchParamChanged"));

    EXPECT_EQ(px.getSelectedIndex(), 13u);
    EXPECT_EQ(px.getEditingPatchCopy().name, "DEMO 14");
    const auto kinds = recorder.events("patchParamChanged");
    EXPECT_EQ(kinds[0].value, PatchParamKind::patchSelected);
    EXPECT_NE(kinds[0].thread, inputThread());
    EXPECT_NE(kinds[0].thread, std::this_thread::get_id());
    // The full refresh of the display texts ran before the notification.
    for (uint8_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(displayRequestsFor(slot), 1u) << "slot " << int(slot);

    // The listener is ready for the next selection.
    ASSERT_TRUE(pedal.selectPatchOnPedal(5));
    // The recorder was not cleared, so the count of 2 includes the event of the first selection.
    // Waiting for one would return at once with the old state.
    ASSERT_TRUE(recorder.waitFor("patchParamChanged", 2));
    EXPECT_EQ(px.getSelectedIndex(), 5u);
    EXPECT_EQ(px.getEditingPatchCopy().name, "DEMO 06");
}

TEST_F(PatchRepliesTest, SelectingTheSelectedPatchAgainOnlyRevertsTheEditingPatch)
{
    loadPatches(6);
    DevicePatch edited = px.getEditingPatchCopy();
    // Changes the stored patch behind the editing patch, so the two differ. The new name can reach
    // the editing patch only through a revert, which makes the revert visible.
    px.editPatch(6, [](DevicePatch& patch) { patch.name = "STORED"; });
    pedal.clearReceived();

    ASSERT_TRUE(pedal.selectPatchOnPedal(6));
    ASSERT_TRUE(testkit::waitUntil([&] { return px.getEditingPatchCopy().name == "STORED"; }));
    settle();

    EXPECT_NE(edited.name, "STORED");
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(displayRequestsFor(0), 0u);
}

TEST_F(PatchRepliesTest, TheSelectedPatchIsAskedFor)
{
    loadPatches(0);
    // The state is changed directly instead of through selectPatchOnPedal, so the model has to
    // learn of patch 17 from the answer to its own question.
    pedal.editState([](PedalState& state) { state.selectedIndex = 17; });

    px.sendCommand(CommandRequest(PXCommandId::patchGetSelected));

    ASSERT_TRUE(recorder.waitFor("patchParamChanged"));
    EXPECT_EQ(px.getSelectedIndex(), 17u);
    EXPECT_EQ(px.getEditingPatchCopy().name, "DEMO 18");
}

TEST_F(PatchRepliesTest, TheEditorSelectsAPatchByBankAndProgram)
{
    struct Case
    {
        uint32_t index;
        uint16_t bankSize;
        MidiBytes msb, lsb, program;
    };
    // The index is divided by the bank size. The quotient is the bank, split into seven high and
    // seven low bits, and the remainder is the program. With 10, index 13 gives bank 1, program 3.
    // With 5, index 1285 gives bank 257, which is 2 * 128 + 1, so the two bank messages carry 2
    // and 1 and the program is 0.
    const std::vector<Case> cases{
        {13, 10, {0xB0, 0x00, 0x00}, {0xB0, 0x20, 0x01}, {0xC0, 0x03}},
        {1285, 5, {0xB0, 0x00, 0x02}, {0xB0, 0x20, 0x01}, {0xC0, 0x00}},
    };

    loadPatches(0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE("index " + std::to_string(c.index));
        px.setBankSize(c.bankSize);
        pedal.clearReceived();
        // The program change is the last of the three messages, so the confirmation starts after
        // the whole selection has been sent.
        recorder.clear();
        // Answered by a script: the pedal confirms whatever it was asked for.
        const int script = pedal.replyTo(MessagePattern::startingWith({0xC0}), {c.msb, c.lsb, c.program}, 0, 1);

        CommandRequest select(PXCommandId::patchSelectEditor);
        select.value1 = c.index;
        px.sendCommand(select);
        pedal.removeScript(script);

        // The display requests of the refresh that follows may already be behind them.
        auto received = pedal.getReceived();
        ASSERT_GE(received.size(), 3u);
        received.resize(3);
        EXPECT_EQ(received, (std::vector<MidiBytes>{c.msb, c.lsb, c.program}));
        // Index 1285 has no entry in a table of 20 patches and still becomes the selected index,
        // as the confirmed bank and program decide it.
        EXPECT_EQ(px.getSelectedIndex(), c.index);
        ASSERT_TRUE(recorder.waitFor("patchParamChanged"));
    }
}

TEST_F(PatchRepliesTest, WithoutABankSizeTheEditorSendsNoSelectionAndFails)
{
    loadPatches(0);
    // Without a bank size an index can't be split into bank and program. The command must fail
    // before its first message, leaving both the pedal and the selected index alone.
    px.setBankSize(0);
    pedal.clearReceived();

    CommandRequest select(PXCommandId::patchSelectEditor);
    select.value1 = 4;
    EXPECT_THROW(px.sendCommand(select), std::runtime_error);

    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
    EXPECT_EQ(px.getSelectedIndex(), 0u);
}

//==============================================================================================
// Edit-buffer dumps

TEST_F(PatchRepliesTest, ThePedalSendingItsPatchAnewRefreshesTheSelectedPatch)
{
    struct Case
    {
        const char* name;
        uint8_t flag;
        bool editingFollows;
    };
    // The flag travels with the dump. The selected patch takes the new content either way, while
    // the editing patch follows it only when the flag is set.
    const std::vector<Case> cases{{"flag set", 1, true}, {"flag clear", 0, false}};

    loadPatches(5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder.clear();
        pedal.clearReceived();
        // Gives "RESENT 1" and then "RESENT 0". In the second round the editing patch still
        // carries "RESENT 1", so an unwanted update would be noticed.
        const std::string name = std::string("RESENT ") + char('0' + c.flag);
        pedal.editState(
            [&](PedalState& state)
            {
                state.editDumpFlag = c.flag;
                auto fixture = pedalpatch::parseBlock(state.editBuffer);
                fixture->name = name;
                state.editBuffer = pedalpatch::buildBlock(*fixture, state.layout.patchDataSize);
            });
        const std::string editingBefore = px.getEditingPatchCopy().name;

        pedal.sendEditBufferDump();
        ASSERT_TRUE(recorder.waitFor("patchParamChanged"));

        EXPECT_EQ(px.getSelectedPatch()->name, name);
        EXPECT_EQ(px.getEditingPatchCopy().name, c.editingFollows ? name : editingBefore);
        const auto kinds = recorder.events("patchParamChanged");
        ASSERT_EQ(kinds.size(), 1u);
        EXPECT_EQ(kinds[0].value, PatchParamKind::patchResent);
        EXPECT_NE(kinds[0].thread, inputThread());
        // The display texts were asked for again, and the usage counts redone, before it.
        EXPECT_GE(displayRequestsFor(0), 1u);
        EXPECT_TRUE(recorder.waitFor("effectListChanged"));
    }
}

TEST_F(PatchRepliesTest, AnEffectDeletedOnRequestComesBackAsTheEditBuffer)
{
    loadPatches(0);
    ASSERT_EQ(px.getSelectedPatch()->slots.size(), 3u);

    // Delete the effect in slot 1: module 10, parameter 8, the slot as value.
    CommandRequest change(PXCommandId::patchParamChange);
    // The bytes follow the command bytes of a parameter change: a zero, module 10, parameter 8 and
    // the value in five groups of seven bits, lowest first. Slot 1 is therefore 01 00 00 00 00.
    change.params = {0, 10, 8, 1, 0, 0, 0, 0};
    px.sendCommand(change);

    ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
    const auto selected = px.getSelectedPatch();
    EXPECT_EQ(selected->slots.size(), 2u);
    EXPECT_EQ(px.getEditingPatchCopy().slots.size(), 2u);
    const auto editing = recorder.events("editingPatchChanged")[0];
    EXPECT_NE(editing.thread, inputThread());
    EXPECT_NE(editing.thread, std::this_thread::get_id());
}

TEST_F(PatchRepliesTest, ParameterEditsSendTheWindowMoveOnlyWhenAskedTo)
{
    // Builds the expected message by hand instead of through the model's request code, so an error
    // there can't hide itself. The value takes five bytes, low seven bits first: 300 is 2 * 128 +
    // 44 and becomes 2C 02 00 00 00.
    const auto paramMessage = [](uint8_t module, uint8_t param, uint32_t value)
    {
        MidiBytes m{0xF0, 0x52, 0x00, 0x6E, 0x64, 0x03, 0x00, module, param};
        pedalwire::appendU32L7(m, value);
        m.push_back(0xF7);
        return m;
    };

    struct Case
    {
        const char* name;
        uint8_t windowStart, module, param;
        uint32_t value;
        bool fromContext;
        std::vector<MidiBytes> expected;
    };
    // A window start of 255 means no move, so a single message is expected. With 3, a message for
    // module 10, parameter 1 and value 3 has to precede the edit. The value 0xFFFFFFFF checks that
    // all 32 bits survive the split into seven-bit groups.
    const std::vector<Case> cases{
        {"edit in the window", 255, 2, 4, 300, false, {paramMessage(2, 4, 300)}},
        {"edit after a window move",
         3,
         6,
         2,
         0xFFFFFFFF,
         false,
         {paramMessage(10, 1, 3), paramMessage(6, 2, 0xFFFFFFFF)}},
        {"edit taken from the command's context", 1, 1, 5, 17, true, {paramMessage(10, 1, 1), paramMessage(1, 5, 17)}},
    };

    loadPatches(0);
    pedal.editState([](PedalState& state) { state.reportsParameterEdits = false; });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        pedal.clearReceived();
        if (c.fromContext)
        {
            // The same edit can be stored in the command beforehand: window start, module and
            // parameter in the bytes, the value beside them, and the flag saying whether a window
            // move is wanted. The request must not reset the reply data, or these values would be
            // gone before they are sent.
            Command* edit = px.getCommandManager().findCommand(PXCommandId::patchParamEdit);
            edit->replyBytes = {c.windowStart, c.module, c.param, 0, 0};
            edit->replyValue = c.value;
            edit->replyFlag = c.windowStart < 255;
            CommandRequest request(PXCommandId::patchParamEdit);
            request.resetReplyData = false;
            px.sendCommand(request);
        }
        else
            px.sendCommand(
                PX::paramEditRequest(PXCommandId::patchParamEdit, c.windowStart, c.module, c.param, c.value));

        // Reaching the expected count is not enough. After settling, the whole log is compared, so
        // one extra message fails the case as well.
        ASSERT_TRUE(pedal.waitForNumReceived(c.expected.size()));
        settle();
        EXPECT_EQ(pedal.getReceived(), c.expected);
    }
}

TEST_F(PatchRepliesTest, AnEffectTypeChangeMovesTheWindowAndRefreshesTheEditingPatch)
{
    loadPatches(0);
    pedal.clearReceived();

    // The arguments after the command are window start 0, module 1, parameter 1 for the effect
    // type, and the new type. The window move is again a message of its own and goes first.
    px.sendCommand(PX::paramEditRequest(PXCommandId::patchParamTypeChange, 0, 1, 1, 0x07000041));

    ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
    const auto received = pedal.getReceived();
    // Requests that follow the change may already be in the log, so only the first two messages
    // are pinned down.
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(pedalwire::toHex(received[0]), "F0 52 00 6E 64 03 00 0A 01 00 00 00 00 00 F7");
    // 0x07000041 in groups of seven bits, lowest first, is 41 00 00 38 00: the low group is 0x41,
    // and the 7 in the top byte appears as 0x38 in the fourth group.
    EXPECT_EQ(pedalwire::toHex(received[1]), "F0 52 00 6E 64 03 00 01 01 41 00 00 38 00 F7");
    EXPECT_EQ(px.getSelectedPatch()->slots[1].effectId, 0x07000041u);
    EXPECT_EQ(px.getEditingPatchCopy().slots[1].effectId, 0x07000041u);
}

//==============================================================================================
// Short and damaged replies

TEST_F(PatchRepliesTest, ShortRepliesRaiseTheRangeErrorAndChangeNothing)
{
    loadPatches(2);
    const auto before = px.getPatchesCopy();
    const uint16_t bankBefore = px.getBankSize();

    struct Case
    {
        const char* name;
        CommandRequest request;
        MessagePattern trigger;
        MidiBytes reply;
    };
    // Each reply starts like a real one and then ends early. The first carries a bank size of 5
    // where the model has 10, so the bank size check would notice fields stored before the range
    // error. The other two announce 512 bytes, written 00 04, and bring two bytes and one byte of
    // data.
    const std::vector<Case> cases{
        {"patch information cut inside the parts",
         CommandRequest(PXCommandId::patchInfo),
         pedalwire::commandRequest({0x44}),
         {0xF0, 0x52, 0x00, 0x6E, 0x43, 0x14, 0x00, 0x00, 0x04, 0x32, 0x00, 0x05, 0x00, 0x00, 0x00, 0xF7}},
        {"patch data without room for the CRC",
         loadRequest(pedal.getState(), 3),
         pedalwire::commandRequest({0x46}),
         {0xF0, 0x52, 0x00, 0x6E, 0x45, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0x01, 0x02, 0xF7}},
        {"edit buffer cut before the CRC",
         CommandRequest(PXCommandId::patchParamChange),
         pedalwire::commandRequest({0x64, 0x03}),
         {0xF0, 0x52, 0x00, 0x6E, 0x64, 0x12, 0x01, 0x00, 0x04, 0x01, 0xF7}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const int script = pedal.replyTo(c.trigger, {c.reply}, 0, 1);
        // A short reply does not throw. The command comes back normally and the failure is found
        // in its last error.
        Command* command = px.sendCommand(c.request);
        pedal.removeScript(script);
        settle();

        EXPECT_NE(command->getLastError().find("ERROR: Fetching"), std::string::npos) << command->getLastError();
        EXPECT_EQ(px.getBankSize(), bankBefore);
        const auto after = px.getPatchesCopy();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after[2].name, before[2].name);
        // This compares the pointers, not the bytes: the table must still hold the very same
        // block, so even a replacement with equal content would fail.
        EXPECT_EQ(after[2].rawData, before[2].rawData);
        EXPECT_TRUE(recorder.events().empty());
        EXPECT_TRUE(px.isPatchesStable());
    }
}

// A well-formed patch data message for the position (0, 0, program) whose block is not patch data.
MidiBytes garbagePatchData(uint32_t program)
{
    // Four 14-bit numbers follow the command byte: the position and the block size of 512.
    MidiBytes message{0x45};
    for (uint32_t part : {0u, 0u, program, 512u})
        pedalwire::appendU14(message, part);
    const MidiBytes garbage(512, 0x11);
    const auto packed = pedalwire::pack7(garbage);
    message.insert(message.end(), packed.begin(), packed.end());
    // The checksum is taken over the block before packing and is correct for it. Length and
    // checksum therefore pass, and the failure comes from decoding the block.
    pedalwire::appendU32L7(message, pedalwire::crc32(garbage));
    return pedalwire::pedalMessage(message);
}

TEST_F(PatchRepliesTest, ADamagedPatchDumpLeavesTheStoredPatchWhole)
{
    loadPatches(0);
    const auto before = px.getPatchesCopy()[4];

    // Patch 4 is already in the table, so a decoder that wrote into the stored entry while reading
    // would leave it half changed. Name and block must both be the old ones.
    pedal.sendUnsolicited(garbagePatchData(4));
    settle();

    const auto after = px.getPatchesCopy()[4];
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.rawData, before.rawData);
    // No request was sent, so there is no returned command to ask. The error is kept by the
    // standing command that listens for patch dumps.
    const Command* listener = px.getCommandManager().findCommand(PXCommandId::patchDump);
    EXPECT_NE(listener->getLastError().find("could not be decoded"), std::string::npos);
}

TEST_F(PatchRepliesTest, ADamagedPatchLoadKeepsItsPlaceInTheTable)
{
    px.sendCommand(CommandRequest(PXCommandId::patchInfo));
    const PedalState state = pedal.getState();
    for (uint32_t i = 0; i < 3; ++i)
    {
        // The scripted garbage replaces the pedal's answer for patch 1 alone. The script is
        // removed right after that load, so patch 2 is answered normally.
        const int script = i == 1 ? pedal.replyTo(pedalwire::commandRequest({0x46}), {garbagePatchData(1)}, 0, 1) : 0;
        Command* load = px.sendCommand(loadRequest(state, i));
        if (i == 1)
        {
            pedal.removeScript(script);
            EXPECT_NE(load->getLastError().find("patch 1 could not be decoded"), std::string::npos);
        }
    }

    const auto patches = px.getPatchesCopy();
    // The damaged patch leaves an entry with its index and an empty name. Without it the next
    // patch would move up to index 1 and no longer match its position on the pedal.
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[1].index, 1u);
    EXPECT_TRUE(patches[1].name.empty());
    EXPECT_EQ(patches[2].name, "DEMO 03");
}

//==============================================================================================
// Patch writes

TEST_F(PatchRepliesTest, WritingEveryDirtyPatchSendsEachBetweenOneAudioPause)
{
    loadPatches(0);
    // Spread over the table with clean patches between them, so the write has to pick them by
    // their dirty flag.
    const std::vector<uint32_t> dirty{3, 8, 15};
    for (uint32_t index : dirty)
        px.editPatch(index,
                     [index](DevicePatch& patch)
                     {
                         patch.dirty = true;
                         patch.name = "NEW " + std::to_string(index);
                         // The name is put into the patch's data as well. The pedal's stored block
                         // is parsed for it later, so changing the name field alone would not be
                         // enough.
                         patch.writeNameAndComment(true);
                     });
    pedal.clearReceived();

    Command* write = px.getCommandManager().findCommand(PXCommandId::patchWrite);
    write->notify = true;
    write->contextValue = 0;
    // No patch is named in the request, which makes it cover the dirty ones. The tests that follow
    // set value1 to write a single patch.
    px.sendCommand(CommandRequest(PXCommandId::patchWrite));

    EXPECT_EQ(pedal.countReceived(pedalwire::commandRequest({0x56})), 1u);
    EXPECT_EQ(pedal.countReceived(pedalwire::commandRequest({0x45})), 3u);
    EXPECT_EQ(pedal.countReceived(pedalwire::commandRequest({0x57})), 1u);
    const auto received = pedal.getReceived();
    // Five messages in all: 0x56, three times 0x45, then 0x57. Checking the first and the last
    // shows that the pause is opened and closed once, not around each patch.
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received.front(), pedalwire::pedalMessage({0x56}));
    EXPECT_EQ(received.back(), pedalwire::pedalMessage({0x57}));

    const PedalState state = pedal.getState();
    const auto patches = px.getPatchesCopy();
    for (uint32_t index : dirty)
    {
        SCOPED_TRACE("patch " + std::to_string(index));
        EXPECT_FALSE(patches[index].dirty);
        EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(state.patches[index])), "NEW " + std::to_string(index));
    }
    // Listeners hear of it once the reply's handling let go of the command manager's lock, which may
    // be just after the write returned.
    ASSERT_TRUE(recorder.waitFor("patchListChanged"));
    settle();
    const auto lists = recorder.events("patchListChanged");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].thread, inputThread());
}

TEST_F(PatchRepliesTest, WritingOnePatchSendsItOnlyWhenItIsDirty)
{
    loadPatches(0);
    Command* write = px.getCommandManager().findCommand(PXCommandId::patchWrite);
    write->notify = false;

    // The clean case comes first. No patch data may be sent for it, but the closing 0x57 is sent
    // even then, and in both cases the patch ends up clean.
    for (bool dirty : {false, true})
    {
        SCOPED_TRACE(dirty ? "dirty" : "clean");
        px.editPatch(6, [dirty](DevicePatch& patch) { patch.dirty = dirty; });
        pedal.clearReceived();
        CommandRequest request(PXCommandId::patchWrite);
        request.value1 = 6;
        px.sendCommand(request);

        EXPECT_EQ(pedal.countReceived(pedalwire::commandRequest({0x45})), dirty ? 1u : 0u);
        EXPECT_EQ(pedal.countReceived(pedalwire::commandRequest({0x57})), 1u);
        EXPECT_FALSE(px.getPatchesCopy()[6].dirty);
    }
}

TEST_F(PatchRepliesTest, AWriteRefusedByThePedalFailsTheCommand)
{
    loadPatches(0);
    px.editPatch(2, [](DevicePatch& patch) { patch.dirty = true; });
    // The pedal answers the patch data with an error instead of storing it. This reaches the
    // caller as an exception, unlike the short replies above, which are only recorded as the last
    // error.
    pedal.addFault(SimulatedPedal::Fault::answeringError(pedalwire::commandRequest({0x45}), 7));

    CommandRequest request(PXCommandId::patchWrite);
    request.value1 = 2;
    px.getCommandManager().findCommand(PXCommandId::patchWrite)->notify = false;
    EXPECT_THROW(px.sendCommand(request), std::runtime_error);
    settle();
    EXPECT_TRUE(recorder.events("patchListChanged").empty());
}

TEST_F(PatchRepliesTest, ImportingTheClipboardSendsTheDirtyPatchWhileTheUserInterfaceIsOff)
{
    loadPatches(0);
    px.editPatch(9, [](DevicePatch& patch) { patch.dirty = true; });
    pedal.clearReceived();

    px.sendCommand(CommandRequest(PXCommandId::patchImportClipboard));

    const auto received = pedal.getReceived();
    // One dirty patch gives three messages: 64 0E, the patch data, 64 0F. The data has to lie
    // between the other two, so the order is checked message by message.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], pedalwire::pedalMessage({0x64, 0x0E}));
    EXPECT_TRUE(pedalwire::commandRequest({0x45}).matches(received[1]));
    EXPECT_EQ(received[2], pedalwire::pedalMessage({0x64, 0x0F}));
    // Position of patch 9 (0, 0, 9), then the patch data size.
    EXPECT_EQ(MidiBytes(received[1].begin() + 5, received[1].begin() + 13),
              (MidiBytes{0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x04}));
    EXPECT_FALSE(px.getPatchesCopy()[9].dirty);
    settle();
    const auto lists = recorder.events("patchListChanged");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].thread, inputThread());
}
} // namespace
