#include "library/OutsideText.h"

#include <cstdio>
#include <cstring>

namespace outsidetext
{
// Scans the UTF-8 bytes, not the characters: every byte that matters here is ASCII, and a damaged
// multi-byte sequence must not carry the scan past the end of the text.
const char* jsonReaderProblem(const juce::String& text)
{
    // The reader takes a stray byte of a damaged sequence for an ASCII character, digits included.
    const char* raw = text.toRawUTF8();
    if (!isValidUtf8(raw, std::strlen(raw)))
        return "is not valid UTF-8";

    int depth = 0;
    int digits = 0;
    char quote = 0;

    for (auto p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p[1] == 0)
                    break;
                ++p;
            }
            else if (c == quote)
                quote = 0;
            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (++digits > maximumJsonDigits)
                return "holds a number too long";
            continue;
        }
        digits = 0;

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
        {
            if (++depth > maximumJsonNesting)
                return "nests too deeply";
        }
        else if (c == '}' || c == ']')
            --depth;
    }

    return nullptr;
}

bool parseJson(const juce::String& text, juce::var& result)
{
    result = juce::var();
    if (jsonReaderProblem(text) != nullptr)
        return false;
    // The checks end at the first zero byte, and the reader may step over one: it gets only the part that
    // was checked.
    const char* raw = text.toRawUTF8();
    const auto checked = juce::String::fromUTF8(raw, static_cast<int>(std::strlen(raw)));
    if (juce::JSON::parse(checked, result).failed())
    {
        result = juce::var();
        return false;
    }
    return true;
}

bool isValidUtf8(const char* bytes, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < size)
    {
        const unsigned lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        uint32_t value = 0;
        uint32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            value = lead & 0x1F;
            smallest = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            value = lead & 0x0F;
            smallest = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            value = lead & 0x07;
            smallest = 0x10000;
        }
        else
            return false;

        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            value = value << 6 | (p[i + k] & 0x3F);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string printable(const char* bytes, size_t size)
{
    std::string result;
    result.reserve(size);
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F)
            result += static_cast<char>(c);
        else
        {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            result += escaped;
        }
    }
    return result;
}
} // namespace outsidetext
