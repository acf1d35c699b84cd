/*
 * Checks the rules that decide what the news view may do with an address, using made-up sites and
 * no browser or network. Two tests run tables of addresses through decideNavigation() and
 * decideNewWindow() and compare each answer with the expected one; the third looks at parse(),
 * which splits an address into scheme, host, port and path. The tables hold near misses beside the
 * accepted addresses, so a looser comparison of host, port or path turns a row red.
 */
#include "ui/NewsNavigationPolicy.h"

#include <gtest/gtest.h>

namespace
{
using NewsNavigationPolicy::Navigation;
using NewsNavigationPolicy::NewWindow;

// Sites is filled by position: the maker's site, its web service, the audio player, the video
// player. Swapping two entries still compiles but changes which rule an address meets. The web
// service alone uses plain http, which is why the https form of its address is refused below.
NewsNavigationPolicy::Sites sites()
{
    return {"https://www.maker.test/", "http://download.maker.test/", "https://w.audio.test/",
            "https://www.video.test/"};
}

TEST(NewsNavigationPolicy, LoadsTheMakersPagesAndThePlayersOnlyAndTakesBundlesFromTheMakerAlone)
{
    struct Case
    {
        const char* address;
        Navigation expected;
    };
    const std::vector<Case> cases{
        {"about:blank", Navigation::load},
        {"https://www.maker.test/pedalyx-news", Navigation::load},
        {"https://WWW.Maker.Test/news/page.html?x=1#top", Navigation::load},
        {"https://www.maker.test:443/news", Navigation::load},
        {"https://w.audio.test/player/?url=tracks/1", Navigation::load},
        {"https://w.audio.test/player", Navigation::load},
        {"https://www.video.test/embed/abc", Navigation::load},
        // Bundles: from the maker's site or its web service, by exact origin.
        {"https://www.maker.test/patches/My%20Patches.zip", Navigation::importBundle},
        {"http://download.maker.test/archive/VXMM/patches/Set.ZIP", Navigation::importBundle},
        {"https://evil.test/patches/Set.zip", Navigation::refuse},
        {"https://evil.test/www.maker.test/Set.zip", Navigation::refuse},
        {"https://download.maker.test/Set.zip", Navigation::refuse},
        // Host names compared whole, never as a part of another.
        {"https://www.maker.test.evil.test/pedalyx-news", Navigation::refuse},
        {"https://evilwww.maker.test/pedalyx-news", Navigation::refuse},
        {"https://evil.test/?www.maker.test", Navigation::refuse},
        {"https://www.maker.test@evil.test/", Navigation::refuse},
        {"https://user@www.maker.test/", Navigation::refuse},
        // Scheme and port exactly.
        {"http://www.maker.test/pedalyx-news", Navigation::refuse},
        {"https://www.maker.test:8443/pedalyx-news", Navigation::refuse},
        {"file:///etc/passwd", Navigation::refuse},
        {"javascript:alert(1)", Navigation::refuse},
        {"data:text/plain,Unknown error", Navigation::refuse},
        {"about:blank#x", Navigation::refuse},
        {"https://www.evil.test/about:blank", Navigation::refuse},
        // The players only under their own paths.
        {"https://www.video.test/watch?v=abc", Navigation::refuse},
        {"https://www.video.test/embedded", Navigation::refuse},
        {"https://w.audio.test/tracks/1", Navigation::refuse},
        {"https://www.video.test/embed/../watch", Navigation::refuse},
        {"https://www.video.test/embed/%2e%2e/watch", Navigation::refuse},
        {"https://w.audio.test.evil.test/player", Navigation::refuse},
        // Addresses no browser sends.
        {"https://www.maker.test/a b", Navigation::refuse},
        {"https://www.maker.test/\"$(touch x)\"", Navigation::refuse},
        {"https://www.maker.test/`id`", Navigation::refuse},
        {"https://www.maker.test\\@evil.test/", Navigation::refuse},
        {"https://www.maker.test:0/", Navigation::refuse},
        {"https://www.maker.test:99999/", Navigation::refuse},
        {"https:///pedalyx-news", Navigation::refuse},
        {"", Navigation::refuse},
    };

    for (const auto& c : cases)
    {
        // The trace adds the address to a failure message; without it the rows of the loop could
        // not be told apart.
        SCOPED_TRACE(c.address);
        EXPECT_EQ(NewsNavigationPolicy::decideNavigation(juce::String::fromUTF8(c.address), sites()), c.expected);
    }
}

TEST(NewsNavigationPolicy, NewWindowsOfTheMakerStayInTheViewAndOnlyAudioPlayersGoToTheSystemBrowser)
{
    struct Case
    {
        const char* address;
        NewWindow expected;
    };
    // A new window has its own answers: a bundle gets openHere just like a page, and the video
    // player's embed address, which may load inside the view, is ignored here. The audio player's
    // address leaves the program, so shell characters such as "$(", ";" and "|" after a valid
    // "/player/" still lead to ignore.
    const std::vector<Case> cases{
        {"https://www.maker.test/news/other.html", NewWindow::openHere},
        {"https://www.maker.test/patches/Set.zip", NewWindow::openHere},
        {"https://w.audio.test/player/?url=1", NewWindow::openInSystemBrowser},
        {"https://w.audio.test/tracks/1", NewWindow::ignore},
        {"https://w.audio.test.evil.test/player", NewWindow::ignore},
        {"https://evil.test/w.audio.test/player", NewWindow::ignore},
        {"http://w.audio.test/player", NewWindow::ignore},
        {"https://w.audio.test/player/$(reboot)", NewWindow::ignore},
        {"https://w.audio.test/player/a;b|c", NewWindow::ignore},
        {"https://www.video.test/embed/abc", NewWindow::ignore},
        {"https://evil.test/", NewWindow::ignore},
        {"file:///etc/passwd", NewWindow::ignore},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(NewsNavigationPolicy::decideNewWindow(c.address, sites()), c.expected);
    }
}

TEST(NewsNavigationPolicy, ParsesOriginAndPathExactly)
{
    // Scheme and path are treated differently: "HTTP" comes back as "http", while
    // "/News/Page.html" keeps its capitals. The query "?q=1" and the fragment "#f" are no part of
    // the path.
    const auto address = NewsNavigationPolicy::parse("HTTP://127.0.0.1:8080/News/Page.html?q=1#f");
    // parse() returns an optional, so this must stop the test before the lines below dereference
    // an empty one.
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->scheme, "http");
    EXPECT_EQ(address->host, "127.0.0.1");
    EXPECT_EQ(address->port, 8080);
    EXPECT_EQ(address->path, "/News/Page.html");

    // With neither port nor path given, the port follows from the scheme (443 for https) and the
    // path becomes "/", so this address compares equal to one that spells both out.
    const auto bare = NewsNavigationPolicy::parse("https://www.maker.test");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->port, 443);
    EXPECT_EQ(bare->path, "/");
}
} // namespace
