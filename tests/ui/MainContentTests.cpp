/*
 * Drives the main content component the way a user or a worker thread would: it presses tabs,
 * performs commands, changes the device state and posts notices, then checks pages, dialogs and
 * what reached the pedal. The fixture builds the component on the server and device it inherits
 * from ShellTest. Button presses and notices take effect through posted messages, so a test pumps
 * the message loop before it looks at the result. Tests that set device states by hand first stall
 * the server probe, because a real connect would otherwise change the state under them.
 */
#include "library/SharedUndo.h"
#include "tests/ui/RecordingOpener.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/MainContentComponent.h"
#include "ui/PXDialogComponent.h"
#include "ui/SystemOpener.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
using shelltest::ShellTest;

class MainContentTest : public ShellTest
{
protected:
    explicit MainContentTest(bool deviceLinkHeldBack = false)
    {
        // The probe has to stall before the component is built, since from then on server
        // information could arrive and start the device link.
        if (deviceLinkHeldBack)
            holdTheDeviceLinkBack();
        content = std::make_unique<MainContentComponent>(*server, device);
    }

    ~MainContentTest() override
    {
        // Dialogs close while the component that opened them is still there, and the component
        // goes before the server and device it was built on, which belong to the base class.
        closeDialogs();
        content = nullptr;
    }

    void changeState(DeviceState state)
    {
        device.setState(state);
        settle();
    }

    // Gives null when nothing is modal or when the component found is not a dialog window, so
    // check the count or the pointer before using it.
    juce::DialogWindow* topDialog() const
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        return manager->getNumModalComponents() == 0 ? nullptr
                                                     : dynamic_cast<juce::DialogWindow*>(manager->getModalComponent(
                                                           manager->getNumModalComponents() - 1));
    }

    // For the tests that set device states by hand: a probe that never answers keeps the server
    // information, and with it the device link and any real connect, from arriving meanwhile.
    void holdTheDeviceLinkBack()
    {
        service.setBehaviour("/unanswered-probe", TestWebServer::Behaviour::stall());
        auto options = server->getOptions();
        options.endpoints.probeUrl = service.getUrl("/unanswered-probe");
        // The stalled probe must not fail during a test either, so its timeout is far longer than
        // the waits used here.
        options.probeTimeoutMs = 60000;
        server->setOptions(options);
    }

    // A fatal assertion in a helper leaves only the helper; the calling test goes on after a
    // timeout.
    void waitUntilOnline()
    {
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return server->getStatus() == ServerStatus::Online; }, 5000));
    }

    // Held by pointer so that a test can destroy the component while messages for it are still
    // queued.
    std::unique_ptr<MainContentComponent> content;
};

class StatesByHandTest : public MainContentTest
{
protected:
    // The choice goes through the base constructor because the component already exists by the
    // time this constructor's body runs.
    StatesByHandTest() : MainContentTest(true) {}
};

// All four pages get their bounds up front, but just the shown one has a parent. The bar takes 98
// of the 700 pixels in height, which leaves 602 for a page.
TEST_F(MainContentTest, StartsAtItsSizeWithTheEffectPageAsItsOnlyPage)
{
    EXPECT_EQ(content->getWidth(), 1280);
    EXPECT_EQ(content->getHeight(), 700);
    EXPECT_EQ(content->getNavBar().getBounds(), juce::Rectangle<int>(0, 0, 1280, 98));
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(content->getPage(i).getBounds(), juce::Rectangle<int>(0, 98, 1280, 602));
        EXPECT_EQ(content->getPage(i).getParentComponent() == content.get(), i == 0);
        EXPECT_EQ(content->getPage(i).isVisible(), i == 0);
    }
    EXPECT_EQ(content->getLoadingIndicator().getParentComponent(), nullptr);
}

TEST_F(MainContentTest, ServerInformationStartsTheDeviceLinkWhichConnectsThePedal)
{
    EXPECT_EQ(device.getState(), DeviceState::Offline);
    waitUntilOnline();
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 5000));
    EXPECT_TRUE(device.isInitialised());
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return content->getNavBar().getEjectButton().isVisible(); }, 2000));
}

