// The pedal is written apart from the application's encoders; these tests hold the two against each
// other: requests built from the application's templates are answered, and every answer matches the
// reply template the application expects and reads back with its field readers and decoders.

#include "devicelink/ProtocolTemplates.h"
#include "devicelink/SysExEncoding.h"
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"
#include "tests/standins/PedalExchange.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace pedaltest;

// Fills the fixed 13-byte name field: "COMP.VX2" gives its eight characters and five zeros. The
// copy does not check the length, so a name must not exceed 13 characters.
std::vector<uint8_t> nameBytes(const std::string& name)
{
    std::vector<uint8_t> bytes(13, 0);
    std::copy(name.begin(), name.end(), bytes.begin());
    return bytes;
}

struct PedalAgainstTemplatesTest : PedalExchangeTest
{
    // Sends a message built by the application's code and gives the pedal's answers.
    std::vector<MidiBytes> ask(const juce::MidiMessage& message) { return exchange(pedalwire::toBytes(message)); }

    // The single answer, matched into a copy of the reply template the application would use.
    SysExMessage answerAs(const juce::MidiMessage& message, int replyTemplate)
    {
        // A missing or mismatching answer is recorded as a failure but does not stop the caller,
        // which still gets this copy back and goes on reading fields from it.
        SysExMessage reply = protocolTemplate(replyTemplate);
        const auto replies = ask(message);
        EXPECT_EQ(replies.size(), 1u);
        if (!replies.empty())
        {
            EXPECT_TRUE(reply.matches(pedalwire::toMidiMessage(replies[0])))
                << "T" << replyTemplate << " against " << pedalwire::toHex(replies[0]);
        }
        return reply;
    }

    // The template is copied into a local object before createMessage runs, so each request starts
    // from the table's own bytes.
    static juce::MidiMessage build(int requestTemplate, const std::vector<uint8_t>& values = {})
    {
        SysExMessage request = protocolTemplate(requestTemplate);
        return request.createMessage(values);
    }

    static juce::MidiMessage build(int requestTemplate, const std::string& text)
    {
        SysExMessage request = protocolTemplate(requestTemplate);
        return request.createMessage(text);
    }
};

