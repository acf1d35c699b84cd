/*
 * Checks the numbered MIDI message templates against a table of their bytes and flags, by matching
 * wire messages and by building messages from values. In a template FF marks a placeholder, which
 * accepts any value when matching and is filled in when building. Tests that match or build work
 * on copies of the shared templates, and the last one confirms that the shared bytes stay
 * unchanged. Templates are also copied during static initialisation, which they must be ready for.
 */
#include "devicelink/ProtocolTemplates.h"
#include "tests/devicelink/MessageBytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using testkit::hexBytes;
using testkit::midiFromHex;
using testkit::sysExFromHex;
using testkit::toHex;

// Copied while this unit's statics are initialised: the shared templates must already exist by then.
const SysExMessage statusReplyCopiedAtStartup = T16;

struct TemplateRow
{
    int number;
    // The template bytes without the F0 and F7 that enclose a SysEx message on the wire. It is
    // compared as text, so it must keep the form toHex() gives: capitals and single spaces.
    std::string text;
    // True if a message may carry further bytes after the listed ones.
    bool variableLength;
    bool isSysEx;
    // How many FF bytes the text holds, written as a number so that a mistyped row shows up.
    size_t placeholders;
};

// The protocol's message table, written out independently of the constants under test.
const std::vector<TemplateRow> protocolTable{
    {0, "52 00 6E 00 FF", false, true, 1},
    {1, "7E FF 06 01", false, true, 1},
    {2, "7E 00 06 02 52 FF FF FF FF FF FF FF FF", false, true, 8},
    {3, "52 00 6E 52", false, true, 0},
    {4, "52 00 6E 53", false, true, 0},
    {5, "52 00 6E 50", false, true, 0},
    {6, "52 00 6E 51", false, true, 0},
    {7, "52 00 6E 56", false, true, 0},
    {8, "52 00 6E 57", false, true, 0},
    {9, "52 00 6E 64 0E", false, true, 0},
    {10, "52 00 6E 64 0F", false, true, 0},
    {11, "52 00 6E 55", false, true, 0},
    {12, "52 00 6E 54", true, true, 0},
    {13, "52 00 6E 48", false, true, 0},
    {14, "52 00 6E 47", true, true, 0},
    {15, "52 00 6E 60 05 00", false, true, 0},
    {16, "52 00 6E 60 03 FF FF FF FF FF", false, true, 5},
    {17, "52 FF 6E 60 04 FF FF FF", true, true, 4},
    {18, "52 00 6E 60 11", false, true, 0},
    {19, "52 00 6E 60 02", false, true, 0},
    {20, "52 00 6E 60 25 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF", true, true, 13},
    {21, "52 00 6E 60 27", false, true, 0},
    {22, "52 00 6E 60 20 FF 00 00 00 00 00 00 00 00 00", true, true, 1},
    {23, "52 00 6E 60 22 FF FF FF FF FF FF FF FF FF FF", false, true, 10},
    {24, "52 00 6E 60 23", true, true, 0},
    {25, "52 00 6E 60 21 FF FF FF FF FF", false, true, 5},
    {26, "52 00 6E 60 29", false, true, 0},
    {27, "52 00 6E 60 24 FF FF FF FF FF FF FF FF FF FF FF FF FF", false, true, 13},
    {28, "52 00 6E 60 09", false, true, 0},
    {29, "52 00 6E 64 11", false, true, 0},
    {30, "52 FF 6E 64 10", true, true, 1},
    {31, "52 00 6E 64 04", false, true, 0},
    {32, "52 FF 6E 64 07", false, true, 1},
    {33, "52 00 6E 64 05", false, true, 0},
    {34, "52 FF 6E 64 06", true, true, 1},
    {35, "52 00 6E 64 0A", false, true, 0},
    {36, "52 FF 6E 64 09", true, true, 1},
    {37, "52 00 6E 64 13", false, true, 0},
    {38, "52 FF 6E 64 12", true, true, 1},
    {39, "52 FF 6E 64 02 FF FF FF", false, true, 4},
    {40, "52 FF 6E 64 01", true, true, 1},
    {41, "52 00 6E 44", false, true, 0},
    {42, "52 FF 6E 43", true, true, 1},
    {43, "52 00 6E 46 FF FF FF FF FF FF", false, true, 6},
    {44, "52 00 6E 45", true, true, 0},
    {45, "52 00 6E 28", true, true, 0},
    {46, "52 00 6E 33", false, true, 0},
    {47, "B0 00 FF", false, false, 1},
    {48, "B0 20 FF", false, false, 1},
    {49, "C0 FF", false, false, 1},
    {50, "52 00 6E 64 03 FF FF FF FF FF FF FF FF", false, true, 8},
    {51, "52 00 6E 64 0D FF FF FF FF FF FF", false, true, 6},
    {52, "52 00 6E 64 0B", false, true, 0},
    {53, "52 00 6E 64 0C", false, true, 0},
    {54, "B0 62 FF", false, false, 1},
    {55, "B0 63 FF", false, false, 1},
};

