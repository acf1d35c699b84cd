/*
 * Checks how start-up settles the language and, from it, the translation and default typefaces.
 * The fixture opens the settings in a temporary HOME; a test then runs the settling step and looks
 * at the stored value and the process-wide mappings. Those mappings outlive a test, so the fixture
 * clears them.
 */
#include "library/AppSettings.h"
#include "tests/support/TestSupport.h"
#include "ui/PedalyxApplication.h"

#include <gtest/gtest.h>

namespace
{
class StartUpLanguageTest : public testing::Test
{
protected:
    // The home member is built before this body runs and destroyed after the destructor's body, so
    // the settings are opened and closed while HOME is the temporary folder.
    StartUpLanguageTest() { AppSettings::open(AppSettings::getFileOptions()); }
    ~StartUpLanguageTest() override
    {
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        AppSettings::close();
    }

    static juce::File settingsFile() { return AppSettings::getFileOptions().getDefaultFile(); }

    testkit::ScopedTempHome home;
};

TEST_F(StartUpLanguageTest, FirstStartWritesEnglishAndInstallsNoTranslation)
{
    // A mapping is installed first, so the null check below shows that settling removes it.
    // setCurrentMappings takes ownership of the object.
    juce::LocalisedStrings::setCurrentMappings(
        new juce::LocalisedStrings("language: Japanese\n\"Edit\" = \"x\"", false));

    EXPECT_EQ(PedalyxApplication::settleLanguageAndTranslations(), "en");
    EXPECT_EQ(juce::LocalisedStrings::getCurrentMappings(), nullptr);
    EXPECT_EQ(getDefaultSansSerifTypefaceName(), "Lucida Grande");
    EXPECT_EQ(getDefaultSerifTypefaceName(), "Times New Roman");
    EXPECT_EQ(getDefaultMonospacedTypefaceName(), "Menlo");
    EXPECT_EQ(getDefaultFallbackTypefaceName(), "Arial Unicode MS");

    AppSettings::close();
    const auto stored = juce::parseXML(settingsFile());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getNumChildElements(), 1);
    ASSERT_NE(stored->getChildByAttribute("name", "language"), nullptr);
    EXPECT_EQ(stored->getChildByAttribute("name", "language")->getStringAttribute("val"), "en");
}

TEST_F(StartUpLanguageTest, StoredLanguagesStayAndChooseTranslationAndFaces)
{
    struct Case
    {
        const char* stored;
        const char* settled;
        bool translated;
        const char* sansSerif;
    };
    // The cases share one settings file and ja comes first, so en must also undo its translation
    // and faces. fr is kept although it gets no translation, while the last, unknown value is
    // replaced by en.
    const std::vector<Case> cases = {{"ja", "ja", true, "Arial Unicode MS"},
                                     {"en", "en", false, "Lucida Grande"},
                                     {"fr", "fr", false, "Lucida Grande"},
                                     {"<nonexist>", "en", false, "Lucida Grande"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        AppSettings::setLanguage(c.stored);
        EXPECT_EQ(PedalyxApplication::settleLanguageAndTranslations(), c.settled);
        // The fallback "?" matches no expected value, so a missing entry fails here.
        EXPECT_EQ(AppSettings::getLanguage("?"), c.settled);
        EXPECT_EQ(juce::LocalisedStrings::getCurrentMappings() != nullptr, c.translated);
        EXPECT_EQ(getDefaultSansSerifTypefaceName(), c.sansSerif);
        EXPECT_EQ(getDefaultSerifTypefaceName(), c.translated ? "Arial Unicode MS" : "Times New Roman");
        EXPECT_EQ(getDefaultMonospacedTypefaceName(), c.translated ? "Arial Unicode MS" : "Menlo");
        if (c.translated)
        {
            EXPECT_NE(juce::translate("Edit"), "Edit");
        }
    }
}
} // namespace
