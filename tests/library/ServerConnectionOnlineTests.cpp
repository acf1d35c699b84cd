/*
 * Runs a ServerConnection against a real web server on this machine and checks which documents it
 * requests, what its listeners hear, and what ends up in the cache. The fixture writes the
 * documents to a temporary folder, serves them, and remembers their text so tests can compare it
 * with the cache. Tests then script failures per path or make the server refuse connections, and
 * wait for named events before asserting, because the connection works on its own threads. Served
 * and cached texts differ on purpose ("Served Halo" against "Cached Halo"), so a value shows where
 * it came from. Cases that share one test each build a fresh connection and recorder.
 */
#include "standins/TestWebServer.h"
#include "tests/library/ServerTestSupport.h"

#include <algorithm>

using namespace servertest;
using Events = std::vector<std::string>;

namespace
{
// Must match the folder that serve() writes to, since the server maps URL paths onto the document
// root. The closing slash lets tests append a document name directly and lets documentRequests()
// cut the prefix off cleanly.
const juce::String documentsPath = "/archive/VXMM/";
const juce::String probePath = "/probe";

// The web service's documents as plain files under a document root, the probe page beside them.
class ServerConnectionOnline : public ServerConnectionFixture
{
protected:
    // The files are in place before the server starts. Port 0 asks the system for a free port, so
    // the base URL is known only after start() and options() must not be called earlier. A failed
    // ASSERT here keeps the test body from running.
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

    // Undoes SetUp in reverse: the base fixture is torn down while the server still answers, and
    // the server stops last.
    void TearDown() override
    {
        ServerConnectionFixture::TearDown();
        server.stop();
    }

    // Writes a document and records its text as the expected content. The name may hold a
    // subfolder, as in "news/PX3Newsnav_e.txt", so the parent folder is created first. Serving a
    // name again replaces both the file and the expectation.
    void serve(const juce::String& name, const juce::String& text)
    {
        auto file = root.get().getChildFile("archive/VXMM").getChildFile(name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
        served[name.toStdString()] = text;
    }

    // Built anew on each call, so a test can change timeouts or the probe URL in its own copy
    // without affecting others.
    ServerConnection::Options options() const { return fastOptions(server.getBaseUrl(), server.getUrl(probePath)); }

    // The documents requested so far, without the probe, sorted: they are fetched side by side.
    Events documentRequests() const
    {
        Events names;
        // "/archive/VXMM/news/PX3Newsnav_e.txt" becomes "news/PX3Newsnav_e.txt". Repeated requests
        // are kept, because tests check how often a document was asked for.
        for (const auto& request : server.getRequests())
            if (request.path.startsWith(documentsPath))
                names.push_back(request.path.fromFirstOccurrenceOf(documentsPath, false, false).toStdString());
        // Plain byte order puts capitals before small letters, so the "news/" entries come last.
        // Expected lists must be written in that same order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The listener is added before start(), so its record begins with "status:Initial" and misses
    // nothing that follows. Tests that need other options repeat these steps themselves.
    ServerConnection& startConnection()
    {
        auto& connection = makeConnection(options());
        connection.addListener(&listener);
        connection.start();
        return connection;
    }

    // Declared before the server and therefore destroyed after it, so the folder exists for as
    // long as the server may read from it.
    testkit::ScopedTempFolder root;
    TestWebServer server;
    std::map<std::string, juce::String> served;
};
} // namespace

TEST_F(ServerConnectionOnline, FetchReadsEveryDocumentReportsThemInOrderAndReplacesTheCachedCopies)
{
    // Fills the cache with texts unlike the served ones, so finding the served text afterwards
    // proves that the copy was replaced.
    cacheAll();
    auto& connection = startConnection();
    ASSERT_TRUE(listener.waitFor("status:Online"));

    // One fetch asks for the catalogue twice, hence the doubled "AllVXM3.lst" here and in the
    // other request lists.
    EXPECT_EQ(documentRequests(),
              (Events{"AllVXM3.lst", "AllVXM3.lst", "AppVersion.lst", "ModelVersion2.lst", "news/PX3Newsnav_e.txt"}));
    // The requests run in parallel and may finish in any order, but the reports must come in this
    // fixed sequence, with Online only after the last of them.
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
        // Just the version lists this case adds; the catalogue and the news are requested in each
        // case and are added below.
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
        // The settings are in place before the connection starts, so its first fetch already
        // follows them.
        AppSettings::setNotifyNewApp(c.notifyNewApp);
        AppSettings::setNotifyNewFirmware(c.notifyNewFirmware);
        // The server is shared by the cases, so its log is emptied to count this case's requests
        // alone.
        server.clearRequests();

        ServerConnection connection(options());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor("status:Online"));
        // The recorder is declared after the connection and is destroyed first, so the connection
        // has to stop reporting to it before the scope ends.
        connection.stop();

