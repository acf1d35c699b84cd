/*
 * Checks how the device model keeps the pedal's edit buffer, its own editing patch and its patch
 * table in step while patches are selected, played, edited, stored and reloaded. Each test first
 * calls loadPatches, which fills both sides and then clears the message log and the recorder, so
 * what is counted afterwards comes from the calls under test. A selection that has to talk to the
 * pedal finishes on a worker thread, so those tests wait for its notification before they read the
 * log. Save does its work on the calling thread, and its requests can be looked up as soon as it
 * returns.
 */
#include "tests/devicemodel/EditingFixture.h"

#include "devicemodel/PatchData.h"

#include <algorithm>

using namespace editingtest;

namespace
{
// Control change 0 carries the high part of the bank number and control change 32 the low part.
// Both have to come before the program change, since a receiver applies the bank only when that
// arrives.
const MidiBytes bankMsb0{0xB0, 0x00, 0x00};

// A patch index splits into a bank of ten patches and a place in it: index 13 gives bank 1 and
// program 3, index 4 gives bank 0 and program 4.
MidiBytes bankLsb(uint8_t value)
{
    return {0xB0, 0x20, value};
}

MidiBytes program(uint8_t value)
{
    return {0xC0, value};
}

// Compares only the command bytes, so a request that carries more data after them matches as well.
bool isRequest(const MidiBytes& m, const MidiBytes& commandBytes)
{
    return request(commandBytes).matches(m);
}

// Whether the edit buffer was asked for after the message at position from. The display texts that
// the pedal's selection reply asks for on a thread of their own may come before it.
bool dumpAskedAfter(const std::vector<MidiBytes>& received, size_t from)
{
    // The search starts behind from, so a dump asked for before the program change does not count.
    for (size_t i = from + 1; i < received.size(); ++i)
        if (isRequest(received[i], {0x64, 0x13}))
            return true;
    return false;
}
} // namespace

//==============================================================================================
// Choosing the patch the pedal edits

TEST_F(EditingTest, TheSelectedPatchWithoutReloadOnlyNotifiesOnTheCallersThread)
{
    loadPatches(4);
    const auto selected = px.getSelectedPatch();
    ASSERT_NE(selected, nullptr);

    // The record has the selected index, no import is wanted and no reload is pending, so nothing
    // has to be sent.
    px.SelectEditingPatch(selected.get(), false);

    // At once, before the call returned.
    const auto heard = recorder.events("editingPatchChanged");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
}

TEST_F(EditingTest, TheForcedReloadSelectsAndDumpsTheSamePatchAgainAndIsCleared)
{
    loadPatches(4);
    // The flag makes the call treat the selected patch like a newly chosen one, so bank, program
    // and dump all go out.
    px.setReloadPending(true);

    px.SelectEditingPatch(px.getSelectedPatch().get(), false);

    // The call itself takes the flag down, not the later notification, so the next selection is
    // not forced as well.
    EXPECT_FALSE(px.isReloadPending());
    ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
    EXPECT_NE(recorder.events("editingPatchChanged")[0].thread, std::this_thread::get_id());
    const auto received = pedal.getReceived();
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received[0], bankMsb0);
    EXPECT_EQ(received[1], bankLsb(0));
    EXPECT_EQ(received[2], program(4));
    EXPECT_TRUE(isRequest(received[3], {0x64, 0x13}));
}

TEST_F(EditingTest, SelectingAnotherPatchMakesThePedalAndTheEditingPatchFollowIt)
{
    loadPatches(0);
    // A copy is enough, because the patch is found by its index and not by its address in the
    // table.
    const auto target = px.getPatchesCopy().at(13);

    px.SelectEditingPatch(&target, false);

    ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
    settle();
    const auto received = pedal.getReceived();
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received[0], bankMsb0);
    EXPECT_EQ(received[1], bankLsb(1));
    EXPECT_EQ(received[2], program(3));
    EXPECT_TRUE(dumpAskedAfter(received, 2));
    // No import: the user interface and the stored patches were left alone.
    EXPECT_TRUE(receivedMatching(request({0x64, 0x0E})).empty());
    EXPECT_TRUE(receivedMatching(request({0x45})).empty());

    EXPECT_EQ(pedal.getState().selectedIndex, 13u);
    EXPECT_EQ(px.getSelectedIndex(), 13u);
    EXPECT_EQ(px.getEditingPatchCopy().name, target.name);
    // The display texts were read for the new patch.
    EXPECT_FALSE(receivedMatching(request({0x64, 0x02})).empty());
}

