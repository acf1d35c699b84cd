#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Drops the characters a file or folder name cannot carry: \ / : * ? " < > |. A group's name becomes a
// folder name when the group is dragged out of the application.
class BlockCharsEditorFilter : public juce::TextEditor::InputFilter
{
public:
    ~BlockCharsEditorFilter() override = default;

    juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override;

    static const juce::String blockedCharacters;
};
