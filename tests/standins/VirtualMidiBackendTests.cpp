/*
 * Drives a VirtualMidiBackend from both ends: what sendToApplication queues must come out at the
 * callback of a started input, and what an output port sends must reach the attached device.
 * Deliveries run on the backend's own threads, so tests wait with waitForCount, waitUntil or
 * waitUntilIdle before they compare what was recorded. The fixture supplies one backend and one
 * recording device, which hears nothing until a test attaches it. Messages carry a number, so a
 * lost, repeated or reordered one shows up as a difference in bytes.
 */
#include "standins/VirtualMidiBackend.h"
#include "tests/support/MidiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

const std::string deviceName = VirtualMidiBackend::defaultDeviceName;

// Gives -1 for a name that is not listed; the open calls are expected to answer that with null, so
// a failed lookup shows up as a null port.
int indexOf(const Names& names, const std::string& name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// Splits n into two 7-bit halves, high half first, because data bytes inside a SysEx message must
// stay below 0x80: 299 becomes 2 and 43. Numbers from 0 to 16383 stay distinct; higher ones wrap.
juce::MidiMessage numbered(int n)
{
    const uint8_t data[] = {0xF0, 0x7D, static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F), 0xF7};
    return juce::MidiMessage(data, static_cast<int>(sizeof(data)));
}

// Compares by raw bytes alone, so the time stamp of a juce::MidiMessage plays no part.
Bytes bytesOf(const juce::MidiMessage& m)
{
    return Bytes(m.getRawData(), m.getRawData() + m.getRawDataSize());
}

// The backend calls in from its delivery thread and from whichever thread plugs or unplugs, while
// the test reads from its own. One mutex therefore guards all three lists, and the getters hand
// out copies.
class RecordingDevice : public VirtualMidiDevice
{
public:
    void messageFromApplication(const juce::MidiMessage& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(bytesOf(message));
        threads.push_back(std::this_thread::get_id());
    }

    std::vector<Bytes> getMessages() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

    std::vector<std::thread::id> getThreads() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

    void connectionChanged(bool plugged) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections.push_back({plugged, std::this_thread::get_id()});
    }

    std::vector<std::pair<bool, std::thread::id>> getConnections() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connections;
    }

private:
    mutable std::mutex mutex;
    std::vector<Bytes> messages;
    std::vector<std::thread::id> threads;
    std::vector<std::pair<bool, std::thread::id>> connections;
};

// A callback that holds the delivering thread until released.
class GateCallback : public juce::MidiInputCallback
{
public:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override
    {
        // Raised before the spin, so a test that sees entered == 1 knows the delivering thread is
        // inside the callback and held there.
        ++entered;
        // A test must set released before anything joins or waits for the delivering thread, or
        // neither side moves on.
        while (!released)
            std::this_thread::yield();
        ++left;
    }

    std::atomic<int> entered{0}, left{0};
    std::atomic<bool> released{false};
};

struct VirtualMidiBackendTest : testing::Test
{
    // Members die in reverse order, so device would go while backend still runs; detaching first
    // ends its calls into it. This also runs after tests that never attached the device or have
    // already detached it.
    ~VirtualMidiBackendTest() override { backend.detachDevice(&device); }

    // Looks the index up at each call because other devices are listed ahead of the pedal and
    // shift it. The port comes back not yet started, and is null if the pedal is absent or
    // refuses.
    std::unique_ptr<MidiInputPort> openDeviceInput(juce::MidiInputCallback& callback)
    {
        return backend.openInput(indexOf(backend.getInputDeviceNames(), deviceName), &callback);
    }

    std::unique_ptr<MidiOutputPort> openDeviceOutput()
    {
        return backend.openOutput(indexOf(backend.getOutputDeviceNames(), deviceName));
    }

    VirtualMidiBackend backend;
    RecordingDevice device;
};

