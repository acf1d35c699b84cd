/*
 * Checks the byte-level encodings used inside messages: integers split into 7-bit groups, raw
 * blocks packed into 7-bit bytes, and a CRC-32 without the final inversion. Integers are written
 * by the append functions and read back through a SysExMessage that holds just that field. Packing
 * is compared with blocks worked out by hand and then by a round trip, and the CRC with known
 * values and a slow bitwise version defined here.
 */
#include "devicelink/SysExEncoding.h"
#include "devicelink/SysExMessage.h"
#include "tests/devicelink/MessageBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testkit::hexBytes;
using testkit::toHex;

// A message whose bytes are exactly the given encoded field, for reading it back.
SysExMessage holderOf(const std::vector<uint8_t>& field)
{
    // Fixed length and SysEx, so the readers see the field from position 0 with nothing before or
    // after it.
    return SysExMessage(field, false, true);
}

TEST(SevenBitGroups, WriterAndReaderAgreeOnEdgeValues)
{
    struct Case
    {
        uint32_t value;
        std::string u14;
        std::string u32;
    };
    // Groups go out lowest first. For 0x12345678 the low seven bits are 0x78, then come 0x2C,
    // 0x51, 0x11 and the last four bits, 0x01. The 14-bit writer stops after two groups and
    // silently drops the higher bits, so the same value reads back as 0x1678.
    const std::vector<Case> cases{
        {0, "00 00", "00 00 00 00 00"},          {0x7F, "7F 00", "7F 00 00 00 00"},
        {0x80, "00 01", "00 01 00 00 00"},       {0x3FFF, "7F 7F", "7F 7F 00 00 00"},
        {0x12345678, "78 2C", "78 2C 51 11 01"}, {0xFFFFFFFFu, "7F 7F", "7F 7F 7F 7F 0F"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        std::vector<uint8_t> u14, u32;
        appendUInt14L7(u14, c.value);
        appendUInt32L7(u32, c.value);
        EXPECT_EQ(toHex(u14), c.u14);
        EXPECT_EQ(toHex(u32), c.u32);

        // The readers move pos past the field they read, so it is set back to 0 before the second
        // field.
        uint32_t pos = 0;
        EXPECT_EQ(holderOf(u14).getUInt16_L7(pos), c.value & 0x3FFF);
        EXPECT_EQ(pos, 2u);
        pos = 0;
        EXPECT_EQ(holderOf(u32).getUInt32_L7(pos), c.value);
        EXPECT_EQ(pos, 5u);
    }
}

TEST(SevenBitGroups, FifthGroupContributesOnlyItsLowFourBits)
{
    uint32_t pos = 0;
    // Five groups hold 35 bits. The fifth is shifted up by 28, so of 0x7F just the low four bits
    // fit in 32 and the other three are lost: 0xF0000000.
    EXPECT_EQ(holderOf(hexBytes("00 00 00 00 7F")).getUInt32_L7(pos), 0xF0000000u);
}

TEST(SevenBitGroups, SixtyFourBitValueTakesBit63FromTheTenthByte)
{
    struct Case
    {
        std::string field;
        uint64_t value;
    };
    // Nine groups carry bits 0 to 62 and the tenth adds bit 63, which is why 01 in the last byte
    // alone gives 0x8000000000000000. In the last row 01 01 is 1 + 1 * 128 = 0x81.
    const std::vector<Case> cases{
        {"7F 7F 7F 7F 7F 7F 7F 7F 7F 01", 0xFFFFFFFFFFFFFFFFull},
        {"7F 7F 7F 7F 7F 7F 7F 7F 7F 00", 0x7FFFFFFFFFFFFFFFull},
        {"00 00 00 00 00 00 00 00 00 01", 0x8000000000000000ull},
        {"01 01 00 00 00 00 00 00 00 00", 0x81ull},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        uint32_t pos = 0;
        EXPECT_EQ(holderOf(hexBytes(c.field)).getUInt64_L7(pos), c.value);
        EXPECT_EQ(pos, 10u);
    }
}

TEST(Pack7Bit, KnownBlocks)
{
    struct Case
    {
        std::string raw;
        std::string packed;
    };
    // Up to seven raw bytes follow a header byte that collects their top bits, with the first
    // byte's in bit 6. In the second row bytes 2, 4 and 6 have the top bit set, giving 0x20 + 0x08
    // + 0x02 = 0x2A. The eighth byte of the third row opens a new block with its own header, 40.
    const std::vector<Case> cases{
        {"80", "40 00"},
        {"01 82 03 84 05 86 07", "2A 01 02 03 04 05 06 07"},
        {"FF FF FF FF FF FF FF FF", "7F 7F 7F 7F 7F 7F 7F 7F 40 7F"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.raw);
        const auto raw = hexBytes(c.raw);
        // One header for each started group of seven: 8 raw bytes need 8 + 14 / 7 = 10.
        std::vector<uint8_t> packed(raw.size() + (raw.size() + 6) / 7);
        ASSERT_EQ(pack7Bit(packed.data(), raw.data(), static_cast<int>(raw.size())), static_cast<int>(packed.size()));
        EXPECT_EQ(toHex(packed), c.packed);
    }
}

TEST(Pack7Bit, RoundTripsEveryLengthUpToTwentyWithClearedTopBits)
{
    // Starts at 0 so that empty input is covered too, and passes 7 and 14, where a further header
    // byte becomes necessary.
    for (int n = 0; n <= 20; ++n)
    {
        SCOPED_TRACE(n);
        std::vector<uint8_t> raw(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            raw[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + (i % 2 ? 0x80 : 0x11));

        const int expectedPacked = n + (n + 6) / 7;
        // The extra byte is a guard behind the block. 0xEE has its top bit set, so no valid packed
        // byte could be mistaken for it.
        std::vector<uint8_t> packed(static_cast<size_t>(expectedPacked) + 1, 0xEE);
        const int packedLength = pack7Bit(packed.data(), raw.data(), n);
        ASSERT_EQ(packedLength, expectedPacked);
        EXPECT_EQ(packed[static_cast<size_t>(packedLength)], 0xEE) << "wrote past the packed block";
        for (int i = 0; i < packedLength; ++i)
            EXPECT_LT(packed[static_cast<size_t>(i)], 0x80) << "byte " << i << " is not 7-bit";

        std::vector<uint8_t> unpacked(static_cast<size_t>(packedLength) + 1, 0xEE);
        const int unpackedLength = unpack7Bit(unpacked.data(), packed.data(), packedLength);
        ASSERT_EQ(unpackedLength, n);
        // The buffer was sized from the packed length, which is larger than n, so the unused tail
        // has to go before the vectors are compared.
        unpacked.resize(static_cast<size_t>(n));
        EXPECT_EQ(unpacked, raw);
    }
}

TEST(SysExCrc32, KnownValuesAndComplementOfTheStandardCrc)
{
    struct Case
    {
        std::string input;
        uint32_t expected;
    };
    // The standard CRC-32 of "123456789" is 0xCBF43926 and of "abc" 0x352441C2; this one is their complement.
    const std::vector<Case> cases{
        {"", 0xFFFFFFFFu},
        {"abc", 0xCADBBE3Du},
        {"123456789", ~0xCBF43926u},
        {"abc", ~0x352441C2u},
        {std::string(1, '\0'), ~0xD202EF8Du},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        // The length comes from size() because the last input is a single zero byte, which a C
        // string length would count as nothing.
        EXPECT_EQ(sysExCrc32(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()), c.expected);
    }
}

// The bit-by-bit definition, against which the fast path must agree at every length and alignment.
uint32_t crcOneBitAtATime(const uint8_t* data, size_t length)
{
    // Register and shifts run lowest bit first, which is why the polynomial appears in its
    // reflected form. The register is returned without the usual final inversion, so a length of 0
    // gives back 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
}

TEST(SysExCrc32, BlocksOfEveryLengthAndOffsetMatchTheBitwiseDefinition)
{
    // Large enough for the furthest read: offset 7 plus length 4096 ends at 4103.
    std::vector<uint8_t> bytes(4200);
    uint32_t seed = 12345;
    for (auto& b : bytes)
    {
        // A fixed seed and wrapping unsigned arithmetic give the same bytes on each run. The byte
        // is taken from bit 23 upwards because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 23);
    }
    // Eight offsets cover each alignment within eight bytes, and the lengths lie on and around 32
    // and 1024, so blocks with and without leftover bytes are compared.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length : {size_t{1}, size_t{7}, size_t{31}, size_t{32}, size_t{33}, size_t{255}, size_t{1024},
                              size_t{1031}, size_t{4096}})
        {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << length);
            EXPECT_EQ(sysExCrc32(bytes.data() + offset, length), crcOneBitAtATime(bytes.data() + offset, length));
        }
}
} // namespace
