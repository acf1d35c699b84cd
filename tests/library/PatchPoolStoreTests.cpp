/*
 * Covers the pool of patches on disk: the tree of groups and patches, its index file, and one file
 * for each patch. PoolFileTest works in a temporary home folder and compares three views after a
 * change, namely the tree in memory, the index read back, and the tree that a second store loads
 * as a new start would. It also breaks the surroundings, with damaged indexes, a full disk, a
 * killed process and a missing folder. PoolDeviceTest connects the store to a simulated pedal,
 * where writes finish later, so those tests pump messages until the list change arrives before
 * they look at the slots.
 */
#include "devicemodel/PatchData.h"
#include "library/AppUtils.h"
#include "library/PatchPoolStore.h"
#include "library/PoolNames.h"
#include "standins/PatchFixtures.h"
#include "tests/devicemodel/PatchWriteFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace
{
// The store with a selection a test sets, and the reports the view would show.
class TestPool : public PatchPoolStore
{
public:
    using PatchPoolStore::PatchPoolStore;

    // Stands in for the selection of the view. It stays as set until a test changes it, so it also
    // steers where later patches are placed.
    std::vector<juce::ValueTree> selection;
    juce::StringArray problems;
    std::vector<std::pair<int, int>> progress;
    int restoresStarted = 0;

protected:
    std::vector<juce::ValueTree> getSelectedNodes() const override { return selection; }
    void reportProblem(const juce::String& message) override { problems.add(message); }
    void progressChanged(const juce::String&, int done, int total) override { progress.emplace_back(done, total); }
    void restoreStarted(int) override { ++restoresStarted; }
};

// The patch is built as a data block and parsed back, so its raw data and its fields agree. A
// failed parse is only recorded, because a fatal assertion can't be used in a function that
// returns a value.
DevicePatch makePatch(const std::string& name)
{
    standins::PatchDescription description;
    description.name = name;
    description.englishComment = "comment of " + name;
    description.effectIds = {0, 0, 0};
    DevicePatch patch;
    EXPECT_TRUE(parsePatchData(standins::buildPatchBlock(description), patch));
    return patch;
}

// A missing or unreadable index gives an invalid tree, which is not equivalent to any real pool
// root.
juce::ValueTree readIndex()
{
    juce::FileInputStream in(PatchPoolStore::getIndexFile());
    return in.openedOk() ? juce::ValueTree::readFromStream(in) : juce::ValueTree();
}

juce::StringArray childNames(const juce::ValueTree& node)
{
    juce::StringArray names;
    for (const auto& child : node)
        names.add(child["name"].toString());
    return names;
}

// The pattern leaves the index out, since it lies in the same folder but ends in .db.
juce::StringArray poolFiles()
{
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator(PatchPoolStore::getPatchesFolder(), false, "*.dqpt", juce::File::findFiles))
        names.add(entry.getFile().getFileName());
    names.sort(false);
    return names;
}

struct PoolFileTest : testing::Test
{
    PoolFileTest() { pool = std::make_unique<TestPool>(device, &undo); }

    void SetUp() override
    {
        // The folder has to be there before the pool is loaded, as in a started application.
        ASSERT_TRUE(PatchPoolStore::getPatchesFolder().createDirectory().wasOk());
        pool->loadPool();
    }

    std::vector<bool> add(const std::vector<std::string>& names, int index = -1, bool backup = false)
    {
        std::vector<DevicePatch> patches;
        for (const auto& name : names)
            patches.push_back(makePatch(name));
        // The pointers are collected only once the vector is complete. Taken earlier, they would
        // dangle as soon as it grew and moved its elements.
        std::vector<DevicePatch*> pointers;
        for (auto& patch : patches)
            pointers.push_back(&patch);
        return pool->addPatches(pointers, index, backup, {});
    }

    // The pool as a new start of the application reads it.
    juce::ValueTree restart()
    {
        // A second store shares nothing with the first but the device, the undo manager and the
        // files, so its tree comes from the disk. The copy returned is detached from that store.
        TestPool fresh(device, &undo);
        fresh.loadPool();
        return fresh.getPoolTree().createCopy();
    }

    // A ValueTree is a handle to shared data: a change made through this value changes the pool
    // itself. Tests that need the earlier state have to take a copy.
    juce::ValueTree root() const { return pool->getPoolTree(); }

