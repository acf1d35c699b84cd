/*
 * Builds, reads and recognises the byte sequences the simulated pedal exchanges with the
 * application. Framing is layered: an acknowledge or file status is handed as a command to
 * pedalMessage, which adds the device header and leaves F0 and F7 to sysEx. The number and block
 * encoders keep their output below 0x80, because MIDI reads a byte with its top bit set as a
 * status byte. Patterns wrap a predicate over a whole framed message, so they compare against the
 * same bytes the builders produce. The functions share no state.
 */
#include "standins/PedalWire.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pedalwire
{
MidiBytes toBytes(const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    return MidiBytes(data, data + message.getRawDataSize());
}

juce::MidiMessage toMidiMessage(const MidiBytes& bytes)
{
    // Checked in debug builds only, so callers must hand over at least one byte.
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

MidiBytes fileSystemStatus(int32_t code)
{
    MidiBytes command{0x60, 0x03};
    // The cast keeps the two's complement bits: -1 becomes 0xFFFFFFFF and goes out as 7F 7F 7F 7F
    // 0F.
    appendU32L7(command, static_cast<uint32_t>(code));
    return pedalMessage(command);
}

MidiBytes identityReply(uint32_t modelId, const std::string& firmwareVersion)
{
    MidiBytes body{0x7E, 0x00, 0x06, 0x02, 0x52};
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<uint8_t>((modelId >> shift) & 0xFF));
    // A shorter version is padded with spaces and a longer one cut, which fixes the framed reply
    // at 15 bytes.
    for (size_t i = 0; i < 4; ++i)
        body.push_back(i < firmwareVersion.size() ? static_cast<uint8_t>(firmwareVersion[i]) : uint8_t{' '});
    return sysEx(body);
}

std::string toHex(const MidiBytes& bytes)
{
    std::string text;
    // Two digits, the space and the terminating zero fill this exactly.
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

void appendU14(MidiBytes& out, uint32_t value)
{
    // 300 goes out as 2C 02 (44 + 2 * 128). Bits above the fourteenth are dropped.
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
}

void appendU32L7(MidiBytes& out, uint32_t value)
{
    for (int group = 0; group < 4; ++group)
        out.push_back(static_cast<uint8_t>((value >> (7 * group)) & 0x7F));
    // Four groups have taken 28 bits, so at most four remain and no mask is needed.
    out.push_back(static_cast<uint8_t>(value >> 28));
}

void appendU64L7(MidiBytes& out, uint64_t value)
{
    for (int group = 0; group < 9; ++group)
        out.push_back(static_cast<uint8_t>((value >> (7 * group)) & 0x7F));
    out.push_back(static_cast<uint8_t>(value >> 63));
}

namespace
{
void requireBytes(const MidiBytes& in, size_t position, size_t width)
{
    // Testing the position first keeps the unsigned subtraction from wrapping when the position is
    // already past the end.
    if (position > in.size() || in.size() - position < width)
        throw std::out_of_range("field of " + std::to_string(width) + " bytes at " + std::to_string(position) +
                                " passes the end of " + std::to_string(in.size()) + " bytes");
}
} // namespace

uint32_t readU14(const MidiBytes& in, size_t& position)
{
    requireBytes(in, position, 2);
    const uint32_t value = (in[position] & 0x7Fu) | ((in[position + 1] & 0x7Fu) << 7);
    position += 2;
    return value;
}

uint32_t readU32L7(const MidiBytes& in, size_t& position)
{
    requireBytes(in, position, 5);
    uint32_t value = 0;
    for (int group = 0; group < 4; ++group)
        value |= (in[position + static_cast<size_t>(group)] & 0x7Fu) << (7 * group);
    // Only four bits still fit into the result, so higher bits of the fifth byte are ignored.
    value |= (in[position + 4] & 0x0Fu) << 28;
    position += 5;
    return value;
}

MidiBytes pack7(const MidiBytes& raw)
{
    MidiBytes packed;
    // One extra byte for each started group of seven: 8 raw bytes need 8 + 2 = 10.
    packed.reserve(raw.size() + (raw.size() + 6) / 7);
    for (size_t start = 0; start < raw.size(); start += 7)
    {
        const size_t count = std::min<size_t>(7, raw.size() - start);
        uint8_t topBits = 0;
        // For 81 02 FF the first and third bytes set 0x40 and 0x10, so the group becomes 50 01 02
        // 7F.
        for (size_t i = 0; i < count; ++i)
            if (raw[start + i] & 0x80)
                topBits = static_cast<uint8_t>(topBits | (0x40 >> i));
        packed.push_back(topBits);
        for (size_t i = 0; i < count; ++i)
            packed.push_back(static_cast<uint8_t>(raw[start + i] & 0x7F));
    }
    return packed;
}

MidiBytes unpack7(const MidiBytes& packed)
{
    MidiBytes raw;
    raw.reserve(packed.size());
    for (size_t start = 0; start < packed.size(); start += 8)
    {
        const uint8_t topBits = packed[start];
        // The last group may be short. A top-bit byte with nothing after it gives a count of 0 and
        // adds no output.
        const size_t count = std::min<size_t>(7, packed.size() - start - 1);
        for (size_t i = 0; i < count; ++i)
        {
            const uint8_t low = packed[start + 1 + i] & 0x7F;
            raw.push_back(static_cast<uint8_t>((topBits & (0x40 >> i)) ? low | 0x80 : low));
        }
    }
    return raw;
}

uint32_t crc32(const MidiBytes& raw)
{
    // Empty input returns this start value unchanged.
    uint32_t crc = 0xFFFFFFFFu;
    for (auto byte : raw)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

MidiBytes levelStream(const std::array<uint8_t, 64>& levels)
{
    // 512 bits round up to 74 bytes, and the last of them carries a single bit.
    MidiBytes stream((levels.size() * 8 + 6) / 7, 0);
    for (size_t bit = 0; bit < levels.size() * 8; ++bit)
        if ((levels[bit / 8] >> (bit % 8)) & 1u)
            stream[bit / 7] = static_cast<uint8_t>(stream[bit / 7] | (1u << (bit % 7)));
    return stream;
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
    // The size test comes first because std::equal would otherwise read past a message shorter
    // than the prefix. An empty prefix matches any message.
    return MessagePattern(
        [prefix = std::move(prefix)](const MidiBytes& message)
        { return message.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), message.begin()); });
}

MessagePattern MessagePattern::where(std::function<bool(const MidiBytes&)> predicate)
{
    return MessagePattern(std::move(predicate));
}

MessagePattern commandRequest(const MidiBytes& commandBytes)
{
    // The device number is fixed at 00, so a request addressed to another number does not match.
    MidiBytes prefix{0xF0, 0x52, 0x00, 0x6E};
    prefix.insert(prefix.end(), commandBytes.begin(), commandBytes.end());
    return MessagePattern::startingWith(std::move(prefix));
}

MessagePattern identityRequest()
{
    return MessagePattern::where(
        [](const MidiBytes& m)
        {
            return m.size() == 6 && m[0] == 0xF0 && m[1] == 0x7E && (m[2] == 0x00 || m[2] == 0x7F) && m[3] == 0x06 &&
                   m[4] == 0x01 && m[5] == 0xF7;
        });
}
} // namespace pedalwire
