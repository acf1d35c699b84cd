#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A page that has nothing to show yet but the device-status placeholder: "No Device Found", the
// loading text or the error, in the page colour.
class StatusPageComponent : public juce::Component
{
public:
    // stateSource gives the device state's value at paint time.
    StatusPageComponent(const juce::String& name, std::function<int()> stateSource);

    void paint(juce::Graphics&) override;

private:
    std::function<int()> stateSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StatusPageComponent)
};
