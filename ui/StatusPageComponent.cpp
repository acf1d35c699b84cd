/*
 * Fills the page and draws the message for the state read at that paint; a change of state shows
 * at the next repaint.
 */
#include "ui/StatusPageComponent.h"

#include "ui/PedalyxLookAndFeel.h"

StatusPageComponent::StatusPageComponent(const juce::String& name, std::function<int()> source)
    : juce::Component(name), stateSource(std::move(source))
{
    // Holds because paint fills the whole area; without a source, state 0 draws the Offline
    // message.
    setOpaque(true);
}

void StatusPageComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 30, 36));
    drawDeviceStatusMessage(g, getWidth(), getHeight(), stateSource ? stateSource() : 0);
}
