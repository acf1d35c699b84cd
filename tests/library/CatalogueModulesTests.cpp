/*
 * Runs catalogue documents through CatalogueModuleLoad against a local web server and checks the
 * module records that result. A catalogue is parsed, its modules are fetched as zip archives
 * through the shared VxmLoader, and polling continues until the pass has finished. Records are
 * shared between catalogue passes, models and separate effect lists, so many checks compare
 * pointers and count requests. Some tests hold a download open or read a record from another
 * thread to cover the overlap of loads and updates.
 */
#include "devicemodel/VxmEffect.h"
#include "library/ServerDocuments.h"
#include "library/VxmLoader.h"
#include "standins/TestWebServer.h"
#include "standins/VxmFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace
{
// Pause between two polls of a catalogue load, in milliseconds.
constexpr int pollMs = 5;

// The catalogue's modules against the loopback service: archives under the default module address, the
// module cache in a temporary folder.
class CatalogueModules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start(0));
        // The loader is shared by the whole process and keeps a pointer to this fixture's errors,
        // so TearDown has to replace these settings before the fixture is destroyed.
        VxmLoader::Settings settings;
        settings.serverBaseUrl = server.getBaseUrl().toStdString();
        settings.errors = &errors;
        settings.stallTimeoutMs = 5000;
        VxmLoader::getShared().setSettings(settings);
        VxmLoader::setModuleCacheFolder(cache.get().getFullPathName().toStdString());
    }

    void TearDown() override
    {
        // Stalled answers are released first so that joining the loads does not wait on a held
        // connection. The settings are reset only after the join, when no load can still be using
        // them, and the server stops last.
        server.releaseStalls();
        VxmLoader::getShared().cancelAndJoinLoads();
        VxmLoader::getShared().setSettings({});
        VxmLoader::setModuleCacheFolder({});
        server.stop();
    }

    static juce::String archivePath(const std::string& baseName)
    {
        return "/archive/VXMM/VXMF3/" + juce::String(baseName) + ".zip";
    }

    // The ID and name go into the module file itself, independently of what a catalogue says about
    // them. Calling this again with the same baseName publishes a different file at the same
    // address.
    void serveModule(const std::string& baseName, uint32_t effectId, const std::string& nameInFile)
    {
        const auto file = vxmfixtures::makeModuleFile(vxmfixtures::makeTypicalModule(effectId, nameInFile));
        server.addDocument(archivePath(baseName), vxmfixtures::makeZip({{baseName + ".VX2", file}}), "application/zip");
    }

    // Blocks until the pass reports that it has finished. The load object is gone on return, but
    // tests go on using the records its models point to, so those records must outlive it.
    static std::vector<ServerModelInfo> load(const juce::String& document)
    {
        CatalogueModuleLoad load(ServerDocuments::parseCatalogue(document));
        while (!load.poll())
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        return load.getModels();
    }

    // The type zz is not a hexadecimal number, so the entry expects no particular ID, and files
    // with different IDs can be served for it.
    static juce::String catalogueOf(const juce::String& version)
    {
        const auto entry = R"({"fileName": "COMP.zip", "type": "zz", "version": ")" + version + "\"}";
        return R"({"models": [{"modelId": "6E", "effects": [)" + entry + "]}]}";
    }

    TestWebServer server;
    testkit::ScopedTempFolder cache;
    ErrorReporter errors;
};

