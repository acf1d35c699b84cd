/*
 * Maps a picture name to its embedded resource and returns the decoded image, or an invalid one
 * when the lookup fails.
 */
#include "ui/Pictures.h"

#include "PedalyxPictures.h"

juce::Image getPicture(const char* name)
{
    // The embedded resource of "tick_on.png" is named "tick_on_png".
    const juce::String resourceName = juce::String(name) + "_png";
    int size = 0;
    const char* data = PedalyxPictures::getNamedResource(resourceName.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return {};
    // The cache goes by the data's address, so repeated calls share one decoded image.
    return juce::ImageCache::getFromMemory(data, size);
}
