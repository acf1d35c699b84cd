#pragma once

#include "library/HttpFetcher.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>

// The pedal model's picture that the catalogue links: downloaded, checked, decoded and cached. Nothing
// here touches the message thread; the navigation bar runs load() on a thread of its own.
namespace modelpicture
{
// Pictures wider or taller than this, or larger in bytes, are refused.
constexpr int maxDimension = 4096;
constexpr int64_t maxBytes = 8 * 1024 * 1024;
constexpr int downloadTimeoutMs = 15000;

// A PNG, JPEG or GIF (its first frame) in memory as an ARGB image; invalid for anything else,
// including a damaged or cut-off file and a picture over the size limits.
juce::Image decode(const void* data, size_t size);

// The cache entry under which a picture address is kept; empty when the address is no http(s) address
// or gives no name the cache accepts.
std::string cacheName(const std::string& address);

struct Outcome
{
    juce::Image image;
    // False: nothing usable was found and the picture shown so far stays. True: image is the picture
    // to show, invalid when the only copy left was damaged.
    bool replace = false;
    juce::String error;
};

// Downloads the picture (http and https only, at most maxBytes, within downloadTimeoutMs) and caches
// it when it came with status 200, whole, and decodes; otherwise falls back to the cached copy. A
// cached copy that does not decode is set aside, so it is not decoded again at every start.
Outcome load(HttpFetcher& fetcher, const std::string& address, int timeoutMs = downloadTimeoutMs);
} // namespace modelpicture
