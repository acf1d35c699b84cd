#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

class VxmEffect;
struct DevicePatch;

// A piece of an effect chain cut out of a patch: the slot-table records of some consecutive slots and
// their effect ids (an effect's id, then 1 for its second slot), with the masks of the patch it came
// from.
struct ClipData
{
    uint32_t mask32 = 0;
    uint64_t mask64 = 0;
    // At most 10 bytes are kept in a file.
    std::string name;
    std::vector<juce::MemoryBlock> blocks;
    std::vector<uint32_t> effectIds;
    // The modules behind effectIds, second slots skipped; filled when a file is read, never written.
    std::vector<VxmEffect*> effects;
};

// The clip file (".dqcp"): little-endian fields back to back, no tag.
//   0  u32 mask32 | 4  u64 mask64 | 12  name, 10 bytes NUL-padded | 22  u8 block count N
//   23  4 reserved zero bytes | 27  u32 S, the blocks' total size | 31  the blocks, S / N bytes each
//   31 + S  u8 id count M | 32 + S  M u32 effect ids
namespace ClipFile
{
constexpr size_t nameOffset = 12;
constexpr int nameSize = 10;
constexpr size_t blockCountOffset = 22;
constexpr size_t blocksSizeOffset = 27;
constexpr size_t blocksOffset = 31;

// The file's bytes; false, with out untouched, for a clip that the layout cannot hold (no blocks, more
// than 255 blocks or ids, blocks of different sizes). The reason goes to error.
bool encode(const ClipData& clip, juce::MemoryBlock& out, std::string& error);

// Everything but the modules; false, with clip untouched, for a file that is empty, has no blocks or
// is shorter than the sizes it declares. The reason goes to error.
bool decode(const juce::MemoryBlock& data, ClipData& clip, std::string& error);

// Puts the clip's slot records and ids into a copy of the patch's data at insertSlot (at most its slot
// count), opens the slot masks there and decodes the result into updated. False, updated untouched and
// the reason in error, when the records do not fit the patch's, the patch has no room or the result
// would exceed sizeLimit (0: no limit).
bool insertIntoPatch(const DevicePatch& patch, const ClipData& clip, uint8_t insertSlot, size_t sizeLimit, bool english,
                     DevicePatch& updated, std::string& error);
} // namespace ClipFile