TEST_F(MainContentTest, TabsSwitchTheOnePageShown)
{
    // The component starts on page 0, so in this order every step is a real change and the last
    // one returns to the start.
    for (int tab : {2, 1, 3, 0})
    {
        SCOPED_TRACE(tab);
        // triggerClick only posts the click, so the page changes once messages are pumped.
        content->getNavBar().getTabButton(tab).triggerClick();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return content->getPage(tab).isVisible(); }, 2000));
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(content->getPage(i).isVisible(), i == tab) << i;
            EXPECT_EQ(content->getPage(i).getParentComponent() == content.get(), i == tab) << i;
        }
    }
}

// The cases fit x = (width - 720) / 4 with 0 as the lowest value, and y = (height - 100) / 2, both
// rounded down. For 1001 by 641 that gives 281 / 4 = 70 and 541 / 2 = 270; a width of 600 would
// give -30 and ends at 0.
TEST_F(StatesByHandTest, LoadingIndicatorSitsBesideTheMiddleColumnWhileLoading)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> bounds;
    };
    const std::vector<Case> cases = {{720, 600, {0, 250, 100, 100}},
                                     {1280, 700, {140, 300, 100, 100}},
                                     {1001, 641, {70, 270, 100, 100}},
                                     {600, 500, {0, 200, 100, 100}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        content->setSize(c.width, c.height);
        changeState(DeviceState::Loading);
        auto& indicator = content->getLoadingIndicator();
        EXPECT_EQ(indicator.getParentComponent(), content.get());
        EXPECT_TRUE(indicator.isVisible());
        EXPECT_EQ(indicator.getBounds(), c.bounds);

        changeState(DeviceState::Connected);
        EXPECT_EQ(indicator.getParentComponent(), nullptr);
        EXPECT_FALSE(indicator.isVisible());
    }
}

TEST_F(StatesByHandTest, UpdatingEffectsNoticeClosesWhenTheStateMovesOn)
{
    for (auto next : {DeviceState::Connected, DeviceState::Error, DeviceState::Disconnected})
    {
        SCOPED_TRACE((int)next);
        changeState(DeviceState::UpgradingFx);
        ASSERT_NE(content->getUpgradingNotice(), nullptr);
        EXPECT_EQ(numModal(), 1);
        auto* dialog = topDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->getName(), "DORQ Pedalyx");
        EXPECT_EQ(dialog->getContentComponent()->getHeight(), 124);

        changeState(next);
        EXPECT_EQ(content->getUpgradingNotice(), nullptr);
        EXPECT_EQ(numModal(), 0);
    }
}

TEST_F(StatesByHandTest, DisconnectClosesEveryOpenDialog)
{
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::about));
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::preferences));
    settle();
    ASSERT_EQ(numModal(), 2);

    changeState(DeviceState::Disconnected);
    EXPECT_EQ(numModal(), 0);
}

// With 0 or 11 modules a single sentence gives the count; the cases with 2 and 3 list the modules
// one by one. Cases 2, 3 and 10 fit a height of 40 n + 44, that is 124, 164 and 444.
TEST(UpdatedEffectsNotice, TextAndHeightFollowTheNumberOfModules)
{
    auto updates = [](int n)
    {
        std::vector<VxmUpdateInfo> list;
        for (int i = 0; i < n; ++i)
            list.push_back({"FX" + std::to_string(i), "1.0" + std::to_string(i), "2.0" + std::to_string(i)});
        return list;
    };
    struct Case
    {
        int n;
        juce::String text;
        int height;
    };
    const std::vector<Case> cases = {
        {0, "0 Effects were successfully updated.", 124},
        {2, "FX0: version 1.00 to 2.00\n\nFX1: version 1.01 to 2.01\n\n", 124},
        {3, "FX0: version 1.00 to 2.00\n\nFX1: version 1.01 to 2.01\n\nFX2: version 1.02 to 2.02\n\n", 164},
        {10, {}, 444},
        {11, "11 Effects were successfully updated.", 124},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.n);
        const auto notice = MainContentComponent::describeUpdatedEffects(updates(c.n));
        if (c.text.isNotEmpty())
        {
            EXPECT_EQ(notice.text, c.text);
        }
        EXPECT_EQ(notice.height, c.height);
    }
}