TEST_F(EditingTest, SelectingWithImportSendsTheChangedPatchIntoThePedalFirst)
{
    loadPatches(0);
    auto changed = px.getPatchesCopy().at(5);
    auto description = pedalsetup::demoPatch(5, pedalsetup::demoModules());
    description.name = "IMPORTED";
    const juce::MemoryBlock block = standins::buildPatchBlock(description);
    ASSERT_TRUE(parsePatchData(block, changed));
    // The index decides which slot is written, so it is set again after the parse has filled the
    // record.
    changed.index = 5;

    px.SelectEditingPatch(&changed, true);

    ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
    settle();
    const auto received = pedal.getReceived();
    ASSERT_GE(received.size(), 7u);
    // With import the order matters: the patch goes into the pedal before the program change, so
    // that selecting it loads the new content into the edit buffer and the dump brings that
    // content back.
    EXPECT_TRUE(isRequest(received[0], {0x64, 0x0E}));
    EXPECT_TRUE(isRequest(received[1], {0x45}));
    EXPECT_TRUE(isRequest(received[2], {0x64, 0x0F}));
    EXPECT_EQ(received[3], bankMsb0);
    EXPECT_EQ(received[4], bankLsb(0));
    EXPECT_EQ(received[5], program(5));
    EXPECT_TRUE(dumpAskedAfter(received, 5));

    const PedalState state = pedal.getState();
    EXPECT_EQ(state.selectedIndex, 5u);
    auto stored = pedalpatch::parseBlock(state.patches.at(5));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(pedalpatch::nameOf(*stored), "IMPORTED");
    EXPECT_EQ(pedalpatch::nameOf(pedalEditBuffer()), "IMPORTED");

    EXPECT_EQ(px.getEditingPatchCopy().name, "IMPORTED");
    EXPECT_EQ(px.getPatchesCopy().at(5).name, "IMPORTED");
    EXPECT_FALSE(px.isDirty(5));
    EXPECT_TRUE(recorder.waitFor("effectListChanged"));
}

TEST_F(EditingTest, AnImportThatTimesOutSkipsTheSelectionButStillNotifies)
{
    loadPatches(0);
    const auto target = px.getPatchesCopy().at(7);
    // The request still reaches the pedal and only its answer is lost. The model has to run into
    // its timeout, hence the longer wait below.
    pedal.addFault(Fault::droppingReplies(request({0x64, 0x0E})));

    px.SelectEditingPatch(&target, true);

    ASSERT_TRUE(recorder.waitFor("editingPatchChanged", 1, 4000));
    settle();
    // With the import unconfirmed, neither the program change nor the dump may go out, and both
    // sides stay at patch 0.
    EXPECT_TRUE(receivedMatching(MessagePattern::startingWith({0xC0})).empty());
    EXPECT_TRUE(receivedMatching(request({0x64, 0x13})).empty());
    EXPECT_EQ(pedal.getState().selectedIndex, 0u);
    EXPECT_EQ(px.getSelectedIndex(), 0u);
}

