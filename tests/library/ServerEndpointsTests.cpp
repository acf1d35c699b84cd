#include "library/ServerEndpoints.h"

#include <gtest/gtest.h>

#include <map>

TEST(ServerEndpoints, EnvironmentOverridesDefaultsAndCommandLineOverridesBoth)
{
    struct Case
    {
        const char* name;
        std::map<std::string, juce::String> environment;
        juce::StringArray arguments;
        juce::String serverBaseUrl;
        juce::String probeUrl;
    };

    const juce::String defaultServer = ServerEndpoints::defaultServerBaseUrl;
    const juce::String defaultProbe = ServerEndpoints::defaultProbeUrl;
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
