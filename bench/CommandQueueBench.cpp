#include "devicelink/CommandManager.h"
#include "devicelink/MidiManager.h"
#include "devicelink/ProtocolTemplates.h"
#include "devicelink/SysExEncoding.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace
{
constexpr uint64_t paramEditId = 0x6403B;

CommandRequest editRequest(uint8_t module, uint8_t param, uint32_t value)
{
    CommandRequest request(paramEditId);
    std::vector<uint8_t> placeholders{0x00, module, param};
    appendUInt32L7(placeholders, value);
    std::copy(placeholders.begin(), placeholders.end(), request.params.begin());
    return request;
}

// The command manager sending through a MIDI manager over the virtual backend to the simulated pedal.
// The delegate notes when each message has been handed to the virtual output port.
class PedalLink : public CommandDelegate
{
public:
    PedalLink()
    {
        Command edit("Patch Param Edit", paramEditId, T50, {});
        edit.coalesceValueParams = 0xF8;
        manager.addCommand(edit);
        manager.addListener(this);
        midi.open();
        midi.addListener(&manager);
    }

    ~PedalLink()
    {
        midi.removeListener(&manager);
        midi.close();
        manager.removeListener(this);
    }

    void sendMidiMessage(const juce::MidiMessage& message) override
    {
        midi.sendMessage(message);
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        lastSent = now;
        ++sent;
        changed.notify_all();
    }

    // Returns when the count of sent messages exceeds the given one; the time the last one went out.
    std::chrono::steady_clock::time_point waitForSendsBeyond(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return sent > count; });
        return lastSent;
    }

    uint64_t getSent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal{*backend};
    MidiManager midi{VirtualMidiBackend::defaultDeviceName, backend};
    CommandManager manager;

private:
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t sent = 0;
    std::chrono::steady_clock::time_point lastSent;
};

// Time from queuing one request at idle to its message entering the virtual output port.
void BM_EnqueueToVirtualPort(benchmark::State& state)
{
    PedalLink link;
    uint32_t value = 0;
    for (auto _ : state)
    {
        const auto before = link.getSent();
        const auto start = std::chrono::steady_clock::now();
        link.manager.enqueue(editRequest(1, 2, ++value));
        const auto arrived = link.waitForSendsBeyond(before);
        state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
    }
}
BENCHMARK(BM_EnqueueToVirtualPort)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A knob sweep: 1000 edits of one parameter queued as fast as possible. Reports how many messages reach
// the pedal per sweep; the last value must always be among them.
void BM_ParameterSweep(benchmark::State& state)
{
    PedalLink link;
    constexpr uint32_t sweepLength = 1000;
    uint64_t delivered = 0;
    uint32_t sweep = 0;

    for (auto _ : state)
    {
        link.pedal.clearReceived();
        const uint32_t base = sweep++ * sweepLength;
        CommandRequest last;
        for (uint32_t i = 0; i < sweepLength; ++i)
        {
            last = editRequest(3, 7, base + i);
            link.manager.enqueue(last);
        }
        while (!last.promise->isFulfilled())
            std::this_thread::yield();

        state.PauseTiming();
        link.backend->waitUntilIdle();
        const auto received = link.pedal.getReceived();
        delivered += received.size();

        std::vector<uint8_t> expected{0xF0, 0x52, 0x00, 0x6E, 0x64, 0x03, 0x00, 3, 7};
        appendUInt32L7(expected, base + sweepLength - 1);
        expected.push_back(0xF7);
        if (received.empty() || received.back() != expected)
        {
            state.SkipWithError("the sweep's last value did not reach the pedal");
            break;
        }
        state.ResumeTiming();
    }

    state.counters["messagesPerSweep"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParameterSweep)->Unit(benchmark::kMillisecond);
} // namespace
