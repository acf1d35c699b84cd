#pragma once

#include "common/ErrorReporter.h"
#include "common/StopEvent.h"
#include "common/ThreadSafeBroadcaster.h"
#include "library/HttpFetcher.h"
#include "library/ServerDocuments.h"
#include "library/ServerEndpoints.h"
#include "library/VxmLoader.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The connection's state. ServerError is also thrown by the document download and the document
// readers for a missing, empty or unusable document.
enum class ServerStatus : int
{
    Initial = 0,
    Fetching = 1,
    Online = 2,
    NoConnection = 3,
    ServerError = 4
};

// Told on the thread that causes the change; listeners move to the message thread themselves.
class ConnectionListener
{
public:
    virtual ~ConnectionListener() = default;
    virtual void serverStatusChanged(ServerStatus status) {}
    virtual void appVersionReceived() {}
    virtual void modelVersionReceived() {}
    // The model table was filled and every module it lists has finished loading; or no catalogue was
    // to be had, from the service or the cache, and the table stays as it was.
    virtual void serverInfoReceived() {}
    virtual void newsInfoReceived(juce::ValueTree news) {}
    // Overwrites the text with the program's language.
    virtual void getLanguage(std::string& language) {}
};

// The program's one client of the maker's web service. A monitor thread probes the network every
// period; each time it comes back, a fetch thread downloads the documents side by side, hands each to
// its reader in order and caches it only when it arrived whole with status 200 and the reader accepted
// it. When the network is away at the first probe, or a fetch fails, a cache-read thread reads the
// cached copies instead; when even the cache has no catalogue, the server information is reported
// all the same, so the pedal connects without it. After a failed fetch the documents are fetched again
// at a probe that succeeds once a pause has passed, the pause doubling from one failure to the next.
// Nothing runs on the thread that calls start(). stop() ends the monitor, fetch and cache-read threads
// and every download in progress, and joins them.
class ServerConnection : public ErrorReporter, public ThreadSafeBroadcaster<ConnectionListener*>
{
public:
    struct Options
    {
        ServerEndpoints endpoints = ServerEndpoints::defaults();
        int monitorPeriodMs = 5000;
        int probeTimeoutMs = 3000;
        int probeRedirects = 5;
        int downloadTimeoutMs = 30000;
        int downloadRedirects = 5;
        int retryFirstPauseMs = 5000;     // after a failed fetch, before the next try
        int retryLongestPauseMs = 300000; // the pause doubles after each failure up to this
    };

    // Addresses from this process's environment and command line, the other values as above.
    static Options defaultOptions();

    // The process-wide connection, made on first use with defaultOptions().
    static ServerConnection& getInstance();
    // The process-wide connection when it has been made; null before, and never makes it.
    static ServerConnection* findInstance();

    ServerConnection();
    explicit ServerConnection(const Options& options);
    ~ServerConnection() override;

    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Takes effect for the next start().
    void setOptions(const Options& options);
    Options getOptions() const;

    // Starts the monitor thread, whose first probe starts a fetch or, when it fails, reads the cached
    // documents. Returns at once.
    void start();
    // Ends and joins every thread this connection started. Listeners hear nothing once it returns.
    void stop();
    bool isStopping() const;

    // Adds the listener unless it is already there (then false) and tells it the current status on
    // the calling thread.
    bool addListener(ConnectionListener* listener) override;
    using ThreadSafeBroadcaster<ConnectionListener*>::removeListener;

    ServerStatus getStatus() const { return status.load(); }

    // True only when every listener asked leaves the language exactly "en" (also with no listener).
    bool IsEnglish();

    // Snapshots: a document read later replaces the tables but never changes what was handed out.
    std::shared_ptr<const ServerModelInfo> findModelInfo(uint32_t modelId) const;
    std::vector<std::shared_ptr<const ServerModelInfo>> getServerModels() const;
    std::string getVxmUrl() const;
    AppVersionInfo getAppVersion() const;
    std::string getModelVersion(uint32_t modelId) const;

