/*
 * Exercises the system MIDI backend where nothing can be opened: indexes just outside the device
 * lists, and a MidiManager given a port name that is not installed. It needs no MIDI hardware,
 * because the expected results are null ports and a recorded error.
 */
#include "devicelink/JuceMidiBackend.h"
#include "devicelink/MidiManager.h"
#include "tests/support/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Runs on machines without any MIDI service too: listing then simply finds nothing.
TEST(JuceMidiBackend, OpeningOutsideTheListedDevicesGivesNoPort)
{
    JuceMidiBackend backend;
    const auto inputs = backend.getInputDeviceNames();
    const auto outputs = backend.getOutputDeviceNames();
    testkit::RecordingMidiCallback callback;

    EXPECT_EQ(backend.openInput(-1, &callback), nullptr);
    EXPECT_EQ(backend.openOutput(-1), nullptr);
    // The valid indexes end at size - 1. With an empty list this asks for index 0.
    EXPECT_EQ(backend.openInput(static_cast<int>(inputs.size()), &callback), nullptr);
    EXPECT_EQ(backend.openOutput(static_cast<int>(outputs.size())), nullptr);
}

TEST(JuceMidiBackend, ManagerOnTheSystemServiceReportsAMissingDevice)
{
    const std::string absent = "DORQ Halo Series (absent 7f3a)";
    MidiManager manager(absent);

    EXPECT_FALSE(manager.isDeviceAvailable());
    manager.open();
    EXPECT_EQ(manager.getErrors(), std::vector<std::string>{"Error opening output MIDI port: " + absent});
    EXPECT_FALSE(manager.isInputOpen());
    EXPECT_FALSE(manager.isOutputOpen());
    // With no output open, the send must return without throwing.
    manager.sendMessage(juce::MidiMessage::programChange(1, 0));
}
} // namespace
