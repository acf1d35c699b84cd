#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace juce
{
class Image;
}

// Icons larger than this in either direction are refused rather than decoded.
constexpr int maxVxmIconDimension = 2048;

// Decodes a module icon (a complete BMP file in memory) into an ARGB image: each pixel becomes a grey
// whose brightness and opacity are both 255 minus the BMP pixel's green, with rows from the top of the
// picture. Empty when the bytes are no BMP the decoder accepts or the picture is too large.
std::shared_ptr<juce::Image> decodeVxmIcon(const uint8_t* bytes, size_t size);
