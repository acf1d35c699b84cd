#pragma once

#include "devicemodel/PX.h"
#include "library/VxmLoader.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/devicemodel/ScopedModuleCache.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace replytest
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

// The pedal's side of the encodings, written from the message layouts and sharing nothing with the
// application's encoders.
inline void appendU14(MidiBytes& out, uint32_t value)
{
    out.push_back(value & 0x7F);
    out.push_back(value >> 7 & 0x7F);
}

inline void appendU32(MidiBytes& out, uint32_t value)
{
    for (int group = 0; group < 4; ++group)
        out.push_back(value >> (7 * group) & 0x7F);
    out.push_back(value >> 28 & 0x0F);
}

inline void appendU64(MidiBytes& out, uint64_t value)
{
    for (int group = 0; group < 9; ++group)
        out.push_back(static_cast<uint8_t>(value >> (7 * group) & 0x7F));
    out.push_back(static_cast<uint8_t>(value >> 63 & 0x01));
}

inline uint32_t readU32(const MidiBytes& in, size_t& pos)
{
    uint32_t value = 0;
    for (int group = 0; group < 5; ++group)
        value |= static_cast<uint32_t>(in.at(pos + group)) << (7 * group);
    pos += 5;
    return value;
}

inline MidiBytes pack(const MidiBytes& raw)
{
    MidiBytes out;
    for (size_t start = 0; start < raw.size(); start += 7)
    {
        const size_t header = out.size();
        out.push_back(0);
        for (size_t i = 0; i < 7 && start + i < raw.size(); ++i)
        {
            if (raw[start + i] & 0x80)
                out[header] |= 0x40 >> i;
            out.push_back(raw[start + i] & 0x7F);
        }
    }
    return out;
}

inline MidiBytes unpack(const MidiBytes& packed)
{
    MidiBytes out;
    for (size_t start = 0; start < packed.size(); start += 8)
        for (size_t i = 0; i < 7 && start + 1 + i < packed.size(); ++i)
            out.push_back(packed[start + 1 + i] | ((packed[start] & (0x40 >> i)) ? 0x80 : 0));
    return out;
}

// Reflected CRC-32 without the final inversion, bit by bit.
inline uint32_t crc(const MidiBytes& raw)
{
    uint32_t value = 0xFFFFFFFF;
    for (auto byte : raw)
    {
        value ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    }
    return value;
}

// 64 levels as one stream of bits, least significant first, seven to a MIDI byte.
inline MidiBytes levelStream(const std::array<uint8_t, 64>& levels)
{
    MidiBytes out(74, 0);
    for (size_t bit = 0; bit < 64 * 8; ++bit)
        if (levels[bit / 8] >> (bit % 8) & 1)
            out[bit / 7] |= 1 << (bit % 7);
    return out;
}

inline MidiBytes pedal(const MidiBytes& command)
{
    return pedalwire::pedalMessage(command);
}

inline MidiBytes fileStatus(int32_t code)
{
    MidiBytes command{0x60, 0x03};
    appendU32(command, static_cast<uint32_t>(code));
    return pedal(command);
}

// A file-system data reply: 60 04, the sub-command it answers, two more bytes, then the payload.
inline MidiBytes fileData(uint8_t echo, const MidiBytes& payload)
{
    MidiBytes command{0x60, 0x04, echo, 0x00, 0x00};
    command.insert(command.end(), payload.begin(), payload.end());
    return pedal(command);
}

inline MidiBytes openAnswer(const std::array<uint8_t, 5>& handle)
{
    MidiBytes payload;
    appendU14(payload, 0);
    payload.insert(payload.end(), handle.begin(), handle.end());
    return fileData(0x20, payload);
}

inline MessagePattern request(const MidiBytes& commandBytes)
{
    MidiBytes prefix{0xF0, 0x52, 0x00, 0x6E};
    prefix.insert(prefix.end(), commandBytes.begin(), commandBytes.end());
    return MessagePattern::startingWith(prefix);
}

inline MidiBytes fileBytes(size_t size)
{
    MidiBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
    return bytes;
}

// The device model linked to the simulated pedal over the virtual ports, as Connected, without the
// connect sequence: the handlers are exercised one command at a time.
class DeviceReplyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        backend = std::make_shared<VirtualMidiBackend>();
        simulatedPedal = std::make_unique<SimulatedPedal>(*backend);

        model = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
        testkit::markConnected(*model);
        ASSERT_TRUE(model->getMidiManager().isInputOpen());
        model->addListener(&delegate);
    }

    void TearDown() override
    {
        model->removeListener(&delegate);
        // Waits for a send still in progress, which would otherwise call into the model as it goes.
        model->stopSends();
        model.reset();
        simulatedPedal.reset();
    }

    // Listeners hear of a reply once its handling has ended, which may be just after the command
    // completed: wait for the port to be quiet too.
    Command* run(const CommandRequest& request)
    {
        Command* done = model->sendCommand(request);
        backend->waitUntilIdle();
        return done;
    }

    Command& command(uint64_t id) { return *model->getCommandManager().findCommand(id); }

    std::thread::id inputThread() const { return backend->getInputThreadId(); }

    // Neither the MIDI input thread nor the test's own.
    bool isNewThread(std::thread::id thread) const
    {
        return thread != inputThread() && thread != std::this_thread::get_id();
    }

    std::vector<MidiBytes> received(const MessagePattern& pattern) const
    {
        std::vector<MidiBytes> result;
        for (auto& message : simulatedPedal->getReceived())
            if (pattern.matches(message))
                result.push_back(message);
        return result;
    }

    ScopedModuleCache cacheFolder{ScopedModuleCache::Server::unreachable};
    std::shared_ptr<VirtualMidiBackend> backend;
    std::unique_ptr<SimulatedPedal> simulatedPedal;
    testkit::ModelRecorder delegate;
    std::unique_ptr<testkit::ModelUnderTest> model;
};
} // namespace replytest
