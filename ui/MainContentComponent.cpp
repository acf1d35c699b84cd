/*
 * Joins the pages, the navigation bar and the application's commands to the device model and the
 * server connection. The server's information starts the device; device states then come back
 * through deviceStateChanged(), which posts each one to updateForDeviceState() on the message
 * thread. A tab change swaps the child page and tells a connected device to enter or leave its
 * editor mode, and a Connected state repeats the entry when the Editor page is already showing.
 * Notices are posted through showMessageDialog(). Posted work carries a copy of the alive flag and
 * does nothing once the destructor has cleared it.
 */
#include "ui/MainContentComponent.h"

#include "common/DebugLog.h"
#include "library/AppSettings.h"
#include "library/AppUtils.h"
#include "library/SharedUndo.h"
#include "ui/AboutComponent.h"
#include "ui/MainWindow.h"
#include "ui/PXDialogComponent.h"
#include "ui/PedalyxApplication.h"
#include "ui/SettingsComponent.h"
#include "ui/SystemOpener.h"

namespace
{
const char* stateName(DeviceState state)
{
    switch (state)
    {
    case DeviceState::Offline:
        return "Offline";
    case DeviceState::Loading:
        return "Loading";
    case DeviceState::UpgradingFx:
        return "UpgradingFx";
    case DeviceState::Connected:
        return "Connected";
    case DeviceState::Disconnected:
        return "Disconnected";
    case DeviceState::Unloading:
        return "Unloading";
    case DeviceState::Error:
        return "Error";
    }
    // Reached only by a value outside the states listed above.
    return "?";
}

constexpr int noticeWidth = 352;
} // namespace

MainContentComponent::MainContentComponent() : MainContentComponent(NavBarComponent::getProcessWideObjects())
{
}

MainContentComponent::MainContentComponent(NavBarComponent::ProcessWideObjects objects)
    : MainContentComponent(objects.server, objects.device)
{
}

// newsPage is given the address of patchPage's pool, so patchPage must stay declared before
// newsPage in the class: members are constructed in declaration order and destroyed in reverse.
MainContentComponent::MainContentComponent(ServerConnection& serverConnection, PX& deviceModel)
    : server(serverConnection), device(deviceModel), navBar(serverConnection, deviceModel),
      effectPage(serverConnection, deviceModel), patchPage(deviceModel), editorPage(deviceModel),
      newsPage(serverConnection, deviceModel, &patchPage.getPatchPool()),
      alive(std::make_shared<std::atomic<bool>>(true))
{
    addAndMakeVisible(navBar);
    addAndMakeVisible(effectPage);
    // These pages are not children yet; a tab change adds the chosen one. Their visible flag
    // matters all the same, because the Undo command and the state handling ask isVisible().
    for (juce::Component* page : std::initializer_list<juce::Component*>{&patchPage, &editorPage, &newsPage})
        page->setVisible(false);
    loadingIndicator.setVisible(false);

    navBar.addChangeListener(this);

    // Calls resized(), which lays out all four pages, those that are not children included, so a
    // page already has its bounds when its tab is first chosen.
    setSize(initialWidth, initialHeight);

    MainWindow::getApplicationCommandManager().registerAllCommandsForTarget(this);

    // Listening begins before the connection starts, so its first notification is not missed.
    server.addListener(this);
    server.start();

    device.addListener(this);
}

MainContentComponent::~MainContentComponent()
{
    alive->store(false);
    // The device stops first: that ends a hand-over to this thread that a server notification may be
    // waiting in (the first Initialize opens the ports here), and removing a listener waits for its
    // notifications to end.
    device.Stop();
    device.removeListener(this);
    server.removeListener(this);
    server.stop();

    navBar.removeChangeListener(this);
    closeUpgradingNotice();
}

int MainContentComponent::deviceStateValue() const
{
    return static_cast<int>(device.getState());
}

// An index that is not one of the three named tabs gives the effect page, so there is a page to
// return for every argument.
juce::Component& MainContentComponent::getPage(int index)
{
    switch (index)
    {
    case NavBarComponent::patchTabIndex:
        return patchPage;
    case NavBarComponent::editorTabIndex:
        return editorPage;
    case NavBarComponent::newsTabIndex:
        return newsPage;
    default:
        return effectPage;
    }
}

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(16.0f, juce::Font::plain));
    g.drawText("Pedalyx 3", getLocalBounds(), juce::Justification::centred, true);
}

