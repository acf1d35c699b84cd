#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Builders of the pedal's module-list file for tests, written byte by byte from the file's layout.
namespace vxmlistfixtures
{
struct Entry
{
    std::string fileName; // at most 13 bytes are written
    std::string version;  // at most 4 bytes are written
    uint32_t effectId = 0;
    bool favourite = false;
    bool present = true;
    std::array<uint8_t, 3> tail{};
    // A free entry: 0xFF in every byte but the id.
    bool free = false;
};

struct Section
{
    uint32_t category = 0;
    std::vector<Entry> entries;
    size_t headerZeros = 18; // zero bytes between the category and the first entry
    size_t leadingZeros = 0; // zero bytes before the start marker
    bool endMarker = true;
};

// An installed module's entry: "<base>.VX2", the version, category in the id's top byte.
Entry module(const std::string& baseName, const std::string& version, uint32_t effectId, bool favourite = false);
Entry removedModule(const std::string& baseName, const std::string& version, uint32_t effectId);
Entry freeEntry(uint32_t effectId);

std::vector<uint8_t> entryBytes(const Entry& entry);
std::vector<uint8_t> sectionBytes(const Section& section);

// The sections in order, then trailingZeros zero bytes.
juce::MemoryBlock makeListFile(const std::vector<Section>& sections, size_t trailingZeros = 0);

// A section header (start marker, category, zeros) and a trailing end marker, as written by the
// application for a category the file lacked; the single entry is the given one.
std::vector<uint8_t> addedSectionBytes(uint8_t category, const Entry& entry);
} // namespace vxmlistfixtures