        auto expectedRequests = c.requests;
        for (const char* name : {"AllVXM3.lst", "AllVXM3.lst", "news/PX3Newsnav_e.txt"})
            expectedRequests.push_back(name);
        // With only the firmware notice on, the list becomes AllVXM3.lst, AllVXM3.lst,
        // ModelVersion2.lst, news/PX3Newsnav_e.txt, the order documentRequests() returns.
        std::sort(expectedRequests.begin(), expectedRequests.end());
        EXPECT_EQ(documentRequests(), expectedRequests);

        // Version reports belong between Fetching and serverInfo. A notice that is off leaves no
        // event at all, not even an empty report.
        auto expectedEvents = Events{"status:Initial", "status:Fetching"};
        expectedEvents.insert(expectedEvents.end(), c.reports.begin(), c.reports.end());
        for (const char* event : {"serverInfo", "news", "status:Online"})
            expectedEvents.push_back(event);
        EXPECT_EQ(recorder.getEvents(), expectedEvents);
    }
}

TEST_F(ServerConnectionOnline, NewsFileIsEnglishOnlyForExactlyEn)
{
    // The match on "en" is exact, so "en-US" gets the same file as "ja". The value "<nonexist>" is
    // the exception to the test's name: it also leads to the "_e" file.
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

        const auto requested = documentRequests();
        // Exactly one news file may be requested; fetching both and picking one later would fail
        // here. The rfind call with position 0 is a prefix test.
        EXPECT_EQ(std::count_if(requested.begin(), requested.end(),
                                [](const std::string& name) { return name.rfind("news/", 0) == 0; }),
                  1);
        EXPECT_NE(std::find(requested.begin(), requested.end(), newsFile), requested.end());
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
    // The cases separate the reasons for failure. The 503 carries valid JSON, so the status alone
    // must reject it, while the HTML page comes with 200, so its content alone must.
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
        // Needed for each case, because the documents that did arrive in the previous case have
        // overwritten their cached copies.
        cacheAll();
        const auto cachedCopy = Cache::Load(c.failingDocument);
        // Removes the previous case's failure, so that just one document fails at a time.
        server.clearBehaviours();
        server.setBehaviour(documentsPath + c.failingDocument, c.behaviour);

        ServerConnection connection(options());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor("status:ServerError"));
        // The cached news can arrive later than the status, and stop() would cut it off, so both
        // are awaited first.
        ASSERT_TRUE(recorder.waitFor("news"));
        connection.stop();

        EXPECT_EQ(Cache::Load(c.failingDocument), cachedCopy);
        EXPECT_EQ(recorder.count("status:Online"), 0);
        EXPECT_FALSE(connection.getErrors().empty());

        // The cache-read thread reported the cached catalogue (the served one when it had been fetched).
        const bool catalogueFailed = c.failingDocument == "AllVXM3.lst";
        // When the news fails, the catalogue has already been fetched and cached, so "Served Halo"
        // is found. When the catalogue itself fails, the old copy is used. The news is the cached
        // one in both situations, even where the server could have delivered it.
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
    // The limit counts bytes on the wire, so the UTF-8 length is used and not the number of
    // characters. If the JSON took 300 bytes, the response would announce 700 and end after 300.
    // Only the length check can notice that, since the part received is valid JSON.
    server.setBehaviour(documentsPath + newsFile, TestWebServer::Behaviour::truncated((int)whole.getNumBytesAsUTF8()));

    startConnection();
    ASSERT_TRUE(listener.waitFor("status:ServerError"));
    ASSERT_TRUE(listener.waitFor("news"));

    EXPECT_EQ(Cache::Load(newsFile), cachedCopy);
    EXPECT_EQ(listener.getLastNews().getChild(0)["name"].toString(), "Cached news");
}

