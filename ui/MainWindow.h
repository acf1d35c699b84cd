#pragma once

#include "ui/PedalyxLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainContentComponent;

// The application's ids of its commands.
namespace AppCommandIds
{
constexpr juce::CommandID about = 0x2100;
constexpr juce::CommandID preferences = 0x2101;
constexpr juce::CommandID manual = 0x2102;
constexpr juce::CommandID updateHistory = 0x2103;
constexpr juce::CommandID undo = 0x3100;
} // namespace AppCommandIds

// The application's only document window: installs the look and feel, owns the main content, and
// shows the "Edit" and "Help" menus. Where the platform has no application menu, About sits at the
// end of "Help" and Preferences... at the end of "Edit".
class MainWindow : public juce::DocumentWindow, public juce::MenuBarModel
{
public:
    explicit MainWindow(const juce::String& name);
    // With the given content (owned from here on) in place of one over the process-wide objects.
    MainWindow(const juce::String& name, MainContentComponent* content);
    ~MainWindow() override;

    void closeButtonPressed() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int menuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    MainContentComponent* getMainContent() const;

    // The process-wide command manager, made on first use and deleted with the window.
    static juce::ApplicationCommandManager& getApplicationCommandManager();
    // Whether the command manager exists at the moment (tests).
    static bool hasApplicationCommandManager();
    // Deletes the command manager (the window's destructor; tests that build content without a window).
    static void deleteApplicationCommandManager();

    // The process-wide settings object.
    static juce::ApplicationProperties* getApplicationProperties();

    // The one look and feel of the application, made on first use and destroyed at process exit.
    static PedalyxLookAndFeel& getSharedLookAndFeel();

    static constexpr int minimumWidth = 1140;
    static constexpr int minimumHeight = 640;

private:
    juce::String editMenuTitle;
    juce::String helpMenuTitle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
