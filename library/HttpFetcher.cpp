#include "library/HttpFetcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Cancels the stream when the time runs out before finish() is called.
class Deadline
{
public:
    Deadline(juce::WebInputStream& streamToWatch, int timeoutMs) : stream(streamToWatch)
    {
        watcher = std::thread(
            [this, timeoutMs]
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished; }))
                {
                    expired = true;
                    stream.cancel();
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
    juce::WebInputStream& stream;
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

bool HttpFetcher::enter(juce::WebInputStream& stream)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (refusing)
        return false;
    running.insert(&stream);
    return true;
}

void HttpFetcher::leave(juce::WebInputStream& stream)
{
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(&stream);
}

void HttpFetcher::cancelAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    refusing = true;
    // A stream stays registered, and so alive, until its request has left.
    for (auto* stream : running)
        stream->cancel();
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
    juce::WebInputStream stream(request.url, false);
    stream.withConnectionTimeout(request.timeoutMs).withNumRedirectsToFollow(request.redirectsToFollow);

    if (!enter(stream))
    {
        result.cancelled = true;
        return result;
    }

    {
        Deadline deadline(stream, request.timeoutMs);

        // The framework's connect also succeeds for a refused connection; an answer has a status.
        if (stream.connect(nullptr))
        {
            result.opened = !stream.isError();
            result.statusCode = std::max(0, stream.getStatusCode());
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

            const auto expectedLength = stream.getTotalLength();
            result.complete = !tooLong && !stream.isError() &&
                              (expectedLength < 0 || expectedLength == (juce::int64)body.getDataSize());
        }

        deadline.finish();
        result.timedOut = deadline.hasExpired();
    }

    leave(stream);

    if (isRefusing() && !result.complete)
        result.cancelled = true;
    if (result.timedOut || result.cancelled)
        result.opened = result.complete = false;
    return result;
}
