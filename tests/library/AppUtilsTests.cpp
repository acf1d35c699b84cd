/*
 * Pins down the path and setting helpers that locate the program's resources, manuals and user
 * folders. Resource paths are built on the InstallPath setting, which is the folder of the running
 * executable, so the expected values are computed at run time. The helpers are static functions
 * and need no fixture.
 */
#include "library/AppUtils.h"

#include <gtest/gtest.h>

TEST(AppUtils, JoinPathPutsOneSeparatorBetweenPieces)
{
    struct Case
    {
        std::string path;
        std::vector<const char*> pieces;
        std::string expected;
    };
    // A slash is added unless the path already ends in a separator, and a trailing backslash
    // counts as one. An empty path still gets the slash, so "a" becomes /a, while an empty list
    // leaves the path unchanged. A null piece ends the list: a, null, b yields /res/a.
    const std::vector<Case> cases{
        {"/res", {"a", "b"}, "/res/a/b"},
        {"/res/", {"a", "b"}, "/res/a/b"},
        {"C:\\res\\", {"a", "b"}, "C:\\res\\a/b"},
        {"", {"a"}, "/a"},
        {"/res", {}, "/res"},
        {"", {}, ""},
        {"/res", {"a", nullptr, "b"}, "/res/a"},
        {"/r\xc3\xa9s\xe6\x97\xa5\xe6\x9c\xac", {"\xe8\xaa\x9e"}, "/r\xc3\xa9s\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AppUtils::JoinPath(c.path, c.pieces), c.expected);
    }
}

TEST(AppUtils, OnlyInstallPathIsASetting)
{
    EXPECT_FALSE(AppUtils::GetSetting("InstallPath").empty());
    // Names are matched with their case, and an unknown name gives an empty string.
    EXPECT_EQ(AppUtils::GetSetting("language"), "");
    EXPECT_EQ(AppUtils::GetSetting("installpath"), "");
    EXPECT_EQ(AppUtils::GetSetting(""), "");
    EXPECT_EQ(AppUtils::GetLanguage(), "en");
}

TEST(AppUtils, ResourcesLieBesideTheProgram)
{
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    EXPECT_EQ(AppUtils::GetSetting("InstallPath"), program.getParentDirectory().getFullPathName().toStdString());
    EXPECT_EQ(AppUtils::GetLocalisationFile(), AppUtils::GetSetting("InstallPath") + "/Localization/strings.trans");
}

TEST(AppUtils, OnlyExactlyEnglishSelectsTheEnglishManual)
{
    const auto resources = AppUtils::GetSetting("InstallPath");
    const std::string english = resources + "/documentation/en/Dorq Pedalyx Reference Guidel_e.pdf";
    const std::string japanese = resources + "/documentation/jp/Dorq Pedalyx Reference Guidel_j.pdf";

    // Japanese is the fallback: EN, en-US and an empty language all select the jp manual.
    for (const auto& [language, expected] : std::vector<std::pair<std::string, std::string>>{
             {"en", english}, {"ja", japanese}, {"EN", japanese}, {"en-US", japanese}, {"", japanese}})
    {
        SCOPED_TRACE(language);
        EXPECT_EQ(AppUtils::GetDocumentationFile(language), expected);
    }
}

TEST(AppUtils, FoldersFollowTheUserFoldersAndAreNotCreated)
{
    const auto documents = AppUtils::GetDocumentsFolder();
    EXPECT_EQ(documents.getFileName(), "DORQ Pedalyx");
    EXPECT_EQ(documents.getParentDirectory(), juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    // Asking for the folder only computes its path, so the folder must still be absent afterwards.
    EXPECT_FALSE(documents.exists());

    const auto legacy = AppUtils::GetLegacyAppFolder();
    EXPECT_EQ(legacy, juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                          .getChildFile("Application Support/DORQ Pedalyx/VXMMacApplication"));
}
