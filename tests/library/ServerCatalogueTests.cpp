/*
 * The tests run a ServerConnection against a local web server that offers a module catalogue and
 * zipped module files, and check how the catalogue becomes model tables with loaded modules. SetUp
 * publishes the version lists and the news; each test supplies the catalogue text itself, then
 * either starts the connection or calls processServerInfo directly. Results are read back through
 * the connection's lookups, recorded listener events, the server's request counts and the files in
 * the cache. The module loader is shared by the process, so its settings are saved before a test
 * and put back after it.
 */
#include "devicemodel/VxmEffect.h"
#include "library/VxmLoader.h"
#include "standins/TestWebServer.h"
#include "standins/VxmFixtures.h"
#include "tests/library/ServerTestSupport.h"

using namespace servertest;

namespace
{
// Both paths end in a slash because file names are appended as they are: documentsPath +
// "AllVXM3.lst" gives /archive/VXMM/AllVXM3.lst.
const juce::String documentsPath = "/archive/VXMM/";
const juce::String modulesPath = "/modules/";

// At the moment the server information is reported, whether every module of every model had finished.
class ModuleCheckingListener : public RecordingListener
{
public:
    explicit ModuleCheckingListener(ServerConnection& c) : connection(c) {}

    // The snapshot is taken before the base class records the event, so a test that waits for the
    // recorded event finds both values already written.
    void serverInfoReceived() override
    {
        // With no modules at all this stays true, so the flag proves something only together with
        // the count.
        bool finished = true;
        size_t count = 0;
        for (const auto& model : connection.getServerModels())
            for (const auto* record : model->effects.effects)
            {
                // A failed load has to count as finished too: the first test expects true for
                // three modules although GONE.zip ends as Failed.
                finished = finished && record->isLoaded();
                ++count;
            }
        modulesFinishedAtReport = finished;
        modulesAtReport = count;
        RecordingListener::serverInfoReceived();
    }

    // Atomic because the callback can run on a connection's thread while the test thread reads the
    // values.
    std::atomic<bool> modulesFinishedAtReport{false};
    std::atomic<size_t> modulesAtReport{0};

private:
    ServerConnection& connection;
};

// The service with a catalogue whose modules are served as archives, and a connection that drives the
// shared module loader (the one the records' loads use).
class ServerCatalogue : public ServerConnectionFixture
{
protected:
    void SetUp() override
    {
        ServerConnectionFixture::SetUp();
        // Saved before a test calls connect(), which replaces settings in the shared loader.
        previousLoaderSettings = VxmLoader::getShared().getSettings();
        // Port 0 conventionally means any free port, so addresses must be built with getUrl and
        // not written down. If the start fails, the assertion ends SetUp and the test body is not
        // run.
        ASSERT_TRUE(server.start(0));

        // The catalogue AllVXM3.lst is not served here; a test that starts the connection must add
        // its own before the start.
        serveDocument("AppVersion.lst", Documents::appVersions());
        serveDocument("ModelVersion2.lst", Documents::modelVersions());
        serveDocument("news/PX3Newsnav_e.txt", Documents::news());
        server.addDocument("/probe", juce::String("<html>probe</html>"));
    }

    void TearDown() override
    {
        // Held-back replies are let go first so that the teardown need not wait for them. The
        // loader settings go back after the fixture's teardown, because a connection destroyed
        // later would clear the loader's callbacks again. The server stops last.
        server.releaseStalls();
        ServerConnectionFixture::TearDown();
        VxmLoader::getShared().setSettings(previousLoaderSettings);
        server.stop();
    }

    void serveDocument(const juce::String& name, const juce::String& text)
    {
        server.addDocument(documentsPath + name, text);
    }

    // The catalogue names modulesPath as its vxm_url, so the entry "COMP.zip" leads to the archive
    // stored here. Where an entry has a "type", it spells the same id in hexadecimal: 0x01000010
    // becomes "01000010".
    void serveModule(const std::string& baseName, uint32_t effectId)
    {
        server.addDocument(modulesPath + juce::String(baseName) + ".zip", archiveOf(baseName, effectId),
                           "application/zip");
    }

    // The module inside is named baseName + "File", so a test that sees "DRIVEFile" knows the name
    // came from the module file and not from the catalogue.
    static juce::MemoryBlock archiveOf(const std::string& baseName, uint32_t effectId)
    {
        const auto file = vxmfixtures::makeModuleFile(vxmfixtures::makeTypicalModule(effectId, baseName + "File"));
        return vxmfixtures::makeZip({{baseName + ".VX2", file}});
    }

