/*
 * Checks a local HTTP server that other tests can configure path by path: documents from a folder
 * or from memory, and behaviours such as an error status, a delay, a stall, a cut-off body or a
 * redirect. Most tests set a behaviour, fetch the path and compare status, headers, body and the
 * server's request log. Stalls and outages need a second thread for the client, and such tests
 * wait for the request to appear in the log before they release or stop the server. The fixture
 * starts a server on a folder with two known files, while tests of ports and content types work
 * without it. Raw sockets are used where the exact request bytes matter.
 */
#include "standins/TestWebServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// These tests drive the stand-in through JUCE's own HTTP client, so they also pin down how that client
// reports statuses, cut-off bodies, time-outs, redirects and refused connections.
namespace
{
// The defaults differ from what a fetch writes: a failed connection sets the status to 0, so -1
// means that no status was stored at all. In JUCE a total length of -1 means the length is
// unknown.
struct FetchResult
{
    bool opened = false;
    int statusCode = -1;
    juce::int64 totalLength = -1;
    juce::MemoryBlock body;
    juce::StringPairArray headers;
};

FetchResult fetch(const juce::String& url, int timeoutMs = 200, int redirects = 5)
{
    FetchResult result;
    // JUCE connects inside this call and writes status and headers through the given pointers, so
    // both can be read even when it returns no stream. Parameters stay in the address, which makes
    // the request a GET.
    auto stream =
        juce::URL(url).createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                             .withConnectionTimeoutMs(timeoutMs)
                                             .withNumRedirectsToFollow(redirects)
                                             .withStatusCode(&result.statusCode)
                                             .withResponseHeaders(&result.headers));
    if (stream != nullptr)
    {
        result.opened = true;
        result.totalLength = stream->getTotalLength();
        // Reads until the stream ends, so a cut-off body gives a shorter block rather than a
        // failure.
        stream->readIntoMemoryBlock(result.body);
    }
    return result;
}

juce::String asText(const juce::MemoryBlock& block)
{
    return block.toString();
}

// The module loader's route: URL::downloadToFile, polled until the task finished.
std::unique_ptr<juce::URL::DownloadTask> download(const juce::String& url, const juce::File& file)
{
    auto task = juce::URL(url).downloadToFile(file, juce::URL::DownloadTaskOptions());
    if (task != nullptr)
    {
        // The task is polled for at most five seconds, and running out of time fails the test
        // without ending it. A null task is passed on for the caller to check.
        EXPECT_TRUE(testkit::waitUntil([&task] { return task->isFinished(); }, 5000));
    }
    return task;
}

// Sends one raw request and returns everything the server wrote back before it closed.
std::string rawRequest(int port, const std::string& request)
{
    // Used for requests that an HTTP client would not send as written, such as malformed lines or
    // paths with dot segments. If the connection fails, the result is an empty string.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Sending has been shut down by now, so the server sees the end of the request. The loop
        // reads until recv gives 0, when the server closed, or a negative value on an error.
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            response.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return response;
}

class TestWebServerTest : public ::testing::Test
{
protected:
    // A fatal failure in here keeps the test body from running, so tests can rely on a started
    // server with a real port number.
    void SetUp() override
    {
        root.getChild("archive/VXMM").createDirectory();
        root.getChild("archive/VXMM/AllVXM3.lst").replaceWithText("{\"models\":[]}");
        root.getChild("index.html").replaceWithText("<html><body>front page</body></html>");
        server.setDocumentRoot(root.get());
        ASSERT_TRUE(server.start());
        ASSERT_GT(server.getPort(), 0);
    }

    // The folder is declared before the server so that it is destroyed after it; the server then
    // never outlives the files it serves.
    testkit::ScopedTempFolder root;
    TestWebServer server;
};

