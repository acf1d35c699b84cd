/*
 * Feeds raw reply bytes to two reply parsers and checks the number, the success flag and the text
 * that come out. parseReply follows the path of a command: it copies a template, lets matches()
 * write the received bytes into the copy and builds the parser from that copy. The last test skips
 * the match and hands a parser a message too short to hold its code.
 */
#include "devicelink/ProtocolTemplates.h"
#include "devicelink/RespondenceParser.h"
#include "tests/devicelink/MessageBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using testkit::hexBytes;
using testkit::sysExFromHex;

// Picks the template and the parser class together, because the two replies carry their code
// differently: one byte for Acknowledge, five 7-bit groups for FileSystem.
enum class Kind
{
    Acknowledge,
    FileSystem
};

// Matches the reply into a copy of its shared template, as a command does, then parses that copy.
std::unique_ptr<RespondenceParser> parseReply(Kind kind, const std::string& data)
{
    SysExMessage reply = kind == Kind::Acknowledge ? T0 : T16;
    // matches() writes the received bytes into reply, so it has to run before a parser is built
    // from it. EXPECT_TRUE is used because the fatal ASSERT_TRUE can't stand in a function that
    // returns a value.
    EXPECT_TRUE(reply.matches(sysExFromHex(data))) << data;
    if (kind == Kind::Acknowledge)
        return std::make_unique<BasicRespondence>(reply);
    return std::make_unique<FsRespondence>(reply);
}

TEST(RespondenceParser, ResultCodesAndTheirTexts)
{
    struct Case
    {
        Kind kind;
        std::string reply;
        int code;
        bool ok;
        std::string text;
    };
    // File system codes are signed 32-bit values sent with the lowest group first: 7A 7F 7F 7F 0F
    // joins to 0xFFFFFFFA, which is -6. Both ranges have gaps, and a code in a gap (10 or -9)
    // keeps its number but gets the unknown text. The two parsers don't share a table: 5 is a
    // timeout in one and unknown in the other.
    const std::vector<Case> cases{
        {Kind::Acknowledge, "52 00 6E 00 00", 0, true, "Correctly processed"},
        {Kind::Acknowledge, "52 00 6E 00 01", 1, false, "Error: Erasing flash -- defect of flash (not mounted, etc.)"},
        {Kind::Acknowledge, "52 00 6E 00 02", 2, false,
         "Error: Erasing flash -- incorrectly erased (values other than 0xFFFF were found)"},
        {Kind::Acknowledge, "52 00 6E 00 03", 3, false, "Error: Writing flash -- defect of flash (not mounted, etc.)"},
        {Kind::Acknowledge, "52 00 6E 00 04", 4, false, "Error: Writing flash -- memory incorrectly erased"},
        {Kind::Acknowledge, "52 00 6E 00 05", 5, false, "Error: Timeout"},
        {Kind::Acknowledge, "52 00 6E 00 06", 6, false, "Error: Illegal flash memory address"},
        {Kind::Acknowledge, "52 00 6E 00 07", 7, false, "Error: Illegal data size"},
        {Kind::Acknowledge, "52 00 6E 00 08", 8, false, "Error: CRC32 isn't correct"},
        {Kind::Acknowledge, "52 00 6E 00 09", 9, false, "Error: Communications error"},
        {Kind::Acknowledge, "52 00 6E 00 0A", 10, false, "Unknown response code!"},
        {Kind::Acknowledge, "52 00 6E 00 0C", 12, false, "Unknown response code!"},
        {Kind::Acknowledge, "52 00 6E 00 0F", 15, false, "Unknown response code!"},
        {Kind::Acknowledge, "52 00 6E 00 10", 16, false, "Error: Illegal patch number"},
        {Kind::Acknowledge, "52 00 6E 00 11", 17, false, "Error: Impossible to upgrade"},
        {Kind::Acknowledge, "52 00 6E 00 12", 18, false, "Error: EfxErase invalid data"},
        {Kind::Acknowledge, "52 00 6E 00 7F", 127, false, "Unknown response code!"},
        {Kind::FileSystem, "52 00 6E 60 03 00 00 00 00 00", 0, true, "Correctly processed"},
        {Kind::FileSystem, "52 00 6E 60 03 7F 7F 7F 7F 0F", -1, false, "Error: Status"},
        {Kind::FileSystem, "52 00 6E 60 03 7E 7F 7F 7F 0F", -2, false, "Error: Parameter"},
        {Kind::FileSystem, "52 00 6E 60 03 7D 7F 7F 7F 0F", -3, false, "Error: Disk access"},
        {Kind::FileSystem, "52 00 6E 60 03 7C 7F 7F 7F 0F", -4, false, "Error: Not enough disk space"},
        {Kind::FileSystem, "52 00 6E 60 03 7B 7F 7F 7F 0F", -5, false, "Error: Invalid format"},
        {Kind::FileSystem, "52 00 6E 60 03 7A 7F 7F 7F 0F", -6, false, "Error: File not found"},
        {Kind::FileSystem, "52 00 6E 60 03 79 7F 7F 7F 0F", -7, false, "Error: Already"},
        {Kind::FileSystem, "52 00 6E 60 03 78 7F 7F 7F 0F", -8, false, "Error: End of file"},
        {Kind::FileSystem, "52 00 6E 60 03 1C 7F 7F 7F 0F", -100, false, "Error: CRC"},
        {Kind::FileSystem, "52 00 6E 60 03 1B 7F 7F 7F 0F", -101, false, "Error: Too large size"},
        {Kind::FileSystem, "52 00 6E 60 03 77 7F 7F 7F 0F", -9, false, "Unknown response code!"},
        {Kind::FileSystem, "52 00 6E 60 03 05 00 00 00 00", 5, false, "Unknown response code!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        const auto parser = parseReply(c.kind, c.reply);
        EXPECT_EQ(parser->getCode(), c.code);
        EXPECT_EQ(parser->isOk(), c.ok);
        EXPECT_EQ(parser->getErrorString(), c.text);
    }
}

TEST(RespondenceParser, UnreadableFileSystemCodeIsUnknownAndNeverThrows)
{
    // A reply holding fewer than five bytes after its first placeholder.
    const SysExMessage shortReply(hexBytes("52 00 6E 60 03 FF FF FF"), false, true);
    // The code takes five bytes from the first placeholder on and only three are there, so
    // getCode() throws. getErrorString() meets the same failure but has to answer with the unknown
    // text instead of letting the exception out.
    const FsRespondence parser(shortReply);
    EXPECT_THROW(parser.getCode(), std::runtime_error);
    EXPECT_EQ(parser.getErrorString(), "Unknown response code!");
}
} // namespace
