/*
 * Draws a grey arc that a timer turns step by step; becoming visible starts the timer and being
 * hidden stops it.
 */
#include "ui/LoadingIndicatorComponent.h"

LoadingIndicatorComponent::LoadingIndicatorComponent() = default;

LoadingIndicatorComponent::~LoadingIndicatorComponent()
{
    stopTimer();
}

void LoadingIndicatorComponent::paint(juce::Graphics& g)
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    juce::Path arc;
    // The radii leave 5 px on each side for the 8 px stroke: at 100 x 100 the radius is 45 and the
    // stroke reaches 49.
    arc.addCentredArc(centre.x, centre.y, (float)(getWidth() - 10) / 2.0f, (float)(getHeight() - 10) / 2.0f, 0.0f,
                      startAngle, startAngle + stepRadians, true);
    g.setColour(juce::Colour(128, 128, 128));
    g.strokePath(arc, juce::PathStrokeType(8.0f));
}

void LoadingIndicatorComponent::visibilityChanged()
{
    if (isVisible())
    {
        if (!isTimerRunning())
            startTimer(tickIntervalMs);
    }
    else
    {
        stopTimer();
    }
}

void LoadingIndicatorComponent::timerCallback()
{
    startAngle += stepRadians;
    repaint();
}

juce::Rectangle<int> LoadingIndicatorComponent::boundsWithin(int width, int height)
{
    // At 720 or narrower x is 0; 1280 x 660 gives x = 140 and y = 280.
    const auto x = (int)((float)(width - juce::jmin(width, 720)) * 0.25f);
    const auto y = (int)((float)height * 0.5f - 50.0f);
    return {x, y, 100, 100};
}