TEST_F(TestWebServerTest, BaseUrlNamesLoopbackAndTheBoundPort)
{
    EXPECT_EQ(server.getBaseUrl(), "http://127.0.0.1:" + juce::String(server.getPort()) + "/");
    EXPECT_EQ(server.getUrl("/a/b.txt"), server.getBaseUrl() + "a/b.txt");
    EXPECT_EQ(server.getUrl("a/b.txt"), server.getBaseUrl() + "a/b.txt");
}

TEST_F(TestWebServerTest, AnswersEachPathAsConfigured)
{
    // Documents and behaviours are set on a server that is already running. One path exists both
    // in memory and in the folder, to show which source wins, and the delayed path gets its
    // behaviour before its document, to show that the order doesn't matter.
    server.addDocument("/memory/doc.json", "{\"a\":1}");
    server.addDocument("/archive/VXMM/AppVersion.lst", "in memory wins");
    root.getChild("archive/VXMM/AppVersion.lst").replaceWithText("from the folder");
    server.setBehaviour("/empty.lst", TestWebServer::Behaviour::emptyOk());
    server.setBehaviour("/gone.lst", TestWebServer::Behaviour::notFound());
    server.setBehaviour("/busy", TestWebServer::Behaviour::withStatus(503, "try later", "text/plain"));
    server.setBehaviour("/slow.lst", TestWebServer::Behaviour::serve().delayedBy(100));
    server.addDocument("/slow.lst", "late but whole");

    struct Case
    {
        const char* path;
        int status;
        const char* bodyContains; // empty: the body must be empty
        const char* contentType;
    };
    // The empty path has to give the folder's index.html. The busy row expects its type exactly as
    // passed to withStatus, without the charset that the server adds for a .lst file.
    const std::vector<Case> cases = {
        {"archive/VXMM/AllVXM3.lst", 200, "{\"models\":[]}", "text/plain; charset=utf-8"},
        {"", 200, "front page", "text/html; charset=utf-8"},
        {"memory/doc.json", 200, "{\"a\":1}", "application/json"},
        {"archive/VXMM/AppVersion.lst", 200, "in memory wins", "text/plain; charset=utf-8"},
        {"missing/none.lst", 404, "<html>", "text/html; charset=utf-8"},
        {"gone.lst", 404, "Not Found", "text/html; charset=utf-8"},
        {"empty.lst", 200, "", "text/plain; charset=utf-8"},
        {"busy", 503, "try later", "text/plain"},
        {"slow.lst", 200, "late but whole", "text/plain; charset=utf-8"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Two seconds leaves ample room for the path that is delayed by 100 ms.
        const auto result = fetch(server.getUrl(c.path), 2000);
        // JUCE hands out a stream for any status it received: a 404 or 503 page is readable like a 200.
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(result.statusCode, c.status);
        EXPECT_EQ(result.headers["Content-Type"], c.contentType);
        if (juce::String(c.bodyContains).isEmpty())
        {
            EXPECT_EQ(result.body.getSize(), 0u);
            // An empty answer must declare a length of 0, which differs from the -1 of an unknown
            // length.
            EXPECT_EQ(result.totalLength, 0);
        }
        else
        {
            EXPECT_TRUE(asText(result.body).contains(c.bodyContains)) << asText(result.body);
            EXPECT_EQ(result.totalLength, static_cast<juce::int64>(result.body.getSize()));
        }
    }
}

TEST_F(TestWebServerTest, BinaryDocumentsArriveByteForByte)
{
    juce::MemoryBlock archive;
    // Appends the byte at the lowest address of i, which on a little-endian machine is i modulo
    // 256. The data thus runs through every byte value, zeros and line breaks included, and would
    // show up a conversion to text.
    for (int i = 0; i < 200000; ++i)
        archive.append(&i, 1);
    server.addDocument("/archive/VXMM/VXMF3/module.zip", archive);

    const auto result = fetch(server.getUrl("archive/VXMM/VXMF3/module.zip"));
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.headers["Content-Type"], "application/zip");
    EXPECT_TRUE(result.body == archive);

    // The same document is fetched a second time through the download task, which writes to a file
    // and takes another path through JUCE than the stream above.
    testkit::ScopedTempFolder target;
    const auto file = target.getChild("module.zip");
    auto task = download(server.getUrl("archive/VXMM/VXMF3/module.zip"), file);
    ASSERT_NE(task, nullptr);
    EXPECT_FALSE(task->hadError());
    EXPECT_EQ(task->statusCode(), 200);
    juce::MemoryBlock written;
    file.loadFileAsData(written);
    EXPECT_TRUE(written == archive);
}