TEST(ProtocolTemplates, EveryTemplateHasTheTabledBytesFlagsAndPlaceholders)
{
    // A template added without a row here, or a row without a template, stops the test at once.
    ASSERT_EQ(protocolTable.size(), static_cast<size_t>(protocolTemplateCount));
    for (const auto& row : protocolTable)
    {
        SCOPED_TRACE("T" + std::to_string(row.number));
        const auto& message = protocolTemplate(row.number);
        const auto expected = hexBytes(row.text);
        EXPECT_EQ(toHex(message.bytes), row.text);
        EXPECT_EQ(message.size, expected.size());
        EXPECT_EQ(message.variableLength, row.variableLength);
        EXPECT_EQ(message.isSysEx, row.isSysEx);
        ASSERT_EQ(message.wildcards.size(), row.placeholders);
        // Positions count from the first byte of the text, not from F0. For T0, "52 00 6E 00 FF",
        // the one placeholder is at 4. The call to at() throws on a position past the end.
        for (const auto position : message.wildcards)
            EXPECT_EQ(expected.at(position), 0xFF) << "placeholder at " << position;
    }
}

TEST(ProtocolTemplates, NamedConstantsAreTheNumberedTemplates)
{
    const std::vector<const SysExMessage*> named{&T0, &T1, &T16, &T17, &T20, &T27, &T47, &T49, &T50, &T55};
    const std::vector<int> numbers{0, 1, 16, 17, 20, 27, 47, 49, 50, 55};
    for (size_t i = 0; i < named.size(); ++i)
    {
        SCOPED_TRACE(numbers[i]);
        // Compares addresses, not contents: the name and the number must lead to the same object,
        // since an equal copy would not do.
        EXPECT_EQ(named[i], &protocolTemplate(numbers[i]));
    }
    // The nearest numbers on either side of the valid range, 0 to protocolTemplateCount - 1.
    EXPECT_THROW(protocolTemplate(-1), std::out_of_range);
    EXPECT_THROW(protocolTemplate(protocolTemplateCount), std::out_of_range);
}

TEST(ProtocolTemplates, UsableFromStaticInitialisers)
{
    EXPECT_TRUE(statusReplyCopiedAtStartup == T16);
    // Five fixed bytes and five placeholders; the enclosing F0 and F7 are not counted.
    EXPECT_EQ(statusReplyCopiedAtStartup.size, 10u);
    EXPECT_EQ(toHex(statusReplyCopiedAtStartup.bytes), "52 00 6E 60 03 FF FF FF FF FF");
}

