#pragma once

#include "tests/support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace newstest
{
// Clicks with the left button at a point of the screen, through the X server, as a user would: the
// event reaches whichever window is there (the program's own or the web view's).
inline bool clickOnScreen(juce::Point<int> point)
{
    testkit::ChildProcess xdotool;
    // From a corner first, so the pointer always moves onto the target (a window that appeared under a
    // still pointer would see a click without the pointer ever entering it).
    if (!xdotool.start(juce::StringArray{"xdotool", "mousemove", "--sync", "0", "0", "mousemove", "--sync",
                                         juce::String(point.x), juce::String(point.y), "click", "1"},
                       0))
        return false;
    // Pumping meanwhile, so the program sees the pointer move and the click as they come.
    return testkit::pumpMessagesUntil([&] { return !xdotool.isRunning(); }, 10000) && xdotool.getExitCode() == 0;
}

inline bool clickOn(juce::Component& component, juce::Point<int> local)
{
    return clickOnScreen(component.localPointToGlobal(local));
}

inline bool clickOnCentre(juce::Component& component)
{
    return clickOn(component, component.getLocalBounds().getCentre());
}

// build/test-artefacts: kept for a person to look at.
inline juce::File artefactFile(const juce::String& name)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getParentDirectory()
                            .getChildFile("test-artefacts");
    folder.createDirectory();
    return folder.getChildFile(name);
}

inline bool savePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return !out.failedToOpen() && juce::PNGImageFormat().writeImageToStream(image, out);
}

// The screen as the X server shows it, embedded web views included.
inline juce::Image screenshot(juce::Rectangle<int> area)
{
    testkit::ScopedTempFolder folder;
    const auto shot = folder.getChild("screen.png");
    testkit::ChildProcess import;
    if (!import.start(juce::StringArray{"import", "-window", "root", "-crop",
                                        juce::String(area.getWidth()) + "x" + juce::String(area.getHeight()) + "+" +
                                            juce::String(area.getX()) + "+" + juce::String(area.getY()),
                                        shot.getFullPathName()},
                      0) ||
        !testkit::pumpMessagesUntil([&] { return !import.isRunning(); }, 15000))
        return {};
    return juce::ImageFileFormat::loadFrom(shot);
}
// Waits until the X server shows the component's point in a colour the predicate accepts: the window
// is mapped and painted, so a click there reaches it.
inline bool waitUntilShownOnScreen(juce::Component& component, juce::Point<int> local,
                                   const std::function<bool(juce::Colour)>& looksRight, int timeoutMs = 10000)
{
    return testkit::pumpMessagesUntil(
        [&]
        {
            const auto point = component.localPointToGlobal(local);
            const auto shot = screenshot({point.x, point.y, 1, 1});
            return shot.isValid() && looksRight(shot.getPixelAt(0, 0));
        },
        timeoutMs);
}
// Waits until the X server shows the component as it paints itself: nine in ten points of a grid
// alike, and nine in ten of those that differ from its background (its text and edges), so a flat
// window beneath it never passes for it. Then its window is mapped, on top and painted, and a click
// on it reaches it.
inline bool waitUntilOnScreen(juce::Component& component, int timeoutMs = 10000)
{
    const auto alike = [](juce::Colour a, juce::Colour b)
    {
        return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
                   std::abs(a.getBlue() - b.getBlue()) <
               40;
    };
    return testkit::pumpMessagesUntil(
        [&]
        {
            const auto own = component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
            const auto shot = screenshot(component.getScreenBounds());
            if (!shot.isValid() || shot.getWidth() != own.getWidth() || shot.getHeight() != own.getHeight())
                return false;
            const auto background = own.getPixelAt(1, 1);
            int points = 0, same = 0, ink = 0, sameInk = 0;
            for (int y = 1; y < own.getHeight(); y += 3)
                for (int x = 1; x < own.getWidth(); x += 3)
                {
                    const auto a = own.getPixelAt(x, y);
                    const bool match = alike(a, shot.getPixelAt(x, y));
                    ++points;
                    same += match;
                    if (!alike(a, background))
                    {
                        ++ink;
                        sameInk += match;
                    }
                }
            return points > 0 && same * 10 >= points * 9 && ink >= 3 && sameInk * 10 >= ink * 9;
        },
        timeoutMs);
}
} // namespace newstest
