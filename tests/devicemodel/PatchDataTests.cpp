/*
 * Checks how patch blocks are decoded, edited, loaded and encoded, from single bytes and bit
 * fields up to whole blocks. The block tests start from typicalDescription() and build bytes from
 * it, going through describePatch() when a chunk or a header field has to be changed first. The
 * result goes to parsePatchData(), and the patch is compared with the description. Two rules run
 * through the decoding tests: a damaged block leaves an earlier patch as it was, and a missing
 * comment chunk is refused only after the header fields have been taken.
 */
#include "common/Constants.h"
#include "devicelink/SysExEncoding.h"
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"
#include "standins/PatchFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace
{
using standins::PatchDescription;
using standins::PatchFixture;

// Copies the block into a vector, which gtest can compare and print byte by byte.
std::vector<uint8_t> bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(data, data + block.getSize());
}

juce::MemoryBlock blockOf(const std::vector<uint8_t>& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// Four bytes must be left in the block from the offset on.
uint32_t u32At(const juce::MemoryBlock& block, size_t offset)
{
    return static_cast<uint32_t>(readInt32(static_cast<const uint8_t*>(block.getData()) + offset));
}

// The ids differ in both their top and low bytes, so an entry taken from the wrong slot shows. In
// the id lists, 1 marks the second slot of the effect before it and 0 an empty slot.
constexpr uint32_t effectA = 0x01000010;
constexpr uint32_t effectB = 0x0B000020;
constexpr uint32_t effectC = 0x1F000030;

// Overwrites the size field of the first chunk with the tag.
void setChunkSize(std::vector<uint8_t>& bytes, const std::string& tag, uint32_t size)
{
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(at, bytes.end());
    // A chunk is a tag of four letters, a little-endian size of four bytes and then the payload,
    // so the size begins 4 bytes behind the tag.
    writeUInt32LE(size, &*at + 4);
}

PatchDescription typicalDescription()
{
    PatchDescription d;
    d.name = "CLEANLEAD1";
    d.englishComment = "Bright clean lead";
    d.japaneseComment = "\x83\x8a\x81\x5b\x83\x68"; // "リード"
    // Five slots but four entries once decoded: effectA with its second slot, effectB, the empty
    // slot and effectC.
    d.effectIds = {effectA, 1, effectB, 0, effectC};
    d.patchParams = {0x1FF, 0x001, 0x100, 0x004, 0x000, 0x010, 0x0AA, 100, 0, 1, 2, 3};
    d.mask32 = 0x00000003;
    // The highest and the lowest bit are set, so a mask cut to 32 bits or read in the wrong byte
    // order would not compare equal.
    d.mask64 = 0x8000000000000001ull;
    return d;
}

// ---------------------------------------------------------------------------------------------
// Byte routines

TEST(PatchBytes, FixedStringsStopAtTheFirstNulOrTheFieldSize)
{
    struct Case
    {
        std::vector<uint8_t> field;
        int size;
        std::string expected;
    };
    // The second field has no nul within its ten bytes, so the size alone must stop the reader
    // before the X. A size of zero or below gives an empty text.
    const std::vector<Case> cases = {
        {{'A', 'B', 0, 'C'}, 4, "AB"},
        {{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'X'}, 10, "0123456789"},
        {{'A', 'B'}, 0, ""},
        {{'A', 'B'}, -3, ""},
        {{0, 'A'}, 2, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected + " / size " + std::to_string(c.size));
        EXPECT_EQ(readFixedString(c.field.data(), c.size), c.expected);
    }
}

TEST(PatchBytes, WritingAFixedStringCutsTheTextAndZeroFillsTheRest)
{
    // The field under test is bytes 1 to 10. The 0xEE on either side shows a write outside it.
    std::vector<uint8_t> field(12, 0xEE);
    writeFixedString("ABC", field.data() + 1, 10);
    EXPECT_EQ(field, (std::vector<uint8_t>{0xEE, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0xEE}));

    // Fourteen letters are cut to ten. A full field has no closing nul, which is why the reader
    // has to respect the size.
    writeFixedString("ABCDEFGHIJKLMN", field.data() + 1, 10);
    EXPECT_EQ(field, (std::vector<uint8_t>{0xEE, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0xEE}));
}

TEST(PatchBytes, IntegersAreLittleEndianAtAnyAlignment)
{
    // The numbers start at odd offsets. Bytes 78 56 34 12 read as 0x12345678, and the four from
    // offset 5 give 0x9ABCDEF0, whose top bit makes the signed result negative.
    const std::vector<uint8_t> bytes = {0xAA, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0xBB};
    EXPECT_EQ(readInt32(bytes.data() + 1), 0x12345678);
    EXPECT_EQ(static_cast<uint64_t>(readInt64(bytes.data() + 1)), 0x9ABCDEF012345678ull);
    EXPECT_EQ(readInt32(bytes.data() + 5), static_cast<int32_t>(0x9ABCDEF0u));

    std::vector<uint8_t> out(6, 0);
    writeUInt32LE(0xA1B2C3D4u, out.data() + 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0xD4, 0xC3, 0xB2, 0xA1, 0}));
}

