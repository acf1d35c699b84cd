/*
 * Runs module loads from start to finish against a web server on this machine and checks what ends
 * up in the record, the cache folder and the error reporter. The fixture points the shared loader
 * at the test server, a temporary cache folder and its own error reporter, and puts the old
 * settings back afterwards. A test puts archives or faulty behaviour on the server, lists a record
 * with its version, starts the load and waits for it to end. A load that has ended may have
 * failed, so the tests read the load state after waiting. The last test calls the loader directly
 * to unpack bundles that hold no modules.
 */
#include "devicemodel/VxmEffect.h"
#include "library/VxmLoader.h"
#include "standins/TestWebServer.h"
#include "standins/VxmFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vxmfixtures;

namespace
{
// The loader appends this path to the server's base address, so documents must be stored under it
// to be found. The closing slash matters because the base name and ".zip" are joined straight on.
const juce::String archivePath = "/archive/VXMM/VXMF3/";

juce::MemoryBlock moduleArchive(uint32_t effectId, const std::string& name, int parameterCount = 3)
{
    // One entry is what a module load accepts; a second one makes it fail. The name serves both as
    // entry name and as the module's own name, so a test can compare the loaded name with the base
    // name.
    return makeZip({{name + ".VX2", makeModuleFile(makeTypicalModule(effectId, name, parameterCount))}});
}

// Module loads over the loopback web service, started by the records as the catalogue starts them.
class VxmDownloadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start(0));
        VxmLoader::setModuleCacheFolder(cache.get().getFullPathName().toStdString());
        // The shared loader outlives this fixture, so its settings are saved before they are
        // replaced.
        previous = VxmLoader::getShared().getSettings();
        VxmLoader::Settings settings;
        // The settings keep a pointer to a member of this fixture, and the callback below captures
        // the fixture itself. Neither may stay in the shared loader once the test object is gone.
        settings.errors = &errors;
        settings.serverBaseUrl = server.getBaseUrl().toStdString();
        // A short limit lets the stalled transfers fail in a fraction of a second; the slow
        // download test raises it again.
        settings.stallTimeoutMs = 300;
        settings.isServerInError = [this] { return serverInError.load(); };
        VxmLoader::getShared().setSettings(settings);
    }

    void TearDown() override
    {
        // Loads must have ended before anything else is undone, because they still use the error
        // reporter, the server and the cache folder of this fixture.
        VxmLoader::getShared().cancelAndJoinLoads();
        VxmLoader::getShared().setSettings(previous);
        VxmLoader::setModuleCacheFolder({});
    }

    std::string urlOf(const std::string& baseName) const
    {
        return server.getUrl(archivePath + baseName + ".zip").toStdString();
    }

    juce::File cacheFile(const std::string& baseName, uint64_t version) const
    {
        return juce::File(VxmLoader::getVxmCacheFilePath(baseName, version));
    }

    // Starts every record's load and waits until all of them have ended.
    static void loadAll(const std::vector<VxmEffect*>& records)
    {
        // Starting them in a loop of its own lets the loads overlap; waiting inside it would run
        // them one after another.
        for (auto* record : records)
            record->startLoading();
        // A failed load counts as ended here too, so callers still have to check loadState. The
        // assertion leaves only this helper, not the test that called it.
        for (auto* record : records)
            ASSERT_TRUE(testkit::waitUntil([record] { return record->isLoaded(); }, 20000)) << record->fileName;
    }

    VxmEffect* listed(VxmEffectList& list, const std::string& baseName, uint64_t version, uint32_t expectedId = 0)
    {
        // Version 0 matches a record of any version. The real version is written afterwards and
        // must be there before the load starts, since it is part of the cache file's name. An
        // expectedId of 0 lets a module with any effect ID load.
        auto* record = list.findOrCreate(baseName + ".zip", 0);
        record->version = version;
        record->expectedId = expectedId;
        return record;
    }

    TestWebServer server;
    testkit::ScopedTempFolder cache;
    ErrorReporter errors;
    // Atomic because the loader may ask for it from a load's thread while the test's thread owns
    // it.
    std::atomic<bool> serverInError{false};
    VxmLoader::Settings previous;
};

