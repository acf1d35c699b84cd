/*
 * Builds outgoing MIDI messages from a template and recognises incoming ones by it, both on the
 * same byte buffer. The constructor records where the placeholders are; building and matching then
 * overwrite those positions, so the recorded list, not the 0xFF marks, drives all later work. A
 * reply is matched first, after which the field readers walk the captured bytes with a position
 * that the caller keeps. Since a build and a match replace each other's values, fields must be
 * read before the object is used again.
 */
#include "devicelink/SysExMessage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// size is read from bytes, not from the moved-from parameter; this relies on bytes being declared
// before size in the class.
SysExMessage::SysExMessage(std::vector<uint8_t> templateText, bool variableLength_, bool isSysEx_)
    : bytes(std::move(templateText)), size(bytes.size()), variableLength(variableLength_), isSysEx(isSysEx_)
{
    // The text 10 FF 20 FF gives wildcards 1 and 3. The ascending order lets comparison and
    // matching step through the list once, alongside the bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == 0xFF)
            wildcards.push_back(static_cast<uint32_t>(i));
}

bool SysExMessage::operator==(const SysExMessage& other) const
{
    // size is compared instead of bytes.size(), which may include a payload from an earlier build
    // or match.
    if (size != other.size || wildcards != other.wildcards)
        return false;

    auto nextWildcard = wildcards.begin();
    for (size_t i = 0; i < size; ++i)
    {
        if (nextWildcard != wildcards.end() && *nextWildcard == i)
        {
            ++nextWildcard;
            continue;
        }
        if (bytes[i] != other.bytes[i])
            return false;
    }
    return true;
}

juce::MidiMessage SysExMessage::createMessage(const std::string& text)
{
    for (size_t k = 0; k < wildcards.size(); ++k)
        bytes[wildcards[k]] = k < text.size() ? static_cast<uint8_t>(text[k]) : 0;
    // Characters beyond the placeholders are dropped, and so is any payload left by an earlier
    // call, even for a variable-length template.
    bytes.resize(size);
    return buildFromBytes();
}

juce::MidiMessage SysExMessage::createMessage(const std::vector<uint8_t>& values)
{
    const size_t used = std::min(values.size(), wildcards.size());
    for (size_t k = 0; k < wildcards.size(); ++k)
        bytes[wildcards[k]] = k < used ? values[k] : 0;

    // Resizing to the template first means an earlier build's payload can never go out again.
    bytes.resize(size);
    // With 2 placeholders and 5 values, the first two fill the placeholders and the other three
    // follow the template.
    if (variableLength)
        bytes.insert(bytes.end(), values.begin() + static_cast<std::ptrdiff_t>(used), values.end());
    return buildFromBytes();
}

juce::MidiMessage SysExMessage::createMessage(const uint8_t* values, size_t count)
{
    // A null pointer counts as no values, so the placeholders become 0 whatever count says.
    if (values == nullptr)
        count = 0;
    for (size_t k = 0; k < wildcards.size(); ++k)
        bytes[wildcards[k]] = k < count ? values[k] : 0;
    bytes.resize(size);
    return buildFromBytes();
}

juce::MidiMessage SysExMessage::buildFromBytes() const
{
    // JUCE adds the F0 and F7 framing bytes itself, so templates hold only what lies between them.
    if (isSysEx)
        return juce::MidiMessage::createSysExMessage(bytes.data(), static_cast<int>(bytes.size()));

    if (size == 3)
        return juce::MidiMessage(bytes[0], bytes[1], bytes[2], 0.0);
    if (size == 2)
        return juce::MidiMessage(bytes[0], bytes[1], 0.0);
    if (size >= 1)
        return juce::MidiMessage(bytes[0], 0.0);
    return {};
}

