/*
 * Picks a picture and a text colour from the button's live state and draws them on each paint.
 * paintButton asks the two getCurrent methods afresh each time and stores only the rectangle it
 * drew to. Disabled outranks pressed or toggled on, which outranks hover.
 */
#include "ui/TQImageButton.h"

#include "ui/PedalyxLookAndFeel.h"

TQImageButton::TQImageButton(const juce::String& name)
    : juce::ImageButton(name), font(getAppFont(juce::Font::bold, 12.0f))
{
}

void TQImageButton::setImages(const juce::Image& normal, const juce::Image& over, const juce::Image& down,
                              const juce::Image& disabled)
{
    normalImage = normal;
    overImage = over;
    downImage = down;
    disabledImage = disabled;
    repaint();
}

void TQImageButton::setFont(const juce::Font& newFont)
{
    font = newFont;
}

juce::Image TQImageButton::getCurrentImage() const
{
    // No fallback here: without a disabled picture a disabled button draws nothing, its text
    // included, since paintButton returns early.
    if (!isEnabled())
        return disabledImage;

    if (isDown() || getToggleState())
    {
        // A toggled-on button keeps the pressed look; a missing down picture falls back to over,
        // then normal.
        if (downImage.isValid())
            return downImage;
        return overImage.isValid() ? overImage : normalImage;
    }

    if (isOver())
        return overImage.isValid() ? overImage : normalImage;

    return normalImage;
}

juce::Colour TQImageButton::getCurrentTextColour() const
{
    // Looked up on the button alone: a parent's colour of the same id must not leak in.
    int id = textColourId;
    if (!isEnabled())
        id = textColourDisabledId;
    else if (isDown() || getToggleState())
        id = textColourDownId;
    else if (isOver())
        id = textColourOverId;
    return isColourSpecified(id) ? findColour(id) : juce::Colours::black;
}

void TQImageButton::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (auto* parent = getParentComponent())
        parent->mouseDoubleClick(event.getEventRelativeTo(parent));
}

void TQImageButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto image = getCurrentImage();
    if (!image.isValid())
        return;

    const int W = getWidth(), H = getHeight();
    // A 200x100 picture in a 100x100 button has ratio 0.5 against 1, so the width limits it: w =
    // 100, h = 50, placed at y = 50.
    const double ratio = (double)image.getHeight() / (double)image.getWidth();
    int w, h;
    if (ratio > (double)H / (double)W)
    {
        h = H;
        w = juce::roundToInt((double)H / ratio);
    }
    else
    {
        w = W;
        h = juce::roundToInt(ratio * (double)W);
    }

    imageBounds = {(W - w) / 2, H - h, w, h};
    g.drawImageTransformed(image, juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                                      .getTransformToFit(image.getBounds().toFloat(), imageBounds.toFloat()));

    if (showText)
    {
        g.setFont(font);
        g.setColour(getCurrentTextColour());
        g.drawFittedText(getButtonText(), 0, 0, W, (int)(font.getHeight() + 4.0f), juce::Justification::centred, 1);
    }
}