void MainContentComponent::resized()
{
    navBar.setBounds(0, 0, getWidth(), NavBarComponent::height);
    for (auto* page : std::initializer_list<juce::Component*>{&effectPage, &patchPage, &editorPage, &newsPage})
        page->setBounds(0, NavBarComponent::height, getWidth(), getHeight() - NavBarComponent::height);
}

void MainContentComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &navBar)
        return;

    const int tab = navBar.getSelectedTab();
    for (auto* page : std::initializer_list<juce::Component*>{&effectPage, &patchPage, &editorPage, &newsPage})
    {
        // All four are taken out without asking which one was shown, so this also works when the
        // same tab is reported again.
        page->setVisible(false);
        removeChildComponent(page);
    }

    auto& shown = getPage(tab);
    addAndMakeVisible(shown);

    auto& commands = MainWindow::getApplicationCommandManager();
    if (tab == NavBarComponent::editorTabIndex && device.isConnected())
    {
        // Device mode and patch selection follow the tab only while connected; a tab chosen
        // earlier is caught up by the Connected case of updateForDeviceState().
        device.EnterEditorPage();
        editorPage.selectCurrentPatch(true);
        commands.commandStatusChanged();
        return;
    }

    if (device.isConnected())
    {
        // Sent at each change to another tab while connected, also when the previous page was not
        // the editor.
        device.LeaveEditorPage();
        editorPage.clearPatchSelection();
    }
    commands.commandStatusChanged();
}

//==============================================================================
void MainContentComponent::deviceStateChanged()
{
    // The state is read at the notification, not when the posted call runs, so Loading followed by
    // Connected can still be handled as two states when the message thread is late.
    const auto state = device.getState();
    // The lambda's own shared pointer keeps the flag readable after the component is gone, so the
    // flag has to be tested before this is used.
    juce::MessageManager::callAsync(
        [this, state, alive = alive]
        {
            if (alive->load())
                updateForDeviceState(state);
        });
}

// Clears what belongs to other states first, then reacts to this one, then logs it and repaints
// the shown page. It runs later than the notification, so the device may already have moved on
// from the state passed in.
void MainContentComponent::updateForDeviceState(DeviceState state)
{
    if (state != DeviceState::Loading && loadingIndicator.isVisible())
    {
        loadingIndicator.setVisible(false);
        removeChildComponent(&loadingIndicator);
    }
    // The notice has no buttons: it goes as soon as the modules are written, whatever the outcome.
    if (state != DeviceState::UpgradingFx)
        closeUpgradingNotice();

    switch (state)
    {
    case DeviceState::Loading:
    {
        // The same place as LoadingIndicatorComponent::boundsWithin() gives, worked out here in
        // double: at 1280 x 700, x = 560 * 0.25 = 140 and y = 350 - 50 = 300. A change to one
        // belongs in the other too.
        const double w = getWidth(), h = getHeight();
        const int x = (int)((w - std::min(w, 720.0)) * 0.25);
        const int y = (int)(h * 0.5 - 50.0);
        loadingIndicator.setBounds(x, y, 100, 100);
        addAndMakeVisible(loadingIndicator);
        break;
    }
    case DeviceState::UpgradingFx:
        // A repeated UpgradingFx keeps the notice that is open. The SafePointer turns null when
        // the dialog is deleted elsewhere, and a new one can then open.
        if (upgradingNotice == nullptr)
            upgradingNotice = launchDialog(new PXDialogComponent(juce::translate("Updating Effects..."), false, false),
                                           juce::translate(PedalyxApplication::applicationName), noticeWidth, 124);
        break;
    case DeviceState::Connected:
        // Only while it still is: a disconnect may have followed before this ran.
        if (editorPage.isVisible() && device.isConnected())
        {
            // Catches up on an Editor tab chosen before the device was connected, or left open
            // across a reconnect; changeListenerCallback() sends nothing without a connection.
            device.EnterEditorPage();
            editorPage.selectCurrentPatch(false);
        }
        effectPage.repaint();
        break;
    case DeviceState::Disconnected:
        // Ends every modal component, not just this class's notices: an open About or Preferences
        // window goes too.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        break;
    case DeviceState::Offline:
    case DeviceState::Unloading:
    case DeviceState::Error:
        break;
    }

    // The error text is read when this runs, while the state is the one from the notification.
    if (state == DeviceState::Error)
        debugLog("State changed to <Error>: %s!", device.getLastError().c_str());
    else
        debugLog("State changed to <%s>!", stateName(state));

    for (auto* page : std::initializer_list<juce::Component*>{&effectPage, &patchPage, &editorPage, &newsPage})
        if (page->isVisible())
            page->repaint();
}

