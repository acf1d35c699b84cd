/*
 * Tests the news page in three stages, each with its own fixture: the list of entries alone, the
 * page with browser and list, and the whole program's content on the screen. A local web server
 * supplies the news index, the pages and the patch bundles, and a device object supplies the
 * connection state. Clicks and notifications take effect through the message loop, so the tests
 * pump messages or settle before they look at a result. The last stage follows a bundle link from
 * the click in the web view to the patch pool in memory and on disk, and also checks that a failed
 * download changes neither.
 */
#include "library/PatchPoolStore.h"
#include "library/ServerDocuments.h"
#include "tests/ui/NewsTestSupport.h"
#include "tests/ui/RecordingOpener.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/MainContentComponent.h"
#include "ui/NewsPageComponent.h"
#include "ui/PXDialogComponent.h"

#include <gtest/gtest.h>

namespace
{
using shelltest::ShellTest;

juce::String pageUrl(const TestWebServer& service, const juce::String& language, const juce::String& page)
{
    return service.getBaseUrl() + demosite::newsPagePath(language, page).substring(1);
}

// The names of every patch in the pool tree, in tree order, with their group's name before a "/".
juce::StringArray poolEntries(const juce::ValueTree& pool)
{
    // Looks two levels deep, which is enough for patches at the top and patches inside a group. A
    // pool with one loose patch and one group gives for example "LEAD", "Creator Duo/DUO A".
    juce::StringArray names;
    for (const auto& child : pool)
    {
        // A group without patches has no children either, so the type is checked too; an empty
        // group adds no name.
        if (child.getNumChildren() == 0 && child.getType().toString() == "Patch")
            names.add(child.getProperty("name").toString());
        for (const auto& patch : child)
            names.add(child.getProperty("name").toString() + "/" + patch.getProperty("name").toString());
    }
    return names;
}

class NewsListTest : public ShellTest
{
protected:
    // The list asks for its browser through the callback instead of holding it. Members are built
    // in the order of their declaration and destroyed in reverse, so browser must stay declared
    // before list to outlive it.
    NewsListTest() : browser(*server, nullptr), list([this] { return &browser; })
    {
        // The list needs a window of its own on the desktop because the tests click on its rows.
        // The size fixed here is also what the expected bounds of the tree rest on.
        list.setBounds(40, 40, 256, 500);
        list.addToDesktop(0);
        list.setVisible(true);
        // The index is made with the test server's base address, so the entries lead to pages that
        // the server can deliver.
        news = ServerDocuments::parseNews(demosite::newsIndex(contents, service.getBaseUrl(), "en"));
    }

    ~NewsListTest() override { list.removeFromDesktop(); }

    struct Row
    {
        juce::String name;
        int height;
    };

    // Reads the rows as the tree view shows them, from top to bottom. The entries under a closed
    // heading are not rows and so do not appear.
    std::vector<Row> rows()
    {
        std::vector<Row> result;
        auto& tree = list.getTreeView();
        for (int i = 0; i < tree.getNumRowsInTree(); ++i)
        {
            auto* item = tree.getItemOnRow(i);
            result.push_back({item->getUniqueName(), item->getItemHeight()});
        }
        return result;
    }

    // Returns null when no visible row has the name, which the tests also use to show that an
    // entry is gone. The pointer belongs to the tree and lasts only until that item is rebuilt.
    NewsNavItem* rowItem(const juce::String& name)
    {
        auto& tree = list.getTreeView();
        for (int i = 0; i < tree.getNumRowsInTree(); ++i)
            if (tree.getItemOnRow(i)->getUniqueName() == name)
                return dynamic_cast<NewsNavItem*>(tree.getItemOnRow(i));
        return nullptr;
    }