    // The pieces are joined without escaping, so modelName must need none and effects must be a
    // comma-separated run of JSON objects. The id 6E is the model that moduleOf looks up as
    // haloModelId.
    juce::String catalogue(const juce::String& modelName, const juce::String& effects) const
    {
        return R"({"vxm_url": ")" + server.getUrl(modulesPath) + R"(", "models": [{"modelId": "6E", "modelName": ")" +
               modelName + R"(", "editor": true, "effects": [)" + effects + "]}]}";
    }

    // The loader is hooked up before the connection is handed out, so modules named by the first
    // catalogue already load through it.
    ServerConnection& connect()
    {
        auto& connection = makeConnection(fastOptions(server.getBaseUrl(), server.getUrl("/probe")));
        connection.connectModuleLoader(VxmLoader::getShared());
        return connection;
    }

    // Gives null for an unknown model or an index past the end, so assert before dereferencing.
    // The pointer is borrowed from the connection's current catalogue and should not be kept
    // across a newer one.
    static const VxmEffect* moduleOf(const ServerConnection& connection, size_t index)
    {
        const auto model = connection.findModelInfo(haloModelId);
        return model != nullptr && index < model->effects.effects.size() ? model->effects.effects[index] : nullptr;
    }

    static bool hasErrorContaining(const ServerConnection& connection, const std::string& text)
    {
        for (const auto& error : connection.getErrors())
            if (error.find(text) != std::string::npos)
                return true;
        return false;
    }

    TestWebServer server;
    VxmLoader::Settings previousLoaderSettings;
};

