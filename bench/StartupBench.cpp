// Starts the real program (the build with the demo's stand-ins and test hooks) and reads, from the state file it writes
// for tests, when its window was first drawn and when it showed the pedal connected. Needs an X display (run under
// xvfb-run); each run gets a fresh home folder, so nothing is cached.

#include "standins/TestWebServer.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace
{
enum class Service
{
    neverAnswers, // accepts every connection and answers nothing, the probe included
    demo,         // the demo's own web service and simulated pedal
};

// Milliseconds from launch until the state file's field holds a time; negative when it never did.
double timeUntil(const juce::StringArray& options, const char* field)
{
    juce::TemporaryFile home;
    home.getFile().createDirectory();
    const auto stateFile = home.getFile().getChildFile("state.json");

    juce::StringArray command{"env", "HOME=" + home.getFile().getFullPathName(), PEDALYX_APP_PATH};
    command.addArray(options);
    // A lock of its own, so a copy of the program running elsewhere does not turn it away.
    command.add("--instance-lock=bench-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
    command.add("--state-file=" + stateFile.getFullPathName());

    juce::ChildProcess program;
    const auto launched = juce::Time::currentTimeMillis();
    if (!program.start(command, 0))
        return -1;

    double result = -1;
    const auto deadline = juce::Time::getMillisecondCounter() + 15000;
    while (juce::Time::getMillisecondCounter() < deadline && program.isRunning())
    {
        const auto state = juce::JSON::parse(stateFile.loadFileAsString());
        const auto at = (juce::int64)state.getProperty(field, 0);
        if (at > 0)
        {
            result = (double)(at - launched);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    program.kill();
    program.waitForProcessToFinish(5000);
    home.getFile().deleteRecursively();
    return result;
}

void report(benchmark::State& state, std::vector<double> times)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
}

void run(benchmark::State& state, Service service, const char* field)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError("needs an X display (xvfb-run)");
        return;
    }

    TestWebServer silent;
    juce::StringArray options;
    if (service == Service::neverAnswers)
    {
        if (!silent.start(0))
        {
            state.SkipWithError("no loopback port");
            return;
        }
        for (const char* path : {"/", "/probe", "/archive/VXMM/AppVersion.lst", "/archive/VXMM/ModelVersion2.lst",
                                 "/archive/VXMM/AllVXM3.lst", "/archive/VXMM/news/PX3Newsnav_e.txt"})
            silent.setBehaviour(path, TestWebServer::Behaviour::stall());
        options.add("--server-url=" + silent.getBaseUrl());
        options.add("--probe-url=" + silent.getUrl("probe"));
    }
    else
    {
        options.add("--demo");
    }

    std::vector<double> times;
    for (auto _ : state)
    {
        const double ms = timeUntil(options, field);
        if (ms < 0)
        {
            state.SkipWithError("the program never reported it");
            break;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    silent.stop();
    report(state, times);
}

void BM_FirstDrawnWindowWhileTheServiceNeverAnswers(benchmark::State& state)
{
    run(state, Service::neverAnswers, "firstPaintMs");
}

void BM_FirstDrawnWindowInTheDemo(benchmark::State& state)
{
    run(state, Service::demo, "firstPaintMs");
}

void BM_DemoPedalShownConnected(benchmark::State& state)
{
    run(state, Service::demo, "connectedMs");
}
} // namespace

BENCHMARK(BM_FirstDrawnWindowWhileTheServiceNeverAnswers)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDrawnWindowInTheDemo)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoPedalShownConnected)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
