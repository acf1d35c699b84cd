#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The addresses the program talks to: the web service and the connectivity probe, and the sites the
// news page may show. The defaults below are the one place that names them; the environment variables
// (PEDALYX_SERVER_URL, PEDALYX_PROBE_URL, PEDALYX_MAKER_SITE_URL, PEDALYX_AUDIO_PLAYER_URL,
// PEDALYX_VIDEO_PLAYER_URL) override them, and the command-line options ("--server-url=",
// "--probe-url=", "--maker-site-url=", "--audio-player-url=", "--video-player-url=") override both.
struct ServerEndpoints
{
    juce::String serverBaseUrl;  // the web service's base address, ending in "/"
    juce::String probeUrl;       // the connectivity probe's front page
    juce::String makerSiteUrl;   // the maker's web site, ending in "/"; the news start page lies on it
    juce::String audioPlayerUrl; // the audio service whose players ("/player") the news may embed
    juce::String videoPlayerUrl; // the video service whose players ("/embed") the news may embed

    static constexpr const char* defaultServerBaseUrl = "http://download.example-dorq.invalid/";
    static constexpr const char* defaultProbeUrl = "http://www.example-probe.invalid/";
    static constexpr const char* defaultMakerSiteUrl = "https://www.example-dorq.invalid/";
    static constexpr const char* defaultAudioPlayerUrl = "https://w.example-audio.invalid/";
    static constexpr const char* defaultVideoPlayerUrl = "https://www.example-video.invalid/";

    static constexpr const char* newsStartPagePath = "pedalyx-news";

    static constexpr const char* serverUrlVariable = "PEDALYX_SERVER_URL";
    static constexpr const char* probeUrlVariable = "PEDALYX_PROBE_URL";
    static constexpr const char* serverUrlOption = "--server-url=";
    static constexpr const char* probeUrlOption = "--probe-url=";
    static constexpr const char* makerSiteUrlVariable = "PEDALYX_MAKER_SITE_URL";
    static constexpr const char* audioPlayerUrlVariable = "PEDALYX_AUDIO_PLAYER_URL";
    static constexpr const char* videoPlayerUrlVariable = "PEDALYX_VIDEO_PLAYER_URL";
    static constexpr const char* makerSiteUrlOption = "--maker-site-url=";
    static constexpr const char* audioPlayerUrlOption = "--audio-player-url=";
    static constexpr const char* videoPlayerUrlOption = "--video-player-url=";

    using EnvironmentLookup = std::function<juce::String(const char* name)>;

    static ServerEndpoints defaults();

    // Defaults, then the environment, then the arguments; empty values are ignored.
    static ServerEndpoints resolve(const juce::StringArray& arguments, const EnvironmentLookup& environment);

    // As resolve, from this process's environment and command line.
    static ServerEndpoints forThisProcess();

    // The news page's start page: the maker's site followed by "pedalyx-news".
    juce::String getNewsStartPage() const;
};