TEST_F(ServerCatalogue, FetchLoadsEveryListedModuleBeforeReportingTheServerInformationOnce)
{
    serveModule("COMP", 0x01000010);
    serveModule("DRIVE", 0x02000020);
    // The three entries take different paths: COMP has a typename, which wins over the name in its
    // file; DRIVE has none and gets "DRIVEFile" from its module; GONE has no archive on the server
    // and must fail without holding up the report.
    const auto served = catalogue("Served Halo", R"(
        {"fileName": "COMP.zip", "typename": "Comp", "version": "1.0.0", "type": "01000010"},
        {"fileName": "DRIVE.zip", "version": "2.0", "type": "02000020"},
        {"fileName": "GONE.zip", "version": "1.0"})");
    serveDocument("AllVXM3.lst", served);

    auto& connection = connect();
    ModuleCheckingListener checker(connection);
    connection.addListener(&checker);
    connection.start();
    ASSERT_TRUE(checker.waitFor("status:Online"));

    EXPECT_EQ(checker.count("serverInfo"), 1);
    EXPECT_TRUE(checker.modulesFinishedAtReport);
    EXPECT_EQ(checker.modulesAtReport.load(), 3u);

    // A third module implies the first two, so this one check covers the dereferences below.
    ASSERT_NE(moduleOf(connection, 2), nullptr);
    EXPECT_EQ(moduleOf(connection, 0)->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(moduleOf(connection, 0)->name, "Comp");
    EXPECT_EQ(moduleOf(connection, 1)->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(moduleOf(connection, 1)->name, "DRIVEFile");
    EXPECT_EQ(moduleOf(connection, 2)->loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(connection.getVxmUrl(), server.getUrl(modulesPath).toStdString());

    // The catalogue is read twice, the archives fetched once; the module files went to the module cache.
    EXPECT_EQ(server.countRequests(documentsPath + "AllVXM3.lst"), 2);
    EXPECT_EQ(server.countRequests(modulesPath + "COMP.zip"), 1);
    // The version is part of the cache path as a number: 1.0.0 is looked up as 10000 here, and 1.0
    // as 100 in the next test.
    EXPECT_TRUE(juce::File(VxmLoader::getVxmCacheFilePath("COMP", 10000)).existsAsFile());
    EXPECT_EQ(Cache::Load("AllVXM3.lst"), served);
    // Stopped before the listener is removed, so that no callback is under way when checker leaves
    // its scope.
    connection.stop();
    connection.removeListener(&checker);
}

// The cached catalogue's module is in the module cache: the cache-read thread needs no download, which
// the service would refuse once the connection is in its error state.
TEST_F(ServerCatalogue, BrokenCatalogueFromTheServiceLeavesTheCachedCopyInCharge)
{
    struct Case
    {
        const char* name;
        juce::String document;
        std::string error;
    };
    // The first three fail before any model is read, the third because "models" is missing under
    // that spelling. The last is valid JSON and fails later, at an id that is not a hexadecimal
    // number.
    const std::vector<Case> cases{
        {"not JSON", "<html><body>Service unavailable</body></html>", "Unable to parse module catalogue JSON!"},
        {"cut off", R"({"models": [{"modelId": "6E", "effects": [)", "Unable to parse module catalogue JSON!"},
        {"no model array", R"({"vxm_url": "", "modelz": []})", "Unable to parse module catalogue JSON!"},
        {"model id not hexadecimal", R"({"models": [{"modelId": "halo", "modelName": "Served Halo"}]})",
         "Invalid model id"},
    };

    const auto cachedCatalogue = catalogue("Cached Halo", R"({"fileName": "COMP.zip", "version": "1.0"})");
    const auto moduleFile = vxmfixtures::makeModuleFile(vxmfixtures::makeTypicalModule(0x01000010, "CachedComp"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // cacheAll also stores a catalogue, so this test's own copy has to be saved after it.
        cacheAll();
        ASSERT_TRUE(Cache::Save("AllVXM3.lst", cachedCatalogue));
        ASSERT_TRUE(juce::File(VxmLoader::getVxmCacheFilePath("COMP", 100))
                        .replaceWithData(moduleFile.getData(), moduleFile.getSize()));
        serveDocument("AllVXM3.lst", c.document);
        // Forgets the requests of earlier cases, so the zero count at the end speaks for this case
        // alone.
        server.clearRequests();

        auto& connection = connect();
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        // The error comes from the served document and the news from the cache read, which passes
        // the catalogue first. Neither order is fixed, so both are awaited before stopping.
        ASSERT_TRUE(recorder.waitFor("status:ServerError"));
        ASSERT_TRUE(recorder.waitFor("news"));
        connection.stop();
        connection.removeListener(&recorder);

        EXPECT_EQ(Cache::Load("AllVXM3.lst"), cachedCatalogue);
        // The single report belongs to the cached catalogue; the broken one must not add a second.
        EXPECT_EQ(recorder.count("serverInfo"), 1);
        EXPECT_EQ(recorder.count("status:Online"), 0);
        EXPECT_TRUE(hasErrorContaining(connection, c.error));

        ASSERT_NE(connection.findModelInfo(haloModelId), nullptr);
        EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Cached Halo");
        ASSERT_NE(moduleOf(connection, 0), nullptr);
        EXPECT_EQ(moduleOf(connection, 0)->loadState.load(), VxmEffect::Loaded);
        EXPECT_EQ(moduleOf(connection, 0)->name, "CachedComp");
        EXPECT_EQ(server.countRequests(modulesPath + "COMP.zip"), 0);
    }
}

TEST_F(ServerCatalogue, UnusableCatalogueLeavesTablesAndModulesAsTheyWere)
{
    serveModule("COMP", 0x01000010);
    auto& connection = connect();
    connection.addListener(&listener);
    // Passing true makes the call report to listeners, hence the count of one. Nothing is started:
    // the document is processed on the test's own thread.
    connection.processServerInfo(catalogue("Good", R"({"fileName": "COMP.zip", "version": "1.0"})"), true);
    ASSERT_EQ(listener.count("serverInfo"), 1);
    // Kept to compare pointers later: the same object must still be in place, not an equal one
    // built anew.
    const auto before = connection.findModelInfo(haloModelId);
    ASSERT_NE(moduleOf(connection, 0), nullptr);

    // The third text has a new address and a usable first model before the bad id "zz", so it
    // shows that nothing is applied until the whole list is accepted. The last nests 100000 arrays
    // to strain the parser.
    const std::vector<juce::String> unusable{
        "",
        "{\"models\": 7}",
        R"({"vxm_url": "http://127.0.0.1:1/elsewhere/", "models": [{"modelId": "6E"}, {"modelId": "zz"}]})",
        juce::String::repeatedString("[", 100000),
    };
    for (const auto& text : unusable)
    {
        // Cut to 40 characters so that the long bracket text does not flood the failure output.
        SCOPED_TRACE(text.substring(0, 40));
        EXPECT_THROW(connection.processServerInfo(text, true), ServerStatus);
    }

    EXPECT_EQ(connection.findModelInfo(haloModelId), before);
    EXPECT_EQ(connection.getVxmUrl(), server.getUrl(modulesPath).toStdString());
    EXPECT_EQ(moduleOf(connection, 0)->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(listener.count("serverInfo"), 1);
    connection.removeListener(&listener);
}

TEST_F(ServerCatalogue, ModuleWithAnUnsafeFileNameIsSkippedAndReported)
{
    serveModule("COMP", 0x01000010);
    auto& connection = connect();
    connection.processServerInfo(catalogue("Halo", R"(
        {"fileName": "../../outside.zip", "version": "1.0"},
        {"fileName": "COMP.zip", "version": "1.0"})"),
                                 false);

    ASSERT_NE(connection.findModelInfo(haloModelId), nullptr);
    ASSERT_EQ(connection.findModelInfo(haloModelId)->effects.effects.size(), 1u);
    // The skipped entry leaves no gap: COMP was listed second but sits at index 0.
    EXPECT_EQ(moduleOf(connection, 0)->fileName, "COMP.zip");
    EXPECT_TRUE(hasErrorContaining(connection, "../../outside.zip"));
    // Beyond being left out of the table, the rejected name must not have led to a request either.
    for (const auto& request : server.getRequests())
        EXPECT_FALSE(request.path.contains("outside")) << request.path;
}
} // namespace
