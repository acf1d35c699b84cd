#include "library/HttpFetcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// A request's stream, which another thread may cancel. The framework's error checks read what its
// cancel() clears without taking its own lock, so they and cancel() go through this one.
struct HttpFetcher::RunningRequest
{
    RunningRequest(const juce::URL& url) : stream(url, false) {}

    void cancel()
    {
        std::lock_guard<std::mutex> lock(access);
        stream.cancel();
    }

    bool isError()
    {
        std::lock_guard<std::mutex> lock(access);
        return stream.isError();
    }

    // Both check the error state again once connected.
    int getStatusCode()
    {
        std::lock_guard<std::mutex> lock(access);
        return stream.getStatusCode();
    }

    juce::int64 getTotalLength()
    {
        std::lock_guard<std::mutex> lock(access);
        return stream.getTotalLength();
    }

    juce::WebInputStream stream;
    std::mutex access;
};

namespace
{
// Calls onExpiry when the time runs out before finish() is called.
class Deadline
{
public:
    Deadline(std::function<void()> expiry, int timeoutMs) : onExpiry(std::move(expiry))
    {
        watcher = std::thread(
            [this, timeoutMs]
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished; }))
                {
                    expired = true;
                    onExpiry();
                }
            });
    }

    ~Deadline() { finish(); }

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        condition.notify_all();
        if (watcher.joinable())
            watcher.join();
    }

    bool hasExpired() const { return expired; }

private:
    std::function<void()> onExpiry;
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;
    std::atomic<bool> expired{false};
    std::thread watcher;
};
} // namespace

HttpFetcher::~HttpFetcher()
{
    cancelAll();
}

bool HttpFetcher::enter(RunningRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (refusing)
        return false;
    running.insert(&request);
    return true;
}

void HttpFetcher::leave(RunningRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(&request);
}

void HttpFetcher::cancelAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    refusing = true;
    // A request stays registered, and so alive, until it has left.
    for (auto* request : running)
        request->cancel();
}

void HttpFetcher::allow()
{
    std::lock_guard<std::mutex> lock(mutex);
    refusing = false;
}

bool HttpFetcher::isRefusing() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return refusing;
}

HttpFetcher::Result HttpFetcher::get(const Request& request)
{
    Result result;
    RunningRequest running(request.url);
    auto& stream = running.stream;
    stream.withConnectionTimeout(request.timeoutMs).withNumRedirectsToFollow(request.redirectsToFollow);

    if (!enter(running))
    {
        result.cancelled = true;
        return result;
    }

    {
        Deadline deadline([&running] { running.cancel(); }, request.timeoutMs);

        // The framework's connect also succeeds for a refused connection; an answer has a status.
        if (stream.connect(nullptr))
        {
            result.opened = !running.isError();
            result.statusCode = std::max(0, running.getStatusCode());
        }
        result.connected = result.statusCode > 0;
        if (result.connected && request.readBody)
        {
            juce::MemoryOutputStream body(result.body, false);
            char buffer[8192];
            bool tooLong = false;
            for (;;)
            {
                const int got = stream.read(buffer, (int)sizeof(buffer));
                if (got <= 0)
                    break;
                if ((int64_t)body.getDataSize() + got > request.maxBodyBytes)
                {
                    tooLong = true;
                    break;
                }
                body.write(buffer, (size_t)got);
            }
            body.flush();
            result.tooLong = tooLong;

            const auto expectedLength = running.getTotalLength();
            result.complete = !tooLong && !running.isError() &&
                              (expectedLength < 0 || expectedLength == (juce::int64)body.getDataSize());
        }

        deadline.finish();
        result.timedOut = deadline.hasExpired();
    }

    leave(running);

    if (isRefusing() && !result.complete)
        result.cancelled = true;
    if (result.timedOut || result.cancelled)
        result.opened = result.complete = false;
    return result;
}
