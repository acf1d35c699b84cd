/*
 * Converts between module entries and the bytes of the pedal's list file. Building groups the
 * entries by the top byte of their id and writes each group between markers; reading searches for
 * a start marker, takes 26-byte entries until the end marker, then searches again. Both directions
 * depend on the same byte offsets within an entry, so encodeEntry and readListFile must change
 * together.
 */
#include "standins/PedalModuleList.h"

#include <algorithm>

namespace pedalmodules
{
namespace
{
const MidiBytes startMarker{0x3E, 0x3E, 0x3E, 0x00};
const MidiBytes endMarker{0x3C, 0x3C, 0x3C, 0x00};

// Pads with zeros to the full width and cuts longer text. Text that fills the width has no
// terminating zero, which is why textAt also stops at the width.
void appendText(MidiBytes& out, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// The caller makes sure that offset + width lies within the bytes.
std::string textAt(const MidiBytes& bytes, size_t offset, size_t width)
{
    std::string text;
    for (size_t i = 0; i < width && bytes[offset + i] != 0; ++i)
        text.push_back(static_cast<char>(bytes[offset + i]));
    return text;
}

bool markerAt(const MidiBytes& bytes, size_t offset, const MidiBytes& marker)
{
    return offset + marker.size() <= bytes.size() &&
           std::equal(marker.begin(), marker.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}
} // namespace

MidiBytes encodeEntry(const ListEntry& entry)
{
    MidiBytes out;
    if (entry.free)
    {
        out.assign(entryBytes, 0xFF);
    }
    else
    {
        appendText(out, entry.fileName, 13);
        appendText(out, entry.version, 4);
        out.push_back(entry.favourite ? 1 : 0);
        out.push_back(entry.present ? 1 : 0);
        out.resize(entryBytes, 0);
    }
    // Name, version and two flags take 13 + 4 + 1 + 1 = 19 bytes, so the id starts at byte 19,
    // lowest byte first: 0x01000011 becomes 11 00 00 01. Free entries carry an id too, so this
    // runs for both kinds.
    for (int i = 0; i < 4; ++i)
        out[19 + static_cast<size_t>(i)] = static_cast<uint8_t>(entry.effectId >> (8 * i));
    if (!entry.free)
        std::copy(entry.tail, entry.tail + 3, out.begin() + 23);
    return out;
}

MidiBytes buildListFile(const std::vector<ListEntry>& entries)
{
    std::vector<uint8_t> categories;
    for (const auto& entry : entries)
    {
        const auto category = static_cast<uint8_t>(entry.effectId >> 24);
        if (std::find(categories.begin(), categories.end(), category) == categories.end())
            categories.push_back(category);
    }

    MidiBytes file;
    for (size_t s = 0; s < categories.size(); ++s)
    {
        if (s > 0)
            file.insert(file.end(), 22, 0);
        file.insert(file.end(), startMarker.begin(), startMarker.end());
        file.push_back(categories[s]);
        // Marker, category and these 21 zeros make 26 bytes, the size of one entry; so do the end
        // marker and the 22 zeros between sections.
        file.insert(file.end(), 3 + 18, 0);
        for (const auto& entry : entries)
            if (static_cast<uint8_t>(entry.effectId >> 24) == categories[s])
            {
                const auto bytes = encodeEntry(entry);
                file.insert(file.end(), bytes.begin(), bytes.end());
            }
        file.insert(file.end(), endMarker.begin(), endMarker.end());
    }
    return file;
}

std::vector<ListEntry> readListFile(const MidiBytes& file)
{
    std::vector<ListEntry> entries;
    size_t position = 0;
    while (position + 8 <= file.size())
    {
        if (!markerAt(file, position, startMarker))
        {
            ++position;
            continue;
        }
        // Steps over the marker, the category and three zeros. The category isn't kept because
        // each id holds its own. The zeros after it are skipped whatever their number, so the
        // first entry starts at the first non-zero byte.
        position += 8;
        while (position < file.size() && file[position] == 0)
            ++position;
        // 3C is the first byte of the end marker, so no entry's file name may begin with "<". An
        // entry cut off by the end of the file is not read.
        while (position + entryBytes <= file.size() && file[position] != 0x3C)
        {
            ListEntry entry;
            // An entry counts as free by its first byte alone; its name, version, flags and tail
            // then keep their defaults.
            entry.free = file[position] == 0xFF;
            entry.effectId = 0;
            for (int i = 0; i < 4; ++i)
                entry.effectId |= static_cast<uint32_t>(file[position + 19 + static_cast<size_t>(i)]) << (8 * i);
            if (!entry.free)
            {
                entry.fileName = textAt(file, position, 13);
                entry.version = textAt(file, position + 13, 4);
                entry.favourite = file[position + 17] != 0;
                entry.present = file[position + 18] != 0;
                std::copy(file.begin() + static_cast<std::ptrdiff_t>(position + 23),
                          file.begin() + static_cast<std::ptrdiff_t>(position + 26), entry.tail);
            }
            if (entry.effectId != 0)
                entries.push_back(entry);
            position += entryBytes;
        }
    }
    return entries;
}
} // namespace pedalmodules