TEST_F(VxmDownloadTest, CatalogueModulesAreDownloadedOnceAndThenReadFromTheCache)
{
    const std::vector<std::string> names = {"CMP1", "DLY2", "REV3"};
    for (size_t i = 0; i < names.size(); ++i)
        server.addDocument(archivePath + names[i] + ".zip",
                           moduleArchive(0x01000001u + static_cast<uint32_t>(i), names[i]));

    {
        // The inner scope ends the only list and with it the pool. Without that, the second half
        // would find records already loaded and would prove nothing about the cache.
        VxmEffectList list;
        std::vector<VxmEffect*> records;
        for (size_t i = 0; i < names.size(); ++i)
            records.push_back(listed(list, names[i], 10203, 0x01000001u + static_cast<uint32_t>(i)));
        loadAll(records);

        for (size_t i = 0; i < names.size(); ++i)
        {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(records[i]->loadState.load(), VxmEffect::Loaded) << errors.getLastError();
            EXPECT_EQ(records[i]->name, names[i]);
            EXPECT_EQ(records[i]->parameters.size(), 3u);
            EXPECT_EQ(records[i]->localPath, cacheFile(names[i], 10203).getFullPathName().toStdString());
            EXPECT_TRUE(cacheFile(names[i], 10203).existsAsFile());
            EXPECT_EQ(server.countRequests(archivePath + names[i] + ".zip"), 1);
        }
    }

    // The next start (a fresh pool) finds every module in the cache.
    server.clearRequests();
    VxmEffectList list;
    std::vector<VxmEffect*> records;
    for (size_t i = 0; i < names.size(); ++i)
        records.push_back(listed(list, names[i], 10203, 0x01000001u + static_cast<uint32_t>(i)));
    loadAll(records);
    for (auto* record : records)
        EXPECT_EQ(record->loadState.load(), VxmEffect::Loaded);
    // Any request here would mean that a cached module had been fetched again.
    EXPECT_TRUE(server.getRequests().empty());
}

TEST_F(VxmDownloadTest, CatalogueArchiveAddressIsUsedWhenGiven)
{
    server.addDocument("/mirror/ALT.zip", moduleArchive(0x02000001u, "ALT"));
    auto settings = VxmLoader::getShared().getSettings();
    // The address is copied into the callback, which stays in the shared settings until TearDown,
    // after this function's locals are gone.
    const auto mirror = server.getUrl("/mirror/").toStdString();
    settings.catalogueArchiveUrl = [mirror] { return mirror; };
    VxmLoader::getShared().setSettings(settings);

    VxmEffectList list;
    auto* record = listed(list, "ALT", 5);
    loadAll({record});
    EXPECT_EQ(record->loadState.load(), VxmEffect::Loaded) << errors.getLastError();
    EXPECT_EQ(server.countRequests("/mirror/ALT.zip"), 1);
}

