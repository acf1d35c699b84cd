/*
 * Performs the undoable library actions against a simulated pedal and a temporary patch folder,
 * then checks the pedal's memory or the files after doing and after undoing. An action is handed
 * to a local undo manager, its write reaches the pedal while messages are pumped, and the test
 * waits for the stored name to change. The fixture has to be connected first, because expected
 * names and table sizes come from the pedal. Actions that do not fit the current state must refuse
 * without leaving an undo step.
 */
#include "devicemodel/PatchData.h"
#include "library/UndoableLibraryActions.h"
#include "standins/PatchFixtures.h"
#include "tests/devicemodel/PatchWriteFixture.h"

#include <gtest/gtest.h>

namespace
{
using writetest::bytesOf;
using writetest::unpadded;

// A connected simulated pedal, the documents folder in the temporary home, and an undo history of the
// shared one's limits.
struct LibraryActionTest : writetest::PatchWriteFixture
{
    void SetUp() override
    {
        // A fatal failure inside connect would end just that function; the macro ends SetUp too,
        // so the rest does not run without a pedal.
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_TRUE(PoolFolders::getPatchesFolder().createDirectory().wasOk());
    }

    // A pool file holding pedal patch source under a new name.
    juce::File poolFile(const juce::String& fileName, uint32_t source, const std::string& name)
    {
        DevicePatch patch = px->getPatchesCopy().at(source);
        // Copying a DevicePatch copies the pointer to its data. Without a block of its own, the
        // rename below would also change the bytes behind the source patch.
        patch.rawData = std::make_shared<juce::MemoryBlock>(*patch.rawData);
        patch.name = name;
        // Puts the new name into the raw bytes, which are what gets written to the file.
        EXPECT_TRUE(patch.writeNameAndComment());
        const juce::File file = PoolFolders::getPatchesFolder().getChildFile(fileName);
        EXPECT_TRUE(file.replaceWithData(patch.rawData->getData(), patch.rawData->getSize()));
        return file;
    }

    // Reads what the simulated pedal has stored and not the table in px, so it proves that a write
    // has arrived. Data that does not parse gives a marker that fails the comparison instead of
    // passing for a patch.
    std::string pedalName(uint32_t slot) const
    {
        DevicePatch patch;
        const auto block = writetest::blockOf(storedPatch(slot));
        return parsePatchData(block, patch) ? patch.name : std::string("<damaged>");
    }

    bool waitForPedalName(uint32_t slot, const std::string& name)
    {
        // Messages are pumped while waiting, since a plain blocking wait would hold up whatever is
        // delivered on this thread. Gives false after 5 seconds.
        return testkit::pumpMessagesUntil([&] { return pedalName(slot) == name; }, 5000);
    }

    bool waitForQueue()
    {
        return testkit::pumpMessagesUntil([&] { return px->getCommandManager().isQueueEmpty(); }, 5000);
    }

