#include "devicemodel/DevicePatch.h"

#include "common/DebugLog.h"
#include "devicemodel/PatchData.h"
#include "devicemodel/ShiftJis.h"

bool DevicePatch::writeNameAndComment()
{
    return writeNameAndComment(isPatchLanguageEnglish());
}

bool DevicePatch::writeNameAndComment(bool english)
{
    using namespace PatchLayoutConstants;
    if (rawData == nullptr || rawData->getSize() < headerSize)
        return false;

    writeFixedString(name, static_cast<uint8_t*>(rawData->getData()) + nameOffset, nameSize);

    const std::string text = english ? comment : convertShiftJis(comment, false);
    if (text.empty() && !comment.empty())
    {
        // Writing "" would erase the comment the patch already holds.
        debugLog("Comment cannot be stored in Shift-JIS; the stored comment is kept");
        return false;
    }
    return replaceChunkText(*rawData, english ? PatchTag::englishComment : PatchTag::japaneseComment, text);
}