    NewsBrowserComponent browser;
    NewsNavComponent list;
    juce::ValueTree news;
};

TEST_F(NewsListTest, ShowsTheFixturesNewsTreeAndOpensTheEntryAUserClicks)
{
    list.setNewsTree(news);
    settle();

    // Headings are 40 px high and the entries under them 20 px, so the heights also show which
    // rows were taken for headings.
    const std::vector<std::pair<juce::String, int>> expected{
        {"Halo Demo", 40},         {"LATEST UPDATE", 40},        {"2026-12-01", 20},       {"CREATOR PATCHES", 40},
        {"Demo Creator Sets", 20}, {"DORQ FACTORY PATCHES", 40}, {"Demo Factory Set", 20},
    };
    const auto shown = rows();
    // Must stop the test on a different count, since the loop below indexes shown by the length of
    // expected.
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].name, expected[i].first);
        EXPECT_EQ(shown[i].height, expected[i].second);
    }
    // The list is 256 by 500: 32 px are left free at the left and at the top, 256 - 32 - 216 = 8
    // px at the right, and the tree reaches the bottom (32 + 468 = 500).
    EXPECT_EQ(list.getTreeView().getBounds(), juce::Rectangle<int>(32, 32, 216, 468));

    auto* entry = rowItem("Demo Creator Sets");
    ASSERT_NE(entry, nullptr);
    auto* row = list.getTreeView().getItemComponent(entry);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(newstest::clickOnCentre(*row));
    // Waits for the requested address, not the loaded one: the list's part is done once it has
    // asked the browser for the page.
    EXPECT_TRUE(testkit::pumpMessagesUntil(
        [&] { return browser.getRequestedAddress() == pageUrl(service, "en", "creators"); }, 3000))
        << browser.getRequestedAddress();

    // A heading has no address of its own: clicking it opens nothing.
    auto* heading = rowItem("CREATOR PATCHES");
    ASSERT_NE(heading, nullptr);
    ASSERT_TRUE(newstest::clickOnCentre(*list.getTreeView().getItemComponent(heading)));
    settle();
    EXPECT_EQ(browser.getRequestedAddress(), pageUrl(service, "en", "creators"));

    // Every later tree replaces the whole list.
    list.setNewsTree(ServerDocuments::parseNews("{\"models\": []}"));
    settle();
    EXPECT_EQ(list.getTreeView().getNumRowsInTree(), 0);
}

TEST_F(NewsListTest, ClosingAnItemDropsItsEntriesAndAChildAddedToItsNodeOpensItAgain)
{
    list.setNewsTree(news);
    settle();
    auto* creators = rowItem("CREATOR PATCHES");
    ASSERT_NE(creators, nullptr);

    // Closing an item deletes its sub-items and opening builds them again from the node. Pointers
    // to sub-items must therefore not be kept across a close, while the heading's own pointer
    // stays usable here.
    creators->setOpen(false);
    EXPECT_EQ(creators->getNumSubItems(), 0);
    EXPECT_EQ(rowItem("Demo Creator Sets"), nullptr);

    creators->setOpen(true);
    ASSERT_EQ(creators->getNumSubItems(), 1);
    EXPECT_EQ(creators->getSubItem(0)->getUniqueName(), "Demo Creator Sets");

    creators->setOpen(false);
    // A ValueTree is a handle to shared data. After appendChild() this variable still refers to
    // the node in the list's tree, which is why the renaming further down reaches the list.
    juce::ValueTree added("Patches");
    added.setProperty("name", "New Creator Set", nullptr);
    added.setProperty("url", service.getBaseUrl() + "new.html", nullptr);
    // The heading is closed at this moment, so the two sub-items found afterwards show that it
    // opened itself and built both the old entry and the new one.
    creators->getNode().appendChild(added, nullptr);
    settle();
    EXPECT_TRUE(creators->isOpen());
    ASSERT_EQ(creators->getNumSubItems(), 2);
    EXPECT_NE(rowItem("New Creator Set"), nullptr);

    added.setProperty("name", "Renamed Set", nullptr);
    // Read without settling first: the item's name has to follow its node at once.
    EXPECT_EQ(creators->getSubItem(1)->getUniqueName(), "Renamed Set");
}

class NewsPageTest : public ShellTest
{
protected:
    // The page stays off the desktop, as its layout and addresses can be read without a window.
    // Setting the size lays out browser, bar and list.
    NewsPageTest() : page(*server, device, nullptr) { page.setSize(1280, 602); }

    // Settles after each change so that the page has dealt with one state before the next is set.
    // Two changes in a row could otherwise be seen as one.
    void changeState(DeviceState state)
    {
        device.setState(state);
        settle();
    }