// ---------------------------------------------------------------------------------------------
// Search

TEST(PatchSearch, FindChunkTakesTheFirstFittingChunkAtOrAfterTheStart)
{
    // "ABCD" size 2 at 0, "ABCD" size 1 at 10, "ABCD" claiming 200 bytes at 19.
    const std::vector<uint8_t> bytes = {'A', 'B', 'C', 'D',  2,   0,   0,   0,   0x11, 0x22, 'A', 'B', 'C', 'D', 1,
                                        0,   0,   0,   0x33, 'A', 'B', 'C', 'D', 200,  0,    0,   0,   1,   2};
    const auto block = blockOf(bytes);
    const uint32_t tag = makeTag("ABCD");

    struct Case
    {
        int from;
        bool found;
        uint32_t size, offset;
    };
    // A start below zero counts as 0. From 1 on, the tag at 10 is the next one, with its payload
    // at 10 + 8 = 18. From 11 on only the tag at 19 is left, and its claimed 200 bytes do not fit
    // into the 2 that remain, so it is passed over. At 26 there is no room for a tag and a size,
    // and 40 is past the end.
    const std::vector<Case> cases = {
        {0, true, 2, 8}, {-5, true, 2, 8}, {1, true, 1, 18}, {11, false, 0, 0}, {26, false, 0, 0}, {40, false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("from " + std::to_string(c.from));
        uint32_t size = 0, offset = 0;
        const uint8_t* payload = findChunk(block, c.from, tag, size, &offset);
        ASSERT_EQ(payload != nullptr, c.found);
        if (c.found)
        {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(offset, c.offset);
            // The result points into the block itself, so it is valid only as long as the block is
            // neither changed nor destroyed.
            EXPECT_EQ(payload, static_cast<const uint8_t*>(block.getData()) + c.offset);
        }
    }
}

TEST(PatchSearch, FindTagReturnsTheLastOccurrenceAndTheOffsetBehindIt)
{
    // The tag stands at 2 and at 10. The later one wins, and the offset behind it is 10 + 4 = 14.
    const std::string text = "..TAG1....TAG1..";
    const juce::MemoryBlock block(text.data(), text.size());
    uint32_t behind = 0;
    const uint8_t* at = findTag(block, makeTag("TAG1"), &behind);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at - static_cast<const uint8_t*>(block.getData()), 10);
    EXPECT_EQ(behind, 14u);

    EXPECT_EQ(findTag(block, makeTag("NONE")), nullptr);
    // A block shorter than the tag must be handled before any comparison of four bytes.
    EXPECT_EQ(findTag(juce::MemoryBlock("TA", 2), makeTag("TAG1")), nullptr);
}

TEST(PatchSearch, JsonAfterTagIsTheFirstBalancedBraceGroup)
{
    struct Case
    {
        std::string block;
        juce::String expected;
    };
    // Text between the tag and the first brace is skipped, and the group ends where the depth
    // returns to 0. Quotes are not considered, so the brace inside the string closes the second
    // group. A group left open runs to the end of the block. Each byte becomes one character, so
    // 0xE9 turns into é.
    const std::vector<Case> cases = {
        {"zzPRMEx{a{b}c}d", "{a{b}c}"},
        {"{early}PRME{\"k\":\"}\"}", "{\"k\":\"}"},
        {"PRME{open{still", "{open{still"},
        {"PRME no brace", ""},
        {"no tag {x}", ""},
        {"PRME\xe9{\xe9}", juce::String(juce::CharPointer_UTF8("{\xc3\xa9}"))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(extractJsonAfterTag(juce::MemoryBlock(c.block.data(), c.block.size()), makeTag("PRME")), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Bit fields

TEST(PatchBits, PatchParamsPackLeastSignificantBitFirst)
{
    // Parameter 7 starts at bit 63 and straddles bytes 7 and 8; parameter 8 follows at bit 70.
    const std::array<uint32_t, 12> params = {1, 0, 0, 0, 0, 0, 0, 0x7F, 0xF, 0, 0, 0};
    // Parameter 7 fills bits 63 to 69: bit 63 is the 0x80 of byte 7, the other six bits are the
    // low 0x3F of byte 8. Parameter 8 fills bits 70 to 73: two bits complete byte 8 to 0xFF, two
    // give the 0x03 of byte 9.
    const std::vector<uint8_t> expected = {0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x03, 0, 0};

    // Two bytes more than the payload needs, so that a write past the twelfth byte shows in
    // packed[12].
    std::vector<uint8_t> packed(14, 0);
    packBits(packed.data(), params.data(), 12, constants::patchParamBitWidths);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 12), expected);
    EXPECT_EQ(packed[12], 0);
    EXPECT_EQ(standins::patchParamChunk(params).payload, expected);

    std::array<uint32_t, 12> read{};
    unpackBits(expected.data(), expected.size(), read.data(), 12, constants::patchParamBitWidths);
    EXPECT_EQ(read, params);
}

TEST(PatchBits, SlotRecordFieldsSitWhereTheLayoutPutsThem)
{
    standins::SlotRecordFixture record;
    record.effectId = 0x0ABCDEF1;
    record.params[0] = 0xFFF;
    record.params[18] = 1;
    const auto payload = standins::slotTableChunk({record}).payload;
    // One record takes 24 bytes, and the shown fields end at bit 188, which is bit 4 of byte 23.
    ASSERT_EQ(payload.size(), 24u);
    // The id shifted past the unused bit, then parameter 0 from bit 30.
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 6),
              (std::vector<uint8_t>{0xE2, 0xBD, 0x79, 0xD5, 0xFF, 0x03}));
    EXPECT_EQ(payload[23], 0x10); // bit 188

    // Traced by hand: 0x0ABCDEF1 shifted left by one is 0x1579BDE2, bytes E2 BD 79 15. The twelve
    // set bits from bit 30 on add 0xC0 to the fourth byte, making it D5, and continue as FF 03.
    EXPECT_EQ(readBitField(payload.data(), payload.size(), 1, 29), 0x0ABCDEF1u);
    EXPECT_EQ(readBitField(payload.data(), payload.size(), 30, 12), 0xFFFu);
    EXPECT_EQ(readBitField(payload.data(), payload.size(), 188, 1), 1u);
}

