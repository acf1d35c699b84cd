/*
 * Pins field counts and summed bit widths of two packed layouts; two widths trading bits would
 * keep both sums, so only index 1 is checked alone.
 */
#include "common/Constants.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
int totalBits(const std::vector<int>& widths)
{
    return std::accumulate(widths.begin(), widths.end(), 0);
}

TEST(Constants, PatchParameterFieldsFillEightySixBitsOfTwelveBytes)
{
    EXPECT_EQ(constants::patchParamBitWidths.size(), 12u);
    // Twelve bytes hold 96 bits, so 10 stay unused.
    EXPECT_EQ(totalBits(constants::patchParamBitWidths), 86);
}

TEST(Constants, SlotEntryFieldsUse189BitsOfTheir24ByteRecord)
{
    EXPECT_EQ(constants::slotEntryBitWidths.size(), 21u);
    // 24 bytes hold 192 bits, so 3 stay unused.
    EXPECT_EQ(totalBits(constants::slotEntryBitWidths), 189);
    EXPECT_EQ(constants::slotEntryBitWidths[1], 29) << "the effect id field";
}
} // namespace