TEST_F(TestWebServerTest, DownloadToFileOfA404WritesThePageWithoutAnError)
{
    testkit::ScopedTempFolder target;
    const auto file = target.getChild("missing.zip");
    auto task = download(server.getUrl("archive/VXMM/VXMF3/missing.zip"), file);
    ASSERT_NE(task, nullptr);
    // JUCE's download task counts only transport faults as errors; the caller must look at the status.
    EXPECT_FALSE(task->hadError());
    EXPECT_EQ(task->statusCode(), 404);
    // The error page ends up in the target file, so the presence of a file does not prove that the
    // document arrived.
    EXPECT_TRUE(file.loadFileAsString().contains("Not Found"));
}

TEST_F(TestWebServerTest, DownloadToFileWaitsOnAStalledServerUntilTheConnectionEnds)
{
    // The download options take no time-out, so a stalled answer holds downloadToFile itself (it connects
    // on the calling thread) until the server lets go.
    server.setBehaviour("/archive/VXMM/VXMF3/slow.zip", TestWebServer::Behaviour::stall());
    testkit::ScopedTempFolder target;
    // Atomic because the main thread reads it while the client is running. hadError can be a plain
    // bool, since it is read after the join.
    std::atomic<bool> returned{false};
    bool hadError = false;
    std::thread client(
        [&]
        {
            auto task = download(server.getUrl("archive/VXMM/VXMF3/slow.zip"), target.getChild("slow.zip"));
            hadError = task == nullptr || task->hadError();
            returned = true;
        });

    // The request has to be in the log before the 300 ms check, or that check could pass just
    // because the client had not connected yet.
    ASSERT_TRUE(server.waitForRequest("/archive/VXMM/VXMF3/slow.zip", 5000));
    EXPECT_FALSE(testkit::waitUntil([&] { return returned.load(); }, 300));
    // Must come before the join: the client is held by the stalled connection, and stopping the
    // server is what ends it.
    server.stop();
    client.join();
    EXPECT_TRUE(hadError);
}

