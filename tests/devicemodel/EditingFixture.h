#pragma once

#include "devicemodel/PX.h"
#include "standins/PatchFixtures.h"
#include "standins/PedalPatchBlock.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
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

inline DeviceOptions shortOptions(std::shared_ptr<VirtualMidiBackend> backend)
{
    DeviceOptions options;
    options.backend = std::move(backend);
    options.timing = {20, 400, 900};
    options.pollPeriodMs = 5;
    return options;
}

class EditingPX : public PX
{
public:
    using PX::PX;

    void setEditorMode(bool on) { editorMode = on; }
    void setPatchesStable(bool stable) { patchesStable = stable; }
    void setSelectedIndex(uint32_t index)
    {
        withModel([&] { selectedIndex = index; });
    }
    void setLayout(uint16_t groups, uint16_t banks)
    {
        withModel(
            [&]
            {
                groupSize = groups;
                bankSize = banks;
            });
    }
    void setTempo(uint16_t value)
    {
        withModel([&] { tempo = value; });
    }
    void editSelectedPatch(const std::function<void(DevicePatch&)>& edit) { withSelectedPatch(edit); }
    void editEditingPatch(const std::function<void(DevicePatch&)>& edit)
    {
        withModel([&] { edit(editingPatch); });
    }
    std::shared_ptr<juce::MemoryBlock> rawDataOf(uint32_t index)
    {
        return withModel([&] { return patches.at(index).rawData; });
    }
    bool isDirty(uint32_t index)
    {
        return withModel([&] { return patches.at(index).dirty; });
    }
};

struct Heard
{
    std::string what;
    int64_t argument = -1;
    std::thread::id thread;
};

class Recorder : public PedalyxDeviceDelegate
{
public:
    void effectListChanged() override { record("effectListChanged"); }
    void editingPatchChanged() override { record("editingPatchChanged"); }
    void patchParamChanged(uint32_t kind) override { record("patchParamChanged", kind); }
    void patchListChanged() override { record("patchListChanged"); }

    std::vector<Heard> heard() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    std::vector<Heard> heard(const std::string& what) const
    {
        std::vector<Heard> matching;
        for (const auto& event : heard())
            if (event.what == what)
                matching.push_back(event);
        return matching;
    }

    bool waitFor(const std::string& what, size_t count = 1, int timeoutMs = 3000) const
    {
        return testkit::waitUntil([&] { return heard(what).size() >= count; }, timeoutMs);
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }

private:
    void record(std::string what, int64_t argument = -1)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({std::move(what), argument, std::this_thread::get_id()});
    }

    mutable std::mutex mutex;
    std::vector<Heard> events;
};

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

        px.getMidiManager().addListener(&px.getCommandManager());
        px.getMidiManager().open();
        px.setState(DeviceState::Connected);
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
    void settle()
    {
        int quietPolls = 0;
        const bool quiet = testkit::waitUntil(
            [&]
            {
                const bool now = backend->waitUntilIdle() && px.isQuiet() && backend->waitUntilIdle();
                quietPolls = now ? quietPolls + 1 : 0;
                return quietPolls >= 3;
            },
            5000);
        EXPECT_TRUE(quiet) << "the pedal or the model is still busy";
    }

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
    Recorder recorder;
    EditingPX px{shortOptions(backend)};
};
} // namespace editingtest