    NewsPageComponent page;
};

TEST_F(NewsPageTest, LaysOutBrowserBarAndListAndStartsOnTheStartPage)
{
    const auto browser = page.getBrowser().getBounds();
    const auto list = page.getNewsList().getBounds();
    EXPECT_EQ(browser.getPosition(), juce::Point<int>(0, 0));
    EXPECT_EQ(browser.getHeight(), 602);
    EXPECT_EQ(list.getRight(), 1280);
    EXPECT_EQ(list.getHeight(), 602);
    // The bar between them, 4 px wide; the list between 240 and 320 px, the browser 50 % to 90 %.
    EXPECT_EQ(list.getX() - browser.getRight(), 4);
    EXPECT_GE(list.getWidth(), 240);
    EXPECT_LE(list.getWidth(), 320);
    EXPECT_GE(browser.getWidth(), 640);
    EXPECT_LE(browser.getWidth(), 1152);

    // Dragging the bar sideways moves the border, within the limits.
    page.setSize(1000, 602);
    // With the page narrowed from 1280 to 1000 px the list still ends at the right edge and keeps
    // to its maximum width.
    EXPECT_EQ(page.getNewsList().getRight(), 1000);
    EXPECT_LE(page.getNewsList().getWidth(), 320);
    // The start page is requested by the page itself on construction, before any device is
    // connected or any news has arrived.
    EXPECT_EQ(page.getBrowser().getRequestedAddress(), service.getBaseUrl() + "pedalyx-news");
    EXPECT_FALSE(page.isNewsLoaded());
}

TEST_F(NewsPageTest, AConnectOpensTheModelsPageOnlyOnceTheNewsIsIn)
{
    const auto start = page.getBrowser().getRequestedAddress();
    // The identity is set before the state changes, because the page picks the entry to open by
    // the model at the moment of the connect.
    device.setIdentity(contents.modelId, true);

    changeState(DeviceState::Connected);
    EXPECT_EQ(page.getBrowser().getRequestedAddress(), start);

    // The news comes from the server connection's own thread.
    std::thread fetch([&]
                      { server->processNewsInfo(demosite::newsIndex(contents, service.getBaseUrl(), "en"), true); });
    // After the join the news has been handed over, but the page takes it in on the message
    // thread, so the pumping below is still needed. The join also keeps the references captured by
    // the lambda valid.
    fetch.join();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return page.isNewsLoaded(); }, 2000));
    // News that arrives while the pedal is already connected does not move the view. Only the next
    // change to Connected does, hence the disconnect before each connect below.
    EXPECT_EQ(page.getBrowser().getRequestedAddress(), start);

    changeState(DeviceState::Disconnected);
    changeState(DeviceState::Connected);
    EXPECT_EQ(page.getBrowser().getRequestedAddress(), pageUrl(service, "en", "latest"));

    // Also when the user had gone elsewhere; a model without news opens nothing.
    page.getBrowser().open(pageUrl(service, "en", "factory"));
    changeState(DeviceState::Disconnected);
    changeState(DeviceState::Connected);
    EXPECT_EQ(page.getBrowser().getRequestedAddress(), pageUrl(service, "en", "latest"));

    // No entry of the index belongs to this model, so the connect must leave the user's page
    // alone.
    device.setIdentity(0x7F, true);
    page.getBrowser().open(pageUrl(service, "en", "factory"));
    changeState(DeviceState::Disconnected);
    changeState(DeviceState::Connected);
    EXPECT_EQ(page.getBrowser().getRequestedAddress(), pageUrl(service, "en", "factory"));
    EXPECT_TRUE(testkit::pumpMessagesUntil(
        [&] { return page.getBrowser().getLoadedAddress() == pageUrl(service, "en", "factory"); }, 15000));
}

