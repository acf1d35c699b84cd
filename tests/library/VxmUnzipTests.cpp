/*
 * Small zip archives are written to a temporary folder and unpacked with VxmLoader::unzipArchive,
 * then the returned paths, the files on disk and the error text are checked. The output path
 * decides the layout: a single entry goes to that exact path unless it is an existing folder, and
 * a folder receives entries under their base names. The path is passed by reference and can come
 * back changed. Names and sizes must be judged for the whole archive before the first write, so a
 * refusal leaves earlier files and folders as they were.
 */
#include "library/OutsideText.h"
#include "library/VxmLoader.h"
#include "standins/VxmFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vxmfixtures;

namespace
{
const std::string archiveUrl = "http://127.0.0.1/archive/TEST.zip";

// Makes raw name bytes readable in trace output, where bytes that are not valid UTF-8 would
// otherwise end up in the log.
std::string outsidetextPrintable(const std::string& bytes)
{
    return outsidetext::printable(bytes.data(), bytes.size());
}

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
        // This is only a path so far. Tests that unpack into a folder must create it first,
        // because the loader treats an existing folder differently from a path that does not
        // exist.
        output = folder.getChild("out");
    }

    juce::StringArray unzip(const std::vector<ZipEntry>& entries, std::string& outputPath)
    {
        // An ASSERT macro cannot be used here, since it returns without a value and this function
        // returns one.
        EXPECT_TRUE(writeZip(archive, entries));
        return loader.unzipArchive(archive, archiveUrl, outputPath);
    }

    std::string expectFailure(const std::vector<ZipEntry>& entries, std::string& outputPath)
    {
        try
        {
            unzip(entries, outputPath);
            // Without an exception the function goes on to return an empty string, so the caller's
            // comparison of the text fails too.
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
    // Neither the folder nor the file name inside the archive matters here, because the caller's
    // path is not a folder and is used as it stands.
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
    // The two files are download.tmp, the archive itself, and the replaced ABC_1.vx2.
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFiles), 2) << "no temporary file is left behind";
}

TEST_F(VxmUnzipTest, TwoEntriesNeedAFolder)
{
    auto path = folder.getChild("ABC_10203.vx2").getFullPathName().toStdString();
    // Two entries cannot share one file path, so the call must fail before it creates anything
    // there.
    const auto text = expectFailure({{"A.VX2", bytes("a")}, {"B.VX2", bytes("b")}}, path);
    EXPECT_EQ(text, "Multiple (2) entries in " + archiveUrl + ". But input path (" + path + ") isn't a directory!");
    EXPECT_FALSE(juce::File(path).exists());
}

TEST_F(VxmUnzipTest, EntriesGoIntoAFolderInArchiveOrder)
{
    ASSERT_TRUE(output.createDirectory());
    auto path = output.getFullPathName().toStdString();
    // Only two of the five entries count: the folder entry, the one under __MACOSX and the dot
    // file are skipped. "bundle/B.dqpt" loses its folder, and B stays ahead of A because the
    // result follows the archive, not the alphabet.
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
    // The slash is already there, and the folder must still be recognised. A single entry
    // otherwise replaces whatever file is at the path, so the folder check below matters.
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
    // An entry without bytes is not an error: the list comes back empty and no file of zero length
    // appears.
    const auto written = unzip({{"ABC.VX2", juce::MemoryBlock()}}, path);
    EXPECT_TRUE(written.isEmpty());
    EXPECT_FALSE(juce::File(path).exists());
}

