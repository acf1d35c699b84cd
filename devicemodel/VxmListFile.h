#pragma once

#include "common/ErrorReporter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VxmEffect;

// The pedal's module-list file: sections of 26-byte module entries, one section per effect category.
namespace vxmlist
{
inline constexpr const char* fileName = "FLST_SEQ.VT2";
inline constexpr size_t entrySize = 26;
inline constexpr std::array<uint8_t, 4> startMarker{0x3E, 0x3E, 0x3E, 0x00};
inline constexpr std::array<uint8_t, 4> endMarker{0x3C, 0x3C, 0x3C, 0x00};
// Zero bytes before a section that this application adds, and after its category byte.
inline constexpr size_t newSectionLeadingZeros = 22;
inline constexpr size_t newSectionHeaderZeros = 21;
// Leading zeros, start marker, category byte and its zeros, placeholder entry, end marker.
inline constexpr size_t newSectionSize = newSectionLeadingZeros + 4 + 1 + newSectionHeaderZeros + entrySize + 4;

// Entry layout.
inline constexpr size_t nameOffset = 0, nameSize = 13;
inline constexpr size_t versionOffset = 13, versionSize = 4;
inline constexpr size_t favouriteOffset = 17;
inline constexpr size_t presentOffset = 18;
inline constexpr size_t idOffset = 19;
inline constexpr size_t tailOffset = 23, tailSize = 3;
inline constexpr uint8_t freeMark = 0xFF;

// One section as the reader walks it. Offsets are into the image.
struct Section
{
    size_t markerOffset = 0;
    uint32_t category = 0;
    // Every 26-byte entry position the reader takes, those with an all-zero id included.
    std::vector<size_t> entryOffsets;
    // Where the reader stopped: the end marker's position in a well-formed section.
    size_t entriesEnd = 0;
    bool endsWithMarker = false;
};

std::vector<Section> findSections(const juce::MemoryBlock& image);

// Offset of the last end marker in the image, or npos.
size_t findLastEndMarker(const juce::MemoryBlock& image);
} // namespace vxmlist

// One module entry of the list file: the 26 bytes as read.
struct VxmListEntry
{
    std::array<uint8_t, vxmlist::entrySize> bytes{};

    uint32_t getEffectId() const;
    uint8_t getCategory() const { return bytes[vxmlist::idOffset + 3]; }
    bool isFree() const { return bytes[0] == vxmlist::freeMark; }
    bool isFavourite() const { return bytes[vxmlist::favouriteOffset] != 0; }
    bool isPresent() const { return bytes[vxmlist::presentOffset] != 0; }

    static VxmListEntry readAt(const juce::MemoryBlock& image, size_t offset);
};

std::string getVxmEntryFileName(const VxmListEntry& entry);
std::string getVxmEntryVersion(const VxmListEntry& entry);

// Every entry of every section, in file order; entries whose id is 0 are left out, free ones are kept.
std::vector<VxmListEntry> parseVxmListEntries(const juce::MemoryBlock& data);

// A list entry's file name becomes a path on this computer, so only plain module names pass: letters,
// digits, "_" and "-", then ".VX2".
bool isSafeVxmEntryFileName(const std::string& fileName);

// The entries that stand for modules: free entries are left out, and so is every entry whose file name
// is not a plain module name (each of those adds an error to the given list).
std::vector<VxmListEntry> selectVxmModuleEntries(const std::vector<VxmListEntry>& entries, ErrorReporter& errors);

// The edits of the list, numbered as the device model numbers them.
enum class VxmFxCmd : int
{
    Modify = 0, // favourite flag
    Remove = 1,
    Add = 2,
    Rewrite = 3 // a newer local version of an installed module
};

// What an edit of the list needs to know about a module.
struct VxmListModule
{
    uint32_t effectId = 0;
    std::string localFileName; // base name and ".VX2"
    std::string versionText;
    bool favourite = false;

    uint8_t getCategory() const { return static_cast<uint8_t>(effectId >> 24); }
    static VxmListModule of(const VxmEffect& effect);
};

// The 26 bytes of a new entry for the module; tail gives bytes 23 to 25.
VxmListEntry makeVxmListEntry(const VxmListModule& module, const std::array<uint8_t, vxmlist::tailSize>& tail);

// One edit worked out on a copy of the list image. Nothing on the pedal has changed yet: the caller
// performs the file operations the edit names and keeps `image` only once they all succeeded.
struct VxmListEdit
{
    enum class Result
    {
        Edited,           // `image` holds the edited list
        NotFound,         // no entry of the module (modify, remove, rewrite)
        AlreadyInstalled, // add of a module whose entry is present
        Malformed         // the list has no end marker where the edit needs one
    };

    Result result = Result::NotFound;
    juce::MemoryBlock image;

    size_t entryOffset = 0;    // the module's entry in `image`
    std::string entryFileName; // file name of the entry found (the file a remove deletes)

    bool unlinksModuleFile = false; // remove
    bool sendsModuleFile = false;   // add and rewrite
    bool replace = false;           // a free entry or the rewritten entry gave way to the new one
    bool restore = false;           // the module's removed entry is marked present again
    bool append = false;            // the new entry went at the end of its category's section
    bool newSection = false;        // the list had no section for the category

    // True when the edited list is shorter than the original; such a list is never written.
    bool shrank = false;

    bool isEdited() const { return result == Result::Edited; }
};

// Works out one edit of the list. The module's removed entry is restored only when it is the module's own
// (same effect id); an add never creates a second section for a category that has one.
VxmListEdit editVxmList(const juce::MemoryBlock& image, const VxmListModule& module, VxmFxCmd cmd);