TEST_F(CatalogueModules, EveryListedModuleHasLoadedOrFailedOnReturn)
{
    serveModule("COMP", 0x01000010, "CompFile");
    serveModule("DRIVE", 0x02000020, "DriveFile");
    serveModule("WRONG", 0x03000030, "WrongFile");

    // The entries cover four outcomes: COMP matches its listed type, DRIVE has a type that is no
    // number, GONE has no archive on the server, and the ID in WRONG's file, 03000030, differs
    // from the listed 0badbeef.
    const auto models = load(R"({"models": [
        {"modelId": "6E", "modelName": "Halo One", "editor": true, "effects": [
            {"fileName": "COMP.zip", "typename": "Comp", "version": "1.0.0", "type": "01000010"},
            {"fileName": "DRIVE.zip", "typename": "", "version": "2.1", "type": "zz"},
            {"fileName": "GONE.zip", "version": "1.0"},
            {"fileName": "WRONG.zip", "version": "1.0", "type": "0badbeef"}]},
        {"modelId": "6F", "modelName": "Halo Two", "effects": [
            {"fileName": "COMP.zip", "typename": "Comp", "version": "1.0.0", "type": "01000010"}]}]})");

    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].modelId, 0x6Eu);
    EXPECT_EQ(models[0].modelName, "Halo One");
    EXPECT_TRUE(models[0].editor);
    ASSERT_EQ(models[0].effects.effects.size(), 4u);
    ASSERT_EQ(models[1].effects.effects.size(), 1u);

    // isLoaded means that loading has ended, so it holds for failed records as well; loadState
    // tells success from failure.
    for (const auto& model : models)
        for (const auto* record : model.effects.effects)
            EXPECT_TRUE(record->isLoaded()) << record->fileName;

    const auto* comp = models[0].effects.effects[0];
    // Both models list the same file and share one record, which is why the archive is requested
    // only once.
    EXPECT_EQ(models[1].effects.effects[0], comp);
    EXPECT_EQ(comp->loadState.load(), VxmEffect::Loaded);
    // A typename from the catalogue wins over the name in the file, here CompFile. DRIVE's
    // typename is empty, so its name comes from the file.
    EXPECT_EQ(comp->name, "Comp");
    EXPECT_EQ(comp->effectId, 0x01000010u);
    // Each further part of the version shifts the number by two decimal digits: 1.0.0 gives 10000,
    // while the two-part 1.1 used in later tests gives 101.
    EXPECT_EQ(comp->version, 10000u);
    EXPECT_EQ(comp->versionText, "1.0.0");
    EXPECT_EQ(comp->fileName, "COMP.zip");
    EXPECT_EQ(server.countRequests(archivePath("COMP")), 1);

    const auto* drive = models[0].effects.effects[1];
    EXPECT_EQ(drive->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(drive->name, "DriveFile");
    EXPECT_EQ(drive->expectedId, 0u);

    EXPECT_EQ(models[0].effects.effects[2]->loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(models[0].effects.effects[3]->loadState.load(), VxmEffect::Failed);
}

TEST_F(CatalogueModules, SecondPassReusesTheRecordsWithoutDownloading)
{
    serveModule("COMP", 0x01000010, "CompFile");
    const auto document = catalogueOf("1.0");

    const auto first = load(document);
    const auto second = load(document);

    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].effects.effects.size(), 1u);
    EXPECT_EQ(second[0].effects.effects[0], first[0].effects.effects[0]);
    EXPECT_EQ(server.countRequests(archivePath("COMP")), 1);
}

