/*
 * Checks how a downloaded ZIP of patches is named, fetched, unpacked and refused, and that the
 * demo site's own bundles get through the same steps. The unpacking tests build small archives in
 * memory, unpack them into a fresh folder and compare the returned paths with what lies on disk.
 * Refusals arrive as PatchBundle::Error, and after each one the folder must still be empty. The
 * last two tests publish the demo site on a local server and follow its news links down to the
 * patches in the bundles.
 */
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"
#include "library/PatchBundle.h"
#include "library/PoolNames.h"
#include "library/ServerDocuments.h"
#include "standins/DemoSite.h"
#include "standins/TestWebServer.h"
#include "standins/VxmFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock bytes(const std::string& text)
{
    return juce::MemoryBlock(text.data(), text.size());
}

// Lists files and folders at every depth by their relative path. The order in which a directory is
// read is not fixed, so the names are sorted before they are compared.
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getRelativePathFrom(folder));
    names.sort(false);
    return names;
}

TEST(PatchBundle, GroupNameIsTheLastPathElementDecodedAndMadeOneLegalFileName)
{
    struct Case
    {
        const char* address;
        const char* expected;
    };
    // The address is split at its slashes before it is decoded, so an encoded slash stays inside
    // the name and becomes an underscore: a%2Fb.zip gives a_b. A leading dot is replaced, and a
    // name of dots alone is replaced throughout: %2E%2E.zip loses its extension, decodes to two
    // dots and ends as two underscores.
    const std::vector<Case> cases{
        {"https://www.maker.test/patches/My%20Patches.zip", "My Patches"},
        {"https://www.maker.test/patches/My Patches.zip", "My Patches"},
        {"https://www.maker.test/patches/Set.zip?session=1#top", "Set"},
        {"https://www.maker.test/patches/%E6%97%A5%E6%9C%AC.zip", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"https://www.maker.test/patches/a%2Fb.zip", "a_b"},
        {"https://www.maker.test/patches/..%2F..%2Fescape.zip", "_._.._escape"},
        {"https://www.maker.test/patches/%2E%2E.zip", "__"},
        {"https://www.maker.test/patches/.zip", "_"},
        {"https://www.maker.test/patches/x%3A%2A%3F%22%3C%3E%7C.zip", "x_______"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        const auto name = PatchBundle::groupNameFromAddress(c.address);
        // The expected names are UTF-8 bytes, which a juce::String built straight from a char
        // pointer would not decode.
        EXPECT_EQ(name, juce::String::fromUTF8(c.expected));
        EXPECT_TRUE(isSingleFileName(name));
    }
}

class PatchBundleTest : public testing::Test
{
protected:
    // The unpack folder is made for each test below the temporary folder, so whatever lands beside
    // it can be seen from there and goes away with it.
    PatchBundleTest() { output = PatchBundle::makeUnpackFolder(temp.getChild("Temp")); }

    testkit::ScopedTempFolder temp;
    juce::File output;
    PatchBundle::Limits limits;
};

TEST_F(PatchBundleTest, OnePatchBundleIsWrittenByNameIntoAFolderOfItsOwn)
{
    const auto zip = vxmfixtures::makeZip({{"LEAD.dqpt", bytes("patch data")}});
    const auto written = PatchBundle::unpack(zip, output, limits);

    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(output.isDirectory());
    // The returned entries are full paths, which juce::File needs when it is built from a string.
    EXPECT_EQ(juce::File(written[0]), output.getChildFile("LEAD.dqpt"));
    EXPECT_EQ(output.getChildFile("LEAD.dqpt").loadFileAsString(), "patch data");
    // Each bundle gets a folder of its own beside the last.
    const auto next = PatchBundle::makeUnpackFolder(temp.getChild("Temp"));
    EXPECT_NE(next, output);
    EXPECT_TRUE(next.isDirectory());
}

TEST_F(PatchBundleTest, EntriesInSubFoldersLandByNameAndNoneOverwritesAnother)
{
    // Of these five entries two are written. The folder entry, the hidden file and the empty file
    // are passed over, and of the two files named A.dqpt the first in the archive keeps the name
    // while the second becomes A2.dqpt.
    const auto zip = vxmfixtures::makeZip({{"Set/", {}},
                                           {"Set/A.dqpt", bytes("a")},
                                           {"Other/A.dqpt", bytes("b")},
                                           {".hidden", bytes("h")},
                                           {"empty.dqpt", {}}});
    const auto written = PatchBundle::unpack(zip, output, limits);

    EXPECT_EQ(written.size(), 2);
    EXPECT_EQ(namesIn(output), juce::StringArray({"A.dqpt", "A2.dqpt"}));
    EXPECT_EQ(output.getChildFile("A.dqpt").loadFileAsString(), "a");
    EXPECT_EQ(output.getChildFile("A2.dqpt").loadFileAsString(), "b");
}

TEST_F(PatchBundleTest, AnEntryNameLeavingTheFolderRefusesTheWholeBundleBeforeAnythingIsWritten)
{
    for (const char* name : {"../escape.dqpt", "Set/../../escape.dqpt", "/tmp/escape.dqpt", "..\\escape.dqpt",
                             "C:/escape.dqpt", "C:escape.dqpt"})
    {
        SCOPED_TRACE(name);
        // A harmless entry comes first. Were names checked one at a time while writing, first.dqpt
        // would already be on disk when the second entry is refused.
        const auto zip = vxmfixtures::makeZip({{"first.dqpt", bytes("1")}, {name, bytes("2")}});
        EXPECT_THROW(PatchBundle::unpack(zip, output, limits), PatchBundle::Error);
        EXPECT_TRUE(namesIn(output).isEmpty());
        // Looks one level higher too: ../escape.dqpt would have landed in Temp, beside the bundle
        // folder.
        EXPECT_EQ(namesIn(temp.get()), juce::StringArray({"Temp", "Temp/bundle"}));
    }
}

TEST_F(PatchBundleTest, ArchivesThatAreNoBundleOrTooLargeAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock archive;
        PatchBundle::Limits limits;
        const char* reason;
    };
    // Both limits are missed by one: three entries against two, and 101 bytes against 100. The 101
    // zeros take less room when packed, so it is the unpacked size that has to be counted.
    PatchBundle::Limits fewEntries;
    fewEntries.maxEntries = 2;
    PatchBundle::Limits smallUnpacked;
    smallUnpacked.maxUnpackedBytes = 100;
    const auto three = vxmfixtures::makeZip({{"a.dqpt", bytes("a")}, {"b.dqpt", bytes("b")}, {"c.dqpt", bytes("c")}});

    const std::vector<Case> cases{
        {"html page", bytes("<html>Sign in to the network</html>"), limits, "not a ZIP"},
        {"empty", {}, limits, "not a ZIP"},
        {"too many entries", three, fewEntries, "too many"},
        {"unpacks too large", vxmfixtures::makeZip({{"a.dqpt", juce::MemoryBlock(101, true)}}), smallUnpacked,
         "larger than"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Caught by hand instead of with EXPECT_THROW, because the message has to be compared with
        // the row's reason.
        try
        {
            PatchBundle::unpack(c.archive, output, c.limits);
            ADD_FAILURE() << "accepted";
        }
        catch (const PatchBundle::Error& e)
        {
            EXPECT_TRUE(juce::String(e.what()).contains(c.reason)) << e.what();
        }
        EXPECT_TRUE(namesIn(output).isEmpty());
    }
}

TEST_F(PatchBundleTest, DownloadsEndWithAClearReasonWhenTheServerFailsStallsOrSendsTooMuch)
{
    TestWebServer server;
    ASSERT_TRUE(server.start(0));
    const auto good = vxmfixtures::makeZip({{"A.dqpt", bytes("a")}, {"B.dqpt", bytes("b")}});
    server.addDocument("/good.zip", good, "application/zip");
    server.addDocument("/big.zip", juce::MemoryBlock(64 * 1024, true), "application/zip");
    server.addDocument("/stall.zip", good, "application/zip");
    server.setBehaviour("/stall.zip", TestWebServer::Behaviour::stall());
    server.addDocument("/cut.zip", good, "application/zip");
    server.setBehaviour("/cut.zip", TestWebServer::Behaviour::truncated());

    // The short timeout keeps the stalled row from holding up the test. The big file has 64 KB
    // against a limit of 16 KB.
    PatchBundle::Limits quick;
    quick.timeoutMs = 400;
    quick.maxDownloadBytes = 16 * 1024;

    struct Case
    {
        const char* path;
        const char* reason; // empty: accepted
    };
    const std::vector<Case> cases{
        {"/good.zip", ""},           {"/missing.zip", "status 404"}, {"/stall.zip", "stalled"},
        {"/big.zip", "larger than"}, {"/cut.zip", "cut off"},
    };

    HttpFetcher fetcher;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Each row gets its own folder. The files of the accepted row would otherwise break the
        // check for an empty folder after a refusal.
        const auto folder = PatchBundle::makeUnpackFolder(temp.getChild("Temp"));
        try
        {
            const auto written = PatchBundle::downloadAndUnpack(fetcher, server.getUrl(c.path), folder, quick);
            // Reached only when nothing was thrown, so a row that expects a reason fails here.
            EXPECT_EQ(juce::String(c.reason), "");
            EXPECT_EQ(written.size(), 2);
        }
        catch (const PatchBundle::Error& e)
        {
            EXPECT_NE(juce::String(c.reason), "");
            EXPECT_TRUE(juce::String(e.what()).contains(c.reason)) << e.what();
            EXPECT_TRUE(namesIn(folder).isEmpty());
        }
    }
    server.stop();
}

