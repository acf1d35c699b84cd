/*
 * The tests drive a ServerConnection that has no network to reach, so its data comes from the
 * document cache or from text passed in directly. Some start the connection and wait for recorded
 * events, while others call the process methods on the test thread. They pin down the order of
 * events, the effect of language and notice settings, the lifetime of model data handed out, and
 * how the connection stops and parts from a module loader. Cached documents and stored settings
 * must be in place before start, which sets the cache read going.
 */
#include "tests/library/ServerTestSupport.h"

using namespace servertest;
using Events = std::vector<std::string>;

namespace
{
// An empty subclass gives these tests a suite name of their own, while the set-up stays in the
// shared fixture.
class ServerConnectionOffline : public ServerConnectionFixture
{
};
} // namespace

TEST_F(ServerConnectionOffline, NewListenerHearsTheCurrentStatusAtOnceAndOnlyOnce)
{
    auto& connection = makeConnection(offlineOptions());

    // The status is delivered inside addListener, so the next line can check it without waiting.
    EXPECT_TRUE(connection.addListener(&listener));
    EXPECT_EQ(listener.getEvents(), Events{"status:Initial"});

    // A duplicate is refused and brings no second event; null is refused as well. removeListener
    // likewise returns false for a listener that is not registered.
    EXPECT_FALSE(connection.addListener(&listener));
    EXPECT_EQ(listener.getEvents(), Events{"status:Initial"});
    EXPECT_FALSE(connection.addListener(nullptr));

    EXPECT_TRUE(connection.removeListener(&listener));
    EXPECT_FALSE(connection.removeListener(&listener));
}

TEST_F(ServerConnectionOffline, OnlyExactlyEnAnswersEnglish)
{
    auto& connection = makeConnection(offlineOptions());
    // With no listener to ask, the answer falls back to English.
    EXPECT_TRUE(connection.IsEnglish());

    connection.addListener(&listener);
    // An answer of nullopt means the listener leaves the value untouched, so the default of true
    // survives. An empty string is a real answer and counts as not English. The match is exact,
    // including case.
    struct Case
    {
        std::optional<std::string> answer;
        bool english;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, true},
                                           {"en", true},
                                           {"ja", false},
                                           {"EN", false},
                                           {"en-US", false},
                                           {"", false},
                                           {"<nonexist>", false}})
    {
        SCOPED_TRACE(c.answer.value_or("(left alone)"));
        listener.answerLanguage(c.answer);
        EXPECT_EQ(connection.IsEnglish(), c.english);
    }
}

TEST_F(ServerConnectionOffline, LaterListenersOverwriteTheLanguageOfEarlierOnes)
{
    auto& connection = makeConnection(offlineOptions());
    RecordingListener second;
    connection.addListener(&listener);
    connection.addListener(&second);

    // Listeners are asked in the order they were added and the last answer stands: "ja" then "en"
    // gives English, the reverse does not.
    listener.answerLanguage("ja");
    second.answerLanguage("en");
    EXPECT_TRUE(connection.IsEnglish());

    listener.answerLanguage("en");
    second.answerLanguage("ja");
    EXPECT_FALSE(connection.IsEnglish());
    // second ends with this scope while the fixture still holds the connection, so it has to be
    // unregistered here.
    connection.removeListener(&second);
}

TEST_F(ServerConnectionOffline, StartsFromTheCacheWhenTheNetworkIsDown)
{
    cacheAll();
    auto& connection = makeConnection(offlineOptions());
    connection.addListener(&listener);

    connection.start();
    ASSERT_TRUE(listener.waitFor("news"));
    ASSERT_TRUE(listener.waitFor("status:NoConnection"));
    connection.stop();

    // The monitor's first probe and the cache read run side by side, so only their own orders are fixed.
    auto events = listener.getEvents();
    // The count is asserted first because erasing at end() would be undefined. With the one freely
    // placed event taken out, the rest can be compared as a fixed sequence.
    ASSERT_EQ(std::count(events.begin(), events.end(), "status:NoConnection"), 1);
    events.erase(std::find(events.begin(), events.end(), "status:NoConnection"));
    EXPECT_EQ(events, (Events{"status:Initial", "serverInfo", "news"}));
    EXPECT_EQ(connection.getStatus(), ServerStatus::NoConnection);

    const auto model = connection.findModelInfo(haloModelId);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->modelName, "Cached Halo");
    EXPECT_EQ(connection.findModelInfo(0x12345), nullptr);
    EXPECT_EQ(connection.getAppVersion().appVersionMac, "2.0.0");
    EXPECT_EQ(connection.getModelVersion(haloModelId), "1.00");
    EXPECT_EQ(listener.getLastNews().getChild(0)["name"].toString(), "Cached news");
}