    // Hands the module loader this connection's error list, language, status, archive address and base
    // address. A connected loader's loads are cancelled and joined by stop(), and the loader is let go
    // by the destructor, or lets go of the connection itself when it is destroyed first. getInstance()
    // connects the shared loader.
    void connectModuleLoader(VxmLoader& loader);

    // The documents' address: the service's base address followed by "archive/VXMM/".
    juce::String getDocumentBaseUrl() const;

    // The local data folder, ending in "/": root of the document cache and of the module cache.
    static std::string getLocalDataPath();
    // Moves the local data folder (tests); juce::File() returns to the user's application data.
    static void setLocalDataFolder(const juce::File& folder);

    // The document readers: each throws ServerStatus::ServerError (or a std::exception) when the text
    // is not a usable document, leaving the tables as they were; otherwise it replaces its table and,
    // when notify is set, tells the listeners.
    void processAppVersion(const juce::String& text, bool notify);
    void processModelVersion(const juce::String& text, bool notify);
    void processServerInfo(const juce::String& text, bool notify);
    void processNewsInfo(const juce::String& text, bool notify);

protected:
    // Puts a read document in place; notify tells the listeners.
    using DocumentInstaller = std::function<void(bool notify)>;
    using DocumentReader = DocumentInstaller (ServerConnection::*)(const juce::String& text);

    // Reader hooks: read the whole text first and throw on failure without changing anything, so the
    // fetch thread can cache the text before the returned step installs it.
    DocumentInstaller readAppVersion(const juce::String& text);
    DocumentInstaller readModelVersion(const juce::String& text);
    DocumentInstaller readServerInfo(const juce::String& text);
    DocumentInstaller readNewsInfo(const juce::String& text);

    // For the catalogue's install step: polls every 50 ms until allLoaded() holds. False when the
    // connection is stopping, in which case nothing is to be reported.
    bool waitForModuleLoads(const std::function<bool()>& allLoaded);

    void setStatus(ServerStatus newStatus);

    // The tables; replaced whole under tablesMutex, read through the snapshots above.
    mutable std::mutex tablesMutex;
    std::vector<AppVersionInfo> appVersions;
    std::vector<ModelVersionInfo> modelVersions;
    std::string vxmUrl;
    std::vector<std::shared_ptr<const ServerModelInfo>> serverModels;

private:
    struct Stopped
    {
    };

    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    struct FetchBatch;

    bool probeConnection();
    void monitorThreadBody();
    bool isRetryDue();
    void noteFetchResult(bool succeeded);
    void startFetchThread();
    void startCacheReadThread();
    bool startWorker(const char* name, std::function<void()> body);
    void joinWorkers();
    void fetchAll();
    void readCachedFiles();
    void installFetched(const char* name, const juce::String& text, DocumentReader reader, bool notify);
    void readCachedDocument(const char* name, DocumentReader reader, bool notify);
    juce::String download(HttpFetcher& batchFetcher, const std::string& name);
    void throwIfStopping() const;
    static const char* newsDocumentName();

    std::atomic<ServerStatus> status{ServerStatus::Initial};

    mutable std::mutex optionsMutex;
    Options options;

    StopEvent stopEvent;
    std::thread monitorThread;
    std::atomic<bool> stopping{false};

    std::mutex workersMutex;
    std::vector<Worker> workers;

    HttpFetcher fetcher; // the probe's

    // The fetches' own fetchers, so a failed fetch ends its other downloads and stop() ends them all.
    std::mutex batchesMutex;
    std::set<HttpFetcher*> batchFetchers;

    // Retries after a failed fetch; guarded by retryMutex.
    std::mutex retryMutex;
    bool retryPending = false;
    bool fetchRunning = false;
    int failuresInARow = 0;
    std::chrono::steady_clock::time_point retryAt;

    // The connected loader, reached only through its hook (see VxmLoader::Hook).
    std::mutex loaderMutex;
    std::shared_ptr<VxmLoader::Hook> loaderHook;

    void hookUp(VxmLoader& loader);
    // Runs the function with the connected loader under its hook's lock; nothing when there is none.
    void withModuleLoader(const std::function<void(VxmLoader&)>& function);
};
