#include "devicelink/SysExEncoding.h"
#include "devicemodel/PX.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
class SweepPX : public PX
{
public:
    using PX::PX;

    void selectLoaded(uint32_t index)
    {
        withModel([&] { selectedIndex = index; });
        revertEditingPatch();
    }
};

DeviceOptions sweepOptions(std::shared_ptr<VirtualMidiBackend> backend)
{
    DeviceOptions options;
    options.backend = std::move(backend);
    options.timing = {20, 1000, 3000};
    return options;
}

std::vector<uint8_t> editMessage(uint8_t module, uint8_t param, uint32_t value)
{
    std::vector<uint8_t> m{0xF0, 0x52, 0x00, 0x6E, 0x64, 0x03, 0x00, module, param};
    appendUInt32L7(m, value);
    m.push_back(0xF7);
    return m;
}

// A knob swept over 1000 steps through the tile-parameter operation, against the simulated pedal
// behind a USB-MIDI-like link, the pedal reporting each edit back (which asks for that slot's display
// texts). Reports the messages that reached the pedal per sweep (all, and the edits alone) and the
// time from the last step to the pedal receiving the last value.
void BM_KnobSweepThroughDeviceModel(benchmark::State& state)
{
    constexpr uint32_t sweepLength = 1000;
    constexpr uint8_t effectIndex = 1;
    constexpr uint8_t knob = 0;

    auto backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal(*backend);
    SweepPX px(sweepOptions(backend));
    px.getMidiManager().addListener(&px.getCommandManager());
    px.getMidiManager().open();
    px.setState(DeviceState::Connected);
    px.sendCommand(CommandRequest(PXCommandId::patchInfo));
    px.readAllPatches();
    px.sendCommand(CommandRequest(PXCommandId::fxProductInfo));
    px.selectLoaded(0);
    backend->waitUntilIdle();
    pedal.setLinkModel(SimulatedPedal::LinkModel::usbMidi());

    const uint8_t slot = px.effectIndexToSlot(effectIndex);
    double messages = 0;
    double editMessages = 0;
    double lastValueMs = 0;
    uint32_t round = 0;

    for (auto _ : state)
    {
        pedal.clearReceived();
        // Values stay within the 12 bits of the parameter field; each round ends on a new value.
        const uint32_t last = 1 + (round++ % 3000);
        static_assert(3000 + sweepLength < 4096, "the sweep leaves the parameter's range");
        for (uint32_t i = 0; i < sweepLength; ++i)
            px.setEffectParam(effectIndex, knob, last + sweepLength - 1 - i);
        const auto lastStep = std::chrono::steady_clock::now();

        const auto arrived =
            pedal.waitForMessage(SimulatedPedal::MessagePattern::exactly(editMessage(slot, knob + 2, last)), 10000);
        const auto end = std::chrono::steady_clock::now();
        if (!arrived)
        {
            state.SkipWithError("the sweep's last value did not reach the pedal");
            break;
        }

        state.PauseTiming();
        backend->waitUntilIdle();
        messages += static_cast<double>(pedal.getNumReceived());
        editMessages += static_cast<double>(pedal.countReceived(SimulatedPedal::MessagePattern::where(
            [slot](const std::vector<uint8_t>& m) { return m.size() == 15 && m[5] == 0x03 && m[7] == slot; })));
        lastValueMs += std::chrono::duration<double, std::milli>(end - lastStep).count();
        state.ResumeTiming();
    }

    state.counters["messagesPerSweep"] = benchmark::Counter(messages, benchmark::Counter::kAvgIterations);
    state.counters["editsPerSweep"] = benchmark::Counter(editMessages, benchmark::Counter::kAvgIterations);
    state.counters["lastValueMs"] = benchmark::Counter(lastValueMs, benchmark::Counter::kAvgIterations);
    px.Stop();
}
BENCHMARK(BM_KnobSweepThroughDeviceModel)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
