#pragma once

#include "ui/PedalyxLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <functional>

namespace uitest
{
// The application's look and feel as the default for one test, as the main window installs it.
class LookAndFeelTest : public testing::Test
{
protected:
    LookAndFeelTest() { juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel); }
    ~LookAndFeelTest() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        setAppLanguageSource({});
    }

    void setLanguage(const juce::String& language)
    {
        setAppLanguageSource([language] { return language; });
    }

    PedalyxLookAndFeel lookAndFeel;
};

inline juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// An opaque canvas of the page colour, so that whatever is drawn on it can be told apart.
inline juce::Image canvas(int width, int height, juce::Colour background = juce::Colour(26, 30, 36))
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(background);
    return image;
}

inline bool near(juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

// The smallest rectangle holding every pixel of the area that the predicate picks; empty when none.
inline juce::Rectangle<int> findPixels(const juce::Image& image, juce::Rectangle<int> area,
                                       const std::function<bool(juce::Colour)>& pick)
{
    area = area.getIntersection(image.getBounds());
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (pick(image.getPixelAt(x, y)))
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (left == INT_MAX)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

inline juce::Rectangle<int> findPixelsOtherThan(const juce::Image& image, juce::Rectangle<int> area,
                                                juce::Colour background)
{
    return findPixels(image, area, [background](juce::Colour c) { return !near(c, background, 2); });
}
} // namespace uitest