TEST_F(ServerConnectionOffline, WithoutACacheTheServerInformationIsReportedSoThePedalCanConnect)
{
    auto& connection = makeConnection(offlineOptions());
    connection.addListener(&listener);

    connection.start();
    ASSERT_TRUE(listener.waitFor("serverInfo"));
    // Several monitor periods: nothing more arrives while the network stays away.
    testkit::waitUntil([] { return false; }, 200);
    connection.stop();

    // With an empty cache the server information follows the first failed probe, so the whole
    // order is fixed here, unlike in the test above.
    EXPECT_EQ(listener.getEvents(), (Events{"status:Initial", "status:NoConnection", "serverInfo"}));
    EXPECT_EQ(connection.findModelInfo(haloModelId), nullptr);
    EXPECT_TRUE(connection.getServerModels().empty());
}

TEST_F(ServerConnectionOffline, CacheReadStopsAtTheFirstMissingDocument)
{
    cacheAll();
    // The news stays in the cache, so its absence from the events shows that the read ended early
    // and not that there was nothing to find.
    Cache::getFile("AllVXM3.lst").deleteFile();
    auto& connection = makeConnection(offlineOptions());
    connection.addListener(&listener);

    connection.start();
    ASSERT_TRUE(listener.waitFor("serverInfo"));
    // The condition is never true, so this simply lets 200 ms pass for a late event to show up.
    testkit::waitUntil([] { return false; }, 200);
    connection.stop();

    // Reported once, without a catalogue; the news after it is not read.
    EXPECT_EQ(listener.count("serverInfo"), 1);
    EXPECT_EQ(listener.count("news"), 0);
    EXPECT_EQ(connection.findModelInfo(haloModelId), nullptr);
}

TEST_F(ServerConnectionOffline, VersionListsAreReadFromTheCacheOnlyWhileTheirNoticesAreOn)
{
    struct Case
    {
        bool notifyNewApp;
        bool notifyNewFirmware;
    };
    for (const auto& c : std::vector<Case>{{true, true}, {false, true}, {true, false}, {false, false}})
    {
        SCOPED_TRACE(juce::String((int)c.notifyNewApp) + "/" + juce::String((int)c.notifyNewFirmware));
        cacheAll();
        // Both switches are set before the start because the cache read consults them. With
        // false/true the app version stays empty while the model version is "1.00".
        AppSettings::setNotifyNewApp(c.notifyNewApp);
        AppSettings::setNotifyNewFirmware(c.notifyNewFirmware);

        // A new connection for each case, so that versions read in one case cannot linger into the
        // next.
        ServerConnection connection(offlineOptions());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        // When the news is heard, the version lists have already been read or passed over, so the
        // tables can be checked.
        ASSERT_TRUE(recorder.waitFor("news"));
        // recorder is declared after the connection and so destroyed before it; stopping here ends
        // the callbacks while it still exists.
        connection.stop();

        EXPECT_EQ(connection.getAppVersion().appVersionMac, c.notifyNewApp ? "2.0.0" : "");
        EXPECT_EQ(connection.getModelVersion(haloModelId), c.notifyNewFirmware ? "1.00" : "");
        // Read from the cache, the version lists are never reported.
        EXPECT_EQ(recorder.count("appVersion"), 0);
        EXPECT_EQ(recorder.count("modelVersion"), 0);
    }
}

TEST_F(ServerConnectionOffline, NewsFileFollowsTheLanguageSetting)
{
    struct Case
    {
        const char* language; // nullptr: not stored
        const char* newsFile;
    };
    // The choice of file differs from IsEnglish in one case: "<nonexist>" counts as no stored
    // language and takes the _e file, although IsEnglish answers false for it. "EN" and "fr" take
    // the _j file, since again only the exact "en" matches.
    for (const auto& c : std::vector<Case>{{nullptr, "news/PX3Newsnav_e.txt"},
                                           {"en", "news/PX3Newsnav_e.txt"},
                                           {"<nonexist>", "news/PX3Newsnav_e.txt"},
                                           {"ja", "news/PX3Newsnav_j.txt"},
                                           {"EN", "news/PX3Newsnav_j.txt"},
                                           {"fr", "news/PX3Newsnav_j.txt"}})
    {
        SCOPED_TRACE(c.language == nullptr ? "(none)" : c.language);
        // Emptied so that the news file of the previous case cannot stand in. Just one news file
        // is cached each time, and hearing the news proves that its name was the one asked for.
        Cache::getCacheFolder().deleteRecursively();
        cacheAll(c.newsFile);
        // No stored value is a case of its own, so the key is removed instead of being set to some
        // text.
        if (c.language == nullptr)
            AppSettings::getApplicationProperties()->getUserSettings()->removeValue("language");
        else
            AppSettings::setLanguage(c.language);

        ServerConnection connection(offlineOptions());
        RecordingListener recorder;
        connection.addListener(&recorder);
        connection.start();
        // EXPECT and not ASSERT, so a wrong file for one language does not hide the results of the
        // others.
        EXPECT_TRUE(recorder.waitFor("news", 1, 3000));
        connection.stop();
    }
}

