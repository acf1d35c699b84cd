/*
 * Takes a patch block apart into a fixture, edits its bit-packed fields or its chain of slots, and
 * builds the block again. A slot's data lies in three places: the id list, its 24-byte record in
 * "EDTB" and one bit in each of the seven masks in "PPRM". Insert, delete and move each describe
 * the new chain as a list of old slot numbers and hand it to reorder, which applies it to all
 * three. An id of 1 marks the second half of a two-slot effect, and the chain edits keep such
 * pairs together.
 */
#include "standins/PedalPatchBlock.h"

#include <algorithm>

namespace pedalpatch
{
namespace
{
// Bit widths in storage order. They add up to 189, which fits the 192 bits of a 24-byte record;
// changing one width moves every field after it.
const int slotWidths[21] = {1, 29, 12, 12, 12, 12, 12, 8, 8, 8, 12, 8, 8, 8, 12, 8, 8, 8, 1, 1, 1};
// Seven masks with one bit for each of the nine possible slots, then 7 bits from bit 63 and four
// 4-bit values from bit 70, 86 bits in all.
const int paramWidths[patchParamCount] = {9, 9, 9, 9, 9, 9, 9, 7, 4, 4, 4, 4};
constexpr size_t slotMaskCount = 7;

uint32_t readLE(const MidiBytes& bytes, size_t offset, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(bytes[offset + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

size_t bitStart(const int* widths, size_t field)
{
    size_t start = 0;
    for (size_t i = 0; i < field; ++i)
        start += static_cast<size_t>(widths[i]);
    return start;
}

// Fields are packed from the lowest bit up and may cross bytes. Slot field 2 starts at bit 1 + 29
// = 30 and is 12 wide, so it takes the top two bits of byte 3, all of byte 4 and the low two bits
// of byte 5. Bits past the end of the data read as 0.
uint32_t getBits(const std::vector<uint8_t>& bytes, size_t offset, size_t start, int width)
{
    uint32_t value = 0;
    for (int j = 0; j < width; ++j)
    {
        const size_t bit = start + static_cast<size_t>(j);
        const size_t index = offset + bit / 8;
        if (index < bytes.size() && ((bytes[index] >> (bit % 8)) & 1u))
            value |= 1u << j;
    }
    return value;
}

// Changes only the field's own bits. Value bits above the width are dropped, so 5000 in a 12-bit
// field is stored as 904. Writing stops at the end of the data, which is never extended.
void setBits(std::vector<uint8_t>& bytes, size_t offset, size_t start, int width, uint32_t value)
{
    for (int j = 0; j < width; ++j)
    {
        const size_t bit = start + static_cast<size_t>(j);
        const size_t index = offset + bit / 8;
        if (index >= bytes.size())
            return;
        const auto mask = static_cast<uint8_t>(1u << (bit % 8));
        bytes[index] = ((value >> j) & 1u) ? static_cast<uint8_t>(bytes[index] | mask)
                                           : static_cast<uint8_t>(bytes[index] & ~mask);
    }
}

size_t slotCountOf(const standins::PatchFixture& patch)
{
    return patch.effectIds.size();
}

// A slot holding the second half of the effect before it.
bool isSecondSlot(const standins::PatchFixture& patch, size_t slot)
{
    return slot < slotCountOf(patch) && patch.effectIds[slot] == 1;
}

// Safe to ask for the last slot too, as isSecondSlot answers false past the end of the chain.
size_t effectSpan(const standins::PatchFixture& patch, size_t slot)
{
    return isSecondSlot(patch, slot + 1) ? 2 : 1;
}

// Gives one full record for each id in the chain, filled with zeros where the table is short, or
// no records at all without an "EDTB" chunk.
std::vector<std::vector<uint8_t>> takeRecords(standins::PatchFixture& patch)
{
    std::vector<std::vector<uint8_t>> records;
    if (auto* table = findChunk(patch, "EDTB"))
        for (size_t slot = 0; slot < slotCountOf(patch); ++slot)
        {
            std::vector<uint8_t> record(slotRecordBytes, 0);
            const size_t offset = slot * slotRecordBytes;
            for (size_t i = 0; i < slotRecordBytes && offset + i < table->payload.size(); ++i)
                record[i] = table->payload[offset + i];
            records.push_back(record);
        }
    return records;
}

void putRecords(standins::PatchFixture& patch, const std::vector<std::vector<uint8_t>>& records)
{
    if (auto* table = findChunk(patch, "EDTB"))
    {
        table->payload.clear();
        for (const auto& record : records)
            table->payload.insert(table->payload.end(), record.begin(), record.end());
    }
}

// Applies the same slot permutation to every slot mask: newSlot[i] = the old slot now at i, or
// none for an inserted slot.
void remapMasks(standins::PatchFixture& patch, const std::vector<std::optional<size_t>>& oldSlotAt)
{
    // With a slot inserted at 1, the old slots are 0, none, 1, 2 and so on, so a mask of binary
    // 0110 becomes 1100. The bit of a deleted slot disappears and an inserted slot starts with 0.
    for (size_t mask = 0; mask < slotMaskCount; ++mask)
    {
        const uint32_t before = patchParam(patch, mask);
        uint32_t after = 0;
        for (size_t slot = 0; slot < oldSlotAt.size() && slot < maxSlots; ++slot)
            if (oldSlotAt[slot] && ((before >> *oldSlotAt[slot]) & 1u))
                after |= 1u << slot;
        setPatchParam(patch, mask, after);
    }
}

// Builds a new list instead of moving items in place, so no old item is overwritten before it is
// read. Each old slot number must be below items.size().
template <typename T>
void applyOrder(std::vector<T>& items, const std::vector<std::optional<size_t>>& oldSlotAt, const T& fresh)
{
    std::vector<T> reordered;
    for (const auto& old : oldSlotAt)
        reordered.push_back(old ? items[*old] : fresh);
    items = std::move(reordered);
}

void reorder(standins::PatchFixture& patch, const std::vector<std::optional<size_t>>& oldSlotAt)
{
    // The records must be taken before the ids are reordered, because takeRecords counts the slots
    // by the ids.
    auto records = takeRecords(patch);
    const bool hasTable = findChunk(patch, "EDTB") != nullptr;
    applyOrder(patch.effectIds, oldSlotAt, uint32_t{0});
    // Without a table the record list is empty, and indexing it by old slot numbers would read out
    // of bounds.
    if (hasTable)
    {
        applyOrder(records, oldSlotAt, std::vector<uint8_t>(slotRecordBytes, 0));
        putRecords(patch, records);
    }
    remapMasks(patch, oldSlotAt);
}
} // namespace

std::optional<standins::PatchFixture> parseBlock(const MidiBytes& block)
{
    // The fixed header takes 36 bytes: the tag, total size, mask32, slot count, mask64, a 16-bit
    // field and the ten-byte name. The ids follow it.
    if (block.size() < 36 || !std::equal(block.begin(), block.begin() + 4, "PTCF"))
        return std::nullopt;

    const uint32_t total = readLE(block, 4, 4);
    const uint32_t slotCount = readLE(block, 12, 4);
    // The slot count is limited first, so 4 * slotCount can't overflow. Everything after this
    // reads within total; bytes of the block beyond it are ignored.
    if (total > block.size() || slotCount > maxSlots || 36 + 4 * slotCount > total)
        return std::nullopt;

    standins::PatchFixture patch;
    patch.mask32 = readLE(block, 8, 4);
    patch.mask64 = readLE(block, 16, 4) | (static_cast<uint64_t>(readLE(block, 20, 4)) << 32);
    patch.reserved = static_cast<uint16_t>(readLE(block, 24, 2));
    patch.name.assign(block.begin() + 26, block.begin() + 36);
    for (uint32_t slot = 0; slot < slotCount; ++slot)
        patch.effectIds.push_back(readLE(block, 36 + 4 * slot, 4));

    // Chunks start right after the ids, at byte 48 for three slots. Each has a 4-byte tag, a
    // 4-byte size and its payload; fewer than 8 bytes left over are ignored.
    size_t position = 36 + 4 * slotCount;
    while (position + 8 <= total)
    {
        const uint32_t size = readLE(block, position + 4, 4);
        // Compared by subtraction, which the loop condition keeps from going below zero; adding a
        // huge size to the position could wrap instead.
        if (size > total - position - 8)
            return std::nullopt;
        standins::FixtureChunk chunk;
        chunk.tag.assign(block.begin() + static_cast<std::ptrdiff_t>(position),
                         block.begin() + static_cast<std::ptrdiff_t>(position + 4));
        const auto payload = block.begin() + static_cast<std::ptrdiff_t>(position + 8);
        chunk.payload.assign(payload, payload + size);
        patch.chunks.push_back(std::move(chunk));
        position += 8 + size;
    }
    return patch;
}

MidiBytes buildBlock(const standins::PatchFixture& patch, size_t dataSize)
{
    auto sized = patch;
    sized.padTo = dataSize;
    const auto block = standins::buildPatchBlock(sized);
    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    return MidiBytes(bytes, bytes + block.getSize());
}

// Returns the first chunk with the tag. The pointer goes into patch.chunks and is only good until
// that vector changes.
standins::FixtureChunk* findChunk(standins::PatchFixture& patch, const std::string& tag)
{
    for (auto& chunk : patch.chunks)
        if (chunk.tag == tag)
            return &chunk;
    return nullptr;
}

const standins::FixtureChunk* findChunk(const standins::PatchFixture& patch, const std::string& tag)
{
    for (const auto& chunk : patch.chunks)
        if (chunk.tag == tag)
            return &chunk;
    return nullptr;
}

int slotFieldWidth(size_t field)
{
    return field < 21 ? slotWidths[field] : 0;
}

uint32_t slotField(const standins::PatchFixture& patch, size_t slot, size_t field)
{
    const auto* table = findChunk(patch, "EDTB");
    if (table == nullptr || field >= 21 || slot >= slotCountOf(patch))
        return 0;
    return getBits(table->payload, slot * slotRecordBytes, bitStart(slotWidths, field), slotWidths[field]);
}

void setSlotField(standins::PatchFixture& patch, size_t slot, size_t field, uint32_t value)
{
    auto* table = findChunk(patch, "EDTB");
    if (table == nullptr || field >= 21 || slot >= slotCountOf(patch))
        return;
    setBits(table->payload, slot * slotRecordBytes, bitStart(slotWidths, field), slotWidths[field], value);
    // The id is held both in the record and in the id list, so a change must reach both. Without
    // an "EDTB" chunk neither is changed.
    if (field == 1)
        patch.effectIds[slot] = value;
}

uint32_t patchParam(const standins::PatchFixture& patch, size_t index)
{
    const auto* params = findChunk(patch, "PPRM");
    if (params == nullptr || index >= patchParamCount)
        return 0;
    return getBits(params->payload, 0, bitStart(paramWidths, index), paramWidths[index]);
}

void setPatchParam(standins::PatchFixture& patch, size_t index, uint32_t value)
{
    auto* params = findChunk(patch, "PPRM");
    if (params == nullptr || index >= patchParamCount)
        return;
    setBits(params->payload, 0, bitStart(paramWidths, index), paramWidths[index], value);
}

bool insertSlot(standins::PatchFixture& patch, size_t slot)
{
    const size_t count = slotCountOf(patch);
    // A slot equal to count appends at the end. A place between the two halves of an effect is
    // refused, as is a chain that already has maxSlots.
    if (count >= maxSlots || slot > count || isSecondSlot(patch, slot))
        return false;

    std::vector<std::optional<size_t>> oldSlotAt;
    // For three slots and an insert at 1 this gives 0, none, 1, 2. The new slot gets id 0 and a
    // record of zeros.
    for (size_t i = 0; i <= count; ++i)
        oldSlotAt.push_back(i < slot    ? std::optional<size_t>(i)
                            : i == slot ? std::nullopt
                                        : std::optional<size_t>(i - 1));
    reorder(patch, oldSlotAt);
    return true;
}

bool deleteEffect(standins::PatchFixture& patch, size_t slot)
{
    const size_t count = slotCountOf(patch);
    // A two-slot effect can only be deleted through its first slot; both halves then go together.
    if (slot >= count || isSecondSlot(patch, slot))
        return false;

    const size_t span = effectSpan(patch, slot);
    std::vector<std::optional<size_t>> oldSlotAt;
    for (size_t i = 0; i < count; ++i)
        if (i < slot || i >= slot + span)
            oldSlotAt.push_back(i);
    reorder(patch, oldSlotAt);
    return true;
}

bool moveEffect(standins::PatchFixture& patch, size_t from, size_t to)
{
    const size_t count = slotCountOf(patch);
    if (from >= count || to >= count || isSecondSlot(patch, from) || from == to)
        return false;

    const size_t span = effectSpan(patch, from);
    std::vector<size_t> rest;
    for (size_t i = 0; i < count; ++i)
        if (i < from || i >= from + span)
            rest.push_back(i);
    // The effect lands so that its first slot is "to" (counted in the chain without it), never
    // splitting a two-slot effect.
    size_t insertAt = std::min(to, rest.size());
    // If the slot at the target is a second half, the effect goes in front of that pair. With a
    // pair in slots 0 and 1, moving slot 2 to 1 steps back to 0 and gives the order 2, 0, 1.
    while (insertAt > 0 && insertAt < rest.size() && isSecondSlot(patch, rest[insertAt]))
        --insertAt;

    // Moving slot 0 to 2 in a chain of four leaves 1, 2, 3 as the rest and gives 1, 2, 0, 3.
    std::vector<std::optional<size_t>> oldSlotAt;
    for (size_t i = 0; i < rest.size(); ++i)
    {
        if (i == insertAt)
            for (size_t s = 0; s < span; ++s)
                oldSlotAt.push_back(from + s);
        oldSlotAt.push_back(rest[i]);
    }
    // The loop above never reaches rest.size(), so an effect that goes to the end is appended
    // here.
    if (insertAt == rest.size())
        for (size_t s = 0; s < span; ++s)
            oldSlotAt.push_back(from + s);
    reorder(patch, oldSlotAt);
    return true;
}

std::string nameOf(const standins::PatchFixture& patch)
{
    // A name that fills all ten bytes has no zero and is returned whole.
    const auto end = std::find(patch.name.begin(), patch.name.end(), '\0');
    return std::string(patch.name.begin(), end);
}
} // namespace pedalpatch
