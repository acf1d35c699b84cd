/*
 * Keeps a set of server documents current by probing the network, downloading and installing the
 * documents when it answers, and falling back to cached copies when it does not. The monitor
 * thread decides what to start; fetches and cache reads run as workers, and a fetch gives each
 * download its own thread. Each text passes through a reader, which validates it and returns a
 * step that puts it in place, so nothing changes before a document has been read whole. Threads
 * share the stop flag, the retry state and the tables, under separate mutexes. stop() relies on a
 * fixed order: raise the flag, cancel transfers, then join the monitor before the workers it can
 * start.
 */
#include "library/ServerConnection.h"

#include "common/Constants.h"
#include "common/DebugLog.h"
#include "library/AppSettings.h"
#include "library/Cache.h"

#include <algorithm>
#include <future>

namespace
{
struct LocalDataFolder
{
    std::mutex mutex;
    // A default-constructed File means that no override is set.
    juce::File override;
};

// Never destroyed: module load threads may still ask for it while statics go away at exit.
LocalDataFolder& localDataFolder()
{
    static auto* folder = new LocalDataFolder();
    return *folder;
}
} // namespace

ServerConnection::Options ServerConnection::defaultOptions()
{
    Options defaults;
    defaults.endpoints = ServerEndpoints::forThisProcess();
    return defaults;
}

namespace
{
// Lets findInstance() look for the connection without constructing it.
std::atomic<ServerConnection*> madeInstance{nullptr};
} // namespace

ServerConnection& ServerConnection::getInstance()
{
    // The outer static runs the lambda once, and the language makes concurrent first callers wait
    // for it. The pointer is published last, so findInstance() cannot return a connection whose
    // loader is not yet hooked up.
    static ServerConnection& instance = []() -> ServerConnection&
    {
        static ServerConnection connection(defaultOptions());
        connection.connectModuleLoader(VxmLoader::getShared());
        madeInstance = &connection;
        return connection;
    }();
    return instance;
}

ServerConnection* ServerConnection::findInstance()
{
    return madeInstance.load();
}

ServerConnection::ServerConnection() : ServerConnection(Options())
{
}

ServerConnection::ServerConnection(const Options& initialOptions) : options(initialOptions)
{
    setBroadcastEnabled(true);
}

ServerConnection::~ServerConnection()
{
    // A thread left running here would outlive the object it works on.
    stop();

    // The callbacks set by hookUp() capture this, and the loader may live longer than the
    // connection, so they are cleared before the members go. stop() comes first because running
    // loads could still call them.
    withModuleLoader(
        [](VxmLoader& loader)
        {
            auto settings = loader.getSettings();
            settings.errors = nullptr;
            settings.isEnglish = nullptr;
            settings.isServerInError = nullptr;
            settings.catalogueArchiveUrl = nullptr;
            loader.setSettings(settings);
        });
    std::lock_guard<std::mutex> lock(loaderMutex);
    loaderHook.reset();
}

void ServerConnection::withModuleLoader(const std::function<void(VxmLoader&)>& function)
{
    // The shared pointer is copied under loaderMutex and that lock is released before the hook's
    // own is taken, so the two are not held together here. The copy keeps the hook alive while the
    // function runs. The function must not call withModuleLoader() again: the hook's mutex is held
    // and is not recursive.
    std::shared_ptr<VxmLoader::Hook> hook;
    {
        std::lock_guard<std::mutex> lock(loaderMutex);
        hook = loaderHook;
    }
    if (hook == nullptr)
        return;
    std::lock_guard<std::mutex> lock(hook->mutex);
    if (hook->loader != nullptr)
        function(*hook->loader);
}

void ServerConnection::connectModuleLoader(VxmLoader& loader)
{
    hookUp(loader);
    std::lock_guard<std::mutex> lock(loaderMutex);
    loaderHook = loader.getHook();
}

