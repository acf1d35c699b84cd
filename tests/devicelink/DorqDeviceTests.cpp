/*
 * Runs the connection life of DorqDevice against a virtual MIDI backend that tests plug and
 * unplug. A timer poll on the message thread notices the pedal and starts a worker thread that
 * runs Connect; its completion settles the state as Connected or Error, and an unplug while
 * connected sends a worker through Disconnect. ScriptedDevice steps into those virtual calls to
 * choose the outcome and record states and threads. The tests themselves run on the message
 * thread, so polls happen only while they pump messages. The last fixture adds a simulated pedal
 * on the same backend to answer commands.
 */
#include "devicelink/DorqDevice.h"
#include "devicelink/ProtocolTemplates.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// GoogleTest finds this by argument-dependent lookup, so it stays in the global namespace beside
// DeviceState, not in the unnamed one below. The name is picked by numeric value, so the table
// must keep the enumerators' order: 3 prints "Connected", and 7 or a negative value prints "?".
void PrintTo(DeviceState state, std::ostream* out)
{
    static const char* const names[] = {"Offline",      "Loading",   "UpgradingFx", "Connected",
                                        "Disconnected", "Unloading", "Error"};
    const auto index = static_cast<int>(state);
    *out << (index >= 0 && index < 7 ? names[index] : "?");
}

namespace
{
using pedalwire::MessagePattern;

// Tests wait for fractions of manyPollsMs: a quarter is 30 ms or about six periods, a half is 60
// ms or about twelve.
constexpr int pollMs = 5;
// Long enough for a couple of dozen polls.
constexpr int manyPollsMs = 120;

DeviceOptions shortOptions(std::shared_ptr<VirtualMidiBackend> backend)
{
    DeviceOptions options;
    options.backend = std::move(backend);
    options.timing = {20, 300, 500};
    options.pollPeriodMs = pollMs;
    return options;
}

// A connection whose load sequence succeeds, fails or waits, as the test says, and that records every
// state it is given with the thread that gave it.
class ScriptedDevice : public DorqDevice
{
public:
    enum class Outcome
    {
        succeed,
        fail,
        hold // keeps the completion for the test to call
    };

    struct StateChange
    {
        DeviceState state;
        std::thread::id thread;
    };

    explicit ScriptedDevice(std::shared_ptr<VirtualMidiBackend> backend)
        : DorqDevice(VirtualMidiBackend::defaultDeviceName, shortOptions(std::move(backend)))
    {
    }

    // The worker calls the overrides and uses the mutex and vectors of this class, so it has to be
    // stopped here, before those members are destroyed and the base destructor runs.
    ~ScriptedDevice() override { stopConnectionWorker(); }

    // The base call comes first, so its state change and port opening are real and only the result
    // is scripted. The completion runs inline on the calling thread, which is why the final state
    // is recorded with the same thread as Loading.
    void Connect(Completion done) override
    {
        ++connects;
        connectThread = std::this_thread::get_id();
        DorqDevice::Connect(done);

        switch (outcome.load())
        {
        case Outcome::succeed:
            done(true);
            break;
        case Outcome::fail:
            done(false);
            break;
        case Outcome::hold:
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = done;
            break;
        }
        }
    }

    // Can park the calling thread before the real disconnect, which lets a test act while the
    // unload is in progress.
    void Disconnect() override
    {
        disconnectThread = std::this_thread::get_id();
        if (blockDisconnect)
        {
            std::unique_lock<std::mutex> lock(mutex);
            disconnectEntered = true;
            changed.notify_all();
            // Waiting gives up the mutex, so releaseDisconnect can take it and setState can still
            // record.
            changed.wait(lock, [this] { return !blockDisconnect; });
        }
        // The lock has gone out of scope by now. The setState override takes the same
        // non-recursive mutex, so a state change made under it would deadlock.
        DorqDevice::Disconnect();
    }

