/*
 * Draws the top strip and turns reports from the device model and the server connection into
 * button, picture and notice changes. Reactions that touch components are posted to the message
 * thread with a copy of the shared alive flag and do nothing once it is cleared. Eject, Reload and
 * picture loading run on threads kept in a list under a mutex; ended ones are reaped when the next
 * task starts, the rest joined in the destructor. The tabs' toggle states are the sole record of
 * the selected page, and a tab click that changes them sends a change message.
 */
#include "ui/NavBarComponent.h"

#include "common/DebugLog.h"
#include "library/ModelPicture.h"
#include "ui/PXDialogComponent.h"
#include "ui/PedalyxApplication.h"
#include "ui/Pictures.h"

#include <algorithm>

int compareVersionsFromLeft(const juce::String& a, const juce::String& b)
{
    // Components are compared as numbers, not as text: 1.10 against 1.9 ties on 1, then 10 > 9
    // gives 1. For 2.0 against 2 the missing second component reads as 0, so the result is 0.
    const auto left = juce::StringArray::fromTokens(a.trim(), ".", "");
    const auto right = juce::StringArray::fromTokens(b.trim(), ".", "");
    const int count = std::max(left.size(), right.size());
    for (int i = 0; i < count; ++i)
    {
        const auto x = i < left.size() ? left[i].trim().getLargeIntValue() : 0;
        const auto y = i < right.size() ? right[i].trim().getLargeIntValue() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isNewerVersion(const juce::String& listed, const juce::String& current)
{
    // The current version goes first, so a negative result means it is the older one. An empty
    // current version compares as 0, which makes a listed 1.0 newer.
    return listed.trim().isNotEmpty() && compareVersionsFromLeft(current, listed) < 0;
}

namespace
{
void setPictures(TQImageButton& button, const juce::String& stem)
{
    button.setImages(getPicture((stem + "_normal").toRawUTF8()), getPicture((stem + "_over").toRawUTF8()),
                     getPicture((stem + "_down").toRawUTF8()), getPicture((stem + "_disabled").toRawUTF8()));
}
} // namespace

NavBarComponent::ProcessWideObjects NavBarComponent::getProcessWideObjects()
{
    // Two separate statements fix the order in which the singletons are made; as arguments of one
    // constructor call they could be evaluated in either order. The device pointer is
    // dereferenced, so it must not be null here.
    auto& server = ServerConnection::getInstance();
    auto* device = PX::getInstance();
    return {server, *device};
}

NavBarComponent::NavBarComponent() : NavBarComponent(getProcessWideObjects())
{
}

NavBarComponent::NavBarComponent(ProcessWideObjects objects) : NavBarComponent(objects.server, objects.device)
{
}

NavBarComponent::NavBarComponent(ServerConnection& serverConnection, PX& deviceModel)
    : server(serverConnection), device(deviceModel), devicePicture(juce::String()), statusIcon(juce::String()),
      ejectButton(juce::String()), reloadButton(juce::String()), effectTab(juce::String()), editorTab(juce::String()),
      patchTab(juce::String()), newsTab(juce::String()), alive(std::make_shared<std::atomic<bool>>(true))
{
    background = getPicture("navbar_background");
    logo = getPicture("logo");

    devicePicture.setBounds(10, 8, 255, 87);
    addChildComponent(devicePicture);
    addAndMakeVisible(statusIcon);

    // The pictures are drawn at half their pixel size, so an 80 pixel wide picture gives a 40 wide
    // button. A picture that could not be found has width 0, and the lower bound of 1 keeps the
    // button from being empty.
    const auto ejectPicture = getPicture("eject_normal");
    const int smallWidth = std::max(1, ejectPicture.getWidth() / 2),
              smallHeight = std::max(1, ejectPicture.getHeight() / 2);

    ejectButton.setButtonText(juce::translate("Eject"));
    setPictures(ejectButton, "eject");
    ejectButton.setBounds(270, 46, smallWidth, smallHeight);
    ejectButton.setClickingTogglesState(true);
    addChildComponent(ejectButton);
    ejectButton.addListener(this);

    reloadButton.setButtonText(juce::translate("Reload"));
    setPictures(reloadButton, "reload");
    // Reload takes the same place as Eject. The two don't overlap on screen because
    // updateForDeviceState shows Eject when connected and Reload only when not.
    reloadButton.setBounds(270, 46, smallWidth, smallHeight);
    reloadButton.setClickingTogglesState(true);
    addChildComponent(reloadButton);
    reloadButton.addListener(this);

    const std::pair<TQImageButton*, const char*> tabs[] = {
        {&effectTab, "Effect"}, {&patchTab, "Patch"}, {&editorTab, "Editor"}, {&newsTab, "News"}};
    for (const auto& [tab, text] : tabs)
    {
        tab->setButtonText(juce::translate(text));
        setPictures(*tab, juce::String("tab_") + juce::String(text).toLowerCase());
        addAndMakeVisible(*tab);
        tab->addListener(this);
    }
    // Effect starts as the selected page without a notification, so construction reports no page
    // change.
    effectTab.setToggleState(true, juce::dontSendNotification);

    // Registered last, when the children and the alive flag exist, because a report may arrive as
    // soon as the listener is known.
    server.addListener(this);
    device.addListener(this);
}

NavBarComponent::~NavBarComponent()
{
    // The order matters. Reactions already posted are switched off first, then no new reports are
    // let in, then the downloads are cancelled so that the join need not wait for them to
    // complete. The join must cover every thread, since the tasks use the fetcher, the request
    // counter and the device through this object.
    alive->store(false);
    server.removeListener(this);
    device.removeListener(this);
    pictureFetcher.cancelAll();
    joinDeviceTasks(true);
}

void NavBarComponent::paint(juce::Graphics& g)
{
    g.saveState();
    // Everything below is in half units, so the component's size is doubled to cover it. The logo
    // ends 40 half units, that is 20 units, from the right edge and starts 30 units from the top.
    g.addTransform(juce::AffineTransform::scale(0.5f));
    if (background.isValid())
    {
        g.setTiledImageFill(background, 0, 0, 1.0f);
        g.fillRect(0, 0, getWidth() * 2, getHeight() * 2);
    }
    if (logo.isValid())
        g.drawImageAt(logo, 2 * getWidth() - logo.getWidth() - 40, 60);
    g.restoreState();
}

void NavBarComponent::resized()
{
    // Four tabs of 72 with gaps of 40 span 408, from c - 204 to c + 204, which centres the row. At
    // a width of 1140, c is 570 and the first tab starts at 366.
    const int c = getWidth() / 2;
    effectTab.setBounds(c - 204, 24, 72, 72);
    patchTab.setBounds(c - 92, 24, 72, 72);
    editorTab.setBounds(c + 20, 24, 72, 72);
    newsTab.setBounds(c + 132, 24, 72, 72);
    statusIcon.setBounds(getWidth() - 46, 60, 30, 20);
}

TQImageButton& NavBarComponent::getTabButton(int index)
{
    switch (index)
    {
    case patchTabIndex:
        return patchTab;
    case editorTabIndex:
        return editorTab;
    case newsTabIndex:
        return newsTab;
    // Index 0 and any index out of range give the Effect tab, matching the fallback in
    // getSelectedTab.
    default:
        return effectTab;
    }
}

int NavBarComponent::getSelectedTab() const
{
    if (patchTab.getToggleState())
        return patchTabIndex;
    if (editorTab.getToggleState())
        return editorTabIndex;
    if (newsTab.getToggleState())
        return newsTabIndex;
    return effectTabIndex;
}

void NavBarComponent::buttonClicked(juce::Button* button)
{
    if (button == &ejectButton)
    {
        // Disabling Eject blocks a second click and also leaves a mark: updateForDeviceState reads
        // this disabled state to decide whether Reload may appear. Reload is made ready for that
        // moment here, because its own click disables it.
        ejectButton.setEnabled(false);
        reloadButton.setEnabled(true);
        reloadButton.setToggleState(false, juce::dontSendNotification);
        // The device call runs on its own thread so the message thread doesn't wait for it. The
        // lambda holds a reference to the device, which must therefore outlive the task.
        runDeviceTask([&model = device] { model.Disconnect(); });
        return;
    }
    if (button == &reloadButton)
    {
        reloadButton.setEnabled(false);
        runDeviceTask([&model = device] { model.resetErrors(); });
        return;
    }

    TQImageButton* tabs[] = {&effectTab, &patchTab, &editorTab, &newsTab};
    // A click on the tab already selected ends here, so listeners hear of real page changes only.
    if (std::find(std::begin(tabs), std::end(tabs), button) == std::end(tabs) || button->getToggleState())
        return;
    // The four tabs act as a radio group: the clicked one goes on, the others off. The states are
    // complete before the change message goes out, so a listener can rely on getSelectedTab.
    for (auto* tab : tabs)
        tab->setToggleState(tab == button, juce::dontSendNotification);
    sendChangeMessage();
}

void NavBarComponent::runDeviceTask(std::function<void()> task, const char* threadName)
{
    // Threads that have ended are joined now, which keeps the list from growing with each Eject,
    // Reload or picture.
    joinDeviceTasks(false);

    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(tasksMutex);
    deviceTasks.push_back({std::thread(
                               [task = std::move(task), finished, threadName]
                               {
                                   juce::Thread::setCurrentThreadName(threadName);
                                   // A task must not let an exception out, as that would end the
                                   // process.
                                   task();
                                   finished->store(true);
                               }),
                           finished});
}

// Takes the chosen tasks out of the list under the lock and joins them after releasing it, so a
// long join doesn't block other users of the list. With all false only finished tasks are taken,
// and their joins are short because the flag is set as the thread's last step.
void NavBarComponent::joinDeviceTasks(bool all)
{
    std::vector<DeviceTask> ending;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        // Tasks to keep are moved to the front and keep points past them. With tasks running,
        // finished, running, one is taken and two stay; with all true the front part is empty and
        // all three are taken.
        auto keep = std::partition(deviceTasks.begin(), deviceTasks.end(),
                                   [all](const DeviceTask& t) { return !all && !t.finished->load(); });
        std::move(keep, deviceTasks.end(), std::back_inserter(ending));
        deviceTasks.erase(keep, deviceTasks.end());
    }
    for (auto& task : ending)
        if (task.thread.joinable())
            task.thread.join();
}

//==============================================================================
void NavBarComponent::deviceStateChanged()
{
    // The state as it was when it changed, so that every step is seen in order.
    const auto state = device.getState();
    // The flag is captured as a shared pointer, so it can still be read after the bar is gone.
    // Testing it before calling a member is sound as long as the bar is destroyed on the message
    // thread, where this lambda runs too.
    juce::MessageManager::callAsync(
        [this, state, alive = alive]
        {
            if (alive->load())
                updateForDeviceState(state);
        });
}

void NavBarComponent::updateForDeviceState(DeviceState state)
{
    const bool connected = state == DeviceState::Connected;
    const auto record = server.findModelInfo(device.getModelId());

    if (record != nullptr && connected && !record->jpegImage.empty())
    {
        loadDevicePicture(record->jpegImage);

        const bool everything = record->patch && record->editor && device.isModulesReadable();
        // The page is left before its tab is disabled below. One missing ability is enough to go
        // back to Effect, whichever of the two pages is showing.
        if (!everything && (patchTab.getToggleState() || editorTab.getToggleState()))
            effectTab.triggerClick();

        patchTab.setEnabled(record->patch);
        editorTab.setEnabled(record->editor && device.isModulesReadable());
    }

    // Must be read before Eject's state is overwritten below. After a click on Eject the button is
    // already disabled, so the first disconnected state shows Reload, unless it is Offline or
    // Loading. After a loss without a click Eject is still enabled, and Reload waits for a later
    // report.
    bool reloadVisible = !connected && !ejectButton.isEnabled();
    if (state == DeviceState::Offline || state == DeviceState::Loading)
        reloadVisible = false;
    reloadButton.setVisible(reloadVisible);

    ejectButton.setToggleState(false, juce::dontSendNotification);
    ejectButton.setEnabled(connected);
    ejectButton.setVisible(connected);

    devicePicture.setVisible(connected);
}

std::string NavBarComponent::pictureCacheName(const std::string& pictureAddress)
{
    return modelpicture::cacheName(pictureAddress);
}

void NavBarComponent::loadDevicePicture(const std::string& address)
{
    // Only the newest request may set the picture; an older one still under way is left to end.
    const int request = ++pictureRequests;
    // Loading runs on a task thread, while the image is set in a message because components belong
    // to the message thread.
    runDeviceTask(
        [this, address, request, alive = alive]
        {
            auto outcome = modelpicture::load(pictureFetcher, address);
            if (outcome.error.isNotEmpty())
                debugLog("Model picture: %s", outcome.error.toRawUTF8());
            juce::MessageManager::callAsync(
                [this, outcome = std::move(outcome), request, alive]
                {
                    // If request 1 ends after request 2 was started, the counter reads 2 and the
                    // result of 1 is dropped. An outcome that asks for no replacement leaves the
                    // present picture.
                    if (alive->load() && request == pictureRequests.load() && outcome.replace)
                        devicePicture.setImage(outcome.image);
                });
        },
        "Model picture");
}

bool NavBarComponent::hasTasksRunning()
{
    // Finished threads are removed first, so whatever remains in the list is still at work.
    joinDeviceTasks(false);
    std::lock_guard<std::mutex> lock(tasksMutex);
    return !deviceTasks.empty();
}

//==============================================================================
void NavBarComponent::serverStatusChanged(ServerStatus)
{
    juce::MessageManager::callAsync(
        [this, alive = alive]
        {
            if (alive->load())
                updateServerStatus();
        });
}

void NavBarComponent::updateServerStatus()
{
    // The status is read now, not taken from the report, so several queued reports all act on the
    // latest one. Anything but Online gets the offline icon.
    const auto status = server.getStatus();
    statusIcon.setImage(getPicture(status == ServerStatus::Online ? "status_online" : "status_offline"));

    // One notice for each change to NoConnection, however many reports of it arrive.
    const bool noConnection = status == ServerStatus::NoConnection;
    if (noConnection && !noConnectionShown)
        launchDialog(new PXDialogComponent(juce::translate("Please connect to the internet to see new patches and "
                                                           "effects, receive updates and news."),
                                           true, false),
                     juce::translate("No Connection"), 352, 124);
    // Any other status clears the mark: NoConnection twice, Online, then NoConnection again gives
    // two notices.
    noConnectionShown = noConnection;
}

void NavBarComponent::appVersionReceived()
{
    checkForNewApplication();
}

void NavBarComponent::modelVersionReceived()
{
    checkForNewFirmware();
}

void NavBarComponent::deviceInfoReceived()
{
    checkForNewFirmware();
}

bool NavBarComponent::checkForNewApplication()
{
    const auto entry = server.getAppVersion();
    if (!isNewerVersion(juce::String::fromUTF8(entry.appVersionMac.c_str()), PedalyxApplication::applicationVersion))
        return false;
    showAlert(juce::translate("A new version of Pedalyx is available on our web site."));
    return true;
}

// Called both when the listed versions arrive and when the device information does, since either
// may come last. Without a listed version for the model there is nothing to compare.
bool NavBarComponent::checkForNewFirmware()
{
    const auto listed = server.getModelVersion(device.getModelId());
    if (listed.empty())
        return false;
    if (!isNewerVersion(juce::String::fromUTF8(listed.c_str()),
                        juce::String::fromUTF8(device.getFirmwareVersion().c_str())))
        return false;
    showAlert(juce::translate("New firmware is available for your device."));
    return true;
}

void NavBarComponent::showAlert(const juce::String& text)
{
    // Posting the alert lets the version checks run on whichever thread delivered the report.
    juce::MessageManager::callAsync(
        [text, alive = alive]
        {
            if (alive->load())
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon,
                                                       juce::translate(PedalyxApplication::applicationName), text);
        });
}
