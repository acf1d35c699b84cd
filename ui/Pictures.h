#pragma once

#include <juce_graphics/juce_graphics.h>

// The embedded pictures of the user interface (drawn at twice the size they are shown), by file name
// without the ".png": getPicture("tab_effect_normal"). Decoded once through the image cache; an unknown
// name gives an invalid image.
juce::Image getPicture(const char* name);
