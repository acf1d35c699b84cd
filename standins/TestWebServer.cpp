/*
 * Answers HTTP requests on the loopback interface with documents held in memory or read from a
 * folder, and can misbehave per path: fixed statuses, redirects, short bodies, slow bodies,
 * stalls. One thread polls the listening socket and starts a thread per connection, which reads
 * one request, logs it, looks up the path's behaviour, replies and closes. stateMutex guards the
 * configuration and sockets, logMutex the request log, connectionsMutex the connection list, and
 * waitMutex the stop flag and stall counter. Stopping closes the listener before the connections,
 * so the list cannot grow while its threads are being joined.
 */
#include "standins/TestWebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace
{
// Reading stops once the head has reached this size without its blank line, and the connection is
// then closed unanswered. The test comes before each read, so the buffer can exceed it by up to
// 4095 bytes.
constexpr size_t maxRequestHeadBytes = 64 * 1024;
constexpr int64_t maxDiscardedBodyBytes = 1024 * 1024;

const char* const notFoundPage = "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
                                 "<body><h1>Not Found</h1><p>The requested document was not found.</p></body></html>\n";

// A status missing from the list still gets a non-empty phrase, so withStatus accepts other codes
// too; the number is what clients act on.
const char* reasonPhrase(int statusCode)
{
    switch (statusCode)
    {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Linux limits a thread name to 15 characters plus the terminator and rejects longer ones, leaving
// the old name. Both names used here have 13.
void nameThisThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

// Loops because send may take just part of the data: if it accepts 6 of 10 bytes, the pointer
// moves on by 6 and the next round sends 4. False means the client is gone or the socket was shut
// down, and part of the data may already have left.
bool sendAll(int socket, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and by default end the whole process; with it, send fails with an error.
        const auto sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendText(int socket, const juce::String& text)
{
    return sendAll(socket, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Percent-decoding of a request path; '+' stays as it is (it only means a space in queries). An encoded
// NUL cannot be carried by juce::String, so it is reported instead.
juce::String decodePath(const juce::String& raw, bool& hadNul)
{
    // Bytes are collected first and read as UTF-8 at the end, because one character can span
    // several escapes: %C3%A9 is two bytes but a single é.
    juce::MemoryOutputStream bytes;
    const auto utf8 = raw.toStdString();
    hadNul = false;
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        char c = utf8[i];
        // Both hex digits must be present. In "/a%4" the escape is cut off, so the percent sign
        // stays as a literal character, as it does in "/a%zz".
        if (c == '%' && i + 2 < utf8.size())
        {
            const auto hex = juce::String(utf8.substr(i + 1, 2));
            if (hex.containsOnly("0123456789abcdefABCDEF"))
            {
                c = static_cast<char>(hex.getHexValue32());
                // Skips the two digits, and the loop's own increment then passes the percent sign:
                // "%41b" gives 'A' and continues at 'b'.
                i += 2;
            }
        }
        hadNul = hadNul || c == '\0';
        bytes.writeByte(c);
    }
    return juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getDataSize()));
}

// Paths that could leave the document root (or confuse a file system) are refused outright.
bool isSafePath(const juce::String& path)
{
    if (path.containsChar('\\') || !path.startsWithChar('/'))
        return false;
    for (const auto& segment : juce::StringArray::fromTokens(path, "/", {}))
        if (segment == "." || segment == "..")
            return false;
    return true;
}
} // namespace

//==============================================================================
TestWebServer::Behaviour TestWebServer::Behaviour::serve()
{
    return {};
}

TestWebServer::Behaviour TestWebServer::Behaviour::notFound()
{
    return withStatus(404, notFoundPage);
}

TestWebServer::Behaviour TestWebServer::Behaviour::emptyOk()
{
    return withStatus(200, {}, "text/plain; charset=utf-8");
}

// The basis of notFound and emptyOk. The body is sent for the path whether or not a document
// exists there, since answer does not look one up for this kind.
TestWebServer::Behaviour TestWebServer::Behaviour::withStatus(int statusCode, const juce::String& body,
                                                              const juce::String& contentType)
{
    Behaviour behaviour;
    behaviour.kind = Kind::status;
    behaviour.statusCode = statusCode;
    behaviour.body = body;
    behaviour.contentType = contentType;
    return behaviour;
}

// A negative bytesToSend means half of the document. The pause keeps the connection open after the
// partial body, so the client waits before it sees the end.
TestWebServer::Behaviour TestWebServer::Behaviour::truncated(int bytesToSend, int pauseBeforeCloseMs)
{
    Behaviour behaviour;
    behaviour.kind = Kind::truncated;
    behaviour.bytesToSend = bytesToSend;
    behaviour.pauseBeforeCloseMs = pauseBeforeCloseMs;
    return behaviour;
}

TestWebServer::Behaviour TestWebServer::Behaviour::trickle(int bytesPerStep, int pauseMs)
{
    Behaviour behaviour;
    behaviour.kind = Kind::trickle;
    // At least one byte per step, because the sending loop advances by this amount and would never
    // finish with zero.
    behaviour.bytesToSend = std::max(1, bytesPerStep);
    behaviour.pauseBeforeCloseMs = pauseMs;
    return behaviour;
}

TestWebServer::Behaviour TestWebServer::Behaviour::stall()
{
    Behaviour behaviour;
    behaviour.kind = Kind::stall;
    return behaviour;
}

// The location goes into the header unchanged, so it may be a path on this server or a full URL.
TestWebServer::Behaviour TestWebServer::Behaviour::redirectTo(const juce::String& location, int statusCode)
{
    Behaviour behaviour;
    behaviour.kind = Kind::redirect;
    behaviour.statusCode = statusCode;
    behaviour.location = location;
    return behaviour;
}

// A non-negative bytesToSend cuts the body after encoding; a negative one sends it whole.
TestWebServer::Behaviour TestWebServer::Behaviour::encoded(const juce::String& contentEncoding, int bytesToSend)
{
    Behaviour behaviour;
    behaviour.kind = Kind::encoded;
    behaviour.contentEncoding = contentEncoding;
    behaviour.bytesToSend = bytesToSend;
    return behaviour;
}

// Returns a changed copy, so it can be chained to any of the factories, as in
// notFound().delayedBy(500). The delay comes before everything else in the answer, including the
// wait of a stall.
TestWebServer::Behaviour TestWebServer::Behaviour::delayedBy(int ms) const
{
    auto copy = *this;
    copy.delayMs = ms;
    return copy;
}

//==============================================================================
TestWebServer::TestWebServer() = default;

TestWebServer::TestWebServer(const juce::File& root) : documentRoot(root)
{
}

TestWebServer::~TestWebServer()
{
    // stop() leaves a socket behind that reserves the port, so the reservation has to be released
    // after it, not before.
    stop();
    releaseReservedPort();
}

// The port number survives stop(), so a server that ran before comes back under the same URL.
bool TestWebServer::start()
{
    return start(getPort());
}

bool TestWebServer::start(int requestedPort)
{
    // A running server keeps its port: asking for a different one changes nothing and still
    // returns true.
    if (listening)
        return true;
    return openListener(requestedPort);
}

void TestWebServer::stop()
{
    // The order matters: with the accept thread joined, no connection can be added after
    // closeConnections has taken the list.
    closeListener();
    closeConnections();
}

bool TestWebServer::restart()
{
    const int previousPort = getPort();
    stop();
    return start(previousPort);
}

// Closes the listener alone. Connections already accepted go on to their end, unlike with stop(),
// and the port stays reserved so that new attempts are refused. Returns false if listening again
// fails.
bool TestWebServer::setRefusingConnections(bool shouldRefuse)
{
    if (shouldRefuse)
    {
        closeListener();
        return true;
    }
    return start(getPort());
}

bool TestWebServer::isRunning() const
{
    return listening;
}

int TestWebServer::getPort() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return port;
}

juce::String TestWebServer::getBaseUrl() const
{
    return "http://127.0.0.1:" + juce::String(getPort()) + "/";
}

// Leading slashes are dropped because the base URL ends with one: "/a" and "a" give the same URL.
// The path is not percent-encoded here, so the caller has to do that where it is needed.
juce::String TestWebServer::getUrl(juce::String path) const
{
    while (path.startsWithChar('/'))
        path = path.substring(1);
    return getBaseUrl() + path;
}

//==============================================================================
juce::String TestWebServer::normalisePath(juce::String path)
{
    if (!path.startsWithChar('/'))
        path = "/" + path;
    return path;
}

void TestWebServer::setDocumentRoot(const juce::File& folder)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    documentRoot = folder;
}

