/*
 * Pins down the byte encodings of pedalwire by comparing its output with byte strings written out
 * by hand. Numbers, packed blocks, checksums and the level stream are checked on their own, then
 * two kinds of whole reply message. Each test calls free functions on fresh data, so no state
 * passes from one test to the next.
 */
#include "standins/PedalWire.h"
#include "tests/standins/PedalExchange.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>

namespace
{
using pedaltest::hex;
using pedalwire::MidiBytes;

TEST(PedalWire, NumbersGoOutAsSevenBitGroupsLeastSignificantFirst)
{
    struct Case
    {
        const char* what;
        MidiBytes (*encode)();
        MidiBytes expected;
    };
    // 200 is 1 * 128 + 72, so it goes out as 48 01. A 32-bit value takes five groups, the fifth
    // holding just the top four bits, hence 0F when they are set. A 64-bit value takes ten: nine
    // groups cover bits 0 to 62, which leaves bit 63 alone in the tenth.
    const std::vector<Case> cases = {
        {"u14 200",
         []
         {
             MidiBytes b;
             pedalwire::appendU14(b, 200);
             return b;
         },
         hex("48 01")},
        {"u14 0x3FFF",
         []
         {
             MidiBytes b;
             pedalwire::appendU14(b, 0x3FFF);
             return b;
         },
         hex("7F 7F")},
        {"u32L7 1400",
         []
         {
             MidiBytes b;
             pedalwire::appendU32L7(b, 1400);
             return b;
         },
         hex("78 0A 00 00 00")},
        {"u32L7 all bits",
         []
         {
             MidiBytes b;
             pedalwire::appendU32L7(b, 0xFFFFFFFF);
             return b;
         },
         hex("7F 7F 7F 7F 0F")},
        {"u32L7 -4",
         []
         {
             MidiBytes b;
             pedalwire::appendU32L7(b, static_cast<uint32_t>(-4));
             return b;
         },
         hex("7C 7F 7F 7F 0F")},
        {"u64L7 bit 63",
         []
         {
             MidiBytes b;
             pedalwire::appendU64L7(b, uint64_t{1} << 63);
             return b;
         },
         hex("00 00 00 00 00 00 00 00 00 01")},
        {"u64L7 bits 0 to 7",
         []
         {
             MidiBytes b;
             pedalwire::appendU64L7(b, 0xFF);
             return b;
         },
         hex("7F 01 00 00 00 00 00 00 00 00")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pedalwire::toHex(c.encode()), pedalwire::toHex(c.expected));
    }
}

TEST(PedalWire, ReadersInvertTheGroupsAndRefuseFieldsPastTheEnd)
{
    const auto bytes = hex("48 01 7C 7F 7F 7F 0F 7F");
    size_t position = 0;
    EXPECT_EQ(pedalwire::readU14(bytes, position), 200u);
    EXPECT_EQ(static_cast<int32_t>(pedalwire::readU32L7(bytes, position)), -4);
    EXPECT_EQ(position, 7u);

    // One byte is left, too few for a field of two or five. The position must still be 7 after
    // both throws, so a failed read consumes nothing.
    EXPECT_THROW(pedalwire::readU14(bytes, position), std::out_of_range);
    EXPECT_THROW(pedalwire::readU32L7(bytes, position), std::out_of_range);
    EXPECT_EQ(position, 7u);
}

TEST(PedalWire, PackingPutsTheTopBitsOfEachSevenBytesInAHeader)
{
    // The first byte's top bit goes to bit 6 of the header and the second's to bit 5, so 82 in
    // second place gives 20. A short last group still gets its own header, as 40 7F shows for the
    // eighth FF.
    EXPECT_EQ(pedalwire::pack7(hex("80")), hex("40 00"));
    EXPECT_EQ(pedalwire::pack7(hex("01 82 03")), hex("20 01 02 03"));
    EXPECT_EQ(pedalwire::pack7(MidiBytes(8, 0xFF)), hex("7F 7F 7F 7F 7F 7F 7F 7F 40 7F"));
    EXPECT_TRUE(pedalwire::pack7({}).empty());

    MidiBytes all(256);
    std::iota(all.begin(), all.end(), 0);
    const auto packed = pedalwire::pack7(all);
    // 256 bytes make 36 full groups of seven and one of four, hence 37 header bytes.
    EXPECT_EQ(packed.size(), 256u + 37u);
    EXPECT_TRUE(std::all_of(packed.begin(), packed.end(), [](uint8_t b) { return b < 0x80; }));
    EXPECT_EQ(pedalwire::unpack7(packed), all);
}

TEST(PedalWire, CrcIsTheComplementOfTheStandardCrc32)
{
    const auto text = [](const std::string& s) { return MidiBytes(s.begin(), s.end()); };
    // The standard CRC-32 of no bytes is 0, so its complement has all bits set.
    EXPECT_EQ(pedalwire::crc32({}), 0xFFFFFFFFu);
    EXPECT_EQ(pedalwire::crc32(text("abc")), 0xCADBBE3Du);
    EXPECT_EQ(pedalwire::crc32(text("123456789")), ~0xCBF43926u);
}

TEST(PedalWire, LevelStreamCarriesSevenBitsPerByteLeastSignificantFirst)
{
    struct Case
    {
        const char* what;
        size_t level;
        uint8_t value;
        size_t streamByte;
        uint8_t expected;
    };
    // Bit b of level n is stream bit 8 * n + b, and stream bit k falls in byte k / 7. For level
    // 63, bit 7 is stream bit 511 = 73 * 7, which is bit 0 of byte 73, so the 512 bits take 74
    // bytes.
    const std::vector<Case> cases = {
        {"low bits of level 0", 0, 0x7F, 0, 0x7F},
        {"bit 7 of level 0 opens the second byte", 0, 0x80, 1, 0x01},
        {"bit 0 of level 1", 1, 0x01, 1, 0x02},
        {"bit 7 of level 63 is the last bit", 63, 0x80, 73, 0x01},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::array<uint8_t, 64> levels{};
        levels[c.level] = c.value;
        const auto stream = pedalwire::levelStream(levels);
        ASSERT_EQ(stream.size(), 74u);
        for (size_t i = 0; i < stream.size(); ++i)
            EXPECT_EQ(stream[i], i == c.streamByte ? c.expected : 0) << "byte " << i;
    }
}

TEST(PedalWire, StatusRepliesCarryTheSignedCode)
{
    // The status code travels as five seven-bit groups, with -6 in two's complement, while the
    // acknowledge code is a single byte.
    EXPECT_EQ(pedalwire::fileSystemStatus(0), hex("F0 52 00 6E 60 03 00 00 00 00 00 F7"));
    EXPECT_EQ(pedalwire::fileSystemStatus(-6), hex("F0 52 00 6E 60 03 7A 7F 7F 7F 0F F7"));
    EXPECT_EQ(pedalwire::acknowledge(8), hex("F0 52 00 6E 00 08 F7"));
}
} // namespace
