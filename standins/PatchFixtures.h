#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Builds patch data blocks byte by byte from a description, for tests, benchmarks and the
// simulated pedal. Written straight from the block layout, sharing no code with the codec.
namespace standins
{
struct FixtureChunk
{
    std::string tag; // four letters
    std::vector<uint8_t> payload;
};

// One "EDTB" record: bit 0 is not interpreted, then the 29-bit effect id and 19 parameters.
struct SlotRecordFixture
{
    uint32_t unusedBit = 0;
    uint32_t effectId = 0;
    std::array<uint32_t, 19> params{};
};

// A comment chunk of the given bytes (UTF-8 for "TXE1", Shift-JIS for "TXJ1"), NUL-padded to a
// multiple of 4.
FixtureChunk commentChunk(const std::string& tag, const std::string& bytes);
// 24 bytes per record.
FixtureChunk slotTableChunk(const std::vector<SlotRecordFixture>& records);
// The twelve patch parameters in 12 bytes.
FixtureChunk patchParamChunk(const std::array<uint32_t, 12>& params);

// One record per id, with parameter values that differ from slot to slot and stay in range.
std::vector<SlotRecordFixture> slotRecordsFor(const std::vector<uint32_t>& effectIds);

// The block as it is laid out, header fields overridable to make damaged blocks.
struct PatchFixture
{
    std::string name;
    uint32_t mask32 = 0x1;
    uint64_t mask64 = 0x1;
    uint16_t reserved = 0;
    std::vector<uint32_t> effectIds;
    std::vector<FixtureChunk> chunks;       // in block order
    std::optional<uint32_t> slotCountField; // default: the number of ids
    std::optional<uint32_t> totalSizeField; // default: the block's length before padding
    size_t padTo = 0;                       // zero bytes appended up to this length (the pedal's patch data size)
};

juce::MemoryBlock buildPatchBlock(const PatchFixture& fixture);

// A patch as the pedal keeps it: both comments, a slot table matching the ids, the patch
// parameters and one chunk of a kind the editor does not know.
struct PatchDescription
{
    std::string name;
    std::string englishComment;
    std::string japaneseComment; // Shift-JIS bytes
    std::vector<uint32_t> effectIds;
    std::array<uint32_t, 12> patchParams{};
    uint32_t mask32 = 0x1;
    uint64_t mask64 = 0x1;
    bool withUnknownChunk = true;
};

constexpr const char* unknownChunkTag = "XTRA";
extern const std::vector<uint8_t> unknownChunkPayload;

// Chunk order: "TXE1", "TXJ1", "EDTB", "PPRM", then the unknown chunk.
PatchFixture describePatch(const PatchDescription& description);
juce::MemoryBlock buildPatchBlock(const PatchDescription& description);
} // namespace standins
