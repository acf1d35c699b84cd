#include "library/VxmLoader.h"
#include "standins/VxmFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vxmfixtures;

namespace
{
const std::string archiveUrl = "http://127.0.0.1/archive/TEST.zip";

juce::MemoryBlock bytes(const std::string& text)
{
    return juce::MemoryBlock(text.data(), text.size());
}

class VxmUnzipTest : public testing::Test
{
protected:
    VxmUnzipTest()
    {
        VxmLoader::Settings settings;
        settings.errors = &errors;
        loader.setSettings(settings);
        archive = folder.getChild("download.tmp");
        output = folder.getChild("out");
    }

    juce::StringArray unzip(const std::vector<ZipEntry>& entries, std::string& outputPath)
    {
        EXPECT_TRUE(writeZip(archive, entries));
        return loader.unzipArchive(archive, archiveUrl, outputPath);
    }

    std::string expectFailure(const std::vector<ZipEntry>& entries, std::string& outputPath)
    {
        try
        {
            unzip(entries, outputPath);
            ADD_FAILURE() << "unzip succeeded";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(errors.getLastError(), e.what());
            return e.what();
        }
        return {};
    }

    testkit::ScopedTempFolder folder;
    ErrorReporter errors;
    VxmLoader loader;
    juce::File archive;
    juce::File output;
};

TEST_F(VxmUnzipTest, OneEntryIsWrittenToTheOutputPathWhateverItsName)
{
    auto path = folder.getChild("ABC_10203.vx2").getFullPathName().toStdString();
    const auto written = unzip({{"whatever/Module.VX2", bytes("module bytes")}}, path);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].toStdString(), path);
    EXPECT_EQ(juce::File(path).loadFileAsString(), "module bytes");
}

TEST_F(VxmUnzipTest, OneEntryReplacesAnExistingFile)
{
    const auto target = folder.getChild("ABC_1.vx2");
    ASSERT_TRUE(target.replaceWithText("old"));
    auto path = target.getFullPathName().toStdString();
    unzip({{"ABC.VX2", bytes("new")}}, path);
    EXPECT_EQ(target.loadFileAsString(), "new");
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFiles), 2) << "no temporary file is left behind";
}

TEST_F(VxmUnzipTest, TwoEntriesNeedAFolder)
{
    auto path = folder.getChild("ABC_10203.vx2").getFullPathName().toStdString();
    const auto text = expectFailure({{"A.VX2", bytes("a")}, {"B.VX2", bytes("b")}}, path);
    EXPECT_EQ(text, "Multiple (2) entries in " + archiveUrl + ". But input path (" + path + ") isn't a directory!");
    EXPECT_FALSE(juce::File(path).exists());
}

TEST_F(VxmUnzipTest, EntriesGoIntoAFolderInArchiveOrder)
{
    ASSERT_TRUE(output.createDirectory());
    auto path = output.getFullPathName().toStdString();
    const auto written = unzip({{"bundle/B.dqpt", bytes("b")},
                                {"bundle/", juce::MemoryBlock()},
                                {"__MACOSX/._B.dqpt", bytes("resource fork")},
                                {".hidden", bytes("h")},
                                {"A.dqpt", bytes("a")}},
                               path);
    EXPECT_EQ(path, output.getFullPathName().toStdString() + "/") << "the caller sees the folder path with its slash";
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0], output.getChildFile("B.dqpt").getFullPathName());
    EXPECT_EQ(written[1], output.getChildFile("A.dqpt").getFullPathName());
    EXPECT_EQ(output.getChildFile("B.dqpt").loadFileAsString(), "b");
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

TEST_F(VxmUnzipTest, OneEntryGoesInsideAnExistingFolderUnderItsName)
{
    ASSERT_TRUE(output.createDirectory());
    auto path = output.getFullPathName().toStdString() + "/";
    const auto written = unzip({{"patches/Lead.dqpt", bytes("lead")}}, path);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0], output.getChildFile("Lead.dqpt").getFullPathName());
    EXPECT_TRUE(output.isDirectory());
    EXPECT_EQ(output.getChildFile("Lead.dqpt").loadFileAsString(), "lead");
}

TEST_F(VxmUnzipTest, EmptyEntryWritesNothing)
{
    auto path = folder.getChild("ABC_1.vx2").getFullPathName().toStdString();
    const auto written = unzip({{"ABC.VX2", juce::MemoryBlock()}}, path);
    EXPECT_TRUE(written.isEmpty());
    EXPECT_FALSE(juce::File(path).exists());
}

TEST_F(VxmUnzipTest, EntriesThatCouldLeaveTheFolderAreRefused)
{
    const std::vector<std::string> names = {"../x", "..\\x", "a/../../x", "/tmp/x", "\\x", "C:\\x", "ok/..", ".."};
    ASSERT_TRUE(output.createDirectory());
    for (const auto& name : names)
    {
        SCOPED_TRACE(name);
        for (const bool alone : {true, false})
        {
            std::vector<ZipEntry> entries = {{"first.dqpt", bytes("1")}, {name, bytes("escaped")}};
            if (alone)
                entries.erase(entries.begin());
            auto path = output.getFullPathName().toStdString();
            const auto text = expectFailure(entries, path);
            EXPECT_EQ(text, "Unsafe entry name in " + archiveUrl + ": " + name);
        }
    }
    EXPECT_FALSE(folder.getChild("x").exists());
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0) << "nothing is written at all";
}

TEST_F(VxmUnzipTest, ArchiveWithoutEntriesIsAnUnknownFormat)
{
    ASSERT_TRUE(archive.replaceWithText("<html>not found</html>"));
    auto path = folder.getChild("ABC_1.vx2").getFullPathName().toStdString();
    EXPECT_THROW(loader.unzipArchive(archive, archiveUrl, path), std::runtime_error);
    EXPECT_EQ(errors.getLastError(), "Unknown format of " + archiveUrl + " - 0 zip file entries: 0");
}

TEST_F(VxmUnzipTest, UnwritableTargetIsReported)
{
    const auto blocker = folder.getChild("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file where a folder should be"));
    auto path = blocker.getChildFile("ABC_1.vx2").getFullPathName().toStdString();
    const auto text = expectFailure({{"ABC.VX2", bytes("x")}}, path);
    EXPECT_EQ(text, "Unable to save uncompressed data to file: " + path);
}
} // namespace