TEST_F(VxmUnzipTest, EntriesThatCouldLeaveTheFolderAreRefused)
{
    // Backslash and drive forms are refused whatever the platform, as are names that merely end in
    // "..". Stripping a name to its last part is not enough, since "../x" would then pass as "x".
    const std::vector<std::string> names = {"../x", "..\\x", "a/../../x", "/tmp/x", "\\x", "C:\\x", "ok/..", ".."};
    ASSERT_TRUE(output.createDirectory());
    for (const auto& name : names)
    {
        SCOPED_TRACE(name);
        for (const bool alone : {true, false})
        {
            // With the harmless entry in front, a loader that wrote while it checked would leave
            // first.dqpt behind before reaching the bad name.
            std::vector<ZipEntry> entries = {{"first.dqpt", bytes("1")}, {name, bytes("escaped")}};
            if (alone)
                entries.erase(entries.begin());
            // The path is built anew for every call, because the loader may have added a slash to
            // the previous one.
            auto path = output.getFullPathName().toStdString();
            const auto text = expectFailure(entries, path);
            EXPECT_EQ(text, "Unsafe entry name in " + archiveUrl + ": " + name);
        }
    }
    // From the output folder, "../x" would land here, one level up.
    EXPECT_FALSE(folder.getChild("x").exists());
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0) << "nothing is written at all";
}

// The archive's zip bytes with every occurrence of the placeholder name replaced by the given bytes
// (same length), so entry names can hold bytes that no string type would keep.
juce::MemoryBlock withNameBytes(const std::vector<ZipEntry>& entries, const std::string& placeholder,
                                const std::string& nameBytes)
{
    auto zip = makeZip(entries);
    auto* data = static_cast<char*>(zip.getData());
    std::string all(data, zip.getSize());
    // A zip stores each name twice, in the local header and in the central directory, so both
    // copies must change. The search runs on the copy while the writes go to the block. The
    // placeholder must not occur in other bytes of the archive. The checksum covers only the
    // entry's data and still matches.
    for (auto at = all.find(placeholder); at != std::string::npos; at = all.find(placeholder, at + 1))
        std::memcpy(data + at, nameBytes.data(), nameBytes.size());
    return zip;
}

// Entry names are bytes from the web: one that is not valid UTF-8 is refused before any string operation
// touches it (the address sanitizer build showed the heap being corrupted), and nothing is written.
TEST_F(VxmUnzipTest, EntryNamesThatAreNotUtf8AreRefused)
{
    const auto target = folder.getChild("MOD_1.vx2");
    ASSERT_TRUE(target.replaceWithText("the module the user had"));

    // A module archive as it came from the web, its one name ending in a cut-off four-byte sequence.
    const juce::File fixture(juce::String(PEDALYX_TEST_FIXTURES) + "/archive-name-cut-utf8.zip");
    ASSERT_TRUE(fixture.existsAsFile());
    auto path = target.getFullPathName().toStdString();
    EXPECT_THROW(loader.unzipArchive(fixture, archiveUrl, path), std::runtime_error);
    // The message shows the stray byte as the four characters \xF0, so the error text itself stays
    // valid.
    EXPECT_EQ(errors.getLastError(), "Unsafe entry name in " + archiveUrl + ": MODULE.VX\\xF0");
    EXPECT_EQ(target.loadFileAsString(), "the module the user had");

    const std::vector<std::string> badNames = {
        std::string("\xF0\x28\x8C\x28"), // lead byte without continuation bytes
        std::string("AB\xC0\xAF"),       // overlong "/"
        std::string("\xED\xA0\x80Z"),    // surrogate
        std::string("\xFF\xFE\xFD\xFC"), // no lead byte at all
        std::string("ok/\xE2"),          // cut short at the end
    };
    ASSERT_TRUE(output.createDirectory());
    for (const auto& name : badNames)
    {
        SCOPED_TRACE(outsidetextPrintable(name));
        // Equal length keeps the name lengths and offsets recorded in the zip correct after the
        // bytes are swapped.
        const std::string placeholder(name.size(), 'Q');
        for (const bool alone : {true, false})
        {
            std::vector<ZipEntry> entries = {{"first.dqpt", bytes("1")}, {placeholder, bytes("bytes")}};
            if (alone)
                entries.erase(entries.begin());
            const auto zip = withNameBytes(entries, placeholder, name);
            ASSERT_TRUE(archive.replaceWithData(zip.getData(), zip.getSize()));
            auto folderPath = output.getFullPathName().toStdString();
            EXPECT_THROW(loader.unzipArchive(archive, archiveUrl, folderPath), std::runtime_error);
            // Only the start is compared, since the rest depends on how each bad byte is printed.
            EXPECT_EQ(errors.getLastError().rfind("Unsafe entry name in " + archiveUrl + ": ", 0), 0u);
        }
    }
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0) << "nothing is written at all";
}

