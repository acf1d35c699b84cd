#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 that plays the maker's web service and the connectivity-probe
// site for tests and the demo mode. It serves a document root and documents held in memory, and each
// path can be told to misbehave (404, empty body, cut-off body, stall, redirect, delay, any status).
// The whole server can refuse connections or go down and come back on the same port.
//
// One accept thread and one thread per connection; every answer closes its connection. All threads
// stop and are joined by stop() and the destructor.
class TestWebServer
{
public:
    // What the server does when a path is requested. The factories give the common cases.
    struct Behaviour
    {
        enum class Kind
        {
            serve,     // the document (or 404 when there is none)
            status,    // the given status code with the given body
            truncated, // the document's headers with its full Content-Length, part of the body, then close
            stall,     // read the request, answer nothing until releaseStalls() or stop(), then serve
            redirect,  // a 3xx with Location
            encoded,   // the document compressed, with the Content-Encoding given (gzip, deflate, or any
                       // other name, sent as it is)
            trickle,   // the document, bytesToSend body bytes at a time with pauseBeforeCloseMs between them
        };

        Kind kind = Kind::serve;
        int statusCode = 200;
        juce::String body;
        juce::String contentType = "text/html; charset=utf-8";
        juce::String location;
        int bytesToSend = -1;         // truncated: body bytes actually sent; -1 sends half
        int pauseBeforeCloseMs = 0;   // truncated: keep the connection open this long after the last byte
        int delayMs = 0;              // wait before answering (any kind)
        juce::String contentEncoding; // encoded: the header's value

        static Behaviour serve();
        static Behaviour notFound();
        static Behaviour emptyOk();
        static Behaviour withStatus(int statusCode, const juce::String& body = {},
                                    const juce::String& contentType = "text/html; charset=utf-8");
        static Behaviour truncated(int bytesToSend = -1, int pauseBeforeCloseMs = 0);
        static Behaviour stall();
        static Behaviour trickle(int bytesPerStep, int pauseMs);
        static Behaviour redirectTo(const juce::String& location, int statusCode = 302);
        // "gzip" and "deflate" compress the document (deflate zlib-wrapped); another name sends it as
        // it is under that name. bytesToSend >= 0 cuts the encoded body, with a matching length.
        static Behaviour encoded(const juce::String& contentEncoding, int bytesToSend = -1);

        Behaviour delayedBy(int ms) const;
    };

    struct Request
    {
        juce::String method;
        juce::String path;             // decoded, without the query
        juce::String target;           // as sent on the request line
        juce::StringPairArray headers; // names in lower case
        std::chrono::steady_clock::time_point time;
    };

    TestWebServer();
    explicit TestWebServer(const juce::File& documentRoot);
    ~TestWebServer();

    TestWebServer(const TestWebServer&) = delete;
    TestWebServer& operator=(const TestWebServer&) = delete;

    // Starts listening on 127.0.0.1. Without an argument it takes the port it had before, or an
    // ephemeral one the first time; port 0 always asks for an ephemeral one. False when binding fails.
    bool start();
    bool start(int port);

    // Stops listening, closes every open connection (stalled ones too) and joins all threads. The port,
    // documents, behaviours and request log stay, so start() comes back on the same port.
    void stop();

    // stop() then start() on the same port.
    bool restart();

    // While refusing, the listening socket is closed (connects are refused) but answers already under
    // way go on. Turning it off listens again on the same port.
    bool setRefusingConnections(bool shouldRefuse);

    bool isRunning() const;
    int getPort() const;
    juce::String getBaseUrl() const;              // "http://127.0.0.1:PORT/"
    juce::String getUrl(juce::String path) const; // base URL followed by the path (leading "/" optional)

    // Documents. Paths start with "/" (added when missing); in-memory documents take precedence over
    // the document root. A request for a folder serves its "index.html".
    void setDocumentRoot(const juce::File& folder);
    void addDocument(const juce::String& path, const juce::String& text, const juce::String& contentType = {});
    void addDocument(const juce::String& path, const juce::MemoryBlock& data, const juce::String& contentType = {});
    void removeDocument(const juce::String& path);
    void clearDocuments();
    // Writes the in-memory documents as files under the folder, a path ending in "/" as its
    // "index.html", so that another server can serve them. False when a file could not be written.
    bool exportDocuments(const juce::File& folder) const;

    // Behaviours per path, taking effect for the next request.
    void setBehaviour(const juce::String& path, const Behaviour& behaviour);
    // One behaviour per request, in turn; the last one stays for every later request.
    void setBehaviours(const juce::String& path, const std::vector<Behaviour>& inTurn);
    void clearBehaviour(const juce::String& path);
    void clearBehaviours();

    // Makes firstPath redirect through `hops` 302s in all: firstPath, firstPath + "/2", ..., the last of
    // which points at target. Returns the URL of firstPath.
    juce::String setRedirectChain(const juce::String& firstPath, int hops, const juce::String& target);

    // Lets every stalled request that is already in the request log go on (it then serves its path
    // normally); later requests for a stalled path stall again.
    void releaseStalls();

    // Request log, in order of arrival. A request is logged as soon as its head was read.
    std::vector<Request> getRequests() const;
    void clearRequests();
    int countRequests(const juce::String& path) const;
    // Waits until the path was requested at least `count` times since the last clearRequests().
    bool waitForRequest(const juce::String& path, int timeoutMs, int count = 1) const;

    static juce::String contentTypeFor(const juce::String& path);

private:
    struct Connection
    {
        int socket = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    struct Document
    {
        juce::MemoryBlock data;
        juce::String contentType;
    };

    bool openListener(int port);
    void closeListener();
    void reservePort(int port);
    void releaseReservedPort();
    void closeConnections();
    void reapFinishedConnections();
    void acceptLoop(int listenSocket, int wakeSocket);
    void handleConnection(Connection& connection);
    void answer(int socket, const juce::String& method, const juce::String& path, std::uint64_t stallGeneration);
    std::uint64_t currentStallGeneration();
    bool findDocument(const juce::String& path, Document& document, bool& refused) const;
    // Sleeps up to ms; false when the server stopped meanwhile.
    bool waitUnlessStopping(int ms);
    void logRequest(const juce::String& method, const juce::String& path, const juce::String& target,
                    const juce::StringPairArray& headers);

    static juce::String normalisePath(juce::String path);

    mutable std::mutex stateMutex; // documents, behaviours, port, sockets
    juce::File documentRoot;
    std::map<juce::String, Document> documents;
    std::map<juce::String, std::deque<Behaviour>> behaviours;
    int port = 0;
    int listenSocket = -1;
    // While the server is down or refusing, a bound socket that does not listen keeps its port, so
    // connections are refused and no other server on the machine takes the port meanwhile.
    int reservedSocket = -1;
    int wakePipe[2] = {-1, -1};
    std::thread acceptThread;
    std::atomic<bool> listening{false};

    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;

    std::mutex waitMutex; // stalls and delays
    std::condition_variable waitCondition;
    bool stopping = false;
    std::uint64_t stallGeneration = 0;

    mutable std::mutex logMutex;
    mutable std::condition_variable logCondition;
    std::vector<Request> requests;
};
