/*
 * Checks the navigation bar on its own: its tabs, the eject and reload buttons, the device picture
 * with its cache, and the notices about versions and a lost connection. A test that needs a model
 * sets the catalogue and the pedal's identity first and the device state last, because reaching
 * Connected is what makes the bar look the model up. Reactions come through posted messages and
 * the picture from a background download, so messages are pumped before a check. The picture tests
 * add a fixture that knows the cache name and waits for a download to end.
 */
#include "library/Cache.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/NavBarComponent.h"

#include <gtest/gtest.h>

namespace
{
using shelltest::ShellTest;

// A change broadcaster merges changes sent before delivery into one callback, so this counts
// deliveries.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++changes; }
    int changes = 0;
};

class NavBarTest : public ShellTest
{
protected:
    NavBarTest() : navBar(*server, device)
    {
        navBar.setSize(1280, NavBarComponent::height);
        navBar.addChangeListener(&changes);
    }

    // The counter is declared after the bar and is destroyed before it, so the bar has to let go
    // of it here.
    ~NavBarTest() override { navBar.removeChangeListener(&changes); }

    // A disabled button ignores the click, so the tab must be enabled or the wait times out. For
    // the tab already selected it returns at once.
    void selectTab(int index)
    {
        navBar.getTabButton(index).triggerClick();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getSelectedTab() == index; }, 2000));
    }

    void changeState(DeviceState state)
    {
        device.setState(state);
        settle();
    }

    NavBarComponent navBar;
    ChangeCounter changes;
};

TEST_F(NavBarTest, StartsOnTheEffectTabWithEveryTabEnabledAndTheDeviceControlsHidden)
{
    EXPECT_EQ(navBar.getSelectedTab(), NavBarComponent::effectTabIndex);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(navBar.getTabButton(i).isEnabled()) << i;
    EXPECT_FALSE(navBar.getEjectButton().isVisible());
    EXPECT_FALSE(navBar.getReloadButton().isVisible());
    EXPECT_FALSE(navBar.getDevicePicture().isVisible());
}

// The four tabs are 72 wide and 112 apart, so they span 296 to 704, centred on 500. The status
// icon ends at 984, 16 short of the right edge, and Eject ends at 284, 12 before the first tab.
TEST_F(NavBarTest, TabsSitAroundTheMiddleAndTheStatusIconAtTheRight)
{
    navBar.setSize(1000, NavBarComponent::height);
    EXPECT_EQ(navBar.getTabButton(NavBarComponent::effectTabIndex).getBounds(), juce::Rectangle<int>(296, 24, 72, 72));
    EXPECT_EQ(navBar.getTabButton(NavBarComponent::patchTabIndex).getBounds(), juce::Rectangle<int>(408, 24, 72, 72));
    EXPECT_EQ(navBar.getTabButton(NavBarComponent::editorTabIndex).getBounds(), juce::Rectangle<int>(520, 24, 72, 72));
    EXPECT_EQ(navBar.getTabButton(NavBarComponent::newsTabIndex).getBounds(), juce::Rectangle<int>(632, 24, 72, 72));
    EXPECT_EQ(navBar.getStatusIcon().getBounds(), juce::Rectangle<int>(954, 60, 30, 20));
    EXPECT_EQ(navBar.getEjectButton().getBounds(), juce::Rectangle<int>(270, 46, 14, 14));
}

TEST_F(NavBarTest, SelectingATabSendsOneChangeAndTheSelectedTabSendsNone)
{
    selectTab(NavBarComponent::newsTabIndex);
    settle();
    EXPECT_EQ(changes.changes, 1);

    navBar.getTabButton(NavBarComponent::newsTabIndex).triggerClick();
    settle();
    EXPECT_EQ(changes.changes, 1);
    EXPECT_EQ(navBar.getSelectedTab(), NavBarComponent::newsTabIndex);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(navBar.getTabButton(i).getToggleState(), i == NavBarComponent::newsTabIndex) << i;
}

// Tabs are given by number: 0 effect, 1 patch, 2 editor, 3 news. The patch and editor flags go in
// through the catalogue, modulesReadable through the pedal's identity.
struct TabCase
{
    const char* name;
    bool patch;
    bool editor;
    bool modulesReadable;
    int selectedBefore;
    bool patchEnabled;
    bool editorEnabled;
    int selectedAfter;
};