TEST_F(EditingTest, AnImportThatCannotBeSentSendsNothingAndKeepsTheTable)
{
    struct Case
    {
        const char* name;
        // Acts on a copy of entry 6, so the table is undamaged at the start of each case.
        std::function<void(DevicePatch&)> damage;
        // A part of the text expected in the last error.
        const char* error;
    };
    const std::vector<Case> cases{
        {"a record without its data block", [](DevicePatch& p) { p.rawData.reset(); }, "no patch data"},
        {"a patch the table does not hold", [](DevicePatch& p) { p.index = 500; }, "no such patch"},
    };

    loadPatches(0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the notification of the case before would already satisfy the wait below.
        recorder.clear();
        auto record = px.getPatchesCopy().at(6);
        c.damage(record);
        const auto storedBlock = px.rawDataOf(6);

        px.SelectEditingPatch(&record, true);

        ASSERT_TRUE(recorder.waitFor("editingPatchChanged"));
        settle();
        // The message log is not cleared between the cases, as both must leave it empty.
        EXPECT_EQ(pedal.getNumReceived(), 0u);
        EXPECT_EQ(px.rawDataOf(6), storedBlock);
        EXPECT_FALSE(px.isDirty(6));
        EXPECT_EQ(px.getPatchesCopy().size(), 20u);
        EXPECT_NE(px.getLastError().find(c.error), std::string::npos);
    }
}

TEST_F(EditingTest, EachSelectionWorkerSelectsThePatchItWasGiven)
{
    loadPatches(0);
    std::vector<uint8_t> programs;
    {
        // The records go away as soon as the calls return; the workers hold copies.
        auto first = std::make_unique<DevicePatch>(px.getPatchesCopy().at(13));
        auto second = std::make_unique<DevicePatch>(px.getPatchesCopy().at(0));
        second->index = 0;
        // Each call uses the flag up, so it is set before both. It makes the second call send even
        // if index 0 still counts as selected.
        px.setReloadPending(true);
        px.SelectEditingPatch(first.get(), false);
        px.setReloadPending(true);
        px.SelectEditingPatch(second.get(), false);
    }

    ASSERT_TRUE(recorder.waitFor("editingPatchChanged", 2));
    settle();
    for (const auto& m : receivedMatching(MessagePattern::startingWith({0xC0})))
        programs.push_back(m.at(1));
    // The workers may run in either order, so the numbers are sorted: patch 0 gives program 0 and
    // patch 13 gives program 3.
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(programs, (std::vector<uint8_t>{0, 3}));
    const auto lsbs = receivedMatching(MessagePattern::startingWith({0xB0, 0x20}));
    ASSERT_EQ(lsbs.size(), 2u);
    // Patch 0 lies in bank 0 and patch 13 in bank 1. Two workers using the same record would send
    // one bank twice.
    EXPECT_NE(lsbs[0], lsbs[1]);
}

//==============================================================================================
// Playing a patch outside the editor

TEST_F(EditingTest, APatchChosenInTheLibraryIsPlayedFromItsData)
{
    loadPatches(0);
    const auto target = px.getPatchesCopy().at(9);

    px.selectPatch(&target);

    // The library selection is set before the call returns, while the data may still be on its
    // way.
    EXPECT_EQ(px.getLibrarySelection(), 9);
    ASSERT_TRUE(pedal.waitForMessage(request({0x28})).has_value());
    settle();
    const PedalState state = pedal.getState();
    EXPECT_EQ(state.editBuffer, state.patches.at(9));
    EXPECT_EQ(state.selectedIndex, 9u);
}

TEST_F(EditingTest, ALibrarySelectionSendsNothingOfflineOrWithoutData)
{
    loadPatches(0);
    auto withoutData = px.getPatchesCopy().at(3);
    // Only this copy loses its block. The index stays, and the library selection needs no more
    // than that.
    withoutData.rawData.reset();
    px.selectPatch(&withoutData);
    EXPECT_EQ(px.getLibrarySelection(), 3);

    // Patch 8 has its data, so here only the offline state can hold the message back.
    px.setState(DeviceState::Offline);
    const auto target = px.getPatchesCopy().at(8);
    px.selectPatch(&target);
    EXPECT_EQ(px.getLibrarySelection(), 8);

    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
}

//==============================================================================================
// Unsaved edits