void ServerConnection::hookUp(VxmLoader& loader)
{
    // Starts from the loader's present settings, so those not assigned here keep their values.
    auto settings = loader.getSettings();
    settings.errors = this;
    settings.isEnglish = [this] { return IsEnglish(); };
    settings.isServerInError = [this] { return getStatus() == ServerStatus::ServerError; };
    settings.catalogueArchiveUrl = [this] { return getVxmUrl(); };
    // This is copied as plain text, whereas the callbacks above look up the current value when
    // called. A changed base address therefore reaches the loader only when hookUp() runs again.
    settings.serverBaseUrl = getOptions().endpoints.serverBaseUrl.toStdString();
    loader.setSettings(settings);
}

void ServerConnection::setOptions(const Options& newOptions)
{
    std::lock_guard<std::mutex> lock(optionsMutex);
    options = newOptions;
}

ServerConnection::Options ServerConnection::getOptions() const
{
    // Hands out a copy, so a caller works from one consistent set of options without holding the
    // lock.
    std::lock_guard<std::mutex> lock(optionsMutex);
    return options;
}

juce::String ServerConnection::getDocumentBaseUrl() const
{
    return getOptions().endpoints.serverBaseUrl + constants::serverDocumentsFolder;
}

std::string ServerConnection::getLocalDataPath()
{
    juce::File folder;
    {
        auto& state = localDataFolder();
        std::lock_guard<std::mutex> lock(state.mutex);
        folder = state.override;
    }
    if (folder == juce::File())
        folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("PX3");

    // The separator is added here, so an override of /tmp/x gives "/tmp/x/" and callers can append
    // a name directly.
    return (folder.getFullPathName() + "/").toStdString();
}

void ServerConnection::setLocalDataFolder(const juce::File& folder)
{
    {
        // This scope must close before getLocalDataPath() is called below, because that locks the
        // same non-recursive mutex.
        auto& state = localDataFolder();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.override = folder;
    }
    // The module cache shares the folder.
    VxmLoader::setModuleCacheFolder(folder == juce::File() ? std::string() : getLocalDataPath());
}

void ServerConnection::start()
{
    // The thread stays joinable until stop() joins it, even if the monitor has already ended, so a
    // restart needs stop() first.
    if (monitorThread.joinable())
        return;

    // The base address may have changed since the loader was connected.
    withModuleLoader([this](VxmLoader& loader) { hookUp(loader); });

    {
        // Set under workersMutex because startWorker() tests the flag under that lock.
        std::lock_guard<std::mutex> lock(workersMutex);
        stopping = false;
    }
    fetcher.allow();
    stopEvent.wait(0); // a signal left over from an earlier stop() must not end the new monitor
    {
        // A new run begins with no failures counted, so its first retry pause is the shortest one
        // again.
        std::lock_guard<std::mutex> lock(retryMutex);
        retryPending = false;
        fetchRunning = false;
        failuresInARow = 0;
    }

    // The first probe runs there too: a service that never answers must not hold up the caller.
    monitorThread = std::thread(
        [this]
        {
            juce::Thread::setCurrentThreadName("Server monitor");
            monitorThreadBody();
        });
}

void ServerConnection::stop()
{
    {
        // Raising the flag under workersMutex means that once this block ends, startWorker() can
        // add no further thread for joinWorkers() to miss.
        std::lock_guard<std::mutex> lock(workersMutex);
        stopping = true;
    }
    // Cancelling comes before the joins, so that threads waiting on a transfer are released
    // instead of running into their timeouts.
    fetcher.cancelAll();
    {
        std::lock_guard<std::mutex> lock(batchesMutex);
        for (auto* batch : batchFetchers)
            batch->cancelAll();
    }
    stopEvent.signal();

    if (monitorThread.joinable())
    {
        // The monitor tells listeners about a lost connection on its own thread, and one of them
        // may call stop(). A thread cannot join itself, so it is detached.
        if (monitorThread.get_id() == std::this_thread::get_id())
            monitorThread.detach();
        else
            monitorThread.join();
    }
    // Follows the monitor's join because the monitor starts workers.
    joinWorkers();

    withModuleLoader([](VxmLoader& loader) { loader.cancelAndJoinLoads(); });
}

bool ServerConnection::isStopping() const
{
    return stopping.load();
}