TEST_F(TestWebServerTest, TruncatedBodyNeverReadsAsTheWholeDocument)
{
    juce::String text;
    for (int i = 0; i < 100; ++i)
        text << "line " << i << "\n";
    server.addDocument("/archive/VXMM/AllVXM3.lst", text);
    // Ten lines of 7 bytes and ninety of 8 make 790 bytes, so a cut after 100 bytes is far from
    // the end.
    const auto length = static_cast<juce::int64>(text.getNumBytesAsUTF8());

    // When the connection closes right after the cut, curl usually sees the short body and its end in
    // one step and JUCE gives no stream at all; when the close comes later, the stream opens and simply
    // ends early, and only the declared length shows that the document is cut off.
    server.setBehaviour("/archive/VXMM/AllVXM3.lst", TestWebServer::Behaviour::truncated(100));
    const auto closedAtOnce = fetch(server.getUrl("archive/VXMM/AllVXM3.lst"), 2000);
    // Either outcome is accepted, as it depends on how the last data and the close are timed. What
    // must not happen is a body of full length.
    if (closedAtOnce.opened)
    {
        EXPECT_LT(static_cast<juce::int64>(closedAtOnce.body.getSize()), length);
    }
    else
    {
        EXPECT_EQ(closedAtOnce.statusCode, 200);
    }

    server.setBehaviour("/archive/VXMM/AllVXM3.lst", TestWebServer::Behaviour::truncated(100, 200));
    // The second argument keeps the connection open for 200 ms after the cut, which gives the
    // client time to open the stream. Its declared length is then still 790 while the body stops
    // at 100.
    const auto closedLater = fetch(server.getUrl("archive/VXMM/AllVXM3.lst"), 2000);
    ASSERT_TRUE(closedLater.opened);
    EXPECT_EQ(closedLater.statusCode, 200);
    EXPECT_EQ(closedLater.totalLength, length);
    EXPECT_EQ(closedLater.body.getSize(), 100u);
    EXPECT_TRUE(text.startsWith(asText(closedLater.body)));

    // For a download the timing makes no difference: with or without the pause the task reports an
    // error. A 404, by contrast, counts as a finished download.
    for (int pause : {0, 200})
    {
        SCOPED_TRACE("download, pause " + juce::String(pause));
        server.setBehaviour("/archive/VXMM/AllVXM3.lst", TestWebServer::Behaviour::truncated(100, pause));
        testkit::ScopedTempFolder target;
        auto task = download(server.getUrl("archive/VXMM/AllVXM3.lst"), target.getChild("cut"));
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(task->hadError());
    }
}

TEST_F(TestWebServerTest, StalledAnswerEndsByTheClientsTimeOut)
{
    server.setBehaviour("/", TestWebServer::Behaviour::stall());

    // Started before the fetch, so the elapsed time covers the whole wait.
    const auto started = std::chrono::steady_clock::now();
    const auto result = fetch(server.getBaseUrl(), 200);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.statusCode, 0);
    // One request in the log shows that the client did not try again after its time-out.
    EXPECT_EQ(server.countRequests("/"), 1);
    // curl takes the time-out in whole seconds, rounded up: 200 ms waits about one second.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
}

TEST_F(TestWebServerTest, ReleasedStallServesTheDocument)
{
    server.setBehaviour("/archive/VXMM/AllVXM3.lst", TestWebServer::Behaviour::stall());
    FetchResult result;
    std::thread client([&] { result = fetch(server.getUrl("archive/VXMM/AllVXM3.lst"), 5000); });

    // The stall must have begun before it is released. The client's limit of five seconds keeps it
    // waiting in the meantime.
    ASSERT_TRUE(server.waitForRequest("/archive/VXMM/AllVXM3.lst", 5000));
    server.releaseStalls();
    client.join();

    // Safe to read without a lock because the client thread has been joined. After its release the
    // stalled path answers with its normal document and status.
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(asText(result.body), "{\"models\":[]}");
}

TEST_F(TestWebServerTest, StopEndsStalledAndDelayedAnswersAndJoinsTheirThreads)
{
    server.setBehaviour("/stalled", TestWebServer::Behaviour::stall());
    // A delay of one minute is far beyond the client's five seconds, so the answer is certain to
    // be still pending when the server stops.
    server.setBehaviour("/delayed", TestWebServer::Behaviour::serve().delayedBy(60000));
    FetchResult stalled, delayed;
    std::thread first([&] { stalled = fetch(server.getUrl("stalled"), 5000); });
    std::thread second([&] { delayed = fetch(server.getUrl("delayed"), 5000); });
    // Both requests have to be in the log before the stop; otherwise a client could simply meet a
    // closed port, and no pending answer would be ended.
    ASSERT_TRUE(server.waitForRequest("/stalled", 5000));
    ASSERT_TRUE(server.waitForRequest("/delayed", 5000));

    server.stop();
    first.join();
    second.join();

    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(stalled.opened);
    EXPECT_FALSE(delayed.opened);
}

