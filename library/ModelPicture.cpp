#include "library/ModelPicture.h"

#include "library/Cache.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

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
bool withinLimits(long width, long height)
{
    return width > 0 && height > 0 && width <= maxDimension && height <= maxDimension;
}

//==============================================================================
// JPEGs go to the system's libjpeg, whose errors leave the decoder through a jump back into the
// function that started the step. Those functions hold nothing that needs destroying across the jump.
struct JpegErrors
{
    jpeg_error_mgr manager; // first, so that the decoder's error pointer is this struct's
    std::jmp_buf exit;
    int warnings;
};

struct JpegDecoder
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    bool created;
};

// Enough for every picture within the limits; a file that asks for more (a progressive picture of many
// components) is refused instead of growing without bound.
constexpr long jpegMemoryLimit = 256L * 1024 * 1024;
// A progressive file may hold any number of scans, each decoded in full; real pictures have about ten.
constexpr int jpegScanLimit = 100;

[[noreturn]] void leaveJpegDecoder(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->exit, 1);
}

// Every warning of the decoder is about damaged data it guessed over (a file cut short is padded with
// an end marker): such a picture is not shown as if it were whole. Trace messages are ignored.
void countJpegMessage(j_common_ptr info, int level)
{
    if (level < 0)
        ++reinterpret_cast<JpegErrors*>(info->err)->warnings;
}

void silenceJpegMessage(j_common_ptr)
{
}

void limitJpegScans(j_common_ptr info)
{
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->progressive_mode && decompress->input_scan_number > jpegScanLimit)
        leaveJpegDecoder(info);
}

// Reads the header, checks the size and starts the decoder; false for anything it refuses.
bool startJpeg(JpegDecoder& decoder, const uint8_t* bytes, size_t size)
{
    auto& info = decoder.info;
    info.err = jpeg_std_error(&decoder.errors.manager);
    decoder.errors.manager.error_exit = leaveJpegDecoder;
    decoder.errors.manager.emit_message = countJpegMessage;
    decoder.errors.manager.output_message = silenceJpegMessage;
    decoder.errors.warnings = 0;
    if (setjmp(decoder.errors.exit) != 0)
        return false;

    jpeg_create_decompress(&info);
    decoder.created = true;
    info.mem->max_memory_to_use = jpegMemoryLimit;
    decoder.progress.progress_monitor = limitJpegScans;
    info.progress = &decoder.progress;
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (!withinLimits(static_cast<long>(info.image_width), static_cast<long>(info.image_height)))
        return false;
    info.out_color_space = JCS_RGB;
    if (!jpeg_start_decompress(&info))
        return false;
    return decoder.errors.warnings == 0 && info.output_components == 3 &&
           withinLimits(static_cast<long>(info.output_width), static_cast<long>(info.output_height));
}

// Decodes every row into rgb (output_width * 3 bytes each, row after row); false when the file is
// damaged or cut short.
bool readJpegRows(JpegDecoder& decoder, uint8_t* rgb)
{
    auto& info = decoder.info;
    if (setjmp(decoder.errors.exit) != 0)
        return false;

    const size_t stride = static_cast<size_t>(info.output_width) * 3;
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = rgb + static_cast<size_t>(info.output_scanline) * stride;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&info);
    return decoder.errors.warnings == 0;
}

// The decoder grows its buffer to whatever length a chunk announces before it reads the chunk: a file
// of a few bytes could make it take gigabytes. Every chunk up to the end chunk must lie within the file.
bool hasChunksWithinFile(const uint8_t* bytes, size_t size)
{
    static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < sizeof(signature) || std::memcmp(bytes, signature, sizeof(signature)) != 0)
        return true; // not a PNG
    size_t at = sizeof(signature);
    while (size - at >= 12)
    {
        const size_t length =
            (size_t)bytes[at] << 24 | (size_t)bytes[at + 1] << 16 | (size_t)bytes[at + 2] << 8 | (size_t)bytes[at + 3];
        if (length > size - at - 12)
            return false;
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return false; // cut short before its end chunk
}

bool looksLikeJpeg(const uint8_t* bytes, size_t size)
{
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

juce::Image decodeJpeg(const uint8_t* bytes, size_t size)
{
    JpegDecoder decoder{};
    std::vector<uint8_t> rgb;
    bool decoded = startJpeg(decoder, bytes, size);
    if (decoded)
    {
        rgb.resize(static_cast<size_t>(decoder.info.output_width) * decoder.info.output_height * 3);
        decoded = readJpegRows(decoder, rgb.data());
    }
    const int width = decoded ? static_cast<int>(decoder.info.output_width) : 0;
    const int height = decoded ? static_cast<int>(decoder.info.output_height) : 0;
    if (decoder.created)
        jpeg_destroy_decompress(&decoder.info);
    if (!decoded)
        return {};

    juce::Image image(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    const uint8_t* source = rgb.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, source += 3)
            reinterpret_cast<juce::PixelARGB*>(bitmap.getPixelPointer(x, y))
                ->setARGB(0xFF, source[0], source[1], source[2]);
    return image;
}
} // namespace

juce::Image decode(const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t)maxBytes)
        return {};
    if (looksLikeJpeg(static_cast<const uint8_t*>(data), size))
        return decodeJpeg(static_cast<const uint8_t*>(data), size);

    if (!hasChunksWithinFile(static_cast<const uint8_t*>(data), size))
        return {};

    const auto* bytes = static_cast<const stbi_uc*>(data);
    const int length = (int)size;
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || !withinLimits(width, height))
        return {};

    constexpr int rgba = 4;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes, length, &width, &height, &channels, rgba), stbi_image_free);
    if (pixels == nullptr || !withinLimits(width, height))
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