void ServerConnection::throwIfStopping() const
{
    // Stopped is neither a ServerStatus nor a std::exception, so fetchAll() and readCachedFiles()
    // can tell a stop from a failure and leave without reporting an error.
    if (isStopping())
        throw Stopped();
}

bool ServerConnection::addListener(ConnectionListener* listener)
{
    if (listener == nullptr || !ThreadSafeBroadcaster<ConnectionListener*>::addListener(listener))
        return false;

    // The listener is registered before the status is read. A change in between may be told twice,
    // but it cannot be missed.
    listener->serverStatusChanged(status.load());
    return true;
}

void ServerConnection::setStatus(ServerStatus newStatus)
{
    // The exchange compares and stores in one step, so when two threads set the same new status
    // only one of them tells the listeners.
    if (status.exchange(newStatus) != newStatus)
        call([newStatus](ConnectionListener*& listener) { listener->serverStatusChanged(newStatus); });
}

bool ServerConnection::IsEnglish()
{
    std::string language = "en";
    // The listeners are handed the same string in turn, each seeing what the one before it left.
    // With no listener it stays "en".
    call([&language](ConnectionListener*& listener) { listener->getLanguage(language); });
    return language == "en";
}

std::shared_ptr<const ServerModelInfo> ServerConnection::findModelInfo(uint32_t modelId) const
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    // With duplicate ids the first entry in table order wins; an unknown id gives null.
    const auto found = std::find_if(serverModels.begin(), serverModels.end(),
                                    [modelId](const auto& model) { return model->modelId == modelId; });
    return found != serverModels.end() ? *found : nullptr;
}

std::vector<std::shared_ptr<const ServerModelInfo>> ServerConnection::getServerModels() const
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    return serverModels;
}

std::string ServerConnection::getVxmUrl() const
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    return vxmUrl;
}

bool ServerConnection::probeConnection()
{
    const auto current = getOptions();
    HttpFetcher::Request request;
    request.url = juce::URL(current.endpoints.probeUrl);
    request.timeoutMs = current.probeTimeoutMs;
    request.redirectsToFollow = current.probeRedirects;
    request.readBody = false;
    // Only whether the address could be opened counts. The HTTP status is not looked at, and the
    // body is not read.
    return fetcher.get(request).opened;
}

void ServerConnection::monitorThreadBody()
{
    try
    {
        // Tells "no probe yet" apart from "the last probe failed", so the first result counts as a
        // change whichever way it goes.
        bool hasLast = false;
        bool last = false;

        for (;;)
        {
            const bool result = probeConnection();
            // Checked before the result is used, because a probe cancelled by stop() would
            // otherwise look like a lost network.
            if (isStopping())
                return;

            // Work starts on a change, not on each probe. Results of false, false, true, true give
            // a cache read, nothing, a fetch, and then nothing unless a retry is due.
            if (!hasLast || result != last)
            {
                if (result)
                    startFetchThread();
                else
                {
                    setStatus(ServerStatus::NoConnection);
                    // Offline from the start: the cached copies stand in for the service.
                    if (!hasLast)
                        startCacheReadThread();
                }
                hasLast = true;
                last = result;
            }
            else if (result && isRetryDue())
            {
                startFetchThread();
            }

            // Waits out the period between probes; a result of 0 means the event was signalled,
            // which stop() does to end the wait early.
            if (stopEvent.wait(getOptions().monitorPeriodMs) == 0)
                return;
        }
    }
    catch (const std::exception& e)
    {
        addError(std::string("Server monitor ended: ") + e.what());
    }
    catch (...)
    {
        addException(std::current_exception());
    }
}

// Returns false without starting anything when the connection is stopping. The name is kept as a
// pointer, so it must outlive the thread; the callers pass literals.
bool ServerConnection::startWorker(const char* name, std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(workersMutex);
    if (stopping)
        return false;

    // Threads that have ended are joined here, so the list stays short over a long run.
    for (auto it = workers.begin(); it != workers.end();)
    {
        // The flag is the last thing a worker sets, so this join has next to nothing to wait for
        // and the lock is held only briefly.
        if (it->finished->load())
        {
            it->thread.join();
            it = workers.erase(it);
        }
        else
            ++it;
    }

    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread(
                           [name, finished, body = std::move(body)]
                           {
                               juce::Thread::setCurrentThreadName(name);
                               // The body must catch its own exceptions: one escaping from here
                               // would terminate the process.
                               body();
                               finished->store(true);
                           }),
                       finished});
    return true;
}

