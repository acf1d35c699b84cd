#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The simulated pedal's own view of the wire: whole MIDI messages as bytes (F0 ... F7 included for
// system exclusive). Written apart from the application's encoders on purpose, so that a mistake in
// one cannot hide the same mistake in the other.
namespace pedalwire
{
using MidiBytes = std::vector<uint8_t>;

MidiBytes toBytes(const juce::MidiMessage& message);
juce::MidiMessage toMidiMessage(const MidiBytes& bytes);

// F0, the body, F7.
MidiBytes sysEx(const MidiBytes& body);

// F0 52 <device> 6E, the command bytes and their data, F7.
MidiBytes pedalMessage(const MidiBytes& command, uint8_t deviceNumber = 0x00);

// The pedal's acknowledge: F0 52 00 6E 00 <code> F7.
MidiBytes acknowledge(uint8_t code = 0);

// The universal identity reply: F0 7E 00 06 02 52, the model id (four bytes, most significant
// first), four firmware characters, F7.
MidiBytes identityReply(uint32_t modelId, const std::string& firmwareVersion);

// Readable form for test failures: "F0 52 00 6E 52 F7".
std::string toHex(const MidiBytes& bytes);

// Which messages something applies to.
class MessagePattern
{
public:
    static MessagePattern any();
    static MessagePattern exactly(MidiBytes bytes);
    static MessagePattern startingWith(MidiBytes prefix);
    static MessagePattern where(std::function<bool(const MidiBytes&)> predicate);

    bool matches(const MidiBytes& message) const { return test(message); }

private:
    explicit MessagePattern(std::function<bool(const MidiBytes&)> predicate) : test(std::move(predicate)) {}

    std::function<bool(const MidiBytes&)> test;
};
} // namespace pedalwire
