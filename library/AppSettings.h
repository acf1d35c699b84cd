#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The application's user settings: one framework properties file with three keys. The object exists
// from static initialisation on but has no file until open() gives it its options; close() saves and
// deletes it. The typed readers below may be called from any thread: before open() and after close()
// they answer the reader's default, and a close() waits for a read in progress.
namespace AppSettings
{
// A stored language equal to this text counts as missing.
inline constexpr const char* missingLanguage = "<nonexist>";

// The file options of the application: named after it, suffix "settings", the framework's defaults
// otherwise (per user, saved 3000 ms after a change, XML).
juce::PropertiesFile::Options getFileOptions();

// The process-wide settings object; null only after close().
juce::ApplicationProperties* getApplicationProperties();

// Gives the settings object its options (making a new one after close()).
void open(const juce::PropertiesFile::Options& options);

// Writes unsaved changes and deletes the settings object.
void close();

bool isOpen();

// The stored language; a missing one, or one stored as "<nonexist>", gives the reader's default.
juce::String getLanguage(const juce::String& defaultLanguage);
void setLanguage(const juce::String& language);

// Start-up: the stored language, or AppUtils::GetLanguage when there is none, written back either way.
juce::String settleLanguage();

int getIntValue(const juce::String& key, int defaultValue);

// The two notices: on unless stored as 0.
bool isNotifyNewAppOn();
bool isNotifyNewFirmwareOn();
void setNotifyNewApp(bool shouldNotify);
void setNotifyNewFirmware(bool shouldNotify);
} // namespace AppSettings
