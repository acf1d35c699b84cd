#pragma once

#include "devicemodel/PX.h"
#include "standins/PatchFixtures.h"
#include "standins/PedalPatchBlock.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/QuietWait.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace editingtest
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;
using Fault = SimulatedPedal::Fault;

// A parameter message as the pedal receives it: 64 03, 0, module, parameter, the value in five groups.
inline MidiBytes paramMessage(uint8_t module, uint8_t param, uint32_t value)
{
    MidiBytes m{0xF0, 0x52, 0x00, 0x6E, 0x64, 0x03, 0x00, module, param};
    pedalwire::appendU32L7(m, value);
    m.push_back(0xF7);
    return m;
}

inline MessagePattern request(const MidiBytes& commandBytes)
{
    return pedalwire::commandRequest(commandBytes);
}

inline const MessagePattern anyParamMessage = request({0x64, 0x03});

inline MidiBytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return MidiBytes(data, data + block.getSize());
}

// The simulated pedal on virtual ports and a device model talking to it through the real command
// manager, marked Connected without the connect sequence: each test loads what it needs.
struct EditingTest : testing::Test
{
    EditingTest()
    {
        pedalsetup::Options options;
        options.patchCount = 20;
        pedal.setState(SimulatedPedal::makeSetup(options));

        testkit::markConnected(px);
        px.addListener(&recorder);
    }

    ~EditingTest() override
    {
        px.removeListener(&recorder);
        px.Stop();
    }

    // The patch layout, every patch and the product information, as the connect sequence reads them;
    // the pedal and the model both have the patch selected.
    void loadPatches(uint32_t selected = 0)
    {
        pedal.editState(
            [&](PedalState& state)
            {
                state.selectedIndex = selected;
                state.editBuffer = state.patches.at(selected);
            });
        px.sendCommand(CommandRequest(PXCommandId::patchInfo));
        px.readAllPatches();
        px.sendCommand(CommandRequest(PXCommandId::fxProductInfo));
        px.setSelectedIndex(selected);
        px.revertEditingPatch();
        settle();
        pedal.clearReceived();
        recorder.clear();
    }

    // Replaces the pedal's patch before it is loaded.
    void setPedalPatch(uint32_t index, const standins::PatchDescription& description)
    {
        pedal.editState(
            [&](PedalState& state)
            {
                state.patches.at(index) = bytesOf(standins::buildPatchBlock(description));
                state.patches[index].resize(state.layout.patchDataSize, 0);
            });
    }

    // Waits until the pedal and the model's input are quiet and the model's follow-up work is done,
    // seen on a few polls in a row (a follow-up may just be handing a request on).
    void settle() { EXPECT_TRUE(testkit::waitUntilQuiet(*backend, px)) << "the pedal or the model is still busy"; }

    // The pedal's edit buffer, taken apart.
    standins::PatchFixture pedalEditBuffer() const
    {
        auto fixture = pedalpatch::parseBlock(pedal.getState().editBuffer);
        EXPECT_TRUE(fixture.has_value());
        return fixture.value_or(standins::PatchFixture{});
    }

    std::vector<MidiBytes> receivedMatching(const MessagePattern& pattern) const
    {
        std::vector<MidiBytes> matching;
        for (const auto& m : pedal.getReceived())
            if (pattern.matches(m))
                matching.push_back(m);
        return matching;
    }

    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal{*backend};
    testkit::ModelRecorder recorder;
    testkit::ModelUnderTest px{testkit::modelOptions(backend)};
};
} // namespace editingtest
