/*
 * Turns a matched status reply into a number and a text. The base class does the lookup, while
 * each derived constructor fills the code table and getCode decides how the number is read.
 * Because getCode is virtual, isOk and getErrorString follow the derived reading without being
 * overridden.
 */
#include "devicelink/RespondenceParser.h"

#include "common/DebugLog.h"

#include <exception>

RespondenceParser::RespondenceParser(const SysExMessage& matchedReply) : reply(matchedReply)
{
}

int RespondenceParser::getCode() const
{
    // The reply must have been matched first: in an unmatched template this byte is still the 0xFF
    // mark and reads as 255.
    return reply.getByteAt(reply.getWildcardPosition(0));
}

bool RespondenceParser::isOk() const
{
    // An exception from getCode passes through here, unlike in getErrorString.
    return getCode() == 0;
}

std::string RespondenceParser::getErrorString() const
{
    try
    {
        const auto entry = codes.find(getCode());
        if (entry != codes.end())
            return entry->second;
    }
    catch (const std::exception& e)
    {
        debugLog("Unreadable reply code: %s", e.what());
    }
    return "Unknown response code!";
}

BasicRespondence::BasicRespondence(const SysExMessage& matchedReply) : RespondenceParser(matchedReply)
{
    codes = {
        {0, "Correctly processed"},
        {1, "Error: Erasing flash -- defect of flash (not mounted, etc.)"},
        {2, "Error: Erasing flash -- incorrectly erased (values other than 0xFFFF were found)"},
        {3, "Error: Writing flash -- defect of flash (not mounted, etc.)"},
        {4, "Error: Writing flash -- memory incorrectly erased"},
        {5, "Error: Timeout"},
        {6, "Error: Illegal flash memory address"},
        {7, "Error: Illegal data size"},
        {8, "Error: CRC32 isn't correct"},
        {9, "Error: Communications error"},
        {16, "Error: Illegal patch number"},
        {17, "Error: Impossible to upgrade"},
        {18, "Error: EfxErase invalid data"},
    };
}

FsRespondence::FsRespondence(const SysExMessage& matchedReply) : RespondenceParser(matchedReply)
{
    codes = {
        {0, "Correctly processed"},
        {-1, "Error: Status"},
        {-2, "Error: Parameter"},
        {-3, "Error: Disk access"},
        {-4, "Error: Not enough disk space"},
        {-5, "Error: Invalid format"},
        {-6, "Error: File not found"},
        {-7, "Error: Already"},
        {-8, "Error: End of file"},
        {-100, "Error: CRC"},
        {-101, "Error: Too large size"},
    };
}

int FsRespondence::getCode() const
{
    // A local copy, because the reader advances the position it is given.
    uint32_t pos = reply.getWildcardPosition(0);
    // The groups 7F 7F 7F 7F 0F join to 0xFFFFFFFF, which the cast turns into -1, matching the
    // table's negative keys.
    return static_cast<int32_t>(reply.getUInt32_L7(pos));
}
