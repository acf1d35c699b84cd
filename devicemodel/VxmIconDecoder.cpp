/*
 * Turns a BMP held in memory into a grey ARGB image, using a private copy of stb_image built for
 * BMP alone. The header is read first, so that bad dimensions or missing pixel rows are refused
 * before decoding. The decoded green channel then supplies both brightness and opacity.
 */
#include "devicemodel/VxmIconDecoder.h"

#include <juce_graphics/juce_graphics.h>

#include <climits>
#include <cstdlib>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
// Must stand before the include, where the library picks up its own size limit.
#define STBI_MAX_DIMENSIONS maxVxmIconDimension
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace
{
uint32_t readLE(const uint8_t* p, int count)
{
    uint32_t value = 0;
    // Starts at the highest byte: 36 00 00 00 (hex) gives 54. A count above 4 would lose the upper
    // bytes.
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// The decoder fills missing rows of an uncompressed BMP with zeros; such a file is refused instead.
bool hasAllPixelRows(const uint8_t* bytes, size_t size, int width, int height)
{
    constexpr size_t infoHeaderEnd = 14 + 40;
    // The size test comes first, as it covers every header field read here.
    if (size < infoHeaderEnd || readLE(bytes + 14, 4) < 40)
        return true; // old core headers: left to the decoder
    const uint32_t compression = readLE(bytes + 30, 4);
    if (compression != 0 && compression != 3)
        return true; // run-length data has no fixed size
    const uint64_t bitsPerPixel = readLE(bytes + 28, 2);
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 30 bytes, stored as 32.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32) * 4;
    const uint64_t pixelStart = readLE(bytes + 10, 4);
    return pixelStart + stride * static_cast<uint64_t>(height) <= size;
}
} // namespace

std::shared_ptr<juce::Image> decodeVxmIcon(const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX))
        return {};

    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    // INT_MIN has no positive counterpart, so it must go before std::abs.
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || height == INT_MIN)
        return {};
    height = std::abs(height); // negative for rows stored top first
    if (width <= 0 || height <= 0 || width > maxVxmIconDimension || height > maxVxmIconDimension)
        return {};
    if (!hasAllPixelRows(bytes, size, width, height))
        return {};

    constexpr int rgb = 3;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes, length, &width, &height, &channels, rgb), stbi_image_free);
    if (pixels == nullptr)
        return {};

    auto image = std::make_shared<juce::Image>(juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto green =
                pixels.get()[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * rgb + 1];
            // Green 255 gives 0, fully transparent; green 0 gives opaque white; green 200 gives 55
            // for all four components.
            const auto v = static_cast<uint8_t>(255 - green);
            image->setPixelAt(x, y, juce::Colour(v, v, v, v));
        }
    }
    return image;
}