TEST_F(MainContentTest, NoticesFromOtherThreadsReplaceEachOther)
{
    // The worker is joined before any message is pumped, so the call has to return without the
    // message thread's help. The dialog opens afterwards, in settle.
    std::thread(
        [&] {
            content->effectsUpdated({{"Comp", "1.00", "1.10"}, {"Delay", "2.00", "2.10"}, {"Hall", "1.0", "1.1"}});
        })
        .join();
    settle();
    ASSERT_EQ(numModal(), 1);
    EXPECT_EQ(topDialog()->getName(), "Updated Effects");
    EXPECT_EQ(topDialog()->getContentComponent()->getHeight(), 164);
    EXPECT_EQ(topDialog()->getContentComponent()->getWidth(), 352);

    // A result of 0 opens an error notice in place of the first one, so the count stays at one.
    std::thread([&] { content->fileSystemResult(0); }).join();
    settle();
    ASSERT_EQ(numModal(), 1);
    EXPECT_EQ(topDialog()->getName(), "Error");
    EXPECT_EQ(topDialog()->getContentComponent()->getHeight(), 124);

    std::thread([&] { content->fileSystemResult(1); }).join();
    settle();
    EXPECT_EQ(numModal(), 1);
    EXPECT_EQ(topDialog()->getName(), "Error");
}

TEST_F(MainContentTest, NotificationsFromOtherThreadsNeverWaitForTheMessageThread)
{
    // The message thread is busy here, as it is while it waits for the pedal: every notification must
    // still return at once.
    NavBarComponent& navBar = content->getNavBar();
    auto notifying = std::async(std::launch::async,
                                [&]
                                {
                                    content->deviceStateChanged();
                                    content->effectListChanged();
                                    content->effectsUpdated({});
                                    content->fileSystemResult(0);
                                    navBar.deviceStateChanged();
                                    navBar.deviceInfoReceived();
                                    navBar.serverStatusChanged(ServerStatus::Online);
                                    navBar.appVersionReceived();
                                    navBar.modelVersionReceived();
                                });
    // This thread pumps nothing while it waits, so a notification that needed the message thread
    // would leave the future unready after three seconds.
    EXPECT_EQ(notifying.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    notifying.get();
    settle();
}

TEST_F(MainContentTest, ReactionsPostedBeforeDestructionAreDropped)
{
    std::thread(
        [&]
        {
            content->effectsUpdated({});
            content->deviceStateChanged();
            content->getNavBar().deviceStateChanged();
        })
        .join();
    // The component goes while its reactions and the bar's are still queued. settle then delivers
    // them, and each must notice that its target is gone instead of reaching into it.
    content = nullptr;
    settle();
    EXPECT_EQ(numModal(), 0);
}

TEST_F(MainContentTest, LanguageQueryAnswersTheStoredLanguage)
{
    std::string language = "en";
    // With nothing stored the caller's value is overwritten by a marker; it is not kept as a
    // default.
    content->getLanguage(language);
    EXPECT_EQ(language, "<nonexist>");

    AppSettings::setLanguage("ja");
    content->getLanguage(language);
    EXPECT_EQ(language, "ja");
    EXPECT_FALSE(server->IsEnglish());
}

TEST_F(MainContentTest, CommandsAreListedAndDescribedInOrder)
{
    juce::Array<juce::CommandID> ids;
    content->getAllCommands(ids);
    EXPECT_EQ(ids, juce::Array<juce::CommandID>({0x2100, 0x2101, 0x2102, 0x2103, 0x3100}));

    struct Case
    {
        juce::CommandID id;
        juce::String name;
        juce::String description;
        juce::KeyPress key;
    };
    const std::vector<Case> cases = {
        {0x2100, "About", "Shows about box", {}},
        {0x2101, "Preferences...", "Shows the settings window",
         juce::KeyPress(',', juce::ModifierKeys::commandModifier, 0)},
        {0x2102, "DORQ Pedalyx Manual", "Shows help docs", juce::KeyPress('h', juce::ModifierKeys::commandModifier, 0)},
        {0x2103, "Update History", "Shows app update info", {}},
        {0x3100, "Undo", "Undo action", juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::ApplicationCommandInfo info(c.id);
        content->getCommandInfo(c.id, info);
        EXPECT_EQ(info.shortName, c.name);
        EXPECT_EQ(info.description, c.description);
        EXPECT_EQ(info.categoryName, "General");
        // A default-constructed key press is not valid and stands for a command without a
        // shortcut, which must then have none at all.
        if (c.key.isValid())
        {
            EXPECT_EQ(info.defaultKeypresses, juce::Array<juce::KeyPress>({c.key}));
        }
        else
        {
            EXPECT_TRUE(info.defaultKeypresses.isEmpty());
        }
    }

    // An unknown id leaves the info's name empty and is reported as not handled.
    juce::ApplicationCommandInfo unknown(0x1234);
    content->getCommandInfo(0x1234, unknown);
    EXPECT_TRUE(unknown.shortName.isEmpty());
    EXPECT_FALSE(content->perform(juce::ApplicationCommandTarget::InvocationInfo(0x1234)));
}

// Counts its undo calls in an int owned by the test, which therefore has to outlive the action in
// the undo history.
struct CountedAction : juce::UndoableAction
{
    explicit CountedAction(int& counter) : undone(counter) {}
    bool perform() override { return true; }
    bool undo() override
    {
        ++undone;
        return true;
    }
    int getSizeInUnits() override { return 10; }
    int& undone;
};

TEST_F(MainContentTest, UndoIsActiveOnlyOnThePatchPageWithSomethingToUndo)
{
    auto* undoManager = SharedUndo::getUndoManager();
    // The undo manager is shared, so actions left by earlier tests would make Undo active too
    // soon.
    undoManager->clearUndoHistory();
    int undone = 0;

    auto undoActive = [&]
    {
        juce::ApplicationCommandInfo info(AppCommandIds::undo);
        content->getCommandInfo(AppCommandIds::undo, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    };

    content->getNavBar().getTabButton(NavBarComponent::patchTabIndex).triggerClick();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return content->getPage(1).isVisible(); }, 2000));
    EXPECT_FALSE(undoActive());

    undoManager->beginNewTransaction();
    undoManager->perform(new CountedAction(undone));
    EXPECT_TRUE(undoActive());

    for (int tab : {0, 2, 3})
    {
        SCOPED_TRACE(tab);
        content->getNavBar().getTabButton(tab).triggerClick();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return content->getPage(tab).isVisible(); }, 2000));
        EXPECT_FALSE(undoActive());
    }

    content->getNavBar().getTabButton(NavBarComponent::patchTabIndex).triggerClick();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return content->getPage(1).isVisible(); }, 2000));
    EXPECT_TRUE(content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::undo)));
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(undoActive());
    // The undone action is still kept for a redo and refers to the local counter, so it has to go
    // before the counter does.
    undoManager->clearUndoHistory();
}