// A small archive that unpacks to far more than any module or patch bundle is refused before anything is
// written, by the size each entry declares and by their total.
TEST_F(VxmUnzipTest, ArchivesThatUnpackBeyondAModuleAreRefused)
{
    const auto target = folder.getChild("BIG_1.vx2");
    ASSERT_TRUE(target.replaceWithText("kept"));
    // The flag true fills the block with zeros, which compress to almost nothing. The archive
    // therefore stays under 100 KiB although the entry unpacks to 9 * 1024 * 1024 = 9437184 bytes.
    juce::MemoryBlock nineMegabytes(9 * 1024 * 1024, true);
    juce::MemoryBlock sixMegabytes(6 * 1024 * 1024, true);

    auto path = target.getFullPathName().toStdString();
    auto text = expectFailure({{"BIG.VX2", nineMegabytes}}, path);
    EXPECT_EQ(text.rfind("Entry too large in " + archiveUrl + ": BIG.VX2 unpacks to 9437184 bytes", 0), 0u) << text;
    EXPECT_LT(archive.getSize(), 100 * 1024) << "the archive itself is small";
    EXPECT_EQ(target.loadFileAsString(), "kept");

    ASSERT_TRUE(output.createDirectory());
    auto folderPath = output.getFullPathName().toStdString();
    // Each 6 MiB entry is acceptable alone, as the last check shows, but three add up to 18874368
    // bytes and exceed the total. Only a sum over all entries can refuse this archive.
    text = expectFailure({{"A.dqpt", sixMegabytes}, {"B.dqpt", sixMegabytes}, {"C.dqpt", sixMegabytes}}, folderPath);
    EXPECT_EQ(text, "Archive too large: " + archiveUrl + " unpacks to 18874368 bytes");
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // Within the limits it unpacks as usual.
    folderPath = output.getFullPathName().toStdString();
    EXPECT_EQ(unzip({{"A.dqpt", sixMegabytes}, {"B.dqpt", bytes("b")}}, folderPath).size(), 2);
}

TEST_F(VxmUnzipTest, ArchiveWithoutEntriesIsAnUnknownFormat)
{
    // A web page saved in place of an archive has no zip directory, so it reads as zero entries
    // and is reported as an unknown format, not as an empty success.
    ASSERT_TRUE(archive.replaceWithText("<html>not found</html>"));
    auto path = folder.getChild("ABC_1.vx2").getFullPathName().toStdString();
    EXPECT_THROW(loader.unzipArchive(archive, archiveUrl, path), std::runtime_error);
    EXPECT_EQ(errors.getLastError(), "Unknown format of " + archiveUrl + " - 0 zip file entries: 0");
}

TEST_F(VxmUnzipTest, UnwritableTargetIsReported)
{
    // A plain file stands where the target's parent folder would have to be, so saving fails
    // whatever rights the user has. The entry must hold bytes, since an empty one would write
    // nothing and raise no error.
    const auto blocker = folder.getChild("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file where a folder should be"));
    auto path = blocker.getChildFile("ABC_1.vx2").getFullPathName().toStdString();
    const auto text = expectFailure({{"ABC.VX2", bytes("x")}}, path);
    EXPECT_EQ(text, "Unable to save uncompressed data to file: " + path);
}
} // namespace
