#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

// Plain HTTP GETs with a limit on the whole exchange, which another thread can cancel: the owner's
// shut-down ends every request in progress at once and refuses new ones.
class HttpFetcher
{
public:
    struct Request
    {
        juce::URL url;
        int timeoutMs = 3000; // connecting and, when the body is read, the whole body
        int redirectsToFollow = 5;
        bool readBody = true;
        int64_t maxBodyBytes = 16 * 1024 * 1024;
    };

    struct Result
    {
        bool opened = false;    // a stream was opened without error, as the framework's URL opening counts it
        bool connected = false; // the server answered with a status line
        int statusCode = 0;
        juce::MemoryBlock body;
        bool complete = false; // the whole body arrived: not cut off, timed out, cancelled or too long
        bool timedOut = false;
        bool cancelled = false;
        bool tooLong = false; // the body passed maxBodyBytes
    };

    HttpFetcher() = default;
    ~HttpFetcher();

    HttpFetcher(const HttpFetcher&) = delete;
    HttpFetcher& operator=(const HttpFetcher&) = delete;

    Result get(const Request& request);

    // Cancels every request in progress and makes later ones fail at once, until allow().
    void cancelAll();
    void allow();
    bool isRefusing() const;

private:
    struct RunningRequest;

    bool enter(RunningRequest& request);
    void leave(RunningRequest& request);

    mutable std::mutex mutex;
    std::set<RunningRequest*> running;
    bool refusing = false;
};
