/*
 * Resolves the service addresses from a list of arguments and a lookup for environment variables,
 * and checks which source wins. The order is command line, then environment, then built-in
 * default, and it is applied to each address separately. The lookup is handed in as a function, so
 * the tests need not change the environment of the process.
 */
#include "library/ServerEndpoints.h"

#include <gtest/gtest.h>

#include <map>

TEST(ServerEndpoints, EnvironmentOverridesDefaultsAndCommandLineOverridesBoth)
{
    struct Case
    {
        const char* name;
        // A variable missing from the map reads as unset: the lookup below answers with an empty
        // string.
        std::map<std::string, juce::String> environment;
        juce::StringArray arguments;
        juce::String serverBaseUrl;
        juce::String probeUrl;
    };

    // Taken from the code under test and not written out again, so a changed default does not
    // break the rows.
    const juce::String defaultServer = ServerEndpoints::defaultServerBaseUrl;
    const juce::String defaultProbe = ServerEndpoints::defaultProbeUrl;
    // In the third row the server address from port 8001 loses to the one from port 9001. In the
    // last row two blanks count as empty, as does "--probe-url=" without a value, and an address
    // without an option name is not picked up.
    const std::vector<Case> cases{
        {"defaults", {}, {}, defaultServer, defaultProbe},
        {"environment",
         {{"PEDALYX_SERVER_URL", "http://127.0.0.1:8001/"}, {"PEDALYX_PROBE_URL", "http://127.0.0.1:8002/"}},
         {},
         "http://127.0.0.1:8001/",
         "http://127.0.0.1:8002/"},
        {"command line over environment",
         {{"PEDALYX_SERVER_URL", "http://127.0.0.1:8001/"}},
         {"--server-url=http://127.0.0.1:9001/", "--probe-url=http://127.0.0.1:9002/"},
         "http://127.0.0.1:9001/",
         "http://127.0.0.1:9002/"},
        {"slash added to the base",
         {},
         {"--server-url=http://127.0.0.1:9001/sub"},
         "http://127.0.0.1:9001/sub/",
         defaultProbe},
        {"empty values ignored",
         {{"PEDALYX_SERVER_URL", "  "}},
         {"--probe-url=", "--unrelated", "http://127.0.0.1:1/"},
         defaultServer,
         defaultProbe},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto endpoints =
            ServerEndpoints::resolve(c.arguments,
                                     [&](const char* name)
                                     {
                                         const auto found = c.environment.find(name);
                                         return found != c.environment.end() ? found->second : juce::String();
                                     });
        EXPECT_EQ(endpoints.serverBaseUrl, c.serverBaseUrl);
        EXPECT_EQ(endpoints.probeUrl, c.probeUrl);
    }
}

TEST(ServerEndpoints, NewsSitesHaveDefaultsAndTakeTheEnvironmentAndTheCommandLine)
{
    // Also shows that a lookup holding no function is accepted and the defaults apply.
    const auto defaults = ServerEndpoints::resolve({}, {});
    EXPECT_EQ(defaults.makerSiteUrl, ServerEndpoints::defaultMakerSiteUrl);
    EXPECT_EQ(defaults.audioPlayerUrl, ServerEndpoints::defaultAudioPlayerUrl);
    EXPECT_EQ(defaults.videoPlayerUrl, ServerEndpoints::defaultVideoPlayerUrl);
    EXPECT_EQ(defaults.getNewsStartPage(), juce::String(ServerEndpoints::defaultMakerSiteUrl) + "pedalyx-news");

    // The maker site comes from the environment alone, the video player from the command line
    // alone, and the audio player from both, where port 7004 beats 7002.
    const std::map<std::string, juce::String> environment{{"PEDALYX_MAKER_SITE_URL", "http://127.0.0.1:7001"},
                                                          {"PEDALYX_AUDIO_PLAYER_URL", "http://127.0.0.1:7002/"}};
    const auto endpoints = ServerEndpoints::resolve(
        {"--video-player-url=http://127.0.0.1:7003/", "--audio-player-url=http://127.0.0.1:7004/"},
        [&](const char* name)
        {
            const auto found = environment.find(name);
            return found != environment.end() ? found->second : juce::String();
        });
    // The missing slash is added here too. The start page is made by appending "pedalyx-news",
    // which would otherwise run into the port number.
    EXPECT_EQ(endpoints.makerSiteUrl, "http://127.0.0.1:7001/");
    EXPECT_EQ(endpoints.getNewsStartPage(), "http://127.0.0.1:7001/pedalyx-news");
    EXPECT_EQ(endpoints.audioPlayerUrl, "http://127.0.0.1:7004/");
    EXPECT_EQ(endpoints.videoPlayerUrl, "http://127.0.0.1:7003/");
    EXPECT_EQ(endpoints.serverBaseUrl, ServerEndpoints::defaultServerBaseUrl);
}
