/*
 * Lays out a web view, a resizer bar and the news list side by side, and ties them to the server
 * and the device. Callbacks copy what they need and post it to the message thread, where the
 * shared alive flag is tested before the page is touched. News fills the list's tree; a later
 * Connected state looks up the model in that tree and opens its address, or keeps it until the
 * view is made.
 */
#include "ui/NewsPageComponent.h"

#include <utility>

NewsPageComponent::NewsPageComponent(ServerConnection& serverConnection, PX& deviceModel, PatchPoolStore* patchPool)
    : server(serverConnection), device(deviceModel), pool(patchPool), newsList([this] { return &getBrowser(); }),
      alive(std::make_shared<std::atomic<bool>>(true))
{
    addAndMakeVisible(newsList);

    // Negative sizes are fractions of the whole width: the view takes half to nine tenths of it,
    // by preference three quarters. Positive sizes are pixels.
    layout.setItemLayout(0, -0.5, -0.9, -0.75);
    layout.setItemLayout(1, 4, 4, 4);
    layout.setItemLayout(2, 240, 320, 256);

    resizerBar = std::make_unique<juce::StretchableLayoutResizerBar>(&layout, 1, true);
    addAndMakeVisible(*resizerBar);

    server.addListener(this);
    device.addListener(this);
}

NewsPageComponent::~NewsPageComponent()
{
    // The flag drops first, so reactions still queued do nothing when they run.
    alive->store(false);
    server.removeListener(this);
    device.removeListener(this);
    // Declared before newsList, the view would otherwise be destroyed after it.
    browser = nullptr;
}

NewsBrowserComponent& NewsPageComponent::getBrowser()
{
    if (browser == nullptr)
    {
        browser = std::make_unique<NewsBrowserComponent>(server, pool);
        addAndMakeVisible(*browser);
        resized();
        // The exchange empties pendingAddress while handing it over, so the address is opened only
        // once.
        if (pendingAddress.isNotEmpty())
            browser->open(std::exchange(pendingAddress, {}));
    }
    return *browser;
}

void NewsPageComponent::makeBrowserWhenShown()
{
    // isShowing depends on the parents as well, so both a change of visibility and a new parent
    // lead here.
    if (browser == nullptr && isShowing())
        getBrowser();
}

void NewsPageComponent::visibilityChanged()
{
    makeBrowserWhenShown();
}

void NewsPageComponent::parentHierarchyChanged()
{
    makeBrowserWhenShown();
}

void NewsPageComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 30, 36));
}

void NewsPageComponent::resized()
{
    // Before the view exists its place is kept empty.
    juce::Component placeholder;
    // The order must match the item numbers given to setItemLayout: view 0, bar 1, list 2.
    juce::Component* items[] = {browser != nullptr ? static_cast<juce::Component*>(browser.get()) : &placeholder,
                                resizerBar.get(), &newsList};
    layout.layOutComponents(items, 3, 0, 0, getWidth(), getHeight(), false, true);
}

void NewsPageComponent::newsInfoReceived(juce::ValueTree news)
{
    juce::MessageManager::callAsync(
        [this, news, alive = alive]
        {
            if (!alive->load())
                return;
            newsList.setNewsTree(news);
            // Set after the list holds the tree, so whoever sees the flag finds the models there.
            newsLoaded = true;
        });
}

void NewsPageComponent::deviceStateChanged()
{
    // Read at the time of the notice, so the reaction works with that state even if another
    // follows before it runs.
    const auto state = device.getState();
    juce::MessageManager::callAsync(
        [this, state, alive = alive]
        {
            if (alive->load())
                updateForDeviceState(state);
        });
}

void NewsPageComponent::updateForDeviceState(DeviceState state)
{
    if (state == DeviceState::Connected && newsLoaded.load())
        openDefaultPage();
}

void NewsPageComponent::openDefaultPage()
{
    const auto tree = newsList.getNewsTree();
    const juce::var modelId((int)device.getModelId());
    // An invalid tree has no children, so before the first news nothing is opened.
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto model = tree.getChild(i);
        // Comparing as var converts between types, so a "modelid" held as the text "5" equals the
        // number 5. The first match ends the search.
        if (model.getProperty("modelid") == modelId)
        {
            const auto address = model.getProperty("defaultUrl").toString();
            // No web engine is started for a page nobody looks at yet.
            if (browser != nullptr)
                browser->open(address);
            else
                pendingAddress = address;
            return;
        }
    }
}