    // Recorded before it is stored, so a test that sees the state also finds it recorded.
    void setState(DeviceState newState) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back({newState, std::this_thread::get_id()});
        }
        DorqDevice::setState(newState);
    }

    void timerCallback() override
    {
        pollThread = std::this_thread::get_id();
        DorqDevice::timerCallback();
    }

    // Hands the completion over instead of calling it under the lock, because completing changes
    // the state and setState needs the mutex. It returns an empty completion if none is held, so
    // tests wait for hasHeld first.
    Completion takeHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(held, nullptr);
    }

    bool hasHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held != nullptr;
    }

    // Empties the record as well, so the next call sees only later changes. takeStates drains the
    // same record.
    std::vector<StateChange> takeChanges()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(changes, {});
    }

    std::vector<DeviceState> takeStates()
    {
        std::vector<DeviceState> states;
        for (const auto& change : takeChanges())
            states.push_back(change.state);
        return states;
    }

    // Returns false after five seconds instead of hanging the test. The flag is never cleared, so
    // an entry that came before this call still counts.
    bool waitUntilDisconnectEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return disconnectEntered; });
    }

    // The flag is cleared under the mutex even though it is atomic; otherwise the change could
    // fall between the waiter's check and its sleep, and the wake-up would be lost.
    void releaseDisconnect()
    {
        std::lock_guard<std::mutex> lock(mutex);
        blockDisconnect = false;
        changed.notify_all();
    }

    // These are written on one thread and read on another without the mutex, hence atomics. The
    // private members below rely on the mutex instead.
    std::atomic<int> connects{0};
    std::atomic<Outcome> outcome{Outcome::succeed};
    std::atomic<bool> blockDisconnect{false};
    std::atomic<std::thread::id> connectThread{};
    std::atomic<std::thread::id> disconnectThread{};
    std::atomic<std::thread::id> pollThread{};

private:
    std::mutex mutex;
    std::condition_variable changed;
    Completion held;
    std::vector<StateChange> changes;
    bool disconnectEntered = false;
};

struct DorqDeviceTest : testing::Test
{
    // Every test starts without a pedal, so plugging in is an explicit step.
    DorqDeviceTest() { backend->unplug(); }

    // Pumps instead of sleeping, since a blocked message thread would hold up the very polls that
    // change the state.
    bool pumpUntilState(DeviceState wanted, int timeoutMs = 3000)
    {
        return testkit::pumpMessagesUntil([&] { return device.getState() == wanted; }, timeoutMs);
    }

    void connectNow()
    {
        backend->plug();
        device.Initialize();
        // A failed ASSERT returns only from this helper; the calling test carries on.
        ASSERT_TRUE(pumpUntilState(DeviceState::Connected));
    }

    // Declared before the device, which is built from it and destroyed first.
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    ScriptedDevice device{backend};
};

TEST_F(DorqDeviceTest, PluggingInStartsExactlyOneConnectHoweverLongItTakes)
{
    device.Initialize();
    testkit::pumpMessagesFor(manyPollsMs / 4);
    EXPECT_EQ(device.connects, 0);
    EXPECT_EQ(device.getState(), DeviceState::Offline);

    device.outcome = ScriptedDevice::Outcome::hold;
    backend->plug();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.hasHeld(); }));

    // The load sequence is still running: polls go on being skipped however many periods pass.
    testkit::pumpMessagesFor(manyPollsMs);
    EXPECT_EQ(device.connects, 1);
    EXPECT_EQ(device.getState(), DeviceState::Loading);
    EXPECT_FALSE(device.isTimerRunning());
    EXPECT_TRUE(device.getMidiManager().isInputOpen());
    EXPECT_TRUE(device.getMidiManager().isOutputOpen());

    // The completion runs on the message thread here, and polling resumes after it.
    device.takeHeld()(true);
    EXPECT_EQ(device.getState(), DeviceState::Connected);
    testkit::pumpMessagesFor(manyPollsMs / 2);
    EXPECT_EQ(device.connects, 1);
    EXPECT_EQ(device.getState(), DeviceState::Connected);
    EXPECT_TRUE(device.isTimerRunning());
}