TEST_F(NewsPageTest, NewWindowsOfTheMakerStayInTheViewAndAudioPlayersReachTheSystemBrowserAsOneArgument)
{
    RecordingOpener opener;
    auto& browser = page.getBrowser();
    // The query holds an "&", which a shell would take as the end of a command. Comparing with a
    // list of exactly one string shows that the address arrives whole and unsplit.
    const juce::String player = juce::String(ServerEndpoints::defaultAudioPlayerUrl) + "player/?track=12&t=3";

    browser.newWindowAttemptingToLoad(player);
    EXPECT_EQ(opener.waitForArguments(), juce::StringArray(player));

    // What would change a command line never reaches the opener.
    for (const juce::String& address : {juce::String(ServerEndpoints::defaultAudioPlayerUrl) + "player/$(touch%20x)",
                                        juce::String(ServerEndpoints::defaultAudioPlayerUrl) + "player/a;reboot",
                                        juce::String("https://evil.test/w.example-audio.invalid/player")})
    {
        SCOPED_TRACE(address);
        browser.newWindowAttemptingToLoad(address);
        settle();
        EXPECT_FALSE(opener.output.exists());
    }

    // A new window for the maker's page becomes a navigation of this same view. The refused
    // address after it must leave the requested address as it was.
    const auto makerPage = pageUrl(service, "en", "factory");
    browser.newWindowAttemptingToLoad(makerPage);
    EXPECT_EQ(browser.getRequestedAddress(), makerPage);
    browser.newWindowAttemptingToLoad("https://evil.test/");
    EXPECT_EQ(browser.getRequestedAddress(), makerPage);
    EXPECT_FALSE(opener.output.exists());
    SystemOpener::reapFinished();
}

TEST_F(NewsPageTest, NotificationsAfterThePageWentAreDropped)
{
    // The order matters: both notifications are sent while this page exists, the page is destroyed
    // before the message loop runs again, and settling then delivers what was still queued. The
    // test passes if nothing touches the destroyed page.
    auto doomed = std::make_unique<NewsPageComponent>(*server, device, nullptr);
    server->processNewsInfo(demosite::newsIndex(contents, service.getBaseUrl(), "en"), true);
    device.setState(DeviceState::Connected);
    doomed = nullptr;
    settle();
    SUCCEED();
}

// The whole program's content on the screen, against the simulated pedal and the demo web service.
class NewsPageFlowTest : public ShellTest
{
protected:
    NewsPageFlowTest() : content(std::make_unique<MainContentComponent>(*server, device))
    {
        content->setTopLeftPosition(0, 0);
        content->addToDesktop(0);
        content->setVisible(true);
    }

    // Closes the dialogs before the content whose browser they belong to. Both go in this body,
    // while the base fixture's server and device, which the content refers to, still exist.
    ~NewsPageFlowTest() override
    {
        closeDialogs();
        content = nullptr;
    }

    NewsPageComponent& newsPage() { return content->getNewsPage(); }
    NewsBrowserComponent& browser() { return newsPage().getBrowser(); }

