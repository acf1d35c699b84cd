/*
 * Builds the paths of the application's folders and installed files from the framework's special
 * locations. Paths to installed files start from GetSetting(installPathSetting), which gives the
 * resources folder as text, and JoinPath adds the fixed pieces below it. No path is checked for
 * existence, so a caller must expect a file that is not there.
 */
#include "library/AppUtils.h"

#include "common/DebugLog.h"

namespace AppUtils
{
namespace
{
juce::File getResourcesFolder()
{
#if JUCE_MAC
    // On macOS this location is the application bundle itself, a folder, so the resources lie two
    // levels down inside it.
    return juce::File::getSpecialLocation(juce::File::currentApplicationFile)
        .getChildFile("Contents")
        .getChildFile("Resources");
#else
    // Without an application bundle, "Localization" and "documentation" lie beside the program.
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
#endif
}
} // namespace

juce::File GetDocumentsFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("DORQ Pedalyx");
}

juce::File GetLegacyAppFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support")
        .getChildFile("DORQ Pedalyx")
        .getChildFile("VXMMacApplication");
}

std::string GetSetting(const std::string& key)
{
    if (key == installPathSetting)
        return getResourcesFolder().getFullPathName().toStdString();
    return {};
}

std::string GetLocalisationFile()
{
    return JoinPath(GetSetting(installPathSetting), {"Localization", "strings.trans"});
}

std::string JoinPath(std::string path, const std::vector<const char*>& pieces)
{
    for (const char* piece : pieces)
    {
        if (piece == nullptr)
            break;

        // "/app" with "a" and "b" gives "/app/a/b", and "/app/" gives the same. An empty path also
        // gets the "/", so its result is "/a/b", an absolute path.
        if (path.empty() || (path.back() != '/' && path.back() != '\\'))
            path += '/';
        path += piece;
    }
    return path;
}

std::string GetLanguage()
{
    debugLog("WARNING: AppUtils::GetLanguage() not implemented - defaulting to 'en'!\n");
    const auto language = GetSetting("language");
    return language.empty() ? "en" : language;
}

std::string GetDocumentationFile(const std::string& language)
{
    if (language == "en")
        return JoinPath(GetSetting(installPathSetting), {"documentation", "en", "Dorq Pedalyx Reference Guidel_e.pdf"});
    return JoinPath(GetSetting(installPathSetting), {"documentation", "jp", "Dorq Pedalyx Reference Guidel_j.pdf"});
}
} // namespace AppUtils
