#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MainWindow;
class PX;

// The typeface names the framework's default fonts resolve to: all "Arial Unicode MS" while the stored
// language is "ja", otherwise the Latin faces below (the fallback is "Arial Unicode MS" either way).
juce::String getDefaultSansSerifTypefaceName();
juce::String getDefaultSerifTypefaceName();
juce::String getDefaultMonospacedTypefaceName();
juce::String getDefaultFallbackTypefaceName();

// The application object: one instance per user, the language settled at start-up, a quit that
// disconnects the pedal first, and a fixed shut-down order (window, then settings).
class PedalyxApplication : public juce::JUCEApplication
{
public:
    static constexpr const char* applicationName = "DORQ Pedalyx";
    static constexpr const char* applicationVersion = "3.0.0.35";

    PedalyxApplication();
    ~PedalyxApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    MainWindow* getMainWindow() const { return mainWindow.get(); }

    // The running application object, if there is one.
    static PedalyxApplication* getRunningInstance();

    // Settles the "language" setting and the translation table (start-up steps 5 to 7); gives the
    // settled language.
    static juce::String settleLanguageAndTranslations();
    // Makes the translation file's table (when there is one) the current one.
    static void installJapaneseTranslations();

    // The quit request's work: disconnects the pedal (waiting for it), then closes every modal
    // component. True when none was open, so the message loop may stop; false when some were closed
    // and the request is to run again.
    static bool disconnectAndCloseDialogs(PX& device);

    static constexpr int quitRetryDelayMs = 200;

    // Runs the quit request again 200 ms after it closed dialogs, and deletes itself.
    class AsyncQuitRetrier : private juce::Timer
    {
    public:
        explicit AsyncQuitRetrier(std::function<void()> retry = {});

    private:
        void timerCallback() override;

        std::function<void()> retry;
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
    bool ownsSettings = false;
};