TEST_F(VirtualMidiBackendTest, NameListsShowWhatThePluggedDeviceOffers)
{
    struct Case
    {
        const char* what;
        std::function<void(VirtualMidiBackend&)> setUp;
        Names inputs, outputs;
    };
    const std::vector<Case> cases = {
        {"both ports", [](VirtualMidiBackend& b) { b.plug(); }, {deviceName}, {deviceName}},
        {"input only",
         [](VirtualMidiBackend& b) { b.plug(VirtualMidiBackend::Presentation::inputOnly()); },
         {deviceName},
         {}},
        {"output only",
         [](VirtualMidiBackend& b) { b.plug(VirtualMidiBackend::Presentation::outputOnly()); },
         {},
         {deviceName}},
        {"other letter case",
         [](VirtualMidiBackend& b) { b.plug(VirtualMidiBackend::Presentation::renamed("dorq halo series")); },
         {"dorq halo series"},
         {"dorq halo series"}},
        {"ports that refuse to open are still listed",
         [](VirtualMidiBackend& b) { b.plug(VirtualMidiBackend::Presentation::refusingToOpen(true, true)); },
         {deviceName},
         {deviceName}},
        {"unplugged", [](VirtualMidiBackend& b) { b.unplug(); }, {}, {}},
        {"other devices come first",
         [](VirtualMidiBackend& b)
         {
             // The pedal is plugged before the others are set and still has to be listed last, so
             // the order of the calls does not decide the order of the names.
             b.plug();
             b.setOtherDevices({"Midi Through Port-0"}, {"Midi Through Port-0", "Synth"});
         },
         {"Midi Through Port-0", deviceName},
         {"Midi Through Port-0", "Synth", deviceName}},
        {"other devices stay when the pedal leaves",
         [](VirtualMidiBackend& b)
         {
             b.setOtherDevices({"Keys"}, {});
             b.unplug();
         },
         {"Keys"},
         {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new backend for each case keeps one case's plug state and other devices out of the
        // next.
        VirtualMidiBackend fresh;
        c.setUp(fresh);
        EXPECT_EQ(fresh.getInputDeviceNames(), c.inputs);
        EXPECT_EQ(fresh.getOutputDeviceNames(), c.outputs);
    }
}

TEST_F(VirtualMidiBackendTest, DeviceMessagesArriveInOrderOnTheInputThreadOnly)
{
    // Declared before the port, so the port is destroyed first and the callback outlives it.
    testkit::RecordingMidiCallback callback;
    auto input = openDeviceInput(callback);
    ASSERT_NE(input, nullptr);
    input->start();

    // More than 128 messages, so the high data byte changes too and order is checked across that
    // carry.
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        backend.sendToApplication(numbered(i));

    ASSERT_TRUE(callback.waitForCount(count));
    const auto arrivals = callback.getArrivals();
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(arrivals[i].bytes, bytesOf(numbered(i)));
        EXPECT_EQ(arrivals[i].thread, backend.getInputThreadId());
        // No juce::MidiInput stands behind a virtual port, so handlers get null as the source and
        // must not dereference it.
        EXPECT_EQ(arrivals[i].source, nullptr);
    }
    EXPECT_NE(backend.getInputThreadId(), std::this_thread::get_id());
}

TEST_F(VirtualMidiBackendTest, ApplicationMessagesReachTheDeviceInOrderOnTheDeviceThread)
{
    backend.attachDevice(&device);
    auto output = openDeviceOutput();
    ASSERT_NE(output, nullptr);

    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        output->sendMessageNow(numbered(i));

    ASSERT_TRUE(backend.waitUntilIdle());
    const auto messages = device.getMessages();
    // The exact size catches duplicates and also keeps the indexing below within range.
    ASSERT_EQ(messages.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(messages[i], bytesOf(numbered(i)));
    for (const auto& thread : device.getThreads())
        EXPECT_EQ(thread, backend.getDeviceThreadId());
}

TEST_F(VirtualMidiBackendTest, InputDeliversOnlyBetweenStartAndStop)
{
    testkit::RecordingMidiCallback callback;
    auto input = openDeviceInput(callback);

    backend.sendToApplication(numbered(1));
    // Message 1 has to be consumed before start(); if it were still queued, it could be delivered
    // afterwards and spoil the final comparison.
    ASSERT_TRUE(backend.waitUntilIdle());
    EXPECT_EQ(callback.size(), 0u);

    input->start();
    backend.sendToApplication(numbered(2));
    ASSERT_TRUE(callback.waitForCount(1));

    input->stop();
    backend.sendToApplication(numbered(3));
    ASSERT_TRUE(backend.waitUntilIdle());
    EXPECT_EQ(callback.getMessages(), std::vector<Bytes>{bytesOf(numbered(2))});
}

TEST_F(VirtualMidiBackendTest, StopWaitsForTheDeliveryInProgress)
{
    GateCallback gate;
    auto input = openDeviceInput(gate);
    input->start();
    backend.sendToApplication(numbered(1));
    backend.sendToApplication(numbered(2));
    // Makes sure the first delivery is in progress; otherwise stop() could run before it and have
    // nothing to wait for.
    ASSERT_TRUE(testkit::waitUntil([&] { return gate.entered == 1; }));

    std::atomic<bool> stopped{false};
    // stop() is expected to block, so it gets its own thread and leaves this one free to open the
    // gate.
    std::thread stopper(
        [&]
        {
            input->stop();
            stopped = true;
        });

    // This wait is meant to run out: stop() must still be blocked after 50 ms.
    EXPECT_FALSE(testkit::waitUntil([&] { return stopped.load(); }, 50));
    // Has to come before the join, since the join waits for stop() and stop() waits for the gate.
    gate.released = true;
    stopper.join();

    EXPECT_EQ(gate.left, 1);
    ASSERT_TRUE(backend.waitUntilIdle());
    // Message 2 was queued before stop() and must be dropped, not delivered once the gate opens.
    EXPECT_EQ(gate.entered, 1);
}

TEST_F(VirtualMidiBackendTest, StopFromInsideADeliveryDoesNotWaitForItself)
{
    struct StoppingCallback : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override
        {
            ++calls;
            port->stop();
        }
        MidiInputPort* port = nullptr;
        std::atomic<int> calls{0};
    } callback;

    auto input = openDeviceInput(callback);
    // The port exists only after openInput has been given the callback, so the pointer is filled
    // in here, before start() lets a delivery use it.
    callback.port = input.get();
    input->start();
    backend.sendToApplication(numbered(1));
    backend.sendToApplication(numbered(2));

    // A stop() that waited for the running delivery would wait for its own caller, and the backend
    // would never become idle.
    ASSERT_TRUE(backend.waitUntilIdle());
    EXPECT_EQ(callback.calls, 1);
}

TEST_F(VirtualMidiBackendTest, DetachingWaitsForTheMessageTheDeviceIsHandling)
{
    struct SlowDevice : VirtualMidiDevice
    {
        void messageFromApplication(const juce::MidiMessage&) override
        {
            ++entered;
            while (!released)
                std::this_thread::yield();
            ++left;
        }
        std::atomic<int> entered{0}, left{0};
        std::atomic<bool> released{false};
    } slow;

    // The fixture detaches only its own device, so this local one has to be detached within the
    // test, before it goes out of scope.
    backend.attachDevice(&slow);
    auto output = openDeviceOutput();
    output->sendMessageNow(numbered(1));
    output->sendMessageNow(numbered(2));
    ASSERT_TRUE(testkit::waitUntil([&] { return slow.entered == 1; }));

    std::atomic<bool> detached{false};
    std::thread detacher(
        [&]
        {
            backend.detachDevice(&slow);
            detached = true;
        });
    EXPECT_FALSE(testkit::waitUntil([&] { return detached.load(); }, 50));
    slow.released = true;
    detacher.join();

    ASSERT_TRUE(backend.waitUntilIdle());
    // Message 2 was sent before the detach but must not reach the device after it.
    EXPECT_EQ(slow.entered, 1);
    EXPECT_EQ(slow.left, 1);
}

// Each number has its own fate: 1 is queued when the cable goes, 2 and 3 are sent while unplugged,
// and 4 goes through the old output after replugging. All four must vanish; only 5 and 6, which
// use ports opened after the replug, arrive.
TEST_F(VirtualMidiBackendTest, UnplugKillsTheOpenPortsForGood)
{
    backend.attachDevice(&device);
    testkit::RecordingMidiCallback oldCallback;
    auto oldInput = openDeviceInput(oldCallback);
    auto oldOutput = openDeviceOutput();
    oldInput->start();

    backend.sendToApplication(numbered(1), 200); // still queued when the cable goes
    backend.unplug();
    oldOutput->sendMessageNow(numbered(2));
    backend.sendToApplication(numbered(3));
    EXPECT_TRUE(backend.getInputDeviceNames().empty());
    EXPECT_TRUE(backend.getOutputDeviceNames().empty());

    backend.plug();
    oldOutput->sendMessageNow(numbered(4));
    testkit::RecordingMidiCallback newCallback;
    auto newInput = openDeviceInput(newCallback);
    auto newOutput = openDeviceOutput();
    newInput->start();
    newOutput->sendMessageNow(numbered(5));
    backend.sendToApplication(numbered(6));

    ASSERT_TRUE(newCallback.waitForCount(1));
    // Waiting for idle as well gives a stray earlier message time to show up before the lists are
    // compared.
    ASSERT_TRUE(backend.waitUntilIdle());
    EXPECT_EQ(oldCallback.size(), 0u);
    EXPECT_EQ(newCallback.getMessages(), std::vector<Bytes>{bytesOf(numbered(6))});
    EXPECT_EQ(device.getMessages(), std::vector<Bytes>{bytesOf(numbered(5))});
}

// The first unplug comes before the attach and the last after the detach, so neither is heard. The
// three between give false, true, true: plugging again while plugged reports one more true, with
// no false before it.
TEST_F(VirtualMidiBackendTest, AttachedDeviceHearsOfEachPlugAndUnplugOnTheCallingThread)
{
    backend.unplug();
    backend.attachDevice(&device);
    backend.unplug();
    backend.plug();
    backend.plug(VirtualMidiBackend::Presentation::inputOnly());
    backend.detachDevice(&device);
    backend.unplug();

    const auto me = std::this_thread::get_id();
    EXPECT_EQ(device.getConnections(),
              (std::vector<std::pair<bool, std::thread::id>>{{false, me}, {true, me}, {true, me}}));
}

TEST_F(VirtualMidiBackendTest, DeviceWithoutAnInputPortCannotReachTheApplication)
{
    testkit::RecordingMidiCallback callback;
    auto input = openDeviceInput(callback);
    input->start();

    // The input was opened and started while the pedal still offered one; replugging without an
    // input port must silence it too.
    backend.plug(VirtualMidiBackend::Presentation::outputOnly());
    backend.sendToApplication(numbered(1));
    ASSERT_TRUE(backend.waitUntilIdle());
    EXPECT_EQ(callback.size(), 0u);
}

TEST_F(VirtualMidiBackendTest, MissingOrRefusingPortsOpenAsNull)
{
    testkit::RecordingMidiCallback callback;
    EXPECT_EQ(backend.openInput(-1, &callback), nullptr);
    EXPECT_EQ(backend.openOutput(-1), nullptr);
    // With the pedal alone in the list, 0 is the valid index and 1 is just past the end.
    EXPECT_EQ(backend.openInput(1, &callback), nullptr);
    EXPECT_EQ(backend.openOutput(1), nullptr);
    EXPECT_EQ(backend.openInput(0, nullptr), nullptr);

    struct Case
    {
        const char* what;
        bool inputRefuses, outputRefuses;
    };
    for (const auto& c : std::vector<Case>{
             {"input refuses", true, false}, {"output refuses", false, true}, {"both refuse", true, true}})
    {
        SCOPED_TRACE(c.what);
        backend.plug(VirtualMidiBackend::Presentation::refusingToOpen(c.inputRefuses, c.outputRefuses));
        // A port that does open is a temporary and closes at the end of its statement, which is
        // why both counts after the loop are expected to be zero.
        EXPECT_EQ(openDeviceInput(callback) == nullptr, c.inputRefuses);
        EXPECT_EQ(openDeviceOutput() == nullptr, c.outputRefuses);
    }
    EXPECT_EQ(backend.getNumOpenInputs(), 0);
    EXPECT_EQ(backend.getNumOpenOutputs(), 0);
}

TEST_F(VirtualMidiBackendTest, OtherDevicesPortsOpenButCarryNothing)
{
    backend.attachDevice(&device);
    // Keys takes index 0 and moves the pedal to 1, so the ports opened below belong to the other
    // device.
    backend.setOtherDevices({"Keys"}, {"Keys"});
    testkit::RecordingMidiCallback callback;
    auto input = backend.openInput(0, &callback);
    auto output = backend.openOutput(0);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(backend.getNumOpenInputs(), 1);
    EXPECT_EQ(backend.getNumOpenOutputs(), 1);

    input->start();
    output->sendMessageNow(numbered(1));
    backend.sendToApplication(numbered(2));
    ASSERT_TRUE(backend.waitUntilIdle());
    EXPECT_TRUE(device.getMessages().empty());
    EXPECT_EQ(callback.size(), 0u);

    input.reset();
    output.reset();
    EXPECT_EQ(backend.getNumOpenInputs(), 0);
    EXPECT_EQ(backend.getNumOpenOutputs(), 0);
}

// Message 2 has no delay of its own but must wait behind message 1: the queue keeps the order of
// sending, not of due times.
TEST_F(VirtualMidiBackendTest, DelayedMessageHoldsBackTheOnesAfterIt)
{
    testkit::RecordingMidiCallback callback;
    auto input = openDeviceInput(callback);
    input->start();

    // Taken before the first send, so the 40 ms delay is a true lower bound for the elapsed time.
    const auto start = std::chrono::steady_clock::now();
    backend.sendToApplication(numbered(1), 40);
    backend.sendToApplication(numbered(2));
    ASSERT_TRUE(callback.waitForCount(2));

    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(callback.getMessages(), (std::vector<Bytes>{bytesOf(numbered(1)), bytesOf(numbered(2))}));
}

// A callback that notes when it ran, as a send made while handling a message would.
class TimingCallback : public juce::MidiInputCallback
{
public:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
    }

    std::vector<std::chrono::steady_clock::time_point> getTimes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
};

