#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A text-only button: no background and no outline. Its text colours are the text button's
// textColourOnId (toggled on or mouse over) and textColourOffId, set on the button itself.
class PXTransparentButton : public juce::Button
{
public:
    PXTransparentButton();

    void setJustification(juce::Justification newJustification);
    juce::Justification getJustification() const { return justification; }

    void paintButton(juce::Graphics&, bool isMouseOver, bool isDown) override;
    void colourChanged() override;

private:
    juce::Justification justification{juce::Justification::centred};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PXTransparentButton)
};
