/*
 * Draws one image fitted into the bounds, plain or as a tinted silhouette, and repaints when the
 * image or a colour changes.
 */
#include "ui/PXImageComponent.h"

PXImageComponent::PXImageComponent(const juce::String& name) : juce::Component(name)
{
}

void PXImageComponent::setImage(const juce::Image& newImage)
{
    if (image == newImage)
        return;
    image = newImage;
    repaint();
}

void PXImageComponent::paint(juce::Graphics& g)
{
    const bool tinted = isColourSpecified(tintColourId);
    if (tinted)
        g.setColour(findColour(tintColourId));
    // Must follow setColour: it replaces the alpha of the tint, which is drawn fully opaque.
    g.setOpacity(1.0f);
    g.drawImage(image, getLocalBounds().toFloat(), placement, tinted);
}

void PXImageComponent::colourChanged()
{
    repaint();
}
