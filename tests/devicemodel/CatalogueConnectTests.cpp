/*
 * Runs the device model against a simulated pedal and a local web server whose catalogue has a
 * newer version of one module. SetUp fills the server's folder, builds both ends and registers a
 * listener, but starts nothing. Each test calls connection->start(); the server's report then
 * reaches the listener, which initialises the model, and the model connects to the pedal. Much of
 * this happens on other threads, so tests wait for a condition before they read the recorder or
 * the pedal's counts.
 */
#include "tests/devicemodel/ConnectFixture.h"

#include "common/VersionNumber.h"
#include "library/AppSettings.h"
#include "library/ServerConnection.h"
#include "standins/PedalSetup.h"
#include "standins/TestWebServer.h"
#include "standins/VxmFixtures.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace connecttest;

// The main content's part: the device model starts once the server's documents are in, on the thread
// that reports them.
class StartsTheModel : public ConnectionListener
{
public:
    explicit StartsTheModel(PX& model) : px(model) {}
    void serverInfoReceived() override
    {
        // Counted before Initialize() runs, so a test that sees the number go up knows that the
        // call is about to begin, not that it has finished.
        ++reports;
        px.Initialize();
    }

    // Atomic because the reporting thread raises it while a test polls it.
    std::atomic<int> reports{0};

private:
    // Only a reference: the model has to outlive this listener's registration, which TearDown ends
    // before stopping the model.
    PX& px;
};

// The pedal's demo modules, all in the web service's catalogue; the catalogue's delay is newer than the
// pedal's.
class CatalogueConnectTest : public ConnectFixture
{
protected:
    // The demo's delay, at 2.00 on the pedal.
    static constexpr size_t newerIndex = 2;
    // Has to differ from the demo's 2.00 and be four characters long at most, the width that
    // pedalListVersionOf reads.
    static constexpr const char* newerVersion = "2.10";

    void SetUp() override
    {
        // The data folder is pointed at the temporary one before the settings are opened. TearDown
        // goes the other way round: it closes the settings and then resets the folder.
        ServerConnection::setLocalDataFolder(localData.get());
        AppSettings::open(AppSettings::getFileOptions());

        juce::String effects;
        const auto pedalModules = unseenModules();
        // spec is a copy, so the new version goes into the catalogue only and pedalModules keeps
        // the old one for the pedal.
        for (auto spec : pedalModules)
        {
            // The size before the push is the index this module will get: with two already stored,
            // the next one is index 2.
            if (catalogueModules.size() == newerIndex)
                spec.version = newerVersion;
            catalogueModules.push_back(spec);
            if (effects.isNotEmpty())
                effects << ",";
            effects << R"({"fileName":")" << spec.baseName << R"(.zip","typename":")" << spec.displayName
                    << R"(","version":")" << spec.version << R"(","type":")"
                    << juce::String::toHexString(static_cast<int>(spec.effectId)).paddedLeft('0', 8) << "\"}";
            // The archive is made from the changed spec, so the newer module's file differs from
            // the one on the pedal just as its catalogue entry does.
            write("archive/VXMM/VXMF3/" + spec.baseName + ".zip",
                  vxmfixtures::makeZip({{spec.baseName + ".VX2", pedalsetup::moduleFile(spec)}}));
        }
        // The id is hexadecimal text here; the tests ask for the same model as 0x6E.
        write("archive/VXMM/AllVXM3.lst", R"({"models":[{"modelId":"6E","modelName":"Halo","editor":true,)"
                                          R"("patch":false,"effects":[)" +
                                              effects + "]}]}");
        write("archive/VXMM/AppVersion.lst", R"({"apps":[]})");
        write("archive/VXMM/ModelVersion2.lst", R"({"models":[{"modelId":"6E","modelVersion":"1.00"}]})");
        write("archive/VXMM/news/PX3Newsnav_e.txt", R"({"models":[]})");
        write("archive/VXMM/news/PX3Newsnav_j.txt", R"({"models":[]})");
        write("probe", "<html>probe</html>");
        server.setDocumentRoot(root.get());
        ASSERT_TRUE(server.start(0));