TEST(PatchBits, PackingTheParamsReadFromAPayloadRestoresItsFirst86Bits)
{
    // A fixed seed gives the same payloads in each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<uint8_t> payload(12);
        for (auto& b : payload)
            b = static_cast<uint8_t>(random());

        std::array<uint32_t, 12> params{};
        unpackBits(payload.data(), payload.size(), params.data(), 12, constants::patchParamBitWidths);
        std::vector<uint8_t> packed(14, 0);
        packBits(packed.data(), params.data(), 12, constants::patchParamBitWidths);

        // The twelve parameters cover bits 0 to 85. The last ten bits of the 96 belong to none of
        // them, so they are lost on reading and come back as 0.
        for (int bit = 0; bit < 96; ++bit)
        {
            const int original = (payload[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
            const int repacked = (packed[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
            ASSERT_EQ(repacked, bit < 86 ? original : 0) << "bit " << bit;
        }
    }
}

TEST(PatchBits, ReaderCountsBytesPastTheEndAsZero)
{
    const std::vector<uint8_t> bytes = {0xFF, 0xFF};
    // Bits 12 to 15 come from the second byte and give 0xF; bits 16 to 23 lie past the end and add
    // nothing. The next read starts in byte 5 and is wholly outside.
    EXPECT_EQ(readBitField(bytes.data(), bytes.size(), 12, 12), 0xFu);
    EXPECT_EQ(readBitField(bytes.data(), bytes.size(), 40, 8), 0u);
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(PatchDecode, HeaderCommentSlotsAndParamsComeFromTheBlock)
{
    const auto description = typicalDescription();
    const auto block = standins::buildPatchBlock(description);

    DevicePatch patch;
    std::string error;
    ASSERT_TRUE(parsePatchData(block, patch, true, &error)) << error;

    EXPECT_EQ(patch.name, "CLEANLEAD1");
    EXPECT_EQ(patch.comment, "Bright clean lead");
    EXPECT_EQ(patch.slotCount, 5u);
    EXPECT_EQ(patch.effectIds, description.effectIds);
    EXPECT_EQ(patch.compatibility.mask32, 3u);
    EXPECT_EQ(patch.compatibility.mask64, 0x8000000000000001ull);
    EXPECT_EQ(patch.compatibility.count, 5);
    EXPECT_EQ(patch.params, description.patchParams);

    const auto records = standins::slotRecordsFor(description.effectIds);
    ASSERT_EQ(patch.slots.size(), 4u);
    // Records exist for each slot, entries for each effect. Record 1 belongs to the second slot of
    // effectA and gets no entry, so entry 1 is taken from record 2.
    const std::vector<std::pair<size_t, uint8_t>> entryRecordAndExtra = {{0, 1}, {2, 0}, {3, 0}, {4, 0}};
    for (size_t k = 0; k < entryRecordAndExtra.size(); ++k)
    {
        SCOPED_TRACE("entry " + std::to_string(k));
        const auto& record = records[entryRecordAndExtra[k].first];
        EXPECT_EQ(patch.slots[k].effectId, record.effectId);
        EXPECT_EQ(patch.slots[k].extraSlot, entryRecordAndExtra[k].second);
        EXPECT_EQ(patch.slots[k].params, std::vector<uint32_t>(record.params.begin(), record.params.end()));
    }

    ASSERT_NE(patch.rawData, nullptr);
    // The raw copy is the block byte for byte, since its length equals its total size here.
    EXPECT_EQ(bytesOf(*patch.rawData), bytesOf(block));
}

TEST(PatchDecode, TheLanguageChoosesTheCommentChunk)
{
    auto englishOnly = standins::describePatch(typicalDescription());
    // The chunks stand in the order TXE1, TXJ1, EDTB, PPRM, so index 1 is the Japanese comment.
    englishOnly.chunks.erase(englishOnly.chunks.begin() + 1);

    struct Case
    {
        const char* what;
        PatchFixture fixture;
        bool english;
        bool parses;
        std::string comment;
    };
    // There is no fallback to the other language: when Japanese is asked for and TXJ1 is missing,
    // parsing fails and the old comment stays, although an English one is present.
    const std::vector<Case> cases = {
        {"English reads TXE1", standins::describePatch(typicalDescription()), true, true, "Bright clean lead"},
        {"Japanese reads TXJ1 as Shift-JIS", standins::describePatch(typicalDescription()), false, true,
         "\xe3\x83\xaa\xe3\x83\xbc\xe3\x83\x89"},
        {"English without TXJ1", englishOnly, true, true, "Bright clean lead"},
        {"Japanese without TXJ1", englishOnly, false, false, "old comment"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevicePatch patch;
        patch.comment = "old comment";
        EXPECT_EQ(parsePatchData(standins::buildPatchBlock(c.fixture), patch, c.english), c.parses);
        EXPECT_EQ(patch.comment, c.comment);
        // The name is taken even in the failing case, because the header is read before the
        // comment is looked for.
        EXPECT_EQ(patch.name, "CLEANLEAD1");
    }
}

TEST(PatchDecode, WithoutTheCommentChunkOnlyTheHeaderFieldsAreTaken)
{
    PatchDescription description = typicalDescription();
    description.englishComment = "keep";
    DevicePatch patch;
    ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(description), patch, true));
    // Keeps the pointer and not the bytes, so the check at the end shows that rawData was not even
    // replaced by an equal copy.
    const auto oldRaw = patch.rawData;
    const auto oldSlots = patch.slots.size();
    const auto oldParams = patch.params;

    auto fixture = standins::describePatch(typicalDescription());
    fixture.name = "NEWNAME";
    fixture.effectIds = {effectC, 0};
    // The slot table and the parameters are valid and differ from the old ones. The missing TXE1
    // is the only reason to refuse, and nothing behind it may be taken over.
    fixture.chunks = {standins::commentChunk("TXJ1", "x"),
                      standins::slotTableChunk(standins::slotRecordsFor({effectC, 0})), standins::patchParamChunk({})};

    std::string error;
    EXPECT_FALSE(parsePatchData(standins::buildPatchBlock(fixture), patch, true, &error));
    EXPECT_NE(error.find("TXE1"), std::string::npos) << error;
    EXPECT_EQ(patch.name, "NEWNAME");
    // After such a failure the ids and the entries no longer belong together: effectIds describes
    // the new patch with two slots, while slots still holds the entries of the earlier one.
    EXPECT_EQ(patch.effectIds, (std::vector<uint32_t>{effectC, 0}));
    EXPECT_EQ(patch.slotCount, 2u);
    EXPECT_EQ(patch.comment, "keep");
    EXPECT_EQ(patch.slots.size(), oldSlots);
    EXPECT_EQ(patch.params, oldParams);
    EXPECT_EQ(patch.rawData, oldRaw);
}

TEST(PatchDecode, RawDataIsCutOrZeroExtendedToTheTotalSize)
{
    const auto exact = standins::buildPatchBlock(typicalDescription());
    const size_t length = exact.getSize();

    auto padded = standins::describePatch(typicalDescription());
    padded.padTo = length + 64;
    auto claimsMore = standins::describePatch(typicalDescription());
    // The block claims 20 bytes more than it has, which is accepted and filled with zeros, unlike
    // a chunk that runs past the end.
    claimsMore.totalSizeField = static_cast<uint32_t>(length + 20);

    struct Case
    {
        const char* what;
        PatchFixture fixture;
        size_t rawSize;
    };
    const std::vector<Case> cases = {
        {"padding behind the block is cut", padded, length},
        {"a block shorter than its total size is extended", claimsMore, length + 20},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevicePatch patch;
        std::string error;
        ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(c.fixture), patch, true, &error)) << error;
        ASSERT_EQ(patch.rawData->getSize(), c.rawSize);
        auto raw = bytesOf(*patch.rawData);
        auto expected = bytesOf(exact);
        expected.resize(c.rawSize, 0);
        // The total size field is bytes 4 to 7. It is taken from the result because the fixtures
        // set it on purpose.
        std::copy(raw.begin() + 4, raw.begin() + 8, expected.begin() + 4); // total size differs by construction
        EXPECT_EQ(raw, expected);
    }
}

TEST(PatchDecode, SlotTableEntriesFollowTheEffectsNotTheSlots)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> ids;
        std::vector<std::pair<uint32_t, uint8_t>> entries; // effect id, extra-slot flag
    };
    // An id of 1 extends the effect before it and sets that entry's extraSlot, while an id of 0
    // still gets an entry of its own. A 1 at the very start has no effect to extend and gives
    // none. Nine slots are the most that is accepted; ten are refused further down.
    const std::vector<Case> cases = {
        {"two-slot effect then singles",
         {effectA, 1, effectB, 0, effectC},
         {{effectA, 1}, {effectB, 0}, {0, 0}, {effectC, 0}}},
        {"a continuation without an effect before it is skipped", {1, effectB, 1}, {{effectB, 1}}},
        {"nine singles",
         {10, 11, 12, 13, 14, 15, 16, 17, 18},
         {{10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}}},
        {"no slots", {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto& expected = c.entries;
        auto description = typicalDescription();
        description.effectIds = c.ids;
        DevicePatch patch;
        ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(description), patch, true));
        ASSERT_EQ(patch.slots.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_EQ(patch.slots[k].effectId, expected[k].first) << "entry " << k;
            EXPECT_EQ(patch.slots[k].extraSlot, expected[k].second) << "entry " << k;
            EXPECT_EQ(patch.slots[k].params.size(), 19u);
        }
    }
}