    // The order of these members matters. The home folder is redirected before the device and the
    // pool are built, and the pool goes first at the end, while the device and the undo manager it
    // refers to still exist.
    testkit::ScopedTempHome home;
    PX device{testkit::modelOptions(std::make_shared<VirtualMidiBackend>())};
    // JUCE drops old transactions above ten units but keeps at least the latest one, so a single
    // large step can still be undone.
    juce::UndoManager undo{10, 1};
    std::unique_ptr<TestPool> pool;
};

TEST_F(PoolFileTest, FirstStartIsEmptyAndGroupNumbersAreNeverGivenBackByAnUndo)
{
    EXPECT_EQ(root().getType().toString(), "PoolRoot");
    EXPECT_EQ(root().getNumChildren(), 0);
    // This is the number the next group will get. It is 1 here, the first group takes it, and
    // after the undo the next group is called 2, so the undo leaves the counter alone. Loading an
    // empty pool writes no index.
    EXPECT_EQ(static_cast<int>(root()["GroupCount"]), 1);
    EXPECT_FALSE(PatchPoolStore::getIndexFile().exists());

    add({"A", "B", "C"});
    ASSERT_EQ(root().getNumChildren(), 1);
    EXPECT_EQ(root().getChild(0)["name"].toString(), "New Patch Group 1");
    EXPECT_EQ(poolFiles().size(), 3);
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));

    // An undo from anywhere (the Edit menu included) takes the group and its files away, and the index
    // follows once the undo manager has told its listeners.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(root().getNumChildren(), 0);
    EXPECT_TRUE(poolFiles().isEmpty());
    // Saving after this undo happens later through the message loop, so the index can't be read at
    // once.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return readIndex().getNumChildren() == 0; }));

    add({"D", "E"});
    EXPECT_EQ(root().getChild(0)["name"].toString(), "New Patch Group 2");
    EXPECT_TRUE(restart().isEquivalentTo(root()));
}

TEST_F(PoolFileTest, AddedPatchesArePlacedByTheSelection)
{
    add({"G1a", "G1b"});
    add({"G2a", "G2b", "G2c"});
    add({"Top"});
    // These handles stay with their groups while rows below insert nodes around them; an index
    // into the root would not.
    const juce::ValueTree group1 = root().getChild(0), group2 = root().getChild(1);

    struct Case
    {
        const char* name;
        // The selection is worked out just before its row runs, when the earlier rows have already
        // changed the tree.
        std::function<std::vector<juce::ValueTree>()> selection;
        std::vector<std::string> patches;
        bool backup;
        std::function<void()> check;
    };
    // The rows build on one another. The root starts as group 1, group 2, Top. P1 goes to the end,
    // P2 into group 2 behind G2a, P3 in front of group 2, and the three Q patches form a group
    // between P3 and group 2. The backup comes last although group 1 is selected.
    const std::vector<Case> cases{
        {"one patch, nothing selected: end of the root",
         [] { return std::vector<juce::ValueTree>(); },
         {"P1"},
         false,
         [&] { EXPECT_EQ(root().getChild(root().getNumChildren() - 1)["name"].toString(), "P1"); }},
        {"one patch, a patch of a group selected: into the group before it",
         [&] { return std::vector<juce::ValueTree>{group2.getChild(1)}; },
         {"P2"},
         false,
         [&] {
             EXPECT_EQ(childNames(group2), juce::StringArray({"G2a", "P2", "G2b", "G2c"}));
         }},
        {"one patch, a group selected: into the root before the group",
         [&] { return std::vector<juce::ValueTree>{group2}; },
         {"P3"},
         false,
         [&] { EXPECT_EQ(root().indexOf(group2) - 1, root().indexOf(root().getChildWithProperty("name", "P3"))); }},
        {"three patches, a patch of the second group selected: a group before the second group",
         [&] { return std::vector<juce::ValueTree>{group2.getChild(0)}; },
         {"Q1", "Q2", "Q3"},
         false,
         [&]
         {
             const auto added = root().getChild(root().indexOf(group2) - 1);
             EXPECT_EQ(childNames(added), juce::StringArray({"Q1", "Q2", "Q3"}));
         }},
        {"a backup while a group is selected: the end of the root",
         [&] { return std::vector<juce::ValueTree>{group1}; },
         {"B1", "B2"},
         true,
         [&]
         {
             const auto backup = root().getChild(root().getNumChildren() - 1);
             EXPECT_EQ(static_cast<int>(backup["isBackup"]), 1);
             const juce::String name = backup["name"].toString();
             EXPECT_TRUE(name.startsWith("Backup_---_")) << name;
             // The name ends with the current time, so only its start and its length can be
             // compared.
             EXPECT_EQ(name.length(), juce::String("Backup_---_20261227_01_02").length()) << name;
         }},
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        pool->selection = row.selection();
        add(row.patches, -1, row.backup);
        row.check();
        EXPECT_TRUE(readIndex().isEquivalentTo(root()));
    }
}

