#include "devicelink/SysExEncoding.h"
#include "devicemodel/PX.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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

// The model connected by hand to the simulated pedal, its patches read and the first one selected.
struct SweepRig
{
    SweepRig()
    {
        px.getMidiManager().addListener(&px.getCommandManager());
        px.getMidiManager().open();
        px.setState(DeviceState::Connected);
        px.sendCommand(CommandRequest(PXCommandId::patchInfo));
        px.readAllPatches();
        px.sendCommand(CommandRequest(PXCommandId::fxProductInfo));
        px.selectLoaded(0);
        backend->waitUntilIdle();
    }

    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal{*backend};
    SweepPX px{sweepOptions(backend)};
};

// This thread's involuntary context switches so far.
long involuntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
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

    SweepRig rig;
    auto& backend = rig.backend;
    auto& pedal = rig.pedal;
    auto& px = rig.px;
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

// 200 knob sweeps through the tile-parameter operation against the simulated pedal behind a USB-MIDI-like
// link; the pedal echoes each edit, and each echo asks for the slot's display texts. Argument 0: the time
// between steps in microseconds; argument 1: the steps per sweep. A reply interval is the link's time for
// the pedal's answer to one edit. Each sweep is judged on its own. Counters, over all sweeps:
//   sweepsOverPace: sweeps with more edits at the pedal than reply intervals from the first step to the
//     last value's arrival (worstEditsPerReplyInterval: the highest ratio of the two).
//   lastValueLate: sweeps whose last value arrived (was sent by the application) more than two reply
//     intervals after the last step (worstLastValueIntervals: the longest such time, in intervals).
//   lastValueLost: sweeps whose last value never arrived; queueFull: requests refused as "queue full".
// The raw counters above include time the stand-in and this benchmark's own thread spent. Apart:
//   stalledSweeps: sweeps in which this thread took a step more than 1.5 gaps (and at least 0.1 ms)
//     after it was due; a step is due at its time in the sweep, or when the application returned from
//     the step before if that was later, so time spent in the application is never a stall. The
//     application rightly takes such a stall for a pause (it then asks for the display texts) and the
//     steps after it for a new sweep, so these sweeps are left out of the counters below (a shorter
//     delay that the application also takes for a pause stays counted against it). A step in which
//     the system took the processor from this thread (an involuntary context switch) and that took
//     longer than that stalls its sweep too: that time is the scheduler's, not the application's;
//     stalledLastValueLate counts those of them that lastValueLate counts.
//   standInLateMs: the simulated pedal's overdue time on the last value's path, summed over the
//     sweeps without a stall. When the last value was sent on the input thread while it handed the
//     application a message (as the echo that frees it does), the part after the last step of that
//     message's delivery past the time the link model had it arrive (worstStandInLateMs: the longest
//     in a sweep). That lateness includes the pedal's own late handling of the request, since the link
//     model times the answer from the request's send (standInAnsweredLateMs: the part of it before the
//     pedal had queued the answer).
//     Nothing is taken off for sends from other threads.
//   appLastValueLate: sweeps without a stall whose last value arrived more than two reply intervals
//     after the last step once standInLateMs of that sweep is taken off (appWorstLastValueIntervals:
//     the longest such time, in intervals).
void BM_KnobSweepsPacedByThePedal(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int sweeps = 200;
    constexpr uint8_t effectIndex = 1;
    constexpr uint8_t knob = 0;
    const auto stepGap = std::chrono::microseconds(state.range(0));
    const auto steps = static_cast<uint32_t>(state.range(1));

    SweepRig rig;
    auto& backend = rig.backend;
    auto& pedal = rig.pedal;
    auto& px = rig.px;
    const auto link = SimulatedPedal::LinkModel::usbMidi();
    pedal.setLinkModel(link);

    const uint8_t slot = px.effectIndexToSlot(effectIndex);
    const uint8_t param = knob + 2;
    const auto isEdit = [slot, param](const std::vector<uint8_t>& m)
    { return m.size() == 15 && m[4] == 0x64 && m[5] == 0x03 && m[7] == slot && m[8] == param; };
    const auto isDisplayRequest = [](const std::vector<uint8_t>& m)
    { return m.size() == 10 && m[4] == 0x64 && m[5] == 0x02; };
    // The echo of an edit is as long as the edit.
    const double replyIntervalMs = link.replyDelayMs + 1000.0 * 15.0 / link.bytesPerSecond;

    int overPace = 0, lateLastValue = 0, lost = 0, queueFull = 0;
    double worstEditsPerInterval = 0, worstLastValueIntervals = 0, edits = 0, displayRequests = 0;
    int stalledSweeps = 0, stalledLate = 0, appLate = 0;
    double standInLateMs = 0, worstStandInLateMs = 0, answeredLateMs = 0, appWorstIntervals = 0;
    const auto stallAfter = std::max<Clock::duration>(stepGap * 3 / 2, std::chrono::microseconds(100));
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<Clock::time_point> stepTaken(steps), stepReturned(steps);
    std::vector<bool> stepPreempted(steps);
    backend->keepDeliveryLog(true);
    uint32_t round = 0;

    for (auto _ : state)
    {
        for (int sweep = 0; sweep < sweeps; ++sweep)
        {
            pedal.clearReceived();
            backend->resetDeliveryStats();
            px.getCommandManager().clearErrors();
            // Values stay within 12 bits; each sweep ends on a value the one before did not.
            const uint32_t first = 1 + (round++ % 3000);
            const uint32_t last = first + steps - 1;

            const auto start = Clock::now();
            for (uint32_t i = 0; i < steps; ++i)
            {
                const auto due = start + stepGap * i;
                while (Clock::now() < due)
                    std::this_thread::yield();
                const auto switchesBefore = involuntarySwitches();
                stepTaken[i] = Clock::now();
                px.setEffectParam(effectIndex, knob, first + i);
                stepReturned[i] = Clock::now();
                stepPreempted[i] = involuntarySwitches() != switchesBefore;
            }
            const auto lastStep = stepTaken[steps - 1];
            bool stalled = false;
            for (uint32_t i = 0; i < steps && !stalled; ++i)
                stalled = (i > 0 && stepTaken[i] - std::max(start + stepGap * i, stepReturned[i - 1]) > stallAfter) ||
                          (stepPreempted[i] && stepReturned[i] - stepTaken[i] > stallAfter);
            stalledSweeps += stalled ? 1 : 0;

            const auto lastValue = editMessage(slot, param, last);
            if (!pedal.waitForMessage(SimulatedPedal::MessagePattern::exactly(lastValue), 2000))
                ++lost;
            // The sweep's echoes and display texts end before the next sweep: nothing moves for 20 ms.
            for (size_t seen = SIZE_MAX; seen != pedal.getNumReceived();)
            {
                seen = pedal.getNumReceived();
                backend->waitUntilIdle();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                backend->waitUntilIdle();
            }

            const auto received = pedal.getReceived();
            const auto times = pedal.getReceivedTimes();
            int sweepEdits = 0;
            std::optional<Clock::time_point> arrived;
            for (size_t k = 0; k < received.size() && k < times.size(); ++k)
            {
                if (isEdit(received[k]))
                {
                    ++sweepEdits;
                    if (received[k] == lastValue)
                        arrived = times[k];
                }
                displayRequests += isDisplayRequest(received[k]) ? 1 : 0;
            }
            edits += sweepEdits;
            for (const auto& error : px.getCommandManager().getErrors())
                queueFull += error.find("queue full") != std::string::npos ? 1 : 0;
            if (!arrived)
                continue;

            const double spannedMs = std::chrono::duration<double, std::milli>(*arrived - start).count();
            const double intervals = std::floor(spannedMs / replyIntervalMs) + 1;
            worstEditsPerInterval = std::max(worstEditsPerInterval, sweepEdits / intervals);
            overPace += sweepEdits > intervals ? 1 : 0;
            const double lateIntervals = ms(*arrived - lastStep) / replyIntervalMs;
            worstLastValueIntervals = std::max(worstLastValueIntervals, lateIntervals);
            lateLastValue += lateIntervals > 2.0 ? 1 : 0;
            if (stalled)
            {
                stalledLate += lateIntervals > 2.0 ? 1 : 0;
                continue;
            }

            double standInMs = 0;
            for (const auto& delivery : backend->getDeliveryLog())
                if (delivery.handed <= *arrived && *arrived <= delivery.done)
                {
                    const auto from = std::max(delivery.due, lastStep);
                    standInMs = std::max(0.0, ms(delivery.handed - from));
                    answeredLateMs += std::max(0.0, ms(std::min(delivery.queued, delivery.handed) - from));
                }
            standInLateMs += standInMs;
            worstStandInLateMs = std::max(worstStandInLateMs, standInMs);
            const double appIntervals = (ms(*arrived - lastStep) - standInMs) / replyIntervalMs;
            appWorstIntervals = std::max(appWorstIntervals, appIntervals);
            appLate += appIntervals > 2.0 ? 1 : 0;
        }
    }

    const double all = static_cast<double>(state.iterations()) * sweeps;
    state.counters["sweeps"] = all;
    state.counters["sweepsOverPace"] = overPace;
    state.counters["worstEditsPerReplyInterval"] = worstEditsPerInterval;
    state.counters["lastValueLate"] = lateLastValue;
    state.counters["worstLastValueIntervals"] = worstLastValueIntervals;
    state.counters["lastValueLost"] = lost;
    state.counters["queueFull"] = queueFull;
    state.counters["editsPerSweep"] = edits / all;
    state.counters["displayRequestsPerSweep"] = displayRequests / all;
    state.counters["stalledSweeps"] = stalledSweeps;
    state.counters["stalledLastValueLate"] = stalledLate;
    state.counters["standInLateMs"] = standInLateMs;
    state.counters["worstStandInLateMs"] = worstStandInLateMs;
    state.counters["standInAnsweredLateMs"] = answeredLateMs;
    state.counters["appLastValueLate"] = appLate;
    state.counters["appWorstLastValueIntervals"] = appWorstIntervals;
    backend->keepDeliveryLog(false);
    px.Stop();
}
BENCHMARK(BM_KnobSweepsPacedByThePedal)
    ->ArgNames({"gapUs", "steps"})
    ->Args({0, 50})
    ->Args({200, 40})
    ->Args({1000, 20})
    ->Args({3000, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace
