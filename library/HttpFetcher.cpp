/*
 * Fetches one web address per get() call on the calling thread, using libcurl's multi interface so
 * that another thread can break the wait. The callbacks gather the body and its encoding in a
 * Transfer; get() then sorts the outcome into the flags of the Result, and decodeBody undoes the
 * encoding under the same size limit. Requests in progress are registered in a set guarded by the
 * mutex. cancelAll() signals each of them and turns new ones away until allow() is called.
 */
#include "library/HttpFetcher.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace
{
constexpr const char* webProtocols = "http,https";
constexpr int longestWaitMs = 1000; // an upper bound only: the wait ends as soon as a socket is ready

// Several threads may make their first request together; one runs the initialisation and the
// others wait until it is done.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks gather while the transfer runs.
struct Transfer
{
    juce::MemoryOutputStream body;
    int64_t maxBodyBytes = 0;
    bool readBody = true;
    bool stoppedAtBody = false; // the body was not wanted: the transfer ends once the headers are in
    bool tooLong = false;
    juce::String contentEncoding; // of the last response (redirects each bring their own headers)
};

// libcurl ends the transfer with CURLE_WRITE_ERROR when fewer bytes are taken than it offered.
// Both refusals return 0 for that purpose and set a flag first, by which get() tells them from a
// real write error.
size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!transfer.readBody)
    {
        transfer.stoppedAtBody = true;
        return 0;
    }
    // Checked before writing, so the body never passes the limit: with 90 bytes held, 20 arriving
    // and a limit of 100, 110 is too long and the 90 stay.
    if ((int64_t)(transfer.body.getDataSize() + bytes) > transfer.maxBodyBytes)
    {
        transfer.tooLong = true;
        return 0;
    }
    transfer.body.write(data, bytes);
    return bytes;
}

// Called once per header line, status lines included. The "HTTP/" line that starts each response
// clears the encoding, so that of a redirect page is not applied to the final body.
size_t readHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const auto line = juce::String::fromUTF8(data, (int)bytes).trim();
    if (line.startsWithIgnoreCase("HTTP/"))
        transfer.contentEncoding.clear();
    else if (line.upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase("content-encoding"))
        transfer.contentEncoding = line.fromFirstOccurrenceOf(":", false, false).trim().toLowerCase();
    return bytes;
}

// Inflates one zlib, gzip or raw deflate stream (windowBits as zlib takes them), concatenated gzip
// members included. False for a damaged or cut-off stream or more than maxBytes of output.
bool inflateStream(const juce::MemoryBlock& input, int windowBits, int64_t maxBytes, juce::MemoryBlock& output,
                   juce::String& error)
{
    // The zeroed fields select zlib's own allocator and tell inflateInit2 that no input is there
    // yet.
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
    {
        error = "unable to start decoding";
        return false;
    }
    // Made only after a successful start, so inflateEnd runs on every return from here on.
    std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&stream, inflateEnd);

    juce::MemoryOutputStream decoded(output, false);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input.getData()));
    stream.avail_in = (uInt)input.getSize();
    unsigned char buffer[16384];
    for (;;)
    {
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        const int result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof(buffer) - stream.avail_out;
        // Checked in every round before the output is kept, so a small body that expands
        // enormously is stopped within one buffer of the limit.
        if ((int64_t)(decoded.getDataSize() + produced) > maxBytes)
        {
            error = "decoded body too long";
            return false;
        }
        decoded.write(buffer, produced);

        if (result == Z_STREAM_END)
        {
            if (stream.avail_in == 0)
                return true;
            if (inflateReset(&stream) != Z_OK) // another gzip member follows
            {
                error = "damaged encoded body";
                return false;
            }
            // The reset keeps the unread input, so the next round begins at the following member.
            // Its output is appended, and the limit covers all members together.
            continue;
        }
        if (result != Z_OK)
        {
            // Z_BUF_ERROR means no progress was possible. The output buffer is empty in every
            // round, so it can only be the input that ran out, as it does at once for an empty
            // body.
            error = result == Z_BUF_ERROR ? "encoded body cut off" : "damaged encoded body";
            return false;
        }
        // zlib may also answer Z_OK after taking the last input without producing anything, for
        // example when the data stops inside a header. Another round could add nothing.
        if (stream.avail_in == 0 && produced == 0)
        {
            error = "encoded body cut off";
            return false;
        }
    }
}
} // namespace

// A request in progress, which another thread may cancel: the flag ends the loop and the wake-up ends
// the wait it may be in.
struct HttpFetcher::RunningRequest
{
    CURLM* multi = nullptr;
    std::atomic<bool> cancelled{false};

    // The flag goes first, so the loop finds it set when the wait ends. A wake-up sent before the
    // wait begins is not lost: the next curl_multi_poll then returns at once.
    void cancel()
    {
        cancelled = true;
        curl_multi_wakeup(multi);
    }
};

// This signals the requests but does not wait for them. Their get() calls must have returned
// before the object goes, since leave() still needs the mutex and the set.
HttpFetcher::~HttpFetcher()
{
    cancelAll();
}

// The check and the registration share one lock, so a request is either turned away or already in
// the set when cancelAll() walks it.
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

bool HttpFetcher::isWebAddress(const juce::String& address)
{
    const auto trimmed = address.trimStart();
    return trimmed.startsWithIgnoreCase("http://") || trimmed.startsWithIgnoreCase("https://");
}

bool HttpFetcher::decodeBody(const juce::String& contentEncoding, juce::MemoryBlock& body, int64_t maxBytes,
                             juce::String& error)
{
    // Listed in the order they were applied, so they are undone from the last.
    auto codings = juce::StringArray::fromTokens(contentEncoding.toLowerCase(), ",", "");
    codings.trim();
    codings.removeEmptyStrings();
    // For "deflate, gzip" the gzip layer is undone first and deflate second. An empty list leaves
    // the body as it is and succeeds.
    for (int i = codings.size(); --i >= 0;)
    {
        const auto& coding = codings[i];
        if (coding == "identity")
            continue;

        // The window bits choose the wrapper zlib expects: 16 added means gzip, the plain value
        // zlib, and a negative one no wrapper.
        juce::MemoryBlock decoded;
        bool ok = false;
        if (coding == "gzip" || coding == "x-gzip")
            ok = inflateStream(body, 16 + MAX_WBITS, maxBytes, decoded, error);
        else if (coding == "deflate")
        {
            // Meant to be zlib-wrapped; some servers send the bare stream.
            ok = inflateStream(body, MAX_WBITS, maxBytes, decoded, error);
            if (!ok)
            {
                decoded.reset();
                ok = inflateStream(body, -MAX_WBITS, maxBytes, decoded, error);
            }
        }
        else
        {
            error = "unsupported encoding " + coding;
            return false;
        }
        if (!ok)
            return false;
        // Replaced only once a layer is wholly undone; after a failure the body is still what the
        // previous layer gave.
        body = std::move(decoded);
    }
    return true;
}

