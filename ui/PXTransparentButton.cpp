/*
 * Paints a button as text alone, sized from the button's height, and repaints when its
 * justification or a colour changes.
 */
#include "ui/PXTransparentButton.h"

#include "ui/PedalyxLookAndFeel.h"

PXTransparentButton::PXTransparentButton() : juce::Button({})
{
}

void PXTransparentButton::setJustification(juce::Justification newJustification)
{
    justification = newJustification;
    repaint();
}

void PXTransparentButton::paintButton(juce::Graphics& g, bool isMouseOver, bool)
{
    const int width = getWidth(), height = getHeight();
    // Nine tenths of the height, but at least 12: a button 10 px high still gets 12.
    g.setFont(getAppFont(juce::Font::bold, juce::jmax(0.9f * (float)height, 12.0f)));

    auto colour = findColour(getToggleState() || isMouseOver ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    if (!isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    g.setColour(colour);

    // Grows with the height up to 4 px: a height of 10 gives 3, and 12 already gives 4 (3.6
    // rounded).
    const int border = juce::jmin(juce::roundToInt(0.3f * (float)height), 4);
    // Below 9 px nothing is left between the two 4 px margins.
    if (width >= 9)
        g.drawFittedText(getButtonText(), 4, border, width - 8, height - 2 * border, justification, 2);
}

void PXTransparentButton::colourChanged()
{
    repaint();
}
