/*
 * Drives MidiManager against a virtual MIDI backend and a simulated pedal, checking how ports open
 * and fail, how messages travel and which threads do the work. Pedal and manager share one
 * backend, so what either sends reaches the other only through ports that a test can plug, unplug
 * or make refuse. Incoming messages reach listeners on the backend's own thread, so a test waits
 * for a count or for an idle backend before it asserts. Numbered SysEx messages show exactly which
 * sends arrived and in what order.
 */
#include "devicelink/MidiManager.h"
#include "standins/SimulatedPedal.h"
#include "tests/support/MidiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;
using Presentation = VirtualMidiBackend::Presentation;

const std::string portName = "DORQ Halo Series";
// Apart from the direction the two error texts are alike, so comparing the whole text shows which
// port stopped an open.
const std::string outputError = "Error opening output MIDI port: DORQ Halo Series";
const std::string inputError = "Error opening input MIDI port: DORQ Halo Series";

juce::MidiMessage midi(const MidiBytes& bytes)
{
    return pedalwire::toMidiMessage(bytes);
}

// Splits n into two 7-bit data bytes, high part first, because SysEx data bytes must stay below
// 0x80. For 1000 they are 0x07 and 0x68 (7 * 128 + 104). Numbers from 0 to 16383 stay distinct;
// larger ones wrap round and repeat.
MidiBytes numbered(int n)
{
    return {0xF0, 0x52, 0x00, 0x6E, 0x7D, static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F), 0xF7};
}

// Passes everything to a virtual backend, noting the threads that open ports; can be told to throw.
class ObservedBackend : public MidiPortBackend
{
public:
    explicit ObservedBackend(std::shared_ptr<VirtualMidiBackend> virtualBackend) : inner(std::move(virtualBackend)) {}

    std::vector<std::string> getInputDeviceNames() override { return inner->getInputDeviceNames(); }
    std::vector<std::string> getOutputDeviceNames() override { return inner->getOutputDeviceNames(); }

    std::unique_ptr<MidiInputPort> openInput(int index, juce::MidiInputCallback* callback) override
    {
        // Noted before the call is passed on, so an open that gives no port is recorded as well.
        note();
        return inner->openInput(index, callback);
    }

    std::unique_ptr<MidiOutputPort> openOutput(int index) override
    {
        note();
        // Only opening an output throws, and the attempt has already been noted by then.
        if (throwOnOpen)
            throw std::runtime_error("MIDI service gone");
        return inner->openOutput(index);
    }

    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on opening ports.
    std::vector<std::thread::id> getOpeningThreads() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return openingThreads;
    }

    // Atomic because a test may set it on one thread while a port is being opened on another.
    std::atomic<bool> throwOnOpen{false};

private:
    void note()
    {
        std::lock_guard<std::mutex> lock(mutex);
        openingThreads.push_back(std::this_thread::get_id());
    }

    std::shared_ptr<VirtualMidiBackend> inner;
    // Mutable so that the const getter can lock it too.
    mutable std::mutex mutex;
    std::vector<std::thread::id> openingThreads;
};

struct MidiManagerTest : testing::Test
{
    // Asks both sides: the manager's own flags and the backend's counts. A port that the manager
    // had forgotten but not released would still show up in the counts.
    void expectClosed()
    {
        EXPECT_FALSE(manager.isInputOpen());
        EXPECT_FALSE(manager.isOutputOpen());
        EXPECT_EQ(backend->getNumOpenInputs(), 0);
        EXPECT_EQ(backend->getNumOpenOutputs(), 0);
    }

    // The order of these members matters. The pedal and the manager are built from the backend,
    // and destruction runs in reverse, so the manager goes first while the listener, pedal and
    // backend still exist. Both ports are present from the start: several tests open them without
    // calling plug().
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal{*backend};
    testkit::RecordingMidiCallback listener;
    MidiManager manager{portName, backend};
};