TEST_F(DorqDeviceTest, ConnectRunsOnItsOwnThreadAndOpensThePortsOnTheMessageThread)
{
    connectNow();
    const auto messageThread = std::this_thread::get_id();
    EXPECT_NE(device.connectThread.load(), messageThread);
    EXPECT_EQ(device.pollThread.load(), messageThread);

    const auto changes = device.takeChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].state, DeviceState::Loading);
    EXPECT_EQ(changes[1].state, DeviceState::Connected);
    EXPECT_EQ(changes[0].thread, device.connectThread.load());
    EXPECT_EQ(changes[1].thread, device.connectThread.load());
}

TEST_F(DorqDeviceTest, FailedConnectEndsInErrorAndIsRetriedByTheNextPoll)
{
    device.outcome = ScriptedDevice::Outcome::fail;
    backend->plug();
    device.Initialize();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.connects >= 3; }));

    device.outcome = ScriptedDevice::Outcome::succeed;
    ASSERT_TRUE(pumpUntilState(DeviceState::Connected));

    // Every attempt went Loading, then Error, until the one that succeeded.
    const auto states = device.takeStates();
    // The third attempt is counted before it reads the outcome, so it may already succeed. Two
    // failures at two states each, plus Loading and Connected, give the minimum of six.
    ASSERT_GE(states.size(), 6u);
    // Stops short of the last pair, which is checked separately: with six states it visits 0 and
    // 2. Adding to i avoids unsigned wrap-around on a short vector.
    for (size_t i = 0; i + 2 < states.size(); i += 2)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(states[i], DeviceState::Loading);
        EXPECT_EQ(states[i + 1], DeviceState::Error);
    }
    EXPECT_EQ(states[states.size() - 2], DeviceState::Loading);
    EXPECT_EQ(states.back(), DeviceState::Connected);

    const int attempts = device.connects;
    testkit::pumpMessagesFor(manyPollsMs / 2);
    EXPECT_EQ(device.connects, attempts);
}

TEST_F(DorqDeviceTest, UserDisconnectHoldsWhileThePedalStaysPluggedAndUnpluggingEndsIt)
{
    connectNow();

    device.Disconnect();
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);
    EXPECT_TRUE(device.isUserDisconnected());
    EXPECT_FALSE(device.getMidiManager().isOutputOpen());

    testkit::pumpMessagesFor(manyPollsMs);
    EXPECT_EQ(device.connects, 1);
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);

    // After a user disconnect, unplugging leads to Offline and lifts the hold; unplugging while
    // connected ends in Disconnected instead.
    backend->unplug();
    ASSERT_TRUE(pumpUntilState(DeviceState::Offline));
    EXPECT_FALSE(device.isUserDisconnected());
    EXPECT_EQ(device.connects, 1);

    backend->plug();
    ASSERT_TRUE(pumpUntilState(DeviceState::Connected));
    EXPECT_EQ(device.connects, 2);
}

TEST_F(DorqDeviceTest, ResetErrorsLetsThePollReconnectAfterAUserDisconnect)
{
    connectNow();
    device.Disconnect();
    testkit::pumpMessagesFor(manyPollsMs / 4);
    EXPECT_EQ(device.connects, 1);

    device.addError("left over");
    // The pedal stays plugged in throughout, so only this call can account for the second connect.
    device.resetErrors();
    EXPECT_TRUE(device.getErrors().empty());
    ASSERT_TRUE(pumpUntilState(DeviceState::Connected));
    EXPECT_EQ(device.connects, 2);
}

TEST_F(DorqDeviceTest, UnpluggingWhileConnectedDisconnectsWithoutAnnouncingTheUnload)
{
    connectNow();
    // Drops the Loading and Connected left by the setup, so the comparison below sees the unplug
    // alone.
    device.takeChanges();

    backend->unplug();
    ASSERT_TRUE(pumpUntilState(DeviceState::Disconnected));
    // Unloading is visible through getState during the unplug but does not pass through setState,
    // so it is not recorded.
    EXPECT_EQ(device.takeStates(), std::vector<DeviceState>{DeviceState::Disconnected});
    EXPECT_NE(device.disconnectThread.load(), std::this_thread::get_id());
    EXPECT_FALSE(device.getMidiManager().isInputOpen());
    EXPECT_FALSE(device.isUserDisconnected());

    testkit::pumpMessagesFor(manyPollsMs / 2);
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);
    EXPECT_EQ(device.connects, 1);

    backend->plug();
    ASSERT_TRUE(pumpUntilState(DeviceState::Connected));
    EXPECT_EQ(device.connects, 2);
}

