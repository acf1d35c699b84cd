#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A short grey arc that turns while the component is visible (one turn in about 1.6 s).
class LoadingIndicatorComponent : public juce::Component, private juce::Timer
{
public:
    LoadingIndicatorComponent();
    ~LoadingIndicatorComponent() override;

    void paint(juce::Graphics&) override;
    void visibilityChanged() override;

    float getStartAngle() const { return startAngle; }
    bool isAnimating() const { return isTimerRunning(); }

    // Where a page of the given size shows the indicator: 100 x 100, a quarter of the space beside a
    // 720 px column in from the left, its top 50 px above the middle.
    static juce::Rectangle<int> boundsWithin(int width, int height);

    static constexpr int tickIntervalMs = 25;
    static constexpr float stepRadians = 0.1f;

private:
    void timerCallback() override;

    float startAngle = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoadingIndicatorComponent)
};
