#include "standins/TestWebServer.h"
#include "tests/library/ServerTestSupport.h"

using namespace servertest;
using Events = std::vector<std::string>;

namespace
{
const juce::String documentsPath = "/archive/VXMM/";
const juce::String probePath = "/probe";

// The web service's documents as plain files under a document root, the probe page beside them.
class ServerConnectionOnline : public ServerConnectionFixture
{
protected:
    void SetUp() override
    {
        ServerConnectionFixture::SetUp();
        serve("AppVersion.lst", Documents::appVersions("3.1.0"));
        serve("ModelVersion2.lst", Documents::modelVersions("1.20"));
        serve("AllVXM3.lst", Documents::catalogue("Served Halo"));
        serve("news/PX3Newsnav_e.txt", Documents::news("Served news"));
        serve("news/PX3Newsnav_j.txt", Documents::news("Served Japanese news"));
        root.getChild("probe").replaceWithText("<html>probe</html>");

        server.setDocumentRoot(root.get());
        ASSERT_TRUE(server.start(0));
    }

    void TearDown() override
    {
        ServerConnectionFixture::TearDown();
        server.stop();
    }

    void serve(const juce::String& name, const juce::String& text)
    {
        auto file = root.get().getChildFile("archive/VXMM").getChildFile(name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
        served[name.toStdString()] = text;
    }

    ServerConnection::Options options() const { return fastOptions(server.getBaseUrl(), server.getUrl(probePath)); }

    // The documents requested so far, in order, without the probe.
    Events documentRequests() const
    {
        Events names;
        for (const auto& request : server.getRequests())
            if (request.path.startsWith(documentsPath))
                names.push_back(request.path.fromFirstOccurrenceOf(documentsPath, false, false).toStdString());
        return names;
    }

    ServerConnection& startConnection()
    {
        auto& connection = makeConnection(options());
        connection.addListener(&listener);
        connection.start();
        return connection;
    }

    testkit::ScopedTempFolder root;
    TestWebServer server;
    std::map<std::string, juce::String> served;
};
} // namespace

TEST_F(ServerConnectionOnline, FetchReadsEveryDocumentInOrderReportsThemAndReplacesTheCachedCopies)
{
    cacheAll();
    auto& connection = startConnection();
    ASSERT_TRUE(listener.waitFor("status:Online"));

    EXPECT_EQ(documentRequests(),
              (Events{"AppVersion.lst", "ModelVersion2.lst", "AllVXM3.lst", "AllVXM3.lst", "news/PX3Newsnav_e.txt"}));
    EXPECT_EQ(listener.getEvents(), (Events{"status:Initial", "status:Fetching", "appVersion", "modelVersion",
                                            "serverInfo", "news", "status:Online"}));

    for (const auto& name : Events{"AppVersion.lst", "ModelVersion2.lst", "AllVXM3.lst", "news/PX3Newsnav_e.txt"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(Cache::Load(name), served[name]);
    }

    EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Served Halo");
    EXPECT_EQ(connection.getAppVersion().appVersionMac, "3.1.0");
    EXPECT_EQ(connection.getModelVersion(haloModelId), "1.20");
    EXPECT_EQ(listener.getLastNews().getChild(0)["name"].toString(), "Served news");
    EXPECT_TRUE(connection.getErrors().empty());
}

TEST_F(ServerConnectionOnline, VersionListsAreDownloadedOnlyWhileTheirNoticesAreOn)
{
    struct Case
    {
        bool notifyNewApp;
        bool notifyNewFirmware;
        Events requests;
        Events reports;
    };
    const std::vector<Case> cases{
        {true, true, {"AppVersion.lst", "ModelVersion2.lst"}, {"appVersion", "modelVersion"}},
        {false, true, {"ModelVersion2.lst"}, {"modelVersion"}},
        {true, false, {"AppVersion.lst"}, {"appVersion"}},
        {false, false, {}, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String((int)c.notifyNewApp) + "/" + juce::String((int)c.notifyNewFirmware));
        AppSettings::setNotifyNewApp(c.notifyNewApp);
        AppSettings::setNotifyNewFirmware(c.notifyNewFirmware);
        server.clearRequests();

        ServerConnection connection(options());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor("status:Online"));
        connection.stop();

        auto expectedRequests = c.requests;
        for (const char* name : {"AllVXM3.lst", "AllVXM3.lst", "news/PX3Newsnav_e.txt"})
            expectedRequests.push_back(name);
        EXPECT_EQ(documentRequests(), expectedRequests);

        auto expectedEvents = Events{"status:Initial", "status:Fetching"};
        expectedEvents.insert(expectedEvents.end(), c.reports.begin(), c.reports.end());
        for (const char* event : {"serverInfo", "news", "status:Online"})
            expectedEvents.push_back(event);
        EXPECT_EQ(recorder.getEvents(), expectedEvents);
    }
}

TEST_F(ServerConnectionOnline, NewsFileIsEnglishOnlyForExactlyEn)
{
    for (const auto& [language, newsFile] :
         std::vector<std::pair<std::string, std::string>>{{"en", "news/PX3Newsnav_e.txt"},
                                                          {"ja", "news/PX3Newsnav_j.txt"},
                                                          {"en-US", "news/PX3Newsnav_j.txt"},
                                                          {"<nonexist>", "news/PX3Newsnav_e.txt"}})
    {
        SCOPED_TRACE(language);
        AppSettings::setLanguage(language);
        server.clearRequests();

        ServerConnection connection(options());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor("status:Online"));
        connection.stop();

        EXPECT_EQ(documentRequests().back(), newsFile);
        EXPECT_EQ(Cache::Load(newsFile), served[newsFile]);
    }
}

