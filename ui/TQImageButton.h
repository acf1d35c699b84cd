#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A button drawn from four pictures of its own (normal, over, down, disabled), fitted into its bounds with
// their proportions kept, centred horizontally and standing on the bottom edge; optionally with its text
// across the top. The base class's own pictures are never set.
class TQImageButton : public juce::ImageButton
{
public:
    enum ColourIds
    {
        textColourId = 0x1005010,
        textColourOverId = 0x1005011,
        textColourDownId = 0x1005012,
        textColourDisabledId = 0x1005013,
    };

    explicit TQImageButton(const juce::String& name);

    void setImages(const juce::Image& normal, const juce::Image& over, const juce::Image& down,
                   const juce::Image& disabled);
    void setFont(const juce::Font& newFont);

    juce::Image getCurrentImage() const;
    juce::Colour getCurrentTextColour() const;

    // Where the picture was drawn last.
    juce::Rectangle<int> getImageBounds() const { return imageBounds; }

    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paintButton(juce::Graphics&, bool isMouseOver, bool isDown) override;

    bool scaleImageToFit = true;
    bool preserveProportions = true;
    bool showText = false;

private:
    juce::Rectangle<int> imageBounds;
    juce::Image normalImage, overImage, downImage, disabledImage;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TQImageButton)
};
