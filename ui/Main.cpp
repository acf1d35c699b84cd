#include <juce_gui_basics/juce_gui_basics.h>

// Application entry. The window's content is built up by the main window's own unit as it grows.
class PedalyxApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "DORQ Pedalyx"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise(const juce::String&) override { mainWindow = std::make_unique<Window>(getApplicationName()); }
    void shutdown() override { mainWindow = nullptr; }
    void systemRequestedQuit() override { quit(); }

private:
    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window(const juce::String& name)
            : juce::DocumentWindow(name, juce::Colour(26, 30, 36), juce::DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar(true);
            setResizable(true, true);
            centreWithSize(1280, 800);
            setVisible(true);
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
    };

    std::unique_ptr<Window> mainWindow;
};

START_JUCE_APPLICATION(PedalyxApplication)