        pedalsetup::Options pedalOptions;
        // The unchanged specs, so the pedal starts with one module behind the catalogue.
        pedalOptions.modules = pedalModules;
        pedal = std::make_unique<SimulatedPedal>(*backend, pedalsetup::build(pedalOptions));
        px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
        px->setModuleLoadTimeoutMs(5000);
        recorder = std::make_unique<testkit::ModelRecorder>(px.get());
        px->addListener(recorder.get());

        ServerConnection::Options options;
        // The addresses are asked for after server.start(), once the server is up.
        options.endpoints.serverBaseUrl = server.getBaseUrl();
        options.endpoints.probeUrl = server.getUrl("probe");
        // Short, so that the return of the network in the offline test is noticed quickly.
        options.monitorPeriodMs = 40;
        options.probeTimeoutMs = 1000;
        options.downloadTimeoutMs = 2000;
        connection = std::make_unique<ServerConnection>(options);
        connection->connectModuleLoader(VxmLoader::getShared());
        px->setServerModuleLookup(
            [this](uint32_t modelId) -> std::optional<std::vector<VxmEffect*>>
            {
                const auto model = connection->findModelInfo(modelId);
                // No value means that the model isn't known, as when no catalogue could be
                // fetched. That is different from a known model with an empty list of modules.
                if (model == nullptr)
                    return std::nullopt;
                return model->effects.effects;
            });
        starter = std::make_unique<StartsTheModel>(*px);
        // Registered while the connection is still idle, so the first report can't be missed. It
        // also lets a test change the server before it calls start().
        connection->addListener(starter.get());
    }

    void TearDown() override
    {
        // The connection goes first so that it can't set the model off again, and its listener is
        // removed before the model stops. Loads still running are joined before the server they
        // may read from is shut down.
        connection->stop();
        connection->removeListener(starter.get());
        px->Stop();
        VxmLoader::getShared().cancelAndJoinLoads();
        server.stop();
        AppSettings::close();
        ServerConnection::setLocalDataFolder({});
    }

    void write(const juce::String& path, const juce::String& text)
    {
        const auto file = root.getChild(path);
        file.getParentDirectory().createDirectory();
        // On failure ASSERT_TRUE leaves this helper at once, which gtest permits only because it
        // returns void.
        ASSERT_TRUE(file.replaceWithText(text));
    }

    void write(const juce::String& path, const juce::MemoryBlock& data)
    {
        const auto file = root.getChild(path);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithData(data.getData(), data.getSize()));
    }

    const pedalsetup::ModuleSpec& newer() const { return catalogueModules[newerIndex]; }

    // Finds the module's entry in the list file on the pedal and returns its version text. The
    // result is empty if the list or the name isn't there, or if the entry is cut off.
    std::string pedalListVersionOf(const std::string& baseName) const
    {
        const auto list = pedal->getFlashFile("FLST_SEQ.VT2");
        if (!list)
            return {};
        const std::string fileName = baseName + ".VX2";
        const auto at = std::search(list->begin(), list->end(), fileName.begin(), fileName.end());
        // An entry needs 17 bytes from the start of the name: 13 for the name field and four for
        // the version.
        if (at == list->end() || list->end() - at < 17)
            return {};
        // The offset counts from the start of the name, so its length doesn't matter. A version
        // shorter than four characters ends at its NUL: \"2.1\" and a NUL gives \"2.1\".
        std::string version(at + 13, at + 17);
        return version.substr(0, version.find('\0'));
    }

    // Members are destroyed in reverse order, so the folders declared first outlast the server and
    // the connection that use them.
    testkit::ScopedTempFolder localData;
    testkit::ScopedTempFolder root;
    TestWebServer server;
    std::vector<pedalsetup::ModuleSpec> catalogueModules;
    std::unique_ptr<ServerConnection> connection;
    std::unique_ptr<StartsTheModel> starter;
};