TEST(ProtocolTemplates, RepliesAndNoticesMatchOnlyTheirMessages)
{
    struct Case
    {
        std::string name;
        const SysExMessage& shared;
        std::string wire;
        bool matches;
    };
    // T16 has a fixed length, so its ten bytes must arrive as exactly twelve on the wire, with F0
    // and F7. T17 has a variable length: its eight bytes are the minimum, and five more are
    // accepted. Its second byte is a placeholder, so device 5 matches, while T0 has a fixed 00
    // there and rejects device 1. For channel messages the first byte includes the channel, so B1
    // does not match B0.
    const std::vector<Case> cases{
        {"status reply with a five-byte code", T16, "F0 52 00 6E 60 03 7A 7F 7F 7F 0F F7", true},
        {"status reply with a four-byte code", T16, "F0 52 00 6E 60 03 7A 7F 7F 7F F7", false},
        {"status reply with a six-byte code", T16, "F0 52 00 6E 60 03 7A 7F 7F 7F 0F 00 F7", false},
        {"data reply from device 5 with payload", T17, "F0 52 05 6E 60 04 01 02 03 10 11 12 13 14 F7", true},
        {"data reply without payload", T17, "F0 52 00 6E 60 04 01 02 03 F7", true},
        {"data reply shorter than the template", T17, "F0 52 00 6E 60 04 01 02 F7", false},
        {"acknowledge from device 1", T0, "F0 52 01 6E 00 00 F7", false},
        {"bank select MSB, channel 1", T47, "B0 00 03", true},
        {"bank select MSB, channel 2", T47, "B1 00 03", false},
        {"bank select LSB as MSB", T47, "B0 20 03", false},
        {"bank select LSB, channel 1", T48, "B0 20 03", true},
        {"bank select LSB, channel 16", T48, "BF 20 03", false},
        {"bank select MSB as LSB", T48, "B0 00 03", false},
        {"program change 0", T49, "C0 00", true},
        {"program change 127", T49, "C0 7F", true},
        {"program change on channel 2", T49, "C1 05", false},
        {"controller as program change", T49, "B0 00 05", false},
        {"bank select wrapped in SysEx", T47, "F0 B0 00 03 F7", false},
        {"tuner data LSB", T54, "B0 62 40", true},
        {"tuner data MSB", T55, "B0 63 40", true},
        {"tuner data LSB as MSB", T55, "B0 62 40", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new copy for each row, so nothing left by one match can affect the next.
        SysExMessage copy = c.shared;
        EXPECT_EQ(copy.matches(midiFromHex(c.wire)), c.matches);
    }
}

TEST(ProtocolTemplates, AcknowledgeEqualsAnyCopyWhateverItsResultCode)
{
    // The lowest and highest values a 7-bit data byte can hold, and one between them.
    for (const int code : {0, 8, 0x7F})
    {
        SCOPED_TRACE(code);
        SysExMessage reply = T0;
        const std::vector<uint8_t> data{0x52, 0x00, 0x6E, 0x00, static_cast<uint8_t>(code)};
        ASSERT_TRUE(reply.matches(juce::MidiMessage::createSysExMessage(data.data(), static_cast<int>(data.size()))));
        // Equality must not depend on what was received in a placeholder: a reply carrying code 8
        // still equals T0, whose own byte there is FF, and still differs from T16.
        EXPECT_TRUE(reply == T0);
        EXPECT_FALSE(reply == T16);
    }
    SysExMessage status = T16;
    ASSERT_TRUE(status.matches(sysExFromHex("52 00 6E 60 03 00 00 00 00 00")));
    EXPECT_TRUE(status == T16);
    EXPECT_FALSE(status == T0);
}

TEST(ProtocolTemplates, NameRequestsCarryThirteenCharacters)
{
    SysExMessage find = T20;
    // The name has 12 characters and T20 has 13 placeholders, so the last one goes out as 00. The
    // two zeros before the name belong to the template.
    EXPECT_EQ(toHex(find.createMessage(std::string("FLST_SEQ.VT2"))),
              "F0 52 00 6E 60 25 00 00 46 4C 53 54 5F 53 45 51 2E 56 54 32 00 F7");

    // A queued request carries only ten placeholder bytes; the last three of the name are zero.
    const uint8_t tenBytes[10] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A};
    SysExMessage unlink = T27;
    // An unfilled placeholder must not go out as FF: that is a status byte, which cannot stand for
    // data inside a SysEx message.
    EXPECT_EQ(toHex(unlink.createMessage(tenBytes, sizeof(tenBytes))),
              "F0 52 00 6E 60 24 41 42 43 44 45 46 47 48 49 4A 00 00 00 F7");
}

TEST(ProtocolTemplates, BuildingAndMatchingInCopiesLeavesTheSharedTemplatesAlone)
{
    SysExMessage status = T16;
    ASSERT_TRUE(status.matches(sysExFromHex("52 00 6E 60 03 01 02 03 04 05")));
    SysExMessage open = T22;
    // The result is dropped because only the effect on T22 matters. Five values are given although
    // T22 has a single placeholder.
    open.createMessage(hexBytes("01 46 4C 53 54"));
    // If matching wrote received values into the shared bytes, later copies would start without
    // their placeholders.
    EXPECT_EQ(toHex(T16.bytes), "52 00 6E 60 03 FF FF FF FF FF");
    EXPECT_EQ(toHex(T22.bytes), "52 00 6E 60 20 FF 00 00 00 00 00 00 00 00 00");
}
} // namespace