// The patch tab follows the record's patch flag; the editor tab needs both the editor flag and
// readable modules. If either tab ends up disabled, a selected patch or editor page gives way to
// the effect page, even when its own tab stays enabled: with patch true and editor false, tab 1
// becomes 0. The effect and news pages stay.
TEST_F(NavBarTest, ConnectedModelEnablesTabsByItsRecordAndFallsBackToTheEffectTab)
{
    const std::vector<TabCase> cases = {
        {"everything allowed keeps the patch page", true, true, true, 1, true, true, 1},
        {"everything allowed keeps the editor page", true, true, true, 2, true, true, 2},
        {"no editor leaves the patch page too", true, false, true, 1, true, false, 0},
        {"no editor leaves the editor page", true, false, true, 2, true, false, 0},
        {"unreadable modules disable the editor", true, true, false, 2, true, false, 0},
        {"unreadable modules leave the patch page", true, true, false, 1, true, false, 0},
        {"no patches disable the patch tab", false, true, true, 2, false, true, 0},
        {"the news page stays whatever is allowed", false, false, false, 3, false, false, 3},
        {"the effect page stays", false, false, true, 0, false, false, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        changeState(DeviceState::Disconnected);
        // The case before may have left tabs disabled, and a disabled tab could not be selected
        // below.
        for (int i = 0; i < 4; ++i)
            navBar.getTabButton(i).setEnabled(true);
        selectTab(c.selectedBefore);

        auto model = contents;
        model.patch = c.patch;
        model.editor = c.editor;
        model.modules.clear();
        useCatalogue(model);
        device.setIdentity(contents.modelId, c.modulesReadable);
        changeState(DeviceState::Connected);

        // When the selection is expected to stay, this wait ends at once. Settling and checking
        // again catches a later switch.
        EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getSelectedTab() == c.selectedAfter; }, 2000));
        settle();
        EXPECT_EQ(navBar.getSelectedTab(), c.selectedAfter);
        EXPECT_EQ(navBar.getTabButton(NavBarComponent::patchTabIndex).isEnabled(), c.patchEnabled);
        EXPECT_EQ(navBar.getTabButton(NavBarComponent::editorTabIndex).isEnabled(), c.editorEnabled);
        EXPECT_TRUE(navBar.getTabButton(NavBarComponent::effectTabIndex).isEnabled());
        EXPECT_TRUE(navBar.getTabButton(NavBarComponent::newsTabIndex).isEnabled());
        EXPECT_TRUE(navBar.getDevicePicture().isVisible());
        EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getDevicePicture().getImage().isValid(); }, 5000));
    }
}

