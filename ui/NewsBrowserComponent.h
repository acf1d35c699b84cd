#pragma once

#include "library/HttpFetcher.h"
#include "library/PatchBundle.h"
#include "library/ServerConnection.h"
#include "ui/NewsNavigationPolicy.h"

#include <juce_gui_extra/juce_gui_extra.h>

class PatchPoolStore;

// The news page's web view. It goes only where NewsNavigationPolicy allows; a patch bundle is not shown
// but downloaded and added to the patch pool as a new group. Message thread only.
class NewsBrowserComponent : public juce::WebBrowserComponent
{
public:
    // Goes to the news start page. The pool (may be null) receives imported bundles.
    NewsBrowserComponent(ServerConnection& server, PatchPoolStore* pool);
    ~NewsBrowserComponent() override;

    bool pageAboutToLoad(const juce::String& address) override;
    void newWindowAttemptingToLoad(const juce::String& address) override;
    void pageFinishedLoading(const juce::String& address) override;
    bool pageLoadHadNetworkError(const juce::String& errorInfo) override;
    void windowCloseRequest() override;

    // Goes to the address (the policy still decides when the view asks).
    void open(const juce::String& address);

    // Downloads the bundle, unpacks it into a folder of its own under the documents' "Temp" and adds
    // its patch files to the pool. On failure the user is told why and the pool is left as it was.
    // True when the patches were added.
    bool importBundle(const juce::String& address);

    NewsNavigationPolicy::Sites getSites() const;

    // The last address asked for with open(), and the last page the view finished loading.
    juce::String getRequestedAddress() const { return requestedAddress; }
    juce::String getLoadedAddress() const { return loadedAddress; }
    int getLoadedPageCount() const { return loadedPages; }

    // The open notice about the last bundle, if any.
    juce::Component* getBundleNotice() const { return bundleNotice.getComponent(); }

    void setBundleLimits(const PatchBundle::Limits& newLimits) { limits = newLimits; }

private:
    void showBundleNotice(const juce::String& message, int height);
    void heardFromView();
    void waitUntilViewIsQuiet();

    ServerConnection& server;
    PatchPoolStore* pool;
    HttpFetcher fetcher;
    PatchBundle::Limits limits;
    juce::String requestedAddress;
    juce::String loadedAddress;
    int loadedPages = 0;
    juce::uint32 lastHeardMs = 0;
    // Where the last address asked for with open() stands: the view reports it will load it, then that
    // it has (or failed); until then it still has something to say.
    enum class Request
    {
        asked,
        loading,
        settled,
    };
    Request request = Request::settled;
    juce::Component::SafePointer<juce::Component> bundleNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NewsBrowserComponent)
};
