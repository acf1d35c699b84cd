#include "library/ServerEndpoints.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
juce::String withTrailingSlash(const juce::String& address)
{
    return address.endsWithChar('/') ? address : address + "/";
}
} // namespace

ServerEndpoints ServerEndpoints::defaults()
{
    return {defaultServerBaseUrl, defaultProbeUrl};
}

ServerEndpoints ServerEndpoints::resolve(const juce::StringArray& arguments, const EnvironmentLookup& environment)
{
    auto endpoints = defaults();

    if (environment)
    {
        const auto server = environment(serverUrlVariable).trim();
        const auto probe = environment(probeUrlVariable).trim();
        if (server.isNotEmpty())
            endpoints.serverBaseUrl = server;
        if (probe.isNotEmpty())
            endpoints.probeUrl = probe;
    }

    for (const auto& argument : arguments)
    {
        const auto value = [&](const char* option)
        { return argument.fromFirstOccurrenceOf(option, false, false).trim(); };
        if (argument.startsWith(serverUrlOption) && value(serverUrlOption).isNotEmpty())
            endpoints.serverBaseUrl = value(serverUrlOption);
        else if (argument.startsWith(probeUrlOption) && value(probeUrlOption).isNotEmpty())
            endpoints.probeUrl = value(probeUrlOption);
    }

    endpoints.serverBaseUrl = withTrailingSlash(endpoints.serverBaseUrl);
    return endpoints;
}

ServerEndpoints ServerEndpoints::forThisProcess()
{
    return resolve(juce::JUCEApplicationBase::getCommandLineParameterArray(),
                   [](const char* name)
                   {
                       const char* value = std::getenv(name);
                       return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
                   });
}
