#include "library/ModelPicture.h"

#include "library/Cache.h"

#include <climits>
#include <memory>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS modelpicture::maxDimension
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace modelpicture
{
namespace
{
// The system's stb_image writes past its Huffman tables when a JPEG's table announces more than 256
// codes: such a file is refused before the decoder sees it. The decoder finds markers after fill bytes
// and skips junk between segments, so every place it could take for a table ("FF C4") is read the way
// it reads one.
bool hasSoundHuffmanTables(const uint8_t* bytes, size_t size)
{
    if (size == 0 || bytes[0] != 0xFF)
        return true; // the decoder takes only a file that starts with a marker for a JPEG
    const auto byteAt = [&](size_t at) -> uint8_t { return at < size ? bytes[at] : 0; };
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (bytes[i] != 0xFF)
            continue;
        size_t marker = i + 1;
        while (marker < size && bytes[marker] == 0xFF)
            ++marker;
        if (marker >= size || bytes[marker] != 0xC4)
        {
            i = marker - 1;
            continue;
        }
        size_t at = marker + 1;
        long remaining = ((long)byteAt(at) << 8 | byteAt(at + 1)) - 2;
        at += 2;
        while (remaining > 0 && at < size)
        {
            size_t codes = 0;
            for (size_t k = 1; k <= 16; ++k)
                codes += byteAt(at + k);
            if (codes > 256)
                return false;
            at += 17 + codes;
            remaining -= 17 + (long)codes;
        }
        i = marker;
    }
    return true;
}
} // namespace

juce::Image decode(const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t)maxBytes)
        return {};
    if (!hasSoundHuffmanTables(static_cast<const uint8_t*>(data), size))
        return {};

    const auto* bytes = static_cast<const stbi_uc*>(data);
    const int length = (int)size;
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0)
        return {};
    if (width <= 0 || height <= 0 || width > maxDimension || height > maxDimension)
        return {};

    constexpr int rgba = 4;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes, length, &width, &height, &channels, rgba), stbi_image_free);
    if (pixels == nullptr || width <= 0 || height <= 0 || width > maxDimension || height > maxDimension)
        return {};

    juce::Image image(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* source = pixels.get() + (size_t)y * (size_t)width * rgba;
        for (int x = 0; x < width; ++x, source += rgba)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
            pixel->setARGB(source[3], source[0], source[1], source[2]);
            pixel->premultiply();
        }
    }
    return image;
}

std::string cacheName(const std::string& address)
{
    const auto text = juce::String::fromUTF8(address.c_str());
    if (!HttpFetcher::isWebAddress(text))
        return {};
    const auto subPath = juce::URL(text).getSubPath().toStdString();
    return Cache::isAcceptableName(subPath) ? subPath : std::string();
}

Outcome load(HttpFetcher& fetcher, const std::string& address, int timeoutMs)
{
    Outcome outcome;
    const auto text = juce::String::fromUTF8(address.c_str());
    if (!HttpFetcher::isWebAddress(text))
    {
        outcome.error = "The picture address is no http or https address";
        return outcome;
    }

    const auto name = cacheName(address);

    HttpFetcher::Request request;
    request.url = juce::URL(text);
    request.timeoutMs = timeoutMs;
    request.maxBodyBytes = maxBytes;
    const auto result = fetcher.get(request);
    if (result.cancelled)
        return outcome;

    if (result.statusCode == 200 && result.complete)
    {
        auto image = decode(result.body.getData(), result.body.getSize());
        if (image.isValid())
        {
            if (!name.empty())
                Cache::Save(name, result.body);
            outcome.image = image;
            outcome.replace = true;
            return outcome;
        }
        outcome.error = "The downloaded picture does not decode";
    }
    else
    {
        outcome.error =
            "The picture could not be downloaded: " +
            (result.connected && result.statusCode != 200 ? "status " + juce::String(result.statusCode) : result.error);
    }

    juce::MemoryBlock cached;
    if (name.empty() || !Cache::Load(name, cached))
        return outcome;

    outcome.replace = true;
    outcome.image = decode(cached.getData(), cached.getSize());
    if (!outcome.image.isValid())
        Cache::SetAside(name);
    return outcome;
}
} // namespace modelpicture