void ServerConnection::joinWorkers()
{
    // The list is swapped out under the lock and joined outside it. A failing fetch may still call
    // startWorker(), which needs workersMutex, and joining with the lock held would deadlock.
    std::vector<Worker> ending;
    {
        std::lock_guard<std::mutex> lock(workersMutex);
        ending.swap(workers);
    }
    for (auto& worker : ending)
    {
        if (worker.thread.get_id() == std::this_thread::get_id())
            worker.thread.detach(); // stop() called from a listener on this very worker
        else
            worker.thread.join();
    }
}

void ServerConnection::startFetchThread()
{
    {
        // fetchRunning is set before the thread exists. Set afterwards, it could overwrite the
        // false left by a fetch that ended quickly, and no retry would ever come due.
        std::lock_guard<std::mutex> lock(retryMutex);
        retryPending = false;
        fetchRunning = true;
    }
    if (!startWorker("Server fetch", [this] { fetchAll(); }))
    {
        std::lock_guard<std::mutex> lock(retryMutex);
        fetchRunning = false;
    }
}

bool ServerConnection::isRetryDue()
{
    std::lock_guard<std::mutex> lock(retryMutex);
    // The steady clock keeps the pause right when the system time is changed. fetchRunning holds
    // back a second fetch while one is in progress.
    return retryPending && !fetchRunning && std::chrono::steady_clock::now() >= retryAt;
}

void ServerConnection::noteFetchResult(bool succeeded)
{
    const auto current = getOptions();
    std::lock_guard<std::mutex> lock(retryMutex);
    fetchRunning = false;
    if (succeeded)
    {
        failuresInARow = 0;
        retryPending = false;
        return;
    }

    // With the default options the pauses run 5000, 10000, 20000 and so on up to 160000 ms; the
    // seventh failure would give 320000 and is cut to 300000. Doubling stops once the limit is
    // reached, so a long run of failures cannot overflow the value. The floor of 1 gives the
    // doubling something to grow from when the first pause is zero or negative.
    int64_t pauseMs = std::max(1, current.retryFirstPauseMs);
    for (int i = 0; i < failuresInARow && pauseMs < current.retryLongestPauseMs; ++i)
        pauseMs *= 2;
    // If the longest pause is set below the first one, the first one serves as the limit.
    pauseMs = std::min<int64_t>(pauseMs, std::max(current.retryFirstPauseMs, current.retryLongestPauseMs));
    ++failuresInARow;
    retryPending = true;
    retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
}

void ServerConnection::startCacheReadThread()
{
    startWorker("Server cache read", [this] { readCachedFiles(); });
}

const char* ServerConnection::newsDocumentName()
{
    // The fetch and the cache read both take the name from here, so for an unchanged language they
    // use the same cache entry. A language other than "en" gets the Japanese index.
    return AppSettings::getLanguage("en") == "en" ? constants::newsIndexDocumentEnglish
                                                  : constants::newsIndexDocumentJapanese;
}

juce::String ServerConnection::download(HttpFetcher& batchFetcher, const std::string& name)
{
    const auto current = getOptions();
    HttpFetcher::Request request;
    request.url = juce::URL(getDocumentBaseUrl() + juce::String::fromUTF8(name.c_str()));
    request.timeoutMs = current.downloadTimeoutMs;
    request.redirectsToFollow = current.downloadRedirects;

    const auto result = batchFetcher.get(request);
    // Must come before the test for cancellation, because stop() cancels downloads too and would
    // otherwise pass for a failed fetch.
    throwIfStopping();
    if (result.cancelled)
        throw ServerStatus::ServerError; // another document of the fetch failed first

    // A transfer cut short can still carry status 200, so completeness is tested as well. A 404 is
    // logged as "status 404"; a lost connection or a partial body is logged with the fetcher's own
    // error text.
    if (!result.connected || result.statusCode != 200 || !result.complete)
    {
        addError("Download of " + name + " failed: " +
                 (result.connected && result.statusCode != 200 ? "status " + std::to_string(result.statusCode)
                                                               : result.error.toStdString()));
        throw ServerStatus::ServerError;
    }

    auto text = juce::String::fromUTF8(static_cast<const char*>(result.body.getData()), (int)result.body.getSize());
    // An empty document counts as a failure here, so it never gets as far as replacing the cached
    // copy.
    if (text.isEmpty())
    {
        addError("Download of " + name + " failed: empty document");
        throw ServerStatus::ServerError;
    }
    return text;
}