TEST_F(VirtualMidiBackendTest, DeliveryLogTimesEachHandOverAgainstItsDueTime)
{
    TimingCallback callback;
    auto input = openDeviceInput(callback);
    input->start();

    // Sent before the log is switched on: it leaves a time in the callback and counts in the
    // statistics, but has no log entry.
    backend.sendToApplication(numbered(1));
    ASSERT_TRUE(backend.waitUntilIdle());
    EXPECT_TRUE(backend.getDeliveryLog().empty()) << "kept only when asked for";

    backend.keepDeliveryLog(true);
    const auto start = std::chrono::steady_clock::now();
    backend.sendToApplicationAt(numbered(2), start + std::chrono::milliseconds(20));
    // Due before the one ahead of it: handed over late, and the log says so.
    backend.sendToApplicationAt(numbered(3), start);
    ASSERT_TRUE(backend.waitUntilIdle());

    const auto log = backend.getDeliveryLog();
    const auto times = callback.getTimes();
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(times.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_LE(log[i].queued, log[i].handed);
        // Log entry i pairs with times[i + 1], because times[0] belongs to message 1. The
        // callback's own time must fall between handed and done.
        EXPECT_LE(log[i].handed, times[i + 1]);
        EXPECT_LE(times[i + 1], log[i].done);
    }
    EXPECT_GE(log[0].handed, log[0].due);
    EXPECT_EQ(log[1].due, start);
    // Message 3 was due at start but follows message 2, which is held until start + 20 ms, so it
    // is at least 20 ms late.
    EXPECT_GE(log[1].handed - log[1].due, std::chrono::milliseconds(20));
    EXPECT_EQ(backend.getDeliveryStats().messages, 3u);

    backend.resetDeliveryStats();
    EXPECT_TRUE(backend.getDeliveryLog().empty());
}

// Two inputs open on the same device each get their own copy of a single send.
TEST_F(VirtualMidiBackendTest, EveryStartedInputReceivesEachMessage)
{
    testkit::RecordingMidiCallback first, second;
    auto a = openDeviceInput(first);
    auto b = openDeviceInput(second);
    a->start();
    b->start();
    backend.sendToApplication(numbered(7));
    ASSERT_TRUE(first.waitForCount(1));
    ASSERT_TRUE(second.waitForCount(1));
}
} // namespace
