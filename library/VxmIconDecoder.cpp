/*
 * Turns the bytes of a BMP icon into a shared ARGB image whose opacity comes from the darkness of
 * the source. The header is probed first, so the size limits are applied before memory for the
 * pixels is taken. Empty, undecodable or oversized input gives a null pointer.
 */
#include "library/VxmIconDecoder.h"

#include <juce_graphics/juce_graphics.h>

#include <climits>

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
// Expanded inside stb's own functions, so the decoder keeps the same limit as the check below.
#define STBI_MAX_DIMENSIONS maxVxmIconDimension
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

std::shared_ptr<juce::Image> decodeVxmIcon(const uint8_t* bytes, size_t size)
{
    // stb takes the length as an int, so a larger size could not be passed on intact.
    if (bytes == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX))
        return {};

    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || width <= 0 || height <= 0
        || width > maxVxmIconDimension || height > maxVxmIconDimension)
        return {};

    constexpr int rgb = 3;
    // Three channels are forced, so a pixel takes 3 bytes whatever the file's own format.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(bytes, length, &width, &height,
                                                                           &channels, rgb),
                                                     stbi_image_free);
    if (pixels == nullptr)
        return {};

    auto image = std::make_shared<juce::Image>(juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto green = pixels.get()[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * rgb + 1];
            // Green 0 gives 255, opaque white; green 200 gives 55 for colour and alpha alike;
            // green 255 gives 0, fully transparent.
            const auto v = static_cast<uint8_t>(255 - green);
            image->setPixelAt(x, y, juce::Colour(v, v, v, v));
        }
    }
    return image;
}