TEST(PoolNames, PatchNamesBecomeLegalSingleFileNameComponents)
{
    struct Case
    {
        std::string bytes;
        juce::String expected;
    };
    // The result is never empty and never begins with a dot. Bytes that are no valid UTF-8 are
    // taken as one character each, so 0xFF becomes U+00FF. At the end, a space is dropped and the
    // dot before it replaced. The string with control characters is built with an explicit length
    // of 4.
    const std::vector<Case> cases{
        {"Clean", "Clean"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"a/b\\c", "a_b_c"},
        {std::string("t\x01x\x7f", 4), "t_x_"},
        {".hidden", "_hidden"},
        {"a:b*c?", "a_b_c_"},
        {"trail. ", "trail_"},
        {"#@,;^ ok", "#@,;^ ok"},
        {"\xff\xfe", juce::String::fromUTF8("\xc3\xbf\xc3\xbe")},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(legalFileNameComponent(textFromPatchBytes(row.bytes)), row.expected);
    }
    // The limit counts UTF-8 bytes and not characters, as common file systems do for names.
    EXPECT_LE(legalFileNameComponent(juce::String::repeatedString("x", 400)).getNumBytesAsUTF8(), 200u);
}

TEST_F(PoolFileTest, PatchFilesStayInTheirFolderUnderUniqueNames)
{
    const juce::File folder = PatchPoolStore::getPatchesFolder();
    juce::StringArray written;
    // Several of these names meet after cleaning: the second Clean repeats the first, and both the
    // single dot and the empty name become one underscore. Each must still get a file of its own.
    for (const std::string name : {"Clean", "Clean", "..", ".", "a/../../b", ""})
    {
        SCOPED_TRACE(name);
        DevicePatch patch = makePatch("X");
        // Only the name field is changed, so the file name has to come from it and not from the
        // name X inside the raw data.
        patch.name = name;
        const juce::File file = PatchPoolStore::writePatchFile(patch, folder, false, {});
        EXPECT_EQ(file.getParentDirectory(), folder);
        EXPECT_TRUE(file.existsAsFile());
        EXPECT_FALSE(file.getFileName().startsWithChar('.'));
        EXPECT_FALSE(written.contains(file.getFileName()));
        written.add(file.getFileName());
    }
    EXPECT_EQ(written[0], "Clean.dqpt");

    // The same patch added twice within one millisecond still gets two files.
    DevicePatch patch = makePatch("Twice");
    const juce::File first = PatchPoolStore::writePatchFile(patch, folder, true, {});
    const juce::File second = PatchPoolStore::writePatchFile(patch, folder, true, {});
    EXPECT_NE(first, second);
    // With the flag set, the file name carries an addition after the patch name; without it, the
    // first file is plain Clean.dqpt.
    EXPECT_TRUE(first.getFileName().startsWith("Twice-"));
    EXPECT_TRUE(second.existsAsFile());
}