// Documents are cached one by one, not as a set: the version lists come before the catalogue in
// the sequence, so they are kept although the fetch as a whole fails.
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
    // Short enough for the test to see the timeout itself; the 5000 ms wait below leaves ample
    // room for slow machines.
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
    // Far longer than the test allows, so a quick end can only come from stop() and not from the
    // timeout.
    connectionOptions.downloadTimeoutMs = 60000;
    server.setBehaviour(documentsPath + "AllVXM3.lst", TestWebServer::Behaviour::stall());

    auto& connection = makeConnection(connectionOptions);
    connection.addListener(&listener);
    connection.start();
    // Both waits are needed: the first proves the stalled download is under way, the second that
    // the last report possible before the catalogue has been heard. Without them the final event
    // checked below would depend on timing.
    ASSERT_TRUE(server.waitForRequest(documentsPath + "AllVXM3.lst", 5000));
    ASSERT_TRUE(listener.waitFor("modelVersion"));

    const auto before = juce::Time::getMillisecondCounter();
    connection.stop();
    // The counter is unsigned, so the difference stays right even if it wraps between the two
    // readings.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 3000u);

    const auto heard = listener.getEvents();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "status:ServerError"), 0);
    EXPECT_EQ(heard.back(), "modelVersion");
    // A condition that is never true makes this a plain 100 ms pause, giving a late report the
    // chance to show up.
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
    // Asks for the second Online, because the first is already in the record and would satisfy the
    // wait at once.
    ASSERT_TRUE(listener.waitFor("status:Online", 2));
    connection.stop();

    // Losing the network adds just the status, with no reports from the cache in between. Its
    // return brings a complete new fetch, including documents that have not changed.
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

    // While the probe keeps succeeding nothing is fetched again: no second fetch starts, and no document is
    // asked for more often than by the one fetch (downloads it cancelled may still reach the server now).
    server.clearBehaviours();
    // This holds only while the retry pause from options() is longer than these 200 ms, since a
    // failed fetch is otherwise repeated after that pause.
    testkit::waitUntil([] { return false; }, 200);
    const auto events = listener.getEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "status:Fetching"), 1);
    const Events oneFetch{"AllVXM3.lst", "AllVXM3.lst", "AppVersion.lst", "ModelVersion2.lst", "news/PX3Newsnav_e.txt"};
    const auto requested = documentRequests();
    juce::StringArray names;
    for (const auto& name : requested)
        names.add(name);
    // Both lists are sorted, as std::includes requires, and repeats count: two requests for
    // AllVXM3.lst fit into oneFetch, a third does not. Fewer requests are accepted, because the
    // failure may have cancelled some. The names are joined only for the failure message.
    EXPECT_TRUE(std::includes(oneFetch.begin(), oneFetch.end(), requested.begin(), requested.end()))
        << names.joinIntoString(" ");

    // Going through NoConnection and back is what starts the new fetch here, which now succeeds
    // because the failure was cleared above.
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

    // Needs no lock, because the call is expected inside addListener() on this very thread, and
    // the status does not change while the server keeps answering.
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
    // The recorder is local to this test while the connection belongs to the fixture, so it has to
    // be removed before it goes out of scope.
    connection.removeListener(&late);
}

// Tests both sides of the limit: five hops still reach the probe page, the sixth is one too many.
// Exceeding it counts as NoConnection, although the server did answer.
TEST_F(ServerConnectionOnline, ProbeFollowsAtMostFiveRedirects)
{
    for (const auto& [hops, online] : std::vector<std::pair<int, bool>>{{5, true}, {6, false}})
    {
        SCOPED_TRACE(hops);
        auto connectionOptions = options();
        // The number in the path gives each case its own chain, so the redirects of one cannot
        // shorten or lengthen the other.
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
    // A second stop() on a stopped connection must do no harm and must not prevent the restart.
    connection.stop();

    connection.start();
    // NoConnection has not occurred before this point, so hearing it proves that the restarted
    // connection is probing again.
    server.setRefusingConnections(true);
    EXPECT_TRUE(listener.waitFor("status:NoConnection"));
}

TEST_F(ServerConnectionOnline, EncodedDocumentsAreReadDecodedOrFailWithAClearError)
{
    struct Case
    {
        const char* name;
        TestWebServer::Behaviour behaviour;
        // True for the encodings the connection can decode, false where the fetch has to fail.
        bool online;
    };
    const std::vector<Case> cases{
        {"gzip", TestWebServer::Behaviour::encoded("gzip"), true},
        {"deflate", TestWebServer::Behaviour::encoded("deflate"), true},
        {"brotli", TestWebServer::Behaviour::encoded("br"), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Empties the cache so that no older copy can stand in: what is found afterwards came from
        // this case's downloads or is absent.
        Cache::getCacheFolder().deleteRecursively();
        server.clearBehaviours();
        for (const char* name : {"AppVersion.lst", "ModelVersion2.lst", "AllVXM3.lst", "news/PX3Newsnav_e.txt"})
            server.setBehaviour(documentsPath + name, c.behaviour);

        ServerConnection connection(options());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor(c.online ? "status:Online" : "status:ServerError"));
        connection.stop();

        if (c.online)
        {
            EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Served Halo");
            // The cache holds the decoded text.
            EXPECT_EQ(Cache::Load("AllVXM3.lst"), served["AllVXM3.lst"]);
        }
        else
        {
            EXPECT_EQ(connection.findModelInfo(haloModelId), nullptr);
            EXPECT_FALSE(Cache::getFile("AllVXM3.lst").exists());
            const auto errors = connection.getErrors();
            // Other errors may be listed too, so one message naming the encoding is enough.
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                    [](const std::string& e)
                                    { return e.find("unsupported encoding br") != std::string::npos; }));
        }
    }
}