void TestWebServer::addDocument(const juce::String& path, const juce::String& text, const juce::String& contentType)
{
    addDocument(path, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()), contentType);
}

// An existing document at the path is replaced. Without a contentType it is derived from the
// extension.
void TestWebServer::addDocument(const juce::String& path, const juce::MemoryBlock& data,
                                const juce::String& contentType)
{
    const auto key = normalisePath(path);
    std::lock_guard<std::mutex> lock(stateMutex);
    documents[key] = Document{data, contentType.isNotEmpty() ? contentType : contentTypeFor(key)};
}

// A file at the same path under documentRoot becomes visible again, since findDocument looks there
// when documents has no entry.
void TestWebServer::removeDocument(const juce::String& path)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    documents.erase(normalisePath(path));
}

void TestWebServer::clearDocuments()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    documents.clear();
}

// Writes the documents so that the folder can serve as a document root: "/docs/" becomes
// docs/index.html, the file findDocument picks for a directory. Content types given by hand are
// not kept. It stops at the first failure, leaving the files written so far. Requests that need
// stateMutex wait until it is done.
bool TestWebServer::exportDocuments(const juce::File& folder) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    for (const auto& [path, document] : documents)
    {
        if (!isSafePath(path))
            return false;
        auto file = folder.getChildFile(path.substring(1));
        if (path.endsWithChar('/'))
            file = file.getChildFile("index.html");
        if (!file.getParentDirectory().createDirectory().wasOk() ||
            !file.replaceWithData(document.data.getData(), document.data.getSize()))
            return false;
    }
    return true;
}

