/*
 * Builds the allowed character sets once at start-up and filters each insertion before the editor
 * takes it. Disallowed characters go first, then the length rule either cuts the insertion or, in
 * byte mode, refuses it whole.
 */
#include "ui/CharacterRestrictionFilter.h"

#include "devicemodel/ShiftJis.h"

namespace
{
juce::String nameCharacters()
{
    juce::String set(" !#$%~&'()+,-;=@[]^_`{}.");
    for (char c = '0'; c <= '9'; ++c)
        set << juce::String::charToString(c);
    for (char c = 'A'; c <= 'Z'; ++c)
        set << juce::String::charToString(c);
    for (char c = 'a'; c <= 'z'; ++c)
        set << juce::String::charToString(c);
    return set;
}
} // namespace

const juce::String CharacterRestrictionFilter::patchNameCharacters = nameCharacters();
const juce::String CharacterRestrictionFilter::englishCommentCharacters =
    nameCharacters().removeCharacters("$%~") + "\n";
const juce::String CharacterRestrictionFilter::patchListCharacters = nameCharacters() + "\n";

CharacterRestrictionFilter::CharacterRestrictionFilter(const juce::String& allowed, int limit, bool countBytes)
    : allowedCharacters(allowed), maxLength(limit), byteMode(countBytes)
{
}

juce::String CharacterRestrictionFilter::filterNewText(juce::TextEditor& editor, const juce::String& newInput)
{
    juce::String text = allowedCharacters.isEmpty() ? newInput : newInput.retainCharacters(allowedCharacters);
    if (byteMode)
    {
        // A character Shift-JIS cannot hold would make the whole text convert to nothing, and the pedal's
        // comment would be erased with it.
        const std::string inserted = text.toStdString();
        if (!inserted.empty() && convertShiftJis(inserted, false).empty())
            return {};
    }
    // Without a limit the Shift-JIS check above has still been applied in byte mode.
    if (maxLength <= 0)
        return text;

    if (byteMode)
    {
        // The replaced selection still counts: the whole insertion is refused or taken.
        const std::string whole = (editor.getText() + text).toStdString();
        return static_cast<int64_t>(convertShiftJis(whole, false).size()) > maxLength ? juce::String() : text;
    }

    // Selected characters are about to be replaced, so they free their room. With a limit of 10, 8
    // characters present and 3 selected, room is 10 - (8 - 3) = 5, and a longer paste is cut to
    // its first 5.
    const int room = maxLength - (editor.getTotalNumChars() - editor.getHighlightedRegion().getLength());
    return room <= 0 ? juce::String() : text.substring(0, room);
}