TEST_F(CatalogueModules, NewVersionOfALoadedModuleIsReadFromItsOwnFile)
{
    serveModule("COMP", 0x01000010, "CompFile");
    const auto first = load(catalogueOf("1.0"));
    auto* record = first[0].effects.effects[0];
    ASSERT_EQ(record->effectId, 0x01000010u);

    // The changed ID reveals which file was read: a record still using the 1.0 file would keep
    // 0x01000010.
    serveModule("COMP", 0x01000011, "CompFile");
    const auto second = load(catalogueOf("1.1"));

    // The record is updated in place, so pointers obtained from the earlier pass stay valid and
    // show the new values.
    ASSERT_EQ(second[0].effects.effects[0], record);
    EXPECT_EQ(record->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(record->version, 101u);
    EXPECT_EQ(record->effectId, 0x01000011u);
    // The cache path includes the version number, so the file for 101 is separate from the one for
    // 100.
    EXPECT_EQ(record->localPath, VxmLoader::getVxmCacheFilePath("COMP", 101));
    EXPECT_TRUE(juce::File(VxmLoader::getVxmCacheFilePath("COMP", 101)).existsAsFile());
    EXPECT_EQ(server.countRequests(archivePath("COMP")), 2);
}

TEST_F(CatalogueModules, ModuleStillLoadingGetsTheCatalogueVersionOnceItsLoadEnded)
{
    serveModule("COMP", 0x01000010, "CompFile");
    // The stall has to be set before loading starts, so that the download is still open when the
    // catalogue pass arrives.
    server.setBehaviour(archivePath("COMP"), TestWebServer::Behaviour::stall());

    // The pedal's module list met the module first and started its load.
    VxmEffectList deviceList;
    // This list and the later catalogue pass reach the same record, although one names COMP.VX2
    // and the other COMP.zip.
    auto* record = deviceList.findOrCreate("COMP.VX2", 0);
    record->version = 100;
    record->versionText = "1.0";
    record->startLoading();
    ASSERT_TRUE(server.waitForRequest(archivePath("COMP"), 5000));

    // The pass blocks while the first download is held, so it runs on another thread. After 100 ms
    // it must still be waiting, with the version unchanged at 100.
    auto pass = std::async(std::launch::async, [this] { return load(catalogueOf("1.1")); });
    EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(record->version, 100u);

    // The behaviour is cleared before the stalls are released, so that the following request for
    // version 1.1 is answered normally and not held as well.
    server.clearBehaviour(archivePath("COMP"));
    server.releaseStalls();
    const auto models = pass.get();

    ASSERT_EQ(models[0].effects.effects[0], record);
    EXPECT_EQ(record->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(record->version, 101u);
    EXPECT_EQ(record->fileName, "COMP.zip");
    EXPECT_TRUE(juce::File(VxmLoader::getVxmCacheFilePath("COMP", 101)).existsAsFile());
}

// Catalogue passes and version reloads change a record other threads already read as loaded: they put
// whole values in under the record's lock, so every read sees one catalogue's values or the other's (the
// thread sanitizer build showed the unguarded rewrites racing with these reads).
TEST_F(CatalogueModules, ReadersOfALoadedRecordRaceSafelyWithCataloguePassesAndReloads)
{
    serveModule("RACE", 0x01000040, "RaceFile");
    // The type 1000040 is the module's ID 0x01000040 without its leading zero.
    const auto catalogue = [](const char* version, const char* name)
    {
        return juce::String(
                   R"({"models": [{"modelId": "6E", "effects": [{"fileName": "RACE.zip", "type": "1000040",)") +
               R"( "version": ")" + version + R"(", "typename": ")" + name + R"("}]}]})";
    };
    const auto first = load(catalogue("1.0", "Race A"));
    ASSERT_EQ(first.size(), 1u);
    auto* record = first[0].effects.effects.at(0);
    ASSERT_EQ(record->loadState.load(), VxmEffect::Loaded);

    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            // Version 1.0 is already loaded, so starting with 2.0 makes every one of the 40 passes
            // change both version and name.
            for (int i = 0; i < 40; ++i)
                load(i % 2 == 0 ? catalogue("2.0", "Race B") : catalogue("1.0", "Race A"));
            done = true;
        });

    VxmEffectList list;
    size_t reads = 0;
    // The second condition guarantees at least one round of reads even if the writer finishes
    // first.
    while (!done || reads == 0)
    {
        const auto name = record->getDisplayName(true);
        // Each getter is a separate read, and a pass may fall between two of them. Name and
        // version are therefore checked on their own and not as a matching pair.
        EXPECT_TRUE(name == "Race A" || name == "Race B") << name;
        EXPECT_EQ(record->getLocalFileName(), "RACE.VX2");
        const auto version = record->getVersionText();
        EXPECT_TRUE(version == "1.0" || version == "2.0") << version;
        EXPECT_EQ(list.findByName("RACE.zip", 0), record);
        ++reads;
    }
    writer.join();
}

TEST_F(CatalogueModules, CatalogueWithoutModelsReturnsAtOnce)
{
    // With no modules to wait for, the pass has to finish by itself, and without sending a
    // request.
    EXPECT_TRUE(load(R"({"models": []})").empty());
    EXPECT_TRUE(server.getRequests().empty());
}
} // namespace
