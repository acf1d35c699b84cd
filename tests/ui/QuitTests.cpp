#include "tests/ui/ShellTestSupport.h"
#include "ui/MainContentComponent.h"
#include "ui/PedalyxApplication.h"

#include <gtest/gtest.h>

namespace
{
using shelltest::ShellTest;

class QuitTest : public ShellTest
{
protected:
    QuitTest() : content(std::make_unique<MainContentComponent>(*server, device)) {}

    ~QuitTest() override
    {
        closeDialogs();
        content = nullptr;
    }

    void connect()
    {
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 8000));
        settle();
    }

    std::unique_ptr<MainContentComponent> content;
};

TEST_F(QuitTest, QuitWithoutDialogsDisconnectsAndMayStopAtOnce)
{
    connect();
    EXPECT_TRUE(PedalyxApplication::disconnectAndCloseDialogs(device));
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);
    EXPECT_EQ(backend->getNumOpenInputs(), 0);
    EXPECT_EQ(backend->getNumOpenOutputs(), 0);
}

TEST_F(QuitTest, QuitWithADialogOpenClosesItAndRunsAgainLater)
{
    connect();
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::preferences));
    settle();
    ASSERT_EQ(numModal(), 1);

    EXPECT_FALSE(PedalyxApplication::disconnectAndCloseDialogs(device));
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);

    int attempts = 0;
    bool mayStop = false;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    double retriedAfterMs = 0;
    new PedalyxApplication::AsyncQuitRetrier(
        [&]
        {
            ++attempts;
            retriedAfterMs = juce::Time::getMillisecondCounterHiRes() - started;
            // The second disconnect finds nothing to do.
            mayStop = PedalyxApplication::disconnectAndCloseDialogs(device);
        });
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return attempts > 0; }, 3000));
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(mayStop);
    EXPECT_GE(retriedAfterMs, PedalyxApplication::quitRetryDelayMs - 20);
    EXPECT_EQ(numModal(), 0);
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);
}

TEST_F(QuitTest, QuitDuringAnUnplugFinishes)
{
    connect();
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::about));
    settle();

    // The poll sees the ports gone and disconnects on its own thread while the quit disconnects here.
    backend->unplug();
    auto quitDone = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync(
        [this, quitDone]
        {
            while (!PedalyxApplication::disconnectAndCloseDialogs(device))
                ;
            quitDone->store(true);
        });

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return quitDone->load(); }, 8000));
    // Disconnected, or already Offline when the poll saw the ports gone after the user's disconnect.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&] { return device.getState() == DeviceState::Disconnected || device.getState() == DeviceState::Offline; },
        3000));
    EXPECT_EQ(backend->getNumOpenInputs(), 0);
    settle();
    EXPECT_EQ(numModal(), 0);
    content = nullptr;
}

TEST_F(QuitTest, QuitDuringAnEjectFinishes)
{
    connect();
    // Slow answers keep the eject's disconnect (and its lock) busy while the quit asks for it too.
    pedal.setLinkModel({40.0, 0.0});
    auto& eject = content->getNavBar().getEjectButton();
    content->getNavBar().buttonClicked(&eject);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    PedalyxApplication::disconnectAndCloseDialogs(device);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 8000.0);
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);

    content->getNavBar().joinDeviceTasks(true);
    settle();
    EXPECT_FALSE(pedal.getState().syncMode);
    EXPECT_FALSE(pedal.getState().asyncMode);
}

TEST_F(QuitTest, ShuttingTheContentDownStopsTheDeviceLinkAndTheServerConnection)
{
    connect();
    content = nullptr;
    EXPECT_TRUE(device.isStopping());
    EXPECT_TRUE(server->isStopping());
    EXPECT_EQ(backend->getNumOpenInputs(), 0);
    EXPECT_EQ(device.getNumListeners(), 0u);
    EXPECT_EQ(server->getNumListeners(), 0u);
}
// The first catalogue notification opens the pedal's ports on the message thread and waits for it there.
// Closing the window at that moment must end that wait instead of waiting for the notification.
TEST_F(QuitTest, ClosingWhileTheFirstCatalogueNotificationWaitsForThisThreadEnds)
{
    // The message loop is not pumped: the server thread's hand-over to this thread stays waiting.
    ASSERT_TRUE(testkit::waitUntil([&] { return device.isInitialised(); }, 8000));
    content = nullptr;
    EXPECT_TRUE(device.isStopping());
    EXPECT_TRUE(server->isStopping());
    EXPECT_EQ(server->getNumListeners(), 0u);
}
} // namespace
