/*
 * Shows the news pages and steers the view by asking the navigation policy before each load and
 * each new window. An allowed page loads, a bundle address is downloaded and imported into the
 * patch pool instead, and other addresses are refused. Each callback also notes the time, and
 * request follows the last address given to open() from asked to settled. The destructor uses both
 * to decide when the web engine has gone quiet enough to be torn down.
 */
#include "ui/NewsBrowserComponent.h"

#include "common/DebugLog.h"
#include "library/AppUtils.h"
#include "library/PatchPoolStore.h"
#include "ui/PXDialogComponent.h"
#include "ui/PedalyxApplication.h"
#include "ui/SystemOpener.h"

namespace
{
constexpr int noticeWidth = 352;
}

NewsBrowserComponent::NewsBrowserComponent(ServerConnection& serverConnection, PatchPoolStore* patchPool)
    : juce::WebBrowserComponent(juce::WebBrowserComponent::Options{}), server(serverConnection), pool(patchPool)
{
    open(server.getOptions().endpoints.getNewsStartPage());
}

NewsBrowserComponent::~NewsBrowserComponent()
{
    // Nothing may outlast the view: downloads are cancelled and an open notice is deleted. The
    // safe pointer is null if the notice has already gone.
    fetcher.cancelAll();
    if (auto* notice = bundleNotice.getComponent())
        delete notice;
    // Has to happen in this destructor, while the overridden callbacks can still receive the
    // reports being let through.
    waitUntilViewIsQuiet();
}

void NewsBrowserComponent::heardFromView()
{
    lastHeardMs = juce::Time::getMillisecondCounter();
}

void NewsBrowserComponent::waitUntilViewIsQuiet()
{
    // The framework's view hands each report of its web engine to the message thread and waits there
    // for it; ending the view while such a report waits in the queue never returns. So its reports are
    // let through until the last address asked for has loaded or failed and the view has been quiet
    // for a while.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    // Only the message thread can run the dispatch loop, so elsewhere there is nothing to wait
    // with.
    if (messages == nullptr || !messages->isThisTheMessageThread())
        return;
    // A load that ended elsewhere (a redirect, an error) says less; then a longer silence is wanted.
    const auto start = juce::Time::getMillisecondCounter();
    // A settled request whose last report is 1200 ms old ends the wait after two short rounds. One
    // still loading, last heard 400 ms ago, waits about 2100 ms more. If nothing was ever heard,
    // the 20 second limit ends it.
    constexpr juce::uint32 quietMs = 1000, uncertainQuietMs = 2500, longestMs = 20000;
    for (int round = 0;; ++round)
    {
        const auto now = juce::Time::getMillisecondCounter();
        // Unsigned subtraction gives the right span even when the millisecond counter wraps.
        const auto silence = now - lastHeardMs;
        const bool quiet =
            request == Request::settled ? silence >= quietMs : lastHeardMs != 0 && silence >= uncertainQuietMs;
        if ((round >= 2 && quiet) || now - start >= longestMs)
            break;
        // A false result means the application is quitting and the loop will deliver no more.
        if (!messages->runDispatchLoopUntil(10))
            break;
    }
}

NewsNavigationPolicy::Sites NewsBrowserComponent::getSites() const
{
    return NewsNavigationPolicy::Sites::from(server.getOptions().endpoints);
}

void NewsBrowserComponent::open(const juce::String& address)
{
    // Both fields are set before the view is told, so pageAboutToLoad finds them ready however
    // soon it is called.
    requestedAddress = address;
    request = Request::asked;
    goToURL(address);
}

bool NewsBrowserComponent::pageAboutToLoad(const juce::String& address)
{
    heardFromView();
    const auto decision = NewsNavigationPolicy::decideNavigation(address, getSites());
    // Only the address asked for moves the request on; links followed inside a page don't. A
    // refused address or a bundle settles at once, because no load will follow.
    if (request == Request::asked && address == requestedAddress)
        request = decision == NewsNavigationPolicy::Navigation::load ? Request::loading : Request::settled;

    switch (decision)
    {
    case NewsNavigationPolicy::Navigation::load:
        return true;
    case NewsNavigationPolicy::Navigation::importBundle:
        // The answer is false even when the import succeeds, so the view stays on its page.
        importBundle(address);
        return false;
    case NewsNavigationPolicy::Navigation::refuse:
        break;
    }
    return false;
}

