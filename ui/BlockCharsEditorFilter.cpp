/*
 * Strips blocked characters from typed or pasted text and lets the remainder through.
 */
#include "ui/BlockCharsEditorFilter.h"

const juce::String BlockCharsEditorFilter::blockedCharacters("\\/:*?\"<>|");

juce::String BlockCharsEditorFilter::filterNewText(juce::TextEditor&, const juce::String& newInput)
{
    return newInput.removeCharacters(blockedCharacters);
}
