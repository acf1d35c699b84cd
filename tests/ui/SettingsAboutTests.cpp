#include "tests/ui/NewsTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/AboutComponent.h"
#include "ui/MainContentComponent.h"
#include "ui/PedalyxApplication.h"
#include "ui/SettingsComponent.h"

#include <gtest/gtest.h>

namespace
{
using shelltest::ShellTest;

// The program's content on the screen; its dialogs opened through the application's commands, as the
// menus do, and driven with the pointer.
class DialogsTest : public ShellTest
{
protected:
    DialogsTest() { showContent(); }

    ~DialogsTest() override
    {
        dropContent();
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        juce::Font::setFallbackFontName(fallbackFont);
    }

    // Text drawn in the area (light on the dark panel) as two or more glyphs that differ from one
    // another: missing glyphs come out as equal boxes, or not at all.
    static void expectDistinctGlyphs(const juce::Image& shot, juce::Rectangle<int> area, int minimumWidth)
    {
        const auto text = uitest::findPixels(shot, area, [](juce::Colour c) { return c.getBrightness() > 0.5f; });
        ASSERT_FALSE(text.isEmpty());
        EXPECT_GE(text.getWidth(), minimumWidth);
        const int half = text.getWidth() / 2;
        int lit[2] = {0, 0}, differing = 0;
        for (int y = text.getY(); y < text.getBottom(); ++y)
            for (int x = 0; x < half; ++x)
            {
                const bool left = shot.getPixelAt(text.getX() + x, y).getBrightness() > 0.5f;
                const bool right = shot.getPixelAt(text.getX() + half + x, y).getBrightness() > 0.5f;
                lit[0] += left;
                lit[1] += right;
                differing += left != right;
            }
        EXPECT_GT(lit[0], 15);
        EXPECT_GT(lit[1], 15);
        EXPECT_GT(differing, 15);
    }

    const juce::String fallbackFont = juce::Font::getFallbackFontName();

    void showContent()
    {
        content = std::make_unique<MainContentComponent>(*server, device);
        content->setTopLeftPosition(0, 0);
        content->addToDesktop(0);
        content->setVisible(true);
        // As the main window does: its content serves every command.
        MainWindow::getApplicationCommandManager().setFirstCommandTarget(content.get());
    }

    void dropContent()
    {
        closeDialogs();
        if (MainWindow::hasApplicationCommandManager())
            MainWindow::getApplicationCommandManager().setFirstCommandTarget(nullptr);
        content = nullptr;
    }

    // As a user who opens a dialog once the start is over: the pedal connected and the notices the
    // start shows (an updated module's) closed. Such a notice closes whatever dialog is open.
    void waitForTheStart()
    {
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 10000));
        settle();
        closeDialogs();
    }

    template <typename Content> Content* openDialog(juce::CommandID command)
    {
        MainWindow::getApplicationCommandManager().invokeDirectly(command, false);
        settle();
        auto* manager = juce::ModalComponentManager::getInstance();
        if (manager->getNumModalComponents() == 0)
            return nullptr;
        auto* dialog =
            dynamic_cast<juce::DialogWindow*>(manager->getModalComponent(manager->getNumModalComponents() - 1));
        auto* result = dialog != nullptr ? dynamic_cast<Content*>(dialog->getContentComponent()) : nullptr;
        // Painted on the screen before the user can click into it.
        if (result != nullptr && !newstest::waitUntilOnScreen(*result))
            return nullptr;
        return result;
    }

    static juce::File settingsFile() { return AppSettings::getApplicationProperties()->getUserSettings()->getFile(); }

    // The settings file as written: each key's stored text.
    static juce::StringPairArray storedSettings(const juce::File& file)
    {
        juce::StringPairArray values;
        if (auto xml = juce::parseXML(file))
            for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
                values.set(value->getStringAttribute("name"), value->getStringAttribute("val"));
        return values;
    }

    // Ends the program's settings as a quit does, and opens them again as the next start does.
    void restart()
    {
        dropContent();
        if (MainWindow::hasApplicationCommandManager())
            MainWindow::deleteApplicationCommandManager();
        AppSettings::close();
        AppSettings::open(AppSettings::getFileOptions());
        // As the application's start does: the language, its table and the default faces.
        PedalyxApplication::settleLanguageAndTranslations();
        lookAndFeel.setDefaultTypefaceNames(getDefaultSansSerifTypefaceName(), getDefaultSerifTypefaceName(),
                                            getDefaultMonospacedTypefaceName());
        juce::Font::setFallbackFontName(resolveTypefaceName(getDefaultFallbackTypefaceName()));
        showContent();
    }

    juce::AlertWindow* restartNotice()
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        for (int i = manager->getNumModalComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(manager->getModalComponent(i)))
                return alert;
        return nullptr;
    }

    void pressRestartNoticeButton()
    {
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return restartNotice() != nullptr; }, 3000));
        auto* alert = restartNotice();
        juce::Button* ok = nullptr;
        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child))
                ok = button;
        ASSERT_NE(ok, nullptr);
        ASSERT_TRUE(newstest::waitUntilOnScreen(*alert));
        ASSERT_TRUE(newstest::clickOnCentre(*ok));
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return restartNotice() == nullptr; }, 3000));
    }

    std::unique_ptr<MainContentComponent> content;
};