TEST_F(MidiManagerTest, DeviceIsAvailableOnlyWhenBothPortsCarryTheExactName)
{
    struct Case
    {
        const char* what;
        std::function<void(VirtualMidiBackend&)> setUp;
        bool available;
    };
    // The rows run in turn on one backend, so each setUp has to replace the ports left by the row
    // before. Availability depends on the listed names alone: in the last row both ports refuse to
    // open, yet the device counts as available.
    const std::vector<Case> cases = {
        {"both ports", [](VirtualMidiBackend& b) { b.plug(); }, true},
        {"only the output", [](VirtualMidiBackend& b) { b.plug(Presentation::outputOnly()); }, false},
        {"only the input", [](VirtualMidiBackend& b) { b.plug(Presentation::inputOnly()); }, false},
        {"other letter case", [](VirtualMidiBackend& b) { b.plug(Presentation::renamed("dorq halo series")); }, false},
        {"input in other letter case",
         [](VirtualMidiBackend& b)
         {
             // Only the input's name is changed, so a matching output is not enough.
             Presentation p;
             p.inputName = "DORQ HALO SERIES";
             b.plug(p);
         },
         false},
        {"a longer name", [](VirtualMidiBackend& b) { b.plug(Presentation::renamed("DORQ Halo Series 2")); }, false},
        {"none", [](VirtualMidiBackend& b) { b.unplug(); }, false},
        {"among other devices",
         [](VirtualMidiBackend& b)
         {
             // The two lists get different numbers of neighbours, so a position found in one list
             // cannot be relied on in the other.
             b.setOtherDevices({"Midi Through Port-0"}, {"Midi Through Port-0", "Synth"});
             b.plug();
         },
         true},
        {"ports that will refuse to open",
         [](VirtualMidiBackend& b) { b.plug(Presentation::refusingToOpen(true, true)); }, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.setUp(*backend);
        EXPECT_EQ(manager.isDeviceAvailable(), c.available);
    }
}

TEST_F(MidiManagerTest, FailedOpenLeavesBothPortsClosedWithOneError)
{
    struct Case
    {
        const char* what;
        std::function<void(VirtualMidiBackend&)> setUp;
        std::string error;
    };
    // The expected texts fix the order of the work: the output is tried first, and a failure there
    // ends the attempt. When both refuse, only the output error appears; the input error needs an
    // output that opened.
    const std::vector<Case> cases = {
        {"no device", [](VirtualMidiBackend& b) { b.unplug(); }, outputError},
        {"only the input present", [](VirtualMidiBackend& b) { b.plug(Presentation::inputOnly()); }, outputError},
        {"only the output present", [](VirtualMidiBackend& b) { b.plug(Presentation::outputOnly()); }, inputError},
        {"output refuses", [](VirtualMidiBackend& b) { b.plug(Presentation::refusingToOpen(false, true)); },
         outputError},
        {"input refuses", [](VirtualMidiBackend& b) { b.plug(Presentation::refusingToOpen(true, false)); }, inputError},
        {"both refuse", [](VirtualMidiBackend& b) { b.plug(Presentation::refusingToOpen(true, true)); }, outputError},
        {"other letter case", [](VirtualMidiBackend& b) { b.plug(Presentation::renamed("dorq halo series")); },
         outputError},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.setUp(*backend);
        manager.open();
        // One manager serves all rows and the whole list is compared, so each open must discard
        // the error of the row before. Otherwise the second row would already see two entries.
        EXPECT_EQ(manager.getErrors(), std::vector<std::string>{c.error});
        expectClosed();
    }
}

TEST_F(MidiManagerTest, OpenPortsThrowsTheRecordedError)
{
    // With the output present, the failure comes only at the input, after an output has been
    // opened that must then be closed again.
    backend->plug(Presentation::outputOnly());
    EXPECT_THROW(
        {
            try
            {
                manager.openPorts();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(e.what()), inputError);
                // Thrown again so that EXPECT_THROW still sees the exception after its text has
                // been checked.
                throw;
            }
        },
        std::runtime_error);
    // The thrown text is also kept in the manager, so callers of openPorts() can read it later.
    EXPECT_EQ(manager.getLastError(), inputError);
    expectClosed();
}