// The record used here would disable both tabs, so tabs left alone show that it was not applied.
// Eject follows the device state and appears regardless.
TEST_F(NavBarTest, UnlistedModelOrRecordWithoutPictureLeavesTheTabsAlone)
{
    struct Case
    {
        const char* name;
        uint32_t connectedModel;
        bool pictureListed;
    };
    const std::vector<Case> cases = {{"model not in the catalogue", 0x42, true},
                                     {"record without a picture address", contents.modelId, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        changeState(DeviceState::Disconnected);
        selectTab(NavBarComponent::editorTabIndex);

        auto model = contents;
        model.patch = false;
        model.editor = false;
        model.modules.clear();
        if (!c.pictureListed)
            model.modelPicture.reset();
        useCatalogue(model);
        device.setIdentity(c.connectedModel, false);
        changeState(DeviceState::Connected);
        settle();

        EXPECT_EQ(navBar.getSelectedTab(), NavBarComponent::editorTabIndex);
        EXPECT_TRUE(navBar.getTabButton(NavBarComponent::patchTabIndex).isEnabled());
        EXPECT_TRUE(navBar.getTabButton(NavBarComponent::editorTabIndex).isEnabled());
        EXPECT_TRUE(navBar.getEjectButton().isVisible());
    }
}

// A first Disconnected after Connected leaves Reload hidden, and the Error after it shows it.
// Loading or Offline hides it even after an Error, whereas Eject and the picture go with Connected
// alone.
TEST_F(NavBarTest, ReloadShowsOnlyAfterANonConnectedStateFollowsAnother)
{
    struct Case
    {
        const char* name;
        std::vector<DeviceState> states;
        bool reloadVisible;
        bool ejectVisible;
    };
    const std::vector<Case> cases = {
        {"connected", {DeviceState::Connected}, false, true},
        {"a failed connect", {DeviceState::Loading, DeviceState::Error}, true, false},
        {"an unplug while connected", {DeviceState::Connected, DeviceState::Disconnected}, false, false},
        {"the next poll after an unplug",
         {DeviceState::Connected, DeviceState::Disconnected, DeviceState::Error},
         true,
         false},
        {"offline", {DeviceState::Error, DeviceState::Offline}, false, false},
        {"a new attempt", {DeviceState::Error, DeviceState::Error, DeviceState::Loading}, false, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Back to the start: Eject enabled as built.
        changeState(DeviceState::Connected);
        for (auto state : c.states)
            device.setState(state);
        settle();
        EXPECT_EQ(navBar.getReloadButton().isVisible(), c.reloadVisible);
        EXPECT_EQ(navBar.getEjectButton().isVisible(), c.ejectVisible);
        EXPECT_EQ(navBar.getEjectButton().isEnabled(), c.ejectVisible);
        EXPECT_EQ(navBar.getDevicePicture().isVisible(), c.ejectVisible);
    }
}

TEST_F(NavBarTest, EjectDisconnectsThePedalUntilReloadLetsItConnectAgain)
{
    // Uses the real link, since only polling can show that an ejected pedal is left alone.
    device.Initialize();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getEjectButton().isVisible(); }, 5000));

    navBar.getEjectButton().triggerClick();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getReloadButton().isVisible(); }, 3000));
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);
    EXPECT_TRUE(device.isUserDisconnected());
    EXPECT_FALSE(navBar.getEjectButton().isVisible());
    EXPECT_TRUE(navBar.getReloadButton().isEnabled());
    EXPECT_FALSE(navBar.getReloadButton().getToggleState());

    // The poll leaves a pedal the user ejected alone.
    testkit::pumpMessagesFor(5 * device.getPollPeriodMs());
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);

    navBar.getReloadButton().triggerClick();
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return !navBar.getReloadButton().isEnabled(); }, 1000));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getEjectButton().isVisible(); }, 5000));
    EXPECT_EQ(device.getState(), DeviceState::Connected);
    EXPECT_FALSE(navBar.getReloadButton().isVisible());
    EXPECT_TRUE(navBar.getEjectButton().isEnabled());
}

TEST_F(NavBarTest, DevicePictureComesFromTheCacheWhenTheServiceIsGone)
{
    auto model = contents;
    model.modules.clear();
    useCatalogue(model);
    device.setIdentity(contents.modelId, true);
    changeState(DeviceState::Connected);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getDevicePicture().getImage().isValid(); }, 5000));

    // The base address ends with a slash and the path begins with one. One is dropped, because an
    // address with a double slash in its path gets no cache name.
    const auto cached = Cache::getFile(NavBarComponent::pictureCacheName(
        (service.getBaseUrl() + juce::String(demosite::modelPicturePath).substring(1)).toStdString()));
    ASSERT_TRUE(cached.existsAsFile());

    service.stop();
    // With the old image cleared and the service stopped, a valid image can come from the cache
    // alone.
    navBar.getDevicePicture().setImage({});
    changeState(DeviceState::Disconnected);
    changeState(DeviceState::Connected);
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return navBar.getDevicePicture().getImage().isValid(); }, 5000));
    EXPECT_EQ(navBar.getDevicePicture().getImage().getWidth(), 40);
}

namespace
{
// The folder comes from a build-time path, so the working directory does not matter. A file that
// cannot be read gives an empty block.
juce::MemoryBlock fixtureBytes(const char* name)
{
    juce::MemoryBlock data;
    juce::File(PEDALYX_TESTS_DIR).getChildFile("library/fixtures/pictures").getChildFile(name).loadFileAsData(data);
    return data;
}
} // namespace

class NavBarPictureTest : public NavBarTest
{
protected:
    NavBarPictureTest()
    {
        auto model = contents;
        model.modules.clear();
        useCatalogue(model);
        device.setIdentity(contents.modelId, true);
        cacheName = NavBarComponent::pictureCacheName(
            (service.getBaseUrl() + juce::String(demosite::modelPicturePath).substring(1)).toStdString());
    }

    // Connects and waits until the picture's download has ended and its outcome is shown.
    void connectAndWaitForThePicture()
    {
        changeState(DeviceState::Disconnected);
        changeState(DeviceState::Connected);
        // changeState has settled, so the download has been started before this looks for its end.
        // settle then delivers the outcome it posted.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !navBar.hasTasksRunning(); }, 5000));
        settle();
    }