TEST_F(DialogsTest, PreferencesStartWithBothNoticesOnAndEnglishAndWriteEachClickAtOnce)
{
    waitForTheStart();
    auto* settings = openDialog<SettingsComponent>(AppCommandIds::preferences);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->getWidth(), 535);
    EXPECT_EQ(settings->getHeight(), 350);
    EXPECT_TRUE(settings->getNotifyAppBox().getToggleState());
    EXPECT_TRUE(settings->getNotifyFirmwareBox().getToggleState());
    EXPECT_TRUE(settings->getEnglishButton().getToggleState());
    EXPECT_FALSE(settings->getJapaneseButton().getToggleState());
    EXPECT_EQ(settings->getNotifyFirmwareBox().getBounds(), juce::Rectangle<int>(68, 115, 18, 18));
    EXPECT_EQ(settings->getJapaneseButton().getBounds(), juce::Rectangle<int>(198, 215, 160, 22));

    const auto shot = uitest::snapshot(*settings);
    EXPECT_TRUE(newstest::savePng(shot, newstest::artefactFile("settings.png")));

    ASSERT_TRUE(newstest::clickOnCentre(settings->getNotifyFirmwareBox()));
    ASSERT_TRUE(testkit::pumpMessagesUntil([] { return !AppSettings::isNotifyNewFirmwareOn(); }, 2000));
    EXPECT_FALSE(settings->getNotifyFirmwareBox().getToggleState());
    EXPECT_TRUE(AppSettings::isNotifyNewAppOn());
    // The "on" picture shows only while the box is on.
    EXPECT_FALSE(settings->getNotifyFirmwareBox().getCurrentImage().getPixelAt(32, 32) ==
                     settings->getNotifyAppBox().getCurrentImage().getPixelAt(32, 32) &&
                 settings->getNotifyFirmwareBox().getCurrentImage().getPixelAt(16, 16) ==
                     settings->getNotifyAppBox().getCurrentImage().getPixelAt(16, 16));

    ASSERT_TRUE(newstest::clickOnCentre(settings->getNotifyAppBox()));
    ASSERT_TRUE(testkit::pumpMessagesUntil([] { return !AppSettings::isNotifyNewAppOn(); }, 2000));
    ASSERT_TRUE(newstest::clickOnCentre(settings->getNotifyAppBox()));
    ASSERT_TRUE(testkit::pumpMessagesUntil([] { return AppSettings::isNotifyNewAppOn(); }, 2000));

    const auto file = settingsFile();
    restart();
    const auto stored = storedSettings(file);
    EXPECT_EQ(stored["notifyNewFirmware"], "0");
    EXPECT_EQ(stored["notifyNewApp"], "1");

    // Nothing asked to be confirmed: a new dialog shows what was stored.
    settings = openDialog<SettingsComponent>(AppCommandIds::preferences);
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->getNotifyFirmwareBox().getToggleState());
    EXPECT_TRUE(settings->getNotifyAppBox().getToggleState());
}