TEST_F(ServerConnectionOnline, FailedDocumentFallsBackToTheCacheAndKeepsTheCachedCopy)
{
    struct Case
    {
        const char* name;
        std::string failingDocument;
        TestWebServer::Behaviour behaviour;
    };
    const std::vector<Case> cases{
        {"catalogue 404", "AllVXM3.lst", TestWebServer::Behaviour::notFound()},
        {"catalogue empty", "AllVXM3.lst", TestWebServer::Behaviour::emptyOk()},
        {"catalogue not JSON", "AllVXM3.lst", TestWebServer::Behaviour::withStatus(200, "<html>Welcome</html>")},
        {"catalogue cut off", "AllVXM3.lst", TestWebServer::Behaviour::truncated()},
        {"catalogue server error", "AllVXM3.lst", TestWebServer::Behaviour::withStatus(503, R"({"models":[]})")},
        {"news 404", "news/PX3Newsnav_e.txt", TestWebServer::Behaviour::notFound()},
        {"news redirected to a 404", "news/PX3Newsnav_e.txt", TestWebServer::Behaviour::redirectTo("/gone")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        cacheAll();
        const auto cachedCopy = Cache::Load(c.failingDocument);
        server.clearBehaviours();
        server.setBehaviour(documentsPath + c.failingDocument, c.behaviour);

        ServerConnection connection(options());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor("status:ServerError"));
        ASSERT_TRUE(recorder.waitFor("news"));
        connection.stop();

        EXPECT_EQ(Cache::Load(c.failingDocument), cachedCopy);
        EXPECT_EQ(recorder.count("status:Online"), 0);
        EXPECT_FALSE(connection.getErrors().empty());

        // The cache-read thread reported the cached catalogue (the served one when it had been fetched).
        const bool catalogueFailed = c.failingDocument == "AllVXM3.lst";
        EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, catalogueFailed ? "Cached Halo" : "Served Halo");
        EXPECT_EQ(recorder.getLastNews().getChild(0)["name"].toString(), "Cached news");
    }
}

TEST_F(ServerConnectionOnline, ADocumentCutOffWhereItStillParsesIsNotCached)
{
    // The connection closes right after the JSON, before the padding its length announced: what
    // arrived parses, yet the body is not whole.
    cacheAll();
    const std::string newsFile = "news/PX3Newsnav_e.txt";
    const auto cachedCopy = Cache::Load(newsFile);
    const auto whole = Documents::news("Cut news");
    serve(newsFile, whole + juce::String::repeatedString(" ", 400));
    server.setBehaviour(documentsPath + newsFile, TestWebServer::Behaviour::truncated((int)whole.getNumBytesAsUTF8()));

    startConnection();
    ASSERT_TRUE(listener.waitFor("status:ServerError"));
    ASSERT_TRUE(listener.waitFor("news"));

    EXPECT_EQ(Cache::Load(newsFile), cachedCopy);
    EXPECT_EQ(listener.getLastNews().getChild(0)["name"].toString(), "Cached news");
}

TEST_F(ServerConnectionOnline, DocumentsFetchedBeforeAFailureAreCached)
{
    cacheAll();
    server.setBehaviour(documentsPath + "AllVXM3.lst", TestWebServer::Behaviour::notFound());
    startConnection();
    ASSERT_TRUE(listener.waitFor("status:ServerError"));
    ASSERT_TRUE(listener.waitFor("news"));

    EXPECT_EQ(Cache::Load("AppVersion.lst"), served["AppVersion.lst"]);
    EXPECT_EQ(Cache::Load("ModelVersion2.lst"), served["ModelVersion2.lst"]);
    EXPECT_EQ(Cache::Load("AllVXM3.lst"), Documents::catalogue("Cached Halo"));
}

