#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

// Small helpers shared by the fuzz targets.
namespace fuzzsupport
{
// Takes the input apart front to back; reads past the end give zeros and empty blocks.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool empty() const { return position >= size; }
    size_t remaining() const { return size - position; }

    uint8_t byte() { return position < size ? data[position++] : 0; }

    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }

    // The next n bytes (fewer at the end).
    juce::MemoryBlock block(size_t n)
    {
        n = std::min(n, remaining());
        juce::MemoryBlock result(data + position, n);
        position += n;
        return result;
    }

    juce::MemoryBlock rest() { return block(remaining()); }

    // A block whose length is the next byte pair, little-endian.
    juce::MemoryBlock sizedBlock()
    {
        const size_t n = byte() | static_cast<size_t>(byte()) << 8;
        return block(n);
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// A folder of this process under the temporary folder, emptied for each input.
inline juce::File freshScratchFolder(const char* name)
{
    static const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                         .getChildFile(juce::String(name) + "-" + juce::String(::getpid()));
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}
} // namespace fuzzsupport
