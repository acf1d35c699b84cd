#pragma once

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "ui/PXImageComponent.h"
#include "ui/TQImageButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Compares two dotted version texts component by component from the left, a missing component
// counting as 0: negative when a is older than b, 0 when equal, positive when newer.
int compareVersionsFromLeft(const juce::String& a, const juce::String& b);

// True when the listed version is newer than the current one; an empty listed version never is.
bool isNewerVersion(const juce::String& listed, const juce::String& current);

// The strip across the top of the main window: the connected pedal's picture, the web service's
// status, Eject and Reload, and the four page tabs. Building it obtains the server connection and then
// the device model. Reactions to the device model and the server connection reach the message thread
// asynchronously, so no notifying thread ever waits for the message thread.
class NavBarComponent : public juce::Component,
                        public juce::ChangeBroadcaster,
                        public juce::Button::Listener,
                        public ConnectionListener,
                        public PedalyxDeviceDelegate
{
public:
    enum Tab
    {
        effectTabIndex = 0,
        patchTabIndex = 1,
        editorTabIndex = 2,
        newsTabIndex = 3
    };

    static constexpr int height = 98;

    // The process-wide server connection and device model, made on first use in this order.
    struct ProcessWideObjects
    {
        ServerConnection& server;
        PX& device;
    };
    static ProcessWideObjects getProcessWideObjects();

    // With the process-wide server connection and device model.
    NavBarComponent();
    NavBarComponent(ServerConnection& server, PX& device);
    ~NavBarComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    // 0 Effect, 1 Patch, 2 Editor, 3 News.
    int getSelectedTab() const;

    void serverStatusChanged(ServerStatus status) override;
    void appVersionReceived() override;
    void modelVersionReceived() override;
    void deviceStateChanged() override;
    void deviceInfoReceived() override;

    // The reactions themselves, on the message thread.
    void updateForDeviceState(DeviceState state);
    void updateServerStatus();

    // The notices' checks; each shows its alert (asynchronously) and answers whether it did.
    bool checkForNewApplication();
    bool checkForNewFirmware();

    TQImageButton& getTabButton(int index);
    TQImageButton& getEjectButton() { return ejectButton; }
    TQImageButton& getReloadButton() { return reloadButton; }
    PXImageComponent& getDevicePicture() { return devicePicture; }
    PXImageComponent& getStatusIcon() { return statusIcon; }

    // The cache entry under which a picture address is kept; empty when the address gives no name the
    // cache accepts.
    static std::string pictureCacheName(const std::string& pictureAddress);

    // True while a picture download, Eject or Reload thread has not ended (tests).
    bool hasTasksRunning();

    // Joins the Eject and Reload threads that have ended, or all of them.
    void joinDeviceTasks(bool all);

private:
    explicit NavBarComponent(ProcessWideObjects objects);

    void runDeviceTask(std::function<void()> task, const char* threadName = "Device Task");
    // Starts the download; the picture changes on the message thread once it is in.
    void loadDevicePicture(const std::string& address);
    void showAlert(const juce::String& text);

    ServerConnection& server;
    PX& device;

    PXImageComponent devicePicture;
    PXImageComponent statusIcon;
    TQImageButton ejectButton;
    TQImageButton reloadButton;
    TQImageButton effectTab;
    TQImageButton editorTab;
    TQImageButton patchTab;
    TQImageButton newsTab;

    juce::Image background;
    juce::Image logo;

    bool noConnectionShown = false;

    // The picture is downloaded and decoded on a task thread; the destructor cancels the download.
    HttpFetcher pictureFetcher;
    std::atomic<int> pictureRequests{0};

    struct DeviceTask
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex tasksMutex;
    std::vector<DeviceTask> deviceTasks;

    // Cleared first in the destructor; the asynchronous reactions already posted check it.
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NavBarComponent)
};
