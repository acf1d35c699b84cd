#pragma once

#include "standins/PedalWire.h"

#include <cstdint>
#include <string>
#include <vector>

// The pedal's module-list file, "FLST_SEQ.VT2": sections of 26-byte entries, one section per effect
// category, each between the markers 3E 3E 3E 00 and 3C 3C 3C 00.
namespace pedalmodules
{
using pedalwire::MidiBytes;

constexpr const char* listFileName = "FLST_SEQ.VT2";
constexpr size_t entryBytes = 26;

struct ListEntry
{
    std::string fileName; // at most 13 bytes, such as "COMP.VX2"
    std::string version;  // at most 4 bytes, such as "1.00"
    bool favourite = false;
    bool present = true;
    uint32_t effectId = 0;
    bool free = false; // a slot a new module may take: 0xFF bytes around the id
    uint8_t tail[3] = {0, 0, 0};
};

// Sections in order of first appearance of each category (the id's top byte), 18 zero bytes after
// each section's category and 22 zero bytes between sections.
MidiBytes buildListFile(const std::vector<ListEntry>& entries);

MidiBytes encodeEntry(const ListEntry& entry);

// Every entry of every section in file order, free ones included; entries whose id is 0 are left out.
std::vector<ListEntry> readListFile(const MidiBytes& file);
} // namespace pedalmodules
