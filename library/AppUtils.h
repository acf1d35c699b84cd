#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Where the application's folders and installed files are. Nothing is stored; every call computes its
// answer afresh, and no folder is created here.
namespace AppUtils
{
// The documents folder's "DORQ Pedalyx": root of the patch pool, the clipboard and news downloads.
juce::File GetDocumentsFolder();

// The former application's folder, from which the patch pool imports once.
juce::File GetLegacyAppFolder();

// "InstallPath" gives the resources folder (UTF-8); every other key the empty text.
std::string GetSetting(const std::string& key);

std::string GetLocalisationFile();

// Appends each piece, putting a "/" before it unless the path already ends in "/" or "\". A null piece
// ends the list early.
std::string JoinPath(std::string path, const std::vector<const char*>& pieces);

// The default user-interface language: "en".
std::string GetLanguage();

// The English manual for exactly "en", the Japanese one for every other language.
std::string GetDocumentationFile(const std::string& language);

inline constexpr const char* installPathSetting = "InstallPath";
} // namespace AppUtils
