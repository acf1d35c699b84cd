/*
 * Supplies the tests of ServerConnection with a recording listener, sample documents and a fixture
 * that keeps local data and settings in temporary folders. Notifications become strings in one
 * list guarded by a mutex, and the test thread waits for them through a condition variable. The
 * fixture sets up the folder and the settings before a test makes connections, and stops the
 * connections before it takes either away.
 */
#pragma once

#include "library/AppSettings.h"
#include "library/Cache.h"
#include "library/ServerConnection.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace servertest
{
inline const char* statusName(ServerStatus status)
{
    switch (status)
    {
    case ServerStatus::Initial:
        return "Initial";
    case ServerStatus::Fetching:
        return "Fetching";
    case ServerStatus::Online:
        return "Online";
    case ServerStatus::NoConnection:
        return "NoConnection";
    case ServerStatus::ServerError:
        return "ServerError";
    }
    // Reached just for a value outside the enumeration. There is no default label, so compilers
    // can warn when a new status lacks its case.
    return "?";
}

// Writes down every notification, in order, from whichever thread it comes.
class RecordingListener : public ConnectionListener
{
public:
    // Tests have to ask for the full text, such as "status:Online", because events are compared as
    // whole strings.
    void serverStatusChanged(ServerStatus status) override { record(std::string("status:") + statusName(status)); }
    void appVersionReceived() override { record("appVersion"); }
    void modelVersionReceived() override { record("modelVersion"); }
    void serverInfoReceived() override { record("serverInfo"); }

    void newsInfoReceived(juce::ValueTree news) override
    {
        {
            // The tree is stored before the event is recorded, so a test woken by "news" already
            // finds it in getLastNews. The inner block releases the lock first, as record locks
            // the same mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(mutex);
            lastNews = news;
        }
        record("news");
    }

    // Leaves the caller's text untouched until a test has set an answer.
    void getLanguage(std::string& language) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (answer)
            language = *answer;
    }

    // Passing no value makes the listener silent again.
    void answerLanguage(std::optional<std::string> language)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answer = std::move(language);
    }

    std::vector<std::string> getEvents() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }

    int count(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return (int)std::count(events.begin(), events.end(), event);
    }

    // Waits until the event has been recorded at least the given number of times since the last
    // clear, and gives false when the time runs out. Earlier events count, so a notification that
    // came before the call is not missed.
    bool waitFor(const std::string& event, int times = 1, int timeoutMs = 5000) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return std::count(events.begin(), events.end(), event) >= times; });
    }

    // A ValueTree is a handle, so the result refers to the same nodes as the recorded tree and is
    // no deep copy.
    juce::ValueTree getLastNews() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lastNews;
    }

private:
    void record(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        // Wakes all waiting threads, since each may wait for another event, and does so after the
        // lock is released.
        changed.notify_all();
    }

    // Mutable, so that the const readers can lock as well.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> events;
    std::optional<std::string> answer;
    juce::ValueTree lastNews;
};

// The documents as the service serves them.
struct Documents
{
    // The foreign entry comes first with 9.9, so code that took the first entry instead of
    // matching the name would report the wrong version. The argument is inserted as it is, here
    // and in the functions below, and must not contain characters that JSON would need escaped.
    static juce::String appVersions(const juce::String& version = "3.1.0")
    {
        return R"({"apps":[{"appName":"Other","appVersionMac":"9.9","appVersionWin":"9.9"},)"
               R"({"appName":"Knobwright","appVersionMac":")" +
               version + R"(","appVersionWin":")" + version + R"("}]})";
    }

    static juce::String modelVersions(const juce::String& version = "1.20")
    {
        return R"({"models":[{"modelId":"6E","modelVersion":")" + version + R"("}]})";
    }

    static juce::String catalogue(const juce::String& modelName = "Halo")
    {
        return R"({"vxm_url":"archive/VXMM/VXMF3/","models":[{"modelId":"6E","modelName":")" + modelName +
               R"(","jpegImage":"img/halo.jpg","editor":true,"patch":false,"effects":[]}]})";
    }

    static juce::String news(const juce::String& modelName = "Halo")
    {
        return R"({"models":[{"modelId":"6E","modelName":")" + modelName + R"(","LatestUpdate":[]}]})";
    }
};

// The same model as "6E" in the documents above.
inline constexpr uint32_t haloModelId = 0x6E;

using testkit::unusedLoopbackPort;

// A connection whose local data and settings live in fresh folders, with short time limits.
class ServerConnectionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is set for the whole class, not per connection, so this has to happen before
        // the first one is made. The temporary home is a member and thus exists before the
        // settings options are asked for.
        ServerConnection::setLocalDataFolder(localData.get());
        AppSettings::open(AppSettings::getFileOptions());
    }

    void TearDown() override
    {
        // Every connection is stopped before the first is destroyed, and the settings are closed
        // after that, while no connection is left that could use them.
        for (auto& connection : connections)
            connection->stop();
        connections.clear();
        AppSettings::close();
        ServerConnection::setLocalDataFolder({});
    }

    static ServerConnection::Options fastOptions(const juce::String& serverBaseUrl, const juce::String& probeUrl)
    {
        ServerConnection::Options options;
        options.endpoints.serverBaseUrl = serverBaseUrl;
        options.endpoints.probeUrl = probeUrl;
        // At 40 ms, about 125 periods fit into the default 5 seconds of waitFor, and both time
        // limits below end well within it.
        options.monitorPeriodMs = 40;
        options.probeTimeoutMs = 1000;
        options.downloadTimeoutMs = 1500;
        return options;
    }

    // Both addresses on a loopback port that refuses connections.
    static ServerConnection::Options offlineOptions()
    {
        const auto base = "http://127.0.0.1:" + juce::String(unusedLoopbackPort()) + "/";
        return fastOptions(base, base + "probe");
    }

    ServerConnection& makeConnection(const ServerConnection::Options& options)
    {
        // The vector holds pointers, so references handed out earlier stay valid when it grows.
        connections.push_back(std::make_unique<ServerConnection>(options));
        return *connections.back();
    }

    static void cacheAll(const juce::String& newsName = "news/PX3Newsnav_e.txt")
    {
        // The versions and names differ from the defaults in Documents, for example 2.0.0 against
        // 3.1.0, so a test can tell cached data from downloaded data. A failed ASSERT leaves just
        // this helper, not the test that called it.
        ASSERT_TRUE(Cache::Save("AppVersion.lst", Documents::appVersions("2.0.0")));
        ASSERT_TRUE(Cache::Save("ModelVersion2.lst", Documents::modelVersions("1.00")));
        ASSERT_TRUE(Cache::Save("AllVXM3.lst", Documents::catalogue("Cached Halo")));
        ASSERT_TRUE(Cache::Save(newsName.toStdString(), Documents::news("Cached news")));
    }

    // Declared first and therefore destroyed last, after everything that may have used the home
    // folder.
    testkit::ScopedTempHome home;
    testkit::ScopedTempFolder localData;
    // Outlives the connections, which TearDown stops before anything is destroyed.
    RecordingListener listener;
    std::vector<std::unique_ptr<ServerConnection>> connections;
};
} // namespace servertest