    void openNewsTab()
    {
        // A connect shows the Effect page; the user goes to the news once the pedal is in.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 10000));
        settle();
        ASSERT_TRUE(newstest::clickOnCentre(content->getNavBar().getTabButton(NavBarComponent::newsTabIndex)));
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return newsPage().isShowing(); }, 3000));
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return newsPage().isNewsLoaded(); }, 8000));
    }

    void openEntry(const juce::String& name, const juce::String& address)
    {
        auto& tree = newsPage().getNewsList().getTreeView();
        juce::TreeViewItem* item = nullptr;
        for (int i = 0; i < tree.getNumRowsInTree(); ++i)
            if (tree.getItemOnRow(i)->getUniqueName() == name)
                item = tree.getItemOnRow(i);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(newstest::clickOnCentre(*tree.getItemComponent(item)));
        // Waits until the page has loaded, not just been requested, since callers go on to look
        // for its links on the screen.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return browser().getLoadedAddress() == address; }, 15000))
            << browser().getLoadedAddress();
    }

    // The middle of the n-th link block in the browser's own coordinates. Link 0 lies at the first
    // link's top plus half a link height, and each further one is one pitch lower.
    static juce::Point<int> linkPoint(int n)
    {
        return {120,
                demosite::newsPageFirstLinkTop + n * demosite::newsPageLinkPitch + demosite::newsPageLinkHeight / 2};
    }

    // Whether the screen shows the page's n-th bundle link (a blue block) where the page puts it.
    bool showsLink(const juce::Image& shot, int n)
    {
        // The screenshot covers the content's bounds, so the point is converted from the browser's
        // coordinates to the content's to find the right pixel.
        const auto point = content->getLocalPoint(&browser(), linkPoint(n));
        if (!shot.isValid())
            return false;
        // The page's blue, also as the web view tints it while it hands the page over.
        const auto c = shot.getPixelAt(point.x, point.y);
        // Asks for a clear lead of blue instead of one exact colour. White (255, 255, 255) fails
        // because its differences are 0; a pale blue such as (170, 200, 255) passes with 85 over
        // red and 55 over green.
        return c.getBlue() > 180 && c.getBlue() - c.getRed() > 70 && c.getBlue() - c.getGreen() > 40;
    }

    // The page's n-th bundle link (from 0), clicked in the web view once the user can see it.
    void clickBundleLink(int n)
    {
        ASSERT_TRUE(testkit::pumpMessagesUntil(
            [&] { return showsLink(newstest::screenshot(content->getScreenBounds()), n); }, 10000));
        ASSERT_TRUE(newstest::clickOn(browser(), linkPoint(n)));
    }

    // Gives an empty string when no notice is open or when it is not the expected kind of dialog,
    // so callers can poll it until a message appears.
    juce::String noticeText()
    {
        auto* notice = browser().getBundleNotice();
        auto* dialog = notice != nullptr ? dynamic_cast<juce::DialogWindow*>(notice) : nullptr;
        auto* message = dialog != nullptr ? dynamic_cast<PXDialogComponent*>(dialog->getContentComponent()) : nullptr;
        return message != nullptr ? message->getMessage() : juce::String();
    }

    void dismissNotice()
    {
        auto* dialog = dynamic_cast<juce::DialogWindow*>(browser().getBundleNotice());
        ASSERT_NE(dialog, nullptr);
        auto* message = dynamic_cast<PXDialogComponent*>(dialog->getContentComponent());
        ASSERT_NE(message, nullptr);
        // The notice's panel is on the screen before the user can press its OK.
        ASSERT_TRUE(newstest::waitUntilOnScreen(*message));
        ASSERT_TRUE(newstest::clickOnCentre(message->getOkButton()));
        // Waits until the browser has let go of the notice. Otherwise the next noticeText() could
        // still read the old message.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return browser().getBundleNotice() == nullptr; }, 3000));
    }

    std::unique_ptr<MainContentComponent> content;
};

TEST_F(NewsPageFlowTest, OpensTheNewsFollowsBundleLinksAndFindsTheirPatchesInThePool)
{
    openNewsTab();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return browser().getLoadedPageCount() > 0; }, 15000));

    openEntry("Demo Creator Sets", pageUrl(service, "en", "creators"));
    // The web view shows the page: both links' blue blocks are on the screen, beside the list.
    juce::Image shot;
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            // Each try overwrites shot, so the picture saved below is the very one in which both
            // links were seen.
            shot = newstest::screenshot(content->getScreenBounds());
            return showsLink(shot, 0) && showsLink(shot, 1);
        },
        10000));
    EXPECT_TRUE(newstest::savePng(shot, newstest::artefactFile("news-page.png")));

    auto& pool = content->getPatchPool();
    // Counted after the page has loaded and before the first bundle link is clicked, so an equal
    // count at the end shows that no link caused a page load.
    const auto loadsBefore = browser().getLoadedPageCount();

    // A one-patch bundle: the patch joins the pool, the download folder stays a folder.
    clickBundleLink(0);
    // The import runs on after the click, so the pool is polled. The notice stays open until its
    // OK is pressed and can still be read once the patch is in.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return poolEntries(pool.getPoolTree()).contains("LEAD"); }, 10000))
        << poolEntries(pool.getPoolTree()).joinIntoString(", ");
    EXPECT_EQ(noticeText(), juce::translate("Adding Patches to the Patch Pool..."));
    dismissNotice();

    // A two-patch bundle: a new group named after it.
    clickBundleLink(1);
    // Waits for the bundle's second patch, so that the comparison of the full list below does not
    // see a half-filled group.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&] { return poolEntries(pool.getPoolTree()).contains("Creator Duo/DUO B"); }, 10000))
        << poolEntries(pool.getPoolTree()).joinIntoString(", ");
    dismissNotice();
    EXPECT_EQ(poolEntries(pool.getPoolTree()), juce::StringArray({"LEAD", "Creator Duo/DUO A", "Creator Duo/DUO B"}));

    // The bundle links were not followed: the view stayed on its page.
    EXPECT_EQ(browser().getLoadedAddress(), pageUrl(service, "en", "creators"));
    EXPECT_EQ(browser().getLoadedPageCount(), loadsBefore);

    // On disk: the pool index and its patch files, and nothing left in the download folder.
    const auto temp = PatchPoolStore::getPatchesFolder().getSiblingFile("Temp");
    EXPECT_TRUE(temp.isDirectory());
    EXPECT_EQ(temp.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    // A second store reads the pool back from disk, which shows that the index was written and not
    // only the tree in memory changed.
    PatchPoolStore reopened(device);
    reopened.loadPool();
    EXPECT_EQ(poolEntries(reopened.getPoolTree()),
              juce::StringArray({"LEAD", "Creator Duo/DUO A", "Creator Duo/DUO B"}));
    // One file from the first bundle and two from the second.
    EXPECT_EQ(PatchPoolStore::getPatchesFolder().getNumberOfChildFiles(juce::File::findFiles, "*.dqpt"), 3);
}

