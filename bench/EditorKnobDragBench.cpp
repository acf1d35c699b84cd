#include "devicemodel/PX.h"
#include "library/VxmLoader.h"
#include "standins/PedalPatchBlock.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "ui/EditorPageComponent.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the message loop until the predicate holds; gives the longest single pass of the loop, which
// bounds the longest callback it ran.
double pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    double longest = 0.0;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < end)
    {
        const auto start = Clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        longest = std::max(longest, msSince(start) - 1.0);
    }
    return longest;
}

juce::MouseEvent knobEvent(juce::Component& knob, juce::Point<float> at, juce::Point<float> down, bool dragged,
                           juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &knob, &knob, now, down, now, 1, dragged);
}

// The editor page on the connected simulated pedal behind a USB-MIDI-like link; a tile's first knob
// dragged over its whole range in 1000 mouse steps through the slider's own handlers, a step about every
// millisecond with the message loop running between them, each round in the other direction. Reports the messages the
// pedal received per drag (all, and the parameter edits), the time from the last step to the pedal's edit buffer
// holding the last value, the message-thread time per step (mean and longest), and the longest pass of the message loop
// while the page took in the pedal's answers.
void BM_EditorPageKnobDrag(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::TemporaryFile home;
    home.getFile().createDirectory();
    const juce::String previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    setenv("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    const auto previousCache = VxmLoader::getModuleCacheFolder();
    const auto previousSettings = VxmLoader::getShared().getSettings();
    VxmLoader::setModuleCacheFolder(home.getFile().getChildFile("cache").getFullPathName().toStdString() + "/");
    VxmLoader::Settings offline;
    offline.isServerInError = [] { return true; };
    VxmLoader::getShared().setSettings(offline);

    {
        auto backend = std::make_shared<VirtualMidiBackend>(PX::portName);
        SimulatedPedal pedal(*backend);
        DeviceOptions options;
        options.backend = backend;
        options.timing = {20, 1000, 3000};
        options.pollPeriodMs = 50;
        PX px(options);

        juce::Component window;
        EditorPageComponent page(px);
        window.addAndMakeVisible(page);
        window.setSize(1280, 602);
        page.setBounds(window.getLocalBounds());
        window.setVisible(true);

        px.Initialize();
        pumpUntil([&] { return px.getState() == DeviceState::Connected; }, 20000);
        pumpUntil([&] { return page.getPatchList().getNumRows() > 0; }, 2000);
        px.EnterEditorPage();
        page.selectCurrentPatch(false);
        pumpUntil([&] { return page.getPedals().size() >= 2 && !px.getDisplayTableCopy().empty(); }, 5000);
        backend->waitUntilIdle();
        pumpUntil([] { return false; }, 200);

        if (page.getPedals().size() < 2)
        {
            state.SkipWithError("the page shows no tiles");
            px.Stop();
            return;
        }

        pedal.setLinkModel(SimulatedPedal::LinkModel::usbMidi());
        constexpr int steps = 1000;
        const auto editPattern = pedalwire::commandRequest({0x64, 0x03});
        double messages = 0, edits = 0, lastValueMs = 0, stepMsTotal = 0, stepMsLongest = 0, loopLongest = 0;
        int round = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            auto* tile = page.getPedals().at(1);
            auto& knob = tile->getKnob(0);
            const bool up = round++ % 2 == 0;
            const float distance = up ? 260.0f : -260.0f;
            const uint32_t slot = (uint32_t)tile->getSlot();
            pedal.clearReceived();
            state.ResumeTiming();

            const juce::Point<float> start = knob.getLocalBounds().getCentre().toFloat();
            const auto left = juce::ModifierKeys::leftButtonModifier;
            knob.mouseDown(knobEvent(knob, start, start, false, left));
            Clock::time_point lastStep;
            for (int i = 1; i <= steps; ++i)
            {
                const auto t0 = Clock::now();
                knob.mouseDrag(
                    knobEvent(knob, start + juce::Point<float>(distance * (float)i / steps, 0.0f), start, true, left));
                lastStep = Clock::now();
                const double ms = msSince(t0);
                stepMsTotal += ms;
                stepMsLongest = std::max(stepMsLongest, ms);
                // A mouse reports about once a millisecond; meanwhile the page takes in the pedal's answers.
                const auto pass = Clock::now();
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                loopLongest = std::max(loopLongest, msSince(pass) - 1.0);
            }
            knob.mouseUp(knobEvent(knob, start + juce::Point<float>(distance, 0.0f), start, true, {}));
            const uint32_t expected = EffectPedalComponent::valueForPosition(tile->getKnobs()[0], knob.getValue());

            auto holds = [&]
            {
                const auto patch = pedalpatch::parseBlock(pedal.getState().editBuffer);
                return patch && pedalpatch::slotField(*patch, slot, 2) == expected;
            };
            while (!holds() && msSince(lastStep) < 10000)
                std::this_thread::yield();
            const double arrived = msSince(lastStep);

            state.PauseTiming();
            if (!holds())
            {
                state.SkipWithError("the drag's last value did not reach the pedal");
                break;
            }
            lastValueMs += arrived;
            loopLongest = std::max(loopLongest, pumpUntil([] { return false; }, 300));
            backend->waitUntilIdle();
            messages += (double)pedal.getNumReceived();
            edits += (double)pedal.countReceived(editPattern);
            state.ResumeTiming();
        }

        const double n = std::max<double>(1.0, (double)state.iterations());
        state.counters["messagesPerDrag"] = messages / n;
        state.counters["editsPerDrag"] = edits / n;
        state.counters["lastValueMs"] = lastValueMs / n;
        state.counters["stepMsMean"] = stepMsTotal / (n * steps);
        state.counters["stepMsLongest"] = stepMsLongest;
        state.counters["loopPassMsLongest"] = loopLongest;

        px.Stop();
    }

    VxmLoader::getShared().setSettings(previousSettings);
    VxmLoader::setModuleCacheFolder(previousCache);
    setenv("HOME", previousHome.toRawUTF8(), 1);
}
BENCHMARK(BM_EditorPageKnobDrag)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
