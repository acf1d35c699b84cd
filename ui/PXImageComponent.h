#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A picture fitted into the component's bounds, centred. With tintColourId set on the component, the
// picture is drawn as a silhouette in that colour.
class PXImageComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    enum ColourIds
    {
        tintColourId = 0x1004000,
    };

    explicit PXImageComponent(const juce::String& name = {});

    void setImage(const juce::Image& newImage);
    const juce::Image& getImage() const { return image; }

    void paint(juce::Graphics&) override;
    void colourChanged() override;

private:
    juce::Image image;
    juce::RectanglePlacement placement{juce::RectanglePlacement::centred};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PXImageComponent)
};
