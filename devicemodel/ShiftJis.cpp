#include "devicemodel/ShiftJis.h"

#include "common/DebugLog.h"

#include <cerrno>
#include <iconv.h>

namespace
{
const iconv_t invalidHandle = reinterpret_cast<iconv_t>(-1);

// iconv handles keep conversion state, so they are never shared between threads.
class ThreadConverters
{
public:
    ~ThreadConverters()
    {
        if (toUtf8 != invalidHandle)
            iconv_close(toUtf8);
        if (toShiftJis != invalidHandle)
            iconv_close(toShiftJis);
    }

    iconv_t get(bool fromShiftJis)
    {
        iconv_t& handle = fromShiftJis ? toUtf8 : toShiftJis;
        if (handle == invalidHandle)
        {
            handle = fromShiftJis ? iconv_open("UTF-8", "CP932") : iconv_open("CP932", "UTF-8");
            if (handle == invalidHandle)
                debugLog("Shift-JIS converter unavailable (errno %d)", errno);
        }
        else
        {
            iconv(handle, nullptr, nullptr, nullptr, nullptr);
        }
        return handle;
    }

private:
    iconv_t toUtf8 = invalidHandle;
    iconv_t toShiftJis = invalidHandle;
};

// Length of the well-formed UTF-8 sequence at text (no overlong forms, no surrogates, at most
// U+10FFFF), or 0 when the bytes there are not one.
size_t utf8SequenceLength(const unsigned char* text, size_t available)
{
    if (available == 0)
        return 0;
    const unsigned char lead = text[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    else
        return 0;

    if (available < length)
        return 0;
    if (text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF)
            return 0;
    return length;
}
bool isWellFormedUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t position = 0; position < text.size();)
    {
        const size_t length = utf8SequenceLength(bytes + position, text.size() - position);
        if (length == 0)
            return false;
        position += length;
    }
    return true;
}
} // namespace

std::string convertShiftJis(const std::string& text, bool fromShiftJis)
{
    if (text.empty())
        return {};

    if (!fromShiftJis && !isWellFormedUtf8(text))
        return text;

    thread_local ThreadConverters converters;
    const iconv_t handle = converters.get(fromShiftJis);
    if (handle == invalidHandle)
        return text;

    std::string input = text;
    char* in = input.data();
    size_t inLeft = input.size();

    // Shift-JIS to UTF-8 grows at most threefold (half-width katakana); the other way never grows.
    std::string output(fromShiftJis ? input.size() * 3 + 4 : input.size() + 4, '\0');
    size_t produced = 0;

    for (;;)
    {
        char* out = output.data() + produced;
        size_t outLeft = output.size() - produced;
        const size_t result = iconv(handle, &in, &inLeft, &out, &outLeft);
        produced = output.size() - outLeft;
        if (result != static_cast<size_t>(-1))
            break;

        if (errno == E2BIG)
        {
            output.resize(output.size() * 2);
            continue;
        }

        // Every Unicode character has a UTF-8 form and the UTF-8 input was checked beforehand, so a
        // failure from Shift-JIS is bad input and one from UTF-8 is a character the code page lacks.
        if (!fromShiftJis)
            return {};
        return text;
    }

    output.resize(produced);
    return output;
}