TEST_F(MidiManagerTest, FailedOpenClosesPortsThatWereOpen)
{
    manager.open();
    ASSERT_TRUE(manager.isOutputOpen());

    // The output could open again here but the input refuses. Neither the new output nor the
    // earlier pair may stay open.
    backend->plug(Presentation::refusingToOpen(true, false));
    manager.open();
    EXPECT_EQ(manager.getErrors(), std::vector<std::string>{inputError});
    expectClosed();
}

TEST_F(MidiManagerTest, SuccessfulOpenClearsTheEarlierError)
{
    backend->unplug();
    manager.open();
    ASSERT_EQ(manager.getErrors().size(), 1u);

    backend->plug();
    manager.open();
    // The old error has to go, or a caller that judges success by an empty list would take this
    // open for a failure.
    EXPECT_TRUE(manager.getErrors().empty());
    EXPECT_TRUE(manager.isInputOpen());
    EXPECT_TRUE(manager.isOutputOpen());
}

TEST_F(MidiManagerTest, ExceptionFromTheServiceIsRecordedAndLeavesThePortsClosed)
{
    auto observed = std::make_shared<ObservedBackend>(backend);
    MidiManager throwing(portName, observed);
    observed->throwOnOpen = true;

    throwing.open();
    // The exception's own text is recorded as it stands, without the "Error opening" prefix used
    // for ports that are missing or refuse.
    EXPECT_EQ(throwing.getErrors(), std::vector<std::string>{"MIDI service gone"});
    EXPECT_FALSE(throwing.isInputOpen());
    EXPECT_FALSE(throwing.isOutputOpen());
}

TEST_F(MidiManagerTest, OpeningTwiceReopensThePortsAndKeepsTheListeners)
{
    manager.addListener(&listener);
    manager.open();
    manager.open();

    // The second open must replace the first pair, not add to it: two opens leave one input and
    // one output.
    EXPECT_EQ(backend->getNumOpenInputs(), 1);
    EXPECT_EQ(backend->getNumOpenOutputs(), 1);
    EXPECT_EQ(manager.getNumListeners(), 1u);

    pedal.sendUnsolicited(numbered(1));
    ASSERT_TRUE(listener.waitForCount(1));
    manager.sendMessage(midi(numbered(2)));
    EXPECT_TRUE(pedal.waitForMessage(MessagePattern::exactly(numbered(2))).has_value());

    // An input left over from the first open would deliver message 1 twice. Waiting for the
    // backend to fall idle lets such a second copy arrive before the count is checked.
    ASSERT_TRUE(backend->waitUntilIdle());
    EXPECT_EQ(listener.size(), 1u);
}