TEST_F(TestWebServerTest, RedirectsAreFollowedUpToTheClientsLimit)
{
    server.addDocument("/final.txt", "arrived");

    struct Case
    {
        // The number of redirects before the final document. A limit equal to it is enough, so 5
        // hops pass with a limit of 5 and 6 do not.
        int hops;
        int limit;
        bool opened;
        int status;
        const char* body;
    };
    const std::vector<Case> cases = {
        {1, 5, true, 200, "arrived"},
        {5, 5, true, 200, "arrived"},
        // One hop too many: no stream, and the status is that of the last redirect.
        {6, 5, false, 302, ""},
        // With no redirects to follow, the 302 itself is the answer.
        {1, 0, true, 302, "Moved"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE("hops " + juce::String(c.hops) + ", limit " + juce::String(c.limit));
        // Builds a separate path for each row, such as /chain6x5, so chains set up for earlier
        // rows can't answer for this one.
        const auto firstPath = "/chain" + juce::String(c.hops) + "x" + juce::String(c.limit);
        const auto url = server.setRedirectChain(firstPath, c.hops, "/final.txt");
        // The final document is shared by the rows, so without clearing the log its count would
        // include the fetches of earlier rows.
        server.clearRequests();

        const auto result = fetch(url, 2000, c.limit);
        EXPECT_EQ(result.opened, c.opened);
        EXPECT_EQ(result.statusCode, c.status);
        if (c.opened)
        {
            EXPECT_TRUE(asText(result.body).contains(c.body));
        }
        EXPECT_EQ(server.countRequests(firstPath), 1);
        // The final document is requested just when the chain was followed to its end. A row that
        // stops at a 302 must leave it untouched.
        EXPECT_EQ(server.countRequests("/final.txt"), c.opened && c.status == 200 ? 1 : 0);
    }
}

TEST_F(TestWebServerTest, RefusedConnectionsGiveNoStreamAndStatusZero)
{
    // Kept to check that the server comes back on the same port after it has refused connections.
    const int port = server.getPort();
    ASSERT_TRUE(server.setRefusingConnections(true));
    EXPECT_FALSE(server.isRunning());

    const auto refused = fetch(server.getBaseUrl(), 200);
    EXPECT_FALSE(refused.opened);
    EXPECT_EQ(refused.statusCode, 0);
    // A refused connection never reaches the server, so nothing is logged.
    EXPECT_TRUE(server.getRequests().empty());

    // A download task is still handed out for a refused connection; it finishes at once with an error.
    testkit::ScopedTempFolder target;
    auto task = download(server.getUrl("archive/VXMM/AllVXM3.lst"), target.getChild("x"));
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->hadError());
    EXPECT_EQ(task->statusCode(), 0);

    ASSERT_TRUE(server.setRefusingConnections(false));
    EXPECT_EQ(server.getPort(), port);
    EXPECT_EQ(fetch(server.getBaseUrl()).statusCode, 200);
}

