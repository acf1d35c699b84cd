#include "common/VersionNumber.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The component's trailing decimal digits; 0 when it ends in a non-digit or is negative. A digit run
// too long for 64 bits gives the largest value instead of wrapping.
double trailingComponentValue(const juce::String& text)
{
    const char* begin = text.toRawUTF8();
    const char* end = begin + std::strlen(begin);
    const char* digits = end;
    while (digits > begin && digits[-1] >= '0' && digits[-1] <= '9')
        --digits;
    if (digits > begin && digits[-1] == '-')
        return 0.0;

    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (const char* p = digits; p < end; ++p)
    {
        const auto digit = static_cast<uint64_t>(*p - '0');
        if (value > (largest - digit) / 10)
            return static_cast<double>(largest);
        value = value * 10 + digit;
    }
    return static_cast<double>(value);
}
} // namespace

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
        const double value = trailingComponentValue(remaining);
        // A zero component adds nothing, also at a weight beyond the range of a double.
        if (value > 0.0)
            result += value * std::pow(100.0, weightIndex);
        remaining = lastDot < 0 ? juce::String() : remaining.substring(0, lastDot);
        ++weightIndex;
    }

    // Versions beyond 64 bits all compare as the largest one.
    constexpr double limit = 18446744073709551616.0; // 2^64
    if (!(result < limit))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(result);
}