void MainContentComponent::closeUpgradingNotice()
{
    // The member is cleared before the notice is ended, so another call finds nothing to close. A
    // modal notice is ended through its modal state; one that is not modal is deleted directly.
    if (auto* notice = upgradingNotice.getComponent())
    {
        upgradingNotice = nullptr;
        if (notice->isCurrentlyModal())
            notice->exitModalState(0);
        else
            delete notice;
    }
}

void MainContentComponent::effectListChanged()
{
    juce::MessageManager::callAsync(
        [this, alive = alive]
        {
            if (alive->load())
                effectPage.repaint();
        });
}

// Lists one to ten updates by name and gives just the count for none or for more than ten. That
// bounds the height: ten entries take 40 * 10 + 44 = 444 px.
MainContentComponent::Notice MainContentComponent::describeUpdatedEffects(const std::vector<VxmUpdateInfo>& updates)
{
    const auto n = updates.size();
    if (n == 0 || n > 10)
        return {juce::String((int)n) + " " + juce::translate("Effects were successfully updated."), 124};

    juce::String text;
    for (const auto& update : updates)
        text << juce::String::fromUTF8(update.name.c_str()) << ": version "
             << juce::String::fromUTF8(update.deviceVersion.c_str()) << " to "
             << juce::String::fromUTF8(update.writtenVersion.c_str()) << "\n\n";
    // 124 is also what the formula gives for two entries (40 * 2 + 44), so one entry gets the same
    // height as two, and three get 164.
    return {text, n < 3 ? 124 : 40 * (int)n + 44};
}

void MainContentComponent::effectsUpdated(std::vector<VxmUpdateInfo> updates)
{
    const auto notice = describeUpdatedEffects(updates);
    showMessageDialog(notice.text, juce::translate("Updated Effects"), notice.height);
}

void MainContentComponent::fileSystemResult(int result)
{
    // Only 0 raises the notice; other results pass without a message.
    if (result == 0)
        showMessageDialog(juce::translate("The number of files in device has exceeded the maximum limit."),
                          juce::translate("Error"), 124);
}

void MainContentComponent::showMessageDialog(const juce::String& message, const juce::String& title, int height)
{
    // Text, title and height are copied into the call, since the caller's strings may be gone when
    // it runs.
    juce::MessageManager::callAsync(
        [this, message, title, height, alive = alive]
        {
            if (alive->load())
                messageDialogCallback(message, title, height);
        });
}

void MainContentComponent::messageDialogCallback(const juce::String& message, const juce::String& title, int height)
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    launchDialog(new PXDialogComponent(message, true, false), title, noticeWidth, height);
}

void MainContentComponent::serverInfoReceived()
{
    // Called directly on the notifying thread, unlike the posted reactions. The first call may
    // wait for the message thread, which is why the destructor stops the device before it removes
    // the server listener.
    device.Initialize();
}

void MainContentComponent::getLanguage(std::string& language)
{
    // The answer goes out through the reference, so it has to be set before this returns and
    // cannot be posted to the message thread.
    language = AppSettings::getLanguage(AppSettings::missingLanguage).toStdString();
}

//==============================================================================
juce::ApplicationCommandTarget* MainContentComponent::getNextCommandTarget()
{
    // Passes the search for a command's target on to the parent components.
    return findFirstTargetParentComponent();
}