void ServerConnection::installFetched(const char* name, const juce::String& text, DocumentReader reader, bool notify)
{
    DocumentInstaller install;
    try
    {
        // The reader runs before the cache is written, so a text it rejects leaves the earlier
        // cached copy untouched.
        install = (this->*reader)(text);
    }
    catch (ServerStatus)
    {
        addError(std::string("Downloaded ") + name + " is not a usable document");
        throw;
    }
    throwIfStopping();

    // A failed save is only reported: the document itself is good and is still installed.
    if (!Cache::Save(name, text))
        addError(std::string("Unable to cache ") + name);
    install(notify);
}

void ServerConnection::readCachedDocument(const char* name, DocumentReader reader, bool notify)
{
    throwIfStopping();
    auto install = (this->*reader)(Cache::Load(name));
    // Reading may take a while, so the flag is tested again before anything is changed or told to
    // listeners.
    throwIfStopping();
    install(notify);
}

// One fetch's downloads, which run side by side on threads of their own.
struct ServerConnection::FetchBatch
{
    struct Step
    {
        const char* name;
        DocumentReader reader;
        bool notify;
        std::future<juce::String> text;
    };

    explicit FetchBatch(ServerConnection& owner) : connection(owner)
    {
        // stop() raises its flag before it takes batchesMutex. So either it finds this fetcher in
        // the set and cancels it, or the check below sees the flag; a batch created during a stop
        // cannot slip through.
        std::lock_guard<std::mutex> lock(connection.batchesMutex);
        connection.batchFetchers.insert(&fetcher);
        if (connection.isStopping())
            fetcher.cancelAll();
    }

    ~FetchBatch()
    {
        // Whatever still runs after a failure is of no use any more.
        fetcher.cancelAll();
        // A future from std::async waits for its thread when destroyed, so clearing the steps
        // joins the downloads. That has to happen while the fetcher they use is alive and still
        // registered, where stop() can reach it.
        steps.clear();
        std::lock_guard<std::mutex> lock(connection.batchesMutex);
        connection.batchFetchers.erase(&fetcher);
    }

    void add(const char* name, DocumentReader reader, bool notify)
    {
        // The download starts at once, and anything it throws is kept in the future until get().
        // The lambda holds the batch's address and not the step's, so growth of the vector does no
        // harm, but the batch itself must stay where it is.
        steps.push_back({name, reader, notify,
                         std::async(std::launch::async,
                                    [this, name]
                                    {
                                        juce::Thread::setCurrentThreadName("Server download");
                                        return connection.download(fetcher, name);
                                    })});
    }

    ServerConnection& connection;
    HttpFetcher fetcher;
    std::vector<Step> steps;
};

