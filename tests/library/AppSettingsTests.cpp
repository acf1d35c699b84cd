/*
 * Exercises the application's settings store through its static interface: where the file lies,
 * which value a reader gets when nothing usable is stored, and what reaches the disk. The fixture
 * opens the store before a test body runs and closes it afterwards. Checks on disk contents flush
 * the store and read the file through a second, independent PropertiesFile. Tests about
 * persistence or damaged files close the store themselves and open it again with the same options.
 */
#include "library/AppSettings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// A settings file of its own in a fresh HOME, closed again at the end.
class AppSettingsTest : public ::testing::Test
{
protected:
    // The member home is constructed before SetUp and destroyed after TearDown, so the store opens
    // and closes while the temporary HOME is in place.
    void SetUp() override { AppSettings::open(AppSettings::getFileOptions()); }
    void TearDown() override { AppSettings::close(); }

    juce::File settingsFile() const { return AppSettings::getFileOptions().getDefaultFile(); }

    // The keys as written to disk, after the pending save.
    juce::StringPairArray storedValues()
    {
        // Changes can still be pending in memory. Without this flush the second PropertiesFile
        // would read an older state of the file.
        AppSettings::getApplicationProperties()->saveIfNeeded();
        juce::PropertiesFile file(settingsFile(), AppSettings::getFileOptions());
        return file.getAllProperties();
    }

    testkit::ScopedTempHome home;
};
} // namespace

TEST_F(AppSettingsTest, FileIsNamedAfterTheApplicationWithSettingsSuffixInsideHome)
{
    EXPECT_EQ(settingsFile().getFileName(), "DORQ Pedalyx.settings");
    EXPECT_TRUE(settingsFile().isAChildOf(home.getHome()));
}

TEST_F(AppSettingsTest, NoticesReadAsOnUntilStoredOff)
{
    EXPECT_TRUE(AppSettings::isNotifyNewAppOn());
    EXPECT_TRUE(AppSettings::isNotifyNewFirmwareOn());

    AppSettings::setNotifyNewApp(false);
    AppSettings::setNotifyNewFirmware(false);
    EXPECT_FALSE(AppSettings::isNotifyNewAppOn());
    EXPECT_FALSE(AppSettings::isNotifyNewFirmwareOn());

    const auto stored = storedValues();
    EXPECT_EQ(stored["notifyNewApp"], "0");
    EXPECT_EQ(stored["notifyNewFirmware"], "0");

    AppSettings::setNotifyNewApp(true);
    EXPECT_EQ(storedValues()["notifyNewApp"], "1");
}

TEST_F(AppSettingsTest, StoredNonexistLanguageCountsAsMissing)
{
    struct Case
    {
        const char* stored; // nullptr: no value stored
        const char* readerDefault;
        const char* expected;
    };
    // A stored <nonexist> is treated like no value, so with the default en the reader gets en. The
    // default itself is not filtered: passing <nonexist> as default returns it unchanged.
    const std::vector<Case> cases{
        {nullptr, "en", "en"},
        {"<nonexist>", "en", "en"},
        {nullptr, "<nonexist>", "<nonexist>"},
        {"<nonexist>", "<nonexist>", "<nonexist>"},
        {"ja", "en", "ja"},
        {"fr", "<nonexist>", "fr"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.stored == nullptr ? "(none)" : c.stored) + " / " + c.readerDefault);
        auto* settings = AppSettings::getApplicationProperties()->getUserSettings();
        // The rows share one open store, so a row without a value must remove the key that the row
        // before it may have left.
        if (c.stored == nullptr)
            settings->removeValue("language");
        else
            settings->setValue("language", c.stored);

        EXPECT_EQ(AppSettings::getLanguage(c.readerDefault), c.expected);
    }
}

TEST_F(AppSettingsTest, FirstStartStoresEnglishAndNoOtherKey)
{
    // Opening the store in SetUp does not create the file; it appears with the first save.
    ASSERT_FALSE(settingsFile().exists());

    EXPECT_EQ(AppSettings::settleLanguage(), "en");

    const auto stored = storedValues();
    EXPECT_EQ(stored.size(), 1);
    EXPECT_EQ(stored["language"], "en");
}

TEST_F(AppSettingsTest, StartUpKeepsAStoredLanguageAndReplacesNonexist)
{
    AppSettings::setLanguage("fr");
    EXPECT_EQ(AppSettings::settleLanguage(), "fr");
    EXPECT_EQ(storedValues()["language"], "fr");

    AppSettings::setLanguage("<nonexist>");
    EXPECT_EQ(AppSettings::settleLanguage(), "en");
    EXPECT_EQ(storedValues()["language"], "en");
}

TEST_F(AppSettingsTest, ValuesSurviveCloseAndReopen)
{
    AppSettings::setLanguage("ja");
    AppSettings::setNotifyNewFirmware(false);
    // No explicit save precedes the close, so both values must have reached the disk by the time
    // it returns.
    AppSettings::close();

    EXPECT_FALSE(AppSettings::isOpen());
    EXPECT_EQ(AppSettings::getApplicationProperties(), nullptr);
    // Without a file every reader gets its own default.
    EXPECT_EQ(AppSettings::getLanguage("en"), "en");
    EXPECT_TRUE(AppSettings::isNotifyNewFirmwareOn());

    AppSettings::open(AppSettings::getFileOptions());
    EXPECT_EQ(AppSettings::getLanguage("en"), "ja");
    EXPECT_FALSE(AppSettings::isNotifyNewFirmwareOn());
    EXPECT_TRUE(AppSettings::isNotifyNewAppOn());
}

TEST_F(AppSettingsTest, UnreadableFileGivesTheDefaults)
{
    AppSettings::close();
    // Nothing has been saved yet in this HOME, so the folder may have to be created before the
    // text can be written.
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText("this is not a properties file");

    AppSettings::open(AppSettings::getFileOptions());
    EXPECT_EQ(AppSettings::getLanguage("en"), "en");
    EXPECT_TRUE(AppSettings::isNotifyNewAppOn());
    EXPECT_EQ(AppSettings::settleLanguage(), "en");
}
