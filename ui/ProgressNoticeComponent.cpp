/*
 * Shows a message above a bar that follows a stored fraction. Both ways of reporting progress meet
 * in setProgress: the work calls it directly, or the timer calls it with the source's latest
 * figure and the current text. The bar holds a reference to the fraction, so value has to be
 * declared before it and outlive it.
 */
#include "ui/ProgressNoticeComponent.h"

#include "ui/PedalyxLookAndFeel.h"

ProgressNoticeComponent::ProgressNoticeComponent(const juce::String& text, std::function<double()> source)
    : message(text), bar(value), progressSource(std::move(source))
{
    addAndMakeVisible(bar);
    // Without a source the timer never runs, so timerCallback can call progressSource unchecked.
    if (progressSource)
        startTimer(100);
}

void ProgressNoticeComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(28, 32, 38));
    g.setColour(juce::Colour(212, 236, 243));
    g.setFont(getAppFont(juce::Font::plain, 14.0f));
    g.drawFittedText(message, getLocalBounds().reduced(16, 0).withHeight(60), juce::Justification::centred, 2);
}

void ProgressNoticeComponent::resized()
{
    bar.setBounds(24, 64, getWidth() - 48, 20);
}

void ProgressNoticeComponent::setProgress(const juce::String& text, double fraction)
{
    message = text;
    // Clamped because the bar shows a value outside 0 to 1 as an endless animation; 1.2 becomes a
    // full bar.
    value = juce::jlimit(0.0, 1.0, fraction);
    repaint();
}

void ProgressNoticeComponent::timerCallback()
{
    setProgress(message, progressSource());
}
