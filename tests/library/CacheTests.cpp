/*
 * Tests the file cache below the local data folder: how entries are written, replaced and read,
 * which names are accepted, and what other readers see during a save. ServerConnection holds the
 * folder as process-wide state, and both Cache and the module cache derive their paths from it.
 * The fixture points that state at a temporary folder, and the tests compare results from the
 * cache interface with the files actually found on disk.
 */
#include "library/Cache.h"
#include "library/ServerConnection.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
class CacheTest : public ::testing::Test
{
protected:
    // The folder setting is static and outlives the fixture. TearDown passes an empty file to
    // return to the default location before the temporary folder is destroyed.
    void SetUp() override { ServerConnection::setLocalDataFolder(localData.get()); }
    void TearDown() override { ServerConnection::setLocalDataFolder({}); }

    juce::File cacheFolder() const { return localData.getChild("cache"); }

    static juce::MemoryBlock bytesOf(const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        return block;
    }

    // Every file below the local data folder, as relative paths.
    juce::StringArray allFiles() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(localData.get(), true, "*", juce::File::findFiles))
            names.add(entry.getFile().getRelativePathFrom(localData.get()));
        // Directory iteration has no fixed order, so the names are sorted to make comparisons
        // repeatable.
        names.sort(false);
        return names;
    }

    testkit::ScopedTempFolder localData;
};
} // namespace

TEST_F(CacheTest, LivesUnderTheLocalDataFolder)
{
    EXPECT_EQ(ServerConnection::getLocalDataPath(), (localData.get().getFullPathName() + "/").toStdString());
    EXPECT_EQ(Cache::getFile("AllVXM3.lst"), cacheFolder().getChildFile("AllVXM3.lst"));
}

TEST_F(CacheTest, DefaultLocalDataFolderIsPX3InTheApplicationDataFolder)
{
    // An empty file selects the default location instead of the fixture's temporary folder.
    ServerConnection::setLocalDataFolder({});
    const auto expected =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getFullPathName() + "/PX3/";
    EXPECT_EQ(ServerConnection::getLocalDataPath(), expected.toStdString());
}

TEST_F(CacheTest, SecondSaveReplacesTheFirstText)
{
    // The first text is the longer one, so writing over it in place without truncation would leave
    // its tail after the new text.
    ASSERT_TRUE(Cache::Save("AppVersion.lst", juce::String("first, and longer than the second")));
    ASSERT_TRUE(Cache::Save("AppVersion.lst", juce::String("second")));
    EXPECT_EQ(Cache::Load("AppVersion.lst"), "second");
    EXPECT_EQ(allFiles(), juce::StringArray("cache/AppVersion.lst"));
}

TEST_F(CacheTest, SavingIntoAMissingSubFolderCreatesIt)
{
    ASSERT_FALSE(cacheFolder().exists());
    ASSERT_TRUE(Cache::Save("news/PX3Newsnav_e.txt", juce::String("{}")));
    EXPECT_TRUE(cacheFolder().getChildFile("news").isDirectory());
    EXPECT_EQ(Cache::Load("news/PX3Newsnav_e.txt"), "{}");
}

TEST_F(CacheTest, TextEntryIsItsUtf8BytesAndOneZeroByte)
{
    const std::vector<juce::String> texts{
        {},
        "plain",
        juce::String::fromUTF8("Halo \xe3\x83\x8b\xe3\x83\xa5\xe3\x83\xbc\xe3\x82\xb9 \xc3\xa9"),
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE(text);
        ASSERT_TRUE(Cache::Save("doc.txt", text));

        // getNumBytesAsUTF8 leaves out the terminator, so the zero byte is appended separately.
        // The text "plain" takes six bytes on disk, and an empty text takes one.
        juce::MemoryBlock expected(text.toRawUTF8(), text.getNumBytesAsUTF8());
        expected.append("\0", 1);
        EXPECT_EQ(bytesOf(Cache::getFile("doc.txt")), expected);
        EXPECT_EQ(Cache::Load("doc.txt"), text);
    }
}

TEST_F(CacheTest, DataEntryKeepsItsBytesAsTheyAre)
{
    // The third byte is zero, so treating the data as text would stop after two bytes. All seven
    // must come back, with no terminator added.
    const unsigned char raw[] = {0xff, 0xd8, 0x00, 0x10, 0x00, 0x00, 0x7f};
    const juce::MemoryBlock data(raw, sizeof(raw));
    ASSERT_TRUE(Cache::Save("images/halo.jpg", data));
    EXPECT_EQ(bytesOf(Cache::getFile("images/halo.jpg")), data);

    juce::MemoryBlock loaded;
    ASSERT_TRUE(Cache::Load("images/halo.jpg", loaded));
    EXPECT_EQ(loaded, data);
}