void TestWebServer::setBehaviour(const juce::String& path, const Behaviour& behaviour)
{
    setBehaviours(path, {behaviour});
}

void TestWebServer::setBehaviours(const juce::String& path, const std::vector<Behaviour>& inTurn)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // An empty list removes the entry instead of storing it, because answer takes front() of
    // whatever it finds; a stored queue must hold at least one behaviour.
    if (inTurn.empty())
        behaviours.erase(normalisePath(path));
    else
        behaviours[normalisePath(path)] = std::deque<Behaviour>(inTurn.begin(), inTurn.end());
}

void TestWebServer::clearBehaviour(const juce::String& path)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    behaviours.erase(normalisePath(path));
}

void TestWebServer::clearBehaviours()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    behaviours.clear();
}

// Builds the chain on paths below the first one. With "/a" and 3 hops, "/a" leads to "/a/2", that
// to "/a/3", and that to the target. The target is a path on this server. With 0 hops nothing is
// set and the first path is served as usual.
juce::String TestWebServer::setRedirectChain(const juce::String& firstPath, int hops, const juce::String& target)
{
    const auto first = normalisePath(firstPath);
    auto hopPath = [&first](int index) { return index == 0 ? first : first + "/" + juce::String(index + 1); };
    for (int i = 0; i < hops; ++i)
        setBehaviour(hopPath(i), Behaviour::redirectTo(i + 1 < hops ? hopPath(i + 1) : normalisePath(target)));
    return getUrl(first);
}

void TestWebServer::releaseStalls()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        // Stalled requests wait for this number to differ from the one they noted on arrival.
        // Those waiting now go on; a request that arrives later notes the new number and stalls
        // again.
        ++stallGeneration;
    }
    waitCondition.notify_all();
}

juce::String TestWebServer::contentTypeFor(const juce::String& path)
{
    const auto extension = path.fromLastOccurrenceOf(".", false, false).toLowerCase();
    // Without a dot, fromLastOccurrenceOf returns the whole string, so a file named just "html"
    // would otherwise be taken for a web page.
    if (!path.containsChar('.'))
        return "application/octet-stream";
    if (extension == "html" || extension == "htm")
        return "text/html; charset=utf-8";
    if (extension == "txt" || extension == "lst")
        return "text/plain; charset=utf-8";
    if (extension == "json")
        return "application/json";
    if (extension == "xml")
        return "application/xml";
    if (extension == "css")
        return "text/css";
    if (extension == "js")
        return "application/javascript";
    if (extension == "zip")
        return "application/zip";
    if (extension == "png")
        return "image/png";
    if (extension == "jpg" || extension == "jpeg")
        return "image/jpeg";
    if (extension == "gif")
        return "image/gif";
    if (extension == "pdf")
        return "application/pdf";
    return "application/octet-stream";
}