TEST_F(PoolFileTest, ImportTakesPatchFilesInNaturalOrderAndSkipsTheRest)
{
    testkit::ScopedTempFolder source;
    // The blocks are copied, because each temporary patch is gone at the end of its declaration.
    const juce::MemoryBlock p10 = *makePatch("Patch 10").rawData, p2 = *makePatch("Patch 2").rawData;
    source.getChild("Patch 10.dqpt").replaceWithData(p10.getData(), p10.getSize());
    source.getChild("Patch 2.dqpt").replaceWithData(p2.getData(), p2.getSize());
    source.getChild("notes.txt").replaceWithText("not a patch");
    source.getChild("broken.dqpt").replaceWithText("not a patch either");

    // Patch 10 is passed before Patch 2, so the order checked below has to come from the import.
    // Plain text order would also put 10 first, since 1 sorts before 2; natural order compares the
    // numbers.
    const juce::StringArray imported = pool->importPatchFiles(
        {source.getChild("Patch 10.dqpt").getFullPathName(), source.getChild("notes.txt").getFullPathName(),
         source.getChild("broken.dqpt").getFullPathName(), source.getChild("Patch 2.dqpt").getFullPathName()},
        "Bundle", false);
    EXPECT_EQ(imported.size(), 2);
    ASSERT_EQ(root().getNumChildren(), 1);
    EXPECT_EQ(root().getChild(0)["name"].toString(), "Bundle");
    EXPECT_EQ(childNames(root().getChild(0)), juce::StringArray({"Patch 2", "Patch 10"}));

    // One usable file is one patch, not a group.
    pool->importPatchFiles({source.getChild("Patch 2.dqpt").getFullPathName()}, "Ignored", false);
    EXPECT_EQ(root().getChild(1).getType().toString(), "Patch");
    EXPECT_TRUE(restart().isEquivalentTo(root()));
}

TEST_F(PoolFileTest, DeletingAGroupParksItsFilesAndOneUndoBringsEverythingBackAndSavesLast)
{
    add({"A", "B", "C"});
    add({"Single"});
    // A copy is needed here: root() itself would follow the deletion, and the comparison after the
    // undo would compare the tree with itself.
    const juce::ValueTree before = root().createCopy();
    const juce::StringArray filesBefore = poolFiles();

    pool->selection = {root().getChild(0)};
    pool->deleteSelection();
    EXPECT_EQ(childNames(root()), juce::StringArray({"Single"}));
    EXPECT_EQ(poolFiles().size(), 1);
    // At least one patch file now lies in the temp folder. The deletion moves files there instead
    // of erasing them, which is what lets the undo bring them back.
    EXPECT_EQ(juce::RangedDirectoryIterator(PoolFolders::getTempFolder(), false, "*.dqpt") !=
                  juce::RangedDirectoryIterator(),
              true);
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));

    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(root().isEquivalentTo(before));
    EXPECT_EQ(poolFiles(), filesBefore);
    // Read with no message pumped in between, so the undo itself must have saved the index, and
    // after the tree was complete again.
    EXPECT_TRUE(readIndex().isEquivalentTo(before));
    EXPECT_TRUE(restart().isEquivalentTo(before));
}

TEST_F(PoolFileTest, AnIndexThatIsNoPoolTreeIsSetAsideAndTheUserIsTold)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    juce::MemoryOutputStream otherTree;
    juce::ValueTree("SomethingElse").writeToStream(otherTree);
    const std::vector<Case> cases{
        {"garbage", juce::MemoryBlock("\x01\x02garbage", 9)},
        {"empty", juce::MemoryBlock()},
        {"another tree", otherTree.getMemoryBlock()},
        {"a cut-off root", juce::MemoryBlock("PoolRoot", 8)},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Removes the index and the file set aside by the row before, so the one found below
        // belongs to this row.
        for (const auto& entry : juce::RangedDirectoryIterator(PatchPoolStore::getPatchesFolder(), false, "*.db"))
            entry.getFile().deleteFile();
        const juce::File index = PatchPoolStore::getIndexFile();
        ASSERT_TRUE(index.create().wasOk());
        // The empty row relies on create() alone, because replaceWithData deletes the file when it
        // is given no bytes, and a missing index counts as a first start.
        ASSERT_TRUE(row.bytes.getSize() == 0 || index.replaceWithData(row.bytes.getData(), row.bytes.getSize()));

        TestPool fresh(device, &undo);
        fresh.loadPool();
        EXPECT_EQ(fresh.getPoolTree().getType().toString(), "PoolRoot");
        EXPECT_EQ(fresh.problems.size(), 1);
        const juce::File aside = PatchPoolStore::getPatchesFolder().getChildFile("PatchPool.damaged.db");
        ASSERT_TRUE(aside.existsAsFile());
        juce::MemoryBlock kept;
        aside.loadFileAsData(kept);
        EXPECT_EQ(kept, row.bytes);
        // A new index can be saved at once, and saving it leaves the damaged one where it was set
        // aside.
        EXPECT_TRUE(fresh.savePool());
        EXPECT_TRUE(aside.existsAsFile());
    }
}

