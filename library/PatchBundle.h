#pragma once

#include "library/HttpFetcher.h"

#include <juce_core/juce_core.h>

#include <stdexcept>

// A patch bundle: a ZIP archive of patch files linked from the news. It is downloaded within limits,
// checked whole, and unpacked into a folder of its own; nothing is written unless every entry can be.
namespace PatchBundle
{
// A download or an archive that cannot be taken; the text says why, for the user.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Limits
{
    int timeoutMs = 20000;                          // the whole download
    juce::int64 maxDownloadBytes = 4 * 1024 * 1024; // far above a full pedal's patches
    int maxEntries = 1000;
    juce::int64 maxUnpackedBytes = 16 * 1024 * 1024;
};

// The group name of a bundle address: the last path element without ".zip", percent-decoded and made
// one legal file-name component.
juce::String groupNameFromAddress(const juce::String& address);

// A new, empty folder under parent for one bundle's files; throws Error when it cannot be made.
juce::File makeUnpackFolder(const juce::File& parent);

// Writes the archive's files by name into folder (entries in sub-folders by their last name, folder
// entries, empty files and names beginning with "." left out). Throws Error, having written nothing,
// when the archive cannot be read, holds an entry whose name would leave the folder, or passes the
// limits. Answers the written files' full paths in archive order.
juce::StringArray unpack(const juce::MemoryBlock& archive, const juce::File& folder, const Limits& limits);

// Downloads the archive (status 200, the whole body, within the limits) and unpacks it into folder.
juce::StringArray downloadAndUnpack(HttpFetcher& fetcher, const juce::String& address, const juce::File& folder,
                                    const Limits& limits);
} // namespace PatchBundle