TEST_F(ServerConnectionOffline, StopEndsEveryThreadAndSilencesTheListeners)
{
    cacheAll();
    auto options = offlineOptions();
    // Far above the 2000 ms allowed below, so a stop that waited out the period would fail the
    // test.
    options.monitorPeriodMs = 60000;
    auto& connection = makeConnection(options);
    connection.addListener(&listener);

    connection.start();
    ASSERT_TRUE(listener.waitFor("status:NoConnection"));
    // The monitor sleeps for a minute; stop wakes and joins it at once.
    const auto before = juce::Time::getMillisecondCounter();
    connection.stop();
    // Both readings are unsigned, so the difference stays right even if the counter wraps between
    // them.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 2000u);
    EXPECT_TRUE(connection.isStopping());

    const auto heard = listener.getEvents();
    // Gives a callback that was still on its way 100 ms to betray itself.
    testkit::waitUntil([] { return false; }, 100);
    EXPECT_EQ(listener.getEvents(), heard);
}

TEST_F(ServerConnectionOffline, StopWithoutStartAndRepeatedStopsAreHarmless)
{
    {
        ServerConnection neverStarted(offlineOptions());
        neverStarted.stop();
        neverStarted.stop();
        // stop marks the connection as stopping even when it never ran, but leaves the status at
        // Initial.
        EXPECT_TRUE(neverStarted.isStopping());
        EXPECT_EQ(neverStarted.getStatus(), ServerStatus::Initial);
    }
    {
        // Destroyed while running: the destructor stops it.
        ServerConnection running(offlineOptions());
        running.start();
    }
}

TEST_F(ServerConnectionOffline, SnapshotsHandedOutSurviveANewerDocument)
{
    auto& connection = makeConnection(offlineOptions());
    connection.processServerInfo(Documents::catalogue("First"), false);
    // This handle keeps the first model alive. The next document must build new tables instead of
    // editing the ones already handed out.
    const auto first = connection.findModelInfo(haloModelId);
    ASSERT_NE(first, nullptr);

    connection.processServerInfo(Documents::catalogue("Second"), false);
    EXPECT_EQ(first->modelName, "First");
    EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Second");
    // Still one model: a newer catalogue replaces the old entries and does not add to them.
    EXPECT_EQ(connection.getServerModels().size(), 1u);
    EXPECT_EQ(connection.getVxmUrl(), "archive/VXMM/VXMF3/");
}

TEST_F(ServerConnectionOffline, UnusableDocumentsLeaveTheTablesAsTheyWere)
{
    auto& connection = makeConnection(offlineOptions());
    connection.addListener(&listener);
    connection.processServerInfo(Documents::catalogue("Good"), false);
    connection.processAppVersion(Documents::appVersions("3.0.0"), false);

    // The last text is valid JSON but an array where an object is needed, so parsing alone is not
    // enough to accept a document.
    for (const juce::String& text : {juce::String(), juce::String("<html>404</html>"), juce::String("[1, 2]")})
    {
        SCOPED_TRACE(text);
        // Passing true asks for a report, yet the exception comes first; that is why the listener
        // ends with nothing but its initial status.
        EXPECT_THROW(connection.processServerInfo(text, true), ServerStatus);
        EXPECT_THROW(connection.processAppVersion(text, true), ServerStatus);
    }

    EXPECT_EQ(connection.findModelInfo(haloModelId)->modelName, "Good");
    EXPECT_EQ(connection.getAppVersion().appVersionWin, "3.0.0");
    EXPECT_EQ(listener.getEvents(), Events{"status:Initial"});
}