    juce::MemoryBlock cached() const
    {
        juce::MemoryBlock data;
        Cache::Load(cacheName, data);
        return data;
    }

    std::string cacheName;
};

TEST_F(NavBarPictureTest, ErrorPagesAndDamagedPicturesNeitherReplaceNorHideTheCachedPicture)
{
    connectAndWaitForThePicture();
    const auto good = cached();
    // An empty block here would let the later comparisons pass without a cached picture.
    ASSERT_FALSE(good.isEmpty());

    // The replies fail in different ways: an error status, a page sent with status 200, and
    // pictures with damaged data. The status alone therefore cannot decide whether a reply
    // replaces the cached picture.
    struct Case
    {
        const char* name;
        TestWebServer::Behaviour behaviour;
        juce::MemoryBlock served;
    };
    const std::vector<Case> cases{
        {"404", TestWebServer::Behaviour::withStatus(404, "<html>404 Not Found</html>"), {}},
        {"captive portal", TestWebServer::Behaviour::withStatus(200, "<html><body>Log in first</body></html>"), {}},
        {"PNG cut to 5000 bytes", TestWebServer::Behaviour::serve(), fixtureBytes("png_cut_at_5000.png")},
        {"JPEG cut to 200 bytes", TestWebServer::Behaviour::serve(), fixtureBytes("jpeg_cut_at_200.jpg")},
        {"fuzzed GIF", TestWebServer::Behaviour::serve(), fixtureBytes("fuzzed.gif")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        service.addDocument(demosite::modelPicturePath, c.served.isEmpty() ? contents.modelPicture : c.served);
        service.setBehaviour(demosite::modelPicturePath, c.behaviour);
        // The image is cleared, so a width of 40 afterwards means that the cached picture was
        // shown.
        navBar.getDevicePicture().setImage({});

        connectAndWaitForThePicture();
        EXPECT_EQ(navBar.getDevicePicture().getImage().getWidth(), 40);
        EXPECT_EQ(cached(), good);
    }
}

TEST_F(NavBarPictureTest, DamagedCachedPictureOfflineShowsNoPictureAndIsSetAside)
{
    ASSERT_TRUE(Cache::Save(cacheName, fixtureBytes("jpeg_cut_at_200.jpg")));
    service.stop();
    // A picture from before; the damaged copy takes its place with none.
    navBar.getDevicePicture().setImage(juce::Image(juce::Image::ARGB, 8, 8, true));

    connectAndWaitForThePicture();
    EXPECT_TRUE(navBar.getDevicePicture().isVisible());
    EXPECT_FALSE(navBar.getDevicePicture().getImage().isValid());
    // The damaged copy ends up under a name with an added ending, so it no longer counts as the
    // cached picture.
    EXPECT_FALSE(Cache::getFile(cacheName).exists());
    EXPECT_TRUE(Cache::getFile(cacheName + ".unusable").existsAsFile());
}

TEST_F(NavBarPictureTest, StalledPictureHostNeitherHoldsUpTheWindowNorItsDestruction)
{
    service.setBehaviour(demosite::modelPicturePath, TestWebServer::Behaviour::stall());
    // A bar of its own, held by pointer, so that it can be destroyed in the middle of the test
    // while the fixture's stays.
    auto bar = std::make_unique<NavBarComponent>(*server, device);
    device.setState(DeviceState::Connected);

    // The bar follows the state while the download hangs.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return bar->getEjectButton().isVisible(); }, 2000));
    ASSERT_TRUE(service.waitForRequest(demosite::modelPicturePath, 5000));
    EXPECT_TRUE(bar->hasTasksRunning());
    EXPECT_FALSE(bar->getDevicePicture().getImage().isValid());

    // Destroying it ends the download rather than waiting for the host.
    const auto before = juce::Time::getMillisecondCounter();
    bar = nullptr;
    // The counter is unsigned, so the difference is right even if it wraps round between the two
    // readings.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 3000u);
    settle();
}

// The host and the query are dropped, so halo.png and halo.png?size=2 share one cache file. A path
// with a parent step, an empty folder name or nothing after the host gets no name; a parent step
// could lead out of the cache folder.
TEST(NavBarPictureCache, PictureAddressBecomesACacheNameOnlyWhenTheCacheAcceptsIt)
{
    struct Case
    {
        std::string address;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/archive/VXMM/images/halo.png", "archive/VXMM/images/halo.png"},
        {"http://127.0.0.1:8080/archive/VXMM/images/halo.png?size=2", "archive/VXMM/images/halo.png"},
        {"http://127.0.0.1:8080/../../../etc/passwd", ""},
        {"http://127.0.0.1:8080/images/../../outside.png", ""},
        {"http://127.0.0.1:8080/images//halo.png", ""},
        {"http://127.0.0.1:8080/", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(NavBarComponent::pictureCacheName(c.address), c.name);
    }
}

TEST_F(NavBarTest, NoConnectionNoticeOpensOncePerChangeToNoConnection)
{
    // Brings setStatus within reach of the test, so that the status can be changed without a real
    // connection.
    struct Probe : ServerConnection
    {
        using ServerConnection::ServerConnection;
        using ServerConnection::setStatus;
    };
    Probe probe(shelltest::fastServerOptions(service.getBaseUrl()));
    NavBarComponent bar(probe, device);
    settle();
    EXPECT_EQ(numModal(), 0);

    probe.setStatus(ServerStatus::NoConnection);
    probe.setStatus(ServerStatus::NoConnection);
    bar.serverStatusChanged(ServerStatus::NoConnection);
    settle();
    EXPECT_EQ(numModal(), 1);
    EXPECT_TRUE(bar.getStatusIcon().getImage().isValid());

    closeDialogs();
    // Being online in between makes the next loss a new change, so the notice opens again.
    probe.setStatus(ServerStatus::Online);
    settle();
    EXPECT_EQ(numModal(), 0);
    probe.setStatus(ServerStatus::NoConnection);
    settle();
    EXPECT_EQ(numModal(), 1);
}

// Components are compared as numbers and missing ones count as 0: 100 is above 35 although it
// would sort first as text, 1.10 is newer than 1.9, and 3.0 equals 3.0.0.0. The first difference
// decides, so 3.0.1 beats 3.0.0.35. An empty listed version is not newer.
TEST(VersionNotices, NewerVersionsAreFoundComponentByComponentFromTheLeft)
{
    struct Case
    {
        const char* listed;
        const char* current;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"3.0.1.0", "3.0.0.35", true},   {"3.0.0.35", "3.0.0.35", false}, {"", "3.0.0.35", false},
        {"3.0.1", "3.0.0.35", true},     {"4.0.0", "3.0.0.35", true},     {"3.0.0", "3.0.0.35", false},
        {"3.0.0.34", "3.0.0.35", false}, {"3.0.0.100", "3.0.0.35", true}, {"1.10", "1.9", true},
        {"1.02", "1.00", true},          {"1.00", "1.00", false},         {"3.0", "3.0.0.0", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.listed) + " against " + c.current);
        EXPECT_EQ(isNewerVersion(c.listed, c.current), c.newer);
    }
}

