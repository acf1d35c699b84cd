#include "bench/OfflineModuleCache.h"
#include "devicemodel/PX.h"
#include "library/VxmLoader.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace
{
using Clock = std::chrono::steady_clock;

// Notes when the model reports Connected (or gives up), on the connect thread.
class ConnectedClock : public PedalyxDeviceDelegate
{
public:
    explicit ConnectedClock(PX& model) : px(model) {}

    void deviceStateChanged() override
    {
        const auto state = px.getState();
        if (state != DeviceState::Connected && state != DeviceState::Error)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (!ended)
        {
            ended = Clock::now();
            succeeded = state == DeviceState::Connected;
        }
    }

    std::optional<Clock::time_point> getEnd(bool& success) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        success = succeeded;
        return ended;
    }

private:
    PX& px;
    mutable std::mutex mutex;
    std::optional<Clock::time_point> ended;
    bool succeeded = false;
};

// A pedal behind a USB-MIDI-like link. Argument 0: no module is known and each is read from the pedal;
// 1: the modules are known from an earlier connect in this process. Arguments 1 and 2: the pedal's
// patches and modules. The link's lower bound is the time the link model charged for the pedal's
// replies; the stand-in's own share (the time its backend held a reply past its due time) is measured
// apart, and the application's ratio is the wall time without it over the lower bound.
void BM_ConnectOverTheLink(benchmark::State& state)
{
    const bool modulesKnown = state.range(0) != 0;
    juce::ScopedJuceInitialiser_GUI juce;

    OfflineModuleCache cache;

    pedalsetup::Options options;
    options.patchCount = static_cast<size_t>(state.range(1));
    options.modules = pedalsetup::numberedModules(static_cast<size_t>(state.range(2)));
    const PedalState pedalState = pedalsetup::build(options);

    // Holding a list keeps the pool's records from one connect to the next.
    std::optional<VxmEffectList> keepPool;
    if (modulesKnown)
        keepPool.emplace();

    double wallMsTotal = 0.0;
    double linkMsTotal = 0.0;
    double standInMsTotal = 0.0;
    bool failed = false;
    for (auto _ : state)
    {
        auto backend = std::make_shared<VirtualMidiBackend>();
        SimulatedPedal pedal(*backend, pedalState);
        pedal.setLinkModel(SimulatedPedal::LinkModel::usbMidi());

        DeviceOptions deviceOptions;
        deviceOptions.backend = backend;
        auto px = std::make_unique<PX>(deviceOptions);
        ConnectedClock clock(*px);
        px->addListener(&clock);

        if (modulesKnown && keepPool->effects.empty())
        {
            // A first connect, not timed, makes the records.
            state.PauseTiming();
            px->Initialize();
            bool success = false;
            while (!clock.getEnd(success))
                juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
            for (auto* module : px->getEffectsCopy().effects)
                keepPool->effects.push_back(module);
            px->removeListener(&clock);
            px.reset();
            px = std::make_unique<PX>(deviceOptions);
            state.ResumeTiming();
        }

        ConnectedClock timedClock(*px);
        px->addListener(&timedClock);
        pedal.resetLinkStats();
        backend->resetDeliveryStats();
        const auto started = Clock::now();
        px->Initialize();
        bool success = false;
        std::optional<Clock::time_point> ended;
        while (!(ended = timedClock.getEnd(success)))
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);

        const double wallMs = std::chrono::duration<double, std::milli>(*ended - started).count();
        state.SetIterationTime(wallMs / 1000.0);
        wallMsTotal += wallMs;
        linkMsTotal += pedal.getLinkStats().wireMs;
        standInMsTotal += backend->getDeliveryStats().overdueMs;
        failed = failed || !success || px->getNumPatches() != options.patchCount;

        px->removeListener(&timedClock);
        px->removeListener(&clock);
        VxmLoader::getShared().cancelAndJoinLoads();
        px.reset();
        // Nothing read into the cache survives into the next connect of the unknown-modules case.
        if (!modulesKnown)
        {
            cache.get().deleteRecursively();
            cache.get().createDirectory();
        }
    }

    const auto iterations = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMsTotal / iterations;
    state.counters["link_bound_ms"] = linkMsTotal / iterations;
    state.counters["ratio"] = linkMsTotal > 0.0 ? wallMsTotal / linkMsTotal : 0.0;
    state.counters["standin_ms"] = standInMsTotal / iterations;
    state.counters["app_ratio"] = linkMsTotal > 0.0 ? (wallMsTotal - standInMsTotal) / linkMsTotal : 0.0;
    if (failed)
        state.SkipWithError("the connect did not load the pedal");

    keepPool.reset();
}

BENCHMARK(BM_ConnectOverTheLink)
    ->ArgNames({"known", "patches", "modules"})
    ->Args({0, 100, 50})
    ->Args({1, 100, 50})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Sixteen times the patches and eight times the modules: the cost grows with the link's lower bound.
BENCHMARK(BM_ConnectOverTheLink)
    ->ArgNames({"known", "patches", "modules"})
    ->Args({0, 1600, 400})
    ->Args({1, 1600, 400})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
