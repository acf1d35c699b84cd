#pragma once

#include "devicemodel/PX.h"
#include "library/VxmLoader.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/devicemodel/ScopedModuleCache.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace connecttest
{
using pedalwire::commandRequest;
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;
using Fault = SimulatedPedal::Fault;

// The demo modules under names and ids that no earlier test of this process has used: the module pool
// keeps its records while any list lives, the process-wide model's included.
inline std::vector<pedalsetup::ModuleSpec> unseenModules()
{
    static std::atomic<uint32_t> next{0};
    auto modules = pedalsetup::demoModules();
    for (auto& module : modules)
    {
        const uint32_t n = next++;
        module.baseName = "M" + std::to_string(10000 + n);
        module.effectId = (module.effectId & 0xFF000000u) | (0x400000u + n);
    }
    return modules;
}

inline PedalState unseenSetup(pedalsetup::Options options = {})
{
    options.modules = unseenModules();
    return pedalsetup::build(options);
}

// Whether the pool holds a record of that module file.
inline bool poolKnows(const std::string& fileName)
{
    VxmEffectList probe;
    return probe.findByName(fileName, 0) != nullptr;
}

// A simulated pedal on a virtual port, a device model polling for it, a temporary home and module cache,
// and a module loader that never goes online.
struct ConnectFixture : testing::Test
{
    ~ConnectFixture() override
    {
        if (px != nullptr)
            px->removeListener(recorder.get());
        VxmLoader::getShared().cancelAndJoinLoads();
        px.reset();
        pedal.reset();
    }

    void start(PedalState pedalState = unseenSetup())
    {
        pedal = std::make_unique<SimulatedPedal>(*backend, std::move(pedalState));
        px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
        px->setModuleLoadTimeoutMs(3000);
        recorder = std::make_unique<testkit::ModelRecorder>(px.get());
        px->addListener(recorder.get());
        px->Initialize();
    }

    bool waitForState(DeviceState wanted, int timeoutMs = 10000)
    {
        return testkit::pumpMessagesUntil([&] { return px->getState() == wanted; }, timeoutMs);
    }

    bool waitForConnected(int timeoutMs = 10000) { return waitForState(DeviceState::Connected, timeoutMs); }

    // Listeners heard of the state at some point.
    bool waitForEverHeard(DeviceState wanted, int timeoutMs = 10000)
    {
        return testkit::pumpMessagesUntil(
            [&]
            {
                const auto states = recorder->states();
                return std::find(states.begin(), states.end(), wanted) != states.end();
            },
            timeoutMs);
    }

    // The last state listeners heard of, once they heard it.
    bool waitForHeard(DeviceState wanted, int timeoutMs = 10000)
    {
        return testkit::pumpMessagesUntil(
            [&]
            {
                const auto states = recorder->states();
                return !states.empty() && states.back() == wanted;
            },
            timeoutMs);
    }

    size_t countSent(const MidiBytes& commandBytes) const { return pedal->countReceived(commandRequest(commandBytes)); }

    // Requests of the command that name the file.
    size_t countSentFor(const MidiBytes& commandBytes, const std::string& fileName) const
    {
        const auto request = commandRequest(commandBytes);
        return pedal->countReceived(MessagePattern::where(
            [request, fileName](const MidiBytes& message)
            {
                return request.matches(message) &&
                       std::search(message.begin(), message.end(), fileName.begin(), fileName.end()) != message.end();
            }));
    }

    testkit::ScopedTempHome home;
    ScopedModuleCache cache{ScopedModuleCache::Server::inError};
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    std::unique_ptr<SimulatedPedal> pedal;
    std::unique_ptr<testkit::ModelUnderTest> px;
    std::unique_ptr<testkit::ModelRecorder> recorder;
};

// The command bytes of the requests the sequence and the disconnect send.
namespace bytes
{
const MidiBytes enterAsync{0x52};
const MidiBytes enterSync{0x50};
const MidiBytes exitAsync{0x53};
const MidiBytes exitSync{0x51};
const MidiBytes enableAudio{0x57};
const MidiBytes patchInfo{0x44};
const MidiBytes patchLoad{0x46};
const MidiBytes fxParamInfo{0x64, 0x04};
const MidiBytes editPatchDump{0x64, 0x13};
const MidiBytes displayParam{0x64, 0x02};
const MidiBytes ffsFind{0x60, 0x25};
const MidiBytes ffsRead{0x60, 0x22};
// The file open request with its mode byte.
const MidiBytes openForWriting{0x60, 0x20, 0x01};
const MidiBytes openForReading{0x60, 0x20, 0x02};
} // namespace bytes
} // namespace connecttest
