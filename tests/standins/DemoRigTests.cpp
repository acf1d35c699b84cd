/*
 * Feeds sample argument lists to DemoRig::refusal and checks that a demo option together with a
 * server or probe address gives a text naming the clashing options, while the other combinations
 * give an empty string.
 */
#include "standins/DemoRig.h"

#include <gtest/gtest.h>

namespace
{
TEST(DemoRigOptions, AddressesOfAnotherServiceAreRefusedOnlyBesideTheDemoService)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        std::vector<juce::String> refusalNames; // empty: the arguments run as they are
    };
    // The address may stand before or after the demo option, and "--probe-url=" with no value
    // still counts as given, so the last case expects both address options joined by "and".
    const std::vector<Case> cases{
        {"the demo alone", {"--demo"}, {}},
        {"a server address without a demo", {"--server-url=http://127.0.0.1:9001/"}, {}},
        {"the simulated pedal with a server and a probe",
         {"--simulated-pedal", "--server-url=http://127.0.0.1:9001/", "--probe-url=http://127.0.0.1:9002/"},
         {}},
        {"the demo with a server address",
         {"--demo", "--server-url=http://127.0.0.1:9001/"},
         {"--server-url", "--demo"}},
        {"the demo service with a probe address",
         {"--probe-url=http://127.0.0.1:9002/", "--demo-service"},
         {"--probe-url", "--demo-service"}},
        {"the demo with both, an empty one included",
         {"--demo", "--probe-url=", "--server-url=http://127.0.0.1:9001/"},
         {"--server-url and --probe-url", "--demo"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto refusal = DemoRig::refusal(c.arguments);
        // Acceptance is an empty string, so the checks further down would fail for these cases.
        if (c.refusalNames.empty())
        {
            EXPECT_TRUE(refusal.isEmpty()) << refusal;
            continue;
        }
        for (const auto& name : c.refusalNames)
            EXPECT_TRUE(refusal.contains(name)) << refusal;
        // It says what to do instead.
        EXPECT_TRUE(refusal.contains(DemoRig::simulatedPedalOption)) << refusal;
    }
}
} // namespace