TEST_F(EditingTest, AnEditingPatchCountsAsModifiedOnlyForTheFieldsThatMatter)
{
    struct Case
    {
        const char* name;
        // Applied to a freshly reverted editing patch, so no case sees the edits of another.
        std::function<void(DevicePatch&)> edit;
        bool modified;
    };
    // The cases that count touch the name, the number of slots, their on/off states and
    // parameters, and params 7 and 8. Params 10, the comment and the effect ids may differ without
    // counting. A patch left with neither name nor slots is not reported either, although both
    // differ from the table.
    const std::vector<Case> cases{
        {"unchanged", [](DevicePatch&) {}, false},
        {"name", [](DevicePatch& p) { p.name[0] = 'X'; }, true},
        {"name length", [](DevicePatch& p) { p.name += "!"; }, true},
        {"no name",
         [](DevicePatch& p)
         {
             p.name.clear();
             p.slots.clear();
         },
         false},
        {"one effect's second on/off", [](DevicePatch& p) { p.slots.at(1).secondOn ^= 1; }, true},
        {"on/off", [](DevicePatch& p) { p.slots.at(0).on ^= 1; }, true},
        {"an effect parameter", [](DevicePatch& p) { p.slots.at(2).params.at(3) += 1; }, true},
        {"effect count", [](DevicePatch& p) { p.slots.pop_back(); }, true},
        {"the window start", [](DevicePatch& p) { p.params[8] += 1; }, true},
        {"a window slot after the start", [](DevicePatch& p) { p.params[10] += 1; }, false},
        {"the level", [](DevicePatch& p) { p.params[7] += 1; }, true},
        {"only the comment", [](DevicePatch& p) { p.comment = "another comment"; }, false},
        {"only an effect id",
         [](DevicePatch& p)
         {
             p.slots.at(0).effectId ^= 1;
             p.effectIds.at(0) ^= 1;
         },
         false},
    };

    loadPatches(0);
    // Outside the editor nothing is reported as modified, so the true cases depend on this.
    px.setEditorMode(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        px.revertEditingPatch();
        px.editEditingPatch(c.edit);
        EXPECT_EQ(px.isEditingPatchModified(), c.modified);
    }
}

TEST_F(EditingTest, ModificationIsNotReportedOutsideTheEditorOrWhileThePatchesAreRewritten)
{
    loadPatches(0);
    // This one edit stays in place to the end, so each false below comes from the model's state
    // and not from a missing difference. The single true result proves that the edit is still
    // there.
    px.editEditingPatch([](DevicePatch& p) { p.params[7] += 1; });

    px.setEditorMode(false);
    EXPECT_FALSE(px.isEditingPatchModified());

    px.setEditorMode(true);
    px.setPatchesStable(false);
    EXPECT_FALSE(px.isEditingPatchModified());

    px.setPatchesStable(true);
    EXPECT_TRUE(px.isEditingPatchModified());

    // The table holds 20 patches, so index 500 has no entry to compare with.
    px.setSelectedIndex(500);
    EXPECT_FALSE(px.isEditingPatchModified());
}

TEST_F(EditingTest, CommittingCopiesTheEditingPatchIntoTheTableSharingItsBlock)
{
    loadPatches(2);
    px.setEditorMode(true);
    px.editEditingPatch([](DevicePatch& p) { p.name = "COMMITTED"; });

    px.commitEditingPatch();

    EXPECT_EQ(px.getPatchesCopy().at(2).name, "COMMITTED");
    EXPECT_EQ(px.rawDataOf(2), px.getEditingPatchCopy().rawData);
    // The table entry and the editing patch now agree, which leaves nothing to report.
    EXPECT_FALSE(px.isEditingPatchModified());

    // Without a patch at the selected index nothing changes.
    const auto before = px.getPatchesCopy();
    px.setSelectedIndex(500);
    px.commitEditingPatch();
    EXPECT_EQ(px.getPatchesCopy().size(), before.size());
}

//==============================================================================================
// Storing and reloading the edit buffer

