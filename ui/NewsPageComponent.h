#pragma once

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "ui/NewsBrowserComponent.h"
#include "ui/NewsNavComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class PatchPoolStore;

// The News page: the maker's news in a web view with the list of news entries beside it. When a pedal
// connects, the view opens that model's news page.
//
// The news and the device state arrive on other threads; each reaction is handed to the message thread
// asynchronously and runs only while the page still exists.
class NewsPageComponent : public juce::Component, public ConnectionListener, public PedalyxDeviceDelegate
{
public:
    // The pool (may be null) receives bundles opened from the news.
    NewsPageComponent(ServerConnection& server, PX& device, PatchPoolStore* pool);
    ~NewsPageComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    void newsInfoReceived(juce::ValueTree news) override;
    void deviceStateChanged() override;

    // Message thread: with a pedal connected and the news in, its model's page.
    void updateForDeviceState(DeviceState state);
    void openDefaultPage();

    bool isNewsLoaded() const { return newsLoaded.load(); }

    // The web view, made on first use: when the page is first shown, a model's page opens or the list
    // is clicked. Until then no web engine runs.
    NewsBrowserComponent& getBrowser();
    bool hasBrowser() const { return browser != nullptr; }
    NewsNavComponent& getNewsList() { return newsList; }

private:
    void makeBrowserWhenShown();

    ServerConnection& server;
    PX& device;
    PatchPoolStore* pool;

    std::unique_ptr<NewsBrowserComponent> browser;
    // A model's page asked for before the view exists; the view starts there.
    juce::String pendingAddress;
    NewsNavComponent newsList;
    juce::StretchableLayoutManager layout;
    std::unique_ptr<juce::StretchableLayoutResizerBar> resizerBar;
    std::atomic<bool> newsLoaded{false};

    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NewsPageComponent)
};