TEST_F(ServerConnectionOnline, FailedFetchHealsAtALaterProbeAndIsReportedAsANormalFetch)
{
    struct Case
    {
        const char* name;
        std::string document;
        TestWebServer::Behaviour failure;
        bool onlyOnce; // fails for one request; otherwise until the outage is over
    };
    const std::vector<Case> cases{
        {"503 then 200", "AllVXM3.lst", TestWebServer::Behaviour::withStatus(503, "<html>Busy</html>"), true},
        {"cut-off document", "news/PX3Newsnav_e.txt", TestWebServer::Behaviour::truncated(), false},
        {"redirect loop", "AllVXM3.lst", TestWebServer::Behaviour::redirectTo("/archive/VXMM/loop"), false},
        {"stalled document", "ModelVersion2.lst", TestWebServer::Behaviour::stall(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        cacheAll();
        server.clearBehaviours();
        // Together with the "redirect loop" case this closes a circle: AllVXM3.lst leads to loop,
        // and loop leads back. In the other cases nothing points to it.
        server.setBehaviour("/archive/VXMM/loop", TestWebServer::Behaviour::redirectTo("/archive/VXMM/AllVXM3.lst"));
        // The first form answers one request with the failure and then serves the file, so
        // recovery needs no help from the test. As a fetch asks for the catalogue twice, a single
        // 503 must be enough to fail it.
        if (c.onlyOnce)
            server.setBehaviours(documentsPath + c.document, {c.failure, TestWebServer::Behaviour::serve()});
        else
            server.setBehaviour(documentsPath + c.document, c.failure);

        auto connectionOptions = options();
        // Bounds the stalled case, and the short first pause below brings the retry well within
        // the 5000 ms allowed for recovery.
        connectionOptions.downloadTimeoutMs = 300;
        connectionOptions.retryFirstPauseMs = 100;
        ServerConnection connection(connectionOptions);
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        ASSERT_TRUE(recorder.waitFor("status:ServerError"));
        // The cached copies (or the documents fetched before the failure) carry the connection meanwhile.
        ASSERT_TRUE(recorder.waitFor("news"));
        EXPECT_NE(connection.findModelInfo(haloModelId), nullptr);

        if (!c.onlyOnce)
        {
            // The behaviours go first: a request arriving after the stalls were released would
            // otherwise be held again.
            server.clearBehaviours();
            server.releaseStalls();
        }
        ASSERT_TRUE(recorder.waitFor("status:Online", 1, 5000));
        connection.stop();

        // The retry was told like any fetch.
        auto events = recorder.getEvents();
        const auto failedAt = std::find(events.begin(), events.end(), "status:ServerError");
        // Takes everything from the first Fetching after the failure up to the end. Retries that
        // fail during the outage must therefore stay silent, or their events would appear in this
        // tail. If no Fetching followed, the list would be empty and the comparison would fail.
        const Events afterRecovery(std::find(failedAt, events.end(), "status:Fetching"), events.end());
        EXPECT_EQ(afterRecovery,
                  (Events{"status:Fetching", "appVersion", "modelVersion", "serverInfo", "news", "status:Online"}));
        EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Served Halo");
        EXPECT_EQ(Cache::Load(c.document), served[c.document]);
    }
}

TEST_F(ServerConnectionOnline, RetriesComeAfterAPauseThatDoublesUpToTheLongest)
{
    server.setBehaviour(documentsPath + "AllVXM3.lst", TestWebServer::Behaviour::withStatus(503));
    auto connectionOptions = options();
    // Much shorter than the pauses, so the monitor's own rhythm adds little to the gaps measured
    // below.
    connectionOptions.monitorPeriodMs = 10;
    connectionOptions.retryFirstPauseMs = 60;
    connectionOptions.retryLongestPauseMs = 240;
    auto& connection = makeConnection(connectionOptions);
    connection.addListener(&listener);
    connection.start();

    // The first fetch asks for the catalogue twice; each retry too.
    ASSERT_TRUE(server.waitForRequest(documentsPath + "AllVXM3.lst", 10000, 2 * 6));
    connection.stop();

    std::vector<std::chrono::steady_clock::time_point> fetches;
    // Merges the two requests of one fetch into one entry: a request counts as a new fetch only if
    // it comes more than 30 ms after the start of the last one. Times of 0, 2, 65 and 67 ms would
    // give 0 and 65. The threshold has to stay below the shortest pause of 60 ms.
    for (const auto& request : server.getRequests())
        if (request.path == documentsPath + "AllVXM3.lst" &&
            (fetches.empty() || request.time - fetches.back() > std::chrono::milliseconds(30)))
            fetches.push_back(request.time);
    ASSERT_GE(fetches.size(), 6u);

    // Lower bounds only: each retry waits at least its pause after the failure before it.
    const int pauses[] = {60, 120, 240, 240, 240};
    for (size_t i = 0; i + 1 < 6; ++i)
    {
        SCOPED_TRACE(i);
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(fetches[i + 1] - fetches[i]).count();
        EXPECT_GE(gap, pauses[i]);
        // A loose upper limit that leaves room for a busy machine and still catches a retry that
        // hardly ever comes.
        EXPECT_LT(gap, pauses[i] + 2000);
    }
    // Only the first failure reads the cache; the status stays ServerError throughout.
    EXPECT_EQ(listener.count("status:Online"), 0);
}

TEST_F(ServerConnectionOnline, OfflineFirstStartConnectsWithoutTheCatalogueAndFetchesWhenTheServiceComesBack)
{
    // The server refuses connections before the connection exists, so not even the first probe
    // gets through. cacheAll() is deliberately not called.
    server.setRefusingConnections(true);
    auto& connection = startConnection();

    // Nothing cached and no service: the server information is reported without a catalogue.
    ASSERT_TRUE(listener.waitFor("serverInfo"));
    EXPECT_EQ(connection.getStatus(), ServerStatus::NoConnection);
    EXPECT_EQ(connection.findModelInfo(haloModelId), nullptr);
    // Without cached copies there are no version or news events, just serverInfo, which tells
    // listeners that the start is complete even with nothing to show.
    EXPECT_EQ(listener.getEvents(), (Events{"status:Initial", "status:NoConnection", "serverInfo"}));

    server.setRefusingConnections(false);
    ASSERT_TRUE(listener.waitFor("status:Online"));
    // serverInfo appears twice: once for the empty offline start and once for the fetched
    // catalogue.
    EXPECT_EQ(listener.getEvents(), (Events{"status:Initial", "status:NoConnection", "serverInfo", "status:Fetching",
                                            "appVersion", "modelVersion", "serverInfo", "news", "status:Online"}));
    EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Served Halo");
    EXPECT_EQ(Cache::Load("AllVXM3.lst"), served["AllVXM3.lst"]);
}

TEST_F(ServerConnectionOnline, StartReturnsAtOnceWhileTheServiceNeverAnswers)
{
    server.setBehaviour(probePath, TestWebServer::Behaviour::stall());
    auto connectionOptions = options();
    connectionOptions.probeTimeoutMs = 1000;
    auto& connection = makeConnection(connectionOptions);
    connection.addListener(&listener);

    // Back before the probe's answer (there is none) or its time limit.
    connection.start();
    // NoConnection would mean that start() had waited for the probe to fail, which takes 1000 ms
    // here.
    EXPECT_NE(connection.getStatus(), ServerStatus::NoConnection);
    EXPECT_TRUE(server.waitForRequest(probePath, 5000));
    // The probe has reached the server but is unanswered, so neither an outcome nor cached data
    // may have been reported yet. This has to be checked within the probe's time limit.
    EXPECT_EQ(listener.getEvents(), Events{"status:Initial"});

    // When the probe's time runs out the cache-read thread reports (no catalogue here).
    ASSERT_TRUE(listener.waitFor("serverInfo", 1, 10000));
    EXPECT_EQ(connection.getStatus(), ServerStatus::NoConnection);
    server.releaseStalls();
}
