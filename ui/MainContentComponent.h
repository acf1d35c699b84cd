#pragma once

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "ui/EditorPageComponent.h"
#include "ui/EffectPageComponent.h"
#include "ui/LoadingIndicatorComponent.h"
#include "ui/NavBarComponent.h"
#include "ui/NewsPageComponent.h"
#include "ui/PatchPageComponent.h"
#include "ui/StatusPageComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The main window's content: the navigation bar, the four pages (one shown at a time) and the loading
// indicator. It switches the pedal in and out of editor mode with the Editor page, shows the device
// state and the device model's notices, starts the device link once the server connection has its
// information, answers the connection's language query, and serves the application's commands.
//
// Notifications arrive on other threads (the MIDI input thread among them); every reaction is handed
// to the message thread asynchronously and runs only while the component still exists.
class MainContentComponent : public juce::Component,
                             public juce::ChangeListener,
                             public juce::ApplicationCommandTarget,
                             public PedalyxDeviceDelegate,
                             public ConnectionListener
{
public:
    static constexpr int initialWidth = 1280;
    static constexpr int initialHeight = 700;

    // With the process-wide server connection and device model.
    MainContentComponent();
    MainContentComponent(ServerConnection& server, PX& device);
    ~MainContentComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    void deviceStateChanged() override;
    void effectListChanged() override;
    void effectsUpdated(std::vector<VxmUpdateInfo> updates) override;
    void fileSystemResult(int result) override;

    void serverInfoReceived() override;
    void getLanguage(std::string& language) override;

    // Shows a notice with an OK button, closing every open modal component first. Any thread; the
    // notice opens on the message thread.
    void showMessageDialog(const juce::String& message, const juce::String& title, int height);

    // The reaction to a device state, on the message thread.
    void updateForDeviceState(DeviceState state);

    // The "Updated Effects" notice's text and height.
    struct Notice
    {
        juce::String text;
        int height = 0;
    };
    static Notice describeUpdatedEffects(const std::vector<VxmUpdateInfo>& updates);

    // The Update History document's address for a language: Japanese for anything but "en".
    static juce::String getUpdateHistoryAddress(const juce::String& serverBaseUrl, const juce::String& language);

    NavBarComponent& getNavBar() { return navBar; }
    juce::Component& getPage(int index);
    LoadingIndicatorComponent& getLoadingIndicator() { return loadingIndicator; }
    NewsPageComponent& getNewsPage() { return newsPage; }
    PatchPoolComponent& getPatchPool() { return patchPage.getPatchPool(); }
    // The open "Updating Effects..." notice, if any.
    juce::Component* getUpgradingNotice() const { return upgradingNotice.getComponent(); }

private:
    explicit MainContentComponent(NavBarComponent::ProcessWideObjects objects);

    void messageDialogCallback(const juce::String& message, const juce::String& title, int height);
    void closeUpgradingNotice();
    int deviceStateValue() const;

    ServerConnection& server;
    PX& device;

    NavBarComponent navBar;
    EffectPageComponent effectPage;
    PatchPageComponent patchPage;
    EditorPageComponent editorPage;
    NewsPageComponent newsPage;
    LoadingIndicatorComponent loadingIndicator;

    juce::Component::SafePointer<juce::Component> upgradingNotice;

    // Cleared first in the destructor; the asynchronous reactions already posted check it.
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainContentComponent)
};