TEST_F(CatalogueConnectTest, ConnectsWithTheCatalogueModulesAndRewritesTheOutdatedOneOnce)
{
    connection->start();
    ASSERT_TRUE(waitForConnected(15000)) << px->getLastError();
    // Listeners hear of the state once it is set, after the step that set it has let go of its locks.
    ASSERT_TRUE(waitForHeard(DeviceState::Connected));

    // The outdated module is found during the first Loading. Rewriting it is a state of its own,
    // and loading is gone through again before Connected.
    EXPECT_EQ(recorder->states(), (std::vector<DeviceState>{DeviceState::Loading, DeviceState::UpgradingFx,
                                                            DeviceState::Loading, DeviceState::Connected}));
    // The report is awaited separately, because seeing Connected doesn't prove that it has been
    // delivered. It is then copied once, and the checks below use that copy.
    ASSERT_TRUE(testkit::waitUntil([&] { return recorder->updateReports().size() == 1; }));
    const auto reports = recorder->updateReports();
    ASSERT_EQ(reports[0].size(), 1u);
    EXPECT_EQ(reports[0][0].name, newer().displayName);
    EXPECT_EQ(reports[0][0].deviceVersion, "2.00");
    EXPECT_EQ(reports[0][0].writtenVersion, newerVersion);

    // The newer file is on the pedal and its list says so; nothing was read from the pedal but the list.
    EXPECT_EQ(countSentFor(bytes::openForWriting, newer().fileName()), 1u);
    const auto newerFile = pedalsetup::moduleFile(newer());
    const auto* newerBytes = static_cast<const uint8_t*>(newerFile.getData());
    // The whole file is compared, so a write that was cut short or damaged would show even with
    // the right version in the list.
    EXPECT_EQ(pedal->getFlashFile(newer().fileName()), MidiBytes(newerBytes, newerBytes + newerFile.getSize()));
    EXPECT_EQ(pedalListVersionOf(newer().baseName), newerVersion);
    // One read is enough for the list. The modules themselves came from the web service, so a
    // second read would mean that the catalogue wasn't used.
    EXPECT_EQ(countSent(bytes::openForReading), 1u);

    const auto effects = px->getEffectsCopy();
    ASSERT_EQ(effects.effects.size(), catalogueModules.size());
    // Compared by index, so the model must also keep the order of the catalogue.
    for (size_t i = 0; i < catalogueModules.size(); ++i)
    {
        const auto& spec = catalogueModules[i];
        const VxmEffect* module = effects.effects[i];
        SCOPED_TRACE(spec.baseName);
        EXPECT_EQ(module->effectId, spec.effectId);
        EXPECT_EQ(module->loadState.load(), VxmEffect::Loaded);
        EXPECT_EQ(module->deviceStatus, VxmEffect::OnDevice);
        EXPECT_EQ(module->versionText, spec.version);
        EXPECT_FALSE(module->deviceParams.empty()) << "known by name when the descriptions came";
    }
    for (const auto& patch : px->getPatchesCopy())
        EXPECT_TRUE(patch.missingModules.empty()) << patch.name;

    const auto state = pedal->getState();
    EXPECT_TRUE(state.asyncMode);
    EXPECT_TRUE(state.syncMode);
    EXPECT_TRUE(state.audioEnabled);

    // The next connect finds the pedal up to date.
    px->Disconnect();
    EXPECT_FALSE(pedal->getState().syncMode);
    // Nothing else is called between the disconnect and the wait, so the model has to connect
    // again by itself after this.
    px->resetErrors();
    ASSERT_TRUE(waitForConnected());
    // The pedal's record wasn't cleared, so this counts both connects: still 1 means that the
    // second one wrote nothing.
    EXPECT_EQ(countSentFor(bytes::openForWriting, newer().fileName()), 1u);
    EXPECT_EQ(recorder->updateReports().size(), 1u);
}