TEST(PatchDecode, ZeroSlotsGiveNoIdsAndNoEntriesWhateverTheSlotTableHolds)
{
    auto fixture = standins::describePatch(typicalDescription());
    fixture.effectIds.clear(); // the slot table still holds five records
    DevicePatch patch;
    // Ids and entries left from before must be cleared, not just left unfilled, when the new patch
    // has no slots.
    patch.effectIds = {effectA};
    patch.slots.resize(2);
    std::string error;
    ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(fixture), patch, true, &error)) << error;
    EXPECT_EQ(patch.slotCount, 0u);
    EXPECT_TRUE(patch.effectIds.empty());
    EXPECT_TRUE(patch.slots.empty());
    EXPECT_EQ(patch.comment, "Bright clean lead"); // the comment chunk starts right after the header
}

TEST(PatchDecode, ReparsingKeepsOnStatesAndDropsEntriesOfTheEarlierPatch)
{
    DevicePatch patch;
    ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(typicalDescription()), patch, true));
    ASSERT_EQ(patch.slots.size(), 4u);
    // The expectations below show that the block does not bring these two states with it: parsing
    // leaves them as they are.
    patch.slots[0].on = 1;
    patch.slots[0].secondOn = 1;

    auto shorter = typicalDescription();
    shorter.effectIds = {effectB, effectC};
    ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(shorter), patch, true));
    ASSERT_EQ(patch.slots.size(), 2u);
    EXPECT_EQ(patch.slots[0].effectId, effectB);
    // The states are kept by position, not by effect: entry 0 held effectA when it was switched on
    // and holds effectB now.
    EXPECT_EQ(patch.slots[0].on, 1);
    EXPECT_EQ(patch.slots[0].secondOn, 1);
}

