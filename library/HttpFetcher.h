#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <set>

// Plain HTTP(S) GETs with a limit on the whole exchange, which another thread can cancel: the owner's
// shut-down ends every request in progress at once and refuses new ones. Each request runs on the
// calling thread and waits on its sockets, so several threads may fetch at the same time. Only http
// and https addresses are fetched, also after a redirect. The request asks for the body as it is
// ("Accept-Encoding: identity"); a gzip or deflate body sent anyway is decoded, any other encoding
// leaves the result incomplete with an "unsupported encoding" error.
class HttpFetcher
{
public:
    struct Request
    {
        juce::URL url;
        int timeoutMs = 3000; // connecting and, when the body is read, the whole body
        int redirectsToFollow = 5;
        bool readBody = true;
        int64_t maxBodyBytes = 16 * 1024 * 1024; // before and after decoding
    };

    struct Result
    {
        bool opened = false;    // an answer arrived and no redirect was left unfollowed
        bool connected = false; // the server answered with a status line
        int statusCode = 0;
        juce::MemoryBlock body; // decoded
        bool complete = false;  // the whole body arrived and decoded: not cut off, timed out, cancelled or too long
        bool timedOut = false;
        bool cancelled = false;
        bool tooLong = false; // the body passed maxBodyBytes
        juce::String error;   // why it is not complete, for error texts; empty when it is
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

    // True for an http or https address.
    static bool isWebAddress(const juce::String& address);

    // Decodes a body sent with the given Content-Encoding ("gzip", "deflate", "identity", a list
    // applied in order). False, with the reason in error, for another encoding, a damaged or cut-off
    // stream or more than maxBytes decoded.
    static bool decodeBody(const juce::String& contentEncoding, juce::MemoryBlock& body, int64_t maxBytes,
                           juce::String& error);

private:
    struct RunningRequest;

    bool enter(RunningRequest& request);
    void leave(RunningRequest& request);

    mutable std::mutex mutex;
    std::set<RunningRequest*> running;
    bool refusing = false;
};