// A missing setting counts as English. Both other stored languages, Japanese and French, lead to
// the Japanese document, so French does not fall back to the English one.
TEST_F(MainContentTest, UpdateHistoryOpensTheEnglishDocumentOnlyForEnglish)
{
    RecordingOpener opener;
    struct Case
    {
        const char* name;
        const char* stored; // null: no key
        const char* document;
    };
    const std::vector<Case> cases = {{"missing key", nullptr, "Effect_Update_History_EN.pdf"},
                                     {"english", "en", "Effect_Update_History_EN.pdf"},
                                     {"japanese", "ja", "Effect_Update_History_JP.pdf"},
                                     {"another language", "fr", "Effect_Update_History_JP.pdf"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No key at all differs from a stored value, so the key is removed rather than set to
        // something empty.
        if (c.stored == nullptr)
            AppSettings::getApplicationProperties()->getUserSettings()->removeValue("language");
        else
            AppSettings::setLanguage(c.stored);

        ASSERT_TRUE(content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::updateHistory)));
        const auto arguments = opener.waitForArguments();
        ASSERT_EQ(arguments.size(), 1);
        EXPECT_EQ(arguments[0], service.getBaseUrl() + "archive/VXMM/EffectUpateHistory/" + c.document);
    }
}

TEST(SystemOpenerTest, TargetReachesTheOpenerAsOneArgumentAndIsNeverRunByAShell)
{
    RecordingOpener opener;
    testkit::ScopedTempFolder scratch;
    const auto marker = scratch.getChild("ran");
    // The space would split the target in two, and the semicolon, $(), && and backticks would
    // start further commands in a shell. Two of them would create the marker file, so its absence
    // shows that no shell ran the text.
    const juce::String target = "http://127.0.0.1/a b;touch '" + marker.getFullPathName() + "' $(touch '" +
                                marker.getFullPathName() + "') && echo`id`";

    ASSERT_TRUE(SystemOpener::open(target));
    const auto arguments = opener.waitForArguments();
    ASSERT_EQ(arguments.size(), 1);
    EXPECT_EQ(arguments[0], target);
    EXPECT_FALSE(marker.exists());
    SystemOpener::reapFinished();
}

