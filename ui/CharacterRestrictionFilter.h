#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Limits what may be typed or pasted into a name or comment field: an optional set of allowed characters
// and a maximum length, counted in characters or, for texts the pedal stores as Shift-JIS, in Shift-JIS
// bytes of the whole text.
class CharacterRestrictionFilter : public juce::TextEditor::InputFilter
{
public:
    // An empty set allows any character; a maxLength of 0 or less means no limit.
    CharacterRestrictionFilter(const juce::String& allowedCharacters, int maxLength, bool byteMode);
    ~CharacterRestrictionFilter() override = default;

    juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override;

    // Patch names: 86 characters, at most 10 of them in a name.
    static const juce::String patchNameCharacters;
    static constexpr int patchNameLength = 10;
    // Comments in the English setting: the name set without $ % ~, plus the line feed.
    static const juce::String englishCommentCharacters;
    // The patch list's cells: the name set plus the line feed.
    static const juce::String patchListCharacters;

private:
    juce::String allowedCharacters;
    int32_t maxLength;
    bool byteMode;
};