TEST_F(EditingTest, StoringPutsTheEditBufferIntoTheTargetOrTheSelectedPatch)
{
    struct Case
    {
        const char* name;
        int target;
        uint32_t stored;
        // Each value takes two bytes, low seven bits first: patch 13 is group 0, bank 1, program
        // 3, written 0 0, 1 0, 3 0.
        MidiBytes position; // group, bank, program as 14-bit values
    };
    const std::vector<Case> cases{
        {"the selected patch", -1, 13, {0, 0, 1, 0, 3, 0}},
        {"another patch", 7, 7, {0, 0, 0, 0, 7, 0}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Loading again selects patch 13 and empties the log, so the second case counts only its
        // own save.
        loadPatches(13);
        // The new name is known only to the pedal, so it can reach the slot only if storing uses
        // the pedal's own edit buffer.
        pedal.editState(
            [](PedalState& state)
            {
                auto buffer = pedalpatch::parseBlock(state.editBuffer);
                // The length is given because a string made from the literal alone would end at
                // the first zero byte and lose the padding to ten characters.
                buffer->name = std::string("STORED\0\0\0\0", 10);
                state.editBuffer = pedalpatch::buildBlock(*buffer, state.layout.patchDataSize);
            });

        px.Save(PX::Store, c.target);

        const auto saves = receivedMatching(request({0x64, 0x0D}));
        ASSERT_EQ(saves.size(), 1u);
        // The six bytes F0 52 00 6E 64 0D stand before the position, and F7 after it.
        EXPECT_EQ(MidiBytes(saves[0].begin() + 6, saves[0].end() - 1), c.position);
        const PedalState state = pedal.getState();
        EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(state.patches.at(c.stored))), "STORED");
        // The pedal reports the stored patch, which the table takes.
        ASSERT_TRUE(testkit::waitUntil([&] { return px.getPatchesCopy().at(c.stored).name == "STORED"; }, 2000));
    }
}

TEST_F(EditingTest, StoringWithoutAPatchLayoutIsRefused)
{
    loadPatches(3);
    // Patch 0 is watched because a save sent with an all-zero position would overwrite it.
    const MidiBytes firstPatch = pedal.getState().patches.at(0);
    px.setLayout(0, 0);

    px.Save(PX::Store, -1);
    px.Save(PX::Store, 0);

    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
    EXPECT_EQ(pedal.getState().patches.at(0), firstPatch);
    EXPECT_NE(px.getLastError().find("no patch layout"), std::string::npos);
}

TEST_F(EditingTest, ReloadingDumpsTheEditBufferAndTellsTheListenersInOrder)
{
    loadPatches(0);

    // For a store -1 means the selected patch, but a reload with -1 does nothing and notifies
    // nobody.
    px.Save(PX::Reload, -1);
    settle();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
    EXPECT_TRUE(recorder.events().empty());

    px.Save(PX::Reload, 0);
    EXPECT_EQ(receivedMatching(request({0x64, 0x13})).size(), 1u);
    EXPECT_FALSE(receivedMatching(request({0x64, 0x02})).empty());
    std::vector<std::string> onThisThread;
    // Events from other threads have no fixed place among these, so the order is checked for the
    // calling thread alone.
    for (const auto& event : recorder.events())
        if (event.thread == std::this_thread::get_id())
            onThisThread.push_back(event.what);
    EXPECT_EQ(onThisThread, (std::vector<std::string>{"editingPatchChanged", "effectListChanged"}));
}

TEST_F(EditingTest, AFailedStoreOrReloadNotifiesNobody)
{
    loadPatches(0);
    // Both requests reach the pedal but stay unanswered. The display texts must not be asked for
    // either, as they would belong to a buffer that was not read.
    pedal.addFault(Fault::droppingReplies(request({0x64, 0x13})).forRequests(0));
    pedal.addFault(Fault::droppingReplies(request({0x64, 0x0D})).forRequests(0));

    px.Save(PX::Reload, 0);
    px.Save(PX::Store, -1);

    settle();
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_TRUE(receivedMatching(request({0x64, 0x02})).empty());
}
