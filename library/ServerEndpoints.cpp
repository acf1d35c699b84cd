/*
 * Works out the addresses the program uses, letting later sources win: built-in defaults, then
 * environment variables, then command-line options. resolve() does this for whatever arguments and
 * lookup it is given, and forThisProcess() feeds it the real ones. The result is a plain struct,
 * from which getNewsStartPage() builds one more address.
 */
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
    // Values are matched by position, so they must keep the order in which the header declares the
    // members.
    return {defaultServerBaseUrl, defaultProbeUrl, defaultMakerSiteUrl, defaultAudioPlayerUrl, defaultVideoPlayerUrl};
}

ServerEndpoints ServerEndpoints::resolve(const juce::StringArray& arguments, const EnvironmentLookup& environment)
{
    auto endpoints = defaults();

    struct Source
    {
        juce::String ServerEndpoints::*member;
        const char* variable;
        const char* option;
    };
    const Source sources[] = {
        {&ServerEndpoints::serverBaseUrl, serverUrlVariable, serverUrlOption},
        {&ServerEndpoints::probeUrl, probeUrlVariable, probeUrlOption},
        {&ServerEndpoints::makerSiteUrl, makerSiteUrlVariable, makerSiteUrlOption},
        {&ServerEndpoints::audioPlayerUrl, audioPlayerUrlVariable, audioPlayerUrlOption},
        {&ServerEndpoints::videoPlayerUrl, videoPlayerUrlVariable, videoPlayerUrlOption},
    };

    for (const auto& source : sources)
    {
        if (environment)
        {
            const auto value = environment(source.variable).trim();
            if (value.isNotEmpty())
                endpoints.*source.member = value;
        }
        for (const auto& argument : arguments)
        {
            // Taking the text after the option alone would also match it in mid-argument, so
            // startsWith decides. When an option is repeated, the last non-empty value wins.
            const auto value = argument.fromFirstOccurrenceOf(source.option, false, false).trim();
            if (argument.startsWith(source.option) && value.isNotEmpty())
                endpoints.*source.member = value;
        }
    }

    endpoints.serverBaseUrl = withTrailingSlash(endpoints.serverBaseUrl);
    endpoints.makerSiteUrl = withTrailingSlash(endpoints.makerSiteUrl);
    return endpoints;
}

juce::String ServerEndpoints::getNewsStartPage() const
{
    // The slash is checked again because the member is public and may have been set without
    // resolve().
    return withTrailingSlash(makerSiteUrl) + newsStartPagePath;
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
