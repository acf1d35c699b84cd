#include "tests/devicemodel/ConnectFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace connecttest;

// Hears the identity reply on the MIDI input thread and checks, from another thread, that the command
// manager's routing is free while it runs: a listener that waited on another thread needing it would
// otherwise hang the pedal's input.
class RoutingProbe : public PedalyxDeviceDelegate
{
public:
    explicit RoutingProbe(CommandManager& manager) : commands(manager) {}

    void deviceInfoReceived() override
    {
        // Detached, so that a routing lock held here cannot hang the test itself.
        ++started;
        std::thread(
            [this]
            {
                commands.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, (juce::uint8)1));
                ++routed;
            })
            .detach();
        const bool free = testkit::waitUntil([this] { return routed == started; }, 1500);
        (free ? routingFree : routingHeld)++;
    }

    std::atomic<int> started{0};
    std::atomic<int> routed{0};
    std::atomic<int> routingFree{0};
    std::atomic<int> routingHeld{0};

private:
    CommandManager& commands;
};

using NotificationLockTest = ConnectFixture;

TEST_F(NotificationLockTest, ListenersOfAReplyRunWithTheRoutingLockReleased)
{
    pedal = std::make_unique<SimulatedPedal>(*backend, unseenSetup());
    px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
    recorder = std::make_unique<testkit::ModelRecorder>(px.get());
    px->addListener(recorder.get());
    RoutingProbe probe(px->getCommandManager());
    px->addListener(&probe);
    px->Initialize();

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return probe.routingFree + probe.routingHeld > 0; }, 10000));
    EXPECT_GT(probe.routingFree.load(), 0);
    EXPECT_EQ(probe.routingHeld.load(), 0);
    px->removeListener(&probe);
    ASSERT_TRUE(testkit::waitUntil([&] { return probe.routed == probe.started; }, 5000));
}
} // namespace