TEST_F(VxmDownloadTest, BrokenDownloadsFailTheModuleAndLeaveNoCacheFile)
{
    struct Case
    {
        std::string name;
        TestWebServer::Behaviour behaviour;
        bool addDocument;
        std::string error; // empty: "Unable to download file: " and the archive's address
    };
    // PAGE differs from the others: its transfer succeeds with status 200, and the failure comes
    // only when the received bytes turn out not to be an archive. Hence its own error text.
    const std::vector<Case> cases = {
        {"STALL", TestWebServer::Behaviour::stall(), true, ""},
        {"CUT", TestWebServer::Behaviour::truncated(40), true, ""},
        {"CUTOPEN", TestWebServer::Behaviour::truncated(40, 5000), true, ""},
        {"MISSING", TestWebServer::Behaviour::notFound(), false, ""},
        {"DENIED", TestWebServer::Behaviour::withStatus(500, "oops"), true, ""},
        {"PAGE", TestWebServer::Behaviour::withStatus(200, "<html>moved</html>"), false, "Unknown format of "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto path = archivePath + c.name + ".zip";
        // MISSING and PAGE have no document, because their behaviour alone supplies the answer.
        if (c.addDocument)
            server.addDocument(path, moduleArchive(0x03000001u, c.name));
        server.setBehaviour(path, c.behaviour);

        // A new list for each case gives a new pool, so no record or failed attempt carries over.
        VxmEffectList list;
        auto* record = listed(list, c.name, 1);
        loadAll({record});
        EXPECT_EQ(record->loadState.load(), VxmEffect::Failed);
        EXPECT_FALSE(cacheFile(c.name, 1).exists());
        const auto expected = c.error.empty() ? "Unable to download file: " + urlOf(c.name) : c.error;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The message may go on with details that are not checked.
        EXPECT_EQ(errors.getLastError().rfind(expected, 0), 0u) << errors.getLastError();
    }
}

// A download that keeps trickling in never trips the stall limit; the deadline on the whole transfer ends
// it. One far larger than any module is refused by its size.
TEST_F(VxmDownloadTest, SlowAndOversizedDownloadsFail)
{
    auto settings = VxmLoader::getShared().getSettings();
    // With the stall limit far above the 600 ms deadline, only the deadline can end SLOW.
    settings.stallTimeoutMs = 20000;

    server.addDocument(archivePath + "SLOW.zip", moduleArchive(0x03000002u, "SLOW"));
    server.setBehaviour(archivePath + "SLOW.zip", TestWebServer::Behaviour::trickle(64, 100));
    // 17 MiB is 17825792 bytes, just above the limit of 16777216 bytes that the error text names.
    juce::MemoryBlock huge(17 * 1024 * 1024);
    // A fixed seed gives the same bytes on every run.
    juce::Random random(7);
    random.fillBitsRandomly(huge.getData(), huge.getSize());
    server.addDocument(archivePath + "HUGE.zip", huge);

    // The size ends the huge one, however slowly a busy machine moves it.
    struct Case
    {
        std::string name, error;
        int transferTimeoutMs;
    };
    const std::vector<Case> cases{
        {"SLOW", "Unable to download file: " + urlOf("SLOW") + " - not complete after 600 ms", 600},
        {"HUGE", "Unable to download file: " + urlOf("HUGE") + " - larger than 16777216 bytes", 60000},
    };
    for (const auto& [name, error, transferTimeoutMs] : cases)
    {
        SCOPED_TRACE(name);
        settings.transferTimeoutMs = transferTimeoutMs;
        // The loader gets a changed copy, so the settings must be handed over again before each
        // load starts.
        VxmLoader::getShared().setSettings(settings);
        VxmEffectList list;
        auto* record = listed(list, name, 1);
        loadAll({record});
        EXPECT_EQ(record->loadState.load(), VxmEffect::Failed);
        EXPECT_FALSE(cacheFile(name, 1).exists());
        EXPECT_EQ(errors.getLastError(), error);
    }
}

TEST_F(VxmDownloadTest, ArchivesThatHoldNoSingleModuleFail)
{
    // The README counts as an entry although it is no module, which gives the 2 in the error text.
    server.addDocument(archivePath + "TWO.zip", makeZip({{"TWO.VX2", makeModuleFile(makeTypicalModule(1, "TWO"))},
                                                         {"README.txt", juce::MemoryBlock("x", 1)}}));
    // A single entry passes the count, but it is empty, so the failure comes later, when the
    // unpacked file is opened. That is why the error names the cache file and not the archive's
    // address.
    server.addDocument(archivePath + "HOLLOW.zip", makeZip({{"HOLLOW.VX2", juce::MemoryBlock()}}));

    VxmEffectList list;
    auto* two = listed(list, "TWO", 1);
    loadAll({two});
    EXPECT_EQ(two->loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(errors.getLastError().rfind("Multiple (2) entries in " + urlOf("TWO"), 0), 0u) << errors.getLastError();
    EXPECT_FALSE(cacheFile("TWO", 1).exists());

    auto* hollow = listed(list, "HOLLOW", 1);
    loadAll({hollow});
    EXPECT_EQ(hollow->loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(errors.getLastError(),
              "Unable to open VXM file: " + cacheFile("HOLLOW", 1).getFullPathName().toStdString());
}

TEST_F(VxmDownloadTest, NothingIsRequestedWhileTheServerIsInError)
{
    serverInError = true;
    server.addDocument(archivePath + "OFF.zip", moduleArchive(0x04000001u, "OFF"));
    VxmEffectList list;
    auto* record = listed(list, "OFF", 1);
    loadAll({record});
    EXPECT_EQ(record->loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(errors.getLastError(), "Unable to download - server is in an error state");
    // The error state is checked before the server is contacted, not after a failed request.
    EXPECT_TRUE(server.getRequests().empty());
}

TEST_F(VxmDownloadTest, PatchBundleIsUnpackedIntoAFolder)
{
    server.addDocument("/bundles/one.zip", makeZip({{"Patches/Lead.dqpt", juce::MemoryBlock("lead", 4)}}));
    server.addDocument("/bundles/two.zip",
                       makeZip({{"A.dqpt", juce::MemoryBlock("a", 1)}, {"B.dqpt", juce::MemoryBlock("b", 1)}}));
    // When the target is an existing folder, entries are unpacked into it under their own names.
    const auto folder = cache.getChild("bundles");
    ASSERT_TRUE(folder.createDirectory());

    auto& loader = VxmLoader::getShared();
    std::string path = folder.getFullPathName().toStdString();
    auto written = loader.downloadAndUnzip(server.getUrl("/bundles/one.zip").toStdString(), path);
    ASSERT_EQ(written.size(), 1);
    // The entry's own folder is dropped: "Patches/Lead.dqpt" is written as "Lead.dqpt" directly in
    // the target.
    EXPECT_EQ(written[0], folder.getChildFile("Lead.dqpt").getFullPathName());

    written = loader.downloadAndUnzip(server.getUrl("/bundles/two.zip").toStdString(), path);
    // Several entries are fine for a folder target, unlike for a module.
    EXPECT_EQ(written.size(), 2);
    EXPECT_EQ(folder.getChildFile("B.dqpt").loadFileAsString(), "b");
}
} // namespace
