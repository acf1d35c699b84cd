#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

// Checks for texts from outside (the web, the pedal, files), made before the framework's string and JSON
// operations see them: those assume valid UTF-8 and a JSON nesting their recursion can take.
namespace outsidetext
{
// Far deeper than any document or parameter block the program reads (four levels).
inline constexpr int maximumJsonNesting = 64;

// True when brackets or braces outside strings nest deeper than maximumJsonNesting.
bool nestsTooDeeply(const juce::String& text);

// Parses the text into result; false (result void) when it nests too deeply or is not JSON.
bool parseJson(const juce::String& text, juce::var& result);

// Byte-wise: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(const char* bytes, size_t size);

// The bytes with every byte outside printable ASCII written as \xHH, for error texts.
std::string printable(const char* bytes, size_t size);
} // namespace outsidetext