// A disk that fills up in the middle of the write, by a file-size limit that binds the super-user too.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        // By default this signal ends the process when a write crosses the limit. Ignored, it lets
        // the write fail with an error that the store can handle, so this has to happen before the
        // limit is set.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the
        // limit again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        // The limit goes first and the handler second, so no write can meet the limit with the
        // default handler back in place.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(PoolFileTest, ASaveOntoAFullDiskKeepsThePreviousIndexAndTellsTheUser)
{
    add({"A", "B", "C", "D", "E", "F"});
    juce::MemoryBlock before;
    ASSERT_TRUE(PatchPoolStore::getIndexFile().loadFileAsData(before));
    // The index has to be larger than the limit used below, or the save would simply succeed.
    ASSERT_GT(before.getSize(), 64u);

    // Makes the next index differ from the stored one. Without an undo manager the change adds no
    // undo step.
    root().getChild(0).setProperty("name", "Renamed", nullptr);
    {
        // The limit holds for the whole process, so the inner scope covers the save and nothing
        // else.
        ScopedFileSizeLimit full(64);
        EXPECT_FALSE(pool->savePool());
    }

    juce::MemoryBlock after;
    ASSERT_TRUE(PatchPoolStore::getIndexFile().loadFileAsData(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(pool->problems.size(), 1);
    // The failed save must not have lost the change: with room again, the renamed group reaches
    // the disk.
    EXPECT_TRUE(pool->savePool());
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));
}

#ifdef PEDALYX_POOL_SAVE_LOOP_PATH
// A process killed while it saves leaves either index whole: the one before or the one it was writing.
TEST_F(PoolFileTest, AKillInTheMiddleOfASaveLeavesTheOldOrTheNewIndexWhole)
{
    const juce::File marker = home.getHome().getChildFile("saving");
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        // A marker left from the round before would end the wait below at once, before the new
        // process has begun to save.
        marker.deleteFile();
        testkit::ChildProcess saver;
        ASSERT_TRUE(saver.start(
            juce::StringArray{PEDALYX_POOL_SAVE_LOOP_PATH, home.getHome().getFullPathName(), marker.getFullPathName()},
            0));
        ASSERT_TRUE(testkit::waitUntil([&] { return marker.existsAsFile(); }, 10000));
        // Kill after a varying number of further saves, so that the kill lands at different points.
        const juce::int64 stamp = PatchPoolStore::getIndexFile().getLastModificationTime().toMilliseconds();
        // Counts the polls that find the index changed since the stamp. Round 0 stops at the first
        // one, round 4 at the thirteenth. The result of the wait is not checked, so after two
        // seconds the kill comes anyway.
        int changes = 0;
        testkit::waitUntil(
            [&]
            {
                changes += PatchPoolStore::getIndexFile().getLastModificationTime().toMilliseconds() != stamp;
                return changes > round * 3;
            },
            2000);
        ASSERT_TRUE(saver.kill());
        // The process has to be gone before the index is read, or it might still be replaced in
        // between.
        saver.waitForProcessToFinish(5000);

        const juce::ValueTree index = readIndex();
        ASSERT_TRUE(index.hasType("PoolRoot"));
        const int count = index.getNumChildren();
        // The saving process writes indexes of two sizes. The number of children, the group
        // counter and the name of the last child must fit together: 20 goes with 1 and P19, 400
        // with 2 and P399. A mixture of both would fail.
        EXPECT_TRUE(count == 20 || count == 400) << count;
        EXPECT_EQ(static_cast<int>(index["GroupCount"]), count == 20 ? 1 : 2);
        EXPECT_EQ(index.getChild(count - 1)["name"].toString(), "P" + juce::String(count - 1));

        TestPool fresh(device, &undo);
        fresh.loadPool();
        // An index that was set aside would have been reported here.
        EXPECT_TRUE(fresh.problems.isEmpty());
        EXPECT_EQ(fresh.getPoolTree().getNumChildren(), count);
    }
}
#endif

