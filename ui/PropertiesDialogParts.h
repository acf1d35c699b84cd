#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the pool's two properties dialogs share.
namespace PropertiesDialogParts
{
// A caption: bold application font, right-aligned, not editable, light text on no background.
void styleCaption(juce::Label& label, const juce::String& text, float fontHeight);
// OK and Cancel along the bottom of the dialog, where both dialogs put them.
void placeButtons(juce::Component& content, juce::Button& ok, juce::Button& cancel);
// Ends the modal state of the dialog window holding the content.
void endDialog(juce::Component& content, int result);
} // namespace PropertiesDialogParts
