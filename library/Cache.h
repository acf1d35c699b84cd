#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

// The last copy of every server document and of the model picture, under the local data folder's
// "cache/". A name may hold "/" for sub-folders, which are made on demand. Names come from the web
// service, so one that is absolute or holds an empty, "." or ".." component is refused: it is neither
// saved nor loaded. A save writes a temporary file beside the entry and then moves it over, so a
// failed save keeps the old copy. Failures are silent apart from the return values.
class Cache
{
public:
    using Writer = std::function<void(juce::FileOutputStream&)>;

    // A text entry: the UTF-8 bytes followed by one zero byte.
    static bool Save(const std::string& name, const juce::String& text);
    // A data entry: the bytes as they are.
    static bool Save(const std::string& name, const juce::MemoryBlock& data);
    // The writer both forms share. True when the new copy is in place.
    static bool Save(const std::string& name, const Writer& writer);

    // The entry as text; empty when it is missing, is a folder, cannot be read or the name is refused.
    static juce::String Load(const std::string& name);
    // True when the whole file was read into the block.
    static bool Load(const std::string& name, juce::MemoryBlock& data);

    // Moves an entry that turned out unusable out of the way, beside it under the name followed by
    // ".unusable" (replacing an older one), so it is neither loaded again nor lost. True when moved.
    static bool SetAside(const std::string& name);

    static juce::File getCacheFolder();
    // The entry's file, or juce::File() for a refused name.
    static juce::File getFile(const std::string& name);
    static bool isAcceptableName(const std::string& name);

private:
    static constexpr int bufferSize = 32768;
};
