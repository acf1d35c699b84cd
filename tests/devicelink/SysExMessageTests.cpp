/*
 * Pins down how a message template behaves as it is matched, built and read. A 0xFF in the
 * template text marks a placeholder, whose position is remembered apart from the bytes. matches()
 * and createMessage() both write into the message's own bytes, so tests work on copies or fresh
 * messages and check what is left behind. The field readers then walk those bytes with a position
 * that the caller owns and that moves only when a read succeeds.
 */
#include "devicelink/SysExEncoding.h"
#include "devicelink/SysExMessage.h"
#include "tests/devicelink/MessageBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using testkit::hexBytes;
using testkit::midiFromHex;
using testkit::sysExFromHex;
using testkit::toHex;

// Builds a template from hex text, by default a fixed-length SysEx one. The text leaves out F0 and
// F7, which appear only in the wire form.
SysExMessage make(const std::string& text, bool variableLength = false, bool isSysEx = true)
{
    return SysExMessage(hexBytes(text), variableLength, isSysEx);
}

TEST(SysExMessage, ConstructionRecordsSizeAndEveryPlaceholder)
{
    const auto message = make("52 00 6E 60 03 FF FF FF FF FF");
    EXPECT_EQ(message.size, 10u);
    EXPECT_EQ(message.wildcards, (std::vector<uint32_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(message.getWildcardPosition(0), 5u);
    EXPECT_EQ(message.getWildcardPosition(4), 9u);
    // An index outside the list, negative or too large, gives 0 instead of throwing. A caller
    // can't tell that 0 from a placeholder at position 0.
    EXPECT_EQ(message.getWildcardPosition(5), 0u);
    EXPECT_EQ(message.getWildcardPosition(-1), 0u);
}

TEST(SysExMessage, PayloadStartsAfterAPrefixOrAtTheFirstPlaceholder)
{
    // A variable-length template has its payload after the whole prefix, so the placeholder at
    // position 1 doesn't count and the start is 5. A fixed template starts at its first
    // placeholder, and one without placeholders reports 0.
    EXPECT_EQ(make("52 FF 6E 64 12", true).getPayloadStart(), 5u);
    EXPECT_EQ(make("52 00 6E 00 FF").getPayloadStart(), 4u);
    EXPECT_EQ(make("52 00 6E 52").getPayloadStart(), 0u);
}

TEST(SysExMessage, CopiesAreDeep)
{
    auto original = make("52 00 6E 00 FF");
    auto copy = original;
    // The match writes into copy.bytes. If copies shared their bytes, the template would lose its
    // FF here and each later user of it would start from an old reply.
    ASSERT_TRUE(copy.matches(sysExFromHex("52 00 6E 00 08")));
    EXPECT_EQ(toHex(copy.bytes), "52 00 6E 00 08");
    EXPECT_EQ(toHex(original.bytes), "52 00 6E 00 FF");
}

TEST(SysExMessage, EqualityIgnoresCapturedValuesButNotShapeOrFixedBytes)
{
    auto ack = make("52 00 6E 00 FF");
    ASSERT_TRUE(ack.matches(sysExFromHex("52 00 6E 00 08")));

    struct Case
    {
        std::string name;
        SysExMessage other;
        bool equal;
    };
    // ack now holds 08 at its placeholder. The last row has exactly the same bytes but no
    // placeholder, and must still differ, so comparing bytes alone is not enough.
    const std::vector<Case> cases{
        {"fresh copy of the template", make("52 00 6E 00 FF"), true},
        {"other fixed byte", make("52 00 6E 01 FF"), false},
        {"placeholder elsewhere", make("52 00 6E FF 00"), false},
        {"longer template", make("52 00 6E 00 FF 00"), false},
        {"no placeholder", make("52 00 6E 00 08"), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both directions are checked, because the captured value may sit on either side of the
        // comparison.
        EXPECT_EQ(ack == c.other, c.equal);
        EXPECT_EQ(c.other == ack, c.equal);
    }
}

// One incoming message tried against one template. bytesAfter is what the template's bytes must be
// afterwards: the received bytes on a match, the untouched template text otherwise.
struct MatchCase
{
    std::string name;
    std::string templateText;
    bool variableLength;
    // Says whether the template stands for the inside of an F0/F7 message or for a whole channel
    // message, whose status byte is then its first byte.
    bool isSysEx;
    std::string wire; // the whole incoming message, F0/F7 included
    bool matches;
    std::string bytesAfter;
};

TEST(SysExMessage, MatchingByLengthFixedBytesAndKind)
{
    // A fixed template needs the exact length; a variable-length one needs at least its prefix and
    // captures the rest as well. The kind is compared too: B0 00 05 wrapped in F0 and F7 doesn't
    // match the channel template B0 00 FF, although the inner bytes would fit.
    const std::vector<MatchCase> cases{
        {"fixed length, exact", "52 00 6E 60 03 FF FF FF FF FF", false, true, "F0 52 00 6E 60 03 01 02 03 04 05 F7",
         true, "52 00 6E 60 03 01 02 03 04 05"},
        {"fixed length, one byte more", "52 00 6E 60 03 FF FF FF FF FF", false, true,
         "F0 52 00 6E 60 03 01 02 03 04 05 06 F7", false, "52 00 6E 60 03 FF FF FF FF FF"},
        {"fixed length, one byte less", "52 00 6E 60 03 FF FF FF FF FF", false, true,
         "F0 52 00 6E 60 03 01 02 03 04 F7", false, "52 00 6E 60 03 FF FF FF FF FF"},
        {"fixed byte differs", "52 00 6E 00 FF", false, true, "F0 52 00 6E 01 00 F7", false, "52 00 6E 00 FF"},
        {"no placeholders", "52 00 6E 64 0B", false, true, "F0 52 00 6E 64 0B F7", true, "52 00 6E 64 0B"},
        {"prefix, longer message captured whole", "52 FF 6E 64 12", true, true, "F0 52 03 6E 64 12 10 20 30 F7", true,
         "52 03 6E 64 12 10 20 30"},
        {"prefix, no payload", "52 FF 6E 64 12", true, true, "F0 52 00 6E 64 12 F7", true, "52 00 6E 64 12"},
        {"prefix, shorter message", "52 FF 6E 64 12", true, true, "F0 52 00 6E 64 F7", false, "52 FF 6E 64 12"},
        {"controller captured", "B0 00 FF", false, false, "B0 00 05", true, "B0 00 05"},
        {"other controller", "B0 00 FF", false, false, "B0 20 05", false, "B0 00 FF"},
        {"controller on channel 2", "B0 00 FF", false, false, "B1 00 05", false, "B0 00 FF"},
        {"channel template against SysEx", "B0 00 FF", false, false, "F0 B0 00 05 F7", false, "B0 00 FF"},
        {"SysEx template against controller", "7E FF 06", false, true, "B0 00 05", false, "7E FF 06"},
        {"channel template longer than message", "B0 00 FF", false, false, "C0 05", false, "B0 00 FF"},
        {"program change", "C0 FF", false, false, "C0 2A", true, "C0 2A"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto message = make(c.templateText, c.variableLength, c.isSysEx);
        EXPECT_EQ(message.matches(midiFromHex(c.wire)), c.matches);
        EXPECT_EQ(toHex(message.bytes), c.bytesAfter);
        // size stays the length of the template even when bytes has grown. After the longer prefix
        // match bytes holds eight entries while size is still 5.
        EXPECT_EQ(message.size, hexBytes(c.templateText).size());
    }
}

TEST(SysExMessage, FailedMatchKeepsThePreviouslyCapturedBytes)
{
    // The first miss differs in a fixed byte and the second is one byte short. Neither may touch
    // the captured 7A 7F 7F 7F 0F, so a match has to be decided before anything is written.
    auto status = make("52 00 6E 60 03 FF FF FF FF FF");
    ASSERT_TRUE(status.matches(sysExFromHex("52 00 6E 60 03 7A 7F 7F 7F 0F")));
    EXPECT_FALSE(status.matches(sysExFromHex("52 00 6E 60 04 00 00 00 00 00")));
    EXPECT_FALSE(status.matches(sysExFromHex("52 00 6E 60 03 00 00 00 00")));
    EXPECT_EQ(toHex(status.bytes), "52 00 6E 60 03 7A 7F 7F 7F 0F");

    // The same for a prefix, whose captured bytes are longer than the template. The miss on 13
    // must neither cut them back to five nor mix in the 09 bytes.
    auto dump = make("52 FF 6E 64 12", true);
    ASSERT_TRUE(dump.matches(sysExFromHex("52 00 6E 64 12 01 02 03")));
    EXPECT_FALSE(dump.matches(sysExFromHex("52 00 6E 64 13 09 09")));
    EXPECT_EQ(toHex(dump.bytes), "52 00 6E 64 12 01 02 03");
}

TEST(SysExMessage, MatchingIgnoresValuesAnEarlierBuildLeftInPlaceholders)
{
    auto edit = make("52 00 6E 64 03 FF FF FF");
    // After this build bytes holds 01 02 03 where the FFs were. The match must go by the
    // remembered placeholder positions; looking for FF in the bytes would now compare 01 with 7F
    // and fail.
    edit.createMessage(hexBytes("01 02 03"));
    EXPECT_TRUE(edit.matches(sysExFromHex("52 00 6E 64 03 7F 7E 7D")));
    EXPECT_EQ(toHex(edit.bytes), "52 00 6E 64 03 7F 7E 7D");
}

TEST(SysExMessage, PayloadIsReadFromThePayloadStartAfterAMatch)
{
    auto reply = make("52 FF 6E 64 09", true);
    ASSERT_TRUE(reply.matches(sysExFromHex("52 00 6E 64 09 05 01 41 42 00")));
    uint32_t pos = reply.getPayloadStart();
    EXPECT_EQ(pos, 5u);
    // Low group first: 05 01 is 5 + 1 * 128 = 133, or 0x85, and pos moves from 5 to 7.
    EXPECT_EQ(reply.getUInt16_L7(pos), 0x85u);
    // The field is three bytes wide. The text ends at the NUL, but pos moves over the full width
    // to 10, the end of the message.
    EXPECT_EQ(reply.getString(pos, 3), "AB");
    EXPECT_EQ(pos, reply.bytes.size());
}

struct BuildCase
{
    std::string name;
    std::string templateText;
    bool variableLength;
    bool isSysEx;
    // A callback, because the rows call different createMessage() overloads: text, byte vector, or
    // pointer with length. It takes the message by reference since building changes it.
    std::function<juce::MidiMessage(SysExMessage&)> build;
    std::string wire;
};

TEST(SysExMessage, BuildingFillsPlaceholdersInOrder)
{
    // Declared ahead of the table because two of the callbacks hold a reference to it and run
    // later, in the loop.
    const std::vector<uint8_t> tenBytes = hexBytes("01 02 03 04 05 06 07 08 09 0A");
    // Placeholders are filled from left to right, and those without a source byte become 0.
    // Surplus bytes are appended only for a byte vector on a variable-length template; text and
    // pointer input drop them even there. Fixed bytes after a placeholder stay in place: 01 41 42
    // into 60 20 FF 00 gives 60 20 01 00 41 42.
    const std::vector<BuildCase> cases{
        {"text fills placeholders", "52 00 6E 60 24 FF FF FF", false, true,
         [](SysExMessage& m) { return m.createMessage(std::string("AB")); }, "F0 52 00 6E 60 24 41 42 00 F7"},
        {"text longer than placeholders", "52 00 6E FF FF", false, true,
         [](SysExMessage& m) { return m.createMessage(std::string("ABCD")); }, "F0 52 00 6E 41 42 F7"},
        {"text adds no payload to a prefix", "52 00 6E 60 25 FF FF", true, true,
         [](SysExMessage& m) { return m.createMessage(std::string("ABCD")); }, "F0 52 00 6E 60 25 41 42 F7"},
        {"bytes shorter than placeholders", "52 00 6E 46 FF FF FF FF", false, true,
         [](SysExMessage& m) { return m.createMessage(hexBytes("11 22")); }, "F0 52 00 6E 46 11 22 00 00 F7"},
        {"bytes beyond placeholders dropped by a fixed template", "52 00 6E FF", false, true,
         [](SysExMessage& m) { return m.createMessage(hexBytes("11 22 33")); }, "F0 52 00 6E 11 F7"},
        {"bytes beyond placeholders appended by a prefix", "52 00 6E 60 20 FF 00", true, true,
         [](SysExMessage& m) { return m.createMessage(hexBytes("01 41 42")); }, "F0 52 00 6E 60 20 01 00 41 42 F7"},
        {"prefix without placeholders sends all bytes as payload", "52 00 6E 45", true, true,
         [](SysExMessage& m) { return m.createMessage(hexBytes("01 02")); }, "F0 52 00 6E 45 01 02 F7"},
        {"pointer fills at most the bytes given", "52 00 6E 60 24 FF FF FF FF FF FF FF FF FF FF FF FF FF", false, true,
         [&](SysExMessage& m) { return m.createMessage(tenBytes.data(), tenBytes.size()); },
         "F0 52 00 6E 60 24 01 02 03 04 05 06 07 08 09 0A 00 00 00 F7"},
        {"pointer with more bytes than placeholders", "52 00 6E 46 FF FF", true, true,
         [&](SysExMessage& m) { return m.createMessage(tenBytes.data(), tenBytes.size()); }, "F0 52 00 6E 46 01 02 F7"},
        {"null pointer fills zeros", "52 00 6E 46 FF FF", false, true,
         [](SysExMessage& m) { return m.createMessage(nullptr, 10); }, "F0 52 00 6E 46 00 00 F7"},
        {"three-byte channel message", "B0 20 FF", false, false,
         [](SysExMessage& m) { return m.createMessage(hexBytes("07")); }, "B0 20 07"},
        {"two-byte channel message", "C0 FF", false, false,
         [](SysExMessage& m) { return m.createMessage(hexBytes("2A")); }, "C0 2A"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh message for each row, as the build leaves its values in the bytes.
        auto message = make(c.templateText, c.variableLength, c.isSysEx);
        const auto built = c.build(message);
        EXPECT_EQ(toHex(built), c.wire);
        EXPECT_EQ(built.getTimeStamp(), 0.0);
        // The expected count comes from the template text, because message.bytes no longer has FF
        // where values were filled in.
        const auto text = hexBytes(c.templateText);
        EXPECT_EQ(message.wildcards.size(), static_cast<size_t>(std::count(text.begin(), text.end(), 0xFF)))
            << "building must not change which positions are placeholders";
    }
}

TEST(SysExMessage, LaterBuildNeverResendsAnEarlierPayload)
{
    auto open = make("52 00 6E 60 20 FF", true);
    std::vector<uint8_t> twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = static_cast<uint8_t>(i + 1);

    const auto first = open.createMessage(twenty);
    // The JUCE data size leaves out F0 and F7. The first of the twenty bytes goes into the
    // placeholder, so six template bytes and 19 payload bytes remain.
    EXPECT_EQ(first.getSysExDataSize(), 6 + 19);
    // The payload stays in bytes after the build, 25 in total. The next build therefore has to
    // fall back to the template's six bytes before filling, or old payload would go out again.
    EXPECT_EQ(toHex(open.bytes), "52 00 6E 60 20 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14");

    EXPECT_EQ(toHex(open.createMessage(hexBytes("07"))), "F0 52 00 6E 60 20 07 F7");
    EXPECT_EQ(toHex(open.createMessage(std::string("A"))), "F0 52 00 6E 60 20 41 F7");

    // A received payload is not sent either.
    ASSERT_TRUE(open.matches(sysExFromHex("52 00 6E 60 20 01 55 66")));
    // With no source bytes the placeholder becomes 0, and the captured 55 66 behind it are
    // dropped.
    EXPECT_EQ(toHex(open.createMessage(nullptr, 0)), "F0 52 00 6E 60 20 00 F7");
}

TEST(SysExMessage, ParameterChangeBuiltFromOneCopyIsReadBackByAnother)
{
    // Kept const and copied twice, so the receiver starts from bare placeholders and can't pass by
    // finding the sender's values.
    const auto parameterChange = make("52 00 6E 64 03 FF FF FF FF FF FF FF FF");
    auto sender = parameterChange;
    auto receiver = parameterChange;

    // Three single bytes and the five groups of the 32-bit value fill the eight placeholders
    // exactly.
    std::vector<uint8_t> values{0x00, 0x03, 0x07};
    appendUInt32L7(values, 0xCAFE1234u);
    const auto wire = sender.createMessage(values);

    ASSERT_TRUE(receiver.matches(wire));
    // The payload starts at 5 and its first byte, 00, is skipped. The two single bytes then lie at
    // 6 and 7 and the five groups at 8 to 12, so the last read ends at 13.
    uint32_t pos = receiver.getPayloadStart() + 1;
    EXPECT_EQ(receiver.getUInt7(pos), 3);
    EXPECT_EQ(receiver.getByte(pos), 7);
    EXPECT_EQ(receiver.getUInt32_L7(pos), 0xCAFE1234u);
    EXPECT_EQ(pos, 13u);
}

TEST(SysExMessage, FieldReadersAdvanceByTheirWidth)
{
    auto message = make("00 80 01 02 03 04 46 4C 53 54 5F 53 45 51 2E 56 54 32 00 41 42 43");
    uint32_t pos = 0;
    EXPECT_EQ(message.getByteAt(1), 0x80);
    // getUInt7() drops the top bit, so 0x80 reads as 0, while getByte() keeps it. The assignment
    // inside the call yields pos itself, so the reader still advances the variable.
    EXPECT_EQ(message.getUInt7(pos = 1), 0x00);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(message.getByte(pos = 1), 0x80);
    // Plain four-byte integers have the highest byte first, the opposite order of the 7-bit
    // groups.
    EXPECT_EQ(message.getUInt32(pos = 2), 0x01020304u);
    EXPECT_EQ(pos, 6u);

    // Twelve characters and a NUL make up the 13-byte field, so pos goes from 6 to 19.
    EXPECT_EQ(message.getString(pos = 6, 13), "FLST_SEQ.VT2");
    EXPECT_EQ(pos, 19u);
    EXPECT_EQ(message.getString(pos, 3), "ABC") << "a field without NUL is taken whole";
    EXPECT_EQ(pos, 22u);
    // An empty field is allowed even with pos already at the end, since it needs no byte.
    EXPECT_EQ(message.getString(pos, 0), "");

    uint8_t data[4] = {};
    message.getData(pos = 2, 4, data);
    EXPECT_EQ(toHex(data, 4), "01 02 03 04");
    EXPECT_EQ(pos, 6u);
}

TEST(SysExMessage, ReadersPastTheEndThrowTheirTextAndKeepThePosition)
{
    const auto message = make("00 01 02 03 04 05 06 07 08 09");
    uint8_t buffer[16] = {};
    struct Case
    {
        std::string name;
        uint32_t start;
        std::function<void(uint32_t&)> read;
        std::string error;
    };
    // The position in each text is where the read would have ended, not where it began: start 9
    // plus a width of two is 11. The far position checks that the end is worked out without
    // wrapping: 4000000000 + 4 still fits in 32 bits and has to be reported as it is.
    const std::vector<Case> cases{
        {"UINT16_L7", 9, [&](uint32_t& p) { message.getUInt16_L7(p); },
         "ERROR: Fetching UINT16_L7 from message at pos: 11, data size: 10"},
        {"UINT32_L7", 6, [&](uint32_t& p) { message.getUInt32_L7(p); },
         "ERROR: Fetching UINT32_L7 from message at pos: 11, data size: 10"},
        {"UINT64_L7", 1, [&](uint32_t& p) { message.getUInt64_L7(p); },
         "ERROR: Fetching UINT64_L7 from message at pos: 11, data size: 10"},
        {"UINT32", 8, [&](uint32_t& p) { message.getUInt32(p); },
         "ERROR: Fetching UINT32 from message at pos: 12, data size: 10"},
        {"STRING", 0, [&](uint32_t& p) { message.getString(p, 13); },
         "ERROR: Fetching STRING from message at pos: 13, data size: 10"},
        {"DATA", 5, [&](uint32_t& p) { message.getData(p, 6, buffer); },
         "ERROR: Fetching DATA from message at pos: 11, data size: 10"},
        {"position far beyond", 4000000000u, [&](uint32_t& p) { message.getUInt32(p); },
         "ERROR: Fetching UINT32 from message at pos: 4000000004, data size: 10"},
        {"byte", 10, [&](uint32_t& p) { message.getByte(p); },
         "ERROR: Fetching BYTE from message at pos: 11, data size: 10"},
        {"7-bit byte", 10, [&](uint32_t& p) { message.getUInt7(p); },
         "ERROR: Fetching UINT7 from message at pos: 11, data size: 10"},
        {"byte at index", 12, [&](uint32_t& p) { message.getByteAt(p); },
         "ERROR: Fetching BYTE from message at pos: 13, data size: 10"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t pos = c.start;
        // Caught by hand instead of with EXPECT_THROW, because the text of the exception is
        // compared too.
        try
        {
            c.read(pos);
            ADD_FAILURE() << "no error raised";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // A failed read leaves the position alone, so the range has to be checked before pos is
        // advanced.
        EXPECT_EQ(pos, c.start);
    }
}

TEST(SysExMessage, FieldEndingExactlyAtTheEndIsRead)
{
    // Five groups from position 6 end at 11, exactly the size. The range check must refuse only
    // ends beyond the size; refusing an equal end would lose the last field of a message.
    const auto message = make("00 01 02 03 04 05 7F 7F 7F 7F 0F");
    uint32_t pos = 6;
    EXPECT_EQ(message.getUInt32_L7(pos), 0xFFFFFFFFu);
    EXPECT_EQ(pos, 11u);
}
} // namespace
