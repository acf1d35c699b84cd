#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DevicePatch;

// Patch data block: a "PTCF" header, one effect id per slot, then tagged chunks (4-byte tag, u32
// payload size, payload). Every integer is little-endian.

// Tags compare as the u32 read little-endian from their four letters.
constexpr uint32_t makeTag(const char (&letters)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[3])) << 24;
}

namespace PatchTag
{
constexpr uint32_t header = makeTag("PTCF");
constexpr uint32_t englishComment = makeTag("TXE1");
constexpr uint32_t japaneseComment = makeTag("TXJ1");
constexpr uint32_t slotTable = makeTag("EDTB");
constexpr uint32_t patchParams = makeTag("PPRM");
} // namespace PatchTag

namespace PatchLayoutConstants
{
constexpr size_t headerSize = 36;
constexpr size_t nameOffset = 26;
constexpr int nameSize = 10;
constexpr uint32_t maxSlots = 9;
constexpr size_t slotRecordSize = 24;
constexpr size_t patchParamPayloadSize = 12;
// Far above any block the pedal holds (its patch data size is 16 bits); anything larger is damage.
constexpr uint32_t maxBlockSize = 1u << 20;
} // namespace PatchLayoutConstants

// Which comment chunk the codec uses: "TXE1" when the provider answers true, else "TXJ1". The
// application installs the server connection's language test; without a provider the answer is
// English. The provider is called without any lock held and may be called from any thread.
using PatchLanguageProvider = std::function<bool()>;
void setPatchLanguageProvider(PatchLanguageProvider provider);
bool isPatchLanguageEnglish();

// Fixed-width strings and little-endian integers; no alignment needed.
std::string readFixedString(const uint8_t* field, int size);
void writeFixedString(const std::string& text, uint8_t* field, int size);
int32_t readInt32(const uint8_t* bytes);
int64_t readInt64(const uint8_t* bytes);
void writeUInt32LE(uint32_t value, uint8_t* bytes);

// Payload of the first chunk with the tag at or after offset from whose payload lies inside the
// block; null when there is none.
const uint8_t* findChunk(const juce::MemoryBlock& data, int from, uint32_t tag, uint32_t& size,
                         uint32_t* payloadOffset = nullptr);
uint8_t* findChunk(juce::MemoryBlock& data, int from, uint32_t tag, uint32_t& size, uint32_t* payloadOffset = nullptr);

// The last occurrence of the tag's four bytes, with the offset just behind it; null when absent.
const uint8_t* findTag(const juce::MemoryBlock& data, uint32_t tag, uint32_t* offsetBehind = nullptr);

// The first balanced brace group after the first occurrence of the tag, one character per byte.
juce::String extractJsonAfterTag(const juce::MemoryBlock& data, uint32_t tag);

// Packs values least significant bit first, field after field, ORing into the bytes each field
// covers (and no others); the caller zeroes the buffer. count is capped at the number of widths.
void packBits(uint8_t* out, const uint32_t* values, uint32_t count, const std::vector<int>& widths);
// Reads one field; bytes at or beyond size count as zero.
uint32_t readBitField(const uint8_t* data, size_t size, uint32_t bitPosition, int width);
// Inverse of packBits.
void unpackBits(const uint8_t* data, size_t size, uint32_t* values, uint32_t count, const std::vector<int>& widths);

// Decodes a block into the patch. A damaged block is refused with nothing changed; a block without
// the comment chunk of the language leaves the header fields filled and answers false. The reason
// of a false answer goes to error when given.
bool parsePatchData(const juce::MemoryBlock& data, DevicePatch& patch);
bool parsePatchData(const juce::MemoryBlock& data, DevicePatch& patch, bool english, std::string* error = nullptr);

// Fills the patch's effect entries from an "EDTB" payload, slotCount records of 24 bytes.
void unpackSlotTable(const uint8_t* payload, size_t payloadSize, DevicePatch& patch);

// Reads and parses a whole patch file; false when it cannot be read, is empty or does not parse.
bool loadPatchFile(const juce::File& file, DevicePatch* patch);
bool loadPatchFile(const juce::File& file, DevicePatch* patch, bool english, std::string* error = nullptr);

// Replaces the payload of the first chunk with the tag by the text, NUL-padded to a multiple of 4,
// and stores the block's new length in its header. False, with the block unchanged, when absent.
bool replaceChunkText(juce::MemoryBlock& data, uint32_t tag, const std::string& text);

// The 7-bit packed form of n bytes and the checksum of the unpacked bytes.
void encodeSysExPayload(const uint8_t* bytes, size_t n, juce::MemoryBlock& out, uint32_t& crc);
// The same for exactly n bytes of the input: cut when longer, zero-extended when shorter.
juce::MemoryBlock encodeSysExPayloadBlock(const juce::MemoryBlock& input, size_t n, uint32_t& crc);

// The pedal's patch numbering, from its patch information reply.
struct PatchLayout
{
    uint16_t groupSize = 0;
    uint16_t bankSize = 0;
};

// Writes only the outputs given; false, writing nothing, when the group or bank size is 0.
bool patchIndexToPosition(const PatchLayout& layout, uint32_t index, uint32_t* a = nullptr, uint32_t* b = nullptr,
                          uint32_t* c = nullptr);
uint32_t patchPositionToIndex(const PatchLayout& layout, uint32_t a, uint32_t b, uint32_t c);
