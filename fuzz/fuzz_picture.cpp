// The model picture the catalogue links: every input is decoded as the navigation bar decodes a
// download or a cached copy.
#include "library/ModelPicture.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto image = modelpicture::decode(data, size);
    if (!image.isValid())
        return 0;

    // A picture that decodes is within the limits and its every pixel can be read.
    if (image.getWidth() > modelpicture::maxDimension || image.getHeight() > modelpicture::maxDimension)
        std::abort();
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readOnly);
    static volatile uint32_t sink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        sink = sink + bitmap.getPixelColour(image.getWidth() - 1, y).getARGB();
    return 0;
}
