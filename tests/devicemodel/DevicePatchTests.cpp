/*
 * Checks how a patch writes its name and comment back into its raw block, on blocks built in
 * memory without a pedal. A test usually parses a block made from one shared description, changes
 * the two texts, calls writeNameAndComment() and inspects the stored bytes. The language flag
 * picks the comment chunk, and a test that parses first passes the same flag to both steps.
 */
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"
#include "standins/PatchFixtures.h"

#include <gtest/gtest.h>

namespace
{
std::vector<uint8_t> bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(data, data + block.getSize());
}

std::string commentPayload(const juce::MemoryBlock& block, uint32_t tag)
{
    uint32_t size = 0;
    const uint8_t* payload = findChunk(block, 36, tag, size);
    return payload != nullptr ? std::string(reinterpret_cast<const char*>(payload), size) : std::string("<none>");
}

// Both comments are filled, so a test can see that writing one language leaves the other alone.
standins::PatchDescription description()
{
    standins::PatchDescription d;
    d.name = "ROCK";
    d.englishComment = "crunchy";
    d.japaneseComment = "\x83\x8d\x83\x62\x83\x4e"; // "ロック"
    d.effectIds = {0x01000001, 0x02000002, 1};
    d.patchParams = {1, 2, 3, 4, 5, 6, 7, 80, 0, 1, 2, 3};
    return d;
}

// A function that returns a value cannot use ASSERT, so a failed parse is reported here but the
// caller still runs on.
DevicePatch parsed(bool english)
{
    DevicePatch patch;
    EXPECT_TRUE(parsePatchData(standins::buildPatchBlock(description()), patch, english));
    return patch;
}

// Copies share the block until one of them writes: the writer gets a block of its own, so the model's
// table and the snapshots other threads are reading never see the block change or move under them.
TEST(DevicePatch, CopiesShareTheRawBlockUntilOneWritesOrIsParsedAgain)
{
    DevicePatch original = parsed(true);
    DevicePatch copy = original;
    ASSERT_EQ(copy.rawData, original.rawData);
    const auto before = bytesOf(*original.rawData);
    const auto* bytesBefore = original.rawData->getData();

    copy.name = "SHARED";
    copy.comment = "a far longer comment than the one the block holds, so the chunk has to grow";
    ASSERT_TRUE(copy.writeNameAndComment(true));
    EXPECT_NE(copy.rawData, original.rawData);
    EXPECT_EQ(readFixedString(static_cast<const uint8_t*>(copy.rawData->getData()) + 26, 10), "SHARED");
    EXPECT_EQ(bytesOf(*original.rawData), before) << "the shared block is left as it was";
    EXPECT_EQ(original.rawData->getData(), bytesBefore) << "and is not reallocated";

    // Holding the old block keeps its address taken, so the new one cannot land there and look
    // unchanged.
    const auto own = copy.rawData;
    ASSERT_TRUE(parsePatchData(standins::buildPatchBlock(description()), copy, true));
    EXPECT_NE(copy.rawData, own);
}

TEST(DevicePatch, NameAndCommentGoIntoTheChunkOfTheLanguage)
{
    struct Case
    {
        const char* what;
        bool english;
        std::string name, comment;
        std::string storedName, englishPayload, japanesePayload;
    };
    // Payloads are padded with zeros to a multiple of four: "crunchy" is 7 bytes and takes 8,
    // while "new text" is exactly 8 and gets no zero. The second case converts to 2 + 1 bytes and
    // is stored as 4. Explicit lengths keep the zeros, where a plain literal would end at the
    // first.
    const std::vector<Case> cases = {
        {"English, long name cut to ten", true, "ABCDEFGHIJKL", "new text", "ABCDEFGHIJ", std::string("new text"),
         std::string("\x83\x8d\x83\x62\x83\x4e\0\0", 8)},
        {"Japanese comment stored as Shift-JIS", false, "JP", "\xE3\x81\x82\xEF\xBD\xB1", "JP",
         std::string("crunchy\0", 8), std::string("\x82\xA0\xB1\0", 4)},
        {"Japanese empty comment", false, "JP", "", "JP", std::string("crunchy\0", 8), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevicePatch patch = parsed(c.english);
        patch.name = c.name;
        patch.comment = c.comment;
        ASSERT_TRUE(patch.writeNameAndComment(c.english));

        const auto& raw = *patch.rawData;
        EXPECT_EQ(readFixedString(static_cast<const uint8_t*>(raw.getData()) + 26, 10), c.storedName);
        EXPECT_EQ(commentPayload(raw, PatchTag::englishComment), c.englishPayload);
        EXPECT_EQ(commentPayload(raw, PatchTag::japaneseComment), c.japanesePayload);

        // A chunk the code does not know must survive a comment chunk changing size.
        uint32_t size = 0;
        const uint8_t* unknown = findChunk(raw, 36, makeTag("XTRA"), size);
        ASSERT_NE(unknown, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(unknown, unknown + size), standins::unknownChunkPayload);

        // Reading the result back gives the cut name, but the comment as the UTF-8 text that was
        // set.
        DevicePatch reread;
        ASSERT_TRUE(parsePatchData(raw, reread, c.english));
        EXPECT_EQ(reread.name, c.storedName);
        EXPECT_EQ(reread.comment, c.comment);
        EXPECT_EQ(reread.params, description().patchParams);
        EXPECT_EQ(reread.effectIds, description().effectIds);
    }
}

TEST(DevicePatch, ACommentShiftJisCannotHoldKeepsTheStoredOne)
{
    DevicePatch patch = parsed(false);
    patch.name = "EMOJI";
    patch.comment = "fun \xF0\x9F\x8E\xB8";
    const auto before = commentPayload(*patch.rawData, PatchTag::japaneseComment);

    // False does not mean nothing was written: the emoji has no Shift-JIS code, so the old comment
    // stays, yet the new name is stored.
    EXPECT_FALSE(patch.writeNameAndComment(false));
    EXPECT_EQ(commentPayload(*patch.rawData, PatchTag::japaneseComment), before);
    EXPECT_EQ(readFixedString(static_cast<const uint8_t*>(patch.rawData->getData()) + 26, 10), "EMOJI");
}

TEST(DevicePatch, WithoutAChunkOfTheLanguageOnlyTheNameIsWritten)
{
    auto fixture = standins::describePatch(description());
    fixture.chunks.erase(fixture.chunks.begin() + 1); // no "TXJ1"
    DevicePatch patch;
    patch.rawData = std::make_shared<juce::MemoryBlock>(standins::buildPatchBlock(fixture));
    const auto before = bytesOf(*patch.rawData);
    patch.name = "NAMEONLY";
    patch.comment = "lost";

    EXPECT_FALSE(patch.writeNameAndComment(false));
    // Only the name field may differ: eight letters and two zeros to fill its ten bytes.
    auto expected = before;
    std::copy_n("NAMEONLY\0\0", 10, expected.begin() + 26);
    EXPECT_EQ(bytesOf(*patch.rawData), expected);
}

TEST(DevicePatch, APatchWithoutRawDataIsLeftAlone)
{
    DevicePatch patch;
    patch.name = "NONE";
    EXPECT_FALSE(patch.writeNameAndComment(true));
    EXPECT_EQ(patch.rawData, nullptr);

    // Ten bytes end before the name field at 26 begins, so the write must be refused.
    patch.rawData = std::make_shared<juce::MemoryBlock>(10, true);
    EXPECT_FALSE(patch.writeNameAndComment(true));
    EXPECT_EQ(bytesOf(*patch.rawData), std::vector<uint8_t>(10, 0));
}
} // namespace