// The cases run in order against one pedal, so what a request leaves behind is there for the next
// one: the FX Param Info start comes before its "next" request.
TEST_F(PedalAgainstTemplatesTest, EveryRequestTemplateIsAnsweredWithItsCommandsReplyTemplates)
{
    struct Case
    {
        const char* command;
        juce::MidiMessage request;
        std::vector<int> replies;
    };
    // The numbers are the templates of the answers in the order they arrive, and an empty list
    // demands silence, as for the tuner. Template 50 is sent twice with different values: with 2
    // in the third place it is answered in its own form, with 8 there by template 38.
    const std::vector<Case> cases = {
        {"Identity", build(1, std::vector<uint8_t>{0}), {2}},
        {"Enter Async mode", build(3), {0}},
        {"Enter Sync mode", build(5), {0}},
        {"Exit Async mode", build(4), {0}},
        {"Exit Sync mode", build(6), {0}},
        {"Enable Audio", build(8), {0}},
        {"Disable Audio", build(7), {0}},
        {"Support VXM", build(11), {12}},
        {"Support Patch", build(13), {14}},
        {"Enable UI", build(10), {0}},
        {"Disable UI", build(9), {0}},
        {"FFS InfoRead", build(18), {17}},
        {"FFS status", build(15), {16}},
        {"FFS GetDescriptor", build(19), {17}},
        {"FFS Find", build(20, std::string("FLST_SEQ.VT2")), {17}},
        {"FFS Find end", build(21), {16}},
        {"FFS Space", build(26), {17}},
        {"FFS Flush", build(28), {15}},
        {"FX Product Info", build(29), {30}},
        {"FX Param Info", build(31), {0}},
        {"FX Param Info next", build(33), {34}},
        {"FX Global Data", build(35), {36}},
        {"FX Edit Patch Dump", build(37), {38}},
        {"FX Display Param", build(39, std::vector<uint8_t>{0, 1, 1, 0}), {40}},
        {"Patch Info", build(41), {42}},
        {"Patch Load", build(43, std::vector<uint8_t>{0, 0, 0, 0, 2, 0}), {44}},
        {"Patch Get Selected", build(46), {47, 48, 49}},
        {"Patch Param Scroll", build(50, std::vector<uint8_t>{0, 10, 2, 100, 0, 0, 0, 0}), {50}},
        {"Patch Param Change", build(50, std::vector<uint8_t>{0, 10, 8, 1, 0, 0, 0, 0}), {38}},
        {"Patch Save", build(51, std::vector<uint8_t>{0, 0, 0, 0, 4, 0}), {44, 47, 48, 49}},
        {"FFS Unlink", build(27, std::string("NONE.VX2")), {16}},
        {"Enter Tuner", build(52), {}},
        {"Leave Tuner", build(53), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        const auto replies = ask(c.request);
        // Must hold before the loop, which indexes both lists by the same i. For an empty list it
        // is the whole check.
        ASSERT_EQ(replies.size(), c.replies.size());
        for (size_t i = 0; i < replies.size(); ++i)
        {
            SysExMessage expected = protocolTemplate(c.replies[i]);
            EXPECT_TRUE(expected.matches(pedalwire::toMidiMessage(replies[i])))
                << "T" << c.replies[i] << " against " << pedalwire::toHex(replies[i]);
        }
    }
}

TEST_F(PedalAgainstTemplatesTest, EditorSelectionBuiltByTheTemplatesIsEchoedInThem)
{
    send(pedalwire::toBytes(build(47, std::vector<uint8_t>{0})));
    send(pedalwire::toBytes(build(48, std::vector<uint8_t>{0})));
    // The exchange waits for quiet before it sends, so answers to the first two messages would not
    // be counted here. All three echoes therefore come after the third message completes the
    // selection.
    const auto replies = ask(build(49, std::vector<uint8_t>{6}));
    ASSERT_EQ(replies.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        SysExMessage expected = protocolTemplate(47 + i);
        EXPECT_TRUE(expected.matches(pedalwire::toMidiMessage(replies[static_cast<size_t>(i)])));
    }
    EXPECT_EQ(pedal->getState().selectedIndex, 6u);
}

TEST_F(PedalAgainstTemplatesTest, FileReadWalksAsTheApplicationReadsIt)
{
    const auto expected = *pedal->getFlashFile("COMP.VX2");

    auto found = answerAs(build(20, std::string("COMP.VX2")), 17);
    // Six bytes come before the name. Reading the 13-byte name moves position past it, two more
    // bytes are skipped, and the file size follows.
    uint32_t position = found.getPayloadStart() + 6;
    EXPECT_EQ(found.getString(position, 13), "COMP.VX2");
    position += 2;
    EXPECT_EQ(found.getUInt32_L7(position), expected.size());

    auto opened = answerAs(build(22,
                                 []
                                 {
                                     auto v = nameBytes("COMP.VX2");
                                     v.insert(v.begin(), 2);
                                     return v;
                                 }()),
                           17);
    // The second wildcard holds the echo of the sub-command, 0x20 for open. The mode byte put
    // before the name was 2 here for reading; the write test uses 1.
    EXPECT_EQ(opened.getByteAt(opened.getWildcardPosition(1)), 0x20);
    position = opened.getPayloadStart();
    // Read only to step over two bytes; the five-byte handle that later requests must repeat comes
    // right after them.
    opened.getUInt16_L7(position);
    std::vector<uint8_t> handle(5);
    opened.getData(position, 5, handle.data());

    const auto status = answerAs(build(15), 16);
    uint32_t codeAt = static_cast<uint32_t>(status.getWildcardPosition(0));
    EXPECT_EQ(static_cast<int32_t>(status.getUInt32_L7(codeAt)), 0);

    std::vector<uint8_t> readParams = handle;
    // The length wanted is 1400 in plain bytes, lowest first: 0x78 + 5 * 256 = 120 + 1280. It is
    // not in the seven-bit form of the other length fields, where the same bytes would mean 760.
    readParams.insert(readParams.end(), {0x78, 0x05, 0x00, 0x00, 0x00});
    std::vector<uint8_t> read;
    // Each round takes two requests: the read request is answered with an announcement, and the
    // status request after it fetches the data. That is why template 15 is answered by template 17
    // here and by template 16 elsewhere.
    while (read.size() < expected.size())
    {
        answerAs(build(23, readParams), 17);
        auto data = answerAs(build(15), 17);
        position = data.getPayloadStart();
        data.getUInt16_L7(position);
        // The last five bytes are the checksum, so the packed data runs from position up to them.
        const auto packedLength = static_cast<int>(data.bytes.size() - 5 - position);
        std::vector<uint8_t> chunk(static_cast<size_t>(packedLength));
        // Unpacking only shrinks the data, so a buffer of the packed length is large enough. It is
        // then cut to the count that unpack7Bit returns: 1600 packed bytes give 1400.
        chunk.resize(static_cast<size_t>(unpack7Bit(chunk.data(), data.bytes.data() + position, packedLength)));
        uint32_t crcAt = static_cast<uint32_t>(data.bytes.size() - 5);
        // The checksum covers the unpacked bytes, so it can be compared only after unpacking.
        EXPECT_EQ(data.getUInt32_L7(crcAt), sysExCrc32(chunk.data(), chunk.size()));
        read.insert(read.end(), chunk.begin(), chunk.end());
        ASSERT_LE(read.size(), expected.size());
    }
    // With no chunk left to fetch, the same status request gives a plain status again. The handle
    // is closed after that.
    answerAs(build(15), 16);
    answerAs(build(25, handle), 16);
    EXPECT_EQ(read, expected);
}

TEST_F(PedalAgainstTemplatesTest, FileWriteBuiltWithTheApplicationsEncodersIsStored)
{
    std::vector<uint8_t> file(1500);
    // The values wrap at 256 and pass 127 from i = 10 on (130), so the data cannot travel in
    // seven-bit bytes without packing.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 13);

    auto opened = answerAs(build(22,
                                 []
                                 {
                                     auto v = nameBytes("NEW.VX2");
                                     v.insert(v.begin(), 1);
                                     return v;
                                 }()),
                           17);
    uint32_t position = opened.getPayloadStart();
    opened.getUInt16_L7(position);
    std::vector<uint8_t> handle(5);
    opened.getData(position, 5, handle.data());
    answerAs(build(15), 16);

    // 1500 bytes go out as chunks of 760 and 740, each carrying the handle, its unpacked length,
    // the packed bytes and the checksum in that order.
    for (size_t start = 0; start < file.size(); start += 760)
    {
        const auto length = std::min<size_t>(760, file.size() - start);
        std::vector<uint8_t> data = handle;
        appendUInt32L7(data, static_cast<uint32_t>(length));
        // Packing adds one byte for every seven or part of seven: 760 bytes need 109 more, 869 in
        // all.
        std::vector<uint8_t> packed(length + (length + 6) / 7);
        packed.resize(static_cast<size_t>(pack7Bit(packed.data(), file.data() + start, static_cast<int>(length))));
        data.insert(data.end(), packed.begin(), packed.end());
        appendUInt32L7(data, sysExCrc32(file.data() + start, length));

        answerAs(build(24, data), 17);
        // The answer to the chunk itself does not tell whether it was taken; the status fetched
        // after it does, and zero means success.
        auto status = answerAs(build(15), 16);
        uint32_t codeAt = static_cast<uint32_t>(status.getWildcardPosition(0));
        EXPECT_EQ(static_cast<int32_t>(status.getUInt32_L7(codeAt)), 0) << "chunk at " << start;
    }
    answerAs(build(25, handle), 16);
    // Compared after the close, since a written file is stored only then.
    EXPECT_EQ(pedal->getFlashFile("NEW.VX2"), file);
}

TEST_F(PedalAgainstTemplatesTest, PatchDataDecodesWithTheApplicationsCodec)
{
    // The six values are three numbers of two seven-bit bytes each: 0, 0 and the patch index 4.
    // The reply repeats them and adds the data size 512. Indexes count from zero, so index 4 is
    // "DEMO 05".
    auto loaded = answerAs(build(43, std::vector<uint8_t>{0, 0, 0, 0, 4, 0}), 44);
    uint32_t position = loaded.getPayloadStart();
    EXPECT_EQ(loaded.getUInt16_L7(position), 0u);
    EXPECT_EQ(loaded.getUInt16_L7(position), 0u);
    EXPECT_EQ(loaded.getUInt16_L7(position), 4u);
    EXPECT_EQ(loaded.getUInt16_L7(position), 512u);
    const auto packedLength = static_cast<int>(loaded.bytes.size() - 5 - position);
    std::vector<uint8_t> block(static_cast<size_t>(packedLength));
    block.resize(static_cast<size_t>(unpack7Bit(block.data(), loaded.bytes.data() + position, packedLength)));
    ASSERT_EQ(block.size(), 512u);

    DevicePatch patch;
    ASSERT_TRUE(parsePatchData(juce::MemoryBlock(block.data(), block.size()), patch, true));
    EXPECT_EQ(patch.name, "DEMO 05");
    EXPECT_EQ(patch.comment, "Demo patch 5");
    EXPECT_EQ(patch.effectIds.size(), 3u);
    EXPECT_EQ(patch.params[7], 84u);
    EXPECT_EQ(patch.params[8], 0u);
    EXPECT_EQ(patch.params[11], 3u);

    // The write goes back the same way.
    patch.name = "WRITTEN";
    // Has to follow the change of name and come before the copy below, because what is sent is
    // taken from rawData and not from the name field.
    ASSERT_TRUE(patch.writeNameAndComment(true));
    std::vector<uint8_t> data;
    for (uint32_t v : {0u, 0u, 6u, 512u})
        appendUInt14L7(data, v);
    // The block is cut to its own size when decoded and goes out zero-extended to the data size.
    std::vector<uint8_t> raw(512, 0);
    std::memcpy(raw.data(), patch.rawData->getData(), std::min<size_t>(512, patch.rawData->getSize()));
    // 512 bytes need 74 more when packed, as 73 full groups of seven leave one byte over.
    std::vector<uint8_t> packed(512 + 74);
    packed.resize(static_cast<size_t>(pack7Bit(packed.data(), raw.data(), 512)));
    data.insert(data.end(), packed.begin(), packed.end());
    appendUInt32L7(data, sysExCrc32(raw.data(), 512));
    const auto ack = answerAs(build(44, data), 0);
    EXPECT_EQ(ack.getByteAt(ack.getWildcardPosition(0)), 0);

    DevicePatch stored;
    // Read from the pedal's own state and parsed afresh, so the name is checked as it was stored
    // and not as it was sent.
    const auto bytes = pedal->getState().patches[6];
    std::string error;
    ASSERT_TRUE(parsePatchData(juce::MemoryBlock(bytes.data(), bytes.size()), stored, true, &error)) << error;
    EXPECT_EQ(stored.name, "WRITTEN");
}

TEST_F(PedalAgainstTemplatesTest, ParamInfoEndsWithItsEndTemplateAfterOneDescriptionPerModule)
{
    answerAs(build(31), 0);
    std::vector<std::string> names;
    // Five descriptions and the end message take six rounds. The limit keeps a pedal that never
    // sends the end from looping forever; the list of names would then be too long and fail.
    for (int guard = 0; guard < 10; ++guard)
    {
        const auto replies = ask(build(33));
        ASSERT_EQ(replies.size(), 1u);
        SysExMessage end = protocolTemplate(32);
        if (end.matches(pedalwire::toMidiMessage(replies[0])))
            break;
        SysExMessage description = protocolTemplate(34);
        ASSERT_TRUE(description.matches(pedalwire::toMidiMessage(replies[0])));
        uint32_t position = description.getPayloadStart();
        names.push_back(description.getString(position, 14));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BYPASS.VX2", "COMP.VX2", "OVERDRV.VX2", "DELAY.VX2", "HALL.VX2"}));
}
} // namespace