TEST_F(MidiManagerTest, OpenFromAnotherThreadOpensOnTheMessageThread)
{
    auto observed = std::make_shared<ObservedBackend>(backend);
    MidiManager remote(portName, observed);

    std::atomic<bool> done{false};
    std::thread connector(
        [&]
        {
            remote.open();
            done = true;
        });
    // The open needs this thread to run the message loop. Joining the connector first would leave
    // nobody to carry it out.
    const bool finished = testkit::pumpMessagesUntil([&] { return done.load(); });
    // Joined before the assertion below, because an ASSERT that fails returns at once, and
    // destroying a thread that is still joinable ends the whole program.
    connector.join();
    ASSERT_TRUE(finished);

    EXPECT_TRUE(remote.isInputOpen());
    EXPECT_TRUE(remote.isOutputOpen());
    const auto threads = observed->getOpeningThreads();
    // One entry for the input and one for the output.
    ASSERT_EQ(threads.size(), 2u);
    for (const auto& thread : threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    remote.close();
}

TEST_F(MidiManagerTest, MessageArrivingWithoutListenersIsDropped)
{
    manager.open();
    pedal.sendUnsolicited(numbered(1));
    // Message 1 must be fully handled before the listener is added; still in transit, it could
    // reach the listener and spoil the test.
    ASSERT_TRUE(backend->waitUntilIdle());

    manager.addListener(&listener);
    pedal.sendUnsolicited(numbered(2));
    ASSERT_TRUE(listener.waitForCount(1));
    ASSERT_TRUE(backend->waitUntilIdle());
    EXPECT_EQ(listener.getMessages(), std::vector<MidiBytes>{numbered(2)});
}

TEST_F(MidiManagerTest, RepliesArriveOnTheBackendThreadInOrderAndNeverInsideTheSend)
{
    constexpr int replies = 100;
    std::vector<MidiBytes> expected;
    for (int i = 0; i < replies; ++i)
        expected.push_back(numbered(i));
    // The request is number 1000 and the replies are 0 to 99, so request and reply can't be
    // confused.
    pedal.replyTo(MessagePattern::exactly(numbered(1000)), expected);

    manager.addListener(&listener);
    manager.open();
    manager.sendMessage(midi(numbered(1000)));

    // A reply delivered from inside the send would have arrived on this thread.
    ASSERT_TRUE(listener.waitForCount(replies));
    // Comparing the whole list checks order as well as content: a swapped, lost or repeated reply
    // fails.
    EXPECT_EQ(listener.getMessages(), expected);
    for (const auto& arrival : listener.getArrivals())
    {
        EXPECT_EQ(arrival.thread, backend->getInputThreadId());
        EXPECT_NE(arrival.thread, std::this_thread::get_id());
    }
}

TEST_F(MidiManagerTest, SendWhileClosedIsDropped)
{
    manager.sendMessage(midi(numbered(1)));
    manager.open();
    manager.sendMessage(midi(numbered(2)));
    manager.close();
    // Closing a second time must do nothing.
    manager.close();
    manager.sendMessage(midi(numbered(3)));
    manager.open();
    manager.sendMessage(midi(numbered(4)));

    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(numbered(4))).has_value());
    // Messages 1 and 3 were sent while closed. They are neither delivered nor kept for the next
    // open.
    EXPECT_EQ(pedal.getReceived(), (std::vector<MidiBytes>{numbered(2), numbered(4)}));
}

TEST_F(MidiManagerTest, UnpluggedPortsGoDeadUntilReopened)
{
    manager.addListener(&listener);
    manager.open();
    backend->unplug();

    EXPECT_FALSE(manager.isDeviceAvailable());
    manager.sendMessage(midi(numbered(1)));
    pedal.sendUnsolicited(numbered(2));

    // Plugging the device back in makes it available again but does not revive the old ports, so 3
    // and 4 are lost just like 1 and 2.
    backend->plug();
    EXPECT_TRUE(manager.isDeviceAvailable());
    manager.sendMessage(midi(numbered(3)));
    pedal.sendUnsolicited(numbered(4));
    ASSERT_TRUE(backend->waitUntilIdle());
    EXPECT_EQ(pedal.getNumReceived(), 0u);
    EXPECT_EQ(listener.size(), 0u);

    // Only a new open connects to the replugged device; from here on messages pass both ways.
    manager.open();
    manager.sendMessage(midi(numbered(5)));
    pedal.sendUnsolicited(numbered(6));
    ASSERT_TRUE(listener.waitForCount(1));
    ASSERT_TRUE(backend->waitUntilIdle());
    EXPECT_EQ(pedal.getReceived(), std::vector<MidiBytes>{numbered(5)});
    EXPECT_EQ(listener.getMessages(), std::vector<MidiBytes>{numbered(6)});
}

TEST_F(MidiManagerTest, DisabledBroadcastDropsIncomingMessages)
{
    manager.addListener(&listener);
    manager.open();
    manager.setBroadcastEnabled(false);
    pedal.sendUnsolicited(numbered(1));
    // Without this wait, message 1 might be handled only after broadcasting is back on, and would
    // then reach the listener.
    ASSERT_TRUE(backend->waitUntilIdle());
    manager.setBroadcastEnabled(true);
    pedal.sendUnsolicited(numbered(2));
    ASSERT_TRUE(listener.waitForCount(1));
    ASSERT_TRUE(backend->waitUntilIdle());
    EXPECT_EQ(listener.getMessages(), std::vector<MidiBytes>{numbered(2)});
}

