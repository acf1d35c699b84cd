/*
 * Exercises HttpFetcher against a local server that can be told to stall, cut off, redirect or
 * encode its answers. Most tests set a behaviour for a path, send one blocking request and examine
 * the result, which reports connection, status, completeness, timeout and cancellation separately.
 * Cancellation is tested with the request on a second thread, and an answer without a length comes
 * from a hand-written socket server.
 */
#include "library/HttpFetcher.h"

#include "standins/TestWebServer.h"
#include "tests/library/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class HttpFetcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.addDocument("/doc.lst", document);
        ASSERT_TRUE(server.start(0));
    }

    // Blocks until the request has ended; a test that has to act meanwhile calls it from another
    // thread.
    HttpFetcher::Result get(const juce::String& path, int timeoutMs = 1000)
    {
        HttpFetcher::Request request;
        request.url = juce::URL(server.getUrl(path));
        request.timeoutMs = timeoutMs;
        return fetcher.get(request);
    }

    // Ten digits repeated 500 times make 5000 bytes, the size the body checks and limits below are
    // measured against.
    const juce::String document = juce::String::repeatedString("0123456789", 500);
    TestWebServer server;
    HttpFetcher fetcher;
};
} // namespace

TEST_F(HttpFetcherTest, ReportsStatusAndWhetherTheBodyArrivedWhole)
{
    struct Case
    {
        const char* name;
        std::optional<TestWebServer::Behaviour> behaviour;
        int statusCode;
        bool complete;
        size_t bodySize;
    };
    // Complete describes the transfer, not its success: a 404 or 500 whose body arrived whole is
    // complete. A cut-off answer keeps status 200 and the 1200 bytes received but is incomplete.
    // The 100 ms pause stays under the default limit of 1000 ms, so it must not count as a
    // timeout.
    const std::vector<Case> cases{
        {"served", std::nullopt, 200, true, 5000},
        {"not found", TestWebServer::Behaviour::notFound(), 404, true, 0},
        {"empty", TestWebServer::Behaviour::emptyOk(), 200, true, 0},
        {"server error", TestWebServer::Behaviour::withStatus(500, "oops"), 500, true, 4},
        {"cut off", TestWebServer::Behaviour::truncated(1200), 200, false, 1200},
        {"cut off after a pause", TestWebServer::Behaviour::truncated(1200, 100), 200, false, 1200},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.behaviour)
            server.setBehaviour("/doc.lst", *c.behaviour);
        else
            server.clearBehaviour("/doc.lst");

        const auto result = get("/doc.lst");
        EXPECT_TRUE(result.connected);
        EXPECT_EQ(result.statusCode, c.statusCode);
        EXPECT_EQ(result.complete, c.complete);
        if (c.statusCode != 404)
        {
            EXPECT_EQ(result.body.getSize(), c.bodySize);
        }
        EXPECT_FALSE(result.timedOut);
    }
}

TEST_F(HttpFetcherTest, FollowsRedirectsUpToTheLimit)
{
    // The two redirects are followed inside one call, and the result carries the status and body
    // of the final address.
    server.setRedirectChain("/moved", 2, "/doc.lst");
    const auto result = get("/moved");
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.body.toString(), document);
}

TEST_F(HttpFetcherTest, RefusedConnectionIsNoConnection)
{
    // The port is no longer listened on. This differs from an error status, where the server did
    // answer and connected is true.
    server.stop();
    const auto result = get("/doc.lst");
    EXPECT_FALSE(result.connected);
    EXPECT_FALSE(result.complete);
}

TEST_F(HttpFetcherTest, StalledServerTimesOutAfterTheLimit)
{
    server.setBehaviour("/doc.lst", TestWebServer::Behaviour::stall());
    const auto before = juce::Time::getMillisecondCounter();
    const auto result = get("/doc.lst", 200);
    const auto took = juce::Time::getMillisecondCounter() - before;

    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.complete);
    // The lower bound lies 50 ms below the 200 ms limit to tolerate coarse timers. The upper bound
    // leaves room for a slow machine.
    EXPECT_GE(took, 150u);
    EXPECT_LT(took, 3000u);
}

TEST_F(HttpFetcherTest, BodyStalledHalfwayTimesOut)
{
    // The first 1000 bytes arrive, then the server pauses for 5000 ms. The limit of 300 ms must
    // therefore also apply while the body is being read.
    server.setBehaviour("/doc.lst", TestWebServer::Behaviour::truncated(1000, 5000));
    const auto result = get("/doc.lst", 300);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.complete);
}

TEST_F(HttpFetcherTest, BodyOverTheSizeLimitIsIncomplete)
{
    HttpFetcher::Request request;
    request.url = juce::URL(server.getUrl("/doc.lst"));
    // The document has 5000 bytes, five times this limit. The status is still reported because it
    // arrives before the body.
    request.maxBodyBytes = 1000;
    const auto result = fetcher.get(request);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_FALSE(result.complete);
}

TEST_F(HttpFetcherTest, CancelAllEndsARunningRequestAndRefusesNewOnesUntilAllowed)
{
    server.setBehaviour("/doc.lst", TestWebServer::Behaviour::stall());
    HttpFetcher::Result stalled;
    // The limit of 30 seconds is far above the 3 seconds allowed below, so an early end can only
    // come from the cancellation.
    std::thread requester([&] { stalled = get("/doc.lst", 30000); });

    // Cancelling before the request has reached the server would test the refusal of new requests,
    // not the end of a running one.
    ASSERT_TRUE(server.waitForRequest("/doc.lst", 5000));
    const auto before = juce::Time::getMillisecondCounter();
    fetcher.cancelAll();
    // The other thread writes the result, so it must be joined before the result is read.
    requester.join();

    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 3000u);
    EXPECT_TRUE(stalled.cancelled);
    EXPECT_FALSE(stalled.complete);

    server.clearBehaviour("/doc.lst");
    // Clearing the log makes the count of 0 meaningful: a request refused after cancelAll does not
    // reach the server. The refusal lasts until allow is called.
    server.clearRequests();
    EXPECT_TRUE(get("/doc.lst").cancelled);
    EXPECT_EQ(server.countRequests("/doc.lst"), 0);

    fetcher.allow();
    EXPECT_TRUE(get("/doc.lst").complete);
}