TEST_F(TestWebServerTest, GoesDownAndComesBackOnTheSamePortWhileAClientPolls)
{
    const int port = server.getPort();
    std::atomic<bool> keepPolling{true};
    std::atomic<int> successes{0}, failures{0}, successesAfterReturn{0};
    std::atomic<bool> returned{false};

    std::thread client(
        [&]
        {
            // The limit of 2000 rounds ends the thread even if the flag is never cleared, and the
            // pause of 5 ms keeps it from spinning.
            for (int i = 0; i < 2000 && keepPolling; ++i)
            {
                const bool ok = fetch(server.getUrl("archive/VXMM/AllVXM3.lst"), 200).statusCode == 200;
                (ok ? successes : failures)++;
                // Counted separately because successes already holds hits from before the outage
                // and could not prove that the server came back.
                if (ok && returned)
                    successesAfterReturn++;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });

    ASSERT_TRUE(testkit::waitUntil([&] { return successes > 0; }, 5000));
    server.stop();
    // A quick stop and start might fall between two polls. Waiting for a failure first gives the
    // client time to meet the outage.
    ASSERT_TRUE(testkit::waitUntil([&] { return failures > 0; }, 5000));
    ASSERT_TRUE(server.start());
    // Set after start() has succeeded, so the successes counted from here on belong to the
    // server's second run.
    returned = true;
    EXPECT_TRUE(testkit::waitUntil([&] { return successesAfterReturn > 0; }, 5000));
    keepPolling = false;
    client.join();

    EXPECT_EQ(server.getPort(), port);
}

TEST_F(TestWebServerTest, RestartKeepsPortDocumentsAndBehaviours)
{
    const int port = server.getPort();
    server.addDocument("/kept.txt", "still here");
    server.setBehaviour("/gone.txt", TestWebServer::Behaviour::notFound());

    // The document and the behaviour were added before the restart and are not set again, so the
    // fetches below show that both were kept.
    ASSERT_TRUE(server.restart());
    EXPECT_EQ(server.getPort(), port);
    EXPECT_EQ(asText(fetch(server.getUrl("kept.txt")).body), "still here");
    EXPECT_EQ(fetch(server.getUrl("gone.txt")).statusCode, 404);
}

TEST_F(TestWebServerTest, RequestLogRecordsMethodDecodedPathAndOrder)
{
    const auto before = std::chrono::steady_clock::now();
    // Nothing in the fixture's folder matches this path, yet the request is logged like one that
    // finds its document.
    fetch(server.getUrl("news/PX3Newsnav_e.txt?lang=en"));
    fetch(server.getUrl("archive/VXMM/AllVXM3.lst"));
    fetch(server.getUrl("archive/VXMM/AllVXM3.lst"));
    fetch(server.getUrl("with%20space.txt"));
    rawRequest(server.getPort(), "HEAD /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    const auto log = server.getRequests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].method, "GET");
    // The path is stored without the query and with percent signs decoded, while the target keeps
    // the query string. Tests that look up a path should therefore use its decoded form.
    EXPECT_EQ(log[0].path, "/news/PX3Newsnav_e.txt");
    EXPECT_EQ(log[0].target, "/news/PX3Newsnav_e.txt?lang=en");
    EXPECT_EQ(log[3].path, "/with space.txt");
    EXPECT_EQ(log[4].method, "HEAD");
    EXPECT_GE(log[0].time, before);
    // Equal times are allowed, since two requests may fall on the same clock tick.
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_GE(log[i].time, log[i - 1].time);

    EXPECT_EQ(server.countRequests("/archive/VXMM/AllVXM3.lst"), 2);
    // The leading slash is optional when looking up a path, and both spellings count the same two
    // requests.
    EXPECT_EQ(server.countRequests("archive/VXMM/AllVXM3.lst"), 2);
    // A time-out of 0 just checks the log as it stands. The third argument is the number of
    // requests needed, so asking for 3 when there were 2 waits out its 50 ms and fails.
    EXPECT_TRUE(server.waitForRequest("/archive/VXMM/AllVXM3.lst", 0, 2));
    EXPECT_FALSE(server.waitForRequest("/archive/VXMM/AllVXM3.lst", 50, 3));

    server.clearRequests();
    EXPECT_TRUE(server.getRequests().empty());
    EXPECT_EQ(server.countRequests("/archive/VXMM/AllVXM3.lst"), 0);
}

TEST_F(TestWebServerTest, WaitForRequestWakesWhenAnotherThreadAsks)
{
    std::thread client(
        [&]
        {
            // The pause gives the main thread time to begin waiting, so that it has to be woken by
            // the request rather than find it in the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            fetch(server.getUrl("late.txt"));
        });
    EXPECT_TRUE(server.waitForRequest("late.txt", 5000));
    client.join();
}

TEST_F(TestWebServerTest, HeadGivesTheHeadersOfGetWithoutBody)
{
    const auto response = rawRequest(server.getPort(), "HEAD /archive/VXMM/AllVXM3.lst HTTP/1.1\r\nHost: x\r\n\r\n");
    // rfind with start 0 can match just at the beginning, which makes it a test for a prefix.
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    // 13 is the size of {"models":[]}, the length a GET would declare. The response must still end
    // with the blank line after the headers.
    EXPECT_NE(response.find("Content-Length: 13\r\n"), std::string::npos) << response;
    EXPECT_EQ(response.substr(response.size() - 4), "\r\n\r\n");
}

TEST_F(TestWebServerTest, PathsThatLeaveTheDocumentRootAreRefused)
{
    testkit::ScopedTempFolder outside;
    root.getChild("public").createDirectory();
    // The root moves down into a subfolder, which leaves secret.txt one level above it, where a
    // path with .. would lead.
    server.setDocumentRoot(root.getChild("public"));
    root.getChild("secret.txt").replaceWithText("secret");

    // The same step upwards is written plainly, with encoded dots, with an encoded slash, behind a
    // dot segment and with an encoded backslash; the last target holds an encoded zero byte. They
    // go out through the raw socket because an HTTP client may tidy such paths before sending
    // them.
    const std::vector<std::string> targets = {
        "/../secret.txt",   "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
        "/./../secret.txt", "/..%5csecret.txt",   "/%00/secret.txt",
    };
    for (const auto& target : targets)
    {
        SCOPED_TRACE(target);
        const auto response = rawRequest(server.getPort(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(response.rfind("HTTP/1.1 403 ", 0), 0u) << response;
        // The status alone would not show whether the file's text was sent along, so the response
        // is searched for it as well.
        EXPECT_EQ(response.find("secret\n"), std::string::npos);
        EXPECT_EQ(response.find("\r\n\r\nsecret"), std::string::npos);
    }
}

TEST_F(TestWebServerTest, MalformedRequestsAndOtherMethodsAreAnsweredNotServed)
{
    // A line that is not a request gives 400. A well-formed POST gives 405, although the file it
    // names exists.
    EXPECT_EQ(rawRequest(server.getPort(), "nonsense\r\n\r\n").rfind("HTTP/1.1 400 ", 0), 0u);
    EXPECT_EQ(rawRequest(server.getPort(), "POST /index.html HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
                  .rfind("HTTP/1.1 405 ", 0),
              0u);
    // A client that connects and hangs up at once leaves the server serving.
    rawRequest(server.getPort(), "");
    EXPECT_EQ(fetch(server.getBaseUrl()).statusCode, 200);
}

TEST(TestWebServerPorts, TwoServersGetDistinctEphemeralPortsAndAGivenPortIsHonoured)
{
    // Port 0 asks the system for a free port, so both servers can run side by side without a fixed
    // number.
    TestWebServer first, second;
    ASSERT_TRUE(first.start(0));
    ASSERT_TRUE(second.start(0));
    EXPECT_NE(first.getPort(), second.getPort());

    const int port = first.getPort();
    // Frees the port so that the third server can bind it by number.
    first.stop();
    TestWebServer third;
    ASSERT_TRUE(third.start(port));
    EXPECT_EQ(third.getPort(), port);
    // The port is taken now, so the first server cannot come back on it.
    EXPECT_FALSE(first.start());
    EXPECT_FALSE(first.isRunning());
}

TEST(TestWebServerContentTypes, FollowTheExtension)
{
    // Case is ignored, as a.TXT shows. A name without an extension and one with an unknown
    // extension both fall back to application/octet-stream.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.html", "text/html; charset=utf-8"},
        {"a.lst", "text/plain; charset=utf-8"},
        {"a.TXT", "text/plain; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.zip", "application/zip"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"noextension", "application/octet-stream"},
        {"a.vx2", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(TestWebServer::contentTypeFor(path), type);
    }
}
} // namespace
