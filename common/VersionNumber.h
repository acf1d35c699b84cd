#pragma once

#include <cstdint>

namespace juce
{
class String;
}

// A dotted version text as one number: each component, counted from the right, weighs the next power
// of 100 ("1.2.3" gives 10203). A negative component counts as 0.
uint64_t versionToNumber(const juce::String& version);
