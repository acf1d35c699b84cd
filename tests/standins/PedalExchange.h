#pragma once

#include "standins/SimulatedPedal.h"
#include "tests/support/MidiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pedaltest
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

// "F0 52 00 6E 52 F7" -> its bytes.
inline MidiBytes hex(const std::string& text)
{
    MidiBytes bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

inline MidiBytes concat(std::initializer_list<MidiBytes> parts)
{
    MidiBytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The bytes of a reply from offset to its F7.
inline MidiBytes slice(const MidiBytes& message, size_t offset, size_t count)
{
    EXPECT_LE(offset + count, message.size());
    if (offset + count > message.size())
        return {};
    return MidiBytes(message.begin() + static_cast<std::ptrdiff_t>(offset),
                     message.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

inline int indexOf(const std::vector<std::string>& names, const std::string& name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// The application's end of a virtual backend with a simulated pedal on the other: requests written
// by hand go out on the output port, the pedal's answers are recorded from the input port.
struct PedalExchangeTest : testing::Test
{
    explicit PedalExchangeTest(PedalState initial = SimulatedPedal::makeDemoSetup())
        : pedal(std::make_unique<SimulatedPedal>(backend, std::move(initial)))
    {
        openPorts();
    }

    ~PedalExchangeTest() override
    {
        input.reset();
        output.reset();
        pedal.reset();
    }

    void openPorts()
    {
        const std::string name = VirtualMidiBackend::defaultDeviceName;
        input = backend.openInput(indexOf(backend.getInputDeviceNames(), name), &fromPedal);
        output = backend.openOutput(indexOf(backend.getOutputDeviceNames(), name));
        ASSERT_NE(input, nullptr);
        ASSERT_NE(output, nullptr);
        input->start();
    }

    void send(const MidiBytes& bytes) { output->sendMessageNow(pedalwire::toMidiMessage(bytes)); }

    // Everything the pedal has answered once both directions are quiet.
    std::vector<MidiBytes> settled()
    {
        EXPECT_TRUE(backend.waitUntilIdle());
        return fromPedal.getMessages();
    }

    // Sends one request and gives what the pedal answered to it.
    std::vector<MidiBytes> exchange(const MidiBytes& request)
    {
        const auto before = settled().size();
        send(request);
        const auto all = settled();
        return std::vector<MidiBytes>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    // One request, exactly one reply.
    MidiBytes single(const MidiBytes& request)
    {
        const auto replies = exchange(request);
        EXPECT_EQ(replies.size(), 1u) << pedalwire::toHex(request);
        return replies.empty() ? MidiBytes{} : replies.front();
    }

    VirtualMidiBackend backend;
    std::unique_ptr<SimulatedPedal> pedal;
    testkit::RecordingMidiCallback fromPedal;
    std::unique_ptr<MidiInputPort> input;
    std::unique_ptr<MidiOutputPort> output;
};

// Requests as the protocol table spells them.
inline MidiBytes request(const std::string& commandHex)
{
    return hex("F0 52 00 6E " + commandHex + " F7");
}

inline MidiBytes withName(const std::string& commandHex, const std::string& name, size_t width = 13)
{
    auto bytes = hex("F0 52 00 6E " + commandHex);
    for (size_t i = 0; i < width; ++i)
        bytes.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    bytes.push_back(0xF7);
    return bytes;
}

inline const MidiBytes okAcknowledge = hex("F0 52 00 6E 00 00 F7");
inline const MidiBytes statusRequest = hex("F0 52 00 6E 60 05 00 F7");

inline MidiBytes status(int32_t code)
{
    return pedalwire::fileSystemStatus(code);
}
} // namespace pedaltest