TEST(DemoSitePatchBundles, EveryPageTheNewsIndexOfEitherLanguageLinksIsServed)
{
    TestWebServer server;
    ASSERT_TRUE(server.start(0));
    demosite::Contents contents;
    demosite::publish(server, contents);

    HttpFetcher fetcher;
    // The lambda calls itself for the children, which it can only do through a named std::function
    // captured by reference. A node with both keys counts twice, once for each address.
    std::function<void(const juce::ValueTree&, int&)> visit = [&](const juce::ValueTree& node, int& count)
    {
        for (const char* key : {"url", "defaultUrl"})
            if (node.hasProperty(key))
            {
                HttpFetcher::Request request;
                request.url = juce::URL(node.getProperty(key).toString());
                SCOPED_TRACE(request.url.toString(false));
                EXPECT_EQ(fetcher.get(request).statusCode, 200);
                ++count;
            }
        for (const auto& child : node)
            visit(child, count);
    };
    for (const juce::String language : {"en", "ja"})
    {
        SCOPED_TRACE(language);
        int count = 0;
        visit(ServerDocuments::parseNews(demosite::newsIndex(contents, server.getBaseUrl(), language)), count);
        // The exact count also catches an index that parses to nothing, for which no address would
        // be visited and no check could fail.
        EXPECT_EQ(count, 4);
    }
    server.stop();
}