TEST_F(DialogsTest, JapaneseIsWrittenToTheSettingsFileAndShownInACjkFaceAfterARestart)
{
    waitForTheStart();
    auto* settings = openDialog<SettingsComponent>(AppCommandIds::preferences);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->getLanguageHeading().getText(), "LANGUAGE");

    // Choosing the language already chosen writes it again and tells of the restart again.
    ASSERT_TRUE(newstest::clickOn(settings->getEnglishButton(), {20, 11}));
    pressRestartNoticeButton();

    ASSERT_TRUE(newstest::clickOn(settings->getJapaneseButton(), {20, 11}));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return restartNotice() != nullptr; }, 3000));
    EXPECT_EQ(AppSettings::getLanguage("en"), "ja");
    EXPECT_FALSE(settings->getEnglishButton().getToggleState());
    // The table is in use at once: the notice is already in Japanese.
    EXPECT_EQ(restartNotice()->getName(), juce::String::fromUTF8("\xe8\xa8\x80\xe8\xaa\x9e"));
    pressRestartNoticeButton();

    const auto file = settingsFile();
    restart();
    EXPECT_EQ(storedSettings(file)["language"], "ja");

    settings = openDialog<SettingsComponent>(AppCommandIds::preferences);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->getJapaneseButton().getToggleState());
    EXPECT_FALSE(settings->getEnglishButton().getToggleState());
    const auto heading = juce::String::fromUTF8("\xe8\xa8\x80\xe8\xaa\x9e"); // two ideographs
    EXPECT_EQ(settings->getLanguageHeading().getText(), heading);
    EXPECT_TRUE(resolveTypefaceName(settings->getLanguageHeading().getFont().getTypefaceName()).contains("CJK"))
        << settings->getLanguageHeading().getFont().getTypefaceName();

    const auto shot = uitest::snapshot(*settings);
    EXPECT_TRUE(newstest::savePng(shot, newstest::artefactFile("settings-japanese.png")));

    // The heading's two ideographs and the button's three are drawn, and differ.
    expectDistinctGlyphs(shot, settings->getLanguageHeading().getBounds(), 18);
    expectDistinctGlyphs(shot, settings->getJapaneseButton().getBounds().withTrimmedLeft(28), 24);
}

TEST_F(DialogsTest, AboutShowsTheVersionsWithAndWithoutAPedal)
{
    auto* about = openDialog<AboutComponent>(AppCommandIds::about);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->getVersionLabel().getText(), "Application Version: 3.0.0.35");
    EXPECT_EQ(about->getModelLabel().getText(), "Device Model: ---");
    EXPECT_EQ(about->getFirmwareLabel().getText(), "Firmware Version: ");
    EXPECT_EQ(about->getModelLabel().getBounds(), juce::Rectangle<int>(152, 280, 200, 16));
    EXPECT_EQ(about->getLegalLabel().getBounds(), juce::Rectangle<int>(16, 368, 400, 16));
    closeDialogs();

    device.setServerModelNameLookup(
        [this](uint32_t modelId) -> std::optional<std::string>
        {
            const auto model = server->findModelInfo(modelId);
            return model != nullptr ? std::optional<std::string>(model->modelName) : std::nullopt;
        });
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 10000));
    settle();

    about = openDialog<AboutComponent>(AppCommandIds::about);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->getModelLabel().getText(), "Device Model: Halo Demo");
    EXPECT_EQ(about->getFirmwareLabel().getText(),
              "Firmware Version: " + juce::String(pedal.getState().firmwareVersion));

    const auto shot = uitest::snapshot(*about);
    EXPECT_TRUE(newstest::savePng(shot, newstest::artefactFile("about.png")));
    // The labels' white text stands on the picture.
    EXPECT_FALSE(uitest::findPixels(shot, about->getVersionLabel().getBounds(),
                                    [](juce::Colour c) { return c.getBrightness() > 0.9f; })
                     .isEmpty());
}
} // namespace