TEST_F(PoolFileTest, LegacyImportRemovesOnlyWhatItStoredAndIndexed)
{
    const juce::File legacy = AppUtils::GetLegacyAppFolder().getChildFile("Patch");
    // Its assertions leave only the lambda, not the test, so a failed write shows up as a recorded
    // failure while the test goes on.
    const auto put = [](const juce::File& file, const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    };
    const juce::MemoryBlock bad("damaged", 7);
    // A folder under Pool becomes a group, a file directly in Pool a patch of the root, and a
    // folder under Backup a backup group. The damaged file sits between good ones, so skipping it
    // must not cost the group its other patches.
    put(legacy.getChildFile("Pool/Rock/1.dqpt"), *makePatch("Rock 1").rawData);
    put(legacy.getChildFile("Pool/Rock/2.dqpt"), *makePatch("Rock 2").rawData);
    put(legacy.getChildFile("Pool/Rock/3.dqpt"), bad);
    put(legacy.getChildFile("Pool/Single.dqpt"), *makePatch("Single").rawData);
    put(legacy.getChildFile("Backup/Old/a.dqpt"), *makePatch("Old A").rawData);
    put(legacy.getChildFile("Backup/Old/b.dqpt"), *makePatch("Old B").rawData);

    pool->importLegacyPool();
    EXPECT_EQ(childNames(root()), juce::StringArray({"Rock", "Single", "Old"}));
    EXPECT_EQ(childNames(root().getChild(0)), juce::StringArray({"Rock 1", "Rock 2"}));
    EXPECT_EQ(static_cast<int>(root().getChild(2)["isBackup"]), 1);
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));

    // The file it could not import stays where it was; everything imported, and emptied folders, are gone.
    EXPECT_TRUE(legacy.getChildFile("Pool/Rock/3.dqpt").existsAsFile());
    EXPECT_FALSE(legacy.getChildFile("Pool/Rock/1.dqpt").exists());
    EXPECT_FALSE(legacy.getChildFile("Pool/Single.dqpt").exists());
    EXPECT_FALSE(legacy.getChildFile("Backup").exists());

    // A second start imports nothing new.
    pool->importLegacyPool();
    EXPECT_EQ(root().getNumChildren(), 3);
}

TEST_F(PoolFileTest, AddingStillStoresWhenThePatchesFolderWentAway)
{
    // The folder goes after the pool was loaded, so adding has to create it again by itself.
    ASSERT_TRUE(PatchPoolStore::getPatchesFolder().deleteRecursively());
    const std::vector<bool> stored = add({"A", "B"});
    EXPECT_EQ(stored, std::vector<bool>({true, true}));
    EXPECT_EQ(poolFiles().size(), 2);
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));
    EXPECT_TRUE(pool->problems.isEmpty());
}

TEST_F(PoolFileTest, ManyPatchesReportTheirProgressToTheEnd)
{
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back("P" + std::to_string(i));
    add(names, -1, true);
    // One report for each patch, ending with 12 of 12. The two patches added afterwards are too
    // few for any report.
    ASSERT_EQ(pool->progress.size(), 12u);
    EXPECT_EQ(pool->progress.back(), std::make_pair(12, 12));

    pool->progress.clear();
    add({"A", "B"});
    EXPECT_TRUE(pool->progress.empty());
}

// The pool against a connected simulated pedal.
struct PoolDeviceTest : writetest::PatchWriteFixture
{
    void SetUp() override
    {
        // A fatal failure inside connect() would only leave that function, so the macro passes it
        // on. The pool is built after it because it needs the connected device.
        ASSERT_NO_FATAL_FAILURE(connect());
        pool = std::make_unique<TestPool>(*px, &undo);
        ASSERT_TRUE(PatchPoolStore::getPatchesFolder().createDirectory().wasOk());
        pool->loadPool();
    }

    // A pool group of pedal patches under new names.
    juce::ValueTree addGroup(int count, bool backup)
    {
        std::vector<DevicePatch> patches;
        const auto table = px->getPatchesCopy();
        for (int i = 0; i < count; ++i)
        {
            // The slots wrap round when more patches are wanted than the pedal has: with three too
            // many, the last three are taken from slots 0 to 2 again.
            DevicePatch patch = table[static_cast<size_t>(i) % table.size()];
            // Copying a patch copies only the pointer to its raw data. Without a block of its own,
            // writeNameAndComment would change the data that the device's patch list still uses.
            patch.rawData = std::make_shared<juce::MemoryBlock>(*patch.rawData);
            patch.name = "Pool " + std::to_string(i);
            patch.writeNameAndComment();
            patches.push_back(patch);
        }
        std::vector<DevicePatch*> pointers;
        for (auto& patch : patches)
            pointers.push_back(&patch);
        // With nothing selected the group goes to the end of the root, which is where the return
        // statement looks for it.
        pool->selection.clear();
        pool->addPatches(pointers, -1, backup, {});
        return pool->getPoolTree().getChild(pool->getPoolTree().getNumChildren() - 1);
    }

