/*
 * Decides whether a requirement record is met by a device record, the cheap checks first.
 */
#include "devicemodel/CompatibilityInfo.h"

#include <cstddef>

bool CompatibilityInfo::fits(const CompatibilityInfo& device) const
{
    if ((mask32 & device.mask32) == 0)
        return false;
    if ((mask64 & device.mask64) == 0)
        return false;
    if (count > device.count)
        return false;

    const uint64_t common = mask64 & device.mask64;
    // One shared bit is enough: required level 3 passes against device level 3, not 2.
    for (int bit = 0; bit < 64; ++bit)
        if ((common >> bit) & 1u)
            if (device.levels[static_cast<size_t>(bit)] >= levels[static_cast<size_t>(bit)])
                return true;
    return false;
}
