#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PX;

// The About window's content: the background picture, the application's version, the connected model
// and its firmware, and the maker's line. The texts are made once.
class AboutComponent : public juce::Component, private juce::Button::Listener
{
public:
    explicit AboutComponent(PX& device);
    ~AboutComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::Label& getVersionLabel() { return versionLabel; }
    juce::Label& getModelLabel() { return modelLabel; }
    juce::Label& getFirmwareLabel() { return firmwareLabel; }
    juce::Label& getLegalLabel() { return legalLabel; }

    static constexpr int width = 700;
    static constexpr int height = 400;

private:
    void buttonClicked(juce::Button*) override {}

    juce::Label versionLabel, modelLabel, firmwareLabel, legalLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutComponent)
};