TEST_F(MainContentTest, ManualOpensOnlyAnExistingFile)
{
    RecordingOpener opener;
    // No manual is installed beside the test program.
    ASSERT_TRUE(content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::manual)));
    // Something that must not happen cannot be waited for, so the test gives it 200 ms. The
    // command itself still counts as handled.
    testkit::pumpMessagesFor(200);
    EXPECT_FALSE(opener.output.exists());
}

TEST_F(MainContentTest, AboutOpensAnotherWindowEachTime)
{
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::about));
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::about));
    settle();
    EXPECT_EQ(numModal(), 2);
    ASSERT_NE(topDialog(), nullptr);
    EXPECT_EQ(topDialog()->getName(), "About");
    EXPECT_EQ(topDialog()->getContentComponent()->getWidth(), 700);
    EXPECT_EQ(topDialog()->getContentComponent()->getHeight(), 400);
}
} // namespace

namespace
{
struct EditingEndedCounter : PedalyxDeviceDelegate
{
    void editingEnded() override { ++ended; }
    std::atomic<int> ended{0};
};

class EditorModeTest : public MainContentTest
{
protected:
    // Returns once the page is visible. Tests check the editor mode right after it, so the mode
    // must have been switched by then.
    void selectTab(int tab)
    {
        content->getNavBar().getTabButton(tab).triggerClick();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return content->getPage(tab).isVisible(); }, 3000));
    }

    void waitConnected()
    {
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 8000));
        settle();
    }
};

TEST_F(EditorModeTest, EditorPageTakesThePedalOutOfAsyncModeAndEveryOtherPageBackIn)
{
    waitConnected();
    ASSERT_TRUE(pedal.getState().asyncMode);
    EditingEndedCounter counter;
    device.addListener(&counter);

    selectTab(NavBarComponent::editorTabIndex);
    EXPECT_TRUE(device.isEditorMode());
    // No waiting here: the pedal has left async mode by the time the editor page is shown. The way
    // back is waited for, up to two seconds.
    EXPECT_FALSE(pedal.getState().asyncMode);
    EXPECT_TRUE(pedal.getState().syncMode);

    selectTab(NavBarComponent::effectTabIndex);
    EXPECT_FALSE(device.isEditorMode());
    EXPECT_EQ(counter.ended.load(), 1);
    EXPECT_TRUE(testkit::waitUntil([&] { return pedal.getState().asyncMode; }, 2000));

    // From one library page to another the pedal is told again, although it is in async mode already.
    pedal.clearReceived();
    selectTab(NavBarComponent::patchTabIndex);
    EXPECT_EQ(counter.ended.load(), 2);
    // The mode would read the same whether or not the pedal was told, so the cleared list of
    // received messages is what proves it.
    EXPECT_TRUE(pedal.waitForNumReceived(1, 2000));
    EXPECT_TRUE(pedal.getState().asyncMode);

    device.removeListener(&counter);
}

TEST_F(EditorModeTest, EditorPageShownWithoutAPedalEntersEditorModeWhenItConnects)
{
    backend->unplug();
    pedal.clearReceived();

    selectTab(NavBarComponent::editorTabIndex);
    EXPECT_FALSE(device.isEditorMode());
    EXPECT_EQ(pedal.getNumReceived(), 0u);

    backend->plug();
    waitConnected();
    // The tab is not pressed again: the connect itself has to lead to editor mode because the
    // editor page is showing.
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return device.isEditorMode(); }, 3000));
    EXPECT_FALSE(pedal.getState().asyncMode);
}
} // namespace
