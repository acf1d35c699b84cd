#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace testkit
{
// "52 00 6E" -> {0x52, 0x00, 0x6E}
inline std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

inline std::string toHex(const uint8_t* data, size_t length)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i)
    {
        if (i > 0)
            out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

inline std::string toHex(const std::vector<uint8_t>& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

// The whole message as sent on the wire, F0 and F7 included.
inline std::string toHex(const juce::MidiMessage& message)
{
    return toHex(message.getRawData(), static_cast<size_t>(message.getRawDataSize()));
}

// A message from its wire bytes ("F0 52 ... F7", "B0 00 05").
inline juce::MidiMessage midiFromHex(const std::string& text)
{
    const auto raw = hexBytes(text);
    return juce::MidiMessage(raw.data(), static_cast<int>(raw.size()));
}

// A system-exclusive message around the given data bytes.
inline juce::MidiMessage sysExFromHex(const std::string& data)
{
    const auto raw = hexBytes(data);
    return juce::MidiMessage::createSysExMessage(raw.data(), static_cast<int>(raw.size()));
}
} // namespace testkit
