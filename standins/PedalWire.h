#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The simulated pedal's own view of the wire: whole MIDI messages as bytes (F0 ... F7 included for
// system exclusive), and the number and block encodings inside them. Written apart from the
// application's encoders on purpose, so that a mistake in one cannot hide the same mistake in the other.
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

// The file system's status: F0 52 00 6E 60 03, the signed code in five 7-bit groups, F7.
MidiBytes fileSystemStatus(int32_t code = 0);

// The universal identity reply: F0 7E 00 06 02 52, the model id (four bytes, most significant
// first), four firmware characters, F7.
MidiBytes identityReply(uint32_t modelId, const std::string& firmwareVersion);

// Readable form for test failures: "F0 52 00 6E 52 F7".
std::string toHex(const MidiBytes& bytes);

// Numbers as 7-bit groups, least significant group first: two groups for 14 bits, five for 32 bits
// (the fifth holds bits 28 to 31), ten for 64 bits (the tenth holds bit 63).
void appendU14(MidiBytes& out, uint32_t value);
void appendU32L7(MidiBytes& out, uint32_t value);
void appendU64L7(MidiBytes& out, uint64_t value);

// Readers advance the position past the field; a field that does not end inside the bytes throws
// std::out_of_range and leaves the position as it was.
uint32_t readU14(const MidiBytes& in, size_t& position);
uint32_t readU32L7(const MidiBytes& in, size_t& position);

// 8-to-7 packing: each group of up to seven bytes becomes a byte of their top bits (0x40 for the
// first byte of the group ... 0x01 for the seventh) followed by the bytes with their top bit cleared.
MidiBytes pack7(const MidiBytes& raw);
MidiBytes unpack7(const MidiBytes& packed);

// Reflected CRC-32 (polynomial 0xEDB88320, start 0xFFFFFFFF) without the final inversion.
uint32_t crc32(const MidiBytes& raw);

// 64 level bytes as one bit stream, least significant bit first, seven bits per MIDI byte: 74 bytes.
MidiBytes levelStream(const std::array<uint8_t, 64>& levels);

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

// Requests of one pedal command: F0 52 00 6E and the command bytes, whatever follows.
MessagePattern commandRequest(const MidiBytes& commandBytes);
// The universal identity request, to this device or to all.
MessagePattern identityRequest();
} // namespace pedalwire