TEST(PatchDecode, ShortOrHeaderlessBlocksAreRefused)
{
    // The last block has its tag and size but only 9 bytes, while the header takes 36. The checks
    // have to come before the first field is read, so the name stays as it was.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"three bytes", {'P', 'T', 'C'}},
        {"no PTCF", std::vector<uint8_t>(64, 'x')},
        {"PTCF but no room for the header", {'P', 'T', 'C', 'F', 40, 0, 0, 0, 1}},
    };
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        DevicePatch patch;
        patch.name = "untouched";
        std::string error;
        EXPECT_FALSE(parsePatchData(blockOf(bytes), patch, true, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(patch.name, "untouched");
    }
}

TEST(PatchDecode, DamagedBlocksAreRefusedWithoutTouchingThePatch)
{
    // Builds a fresh fixture for each damage, so that a case differs from a good block in one
    // respect only.
    const auto base = [] { return standins::describePatch(typicalDescription()); };

    auto hugeSlotCount = base();
    // Four bytes for each of so many ids would overflow 32 bits, so the count itself has to be
    // checked and not just the space it needs.
    hugeSlotCount.slotCountField = 0xFFFFFFFFu;
    auto tenSlots = base();
    tenSlots.slotCountField = 10;
    auto idsPastEnd = base();
    idsPastEnd.effectIds = {effectA, effectB};
    idsPastEnd.chunks.clear();
    // Nine is an allowed count, but the block ends after two ids: 36 + 2 * 4 = 44 bytes, where
    // nine ids would need 72.
    idsPastEnd.slotCountField = 9;
    // Left undamaged here. The size fields are overwritten in the finished bytes, by the function
    // in its case.
    auto chunkPastEnd = base();
    auto shortSlotTable = base();
    // Room for four records of 24 bytes, 96 in all, while the five slots need 120.
    shortSlotTable.chunks[2].payload.resize(4 * 24);
    auto hugeTotal = base();
    hugeTotal.totalSizeField = 0xFFFFFFF0u;
    auto totalInsideHeader = base();
    // Less than the 36 bytes of the header, so the total size cannot be true.
    totalInsideHeader.totalSizeField = 30;

    struct Case
    {
        const char* what;
        PatchFixture fixture;
        std::function<void(std::vector<uint8_t>&)> damage;
        // A part of the message, so that a block refused for another reason than the intended one
        // fails the test.
        const char* errorPart;
    };
    const std::vector<Case> cases = {
        {"slot count 0xFFFFFFFF", hugeSlotCount, nullptr, "slot count"},
        {"slot count 10", tenSlots, nullptr, "slot count"},
        {"ids past the end", idsPastEnd, nullptr, "effect ids"},
        // The parameter chunk's size field claims far more than the block holds.
        {"chunk past the end", chunkPastEnd, [](std::vector<uint8_t>& b) { setChunkSize(b, "PPRM", 0x7FFFFFF0u); },
         "runs past"},
        {"slot table past the end", chunkPastEnd, [](std::vector<uint8_t>& b) { setChunkSize(b, "EDTB", 5000); },
         "runs past"},
        {"slot table shorter than its slots", shortSlotTable, nullptr, "slot table"},
        {"total size beyond the limit", hugeTotal, nullptr, "limit"},
        {"total size inside the header", totalInsideHeader, nullptr, "smaller"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto bytes = bytesOf(standins::buildPatchBlock(c.fixture));
        if (c.damage)
            c.damage(bytes);

        DevicePatch patch;
        // The patch is filled first, so that a decoder writing fields before it has checked the
        // whole block would show.
        ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(typicalDescription()), patch, true));
        const DevicePatch before = patch;

        std::string error;
        EXPECT_FALSE(parsePatchData(blockOf(bytes), patch, true, &error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_EQ(patch.name, before.name);
        EXPECT_EQ(patch.slotCount, before.slotCount);
        EXPECT_EQ(patch.effectIds, before.effectIds);
        EXPECT_EQ(patch.comment, before.comment);
        EXPECT_EQ(patch.params, before.params);
        // Compares pointers: the earlier raw block must still be the same object.
        EXPECT_EQ(patch.rawData, before.rawData);
    }
}

TEST(PatchDecode, ChunkTagsInsideACommentDoNotMisleadTheDecoder)
{
    auto description = typicalDescription();
    // Each looks like a chunk with a small payload that fits in the block.
    description.englishComment = "EDTB\x02";
    // The Japanese comment stands before the real PPRM chunk and the English one before EDTB, so a
    // plain search for the tag would stop inside the text. Stepping from chunk to chunk by their
    // sizes passes over it.
    description.japaneseComment = "PPRM\x01";
    DevicePatch patch;
    std::string error;
    ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(description), patch, true, &error)) << error;
    EXPECT_EQ(patch.comment, "EDTB\x02");
    EXPECT_EQ(patch.params, description.patchParams);
    ASSERT_EQ(patch.slots.size(), 4u);
    EXPECT_EQ(patch.slots[1].effectId, effectB);
}

