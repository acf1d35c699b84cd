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

// The framework's reader gathers an integer's digits in 64 bits and an exponent's in 32 without a check.
inline constexpr int maximumJsonDigits = 9;

// Why the framework's JSON reader must not be given the text: it is not valid UTF-8, brackets or braces
// outside strings nest deeper than maximumJsonNesting ("nests too deeply"), or a number has more than
// maximumJsonDigits digits in a row ("holds a number too long"). Null when it may.
const char* jsonReaderProblem(const juce::String& text);

// Parses the text into result; false (result void) when the reader must not be given it or it is not JSON.
bool parseJson(const juce::String& text, juce::var& result);

// Byte-wise: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(const char* bytes, size_t size);

// The bytes with every byte outside printable ASCII written as \xHH, for error texts.
std::string printable(const char* bytes, size_t size);
} // namespace outsidetext
