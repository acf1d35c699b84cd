/*
 * Keeps one framework properties object behind a mutex and reads and writes the application's
 * settings through it. The typed readers and setters go through withUserSettings, which holds the
 * lock while it checks for an open file and runs a lambda on it. A reader starts from its default
 * and lets the lambda overwrite it, so a closed store needs no branch of its own; a setter then
 * changes nothing. A value can be stored only between open() and close().
 */
#include "library/AppSettings.h"

#include "common/Constants.h"
#include "library/AppUtils.h"

#include <memory>
#include <mutex>

namespace AppSettings
{
namespace
{
// The object exists before it has storage parameters, so hasOptions records whether open() has
// run. Both fields are guarded by mutex.
struct Store
{
    std::mutex mutex;
    std::unique_ptr<juce::ApplicationProperties> properties = std::make_unique<juce::ApplicationProperties>();
    bool hasOptions = false;
};

Store& store()
{
    // Built on first use, so a caller in another file's static initialisation gets a finished
    // store whatever the order of the files.
    static Store instance;
    return instance;
}

// Made during static initialisation, as the rest of the program expects the object to exist early.
[[maybe_unused]] const bool storeMadeEarly = (store(), true);

// Runs the function on the user settings under the store's lock; false when there is no file yet.
template <typename Function> bool withUserSettings(Function&& function)
{
    // The lock is held while the function runs and is not recursive: a function passed in must not
    // call anything else here that locks the store.
    auto& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.properties == nullptr || !s.hasOptions)
        return false;

    if (auto* settings = s.properties->getUserSettings())
    {
        function(*settings);
        return true;
    }
    return false;
}
} // namespace

juce::PropertiesFile::Options getFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "DORQ Pedalyx";
    options.filenameSuffix = "settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

juce::ApplicationProperties* getApplicationProperties()
{
    auto& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The lock covers only the reading of the pointer. close() destroys the object, so a caller
    // must not keep the pointer past it.
    return s.properties.get();
}

void open(const juce::PropertiesFile::Options& options)
{
    auto& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.properties == nullptr)
        s.properties = std::make_unique<juce::ApplicationProperties>();
    else
        s.properties->closeFiles();

    s.properties->setStorageParameters(options);
    s.hasOptions = true;
}

void close()
{
    // Taken out under the lock but destroyed after it is released, so a reader arriving during the
    // write finds null and answers its default instead of waiting for the disk.
    std::unique_ptr<juce::ApplicationProperties> closing;
    {
        auto& s = store();
        std::lock_guard<std::mutex> lock(s.mutex);
        closing = std::move(s.properties);
        s.hasOptions = false;
    }
    // The framework writes pending changes when the file object goes.
    closing.reset();
}

bool isOpen()
{
    auto& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.properties != nullptr && s.hasOptions;
}

juce::String getLanguage(const juce::String& defaultLanguage)
{
    // Starting from the marker lets one comparison cover a closed store, a missing key and a
    // stored marker.
    juce::String language = missingLanguage;
    withUserSettings([&](juce::PropertiesFile& settings)
                     { language = settings.getValue(constants::settingLanguage, missingLanguage); });
    return language == missingLanguage ? defaultLanguage : language;
}

void setLanguage(const juce::String& language)
{
    withUserSettings([&](juce::PropertiesFile& settings) { settings.setValue(constants::settingLanguage, language); });
}

juce::String settleLanguage()
{
    auto language = getLanguage(missingLanguage);
    if (language == missingLanguage)
        language = juce::String::fromUTF8(AppUtils::GetLanguage().c_str());

    setLanguage(language);
    return language;
}

int getIntValue(const juce::String& key, int defaultValue)
{
    int value = defaultValue;
    withUserSettings([&](juce::PropertiesFile& settings) { value = settings.getIntValue(key, defaultValue); });
    return value;
}

bool isNotifyNewAppOn()
{
    return getIntValue(constants::settingNotifyNewApp, 1) != 0;
}

bool isNotifyNewFirmwareOn()
{
    return getIntValue(constants::settingNotifyNewFirmware, 1) != 0;
}

void setNotifyNewApp(bool shouldNotify)
{
    withUserSettings([&](juce::PropertiesFile& settings)
                     { settings.setValue(constants::settingNotifyNewApp, shouldNotify); });
}

void setNotifyNewFirmware(bool shouldNotify)
{
    withUserSettings([&](juce::PropertiesFile& settings)
                     { settings.setValue(constants::settingNotifyNewFirmware, shouldNotify); });
}
} // namespace AppSettings