TEST(PatchDecode, ABrokenChunkChainFallsBackToSearchingTheTags)
{
    // Stray bytes behind the last chunk, inside the total size, break the chain.
    auto fixture = standins::describePatch(typicalDescription());
    // An empty chunk takes 8 bytes. Cutting 5 leaves three letters, too few for a tag and a size,
    // so the chain cannot end cleanly at the total size.
    fixture.chunks.push_back({"JUNK", {}});
    auto bytes = bytesOf(standins::buildPatchBlock(fixture));
    bytes.resize(bytes.size() - 5); // leaves "JUN" behind the unknown chunk
    // The total size has to follow the cut. Otherwise the missing bytes would be filled up with
    // zeros and the test would show something else.
    writeUInt32LE(static_cast<uint32_t>(bytes.size()), bytes.data() + 4);

    DevicePatch patch;
    std::string error;
    ASSERT_TRUE(parsePatchData(blockOf(bytes), patch, true, &error)) << error;
    EXPECT_EQ(patch.comment, "Bright clean lead");
    EXPECT_EQ(patch.params, typicalDescription().patchParams);
    EXPECT_EQ(patch.slots.size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Chunk text

TEST(PatchChunkText, ReplacedTextIsPaddedToFourAndTheTotalSizeFollows)
{
    struct Case
    {
        std::string text;
        uint32_t size;
    };
    // Sizes are rounded up to a multiple of four: 5 letters take 8 bytes and 21 take 24. The old
    // comment has 17 letters, so the cases both shrink and lengthen the block.
    const std::vector<Case> cases = {{"abcd", 4}, {"abcde", 8}, {"", 0}, {"a longer comment text", 24}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("\"" + c.text + "\"");
        auto block = standins::buildPatchBlock(typicalDescription());
        ASSERT_TRUE(replaceChunkText(block, PatchTag::englishComment, c.text));

        uint32_t size = 0, offset = 0;
        // The chunks begin behind the header of 36 bytes and the five ids of 4 bytes, at offset
        // 56.
        const uint8_t* payload = findChunk(block, 36 + 4 * 5, PatchTag::englishComment, size, &offset);
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(size, c.size);
        std::vector<uint8_t> expected(c.text.begin(), c.text.end());
        expected.resize(c.size, 0);
        EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), expected);
        EXPECT_EQ(u32At(block, 4), block.getSize());

        DevicePatch patch;
        ASSERT_TRUE(parsePatchData(block, patch, true));
        // The zeros added as padding are not part of the text when it is read back.
        EXPECT_EQ(patch.comment, c.text);
        // The chunks behind the comment have moved with its new length and must still decode as
        // before.
        EXPECT_EQ(patch.params, typicalDescription().patchParams);
        EXPECT_EQ(patch.slots.size(), 4u);
    }
}