TEST_F(MidiManagerTest, SendsWhileOtherThreadsCloseAndOpenNeverTouchADeadPort)
{
    manager.addListener(&listener);
    manager.open();

    std::atomic<bool> running{true};
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s)
        senders.emplace_back(
            [&, s]
            {
                for (int i = 0; running; ++i)
                {
                    // Sender s uses the numbers s * 1000 to s * 1000 + 999, so the three senders
                    // cover 0 to 2999 and never send the 4321 used at the end.
                    manager.sendMessage(midi(numbered(s * 1000 + i % 1000)));
                    std::this_thread::yield();
                }
            });
    std::thread pedalTalk(
        [&]
        {
            for (int i = 0; running; ++i)
            {
                pedal.sendUnsolicited(numbered(i % 1000));
                std::this_thread::yield();
            }
        });

    // Counts the closer and the connector; the pumping below ends when both have finished their
    // 150 rounds.
    std::atomic<int> cyclesLeft{2};
    std::thread closer(
        [&]
        {
            for (int i = 0; i < 150; ++i)
                manager.close();
            --cyclesLeft;
        });
    std::thread connector(
        [&]
        {
            for (int i = 0; i < 150; ++i)
                manager.open();
            --cyclesLeft;
        });

    // open() runs its work here, on the message thread; so do some opens of our own.
    const bool finished = testkit::pumpMessagesUntil(
        [&]
        {
            // Adds opens made directly on the message thread to those asked for by the connector,
            // while the closer keeps closing.
            manager.tryOpenPorts();
            return cyclesLeft == 0;
        },
        30000);
    closer.join();
    connector.join();
    // The senders and the pedal loop until this flag falls, so it must be cleared before they are
    // joined.
    running = false;
    for (auto& t : senders)
        t.join();
    pedalTalk.join();
    ASSERT_TRUE(finished);
    // The backlog has to drain before the record is cleared, or old messages could be noted after
    // the clearing.
    ASSERT_TRUE(backend->waitUntilIdle(20000));

    // The race may have ended on a close, so the ports are opened once more to give a known state.
    manager.open();
    pedal.clearReceived();
    manager.sendMessage(midi(numbered(4321)));
    EXPECT_TRUE(pedal.waitForMessage(MessagePattern::exactly(numbered(4321))).has_value());
    // However the opens and closes interleaved, exactly one pair may be left; a higher count would
    // mean a port was lost without being closed.
    EXPECT_EQ(backend->getNumOpenInputs(), 1);
    EXPECT_EQ(backend->getNumOpenOutputs(), 1);
}

TEST(MidiManagerLifetime, DestroyingAnOpenManagerStopsItsInput)
{
    // Backend, pedal and listener outlive every manager made below, so each round tests only the
    // manager's own teardown.
    auto backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal(*backend);
    testkit::RecordingMidiCallback listener;

    std::atomic<bool> running{true};
    std::thread pedalTalk(
        [&]
        {
            // Sends without a pause through all rounds, so that managers are destroyed while
            // messages are arriving.
            for (int i = 0; running; ++i)
                pedal.sendUnsolicited(numbered(i % 1000));
        });

    for (int round = 0; round < 20; ++round)
    {
        auto manager = std::make_unique<MidiManager>(portName, backend);
        manager->addListener(&listener);
        manager->open();
        ASSERT_TRUE(manager->isInputOpen());
        // Destroyed without a close() first: the destructor itself has to release the input, which
        // the backend's count confirms.
        manager.reset();
        EXPECT_EQ(backend->getNumOpenInputs(), 0);
    }

    running = false;
    pedalTalk.join();
}
} // namespace