TEST_F(NewsPageFlowTest, AStalledOrOversizedBundleEndsWithAMessageAndLeavesThePoolAsItWas)
{
    openNewsTab();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return browser().getLoadedPageCount() > 0; }, 15000));
    openEntry("Demo Factory Set", pageUrl(service, "en", "factory"));

    auto& pool = content->getPatchPool();
    const auto index = PatchPoolStore::getIndexFile();
    // Text copies of the tree and the index file, taken before the first failure. The index may
    // not exist yet, so both readings handle a missing file the same way.
    const auto before = pool.getPoolTree().toXmlString();
    const auto indexBefore = index.existsAsFile() ? index.loadFileAsString() : juce::String();

    // The other limits keep their defaults. Half a second ends the stalled download long before
    // the 10 second wait for the notice runs out.
    PatchBundle::Limits quick;
    quick.timeoutMs = 500;
    browser().setBundleLimits(quick);
    const auto bundlePath = demosite::patchBundles()[0].path;
    // Set before the click, so the server already holds back the bundle when the download begins.
    service.setBehaviour(bundlePath, TestWebServer::Behaviour::stall());

    clickBundleLink(0);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return noticeText().isNotEmpty(); }, 10000));
    EXPECT_TRUE(noticeText().contains("stalled")) << noticeText();
    EXPECT_EQ(pool.getPoolTree().toXmlString(), before);
    dismissNotice();
    service.releaseStalls();

    // The short timeout stays in force beside the new size limit. Even a zip with a single file
    // needs 30 + 46 + 22 = 98 bytes for its headers, so 64 bytes are exceeded whatever it
    // contains.
    quick.maxDownloadBytes = 64;
    browser().setBundleLimits(quick);
    // The server must answer normally again, or the download would end at the timeout and show the
    // first message instead of the one about size.
    service.clearBehaviour(bundlePath);
    clickBundleLink(0);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return noticeText().isNotEmpty(); }, 10000));
    EXPECT_TRUE(noticeText().contains("larger than")) << noticeText();
    dismissNotice();

    // Compared again after the second failure, now with the disk as well: the same index text, no
    // patch file left behind, and the view still on the page with the link.
    EXPECT_EQ(pool.getPoolTree().toXmlString(), before);
    EXPECT_EQ(index.existsAsFile() ? index.loadFileAsString() : juce::String(), indexBefore);
    EXPECT_EQ(PatchPoolStore::getPatchesFolder().getNumberOfChildFiles(juce::File::findFiles, "*.dqpt"), 0);
    EXPECT_EQ(browser().getLoadedAddress(), pageUrl(service, "en", "factory"));
}
} // namespace
