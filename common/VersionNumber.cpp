#include "common/VersionNumber.h"

#include <juce_core/juce_core.h>

#include <cmath>

uint64_t versionToNumber(const juce::String& version)
{
    if (version.isEmpty())
        return 0;

    double result = 0.0;
    int weightIndex = 0;
    juce::String remaining = version;

    while (remaining.isNotEmpty())
    {
        const int lastDot = remaining.lastIndexOfChar('.');
        const int value = std::max(0, remaining.getTrailingIntValue());
        result += value * std::pow(100.0, weightIndex);
        remaining = lastDot < 0 ? juce::String() : remaining.substring(0, lastDot);
        ++weightIndex;
    }

    return static_cast<uint64_t>(result);
}