    // Reads the block stored in the simulated pedal, so the name shows what really arrived there
    // and not what the application believes.
    std::string pedalName(uint32_t slot) const
    {
        DevicePatch patch;
        return parsePatchData(writetest::blockOf(storedPatch(slot)), patch) ? patch.name : "<damaged>";
    }

    juce::UndoManager undo{10, 1};
    std::unique_ptr<TestPool> pool;
};

TEST_F(PoolDeviceTest, CopyingMorePatchesThanSlotsWritesOnlyThoseThatFit)
{
    const uint32_t count = static_cast<uint32_t>(px->getNumPatches());
    const juce::ValueTree group = addGroup(4, false);
    pool->selection = {group};
    // Four patches from the second last slot on: the first two fit, the other two are left out
    // without a message, and the pedal keeps its number of slots.
    pool->copySelectionToDevice(static_cast<int>(count) - 2);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") == 1; }));
    EXPECT_EQ(pedalName(count - 2), "Pool 0");
    EXPECT_EQ(pedalName(count - 1), "Pool 1");
    EXPECT_EQ(px->getNumPatches(), count);
    EXPECT_TRUE(pool->problems.isEmpty());
}

TEST_F(PoolDeviceTest, RestoringABackupWritesFromSlotZeroCutToThePedalAndEndsWithoutAFailure)
{
    const uint32_t count = static_cast<uint32_t>(px->getNumPatches());
    const juce::ValueTree backup = addGroup(static_cast<int>(count) + 3, true);
    const juce::ValueTree plain = addGroup(2, false);

    // Only one selected backup group restores.
    for (const auto& selection : {std::vector<juce::ValueTree>{plain}, std::vector<juce::ValueTree>{backup, plain},
                                  std::vector<juce::ValueTree>{backup.getChild(0)}})
    {
        pool->selection = selection;
        pool->restoreBackup();
        EXPECT_EQ(pool->restoresStarted, 0);
        EXPECT_FALSE(pool->isRestoreInProgress());
    }

    pool->selection = {backup};
    pool->restoreBackup();
    EXPECT_EQ(pool->restoresStarted, 1);
    EXPECT_TRUE(pool->isRestoreInProgress());
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") == 1; }, 10000));
    // An empty result means no failure. The restore no longer counts as in progress once its
    // result has been fetched.
    EXPECT_EQ(pool->finishRestore(), juce::String());
    EXPECT_FALSE(pool->isRestoreInProgress());
    EXPECT_EQ(pedalName(0), "Pool 0");
    // The last slot holds the patch with the same number, so the three surplus patches of the
    // backup were cut off at the end.
    EXPECT_EQ(pedalName(count - 1), "Pool " + std::to_string(count - 1));
    EXPECT_EQ(px->getNumPatches(), count);

    // One undo writes every previous patch back through one list write.
    ASSERT_TRUE(undo.undo());
    // The count goes from 1 to 2, so the undo caused one further list change and not one for each
    // slot.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") == 2; }, 10000));
    EXPECT_EQ(pedalName(0), "DEMO 01");
}

TEST_F(PoolDeviceTest, ARestoreThatThePedalRefusesEndsWithTheFailure)
{
    const juce::ValueTree backup = addGroup(3, true);
    // Added only after the connection and the group are in place. From here on the pedal leaves
    // every message unanswered.
    pedal->addFault(SimulatedPedal::Fault::droppingReplies(writetest::MessagePattern::any()));
    pool->selection = {backup};
    pool->restoreBackup();
    // The list change is reported after a failed restore as well, so the same wait serves both
    // outcomes.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") == 1; }, 10000));
    EXPECT_TRUE(pool->finishRestore().startsWith("Restoring the backup failed:"));
}
} // namespace
