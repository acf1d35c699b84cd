/*
 * Serialises module-list sections into bytes: optional zeros, a start marker, the category, more
 * zeros, the entries and an optional end marker. The small factories prepare Entry values,
 * entryBytes turns each into a 26-byte record, and sectionBytes and makeListFile join the results
 * in the order given. addedSectionBytes has a fixed layout of its own but shares the entry and
 * marker helpers.
 */
#include "standins/VxmListFixtures.h"

#include <algorithm>

namespace vxmlistfixtures
{
namespace
{
// Always appends exactly width bytes, cutting or zero-filling the text; a text of full width has
// no terminator.
void appendText(std::vector<uint8_t>& out, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void appendUInt32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendMarker(std::vector<uint8_t>& out, uint8_t sign)
{
    out.insert(out.end(), {sign, sign, sign, 0x00});
}
} // namespace

Entry module(const std::string& baseName, const std::string& version, uint32_t effectId, bool favourite)
{
    Entry entry;
    // The extension takes four of the 13 bytes written, so a base name longer than nine characters
    // loses part of it in the output.
    entry.fileName = baseName + ".VX2";
    entry.version = version;
    entry.effectId = effectId;
    entry.favourite = favourite;
    return entry;
}

Entry removedModule(const std::string& baseName, const std::string& version, uint32_t effectId)
{
    auto entry = module(baseName, version, effectId);
    entry.present = false;
    return entry;
}

Entry freeEntry(uint32_t effectId)
{
    Entry entry;
    entry.free = true;
    entry.effectId = effectId;
    return entry;
}

std::vector<uint8_t> entryBytes(const Entry& entry)
{
    std::vector<uint8_t> out;
    if (entry.free)
    {
        // The 19 bytes cover name (13), version (4) and the two flags, which keeps the id at the
        // same offset as in a used entry. With the id and three more bytes the record is again 26
        // long.
        out.assign(19, 0xFF);
        appendUInt32(out, entry.effectId);
        out.insert(out.end(), 3, 0xFF);
        return out;
    }
    appendText(out, entry.fileName, 13);
    appendText(out, entry.version, 4);
    out.push_back(entry.favourite ? 1 : 0);
    out.push_back(entry.present ? 1 : 0);
    appendUInt32(out, entry.effectId);
    out.insert(out.end(), entry.tail.begin(), entry.tail.end());
    return out;
}

std::vector<uint8_t> sectionBytes(const Section& section)
{
    std::vector<uint8_t> out(section.leadingZeros, 0);
    appendMarker(out, 0x3E);
    appendUInt32(out, section.category);
    // With the default 18 zeros, marker, category and zeros together take 26 bytes, the length of
    // one entry.
    out.insert(out.end(), section.headerZeros, 0);
    for (const auto& entry : section.entries)
    {
        const auto bytes = entryBytes(entry);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (section.endMarker)
        appendMarker(out, 0x3C);
    return out;
}

juce::MemoryBlock makeListFile(const std::vector<Section>& sections, size_t trailingZeros)
{
    std::vector<uint8_t> out;
    for (const auto& section : sections)
    {
        const auto bytes = sectionBytes(section);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), trailingZeros, 0);
    return juce::MemoryBlock(out.data(), out.size());
}

std::vector<uint8_t> addedSectionBytes(uint8_t category, const Entry& entry)
{
    // These 22 zeros and the start marker fill 26 bytes, as do the category byte with its 21
    // zeros. The whole result is 78 bytes.
    std::vector<uint8_t> out(22, 0);
    appendMarker(out, 0x3E);
    // One byte is enough here: with the first three zeros after it, it reads as the same
    // little-endian 32-bit category that sectionBytes writes.
    out.push_back(category);
    out.insert(out.end(), 21, 0);
    const auto bytes = entryBytes(entry);
    out.insert(out.end(), bytes.begin(), bytes.end());
    appendMarker(out, 0x3C);
    return out;
}
} // namespace vxmlistfixtures
