/*
 * Tests fits, which compares a requirement with what a device offers, by varying one condition at
 * a time from a requirement that is met.
 */
#include "devicemodel/CompatibilityInfo.h"

#include <gtest/gtest.h>

namespace
{
CompatibilityInfo makeRecord(uint32_t mask32, uint64_t mask64, uint8_t count)
{
    CompatibilityInfo info;
    info.mask32 = mask32;
    info.mask64 = mask64;
    info.count = count;
    return info;
}

TEST(CompatibilityInfo, FitNeedsAllFourConditions)
{
    // The device offers bits 1 and 2, at levels 2 and 5. A level counts for the mask bit of the
    // same number.
    auto device = makeRecord(0x1, 0b0110, 9);
    device.levels[1] = 2;
    device.levels[2] = 5;

    struct Case
    {
        const char* what;
        CompatibilityInfo requirement;
        bool fits;
    };
    std::vector<Case> cases;

    auto base = makeRecord(0x1, 0b0100, 9);
    base.levels[2] = 5;
    cases.push_back({"every condition met", base, true});

    auto noModel = base;
    noModel.mask32 = 0x2;
    cases.push_back({"32-bit masks do not meet", noModel, false});

    auto noCapability = base;
    noCapability.mask64 = 0b1000;
    cases.push_back({"64-bit masks do not meet", noCapability, false});

    auto tooMany = base;
    tooMany.count = 10;
    cases.push_back({"count above the device's", tooMany, false});

    auto levelTooHigh = base;
    levelTooHigh.levels[2] = 6;
    cases.push_back({"only common bit needs a higher level", levelTooHigh, false});

    // One common bit with a sufficient level is enough: bit 2 asks for 6 and gets 5, but bit 1
    // asks for 2 and gets 2.
    auto secondBitSaves = makeRecord(0x1, 0b0110, 1);
    secondBitSaves.levels[2] = 6;
    secondBitSaves.levels[1] = 2;
    cases.push_back({"another common bit has the level", secondBitSaves, true});

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.requirement.fits(device), c.fits);
    }
}
} // namespace