TEST_F(HttpFetcherTest, AsksForThePlainBodyAndDecodesOrRefusesAnEncodedOne)
{
    struct Case
    {
        const char* name;
        TestWebServer::Behaviour behaviour;
        bool complete;
        const char* errorPart; // in the error text when incomplete
    };
    // Known encodings are decoded to the plain text, and others are refused with the encoding
    // named in the error. Gzip-Not shows that a label merely beginning with gzip is not enough. A
    // compressed stream that ends early is incomplete even though its status is 200.
    const std::vector<Case> cases{
        {"gzip", TestWebServer::Behaviour::encoded("gzip"), true, ""},
        {"x-gzip", TestWebServer::Behaviour::encoded("x-gzip"), true, ""},
        {"deflate", TestWebServer::Behaviour::encoded("deflate"), true, ""},
        {"identity", TestWebServer::Behaviour::encoded("identity"), true, ""},
        {"brotli", TestWebServer::Behaviour::encoded("br"), false, "unsupported encoding br"},
        {"gzip stream cut short", TestWebServer::Behaviour::encoded("gzip", 20), false, "cut off"},
        {"gzip label on plain text", TestWebServer::Behaviour::encoded("Gzip-Not"), false, "unsupported encoding"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.setBehaviour("/doc.lst", c.behaviour);
        server.clearRequests();

        const auto result = get("/doc.lst");
        EXPECT_EQ(result.statusCode, 200);
        EXPECT_EQ(result.complete, c.complete);
        if (c.complete)
            EXPECT_EQ(result.body.toString(), document);
        else
            EXPECT_TRUE(result.error.contains(c.errorPart)) << result.error;

        const auto requests = server.getRequests();
        ASSERT_EQ(requests.size(), 1u);
        // The fetcher asks for an unencoded body, so decoding matters only for servers that encode
        // regardless.
        EXPECT_EQ(requests[0].headers["accept-encoding"], "identity");
    }
}

TEST_F(HttpFetcherTest, EncodedBodyThatInflatesPastTheLimitIsIncomplete)
{
    // 5000 bytes of text compress to far less than the limit, but decode to more.
    server.setBehaviour("/doc.lst", TestWebServer::Behaviour::encoded("gzip"));
    HttpFetcher::Request request;
    request.url = juce::URL(server.getUrl("/doc.lst"));
    request.maxBodyBytes = 1000;
    const auto result = fetcher.get(request);
    // The size limit applies to the decoded text as well as to the bytes received.
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(result.error.contains("too long")) << result.error;
}

TEST_F(HttpFetcherTest, OnlyWebAddressesAreFetchedAlsoAfterARedirect)
{
    const juce::File local =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("pedalyx-local.txt");
    ASSERT_TRUE(local.replaceWithText("local secret"));
    const juce::String fileAddress = "file://" + local.getFullPathName();
    // This address starts as ordinary http, so checking only the first address would miss it; the
    // target of a redirect has to be checked too.
    server.setBehaviour("/to-file", TestWebServer::Behaviour::redirectTo(fileAddress));

    for (const juce::String& address :
         {fileAddress, juce::String("ftp://127.0.0.1/doc.lst"), juce::String("/etc/passwd"), server.getUrl("/to-file")})
    {
        SCOPED_TRACE(address);
        HttpFetcher::Request request;
        request.url = juce::URL(address);
        const auto result = fetcher.get(request);
        EXPECT_FALSE(result.complete);
        // In the redirect case the first server did answer, yet opened stays false because the
        // final address was refused.
        EXPECT_FALSE(result.opened);
        EXPECT_FALSE(result.body.toString().contains("local secret"));
    }
    local.deleteFile();
}

TEST_F(HttpFetcherTest, BodyClosedWithoutALengthIsWhole)
{
    // The other servers of the tests send a length; Python's http.server does for files too, so the
    // close-delimited case is made by hand here.
    juce::StreamingSocket listener;
    // Port 0 lets the system choose a free port, which getBoundPort reports when the address is
    // built.
    ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
    std::thread answering(
        [&listener]
        {
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
            if (client == nullptr)
                return;
            char buffer[4096];
            // The request is read before answering, because closing a socket with unread data can
            // reset the connection and lose the answer. Passing false returns as soon as some
            // bytes are there instead of waiting for the buffer to fill.
            client->read(buffer, sizeof(buffer), false);
            // Without a Content-Length header, HTTP/1.0 marks the end of the body by closing the
            // connection, so here the close means completion and not a cut-off.
            const juce::String answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nno length given";
            client->write(answer.toRawUTF8(), (int)answer.getNumBytesAsUTF8());
            client->close();
        });

    HttpFetcher::Request request;
    request.url = juce::URL("http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/");
    const auto result = fetcher.get(request);
    // The thread uses the listener by reference and must end before the listener goes out of
    // scope.
    answering.join();
    EXPECT_TRUE(result.complete) << result.error;
    EXPECT_EQ(result.body.toString(), "no length given");
}