TEST(PatchChunkText, AMissingChunkLeavesTheBlockUnchanged)
{
    auto fixture = standins::describePatch(typicalDescription());
    fixture.chunks.erase(fixture.chunks.begin() + 1);
    auto block = standins::buildPatchBlock(fixture);
    const auto before = bytesOf(block);
    EXPECT_FALSE(replaceChunkText(block, PatchTag::japaneseComment, "text"));
    EXPECT_EQ(bytesOf(block), before);

    // A block too short for a header is refused, even though it begins with the tag.
    juce::MemoryBlock tiny("TXJ1", 4);
    EXPECT_FALSE(replaceChunkText(tiny, PatchTag::japaneseComment, "text"));
}

TEST(PatchChunkText, TheChunkIsFoundByTheChainNotByATagInsideAComment)
{
    auto description = typicalDescription();
    description.englishComment = "TXJ1\x01"; // a one-byte "TXJ1" chunk to a tag search
    auto block = standins::buildPatchBlock(description);
    ASSERT_TRUE(replaceChunkText(block, PatchTag::japaneseComment, "abc"));

    DevicePatch english, japanese;
    ASSERT_TRUE(parsePatchData(block, english, true));
    // Read in both languages: had the replacement hit the tag inside the English text, that
    // comment would be damaged and the Japanese one would still be the old.
    ASSERT_TRUE(parsePatchData(block, japanese, false));
    EXPECT_EQ(english.comment, "TXJ1\x01");
    EXPECT_EQ(japanese.comment, "abc");
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(PatchFiles, LoadingReadsTheWholeFileAndRefusesWhatIsNotAPatch)
{
    testkit::ScopedTempFolder folder;
    const auto valid = folder.getChild("Lead.dqpt");
    const auto block = standins::buildPatchBlock(typicalDescription());
    ASSERT_TRUE(valid.replaceWithData(block.getData(), block.getSize()));
    const auto empty = folder.getChild("Empty.dqpt");
    ASSERT_TRUE(empty.create().wasOk());
    const auto garbage = folder.getChild("Garbage.dqpt");
    ASSERT_TRUE(garbage.replaceWithText("not a patch at all"));
    const auto damaged = folder.getChild("Damaged.dqpt");
    // Fifty bytes hold the header but end within the ids, which reach up to byte 56.
    ASSERT_TRUE(damaged.replaceWithData(block.getData(), 50));

    struct Case
    {
        const char* what;
        juce::File file;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"valid", valid, true},
        {"missing", folder.getChild("Missing.dqpt"), false},
        {"a folder", folder.get(), false},
        {"empty", empty, false},
        {"not a patch", garbage, false},
        {"cut short", damaged, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevicePatch patch;
        std::string error;
        EXPECT_EQ(loadPatchFile(c.file, &patch, true, &error), c.loads) << error;
        if (c.loads)
        {
            EXPECT_EQ(patch.name, "CLEANLEAD1");
            EXPECT_EQ(bytesOf(*patch.rawData), bytesOf(block));
        }
        else
        {
            EXPECT_FALSE(error.empty());
        }
    }
    // Without a patch to fill, even a valid file is reported as not loaded.
    EXPECT_FALSE(loadPatchFile(valid, nullptr, true));
}

// ---------------------------------------------------------------------------------------------
// Payload encoding

TEST(PatchPayload, EncodedPayloadUnpacksToTheBytesAndCarriesTheirChecksum)
{
    // The sizes lie around the groups of seven bytes in which the data is packed: none, part of a
    // group, exactly one, one byte more, and many.
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{300}})
    {
        SCOPED_TRACE(n);
        std::vector<uint8_t> bytes(n);
        // The factor spreads the values over the whole byte range, so many have the top bit set,
        // which a MIDI data byte cannot carry; i = 1 gives 154.
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(i * 151 + 3);
        juce::MemoryBlock packed;
        uint32_t crc = 0;
        encodeSysExPayload(bytes.data(), n, packed, crc);
        EXPECT_EQ(crc, sysExCrc32(bytes.data(), n));
        // Each group of up to seven bytes costs one extra byte: 7 become 8, 8 become 10 and 300
        // become 343. No data stays no data.
        EXPECT_EQ(packed.getSize(), n + (n + 6) / 7);

        // The packed size is more than the data needs; unpack7Bit returns the number of bytes it
        // wrote, and the vector is cut to that.
        std::vector<uint8_t> unpacked(packed.getSize());
        unpacked.resize(static_cast<size_t>(unpack7Bit(unpacked.data(), static_cast<const uint8_t*>(packed.getData()),
                                                       static_cast<int>(packed.getSize()))));
        EXPECT_EQ(unpacked, bytes);
    }
}