TEST(DemoSitePatchBundles, EveryBundleTheNewsLinksIsServedAndHoldsItsPatches)
{
    TestWebServer server;
    ASSERT_TRUE(server.start(0));
    demosite::Contents contents;
    demosite::publish(server, contents);

    testkit::ScopedTempFolder temp;
    HttpFetcher fetcher;
    const auto base = server.getBaseUrl();
    for (const auto& bundle : demosite::patchBundles())
    {
        SCOPED_TRACE(bundle.path);
        const auto url = demosite::bundleUrl(bundle, base);
        // One link on any of the four pages is enough, while each of the pages has to be served.
        // The search includes the quotes, so a longer address that starts the same way doesn't
        // count.
        bool linked = false;
        for (const juce::String language : {"en", "ja"})
            for (const char* page : {"creators", "factory"})
            {
                HttpFetcher::Request request;
                request.url = juce::URL(base + demosite::newsPagePath(language, page).substring(1));
                const auto result = fetcher.get(request);
                EXPECT_EQ(result.statusCode, 200);
                linked = linked || result.body.toString().contains("href=\"" + url + "\"");
            }
        EXPECT_TRUE(linked);

        const auto written =
            PatchBundle::downloadAndUnpack(fetcher, url, PatchBundle::makeUnpackFolder(temp.get()), {});
        // Has to stop the test when the numbers differ, since the loop below uses the same index
        // for both lists.
        ASSERT_EQ(written.size(), (int)bundle.patchNames.size());
        for (int i = 0; i < written.size(); ++i)
        {
            DevicePatch patch;
            std::string error;
            // Loads each file as a patch, so a file with the right name but unreadable content
            // fails. The names are compared by position, which ties the order of the returned
            // paths to that of the bundle's list.
            EXPECT_TRUE(loadPatchFile(juce::File(written[i]), &patch, true, &error)) << error;
            EXPECT_EQ(patch.name, bundle.patchNames[(size_t)i]);
        }
    }
    server.stop();
}
} // namespace
