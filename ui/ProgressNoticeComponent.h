#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A notice with a progress bar under its text, for work the user waits for (backups, restores,
// imports). The progress is set by the work itself, or read every 100 ms from a source while one is
// given.
class ProgressNoticeComponent : public juce::Component, private juce::Timer
{
public:
    explicit ProgressNoticeComponent(const juce::String& text, std::function<double()> source = {});

    void paint(juce::Graphics&) override;
    void resized() override;

    void setProgress(const juce::String& text, double fraction);
    double getValue() const { return value; }
    const juce::String& getMessage() const { return message; }

private:
    void timerCallback() override;

    juce::String message;
    double value = 0.0;
    juce::ProgressBar bar;
    std::function<double()> progressSource;
};
