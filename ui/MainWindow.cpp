/*
 * Builds the main window around MainContentComponent and manages what the application shares
 * through it: the command manager, created on first request, and the default look and feel. The
 * constructor sets the look and feel, adds the menu bar and the content, then connects menus,
 * commands and key presses to the manager. The destructor undoes these links before the manager is
 * deleted. Menu choices and shortcuts both reach MainContentComponent::perform() through that
 * manager.
 */
#include "ui/MainWindow.h"

#include "library/AppSettings.h"
#include "ui/MainContentComponent.h"
#include "ui/PedalyxApplication.h"

namespace
{
juce::ApplicationCommandManager* commandManager = nullptr;

#if JUCE_MAC
constexpr bool hasApplicationMenu = true;
#else
constexpr bool hasApplicationMenu = false;
#endif
} // namespace

juce::ApplicationCommandManager& MainWindow::getApplicationCommandManager()
{
    // Once the window has deleted the manager, another call makes a new one;
    // hasApplicationCommandManager() tests for it without creating it.
    if (commandManager == nullptr)
        commandManager = new juce::ApplicationCommandManager();
    return *commandManager;
}

bool MainWindow::hasApplicationCommandManager()
{
    return commandManager != nullptr;
}

void MainWindow::deleteApplicationCommandManager()
{
    delete commandManager;
    commandManager = nullptr;
}

juce::ApplicationProperties* MainWindow::getApplicationProperties()
{
    return AppSettings::getApplicationProperties();
}

PedalyxLookAndFeel& MainWindow::getSharedLookAndFeel()
{
    static PedalyxLookAndFeel lookAndFeel;
    return lookAndFeel;
}

MainWindow::MainWindow(const juce::String& name) : MainWindow(name, nullptr)
{
}

MainWindow::MainWindow(const juce::String& name, MainContentComponent* content)
    : juce::DocumentWindow(name, juce::Colour(211, 211, 211), juce::DocumentWindow::allButtons, true),
      editMenuTitle(juce::translate("Edit")), helpMenuTitle(juce::translate("Help"))
{
    auto& lookAndFeel = getSharedLookAndFeel();
    lookAndFeel.setUsingNativeAlertWindows(false);
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

    setUsingNativeTitleBar(true);

#if !JUCE_MAC
    // The menu bar lives inside the window here; in place before the content, so the window grows to
    // hold both.
    setApplicationCommandManagerToWatch(&getApplicationCommandManager());
    setMenuBar(this);
#endif

    // The window takes ownership, and the true makes it adopt the content's size. A content made
    // here is built after the default look and feel is set.
    setContentOwned(content != nullptr ? content : new MainContentComponent(), true);

    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, 32768, 32768);

    // The size stays as it is; this only centres the window.
    centreWithSize(getWidth(), getHeight());
    setVisible(true);

    auto& commands = getApplicationCommandManager();
    setApplicationCommandManagerToWatch(&commands);
    // The one window's content serves every command, whichever component has the focus (or none,
    // as on a desktop without a window manager).
    commands.setFirstCommandTarget(getMainContent());

#if JUCE_MAC
    juce::PopupMenu extraItems;
    extraItems.addCommandItem(&commands, AppCommandIds::about);
    extraItems.addCommandItem(&commands, AppCommandIds::preferences);
    juce::MenuBarModel::setMacMainMenu(this, &extraItems);
#endif

    // Lets the default key presses set in getCommandInfo() work in this window.
    addKeyListener(commands.getKeyMappings());
}

MainWindow::~MainWindow()
{
#if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu(nullptr);
#else
    setMenuBar(nullptr);
#endif
    if (commandManager != nullptr)
        removeKeyListener(commandManager->getKeyMappings());

    // The content is the first command target, so the manager lets go of it before it is deleted.
    // The manager goes last, after the content and the menu model have stopped using it.
    if (commandManager != nullptr)
        commandManager->setFirstCommandTarget(nullptr);
    clearContentComponent();
    setApplicationCommandManagerToWatch(nullptr);
    deleteApplicationCommandManager();

    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

MainContentComponent* MainWindow::getMainContent() const
{
    return dynamic_cast<MainContentComponent*>(getContentComponent());
}

void MainWindow::closeButtonPressed()
{
    // Asks the application to quit instead of closing the window here.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

juce::StringArray MainWindow::getMenuBarNames()
{
    return {editMenuTitle, helpMenuTitle};
}

juce::PopupMenu MainWindow::getMenuForIndex(int menuIndex, const juce::String&)
{
    // The indices follow getMenuBarNames(): 0 is Edit, 1 is Help. Where there is an application
    // menu, it holds Preferences and About, so they are left out here.
    auto& commands = getApplicationCommandManager();
    juce::PopupMenu menu;
    if (menuIndex == 0)
    {
        menu.addCommandItem(&commands, AppCommandIds::undo);
        if (!hasApplicationMenu)
        {
            menu.addSeparator();
            menu.addCommandItem(&commands, AppCommandIds::preferences);
        }
    }
    else if (menuIndex == 1)
    {
        menu.addCommandItem(&commands, AppCommandIds::manual);
        menu.addCommandItem(&commands, AppCommandIds::updateHistory);
        if (!hasApplicationMenu)
        {
            menu.addSeparator();
            menu.addCommandItem(&commands, AppCommandIds::about);
        }
    }
    return menu;
}

// Empty because the menus hold command items, which the command manager invokes itself.
void MainWindow::menuItemSelected(int, int)
{
}
