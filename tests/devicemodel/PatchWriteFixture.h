#pragma once

#include "devicemodel/PX.h"
#include "library/VxmLoader.h"
#include "standins/PedalPatchBlock.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/devicemodel/ConnectFixture.h"
#include "tests/devicemodel/ScopedModuleCache.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/QuietWait.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace writetest
{
using pedalwire::commandRequest;
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

// A connected simulated pedal with its patches read, a temporary home and module cache, no network.
struct PatchWriteFixture : testing::Test
{
    ~PatchWriteFixture() override
    {
        if (px != nullptr)
            px->removeListener(&recorder);
        VxmLoader::getShared().cancelAndJoinLoads();
        px.reset();
        pedal.reset();
    }

    // Connects to a pedal in the given state and forgets what the connect sent.
    void connect(PedalState pedalState = SimulatedPedal::makeDemoSetup())
    {
        pedal = std::make_unique<SimulatedPedal>(*backend, std::move(pedalState));
        px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
        px->setModuleLoadTimeoutMs(3000);
        px->addListener(&recorder);
        px->Initialize();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getState() == DeviceState::Connected; }, 10000));
        // The connect's own follow-up work (display texts of a selection) settles first.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getCommandManager().isQueueEmpty(); }, 5000));
        ASSERT_TRUE(testkit::waitUntilQuiet(*backend, *px));
        pedal->clearReceived();
        recorder.clear();
    }

    size_t countSent(const MidiBytes& commandBytes) const { return pedal->countReceived(commandRequest(commandBytes)); }

    // The command bytes of what the application sent, in order (F0 52 00 6E stripped, data cut off).
    std::vector<MidiBytes> sentCommands(size_t commandLength = 1) const
    {
        std::vector<MidiBytes> commands;
        for (const auto& message : pedal->getReceived())
            if (message.size() > 4 + commandLength)
                commands.emplace_back(message.begin() + 4, message.begin() + 4 + static_cast<long>(commandLength));
        return commands;
    }

    MidiBytes storedPatch(uint32_t index) const
    {
        const auto state = pedal->getState();
        return index < state.patches.size() ? state.patches[index] : MidiBytes();
    }

    testkit::ScopedTempHome home;
    ScopedModuleCache cache{ScopedModuleCache::Server::inError};
    testkit::ScopedTempFolder files;
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    std::unique_ptr<SimulatedPedal> pedal;
    std::unique_ptr<testkit::ModelUnderTest> px;
    testkit::ModelRecorder recorder;
};

inline MidiBytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return MidiBytes(data, data + block.getSize());
}

inline juce::MemoryBlock blockOf(const MidiBytes& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// The block cut to the total size in its header, as the pedal's zero padding is no part of it.
inline MidiBytes unpadded(const MidiBytes& block)
{
    if (block.size() < 8)
        return block;
    const uint32_t total = static_cast<uint32_t>(block[4]) | static_cast<uint32_t>(block[5]) << 8 |
                           static_cast<uint32_t>(block[6]) << 16 | static_cast<uint32_t>(block[7]) << 24;
    return MidiBytes(block.begin(), block.begin() + std::min<size_t>(total, block.size()));
}
} // namespace writetest