TEST_F(ServerConnectionOffline, ReadersRaceWithTableRewritesSafely)
{
    auto& connection = makeConnection(offlineOptions());
    std::atomic<bool> done{false}, reading{false};
    std::thread writer(
        [&]
        {
            // The rewrites start once the reader is under way, so the two overlap on a busy machine too.
            while (!reading)
                std::this_thread::yield();
            // Each round replaces both tables, so the reader keeps meeting handles whose table has
            // just been swapped out.
            for (int i = 0; i < 300; ++i)
            {
                connection.processServerInfo(Documents::catalogue("Model " + juce::String(i)), false);
                connection.processAppVersion(Documents::appVersions(juce::String(i)), false);
            }
            done = true;
        });

    int lookups = 0;
    while (!done)
    {
        // Null until the first rewrite has landed. After that the handle keeps its model alive
        // during the check, and the prefix shows that the name was read whole.
        if (auto model = connection.findModelInfo(haloModelId))
        {
            EXPECT_TRUE(juce::String(model->modelName).startsWith("Model "));
        }
        // The results are dropped; these calls are here to overlap with the rewrites.
        connection.getAppVersion();
        connection.getServerModels();
        ++lookups;
        // Lets the writer begin after one full pass. Since done cannot be set before that, at
        // least one lookup is certain, and without this line both threads would spin forever.
        reading = true;
    }
    // The writer uses the locals by reference, so it has to finish before they go out of scope.
    writer.join();
    EXPECT_GT(lookups, 0);
}

TEST_F(ServerConnectionOffline, ConnectedModuleLoaderAsksTheConnection)
{
    // Declared outside the inner scope so that it outlives the connection and can be examined
    // afterwards.
    VxmLoader loader;
    {
        auto options = offlineOptions();
        options.endpoints.serverBaseUrl = "http://127.0.0.1:1/base/";
        ServerConnection connection(options);
        connection.addListener(&listener);
        connection.connectModuleLoader(loader);

        // This copy holds callbacks into the connection, so it must not be used beyond the inner
        // scope. They ask afresh at each call: the same copy answers true, then false once the
        // listener says "ja".
        const auto settings = loader.getSettings();
        // The cast gives the address of the ErrorReporter part, which can differ from that of the
        // whole object when a class has several bases.
        EXPECT_EQ(&loader.getErrorReporter(), static_cast<ErrorReporter*>(&connection));
        EXPECT_EQ(settings.serverBaseUrl, "http://127.0.0.1:1/base/");

        EXPECT_TRUE(settings.isEnglish());
        listener.answerLanguage("ja");
        EXPECT_FALSE(settings.isEnglish());

        EXPECT_FALSE(settings.isServerInError());
        EXPECT_EQ(settings.catalogueArchiveUrl(), "");
        connection.processServerInfo(Documents::catalogue(), false);
        EXPECT_EQ(settings.catalogueArchiveUrl(), "archive/VXMM/VXMF3/");
        connection.removeListener(&listener);
    }

    // Once the connection is gone the loader asks nobody.
    const auto settings = loader.getSettings();
    // Without parentheses these test whether a callback is set, and do not call it. They have to
    // be empty, because a call would reach the destroyed connection.
    EXPECT_FALSE(settings.isEnglish);
    EXPECT_FALSE(settings.isServerInError);
    EXPECT_FALSE(settings.catalogueArchiveUrl);
    EXPECT_NE(&loader.getErrorReporter(), nullptr);
}

// A program that owns its loader may destroy it before the connection: the connection's start, stop and
// destructor then leave it alone (they used to call into the freed loader; the address sanitizer build
// showed the use after free).
TEST_F(ServerConnectionOffline, ALoaderDestroyedBeforeTheConnectionIsLetGo)
{
    // Held by unique_ptr so that the test decides which of the two is destroyed first.
    auto connection = std::make_unique<ServerConnection>(offlineOptions());
    auto loader = std::make_unique<VxmLoader>();
    connection->connectModuleLoader(*loader);
    connection->start();
    connection->stop();

    loader.reset();
    // A stopped connection can be started again. This round, and the destructor after it, run with
    // the loader already gone.
    connection->start();
    connection->stop();
    connection.reset();

    // The other order still unhooks the loader's settings.
    auto kept = std::make_unique<VxmLoader>();
    connection = std::make_unique<ServerConnection>(offlineOptions());
    connection->connectModuleLoader(*kept);
    connection.reset();
    EXPECT_FALSE(kept->getSettings().isServerInError);
}

TEST_F(ServerConnectionOffline, SharedConnectionDrivesTheSharedModuleLoader)
{
    // Fetched before the loader is examined. The test does not call connectModuleLoader itself, so
    // the shared connection must have hooked up the shared loader on its own.
    auto& shared = ServerConnection::getInstance();
    EXPECT_EQ(&ServerConnection::getInstance(), &shared);
    EXPECT_EQ(&VxmLoader::getShared().getErrorReporter(), static_cast<ErrorReporter*>(&shared));
    // The loader keeps the address as a standard string and the options as a JUCE string, hence
    // the conversion before comparing.
    EXPECT_EQ(VxmLoader::getShared().getSettings().serverBaseUrl,
              shared.getOptions().endpoints.serverBaseUrl.toStdString());
}