    // At most 10 units, but at least one transaction: a new step pushes out the older one, while a
    // large step stays whole.
    juce::UndoManager undo{10, 1};
};

TEST_F(LibraryActionTest, PoolPatchCopiedToASlotIsWrittenAndUndoPutsTheOldPatchBack)
{
    // Has to be read before the action runs, as it is what the undo is measured against.
    const std::string before = pedalName(5);
    const auto file = poolFile("Lead.dqpt", 1, "Lead");

    undo.beginNewTransaction();
    // The manager owns the action from here on, even if it is refused.
    ASSERT_TRUE(undo.perform(new WritePatchToDeviceUndoAction(file, 5, *px)));
    ASSERT_TRUE(waitForPedalName(5, "Lead"));
    juce::MemoryBlock fileBytes;
    ASSERT_TRUE(file.loadFileAsData(fileBytes));
    EXPECT_EQ(unpadded(storedPatch(5)), unpadded(bytesOf(fileBytes)));

    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(waitForPedalName(5, before));
    // The table in px has to follow the undo as well, not just the pedal's memory.
    EXPECT_EQ(px->getPatchesCopy()[5].name, before);
}

// Starting two slots before the end leaves room for Alpha and Bravo; Charlie is left out and the
// table does not grow.
TEST_F(LibraryActionTest, BackupFilesAreCutToThePedalsSlotsAndOneUndoWritesThePreviousPatchesBack)
{
    const uint32_t count = static_cast<uint32_t>(px->getNumPatches());
    const std::string lastBefore = pedalName(count - 1);
    const std::string secondLastBefore = pedalName(count - 2);
    std::vector<juce::File> files{poolFile("A.dqpt", 0, "Alpha"), poolFile("B.dqpt", 1, "Bravo"),
                                  poolFile("C.dqpt", 2, "Charlie")};

    undo.beginNewTransaction();
    // The pointer is kept just to ask for the number written; the undo manager owns the action,
    // and it stays alive while it is in the history.
    auto* action = new WritePatchesToDeviceUndoAction(files, static_cast<int>(count - 2), *px);
    ASSERT_TRUE(undo.perform(action));
    EXPECT_EQ(action->getNumWritten(), 2u);
    // One notice stands for the whole batch. The counter is not reset, so it has to reach 2 after
    // the undo.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") == 1; }));
    EXPECT_EQ(pedalName(count - 2), "Alpha");
    EXPECT_EQ(pedalName(count - 1), "Bravo");
    EXPECT_EQ(px->getNumPatches(), count);

    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") == 2; }));
    EXPECT_EQ(pedalName(count - 2), secondLastBefore);
    EXPECT_EQ(pedalName(count - 1), lastBefore);
}

TEST_F(LibraryActionTest, RenamingTwiceAndUndoingOnceGivesTheFirstNewNameAndNothingMoreToUndo)
{
    undo.beginNewTransaction();
    ASSERT_TRUE(undo.perform(new ChangeDevicePatchNameComment(3, "First", "one", false, *px)));
    undo.beginNewTransaction();
    ASSERT_TRUE(undo.perform(new ChangeDevicePatchNameComment(3, "Second", "two", false, *px)));
    ASSERT_TRUE(waitForPedalName(3, "Second"));
    EXPECT_EQ(px->getPatchesCopy()[3].comment, "two");

    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(waitForPedalName(3, "First"));
    EXPECT_EQ(px->getPatchesCopy()[3].comment, "one");
    // The second rename pushed the first one out of the history, so the name from before both
    // cannot be reached any more.
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(LibraryActionTest, ReorderedTableIsWrittenAndUndoRestoresTheOrder)
{
    const std::string first = pedalName(0), second = pedalName(1);
    std::vector<DevicePatch> table = px->getPatchesCopy();
    // Just the order of the local copy changes; the pedal sees it when the action writes the
    // table.
    std::swap(table[0], table[1]);

    undo.beginNewTransaction();
    ASSERT_TRUE(undo.perform(new ReplaceAllDevicePatchesUndoAction(table, *px)));
    ASSERT_TRUE(waitForPedalName(0, second));
    // Waited for separately, because slot 0 showing its new name does not prove that slot 1 has
    // been written.
    EXPECT_TRUE(waitForPedalName(1, first));

    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(waitForPedalName(0, first));
    EXPECT_TRUE(waitForPedalName(1, second));
}

// Lists and menus made before a disconnect, or for a pedal with fewer slots, reach the actions late: they
// check again and do nothing rather than index past the table.
TEST_F(LibraryActionTest, ActionsThatNoLongerFitThePedalDoNothingAndAreNotRecorded)
{
    const auto file = poolFile("X.dqpt", 0, "X");
    // As an index this is one past the last slot, the smallest value that no longer fits.
    const int count = static_cast<int>(px->getNumPatches());
    std::vector<DevicePatch> shorter = px->getPatchesCopy();
    shorter.pop_back();

    struct Case
    {
        const char* name;
        // A factory and not a finished action, because perform takes ownership and each row needs
        // a new object made at its turn.
        std::function<juce::UndoableAction*()> make;
    };
    const std::vector<Case> cases{
        {"slot past the table", [&] { return new WritePatchToDeviceUndoAction(file, count, *px); }},
        {"first slot past the table", [&] { return new WritePatchesToDeviceUndoAction({file}, count, *px); }},
        {"no files", [&] { return new WritePatchesToDeviceUndoAction({}, 0, *px); }},
        {"name of a missing patch", [&] { return new ChangeDevicePatchNameComment(count, "N", "C", false, *px); }},
        {"table of another size", [&] { return new ReplaceAllDevicePatchesUndoAction(shorter, *px); }},
    };

    pedal->clearReceived();
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        undo.beginNewTransaction();
        EXPECT_FALSE(undo.perform(row.make()));
        // A refused action leaves no empty undo step behind.
        EXPECT_FALSE(undo.canUndo());
    }

    px->Disconnect();
    // Waits for the state to change, so the actions below meet a pedal that is no longer
    // connected.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getState() != DeviceState::Connected; }));
    // Drops what the pedal received up to here, so the check at the end sees just what the two
    // refused actions might send.
    pedal->clearReceived();
    undo.beginNewTransaction();
    EXPECT_FALSE(undo.perform(new WritePatchToDeviceUndoAction(file, 0, *px)));
    EXPECT_FALSE(undo.perform(new ChangeDevicePatchNameComment(0, "N", "C", false, *px)));
    EXPECT_FALSE(undo.canUndo());
    // The refusal has to come before any sending: not even a query may reach the pedal.
    EXPECT_TRUE(pedal->getReceived().empty());
}

TEST_F(LibraryActionTest, PatchFileRewriteUndoesByteForByteAndNeverWritesAnEmptyBlock)
{
    const auto file = poolFile("Clean.dqpt", 0, "Clean");
    juce::MemoryBlock original;
    ASSERT_TRUE(file.loadFileAsData(original));

    DevicePatch edited;
    ASSERT_TRUE(loadPatchFile(file, &edited));
    edited.name = "Dirty";
    // The action writes the patch's raw bytes, so the new name must be in them first.
    ASSERT_TRUE(edited.writeNameAndComment());

    undo.beginNewTransaction();
    ASSERT_TRUE(undo.perform(new WritePatchToFileUndoAction(file, edited)));
    DevicePatch reread;
    ASSERT_TRUE(loadPatchFile(file, &reread));
    EXPECT_EQ(reread.name, "Dirty");
    ASSERT_TRUE(undo.undo());
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    // The whole file is compared and not just the name, so the undo has to bring back the original
    // bytes.
    EXPECT_EQ(after, original);

    // A patch without data, and a file that does not parse, are refused and left as they are.
    undo.beginNewTransaction();
    EXPECT_FALSE(undo.perform(new WritePatchToFileUndoAction(file, DevicePatch())));
    juce::MemoryBlock untouched;
    ASSERT_TRUE(file.loadFileAsData(untouched));
    EXPECT_EQ(untouched, original);

    const juce::File damaged = PoolFolders::getPatchesFolder().getChildFile("Damaged.dqpt");
    ASSERT_TRUE(damaged.replaceWithText("not a patch"));
    // The edited patch is the one that was accepted above, so this refusal comes from the content
    // of the file.
    EXPECT_FALSE(undo.perform(new WritePatchToFileUndoAction(damaged, edited)));
    EXPECT_EQ(damaged.loadFileAsString(), "not a patch");
}

// Counts the saves and always reports success, without writing a pool.
struct CountingSaver : PatchPoolSaver
{
    bool savePool() override
    {
        ++saves;
        return true;
    }
    int saves = 0;
};

TEST_F(LibraryActionTest, DeletedGroupParksItsFilesInTempAndUndoMovesThemBackThenSaves)
{
    juce::ValueTree group("PatchGroup");
    for (const char* name : {"a.dqpt", "b.dqpt", "c.dqpt"})
    {
        poolFile(name, 0, "P");
        juce::ValueTree patch("Patch");
        patch.setProperty("filename", name, nullptr);
        group.appendChild(patch, nullptr);
    }
    // Names from a damaged index never reach outside "Patches".
    const juce::File outside = PoolFolders::getPatchesFolder().getSiblingFile("outside.dqpt");
    // This is where "../outside.dqpt" leads from the patches folder, so a careless move would take
    // this file away.
    ASSERT_TRUE(outside.replaceWithText("keep"));
    juce::ValueTree escaping("Patch");
    escaping.setProperty("filename", "../outside.dqpt", nullptr);
    group.appendChild(escaping, nullptr);

    CountingSaver saver;
    undo.beginNewTransaction();
    // Undo runs the actions of a transaction in reverse. Performed first, this one is undone last,
    // when the deleted files are already back.
    undo.perform(new SerializePatchPoolAction(&saver));
    undo.perform(new DeletePoolItemUndoAction(&group, &saver));
    for (const char* name : {"a.dqpt", "b.dqpt", "c.dqpt"})
    {
        EXPECT_FALSE(PoolFolders::getPatchesFolder().getChildFile(name).exists()) << name;
        // The files are moved and not erased; the undo depends on finding them in the temporary
        // folder.
        EXPECT_TRUE(PoolFolders::getTempFolder().getChildFile(name).existsAsFile()) << name;
    }
    EXPECT_TRUE(outside.existsAsFile());
    // Performing the two actions does not save the pool; the one save comes with the undo.
    EXPECT_EQ(saver.saves, 0);

    ASSERT_TRUE(undo.undo());
    for (const char* name : {"a.dqpt", "b.dqpt", "c.dqpt"})
        EXPECT_TRUE(PoolFolders::getPatchesFolder().getChildFile(name).existsAsFile()) << name;
    EXPECT_EQ(saver.saves, 1);
}

TEST_F(LibraryActionTest, UndoOfARecordedFileDeletesIt)
{
    const auto file = poolFile("New.dqpt", 0, "New");
    undo.beginNewTransaction();
    // The file already exists and performing leaves it alone. The action just remembers it, so
    // that undoing can delete it.
    ASSERT_TRUE(undo.perform(new DummyFileCreateUndoAction(file)));
    EXPECT_TRUE(file.existsAsFile());
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(file.exists());
}
} // namespace