TEST(PatchPayload, BlockEncodingTakesExactlyTheDataSizeAndLeavesTheInputAlone)
{
    std::vector<uint8_t> input(10);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t>(0xF0 + i);
    const auto block = blockOf(input);

    // A size below, equal to and above the ten input bytes: 4 cuts the block, 16 fills it up with
    // zeros.
    for (size_t n : {size_t{4}, size_t{10}, size_t{16}})
    {
        SCOPED_TRACE(n);
        std::vector<uint8_t> exact = input;
        exact.resize(n, 0);
        juce::MemoryBlock expected;
        uint32_t expectedCrc = 0, crc = 0;
        encodeSysExPayload(exact.data(), n, expected, expectedCrc);

        const auto packed = encodeSysExPayloadBlock(block, n, crc);
        EXPECT_EQ(bytesOf(packed), bytesOf(expected));
        // The checksum covers the cut or extended data, not the block as it was passed in.
        EXPECT_EQ(crc, sysExCrc32(exact.data(), exact.size()));
        EXPECT_EQ(bytesOf(block), input);
    }
}

// ---------------------------------------------------------------------------------------------
// Numbering

TEST(PatchNumbering, IndexAndPositionConvertBothWays)
{
    struct Case
    {
        uint16_t group, bank;
        uint32_t index;
        bool ok;
        uint32_t a, b, c;
    };
    // The index is divided by group first and the rest by bank. 47 with 30 and 10 gives 1 with 17
    // left, then 1 with 7 left; going back, 1 * 30 + 1 * 10 + 7 = 47. A group or bank of 0 is
    // refused, as there is nothing to divide by.
    const std::vector<Case> cases = {
        {30, 10, 47, true, 1, 1, 7},  {30, 10, 0, true, 0, 0, 0},  {30, 10, 299, true, 9, 2, 9},
        {100, 1, 57, true, 0, 57, 0}, {30, 0, 47, false, 0, 0, 0}, {0, 10, 47, false, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.bank) + " index " + std::to_string(c.index));
        const PatchLayout layout{c.group, c.bank};
        // Values no case expects, so that a failed conversion that still wrote its results would
        // be noticed.
        uint32_t a = 0xAAAA, b = 0xBBBB, cc = 0xCCCC;
        ASSERT_EQ(patchIndexToPosition(layout, c.index, &a, &b, &cc), c.ok);
        if (!c.ok)
        {
            EXPECT_EQ(a, 0xAAAAu);
            EXPECT_EQ(b, 0xBBBBu);
            EXPECT_EQ(cc, 0xCCCCu);
            continue;
        }
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(cc, c.c);
        EXPECT_EQ(patchPositionToIndex(layout, a, b, cc), c.index);
    }

    uint32_t onlyB = 0;
    // Each result may be left out by passing nullptr.
    EXPECT_TRUE(patchIndexToPosition({30, 10}, 47, nullptr, &onlyB, nullptr));
    EXPECT_EQ(onlyB, 1u);
}

// ---------------------------------------------------------------------------------------------
// Language

TEST(PatchLanguage, TheInstalledProviderDecidesAndEnglishIsTheDefault)
{
    const auto block = standins::buildPatchBlock(typicalDescription());
    EXPECT_TRUE(isPatchLanguageEnglish());

    DevicePatch english;
    ASSERT_TRUE(parsePatchData(block, english));
    EXPECT_EQ(english.comment, "Bright clean lead");

    // The provider is shared by the whole program and is asked when parsePatchData() gets no
    // language.
    setPatchLanguageProvider([] { return false; });
    DevicePatch japanese;
    const bool parsed = parsePatchData(block, japanese);
    // Restored before the assertion, because a failing ASSERT leaves the test at once and the
    // later tests would then read Japanese comments. With nullptr the default, English, applies
    // again.
    setPatchLanguageProvider(nullptr);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(japanese.comment, "\xe3\x83\xaa\xe3\x83\xbc\xe3\x83\x89");
    EXPECT_TRUE(isPatchLanguageEnglish());
}
} // namespace