TEST(DorqDeviceStates, ThePollConnectsOnlyFromASettledUnconnectedState)
{
    struct Case
    {
        DeviceState state;
        bool connects;
    };
    const std::vector<Case> cases{
        {DeviceState::Offline, true},    {DeviceState::Disconnected, true}, {DeviceState::Error, true},
        {DeviceState::Loading, false},   {DeviceState::UpgradingFx, false}, {DeviceState::Unloading, false},
        {DeviceState::Connected, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.state));
        auto backend = std::make_shared<VirtualMidiBackend>();
        ScriptedDevice device(backend);
        // Holding keeps a started connect unfinished. If it completed, polling would resume and
        // the timer could no longer tell the two kinds of case apart.
        device.outcome = ScriptedDevice::Outcome::hold;
        // Set before Initialize, so the first poll already meets this state. The new backend
        // starts plugged in, unlike the fixture's.
        device.setState(c.state);

        device.Initialize();
        testkit::pumpMessagesFor(manyPollsMs / 2);
        EXPECT_EQ(device.connects, c.connects ? 1 : 0);
        // A poll that leaves the pedal alone keeps polling.
        EXPECT_EQ(device.isTimerRunning(), !c.connects);
    }
}

TEST_F(DorqDeviceTest, NoConnectStartsWhileModulesAreBeingWritten)
{
    connectNow();
    device.setState(DeviceState::UpgradingFx);

    testkit::pumpMessagesFor(manyPollsMs);
    EXPECT_EQ(device.connects, 1);
    EXPECT_EQ(device.getState(), DeviceState::UpgradingFx);
    EXPECT_TRUE(device.getMidiManager().isOutputOpen());

    device.setState(DeviceState::Connected);
    testkit::pumpMessagesFor(manyPollsMs / 4);
    EXPECT_EQ(device.connects, 1);
}

TEST_F(DorqDeviceTest, ConnectThatCompletesAfterStopChangesNothing)
{
    device.outcome = ScriptedDevice::Outcome::hold;
    backend->plug();
    device.Initialize();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.hasHeld(); }));

    device.Stop();
    EXPECT_TRUE(device.isStopping());
    // The test does not fix which state Stop leaves, only that a late success cannot alter it.
    const auto afterStop = device.getState();
    EXPECT_FALSE(device.isTimerRunning());

    device.takeHeld()(true);
    EXPECT_EQ(device.getState(), afterStop);
    EXPECT_FALSE(device.isTimerRunning());

    testkit::pumpMessagesFor(manyPollsMs / 2);
    EXPECT_EQ(device.connects, 1);
    EXPECT_EQ(device.getState(), afterStop);
}

TEST_F(DorqDeviceTest, StopWaitsForTheUnplugWorkerAndPollingStaysStopped)
{
    connectNow();
    // Has to be set before the unplug, or the worker could run past the check.
    device.blockDisconnect = true;
    backend->unplug();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Unloading; }));
    ASSERT_TRUE(device.waitUntilDisconnectEntered());

    // The worker finishes its disconnect only once Stop is under way.
    std::thread releaser(
        [&]
        {
            testkit::waitUntil([&] { return device.isStopping(); });
            device.releaseDisconnect();
        });
    device.Stop();
    releaser.join();

    EXPECT_FALSE(device.isTimerRunning());
    testkit::pumpMessagesFor(manyPollsMs / 2);
    EXPECT_FALSE(device.isTimerRunning());

    backend->plug();
    testkit::pumpMessagesFor(manyPollsMs / 2);
    EXPECT_EQ(device.connects, 1);
}

