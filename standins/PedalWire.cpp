#include "standins/PedalWire.h"

#include <algorithm>
#include <cstdio>

namespace pedalwire
{
MidiBytes toBytes(const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    return MidiBytes(data, data + message.getRawDataSize());
}

juce::MidiMessage toMidiMessage(const MidiBytes& bytes)
{
    jassert(!bytes.empty());
    return juce::MidiMessage(bytes.data(), static_cast<int>(bytes.size()));
}

MidiBytes sysEx(const MidiBytes& body)
{
    MidiBytes message;
    message.reserve(body.size() + 2);
    message.push_back(0xF0);
    message.insert(message.end(), body.begin(), body.end());
    message.push_back(0xF7);
    return message;
}

MidiBytes pedalMessage(const MidiBytes& command, uint8_t deviceNumber)
{
    MidiBytes body{0x52, deviceNumber, 0x6E};
    body.insert(body.end(), command.begin(), command.end());
    return sysEx(body);
}

MidiBytes acknowledge(uint8_t code)
{
    return pedalMessage({0x00, code});
}

MidiBytes identityReply(uint32_t modelId, const std::string& firmwareVersion)
{
    MidiBytes body{0x7E, 0x00, 0x06, 0x02, 0x52};
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<uint8_t>((modelId >> shift) & 0xFF));
    for (size_t i = 0; i < 4; ++i)
        body.push_back(i < firmwareVersion.size() ? static_cast<uint8_t>(firmwareVersion[i]) : uint8_t{' '});
    return sysEx(body);
}

std::string toHex(const MidiBytes& bytes)
{
    std::string text;
    char digits[4];
    for (auto b : bytes)
    {
        std::snprintf(digits, sizeof(digits), "%02X ", b);
        text += digits;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

MessagePattern MessagePattern::any()
{
    return MessagePattern([](const MidiBytes&) { return true; });
}

MessagePattern MessagePattern::exactly(MidiBytes bytes)
{
    return MessagePattern([bytes = std::move(bytes)](const MidiBytes& message) { return message == bytes; });
}

MessagePattern MessagePattern::startingWith(MidiBytes prefix)
{
    return MessagePattern(
        [prefix = std::move(prefix)](const MidiBytes& message)
        { return message.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), message.begin()); });
}

MessagePattern MessagePattern::where(std::function<bool(const MidiBytes&)> predicate)
{
    return MessagePattern(std::move(predicate));
}
} // namespace pedalwire