//==============================================================================
std::vector<TestWebServer::Request> TestWebServer::getRequests() const
{
    std::lock_guard<std::mutex> lock(logMutex);
    return requests;
}

void TestWebServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(logMutex);
    requests.clear();
}

int TestWebServer::countRequests(const juce::String& path) const
{
    const auto key = normalisePath(path);
    std::lock_guard<std::mutex> lock(logMutex);
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(), [&key](const Request& r) { return r.path == key; }));
}

// Counts the whole log, so requests from before the call count too; clearRequests() gives a fresh
// start. Returns false if the count is not reached in time.
bool TestWebServer::waitForRequest(const juce::String& path, int timeoutMs, int count) const
{
    const auto key = normalisePath(path);
    std::unique_lock<std::mutex> lock(logMutex);
    return logCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&]
                                 {
                                     return std::count_if(requests.begin(), requests.end(),
                                                          [&key](const Request& r) { return r.path == key; }) >= count;
                                 });
}

void TestWebServer::logRequest(const juce::String& method, const juce::String& path, const juce::String& target,
                               const juce::StringPairArray& headers)
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        requests.push_back(Request{method, path, target, headers, std::chrono::steady_clock::now()});
    }
    // Notified after the lock is released, so a woken waiter can take logMutex at once.
    logCondition.notify_all();
}

//==============================================================================
bool TestWebServer::openListener(int requestedPort)
{
    // Gives up the socket that kept the port while the server was stopped, so that the listener
    // can take its place.
    releaseReservedPort();
    const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return false;

    // Coming back on the same port must work while old connections sit in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to loopback, so other machines cannot connect. Port 0 lets the system choose a free
    // one, which getsockname reads back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(requestedPort));

    socklen_t length = sizeof(address);
    int pipeFds[2] = {-1, -1};
    if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(socketFd, 64) != 0 ||
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        ::close(socketFd);
        return false;
    }

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        port = ntohs(address.sin_port);
        listenSocket = socketFd;
        wakePipe[0] = pipeFds[0];
        wakePipe[1] = pipeFds[1];
    }
    listening = true;
    // The descriptors are passed by value, so the accept thread can poll them without taking
    // stateMutex. They stay open until closeListener has joined it.
    acceptThread = std::thread([this, socketFd, wake = pipeFds[0]] { acceptLoop(socketFd, wake); });
    return true;
}

void TestWebServer::closeListener()
{
    // No accept thread means nothing to close, so repeated stops are harmless and leave an
    // existing reservation in place.
    if (!acceptThread.joinable())
        return;

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        const char byte = 1;
        // One byte makes the pipe readable and ends the accept thread's endless poll. The
        // descriptors are closed after the join, so it never polls a number that has been closed
        // or reused.
        [[maybe_unused]] auto written = ::write(wakePipe[1], &byte, 1);
    }
    acceptThread.join();
    listening = false;

    int closedPort = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        ::close(listenSocket);
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
        listenSocket = wakePipe[0] = wakePipe[1] = -1;
        closedPort = port;
    }
    // Called with stateMutex released, because reservePort locks it again and std::mutex is not
    // recursive.
    reservePort(closedPort);
}

// Binds the port without listening: it stays occupied while the server is down, yet connecting to
// it is refused. If the bind fails, the port is simply left unreserved.
void TestWebServer::reservePort(int portToKeep)
{
    releaseReservedPort();
    const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return;

    const int yes = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(portToKeep));
    if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(socketFd);
        return;
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    reservedSocket = socketFd;
}

void TestWebServer::releaseReservedPort()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (reservedSocket >= 0)
        ::close(reservedSocket);
    reservedSocket = -1;
}

void TestWebServer::acceptLoop(int socketFd, int wakeFd)
{
    nameThisThread("TestWebAccept");
    for (;;)
    {
        pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is checked before the listening socket, so a stop takes precedence over a
        // client that is waiting to be accepted.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int client = ::accept4(socketFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;

        // Threads that are done are joined here, on the next accept, so a long run does not pile
        // them up. The last ones stay until then or until stop().
        reapFinishedConnections();

        // Held until the thread member is assigned. The new thread needs this mutex before it can
        // mark itself finished, so nobody can join a connection whose thread is not stored yet.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        auto connection = std::make_unique<Connection>();
        connection->socket = client;
        // The list owns the connection through a pointer, so this reference stays valid when list
        // nodes move during reaping or stopping.
        auto& added = *connection;
        connections.push_back(std::move(connection));
        added.thread = std::thread([this, &added] { handleConnection(added); });
    }
}