TEST_F(DorqDeviceTest, StopReleasesAConnectWaitingForTheMessageThread)
{
    backend->plug();
    // The first poll runs here on the message thread and starts the worker, whose port opening waits
    // for this thread: nothing pumps it before Stop.
    device.Initialize();
    ASSERT_TRUE(testkit::waitUntil([&] { return device.getState() == DeviceState::Loading; }));
    // Gives the worker time to get from Loading to its wait for this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    device.Stop();
    // Lets messages already queued run, so a port opened late would show up in the next check.
    testkit::pumpMessagesFor(20);
    EXPECT_FALSE(device.getMidiManager().isOutputOpen());
    EXPECT_EQ(device.getState(), DeviceState::Disconnected);
}

TEST_F(DorqDeviceTest, InitializeFromAnotherThreadPollsOnTheMessageThread)
{
    backend->plug();
    std::atomic<bool> returned{false};
    std::thread caller(
        [&]
        {
            device.Initialize();
            returned = true;
        });
    // Joining straight away would block the message thread while Initialize may need it, so
    // messages are pumped until the call returns.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return returned.load(); }));
    caller.join();

    EXPECT_EQ(device.pollThread.load(), std::this_thread::get_id());
    ASSERT_TRUE(pumpUntilState(DeviceState::Connected));
}

TEST_F(DorqDeviceTest, ConnectWhileConnectedIsRefused)
{
    connectNow();
    try
    {
        // The qualified call skips the scripted override and runs the base check on this thread.
        // Refusal is reported by the exception, and the state stays Connected.
        device.DorqDevice::Connect(nullptr);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Error connecting: already connected!");
    }
    EXPECT_EQ(device.getLastError(), "Error connecting: already connected!");
    EXPECT_EQ(device.getState(), DeviceState::Connected);
}

TEST_F(DorqDeviceTest, DestroyingTheDeviceDuringALoadJoinsItsWorker)
{
    auto slow = std::make_unique<ScriptedDevice>(backend);
    slow->outcome = ScriptedDevice::Outcome::hold;
    backend->plug();
    slow->Initialize();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return slow->hasHeld(); }));
    auto done = slow->takeHeld();
    // The completion is still held by the test and never called, so destruction cannot depend on
    // the load finishing. The fixture's own device was never initialized, so the port counts below
    // concern this one alone.
    slow.reset();
    EXPECT_EQ(backend->getNumOpenInputs(), 0);
    EXPECT_EQ(backend->getNumOpenOutputs(), 0);
}

struct DorqDeviceCommandTest : DorqDeviceTest
{
    DorqDeviceCommandTest() { device.getCommandManager().addCommand(Command("Enter Async mode", 0x52, T3, T0, {})); }

    SimulatedPedal pedal{*backend};
    // Matches the whole message, and serves both to count requests and to make the pedal ignore
    // them.
    const MessagePattern asyncRequest = MessagePattern::exactly(pedalwire::pedalMessage({0x52}));
};

TEST_F(DorqDeviceCommandTest, RequestsQueuedWhileOfflineAreDropped)
{
    CommandRequest request(0x52);
    device.sendCommandAsync(request);
    EXPECT_EQ(CommandManager::waitForResult(request, 100), CommandState::Timeout);
    EXPECT_EQ(pedal.countReceived(asyncRequest), 0u);

    connectNow();
    CommandRequest queued(0x52);
    device.sendCommandAsync(queued);
    EXPECT_EQ(CommandManager::waitForResult(queued, 2000), CommandState::Completed);
    // A count of one shows the offline request was not kept and sent after connecting.
    EXPECT_EQ(pedal.countReceived(asyncRequest), 1u);
    EXPECT_TRUE(pedal.getState().asyncMode);
}

TEST_F(DorqDeviceCommandTest, SendCommandWaitsForTheReplyAndReturnsTheCommand)
{
    connectNow();
    Command* command = device.sendCommand(CommandRequest(0x52));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->name, "Enter Async mode");
    EXPECT_EQ(command->getStatus(), CommandState::Completed);

    // With the pedal silent no reply arrives, and sendCommand reports that by throwing, not by
    // returning null.
    pedal.ignore(asyncRequest);
    EXPECT_THROW(device.sendCommand(CommandRequest(0x52)), std::runtime_error);
}
} // namespace
