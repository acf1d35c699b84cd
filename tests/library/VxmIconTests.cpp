/*
 * Checks how BMP icon bytes become an image and how the effect record stores the result. The
 * decoder reads the green channel as inverted opacity and returns null for bytes it cannot use.
 * The record decodes on request, keeps a successful image for later calls and stores nothing after
 * a failure, so new bytes get their own attempt.
 */
#include "devicemodel/VxmEffect.h"
#include "devicemodel/VxmIconDecoder.h"
#include "standins/VxmFixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace vxmfixtures;

namespace
{
std::shared_ptr<juce::Image> decode(const std::vector<uint8_t>& bmp)
{
    return decodeVxmIcon(bmp.data(), bmp.size());
}

TEST(VxmIcon, GreenBecomesAGreyWhoseOpacityIsItsBrightness)
{
    struct Case
    {
        uint8_t green;
        uint8_t expected;
    };
    // Opacity is 255 minus green, and the grey level has the same value: green 100 gives alpha 155
    // and a grey of about 155.
    const std::vector<Case> cases = {{0, 255}, {255, 0}, {100, 155}, {200, 55}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.green));
        const auto image = decode(makeBmp(3, 2, [&](int, int) { return c.green; }));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getFormat(), juce::Image::ARGB);
        const auto pixel = image->getPixelAt(1, 1);
        EXPECT_EQ(pixel.getAlpha(), c.expected);
        // JUCE stores ARGB pixels with the colour multiplied by alpha. At alpha 0 the colour is
        // lost, and elsewhere rounding can shift it by one, hence the tolerance.
        if (c.expected > 0)
        {
            EXPECT_NEAR(pixel.getRed(), c.expected, 1);
            EXPECT_NEAR(pixel.getGreen(), c.expected, 1);
            EXPECT_NEAR(pixel.getBlue(), c.expected, 1);
        }
    }

    const auto white = decode(makeBmp(1, 1, [](int, int) { return uint8_t(0); }));
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->getPixelAt(0, 0).getARGB(), 0xFFFFFFFFu);
}

TEST(VxmIcon, RowsRunFromTheTopOfThePictureInBothRowOrders)
{
    // Left column dark, bottom row dark: the first row of the image is the picture's top row.
    const auto greenAt = [](int x, int y) { return static_cast<uint8_t>(x == 0 || y == 2 ? 0 : 255); };
    // The pattern differs between top and bottom and between left and right, so a flipped picture
    // would fail in either row order.
    for (const bool topDown : {false, true})
    {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        const auto image = decode(makeBmp(5, 3, greenAt, topDown));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->getWidth(), 5);
        ASSERT_EQ(image->getHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(image->getPixelAt(x, y).getAlpha(), greenAt(x, y) == 0 ? 255 : 0) << x << "," << y;
    }
}

TEST(VxmIcon, UnusableBytesGiveNoImage)
{
    auto huge = makeBmp(2, 2, [](int, int) { return uint8_t(0); });
    const int32_t wide = maxVxmIconDimension + 1;
    // A BMP header holds the picture's width at byte 18. One more than the permitted dimension
    // must be refused although the file is otherwise well formed.
    std::memcpy(huge.data() + 18, &wide, 4);

    auto cut = makeBmp(8, 8, [](int, int) { return uint8_t(0); });
    // The header still promises 8 by 8 pixels, but most of their bytes are gone.
    cut.resize(60);

    const std::string png = "\x89PNG\r\n\x1a\n";
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"not an image", {'h', 'e', 'l', 'l', 'o'}},
        {"other format", std::vector<uint8_t>(png.begin(), png.end())},
        {"too wide", huge},
        {"pixels cut", cut},
    };
    for (const auto& [label, bytes] : cases)
    {
        SCOPED_TRACE(label);
        EXPECT_EQ(decode(bytes), nullptr);
    }
    EXPECT_EQ(decodeVxmIcon(nullptr, 0), nullptr);
}

TEST(VxmIcon, RecordDecodesOnceAndRetriesAfterAFailure)
{
    VxmEffect effect;
    EXPECT_EQ(effect.getIcon(), nullptr);

    const std::vector<uint8_t> junk = {1, 2, 3};
    // The record takes shared ownership of the array, so the bytes need a heap copy and cannot be
    // borrowed from the vector.
    std::shared_ptr<uint8_t[]> junkBytes(new uint8_t[junk.size()]);
    std::memcpy(junkBytes.get(), junk.data(), junk.size());
    effect.setIconBytes(junkBytes, junk.size());
    EXPECT_EQ(effect.getIcon(), nullptr);
    EXPECT_EQ(effect.iconImage, nullptr) << "a failed decode stores nothing";

    const auto bmp = makeBmp(4, 4, [](int, int) { return uint8_t(0); });
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[bmp.size()]);
    std::memcpy(bytes.get(), bmp.data(), bmp.size());
    // Setting new bytes after the failed decode is enough for the next call to try again.
    effect.setIconBytes(bytes, bmp.size());

    const auto first = effect.getIcon();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(effect.getIcon(), first) << "later calls share the stored image";
    EXPECT_EQ(first->getWidth(), 4);
}
} // namespace