// Installs documents one by one, so those ahead of a failing one stay installed and cached. If
// only the news fails, the new catalogue remains in use, yet the fetch as a whole counts as failed
// and all of it is retried.
void ServerConnection::fetchAll()
{
    bool succeeded = false;
    try
    {
        setStatus(ServerStatus::Fetching);

        // Declared inside the try block so that its destructor has ended the remaining downloads
        // before a handler runs or the result is noted.
        FetchBatch batch(*this);
        if (AppSettings::isNotifyNewAppOn())
            batch.add(constants::appVersionDocument, &ServerConnection::readAppVersion, true);
        if (AppSettings::isNotifyNewFirmwareOn())
            batch.add(constants::modelVersionDocument, &ServerConnection::readModelVersion, true);
        // The catalogue is read twice; only the second pass reports the server information.
        batch.add(constants::moduleCatalogueDocument, &ServerConnection::readServerInfo, false);
        batch.add(constants::moduleCatalogueDocument, &ServerConnection::readServerInfo, true);
        batch.add(newsDocumentName(), &ServerConnection::readNewsInfo, true);

        // Read in order, each as soon as it is in.
        for (auto& step : batch.steps)
            installFetched(step.name, step.text.get(), step.reader, step.notify);

        // A stop during the last install must not end with the status Online.
        throwIfStopping();
        setStatus(ServerStatus::Online);
        succeeded = true;
    }
    catch (const Stopped&)
    {
        // A stop is no failure: the retry state is left alone, and start() resets it.
        return;
    }
    catch (ServerStatus)
    {
    }
    catch (const std::exception& e)
    {
        addError(std::string("Server fetch failed: ") + e.what());
    }
    catch (...)
    {
        addException(std::current_exception());
    }

    if (isStopping())
        return;

    // Has to be read before noteFetchResult() raises the count. A success sets the count back to
    // zero, so the next failure after it reads the cache again.
    bool firstFailure = false;
    {
        std::lock_guard<std::mutex> lock(retryMutex);
        firstFailure = !succeeded && failuresInARow == 0;
    }
    noteFetchResult(succeeded);
    if (succeeded)
        return;

    // Later failures in a row find the cached copies in use already.
    if (firstFailure)
        startCacheReadThread();
    setStatus(ServerStatus::ServerError);
}

void ServerConnection::readCachedFiles()
{
    // Set once the catalogue is installed, so that unusable news afterwards does not cause the
    // server information to be reported a second time below.
    bool catalogueReported = false;
    try
    {
        // The version tables are filled without telling listeners, since notify is false; the
        // catalogue and the news are announced.
        if (AppSettings::isNotifyNewAppOn())
            readCachedDocument(constants::appVersionDocument, &ServerConnection::readAppVersion, false);

        if (AppSettings::isNotifyNewFirmwareOn())
            readCachedDocument(constants::modelVersionDocument, &ServerConnection::readModelVersion, false);

        readCachedDocument(constants::moduleCatalogueDocument, &ServerConnection::readServerInfo, true);
        catalogueReported = true;
        readCachedDocument(newsDocumentName(), &ServerConnection::readNewsInfo, true);
        return;
    }
    catch (const Stopped&)
    {
        return;
    }
    catch (ServerStatus)
    {
    }
    catch (const std::exception& e)
    {
        addError(std::string("Cached document unusable: ") + e.what());
    }
    catch (...)
    {
        addException(std::current_exception());
    }
    debugLog("Unable to read cached files.");

    // Without a catalogue the pedal still connects, its modules read from the pedal itself; the
    // service's documents follow once it can be reached.
    if (!catalogueReported && !isStopping())
        call([](ConnectionListener*& listener) { listener->serverInfoReceived(); });
}

void ServerConnection::processAppVersion(const juce::String& text, bool notify)
{
    // The reader finishes or throws before its step runs, both on the calling thread, and the
    // cache is not touched. The three methods below work the same way.
    readAppVersion(text)(notify);
}

void ServerConnection::processModelVersion(const juce::String& text, bool notify)
{
    readModelVersion(text)(notify);
}

void ServerConnection::processServerInfo(const juce::String& text, bool notify)
{
    // Blocks the caller until the catalogue's modules have finished loading, or returns without a
    // report when the connection is stopping.
    readServerInfo(text)(notify);
}

void ServerConnection::processNewsInfo(const juce::String& text, bool notify)
{
    readNewsInfo(text)(notify);
}

bool ServerConnection::waitForModuleLoads(const std::function<bool()>& allLoaded)
{
    // The condition is asked before the first sleep, so modules that are already loaded cost no
    // delay. The flag is tested in each round, which lets stop() join the waiting worker soon
    // after raising it.
    while (!allLoaded())
    {
        if (isStopping())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Tested once more because a stop may arrive just as the last load finishes; the caller must
    // then leave the model table alone.
    return !isStopping();
}