bool SysExMessage::matches(const juce::MidiMessage& message)
{
    const uint8_t* data = nullptr;
    size_t length = 0;

    if (message.isSysEx())
    {
        if (!isSysEx)
            return false;
        data = message.getSysExData();
        length = static_cast<size_t>(message.getSysExDataSize());
        // A template of 6 bytes accepts exactly 6, or 6 and more when its length is variable.
        if (variableLength ? length < size : length != size)
            return false;
    }
    else
    {
        if (isSysEx)
            return false;
        // Raw data includes the status byte, so a channel template starts with one.
        data = message.getRawData();
        length = static_cast<size_t>(message.getRawDataSize());
        if (length < size)
            return false;
    }

    // All fixed bytes are compared before anything is stored; capturing inside this loop would
    // leave a failed match half written.
    auto nextWildcard = wildcards.begin();
    for (size_t i = 0; i < size; ++i)
    {
        if (nextWildcard != wildcards.end() && *nextWildcard == i)
        {
            ++nextWildcard;
            continue;
        }
        if (bytes[i] != data[i])
            return false;
    }

    for (const auto position : wildcards)
        bytes[position] = data[position];

    if (variableLength)
    {
        // Fits bytes to this message, which also removes the tail of a longer payload captured
        // before.
        bytes.resize(length);
        std::copy(data + size, data + length, bytes.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return true;
}

// Past the template for a variable-length message, otherwise the first placeholder, or 0 without
// one.
uint32_t SysExMessage::getPayloadStart() const
{
    if (variableLength)
        return static_cast<uint32_t>(size);
    return wildcards.empty() ? 0 : wildcards.front();
}

uint32_t SysExMessage::getWildcardPosition(int index) const
{
    // 0 is also a valid position, so the result alone does not tell a missing placeholder from one
    // at the front.
    if (index < 0 || static_cast<size_t>(index) >= wildcards.size())
        return 0;
    return wildcards[static_cast<size_t>(index)];
}

void SysExMessage::checkField(const char* prefix, uint32_t pos, uint64_t width) const
{
    // Added in 64 bits so that a position near the top of the 32-bit range cannot wrap round and
    // pass the check.
    const uint64_t end = static_cast<uint64_t>(pos) + width;
    if (end > bytes.size())
        throw std::runtime_error(std::string(prefix) + std::to_string(end) +
                                 ", data size: " + std::to_string(bytes.size()));
}

uint32_t SysExMessage::getUInt16_L7(uint32_t& pos) const
{
    checkField("ERROR: Fetching UINT16_L7 from message at pos: ", pos, 2);
    // Low group first: 2C 02 gives 44 + 2 * 128 = 300.
    const uint32_t value = (bytes[pos] & 0x7Fu) | (static_cast<uint32_t>(bytes[pos + 1] & 0x7Fu) << 7);
    pos += 2;
    return value;
}

uint32_t SysExMessage::getUInt32_L7(uint32_t& pos) const
{
    checkField("ERROR: Fetching UINT32_L7 from message at pos: ", pos, 5);
    uint32_t value = 0;
    for (uint32_t group = 0; group < 4; ++group)
        value |= static_cast<uint32_t>(bytes[pos + group] & 0x7Fu) << (7 * group);
    // Four groups supply 28 bits, so only 4 bits of the fifth still fit.
    value |= static_cast<uint32_t>(bytes[pos + 4] & 0x0Fu) << 28;
    pos += 5;
    return value;
}

uint64_t SysExMessage::getUInt64_L7(uint32_t& pos) const
{
    checkField("ERROR: Fetching UINT64_L7 from message at pos: ", pos, 10);
    uint64_t value = 0;
    for (uint32_t group = 0; group < 9; ++group)
        value |= static_cast<uint64_t>(bytes[pos + group] & 0x7Fu) << (7 * group);
    // Nine groups supply 63 bits; the tenth adds just the top one.
    value |= static_cast<uint64_t>(bytes[pos + 9] & 0x01u) << 63;
    pos += 10;
    return value;
}

uint32_t SysExMessage::getUInt32(uint32_t& pos) const
{
    checkField("ERROR: Fetching UINT32 from message at pos: ", pos, 4);
    uint32_t value = 0;
    // Unlike the L7 readers this takes whole bytes, highest first: 00 00 01 2C gives 300.
    for (uint32_t i = 0; i < 4; ++i)
        value = (value << 8) | bytes[pos + i];
    pos += 4;
    return value;
}

std::string SysExMessage::getString(uint32_t& pos, uint32_t width) const
{
    checkField("ERROR: Fetching STRING from message at pos: ", pos, width);
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto last = std::find(first, first + static_cast<std::ptrdiff_t>(width), uint8_t{0});
    // Moves past the whole field even when the text ends early: "AB" in a field of 8 still
    // advances pos by 8.
    pos += width;
    return std::string(first, last);
}

void SysExMessage::getData(uint32_t& pos, uint32_t length, void* destination) const
{
    checkField("ERROR: Fetching DATA from message at pos: ", pos, length);
    // The caller provides room for length bytes; with length 0 the destination is not touched.
    if (length > 0)
        std::memcpy(destination, bytes.data() + pos, length);
    pos += length;
}

uint8_t SysExMessage::getByte(uint32_t& pos) const
{
    checkField("ERROR: Fetching BYTE from message at pos: ", pos, 1);
    return bytes[pos++];
}

uint8_t SysExMessage::getUInt7(uint32_t& pos) const
{
    checkField("ERROR: Fetching UINT7 from message at pos: ", pos, 1);
    return bytes[pos++] & 0x7F;
}

uint8_t SysExMessage::getByteAt(uint32_t index) const
{
    checkField("ERROR: Fetching BYTE from message at pos: ", index, 1);
    return bytes[index];
}