TEST_F(CacheTest, MissingEntriesAndFoldersLoadAsNothing)
{
    // With this folder present, the name "news" refers to something that exists but is not a file,
    // and it must load like a missing entry.
    cacheFolder().getChildFile("news").createDirectory();

    for (const std::string name : {"never-saved.lst", "news", "news/absent.txt"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(Cache::Load(name), "");
        // The block starts with content because a failed load must leave the caller's data as it
        // was.
        juce::MemoryBlock data("keep", 4);
        EXPECT_FALSE(Cache::Load(name, data));
        EXPECT_EQ(data, juce::MemoryBlock("keep", 4));
    }
}

TEST_F(CacheTest, NamesThatWouldLeaveTheCacheFolderAreRefused)
{
    // Something a traversing name could reach.
    localData.getChild("secret").replaceWithText("private");
    // With a real folder named a, a name such as a/../../secret could resolve on disk if it were
    // let through.
    cacheFolder().getChildFile("a").createDirectory();

    // Refusal goes by the form of the name, not by where it would end up: a/./b and a//b would
    // stay inside the folder but are still refused. Backslashes count as separators on every
    // platform. The explicit length of 8 keeps the zero byte inside the string, which would
    // otherwise end at "nul".
    const std::vector<std::string> refused{
        "",
        "/etc/passwd",
        "\\windows\\system",
        "C:evil",
        "..",
        "../secret",
        "a/../../secret",
        "a\\..\\..\\secret",
        "./AllVXM3.lst",
        "a/./b",
        "a//b",
        "a/",
        "a/..",
        std::string("nul\0name", 8),
        "line\nbreak",
    };

    for (const auto& name : refused)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Cache::isAcceptableName(name));
        // A refused name maps to an empty File, and saving or loading under it fails without
        // touching the disk.
        EXPECT_EQ(Cache::getFile(name), juce::File());
        EXPECT_FALSE(Cache::Save(name, juce::String("overwritten")));
        EXPECT_EQ(Cache::Load(name), "");
        juce::MemoryBlock data;
        EXPECT_FALSE(Cache::Load(name, data));
    }

    EXPECT_EQ(localData.getChild("secret").loadFileAsString(), "private");
    EXPECT_EQ(allFiles(), juce::StringArray("secret"));
}

TEST_F(CacheTest, OrdinaryNamesFromTheServiceAreAccepted)
{
    // Dots are refused only as whole path segments, so ..dots and v1.2 pass, as do spaces and
    // sub-folders.
    for (const std::string name : {"AllVXM3.lst", "news/PX3Newsnav_j.txt", "img/models/halo one.jpg", "..dots", "v1.2"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Cache::isAcceptableName(name));
        EXPECT_TRUE(Cache::getFile(name).isAChildOf(cacheFolder()));
    }
}

TEST_F(CacheTest, FailedWriteKeepsTheOldCopyAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE(Cache::Save("AllVXM3.lst", juce::String("good catalogue")));

    // The writer fails after part of the new text has been written. The exception must pass
    // through Save to the caller while the old entry stays in place.
    EXPECT_THROW(Cache::Save("AllVXM3.lst", Cache::Writer(
                                                [](juce::FileOutputStream& stream)
                                                {
                                                    stream.writeText("half a new catal", false, false, nullptr);
                                                    throw std::runtime_error("disk gone");
                                                })),
                 std::runtime_error);

    EXPECT_EQ(Cache::Load("AllVXM3.lst"), "good catalogue");
    EXPECT_EQ(allFiles(), juce::StringArray("cache/AllVXM3.lst"));
}

TEST_F(CacheTest, SaveOverAFolderFailsAndLeavesTheFolder)
{
    cacheFolder().getChildFile("news/keep.txt").create();
    EXPECT_FALSE(Cache::Save("news", juce::String("text")));
    EXPECT_TRUE(cacheFolder().getChildFile("news/keep.txt").existsAsFile());
}

TEST_F(CacheTest, ReaderDuringRepeatedSavesSeesOnlyWholeCopies)
{
    // The two texts differ in length, 120000 and 210000 bytes, so a mixed or shortened copy equals
    // neither of them.
    const juce::String first = juce::String::repeatedString("first ", 20000);
    const juce::String second = juce::String::repeatedString("second ", 30000);
    ASSERT_TRUE(Cache::Save("AllVXM3.lst", first));

    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            // The first text is already on disk, so even rounds write the second and every save
            // changes the content.
            for (int i = 0; i < 60; ++i)
                Cache::Save("AllVXM3.lst", i % 2 == 0 ? second : first);
            done = true;
        });

    int torn = 0;
    while (!done)
    {
        const auto text = Cache::Load("AllVXM3.lst");
        // An empty result counts as torn too, so the entry must not be missing for a moment while
        // it is being replaced.
        if (text != first && text != second)
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(CacheTest, ModuleCacheSharesTheLocalDataFolder)
{
    EXPECT_EQ(VxmLoader::getModuleCacheFolder(), ServerConnection::getLocalDataPath());
    // Repeating the comparison after the folder changed shows that the module cache follows the
    // current setting.
    ServerConnection::setLocalDataFolder({});
    EXPECT_EQ(VxmLoader::getModuleCacheFolder(), ServerConnection::getLocalDataPath());
}
