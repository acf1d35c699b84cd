#pragma once

#include "library/ServerEndpoints.h"

#include <juce_core/juce_core.h>

#include <optional>

// Where the news page may go. Addresses are parsed and compared by scheme, host, port and path exactly;
// nothing is matched as a substring.
namespace NewsNavigationPolicy
{
// A web address taken apart. Only http and https addresses with a plain host name parse.
struct WebAddress
{
    juce::String scheme; // lower case
    juce::String host;   // lower case
    int port = 0;        // the scheme's default port when none is written
    juce::String path;   // "/" at least; without query and fragment

    bool hasOrigin(const WebAddress& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

// Empty for anything but a well-formed http or https address: a user part, blanks or control
// characters, characters a browser would have escaped, a bad port or a "." or ".." path element.
std::optional<WebAddress> parse(const juce::String& address);

// The sites the news may show, from the program's addresses.
struct Sites
{
    juce::String makerSiteUrl;   // its pages and bundles
    juce::String serverBaseUrl;  // the web service: bundles only
    juce::String audioPlayerUrl; // "/player" pages
    juce::String videoPlayerUrl; // "/embed" pages

    static Sites from(const ServerEndpoints& endpoints);
};

enum class Navigation
{
    load,
    refuse,
    importBundle, // a ".zip" on the maker's site or web service: downloaded into the pool, not shown
};

Navigation decideNavigation(const juce::String& address, const Sites& sites);

enum class NewWindow
{
    openHere,
    openInSystemBrowser,
    ignore,
};

NewWindow decideNewWindow(const juce::String& address, const Sites& sites);
} // namespace NewsNavigationPolicy
