/*
 * Turns the name bytes of a patch, or other text, into names fit for files, and tests whether a
 * name is a single path element; it keeps no state.
 */
#include "library/PoolNames.h"

juce::String textFromPatchBytes(const std::string& bytes)
{
    if (juce::CharPointer_UTF8::isValidString(bytes.data(), static_cast<int>(bytes.size())))
        return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    juce::String text;
    // The cast to an unsigned byte keeps values from 0x80 up positive, so 0xE9 becomes U+00E9.
    for (const char byte : bytes)
        text += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<uint8_t>(byte)));
    return text;
}

juce::String legalFileNameComponent(const juce::String& text, int maxBytes)
{
    juce::String name;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        name += (control || juce::String("/\\:*?\"<>|").containsChar(c)) ? juce::String("_")
                                                                         : juce::String::charToString(c);
    }
    // Trailing blanks and dots do not survive on every file system; leading dots hide the file.
    name = name.trimEnd();
    while (name.endsWithChar('.'))
        name = name.dropLastCharacters(1) + "_";
    if (name.startsWithChar('.'))
        name = "_" + name.substring(1);
    if (name.isEmpty())
        name = "_";

    // Whole characters are dropped, so no UTF-8 sequence is split: with maxBytes 5, three two-byte
    // characters (6 bytes) become two (4 bytes).
    while (static_cast<int>(name.getNumBytesAsUTF8()) > maxBytes)
        name = name.dropLastCharacters(1);
    return name;
}

bool isSingleFileName(const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && !name.containsAnyOf("/\\");
}