TEST_F(ServerConnectionOnline, StalledDownloadTimesOutIntoServerError)
{
    cacheAll();
    auto connectionOptions = options();
    connectionOptions.downloadTimeoutMs = 300;
    server.setBehaviour(documentsPath + "AllVXM3.lst", TestWebServer::Behaviour::stall());

    auto& connection = makeConnection(connectionOptions);
    connection.addListener(&listener);
    connection.start();

    ASSERT_TRUE(listener.waitFor("status:ServerError", 1, 5000));
    ASSERT_TRUE(listener.waitFor("serverInfo"));
    EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Cached Halo");
}

TEST_F(ServerConnectionOnline, StopEndsADownloadInProgressWithoutFurtherReports)
{
    auto connectionOptions = options();
    connectionOptions.downloadTimeoutMs = 60000;
    server.setBehaviour(documentsPath + "AllVXM3.lst", TestWebServer::Behaviour::stall());

    auto& connection = makeConnection(connectionOptions);
    connection.addListener(&listener);
    connection.start();
    ASSERT_TRUE(server.waitForRequest(documentsPath + "AllVXM3.lst", 5000));

    const auto before = juce::Time::getMillisecondCounter();
    connection.stop();
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 3000u);

    const auto heard = listener.getEvents();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "status:ServerError"), 0);
    EXPECT_EQ(heard.back(), "modelVersion");
    testkit::waitUntil([] { return false; }, 100);
    EXPECT_EQ(listener.getEvents(), heard);
}

TEST_F(ServerConnectionOnline, ListenerHearsTheNetworkGoAndComeBack)
{
    auto& connection = startConnection();
    ASSERT_TRUE(listener.waitFor("status:Online"));

    server.setRefusingConnections(true);
    ASSERT_TRUE(listener.waitFor("status:NoConnection"));

    server.setRefusingConnections(false);
    ASSERT_TRUE(listener.waitFor("status:Online", 2));
    connection.stop();

    EXPECT_EQ(listener.getEvents(),
              (Events{"status:Initial", "status:Fetching", "appVersion", "modelVersion", "serverInfo", "news",
                      "status:Online", "status:NoConnection", "status:Fetching", "appVersion", "modelVersion",
                      "serverInfo", "news", "status:Online"}));
}

TEST_F(ServerConnectionOnline, ServerErrorIsRetriedWhenTheNetworkComesBack)
{
    server.setBehaviour(documentsPath + "AllVXM3.lst", TestWebServer::Behaviour::notFound());
    startConnection();
    ASSERT_TRUE(listener.waitFor("status:ServerError"));

    // While the probe keeps succeeding nothing is fetched again.
    server.clearRequests();
    server.clearBehaviours();
    testkit::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(documentRequests().empty());

    server.setRefusingConnections(true);
    ASSERT_TRUE(listener.waitFor("status:NoConnection"));
    server.setRefusingConnections(false);
    ASSERT_TRUE(listener.waitFor("status:Online"));
    EXPECT_EQ(Cache::Load("AllVXM3.lst"), served["AllVXM3.lst"]);
}

TEST_F(ServerConnectionOnline, ListenerAddedWhenOnlineIsToldOnlineOnTheAddingThread)
{
    auto& connection = startConnection();
    ASSERT_TRUE(listener.waitFor("status:Online"));

    struct ThreadRecorder : ConnectionListener
    {
        void serverStatusChanged(ServerStatus status) override
        {
            heard.push_back(status);
            thread = std::this_thread::get_id();
        }
        std::vector<ServerStatus> heard;
        std::thread::id thread;
    } late;

    EXPECT_TRUE(connection.addListener(&late));
    EXPECT_EQ(late.heard, std::vector<ServerStatus>{ServerStatus::Online});
    EXPECT_EQ(late.thread, std::this_thread::get_id());
    connection.removeListener(&late);
}

TEST_F(ServerConnectionOnline, ProbeFollowsAtMostFiveRedirects)
{
    for (const auto& [hops, online] : std::vector<std::pair<int, bool>>{{5, true}, {6, false}})
    {
        SCOPED_TRACE(hops);
        auto connectionOptions = options();
        connectionOptions.endpoints.probeUrl =
            server.setRedirectChain("/hop" + juce::String(hops), hops, server.getUrl(probePath));

        ServerConnection connection(connectionOptions);
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor(online ? "status:Online" : "status:NoConnection"));
        connection.stop();
    }
}

TEST_F(ServerConnectionOnline, RestartedConnectionMonitorsAgain)
{
    auto& connection = startConnection();
    ASSERT_TRUE(listener.waitFor("status:Online"));
    connection.stop();
    connection.stop();

    connection.start();
    server.setRefusingConnections(true);
    EXPECT_TRUE(listener.waitFor("status:NoConnection"));
}
