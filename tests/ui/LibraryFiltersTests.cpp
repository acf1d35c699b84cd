/*
 * Pins down what the text editor filters let through: the character sets, the length limit counted
 * in characters or in Shift-JIS bytes, and the group name filter. The editor tests attach a
 * filter, insert text through typeInto and compare the whole content afterwards. Inserting goes
 * through the filter whereas setText does not, so a starting text can be set freely.
 */
#include "devicemodel/ShiftJis.h"
#include "ui/BlockCharsEditorFilter.h"
#include "ui/CharacterRestrictionFilter.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Types or pastes the text into the editor as the framework does: through its input filter.
void typeInto(juce::TextEditor& editor, const juce::String& text)
{
    editor.insertTextAtCaret(text);
}

juce::String shiftJisText(int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text += juce::String::fromUTF8("\xe3\x81\x82"); // two bytes in Shift-JIS
    return text;
}

TEST(LibraryFilters, CharacterSetsHoldTheirCharactersAndNoFileNameBreakers)
{
    // Fixing the lengths makes a character added to or lost from a set show up here.
    EXPECT_EQ(CharacterRestrictionFilter::patchNameCharacters.length(), 86);
    EXPECT_EQ(CharacterRestrictionFilter::englishCommentCharacters.length(), 84);
    EXPECT_EQ(CharacterRestrictionFilter::patchListCharacters.length(), 87);
    for (const auto* set :
         {&CharacterRestrictionFilter::patchNameCharacters, &CharacterRestrictionFilter::englishCommentCharacters,
          &CharacterRestrictionFilter::patchListCharacters})
    {
        EXPECT_FALSE(set->containsAnyOf("\"*/:<>?\\|"));
        for (auto c : *set)
            EXPECT_LT(static_cast<int>(c), 128);
    }
    EXPECT_FALSE(CharacterRestrictionFilter::englishCommentCharacters.containsAnyOf("$%~"));
}

TEST(LibraryFilters, TypedAndPastedTextKeepsToTheSetAndTheLength)
{
    struct Case
    {
        const char* name;
        juce::String allowed;
        int maxLength;
        bool byteMode;
        juce::String before;
        juce::String typed;
        juce::String expected;
    };
    const juce::String english = CharacterRestrictionFilter::englishCommentCharacters;
    const juce::String names = CharacterRestrictionFilter::patchNameCharacters;
    // An empty set restricts no characters by itself, and a limit of 0 means no limit. In byte
    // mode the limit counts Shift-JIS bytes: 99 two-byte characters take 198 of 200, so one more
    // fits, while after 100 even a one-byte letter is refused.
    const std::vector<Case> cases{
        {"comment drops $", english, 200, false, "", "a$b", "ab"},
        {"comment keeps a line feed", english, 200, false, "x", "\ny", "x\ny"},
        {"201st character cut", english, 200, false, juce::String::repeatedString("c", 200), "d",
         juce::String::repeatedString("c", 200)},
        {"pasted name cut to 10", names, 10, false, "", "ABCDEFGHIJKLMNO", "ABCDEFGHIJ"},
        {"name refuses a slash", names, 10, false, "", "a/b", "ab"},
        {"no set, no limit", "", 0, false, "", "any*thing", "any*thing"},
        {"byte mode: 100 two-byte characters are full", "", 200, true, shiftJisText(100), "a", shiftJisText(100)},
        {"byte mode: room left takes the text", "", 200, true, shiftJisText(99), shiftJisText(1), shiftJisText(100)},
        // A character Shift-JIS cannot hold would erase the whole comment on the pedal later.
        {"byte mode refuses what Shift-JIS cannot hold", "", 200, true, "ok",
         juce::String::fromUTF8("\xf0\x9f\x8e\xb8"), "ok"},
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        juce::TextEditor editor;
        // A single-line editor would turn the line feed into a space, and the line feed row would
        // fail.
        editor.setMultiLine(true);
        editor.setReturnKeyStartsNewLine(true);
        editor.setText(row.before, false);
        // The expected values assume that the typed text lands after the existing text.
        editor.moveCaretToEnd();
        // The second argument hands the filter to the editor, which then deletes it.
        editor.setInputFilter(new CharacterRestrictionFilter(row.allowed, row.maxLength, row.byteMode), true);
        typeInto(editor, row.typed);
        EXPECT_EQ(editor.getText(), row.expected);
    }
}

TEST(LibraryFilters, ByteModeCountsTheSelectionThatATypedCharacterWouldReplace)
{
    juce::TextEditor editor;
    editor.setText(shiftJisText(100), false);
    editor.setInputFilter(new CharacterRestrictionFilter({}, 200, true), true);
    editor.setHighlightedRegion({0, 1});
    // A separate filter with the same settings shows the returned text itself. The selected
    // character is not subtracted, so 200 bytes plus 2 exceed the limit and the result is empty.
    CharacterRestrictionFilter filter({}, 200, true);
    EXPECT_EQ(filter.filterNewText(editor, shiftJisText(1)), juce::String());
    // The framework still removes the selection; nothing is inserted in its place.
    typeInto(editor, shiftJisText(1));
    EXPECT_EQ(editor.getText(), shiftJisText(99));
}

TEST(LibraryFilters, CharacterModeCountsTheSelectionAsRoom)
{
    juce::TextEditor editor;
    editor.setText("0123456789", false);
    editor.setInputFilter(new CharacterRestrictionFilter(CharacterRestrictionFilter::patchNameCharacters, 10, false),
                          true);
    // The range covers the characters at 2, 3 and 4. Without them 7 of 10 remain, so three of the
    // six typed characters fit: ABC.
    editor.setHighlightedRegion({2, 5});
    typeInto(editor, "ABCDEF");
    EXPECT_EQ(editor.getText(), "01ABC56789");
}

TEST(LibraryFilters, GroupNameFilterDropsEveryFileNameBreakerAndKeepsTheRest)
{
    juce::TextEditor editor;
    editor.setInputFilter(new BlockCharsEditorFilter, true);
    typeInto(editor, "a/b");
    EXPECT_EQ(editor.getText(), "ab");
    // Continues after the "ab" already there. With the slash above, this covers the nine file name
    // breakers, while the space and the accented letter stay.
    typeInto(editor, juce::String::fromUTF8("\\c:*d?\"<e>|f \xc3\xa9"));
    EXPECT_EQ(editor.getText(), juce::String::fromUTF8("abcdef \xc3\xa9"));
}
} // namespace
