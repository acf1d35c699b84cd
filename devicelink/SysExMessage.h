#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One pedal message: a template to build requests from, a pattern to match replies against and, after a
// match, the holder of the received bytes with readers for their fields. 0xFF in the template text marks
// a placeholder; system-exclusive data is 7-bit, so 0xFF never occurs as data.
class SysExMessage
{
public:
    SysExMessage(std::vector<uint8_t> templateText, bool variableLength, bool isSysEx);
    SysExMessage(const SysExMessage&) = default;
    SysExMessage(SysExMessage&&) = default;
    SysExMessage& operator=(const SysExMessage&) = default;
    SysExMessage& operator=(SysExMessage&&) = default;
    virtual ~SysExMessage() = default;

    // Same length, same placeholders and the same fixed bytes; captured values are not compared.
    bool operator==(const SysExMessage& other) const;

    // The k-th placeholder takes the k-th character, 0 once the text is used up.
    juce::MidiMessage createMessage(const std::string& text);
    // The k-th placeholder takes the k-th byte, 0 once the bytes are used up; for a variable-length
    // template the bytes left over are sent after the template.
    juce::MidiMessage createMessage(const std::vector<uint8_t>& values);
    // The k-th placeholder takes values[k] while k < count, 0 beyond; never reads past count.
    juce::MidiMessage createMessage(const uint8_t* values, size_t count);

    // On a match the placeholders (and, for a variable-length template, the payload) are captured into
    // bytes; without one bytes stays as it was.
    bool matches(const juce::MidiMessage& message);

    uint32_t getPayloadStart() const;
    uint32_t getWildcardPosition(int index) const;

    // Field readers: each advances pos past its field, or throws std::runtime_error naming the field's
    // end and the data size when the field does not end within bytes (pos is then left alone).
    uint32_t getUInt16_L7(uint32_t& pos) const;
    uint32_t getUInt32_L7(uint32_t& pos) const;
    uint64_t getUInt64_L7(uint32_t& pos) const;
    uint32_t getUInt32(uint32_t& pos) const;
    std::string getString(uint32_t& pos, uint32_t width) const;
    void getData(uint32_t& pos, uint32_t length, void* destination) const;

    // Single-byte readers; range-checked the same way.
    uint8_t getByte(uint32_t& pos) const;
    uint8_t getUInt7(uint32_t& pos) const;
    uint8_t getByteAt(uint32_t index) const;

    // Template text, then whatever the last build or match put there.
    std::vector<uint8_t> bytes;
    // Length of the template text; never changes.
    uint64_t size = 0;
    // Positions of the placeholders, ascending.
    std::vector<uint32_t> wildcards;
    // The template is a prefix; a payload may follow it.
    bool variableLength = false;
    // Clear for a channel message of the template's length.
    bool isSysEx = true;

private:
    juce::MidiMessage buildFromBytes() const;
    void checkField(const char* prefix, uint32_t pos, uint64_t width) const;
};
