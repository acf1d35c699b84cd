/*
 * Builds patch files byte by byte from plain descriptions. A description is first expanded into a
 * fixture with its list of tagged chunks, and the fixture is then written out as a header, the
 * effect ids and the chunks. Slot and patch parameters are packed as bit fields that may cross
 * byte boundaries. Fixtures can override the size and slot count fields, so a block can be made
 * whose header disagrees with its content.
 */
#include "standins/PatchFixtures.h"

#include <stdexcept>

namespace standins
{
namespace
{
// Appends value in little-endian order, one byte per step.
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
    {
        // 0x0102 over four bytes gives 02 01 00 00; bits beyond the byte count are dropped.
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        value >>= 8;
    }
}

// Writes one field bit by bit: bit j of the value goes to absolute bit position + j, and bit b of
// the buffer is bit (b % 8) of byte (b / 8).
void putBits(std::vector<uint8_t>& buffer, size_t& bitPosition, uint32_t value, int width)
{
    // Bits are only ever set, so the buffer must start zeroed. Value bits above the width are
    // ignored, and a set bit past the end throws. Writing 5 with width 3 at position 7 sets bit 7
    // of byte 0 and bit 1 of byte 1.
    for (int j = 0; j < width; ++j)
    {
        const size_t bit = bitPosition + static_cast<size_t>(j);
        if ((value >> j) & 1u)
            buffer.at(bit / 8) = static_cast<uint8_t>(buffer.at(bit / 8) | (1u << (bit % 8)));
    }
    bitPosition += static_cast<size_t>(width);
}

// Widths of the 19 parameters of one slot record, behind its unused bit and 29-bit id.
const int slotParameterWidths[19] = {12, 12, 12, 12, 12, 8, 8, 8, 12, 8, 8, 8, 12, 8, 8, 8, 1, 1, 1};

void checkTag(const std::string& tag)
{
    if (tag.size() != 4)
        throw std::invalid_argument("fixture chunk tag must have four letters: " + tag);
}
} // namespace

const std::vector<uint8_t> unknownChunkPayload{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03};

FixtureChunk commentChunk(const std::string& tag, const std::string& bytes)
{
    checkTag(tag);
    FixtureChunk chunk{tag, std::vector<uint8_t>(bytes.begin(), bytes.end())};
    // Zeros fill the payload to a multiple of four, and the chunk's stored length includes them: 5
    // bytes become 8, while 8 or 0 stay as they are.
    while (chunk.payload.size() % 4 != 0)
        chunk.payload.push_back(0);
    return chunk;
}

FixtureChunk slotTableChunk(const std::vector<SlotRecordFixture>& records)
{
    FixtureChunk chunk{"EDTB", std::vector<uint8_t>(records.size() * 24, 0)};
    size_t bit = 0;
    for (size_t r = 0; r < records.size(); ++r)
    {
        // The fields use 1 + 29 + 159 = 189 of a record's 192 bits, so the position is reset to
        // the record's start instead of running on. The three spare bits stay zero.
        bit = r * 24 * 8;
        putBits(chunk.payload, bit, records[r].unusedBit, 1);
        putBits(chunk.payload, bit, records[r].effectId, 29);
        for (int p = 0; p < 19; ++p)
            putBits(chunk.payload, bit, records[r].params[static_cast<size_t>(p)], slotParameterWidths[p]);
    }
    return chunk;
}

FixtureChunk patchParamChunk(const std::array<uint32_t, 12>& params)
{
    // The widths add up to 86 bits; the last 10 of the 96 stay zero.
    static const int widths[12] = {9, 9, 9, 9, 9, 9, 9, 7, 4, 4, 4, 4};
    FixtureChunk chunk{"PPRM", std::vector<uint8_t>(12, 0)};
    size_t bit = 0;
    for (size_t i = 0; i < 12; ++i)
        putBits(chunk.payload, bit, params[i], widths[i]);
    return chunk;
}

std::vector<SlotRecordFixture> slotRecordsFor(const std::vector<uint32_t>& effectIds)
{
    std::vector<SlotRecordFixture> records;
    for (size_t slot = 0; slot < effectIds.size(); ++slot)
    {
        SlotRecordFixture record;
        record.effectId = effectIds[slot];
        // Slots with id 1 keep the record's default parameters.
        if (record.effectId != 1)
        {
            for (size_t p = 0; p < 19; ++p)
            {
                const uint32_t limit = 1u << slotParameterWidths[p];
                // Gives varied, repeatable values that fit their fields: slot 6, parameter 5
                // yields 222 + 55 + 5 = 282, reduced modulo 256 to 26.
                record.params[p] = static_cast<uint32_t>((slot * 37 + p * 11 + 5) % limit);
            }
        }
        records.push_back(record);
    }
    return records;
}

juce::MemoryBlock buildPatchBlock(const PatchFixture& fixture)
{
    std::vector<uint8_t> block{'P', 'T', 'C', 'F'};
    appendLittleEndian(block, 0, 4); // total size, filled in below
    appendLittleEndian(block, fixture.mask32, 4);
    appendLittleEndian(block, fixture.slotCountField.value_or(static_cast<uint32_t>(fixture.effectIds.size())), 4);
    appendLittleEndian(block, fixture.mask64, 8);
    appendLittleEndian(block, fixture.reserved, 2);
    // Longer names are cut at ten bytes and shorter ones filled with zeros, so a ten-byte name has
    // no terminator. The ids then start at offset 36.
    for (size_t i = 0; i < 10; ++i)
        block.push_back(i < fixture.name.size() ? static_cast<uint8_t>(fixture.name[i]) : 0);
    for (uint32_t id : fixture.effectIds)
        appendLittleEndian(block, id, 4);

    for (const auto& chunk : fixture.chunks)
    {
        checkTag(chunk.tag);
        block.insert(block.end(), chunk.tag.begin(), chunk.tag.end());
        appendLittleEndian(block, chunk.payload.size(), 4);
        block.insert(block.end(), chunk.payload.begin(), chunk.payload.end());
    }

    // Taken before padding, so the stored size leaves out the bytes added below.
    const uint64_t total = fixture.totalSizeField.value_or(static_cast<uint32_t>(block.size()));
    for (int i = 0; i < 4; ++i)
        block[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (8 * i));

    // Padding can only lengthen the block; a smaller padTo cuts nothing.
    if (block.size() < fixture.padTo)
        block.resize(fixture.padTo, 0);
    return juce::MemoryBlock(block.data(), block.size());
}

PatchFixture describePatch(const PatchDescription& description)
{
    PatchFixture fixture;
    fixture.name = description.name;
    fixture.mask32 = description.mask32;
    fixture.mask64 = description.mask64;
    fixture.effectIds = description.effectIds;
    // Chunks are written in the order they are added here.
    fixture.chunks.push_back(commentChunk("TXE1", description.englishComment));
    fixture.chunks.push_back(commentChunk("TXJ1", description.japaneseComment));
    fixture.chunks.push_back(slotTableChunk(slotRecordsFor(description.effectIds)));
    fixture.chunks.push_back(patchParamChunk(description.patchParams));
    if (description.withUnknownChunk)
        fixture.chunks.push_back({unknownChunkTag, unknownChunkPayload});
    return fixture;
}

juce::MemoryBlock buildPatchBlock(const PatchDescription& description)
{
    return buildPatchBlock(describePatch(description));
}
} // namespace standins