void MainContentComponent::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    // An id listed here needs a case in both getCommandInfo() and perform().
    commands.addArray({AppCommandIds::about, AppCommandIds::preferences, AppCommandIds::manual,
                       AppCommandIds::updateHistory, AppCommandIds::undo});
}

void MainContentComponent::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const juce::String general = "General";
    switch (commandID)
    {
    case AppCommandIds::about:
        result.setInfo(juce::translate("About"), "Shows about box", general, 0);
        break;
    case AppCommandIds::preferences:
        result.setInfo(juce::translate("Preferences..."), "Shows the settings window", general, 0);
        result.addDefaultKeypress(',', juce::ModifierKeys::commandModifier);
        break;
    case AppCommandIds::manual:
        result.setInfo(juce::String(PedalyxApplication::applicationName) + " " + juce::translate("Manual"),
                       "Shows help docs", general, 0);
        result.addDefaultKeypress('h', juce::ModifierKeys::commandModifier);
        break;
    case AppCommandIds::updateHistory:
        result.setInfo(juce::translate("Update History"), "Shows app update info", general, 0);
        break;
    case AppCommandIds::undo:
        result.setInfo(juce::translate("Undo"), "Undo action", general, 0);
        result.addDefaultKeypress('z', juce::ModifierKeys::commandModifier);
        // Worked out afresh at each query; changeListenerCallback() calls commandStatusChanged()
        // after a tab switch so that the menus follow it.
        result.setActive(patchPage.isVisible() && SharedUndo::getUndoManager()->canUndo());
        break;
    default:
        break;
    }
}

juce::String MainContentComponent::getUpdateHistoryAddress(const juce::String& serverBaseUrl,
                                                           const juce::String& language)
{
    // A missing slash is added, so a base with or without one gives the same address.
    auto base = serverBaseUrl;
    if (!base.endsWithChar('/'))
        base << "/";
    return base + (language != "en" ? "archive/VXMM/EffectUpateHistory/Effect_Update_History_JP.pdf"
                                    : "archive/VXMM/EffectUpateHistory/Effect_Update_History_EN.pdf");
}

// True means the command was taken, even when nothing opened, as with a manual that is not found;
// an id without a case gives false.
bool MainContentComponent::perform(const InvocationInfo& info)
{
    switch (info.commandID)
    {
    case AppCommandIds::about:
    {
        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = juce::translate("About");
        auto* content = new AboutComponent(device);
        // The dialog owns the content, and launchAsync() gives a window that deletes itself when
        // closed, so neither pointer is kept.
        options.content.setOwned(content);
        options.useNativeTitleBar = true;
        options.resizable = false;
        options.escapeKeyTriggersCloseButton = true;
        options.componentToCentreAround = nullptr;
        // The window was sized before its title bar was known; keep the content at its size.
        if (auto* dialog = options.launchAsync())
            dialog->setContentComponentSize(700, 400);
        return true;
    }
    case AppCommandIds::preferences:
    {
        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = juce::translate("Preferences");
        options.dialogBackgroundColour = juce::Colour(28, 32, 38);
        auto* content = new SettingsComponent();
        options.content.setOwned(content);
        options.useNativeTitleBar = false;
        options.resizable = false;
        options.escapeKeyTriggersCloseButton = true;
        options.componentToCentreAround = nullptr;
        if (auto* dialog = options.launchAsync())
            dialog->setContentComponentSize(535, 350);
        return true;
    }
    case AppCommandIds::manual:
    {
        const auto language = AppSettings::getLanguage("en");
        const auto path = juce::String::fromUTF8(AppUtils::GetDocumentationFile(language.toStdString()).c_str());
        // isAbsolutePath() is tested before a juce::File is made, because its constructor expects
        // an absolute path; an empty or relative path stops here.
        if (path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile())
            SystemOpener::open(path);
        return true;
    }
    case AppCommandIds::updateHistory:
        SystemOpener::open(
            getUpdateHistoryAddress(server.getOptions().endpoints.serverBaseUrl, AppSettings::getLanguage("en")));
        return true;
    case AppCommandIds::undo:
        // The same shared manager that getCommandInfo() asks whether there is anything to undo.
        SharedUndo::getUndoManager()->undo();
        return true;
    default:
        return false;
    }
}
