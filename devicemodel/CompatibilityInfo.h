#pragma once

#include <array>
#include <cstdint>

// A capability record: what the pedal offers, or what a patch, module or clip requires of it.
struct CompatibilityInfo
{
    uint64_t mask64 = 0;
    std::array<uint8_t, 64> levels{};
    uint32_t mask32 = 0;
    uint8_t count = 0;

    // True when this requirement can be met by the device record.
    bool fits(const CompatibilityInfo& device) const;

    bool operator==(const CompatibilityInfo& other) const
    {
        return mask64 == other.mask64 && levels == other.levels && mask32 == other.mask32 && count == other.count;
    }
    bool operator!=(const CompatibilityInfo& other) const { return !(*this == other); }
};