TEST_F(NavBarTest, NewerApplicationAndFirmwareAreAnnounced)
{
    struct Case
    {
        const char* name;
        std::string listedApplication;
        std::string listedFirmware;
        std::string pedalFirmware;
        bool applicationNotice;
        bool firmwareNotice;
    };
    const std::vector<Case> cases = {
        {"both newer", "4.0.0", "1.10", "1.00", true, true},
        {"both the same", "3.0.0.35", "1.00", "1.00", false, false},
        {"older lists", "3.0.0", "0.90", "1.00", false, false},
        {"nothing listed", "", "", "1.00", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        server->processAppVersion(demosite::appVersionList(c.listedApplication), false);
        // Nothing listed for this model is written as a list for another one, with a high version
        // that must not be taken for it.
        if (c.listedFirmware.empty())
            server->processModelVersion(demosite::modelVersionList(0x42, "9.99"), false);
        else
            server->processModelVersion(demosite::modelVersionList(contents.modelId, c.listedFirmware), false);
        device.setIdentity(contents.modelId, true, c.pedalFirmware);

        EXPECT_EQ(navBar.checkForNewApplication(), c.applicationNotice);
        EXPECT_EQ(navBar.checkForNewFirmware(), c.firmwareNotice);
        settle();
        // Each finding opens its own dialog, so two new versions give two; they are closed below
        // so the next case counts from zero.
        EXPECT_EQ(numModal(), (c.applicationNotice ? 1 : 0) + (c.firmwareNotice ? 1 : 0));
        closeDialogs();
    }
}
} // namespace
