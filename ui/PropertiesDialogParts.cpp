/*
 * Stateless helpers that style captions, place the two buttons and close the dialog, each working
 * on components the caller owns.
 */
#include "ui/PropertiesDialogParts.h"

#include "ui/PedalyxLookAndFeel.h"

namespace PropertiesDialogParts
{
void styleCaption(juce::Label& label, const juce::String& text, float fontHeight)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getAppFont(juce::Font::bold, fontHeight));
    label.setJustificationType(juce::Justification::centredRight);
    label.setEditable(false);
    label.setColour(juce::Label::textColourId, juce::Colour(212, 236, 243));
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
}

void placeButtons(juce::Component& content, juce::Button& ok, juce::Button& cancel)
{
    // Measured up from the current bottom edge, leaving 16 pixels below the buttons, so this has
    // to run again whenever the content's height changes.
    ok.setBounds(108, content.getHeight() - 42, 44, 26);
    cancel.setBounds(198, content.getHeight() - 42, 80, 26);
}

void endDialog(juce::Component& content, int result)
{
    // The content may sit at any depth inside the window; outside a dialog window the call does
    // nothing.
    if (auto* dialog = content.findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(result);
}
} // namespace PropertiesDialogParts