void NewsBrowserComponent::newWindowAttemptingToLoad(const juce::String& address)
{
    heardFromView();
    switch (NewsNavigationPolicy::decideNewWindow(address, getSites()))
    {
    case NewsNavigationPolicy::NewWindow::openHere:
        // The page replaces the current one in this view, and pageAboutToLoad judges the address
        // once more.
        open(address);
        break;
    case NewsNavigationPolicy::NewWindow::openInSystemBrowser:
        SystemOpener::open(address);
        break;
    case NewsNavigationPolicy::NewWindow::ignore:
        break;
    }
}

bool NewsBrowserComponent::pageLoadHadNetworkError(const juce::String&)
{
    heardFromView();
    // The view stays on what it shows; an error page would be an address of its own.
    return false;
}

void NewsBrowserComponent::windowCloseRequest()
{
    heardFromView();
}

void NewsBrowserComponent::pageFinishedLoading(const juce::String& address)
{
    heardFromView();
    // A redirect finishes under a different address and leaves the request at loading, which makes
    // the destructor wait for the longer silence. The loaded address and count below are updated
    // either way.
    if (request == Request::loading && address == requestedAddress)
        request = Request::settled;
    loadedAddress = address;
    ++loadedPages;
}

void NewsBrowserComponent::showBundleNotice(const juce::String& message, int height)
{
    // At most one bundle notice is open; a new one replaces the last.
    if (auto* previous = bundleNotice.getComponent())
        delete previous;
    bundleNotice = launchDialog(new PXDialogComponent(message, true, false),
                                juce::translate(PedalyxApplication::applicationName), noticeWidth, height);
}

bool NewsBrowserComponent::importBundle(const juce::String& address)
{
    const auto tempFolder = AppUtils::GetDocumentsFolder().getChildFile("Temp");
    const auto groupName = PatchBundle::groupNameFromAddress(address);
    // Declared outside the try block so that the failure path can remove it. It stays empty if
    // making the folder fails, and then there is nothing to delete.
    juce::File unpackFolder;

    try
    {
        unpackFolder = PatchBundle::makeUnpackFolder(tempFolder);
        const auto paths = PatchBundle::downloadAndUnpack(fetcher, address, unpackFolder, limits);
        if (pool != nullptr)
        {
            // Only patch files go in; a bundle without one changes nothing.
            juce::StringArray patchFiles;
            // The extension test ignores case, so a file ending in .DQPT is taken as well.
            for (const auto& path : paths)
                if (juce::File(path).hasFileExtension(".dqpt"))
                    patchFiles.add(path);
            if (patchFiles.isEmpty())
                throw PatchBundle::Error(TRANS("The patch bundle holds no patch file.").toStdString());
            // An empty result means no patch was taken in. If only some files could be read, the
            // import still counts as done.
            if (pool->importPatchFiles(patchFiles, groupName, false).isEmpty())
                throw PatchBundle::Error(TRANS("No patch of the bundle could be read.").toStdString());
        }
        // The files are deleted right after the import, so the pool must have finished reading
        // them when importPatchFiles returns.
        unpackFolder.deleteRecursively();
        showBundleNotice(juce::translate("Adding Patches to the Patch Pool..."), 124);
        return true;
    }
    catch (const std::exception& e)
    {
        debugLog("Unable to download %s", address.toRawUTF8());
        if (unpackFolder != juce::File())
            unpackFolder.deleteRecursively();
        // The reason is put below the fixed sentence, hence the taller notice. The text passes
        // through the exception as UTF-8.
        showBundleNotice(TRANS("The patches could not be added to the patch pool.") + "\n\n" +
                             juce::String::fromUTF8(e.what()),
                         164);
    }
    return false;
}
