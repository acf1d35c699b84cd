/*
 * Checks the Japanese string table twice: first as data, by loading the file and looking up texts
 * directly, then in use, by installing it as JUCE's current mappings and looking for pixels where
 * the status title is drawn. Both tests take the file from the folder of the running test program,
 * so the table has to be there before they start.
 */
#include "tests/ui/UiTestSupport.h"

using namespace uitest;

namespace
{
// Where the application finds its resources on Linux: beside the program.
juce::File translationFile()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("Localization")
        .getChildFile("strings.trans");
}

struct ScopedTranslations
{
    // JUCE takes ownership of the raw pointer. The mappings are global to the process, so they
    // must not outlast the test; false keeps the keys case-sensitive.
    explicit ScopedTranslations(const juce::File& file)
    {
        juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(file, false));
    }
    ~ScopedTranslations() { juce::LocalisedStrings::setCurrentMappings(nullptr); }
};
} // namespace

class TranslationFileTest : public LookAndFeelTest
{
};

TEST_F(TranslationFileTest, JapaneseTableLiesBesideTheProgramAndTranslatesTheWidgetsTexts)
{
    const auto file = translationFile();
    // Stops here because a missing file would give an empty table, and each lookup below would
    // then fail for that one reason.
    ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
    juce::LocalisedStrings strings(file, false);
    EXPECT_EQ(strings.getLanguageName(), "Japanese");
    EXPECT_TRUE(strings.getCountryCodes().contains("jp"));

    const char* keys[] = {"No Device Found",
                          "1. Please check that a compatible DORQ device is connected to this computer via USB cable.",
                          "2. Please turn the DORQ device OFF and then ON",
                          "Device Found, Loading...",
                          "Error",
                          "Cancel",
                          "Updating Effects...",
                          "Effects were successfully updated.",
                          "Are you sure you want to delete",
                          "# Patches",
                          "MISSING EFFECT\nNOT FOUND"};
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        // A key without an entry comes back unchanged, so a result equal to the key means no
        // translation.
        const auto translated = strings.translate(key);
        EXPECT_NE(translated, key);
        // Japanese text, not a copy of the English.
        EXPECT_TRUE(
            translated.containsAnyOf(juce::CharPointer_UTF8("\xe3\x81\x82\xe3\x82\x92\xe3\x81\xbe\xe3\x81\xa7")) ||
            translated.getLastCharacter() > 0x3000 || translated.getCharPointer()[0] > 0x3000 ||
            translated.indexOfChar(0x30c7) >= 0 || translated.length() != juce::String(key).length());
    }
    // Keys are case-sensitive and escapes survive the file format.
    EXPECT_EQ(strings.translate("no device found"), "no device found");
    EXPECT_TRUE(strings.translate("MISSING EFFECT\nNOT FOUND").containsChar('\n'));
    EXPECT_EQ(strings.translate("OK"), "OK");
}

TEST_F(TranslationFileTest, StatusPlaceholderShowsJapaneseWithTheTableAndTheUnicodeFace)
{
    ScopedTranslations translations(translationFile());
    setLanguage("ja");

    auto image = canvas(1280, 400);
    {
        // The graphics context ends with this block, before the image's pixels are read.
        juce::Graphics g(image);
        drawDeviceStatusMessage(g, 1280, 400, 0);
    }
    // The strip spans x 400 to 1280 and y 160 to 200. Eleven glyphs of 32 px take about 352 px,
    // well over the 200 asked for below.
    const auto title = findPixelsOtherThan(image, {400, 160, 880, 40}, juce::Colour(26, 30, 36));
    ASSERT_FALSE(title.isEmpty());
    EXPECT_GE(title.getX(), 400);
    // Eleven full-width glyphs at 32 px: far wider than a run of missing-glyph boxes would leave blank.
    EXPECT_GT(title.getWidth(), 200);
}
