#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The two addresses the server connection talks to. The defaults below are the one place that names
// them; the environment variables PEDALYX_SERVER_URL and PEDALYX_PROBE_URL override them, and the
// command-line options "--server-url=" and "--probe-url=" override both.
struct ServerEndpoints
{
    juce::String serverBaseUrl; // the web service's base address, ending in "/"
    juce::String probeUrl;      // the connectivity probe's front page

    static constexpr const char* defaultServerBaseUrl = "http://download.example-dorq.invalid/";
    static constexpr const char* defaultProbeUrl = "http://www.example-probe.invalid/";

    static constexpr const char* serverUrlVariable = "PEDALYX_SERVER_URL";
    static constexpr const char* probeUrlVariable = "PEDALYX_PROBE_URL";
    static constexpr const char* serverUrlOption = "--server-url=";
    static constexpr const char* probeUrlOption = "--probe-url=";

    using EnvironmentLookup = std::function<juce::String(const char* name)>;

    static ServerEndpoints defaults();

    // Defaults, then the environment, then the arguments; empty values are ignored.
    static ServerEndpoints resolve(const juce::StringArray& arguments, const EnvironmentLookup& environment);

    // As resolve, from this process's environment and command line.
    static ServerEndpoints forThisProcess();
};
