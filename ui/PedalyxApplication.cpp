/*
 * Brings the program up and takes it down. Start-up goes from settings to language, then fonts,
 * then the main window, since the later steps read what the earlier ones set. A quit request
 * disconnects the pedal and closes dialogs, and is repeated by a timer until a pass finds no modal
 * component open.
 */
#include "ui/PedalyxApplication.h"

#include "devicemodel/PX.h"
#include "library/AppSettings.h"
#include "library/AppUtils.h"
#include "library/LibraryServices.h"
#include "ui/MainWindow.h"
#include "ui/PedalyxLookAndFeel.h"

namespace
{
// Asks the settings at each call instead of caching, so the typeface names below follow the stored
// language.
bool isJapanese()
{
    return AppSettings::getLanguage(AppSettings::missingLanguage) == "ja";
}

constexpr const char* unicodeFace = "Arial Unicode MS";
} // namespace

juce::String getDefaultSansSerifTypefaceName()
{
    return isJapanese() ? unicodeFace : "Lucida Grande";
}

juce::String getDefaultSerifTypefaceName()
{
    return isJapanese() ? unicodeFace : "Times New Roman";
}

juce::String getDefaultMonospacedTypefaceName()
{
    return isJapanese() ? unicodeFace : "Menlo";
}

juce::String getDefaultFallbackTypefaceName()
{
    return unicodeFace;
}

PedalyxApplication::PedalyxApplication()
{
    connectLibraryToDeviceModel();
}

PedalyxApplication::~PedalyxApplication()
{
    // shutdown clears the flag, so the settings are closed here only if initialise opened them and
    // shutdown did not run.
    if (ownsSettings)
        AppSettings::close();
    mainWindow = nullptr;
}

const juce::String PedalyxApplication::getApplicationName()
{
    return applicationName;
}

const juce::String PedalyxApplication::getApplicationVersion()
{
    return applicationVersion;
}

bool PedalyxApplication::moreThanOneInstanceAllowed()
{
    return false;
}

void PedalyxApplication::anotherInstanceStarted(const juce::String&)
{
}

PedalyxApplication* PedalyxApplication::getRunningInstance()
{
    return dynamic_cast<PedalyxApplication*>(juce::JUCEApplicationBase::getInstance());
}

juce::String PedalyxApplication::settleLanguageAndTranslations()
{
    const auto language = AppSettings::settleLanguage();

    // Without a mapping, translated texts come out as their source strings. In the "ja" case, a
    // translation file that does not exist leaves the current mapping as it was.
    if (language == "ja")
        installJapaneseTranslations();
    else
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    return language;
}

void PedalyxApplication::installJapaneseTranslations()
{
    const auto path = juce::String::fromUTF8(AppUtils::GetLocalisationFile().c_str());
    // The absolute-path test comes first because juce::File expects a full path. The framework
    // takes ownership of the new table; false makes its keys case-sensitive.
    if (path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile())
        juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(juce::File(path), false));
}

void PedalyxApplication::initialise(const juce::String&)
{
    AppSettings::open(AppSettings::getFileOptions());
    ownsSettings = true;

    settleLanguageAndTranslations();

    // Must come before the window is built, because getAppFont picks its typeface from this
    // source.
    setAppLanguageSource([] { return AppSettings::getLanguage(AppSettings::missingLanguage); });
    MainWindow::getSharedLookAndFeel().setDefaultTypefaceNames(
        getDefaultSansSerifTypefaceName(), getDefaultSerifTypefaceName(), getDefaultMonospacedTypefaceName());
    // The fallback name is global to the framework and is swapped for an installed family here,
    // once; the other three are resolved at each font request.
    juce::Font::setFallbackFontName(resolveTypefaceName(getDefaultFallbackTypefaceName()));

    mainWindow = std::make_unique<MainWindow>(applicationName);
}

void PedalyxApplication::shutdown()
{
    // The window's content stops the device link and joins the server connection's threads, the last
    // readers of the settings, before the settings go.
    mainWindow = nullptr;
    // A fade still running (a dropped drag's image) has a window of its own: it goes while the
    // display is open, not in the framework's late clean-up after the display has closed.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);

    if (ownsSettings)
    {
        AppSettings::close();
        ownsSettings = false;
    }
}

bool PedalyxApplication::disconnectAndCloseDialogs(PX& device)
{
    device.Disconnect();

    // Counted before cancelling: cancelled components no longer count as modal, though their
    // callbacks still have to run.
    const int open = juce::ModalComponentManager::getInstance()->getNumModalComponents();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    return open == 0;
}

void PedalyxApplication::systemRequestedQuit()
{
    if (disconnectAndCloseDialogs(*PX::getInstance()))
        quit();
    else
        new AsyncQuitRetrier();
}

PedalyxApplication::AsyncQuitRetrier::AsyncQuitRetrier(std::function<void()> retryFunction)
    : retry(std::move(retryFunction))
{
    startTimer(quitRetryDelayMs);
}

void PedalyxApplication::AsyncQuitRetrier::timerCallback()
{
    stopTimer();
    // The function is moved to a local because the member dies with the object; nothing after the
    // delete may touch a member.
    auto again = std::move(retry);
    delete this;

    if (again)
        again();
    else if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
