/*
 * Checks the clipboard list, whose rows live in a Clips.db index beside the clip files. Edits go
 * through ClipboardStore and are compared both with its rows in memory and with the index read
 * back from disk as a ValueTree. The folder lies in a temporary HOME, so a test can plant a
 * damaged index or a file outside the folder and see what the store does with it.
 */
#include "library/AppUtils.h"
#include "library/ClipboardStore.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
class ClipboardStoreTest : public ::testing::Test
{
protected:
    juce::File folder() const { return home.getHome().getChildFile("clips"); }

    // The index as another process would read it from disk.
    static juce::StringArray filenamesOnDisk(const juce::File& index)
    {
        juce::FileInputStream stream(index);
        const auto tree = juce::ValueTree::readFromStream(stream);
        juce::StringArray names;
        for (int i = 0; i < tree.getNumChildren(); ++i)
            names.add(tree.getChild(i).getProperty("filename").toString());
        return names;
    }

    juce::StringArray rows(const ClipboardStore& store) const
    {
        juce::StringArray names;
        for (int i = 0; i < store.getNumItems(); ++i)
            names.add(store.getFilename(i));
        return names;
    }

    testkit::ScopedTempHome home;
};

TEST_F(ClipboardStoreTest, LivesInTheDocumentsFolderAndIsCreatedEmptyOnFirstLoad)
{
    EXPECT_EQ(ClipboardStore::getDefaultFolder(), AppUtils::GetDocumentsFolder().getChildFile("Clipboard"));

    ClipboardStore store(folder());
    // Neither the folder nor the index exists yet. That counts as success, and load writes an
    // index whose root has no children and no properties.
    EXPECT_TRUE(store.load());
    ASSERT_TRUE(folder().getChildFile("Clips.db").existsAsFile());
    juce::FileInputStream stream(folder().getChildFile("Clips.db"));
    const auto tree = juce::ValueTree::readFromStream(stream);
    EXPECT_TRUE(tree.hasType("root"));
    EXPECT_EQ(tree.getNumChildren(), 0);
    EXPECT_EQ(tree.getNumProperties(), 0);
}

TEST_F(ClipboardStoreTest, EveryEditIsOnDiskAndSurvivesAReload)
{
    ClipboardStore store(folder());
    store.load();
    for (const char* name : {"a.dqcp", "b.dqcp", "c.dqcp", "d.dqcp"})
    {
        // Real clip files are needed so that removing a row can be seen to delete its file.
        folder().getChildFile(name).replaceWithText("clip");
        store.append(name, 3);
    }
    const auto index = store.getIndexFile();

    struct Case
    {
        const char* what;
        std::function<bool()> edit;
        juce::StringArray expected;
    };
    // The rows run in order on one store, each starting from the list the previous one left.
    // Indexes must be below the row count: with three rows, move(0, 3) and remove(3) return false
    // and change nothing, and the negation turns that refusal into the expected true.
    const std::vector<Case> cases = {
        {"first to last", [&] { return store.move(0, 3); }, {"b.dqcp", "c.dqcp", "d.dqcp", "a.dqcp"}},
        {"last to first", [&] { return store.move(3, 0); }, {"a.dqcp", "b.dqcp", "c.dqcp", "d.dqcp"}},
        {"delete second", [&] { return store.remove(1); }, {"a.dqcp", "c.dqcp", "d.dqcp"}},
        {"move past the end", [&] { return !store.move(0, 3); }, {"a.dqcp", "c.dqcp", "d.dqcp"}},
        {"delete past the end", [&] { return !store.remove(3); }, {"a.dqcp", "c.dqcp", "d.dqcp"}},
        {"append", [&] { return store.append("e.dqcp", 1); }, {"a.dqcp", "c.dqcp", "d.dqcp", "e.dqcp"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.edit());
        EXPECT_EQ(rows(store), c.expected);
        // No save is called between the edit and this check, so each edit has to write the index
        // itself.
        EXPECT_EQ(filenamesOnDisk(index), c.expected);
    }
    EXPECT_FALSE(folder().getChildFile("b.dqcp").exists()) << "a deleted row's clip file goes with it";
    EXPECT_TRUE(folder().getChildFile("c.dqcp").exists());

    ClipboardStore reopened(folder());
    EXPECT_TRUE(reopened.load());
    EXPECT_EQ(rows(reopened), cases.back().expected);
    EXPECT_EQ(reopened.getUsage(0), 3);
    EXPECT_EQ(reopened.getUsage(3), 1);
    // Four rows have the indexes 0 to 3; an index outside that range gives a usage of 0.
    EXPECT_EQ(reopened.getUsage(4), 0);
    EXPECT_EQ(reopened.getUsage(-1), 0);
}

TEST_F(ClipboardStoreTest, ADamagedIndexIsKeptAsideAndTheListStartsEmpty)
{
    folder().createDirectory();
    const auto index = folder().getChildFile("Clips.db");
    index.replaceWithText("not a value tree at all");

    ClipboardStore store(folder());
    // A false result still leaves a usable, empty store. The unreadable text is preserved under
    // another name, so it can be recovered.
    EXPECT_FALSE(store.load());
    EXPECT_EQ(store.getNumItems(), 0);
    EXPECT_FALSE(store.getLastError().empty());
    EXPECT_EQ(folder().getChildFile("Clips.db.damaged").loadFileAsString(), "not a value tree at all");
}

TEST_F(ClipboardStoreTest, FileNamesFromTheIndexNeverLeadOutOfTheFolder)
{
    const auto outside = home.getHome().getChildFile("precious.dqcp");
    outside.replaceWithText("keep me");

    ClipboardStore store(folder());
    store.load();
    // Append accepts these names as rows. The restriction applies when a row is turned into a
    // file, where such a name gives an empty File.
    store.append("../precious.dqcp", 2);
    store.append("/etc/passwd", 2);
    store.append("", 2);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(store.getClipFile(row), juce::File()) << row;

    // The row goes even though its name points outside the folder, but the file there must stay.
    // Two of the three rows remain.
    EXPECT_TRUE(store.remove(0));
    EXPECT_EQ(outside.loadFileAsString(), "keep me");
    EXPECT_EQ(store.getNumItems(), 2);
}
} // namespace