TEST_F(CatalogueConnectTest, ALaterServerReportWhileConnectedReadsTheListAgain)
{
    connection->start();
    ASSERT_TRUE(waitForConnected(15000)) << px->getLastError();
    // The connect's own usage count tells of the list too; wait for it before listening for the next.
    ASSERT_TRUE(testkit::waitUntil([&] { return !recorder->threads("effectListChanged").empty(); }));
    // Both records are emptied only once the traffic has died down, so the counts further on
    // belong to the second report.
    ASSERT_TRUE(backend->waitUntilIdle());
    pedal->clearReceived();
    recorder->clear();

    // The same catalogue fetched again (the network came back): a second Initialize on the fetch thread.
    connection->stop();
    // Starting again makes the connection report a second time while the model is still connected,
    // which takes the count to 2.
    connection->start();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return starter->reports.load() >= 2; }, 15000));
    // A late notice of the first connect may come in too: wait for the read itself, then for quiet.
    ASSERT_TRUE(testkit::waitUntil([&] { return countSent(bytes::openForReading) >= 1; }));
    ASSERT_TRUE(testkit::waitUntil([&] { return !recorder->threads("effectListChanged").empty(); }));
    ASSERT_TRUE(testkit::waitUntil([&] { return backend->waitUntilIdle() && px->isQuiet(); }));
    // One new read and no write: the list is checked again, but the module rewritten during the
    // first connect is now up to date.
    EXPECT_EQ(countSent(bytes::openForReading), 1u);
    EXPECT_EQ(countSentFor(bytes::openForWriting, newer().fileName()), 0u);
    EXPECT_EQ(px->getState(), DeviceState::Connected);
    EXPECT_NE(connection->getStatus(), ServerStatus::ServerError);
}
TEST_F(CatalogueConnectTest, OfflineFirstStartConnectsFromThePedalAndUpdatesOnceTheServiceIsBack)
{
    // Nothing cached and the service (the probe with it) refusing connections.
    server.setRefusingConnections(true);
    connection->start();
    ASSERT_TRUE(waitForConnected(15000)) << px->getLastError();
    ASSERT_TRUE(waitForHeard(DeviceState::Connected));
    EXPECT_EQ(connection->getStatus(), ServerStatus::NoConnection);
    // With no model found the lookup gives no value, and the model has to take the modules from
    // the pedal.
    EXPECT_EQ(connection->findModelInfo(0x6E), nullptr);
    // No UpgradingFx this time: without a catalogue there is no newer version to compare with, so
    // the 2.00 module is left as it is.
    EXPECT_EQ(recorder->states(), (std::vector<DeviceState>{DeviceState::Loading, DeviceState::Connected}));
    EXPECT_TRUE(recorder->updateReports().empty());

    // The modules came from the pedal, at the pedal's versions.
    const auto fromPedal = px->getEffectsCopy();
    ASSERT_EQ(fromPedal.effects.size(), catalogueModules.size());
    for (const auto* module : fromPedal.effects)
        EXPECT_EQ(module->loadState.load(), VxmEffect::Loaded) << module->fileName;
    ASSERT_TRUE(backend->waitUntilIdle());
    // Cleared after the pedal is idle, so the single update report awaited below can come only
    // from the return of the service.
    recorder->clear();

    // The service comes back: its catalogue is read and the outdated module is rewritten, as at a start
    // with the service there.
    server.setRefusingConnections(false);
    // start() isn't called again. The connection's own monitor has to notice that the probe
    // answers and fetch the catalogue.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return connection->getStatus() == ServerStatus::Online; }, 15000));
    ASSERT_TRUE(testkit::waitUntil([&] { return recorder->updateReports().size() == 1; }, 15000));
    const auto reports = recorder->updateReports();
    ASSERT_EQ(reports[0].size(), 1u);
    EXPECT_EQ(reports[0][0].deviceVersion, "2.00");
    EXPECT_EQ(reports[0][0].writtenVersion, newerVersion);
    // The update report may arrive while the model is still busy with the rewrite, so the return
    // to Connected gets its own wait.
    ASSERT_TRUE(testkit::waitUntil([&] { return px->getState() == DeviceState::Connected; }, 5000));
    EXPECT_EQ(pedalListVersionOf(newer().baseName), newerVersion);
    EXPECT_NE(connection->findModelInfo(0x6E), nullptr);
}
} // namespace