HttpFetcher::Result HttpFetcher::get(const Request& request)
{
    Result result;
    const auto address = request.url.toString(true);
    if (!isWebAddress(address))
    {
        result.error = "not an http or https address";
        return result;
    }

    initialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    // Asks for a plain body; decodeBody is for servers that encode it all the same.
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(nullptr, "Accept-Encoding: identity"));
    if (easy == nullptr || multi == nullptr || headers == nullptr)
    {
        result.error = "unable to start the request";
        return result;
    }

    Transfer transfer;
    transfer.maxBodyBytes = request.maxBodyBytes;
    transfer.readBody = request.readBody;

    auto* e = easy.get();
    // libcurl takes a total timeout of 0 as no limit, so zero and negative values become 1 ms. The
    // same time bounds the connecting and the whole transfer.
    const long timeoutMs = std::max(1, request.timeoutMs);
    curl_easy_setopt(e, CURLOPT_URL, address.toRawUTF8());
    // Keeps libcurl from using signals for its timeouts, which would not be usable with requests
    // on several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // isWebAddress saw only the first address; the second of these limits holds for those that
    // redirects lead to.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, webProtocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, webProtocols);
    // With none to follow, the redirect response itself becomes the result, with a status such as
    // 302.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.redirectsToFollow > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, (long)std::max(0, request.redirectsToFollow));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    // libcurl keeps the pointer and does not copy the list, so the list must outlive the transfer,
    // as must the Transfer given to the callbacks.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L); // decoded below, where it can be refused
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Pedalyx");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);

    RunningRequest running;
    // Set before enter(), because another thread may call cancel() as soon as the request is
    // registered.
    running.multi = multi.get();
    if (!enter(running))
    {
        result.cancelled = true;
        result.error = "cancelled";
        return result;
    }

    curl_multi_add_handle(multi.get(), e);
    int stillRunning = 1;
    // Each round moves the data that is ready and then waits for more. The loop ends when the
    // transfer is over, when libcurl reports an error of the multi handle, or on a cancel.
    while (!running.cancelled)
    {
        if (curl_multi_perform(multi.get(), &stillRunning) != CURLM_OK || stillRunning == 0)
            break;
        if (running.cancelled)
            break;
        curl_multi_poll(multi.get(), nullptr, 0, longestWaitMs, nullptr);
    }

    // Holds a real outcome only when finished is set. After a cancel or a multi handle error there
    // may be no message, and this CURLE_OK must not be taken for success.
    CURLcode code = CURLE_OK;
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == e)
        {
            code = message->data.result;
            finished = true;
        }

    // Leaves before the multi handle goes, so a cancel never wakes a handle that is gone.
    leave(running);
    // The easy handle has to leave the multi handle before either is cleaned up; the response
    // details can still be read from it.
    curl_multi_remove_handle(multi.get(), e);

    long statusCode = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &statusCode);
    // Stays negative when the server declared no length, and the length check below is then left
    // out.
    curl_off_t declaredLength = -1;
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declaredLength);

    // A request that ended without an outcome counts as cancelled, and so does one cancelled just
    // after its transfer finished.
    result.cancelled = running.cancelled || !finished;
    result.timedOut = finished && code == CURLE_OPERATION_TIMEDOUT;
    result.statusCode = (int)std::max(0L, statusCode);
    result.connected = result.statusCode > 0 && !result.cancelled;

    // The server has answered even if its body did not arrive whole: the two stops made by
    // writeBody, a short body and a broken connection all count. Other errors, such as too many
    // redirects, do not.
    const bool answered = code == CURLE_OK ||
                          (code == CURLE_WRITE_ERROR && (transfer.stoppedAtBody || transfer.tooLong)) ||
                          code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR;
    result.opened = result.connected && !result.timedOut && answered;

    if (request.readBody && result.connected)
    {
        transfer.body.flush();
        result.body = transfer.body.getMemoryBlock();
        result.tooLong = transfer.tooLong;
        // The declared length is that of the body as sent, so it is compared before decoding: 500
        // declared and 300 received is incomplete.
        const bool whole = code == CURLE_OK && !transfer.tooLong &&
                           (declaredLength < 0 || declaredLength == (curl_off_t)result.body.getSize());
        if (!whole)
            result.error = transfer.tooLong  ? juce::String("body too long")
                           : result.timedOut ? juce::String("timed out")
                                             : "incomplete body (" + juce::String(curl_easy_strerror(code)) + ")";
        else
            result.complete = decodeBody(transfer.contentEncoding, result.body, request.maxBodyBytes, result.error);
    }
    else if (!result.connected)
    {
        result.error = result.cancelled  ? juce::String("cancelled")
                       : result.timedOut ? juce::String("timed out")
                                         : "no connection (" + juce::String(curl_easy_strerror(code)) + ")";
    }

    // After a timeout that struck once the headers were in, the bytes received so far remain in
    // the body, so callers must go by complete and not by the body's size.
    if (result.timedOut || result.cancelled)
        result.opened = result.complete = false;
    return result;
}