void TestWebServer::reapFinishedConnections()
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();)
        {
            // Taken before the splice, which moves the node into the other list; following it
            // afterwards would continue in the wrong one.
            auto next = std::next(it);
            if ((*it)->finished)
                finished.splice(finished.end(), connections, it);
            it = next;
        }
    }
    for (auto& connection : finished)
        connection->thread.join();
}

void TestWebServer::closeConnections()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        // Set under waitMutex so that a thread between checking the flag and going to sleep cannot
        // miss the notification.
        stopping = true;
    }
    waitCondition.notify_all();

    std::list<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // Shutting the sockets down wakes threads blocked in recv or send. A handler closes its
        // socket and sets it to -1 under this same mutex, so a descriptor number already reused
        // elsewhere is never hit.
        for (auto& connection : connections)
            if (connection->socket >= 0)
                ::shutdown(connection->socket, SHUT_RDWR);
        closing.swap(connections);
    }
    // Joined without connectionsMutex, which each handler needs for its last step; holding it here
    // would deadlock.
    for (auto& connection : closing)
        connection->thread.join();

    std::lock_guard<std::mutex> lock(waitMutex);
    // Cleared once the handlers are gone, or the waits of connections after a restart would end at
    // once.
    stopping = false;
}

// True when the full time has passed, false when the server is stopping and the caller should give
// up. releaseStalls() wakes the same condition, but the predicate ignores it, so delays are not
// cut short.
bool TestWebServer::waitUnlessStopping(int ms)
{
    std::unique_lock<std::mutex> lock(waitMutex);
    return !waitCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

//==============================================================================
void TestWebServer::handleConnection(Connection& connection)
{
    nameThisThread("TestWebClient");
    const int socketFd = connection.socket;

    std::string head;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos && head.size() < maxRequestHeadBytes)
    {
        const auto received = ::recv(socketFd, buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        head.append(buffer, static_cast<size_t>(received));
        // Searches the whole buffer again, since the blank line may be split between two reads.
        headEnd = head.find("\r\n\r\n");
    }

    if (headEnd != std::string::npos)
    {
        const auto lines = juce::StringArray::fromLines(juce::String(head.substr(0, headEnd)));
        const auto requestLine = juce::StringArray::fromTokens(lines[0], " ", {});

        // A body is read and dropped so that closing the socket does not reset the connection.
        int64_t bodyLength = 0;
        for (int i = 1; i < lines.size(); ++i)
            if (lines[i].upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase("content-length"))
                bodyLength = lines[i].fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue();
        // Part of the body may have arrived with the head. With the blank line at 100, 110 bytes
        // read and a length of 10, 110 - 100 - 4 = 6 bytes are already here and 4 are pending.
        // Beyond the limit, the rest is left unread.
        int64_t pending = std::min(bodyLength, maxDiscardedBodyBytes) - static_cast<int64_t>(head.size() - headEnd - 4);
        while (pending > 0)
        {
            const auto received = ::recv(socketFd, buffer, sizeof(buffer), 0);
            if (received <= 0)
                break;
            pending -= received;
        }

        if (requestLine.size() == 3 && requestLine[2].startsWith("HTTP/"))
        {
            const auto method = requestLine[0];
            const auto target = requestLine[1];
            bool hadNul = false;
            // The query is cut off before decoding, so an encoded question mark (%3F) remains part
            // of the path.
            const auto path = decodePath(target.upToFirstOccurrenceOf("?", false, false), hadNul);
            // Taken before the request shows in the log, so releaseStalls() after a wait for it always
            // releases it.
            const auto generation = currentStallGeneration();
            juce::StringPairArray headers;
            for (int i = 1; i < lines.size(); ++i)
                headers.set(lines[i].upToFirstOccurrenceOf(":", false, false).trim().toLowerCase(),
                            lines[i].fromFirstOccurrenceOf(":", false, false).trim());
            logRequest(method, path, target, headers);
            if (hadNul)
                sendText(socketFd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            else
                answer(socketFd, method, path, generation);
        }
        else
        {
            sendText(socketFd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    }

    {
        // Closing and clearing the descriptor under the lock is what lets closeConnections trust
        // its value.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        ::shutdown(socketFd, SHUT_WR);
        ::close(socketFd);
        connection.socket = -1;
    }
    // Set last, after the lock is released, so joining a connection marked as finished hardly has
    // to wait.
    connection.finished = true;
}

// Documents in memory come before files, and are found by exact key even if the path would be
// refused for files. When it returns false, refused tells a forbidden path (403) from a missing
// one (404).
bool TestWebServer::findDocument(const juce::String& path, Document& document, bool& refused) const
{
    refused = false;
    std::lock_guard<std::mutex> lock(stateMutex);

    if (auto found = documents.find(path); found != documents.end())
    {
        document = found->second;
        return true;
    }

    if (!isSafePath(path))
    {
        refused = true;
        return false;
    }
    if (documentRoot == juce::File())
        return false;

    // For "/" the rest is empty, which gives the root folder itself and so its index.html.
    auto file = documentRoot.getChildFile(path.substring(1));
    if (file.isDirectory())
        file = file.getChildFile("index.html");
    // getChildFile takes an absolute path as it is: "//x/y" turns into /x/y, outside the root, and
    // the isAChildOf test treats that as not found.
    if (!file.existsAsFile() || !file.isAChildOf(documentRoot))
        return false;

    document.data.reset();
    if (!file.loadFileAsData(document.data))
        return false;
    document.contentType = contentTypeFor(file.getFileName());
    return true;
}

std::uint64_t TestWebServer::currentStallGeneration()
{
    std::lock_guard<std::mutex> lock(waitMutex);
    return stallGeneration;
}

void TestWebServer::answer(int socketFd, const juce::String& method, const juce::String& path, std::uint64_t generation)
{
    Behaviour behaviour;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (auto found = behaviours.find(path); found != behaviours.end())
        {
            // Behaviours are used up in turn, but the last one stays: with A and B set, the
            // requests get A, B, B and so on. Requests refused with 405 further down use up a turn
            // too.
            behaviour = found->second.front();
            if (found->second.size() > 1)
                found->second.pop_front();
        }
    }

    // No lock is held while waiting, so other connections are answered meanwhile. If the server
    // stops, the connection closes without a response.
    if (behaviour.delayMs > 0 && !waitUnlessStopping(behaviour.delayMs))
        return;

    if (behaviour.kind == Behaviour::Kind::stall)
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        waitCondition.wait(lock, [&] { return stopping || stallGeneration != generation; });
        if (stopping)
            return;
        // A released stall continues as an ordinary request for the document.
        behaviour.kind = Behaviour::Kind::serve;
    }

    const bool isHead = method == "HEAD";
    // The declared length is separate from the number of bytes sent, so that a response can
    // promise more than it delivers. A HEAD request gets the same headers without the body. Each
    // extra header must bring its own line end.
    auto sendResponse = [&](int statusCode, const juce::String& contentType, const void* body, size_t bodySize,
                            const juce::String& extraHeaders, size_t declaredLength)
    {
        juce::String headers;
        headers << "HTTP/1.1 " << statusCode << " " << reasonPhrase(statusCode) << "\r\n"
                << "Server: TestWebServer\r\n"
                << "Content-Type: " << contentType << "\r\n"
                << "Content-Length: " << juce::String(static_cast<juce::int64>(declaredLength)) << "\r\n"
                << extraHeaders << "Connection: close\r\n\r\n";
        if (sendText(socketFd, headers) && !isHead && bodySize > 0)
            sendAll(socketFd, body, bodySize);
    };
    auto sendPage = [&](int statusCode, const juce::String& text, const juce::String& contentType,
                        const juce::String& extraHeaders = {})
    {
        const auto size = text.getNumBytesAsUTF8();
        sendResponse(statusCode, contentType, text.toRawUTF8(), size, extraHeaders, size);
    };

    if (method != "GET" && method != "HEAD")
    {
        sendPage(405, {}, "text/plain; charset=utf-8", "Allow: GET, HEAD\r\n");
        return;
    }

    switch (behaviour.kind)
    {
    case Behaviour::Kind::status:
        sendPage(behaviour.statusCode, behaviour.body, behaviour.contentType);
        return;

    case Behaviour::Kind::redirect:
        sendPage(behaviour.statusCode, "<html><body>Moved</body></html>", "text/html; charset=utf-8",
                 "Location: " + behaviour.location + "\r\n");
        return;

    case Behaviour::Kind::truncated:
    {
        Document document;
        bool refused = false;
        // Truncation needs at least two bytes, one to send and one to withhold. A missing or
        // smaller document is replaced by 1024 filler bytes.
        if (!findDocument(path, document, refused) || document.data.getSize() < 2)
        {
            document.data.setSize(1024);
            document.data.fillWith('x');
            document.contentType = "application/octet-stream";
        }
        const auto declared = document.data.getSize();
        auto toSend = behaviour.bytesToSend < 0 ? declared / 2 : static_cast<size_t>(behaviour.bytesToSend);
        // At least one byte stays missing however many were asked for: 5000 of 1024 becomes 1023,
        // and the default half would be 512.
        toSend = std::min(toSend, declared - 1);
        sendResponse(200, document.contentType, document.data.getData(), toSend, {}, declared);
        if (behaviour.pauseBeforeCloseMs > 0)
            waitUnlessStopping(behaviour.pauseBeforeCloseMs);
        return;
    }

    case Behaviour::Kind::encoded:
    {
        Document document;
        bool refused = false;
        if (!findDocument(path, document, refused))
        {
            sendPage(404, notFoundPage, "text/html; charset=utf-8");
            return;
        }
        juce::MemoryBlock body;
        const auto coding = behaviour.contentEncoding.toLowerCase();
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
        {
            // The block is trimmed to the bytes really written at the latest when the stream is
            // destroyed, so body is used after this scope.
            juce::MemoryOutputStream out(body, false);
            // For zlib, 15 window bits give its own format, which HTTP calls deflate; adding 16
            // gives the gzip format.
            juce::GZIPCompressorOutputStream compressor(out, 9, coding == "deflate" ? 15 : 15 + 16);
            compressor.write(document.data.getData(), document.data.getSize());
            compressor.flush();
        }
        else
        {
            // Any other coding is named in the header while the bytes stay those of the document.
            body = document.data;
        }
        // The cut comes before the length is declared, so the HTTP response is complete while a
        // compressed stream inside it ends early.
        if (behaviour.bytesToSend >= 0 && (size_t)behaviour.bytesToSend < body.getSize())
            body.setSize((size_t)behaviour.bytesToSend);
        sendResponse(200, document.contentType, body.getData(), body.getSize(),
                     "Content-Encoding: " + behaviour.contentEncoding + "\r\n", body.getSize());
        return;
    }

    case Behaviour::Kind::trickle:
    {
        Document document;
        bool refused = false;
        if (!findDocument(path, document, refused))
        {
            sendPage(404, notFoundPage, "text/html; charset=utf-8");
            return;
        }
        const auto size = document.data.getSize();
        // Sends the headers with the full length but no body; the loop below supplies it.
        sendResponse(200, document.contentType, nullptr, 0, {}, size);
        const auto* bytes = static_cast<const char*>(document.data.getData());
        for (size_t sent = 0; sent < size && !isHead;)
        {
            const auto step = std::min(size - sent, static_cast<size_t>(behaviour.bytesToSend));
            if (!sendAll(socketFd, bytes + sent, step))
                return;
            sent += step;
            // No pause after the last step: 10 bytes in steps of 4 go out as 4, 4 and 2 with two
            // pauses. Stopping during a pause leaves the body short.
            if (sent < size && !waitUnlessStopping(behaviour.pauseBeforeCloseMs))
                return;
        }
        return;
    }

    case Behaviour::Kind::serve:
    case Behaviour::Kind::stall:
    {
        Document document;
        bool refused = false;
        if (findDocument(path, document, refused))
            sendResponse(200, document.contentType, document.data.getData(), document.data.getSize(), {},
                         document.data.getSize());
        else if (refused)
            sendPage(403, "<html><body><h1>Forbidden</h1></body></html>", "text/html; charset=utf-8");
        else
            sendPage(404, notFoundPage, "text/html; charset=utf-8");
        return;
    }
    }
}
