/*
 * Checks how clips are cut from a patch, written to and read from a file, judged against the
 * model's masks and inserted into another patch. ClipTransferTest runs the model against a
 * simulated pedal and compares stored bytes, while ClipModelTest works on the model's own table.
 * Expected bytes are built separately: clipFileBytes lays a file out field by field, and recordsOf
 * reads slot records from a patch block. Effects and slots are counted apart, because a two-slot
 * effect fills its second slot with id 1, so effect 1 may begin at slot 2.
 */
#include "tests/devicemodel/PatchWriteFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace writetest;

constexpr uint32_t comp = 0x01000011;
constexpr uint32_t overdrive = 0x02000021;
constexpr uint32_t delay = 0x06000031;
constexpr uint32_t hall = 0x07000041;
// Ids of modules no list knows, in the categories with placement rules.
constexpr uint32_t unknownCategory11 = 0x0B000001;
// The top byte of an id is its category: 0x0B is 11 and 0x1E is 30. Insertion can therefore mark
// the right placement mask even when no list holds the module.
constexpr uint32_t unknownCategory30 = 0x1E000002;

// A prefix without the slot number, so that counting with it matches the deletion of any slot.
const MidiBytes deleteSlotCommand{0x64, 0x03, 0x00, 0x0A, 0x08};

MidiBytes patchBlock(const std::string& name, std::vector<uint32_t> ids, std::array<uint32_t, 12> params)
{
    standins::PatchDescription description;
    description.name = name;
    description.englishComment = name + " comment";
    description.japaneseComment = name + " comment";
    description.effectIds = std::move(ids);
    description.patchParams = params;
    return bytesOf(standins::buildPatchBlock(description));
}

// Entries 0 to 6 are slot masks, one bit per slot, and start out empty. Entry 7 is the level,
// which an insertion must leave alone.
std::array<uint32_t, 12> plainParams(uint32_t level)
{
    return {0, 0, 0, 0, 0, 0, 0, level, 0, 1, 2, 3};
}

// The reference points into the patch, so the patch must outlive it. A missing chunk throws, which
// fails the test, since a helper that returns a value cannot use the ASSERT macros.
const standins::FixtureChunk& chunkOf(const standins::PatchFixture& patch, const std::string& tag)
{
    const auto* chunk = pedalpatch::findChunk(patch, tag);
    if (chunk == nullptr)
        throw std::runtime_error("no chunk " + tag);
    return *chunk;
}

// The slot records first to end - 1 of a pedal block, as its own reader sees them.
MidiBytes recordsOf(const MidiBytes& block, size_t first, size_t end)
{
    const auto patch = pedalpatch::parseBlock(block);
    const auto& table = chunkOf(*patch, "EDTB").payload;
    // Each record is 24 bytes, so slots 1 to 2 (first 1, end 3) are bytes 24 to 71. They are
    // copied out because the parsed patch dies with this call.
    return MidiBytes(table.begin() + static_cast<long>(24 * first), table.begin() + static_cast<long>(24 * end));
}

void appendLE(MidiBytes& out, uint64_t value, int bytes)
{
    // Low byte first: 0x01000011 goes out as 11 00 00 01.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A clip file laid out by hand.
MidiBytes clipFileBytes(uint32_t mask32, uint64_t mask64, const std::string& name, uint8_t blockCount,
                        const MidiBytes& blocks, const std::vector<uint32_t>& ids)
{
    // The header takes 31 bytes: mask32 at 0, mask64 at 4, the name at 12, the block count at 22,
    // four zero bytes at 23 and the size of all blocks at 27. The blocks follow at 31, then a
    // one-byte id count and the ids. No field holds the size of a single block.
    MidiBytes file;
    appendLE(file, mask32, 4);
    appendLE(file, mask64, 8);
    // The name field is always ten bytes: a shorter name is filled up with zeros and a longer one
    // is cut.
    for (size_t i = 0; i < 10; ++i)
        file.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    file.push_back(blockCount);
    appendLE(file, 0, 4);
    appendLE(file, blocks.size(), 4);
    file.insert(file.end(), blocks.begin(), blocks.end());
    // This count comes from the ids and not from blockCount, so a test can make the two disagree.
    file.push_back(static_cast<uint8_t>(ids.size()));
    for (const uint32_t id : ids)
        appendLE(file, id, 4);
    return file;
}

void writeBytes(const juce::File& file, const MidiBytes& bytes)
{
    // A failed ASSERT leaves this helper only; the calling test runs on, already marked as failed.
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

MidiBytes readBytes(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return bytesOf(data);
}

using ClipTransferTest = PatchWriteFixture;

TEST_F(ClipTransferTest, ClipCutFromOnePatchGoesIntoAnotherByteForByte)
{
    pedalsetup::Options options;
    options.selectedIndex = 2;
    PedalState state = pedalsetup::build(options);
    state.patches[2] = patchBlock("SOURCE", {unknownCategory11, unknownCategory30, 1, delay}, plainParams(80));
    std::array<uint32_t, 12> targetParams = plainParams(90);
    // One bit on each side of the insertion point: slot 0 must keep its bit and slot 1 must move,
    // while mask 5 has slot 0 alone and must come out unchanged.
    targetParams[0] = 0b011;
    targetParams[1] = 0b010;
    targetParams[5] = 0b001;
    state.patches[5] = patchBlock("TARGET", {overdrive, hall}, targetParams);
    // The edit buffer holds the selected patch, so it has to match patch 2 from the start.
    state.editBuffer = state.patches[2];
    const MidiBytes source = state.patches[2];
    const MidiBytes target = state.patches[5];
    connect(state);
    ASSERT_EQ(px->getSelectedIndex(), 2u);

    // Effects 0 and 1: the category-11 effect and the two-slot one, whose modules nobody knows.
    const juce::File clipFile = files.getChild("clips").getChildFile("cut.dqcp");
    // The range counts effects and leaves out its end: 0 to 2 is two effects, but three slots, as
    // the second effect also owns the slot with id 1.
    EXPECT_EQ(px->createClip(clipFile, "MYCLIP", 0, 2), clipFile);
    EXPECT_EQ(readBytes(clipFile),
              clipFileBytes(1, 1, "MYCLIP", 3, recordsOf(source, 0, 3), {unknownCategory11, unknownCategory30, 1}));

    ASSERT_TRUE(pedal->selectPatchOnPedal(5));
    // The selection must have arrived and its commands must have drained before the logs are
    // cleared. Otherwise a late message or editingPatchChanged from the selection would be taken
    // for one of the insertion.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getSelectedIndex() == 5; }, 3000));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getCommandManager().isQueueEmpty(); }, 3000));
    testkit::pumpMessagesFor(50);
    pedal->clearReceived();
    recorder.clear();

    ClipData clip;
    ASSERT_TRUE(px->readClipFile(clipFile, clip));
    EXPECT_EQ(clip.name, "MYCLIP");
    EXPECT_EQ(clip.effectIds, (std::vector<uint32_t>{unknownCategory11, unknownCategory30, 1}));
    EXPECT_TRUE(clip.effects.empty()) << "no server list names the model";

    // After effect 0: the clip takes slots 1 to 3.
    ASSERT_TRUE(px->insertClip(clip, 0));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("editingPatchChanged") > 0; }, 5000));
    EXPECT_EQ(countSent(deleteSlotCommand), 0u) << "the patch had room";

    // The expected patch is the old target with three parts replaced: ids, slot records and
    // parameters. Whatever else the block holds must survive the insertion unchanged.
    standins::PatchFixture expected = *pedalpatch::parseBlock(target);
    expected.effectIds = {overdrive, unknownCategory11, unknownCategory30, 1, hall};
    // The records are joined in slot order: target slot 0, the clip's three, then the former slot
    // 1, which is now slot 4.
    MidiBytes records = recordsOf(target, 0, 1);
    const MidiBytes clipRecords = recordsOf(source, 0, 3);
    const MidiBytes rest = recordsOf(target, 1, 2);
    records.insert(records.end(), clipRecords.begin(), clipRecords.end());
    records.insert(records.end(), rest.begin(), rest.end());
    pedalpatch::findChunk(expected, "EDTB")->payload = records;
    std::array<uint32_t, 12> params = targetParams;
    params[0] = 0b10001; // slot 1 moved up by three
    params[1] = 0b10000;
    params[3] = 0b00010; // the first category-11 effect
    params[6] = 0b00100; // category 30
    pedalpatch::findChunk(expected, "PPRM")->payload = standins::patchParamChunk(params).payload;
    const MidiBytes expectedBlock = bytesOf(standins::buildPatchBlock(expected));

    const MidiBytes stored = unpadded(storedPatch(5));
    EXPECT_EQ(pedalwire::toHex(stored), pedalwire::toHex(expectedBlock));
    // The four fields that grew, named for a readable failure.
    ASSERT_GE(stored.size(), 48u);
    const auto u32At = [&](size_t offset)
    {
        // Each byte is widened before its shift, as a plain byte would become a signed int and
        // could overflow when shifted by 24.
        return uint32_t{stored[offset]} | uint32_t{stored[offset + 1]} << 8 | uint32_t{stored[offset + 2]} << 16 |
               uint32_t{stored[offset + 3]} << 24;
    };
    // Three new slots add a 24-byte record and a 4-byte id each, so the size field grows by 84.
    EXPECT_EQ(u32At(4), target.size() + 3 * 24 + 3 * 4);
    EXPECT_EQ(stored[12], 5);
    // The parsed patch is a temporary that lives to the end of this statement, long enough for the
    // size to be read through the reference.
    EXPECT_EQ(chunkOf(*pedalpatch::parseBlock(stored), "EDTB").payload.size(), 5u * 24);
    // Low byte of the block size in the clip file: three records of 24 bytes.
    EXPECT_EQ(readBytes(clipFile).at(27), 72);

    const auto table = px->getPatchesCopy();
    EXPECT_EQ(table.at(5).effectIds, expected.effectIds);
    EXPECT_EQ(table.at(5).params, params);
    EXPECT_EQ(unpadded(storedPatch(2)), source) << "the source patch stays as it was";
}

TEST_F(ClipTransferTest, FullPatchMakesRoomByDeletingEmptySlotsHighestFirst)
{
    pedalsetup::Options options;
    options.selectedIndex = 4;
    PedalState state = pedalsetup::build(options);
    // Lowers the slot limit to five, so that the five-slot patch below is full although two of its
    // slots are empty.
    state.patchSupport.count = 5;
    state.patches[4] = patchBlock("FULL", {comp, 0, overdrive, 0, hall}, plainParams(70));
    // The deletions are made in the edit buffer.
    state.editBuffer = state.patches[4];
    connect(state);
    ASSERT_EQ(px->getSelectedIndex(), 4u);

    ClipData clip;
    clip.mask32 = 1;
    clip.mask64 = 1;
    clip.name = "TWO";
    const MidiBytes clipRecords = recordsOf(patchBlock("SRC", {delay, 1, comp}, plainParams(1)), 0, 3);
    for (size_t i = 0; i < 3; ++i)
        clip.blocks.emplace_back(clipRecords.data() + 24 * i, 24);
    clip.effectIds = {delay, 1, comp};

    // Three slots would need three empty ones; the patch has two.
    EXPECT_FALSE(px->insertClip(clip, 0));
    testkit::pumpMessagesFor(50);
    EXPECT_EQ(pedal->getNumReceived(), 0u);

    // Block and id go together, since a clip with unequal numbers of them is refused. Two slots
    // remain: delay and its second half.
    clip.blocks.pop_back();
    clip.effectIds.pop_back();
    ASSERT_TRUE(px->insertClip(clip, 0));
    // The deletions and the import reach the pedal one after another. Delay in slot 1 shows that
    // the import is through, as the deletions alone leave overdrive there.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            const auto stored = pedalpatch::parseBlock(storedPatch(4));
            return stored && stored->effectIds.size() == 5 && stored->effectIds[1] == delay;
        },
        5000));

    std::vector<MidiBytes> deletions;
    for (const auto& message : pedal->getReceived())
        if (commandRequest(deleteSlotCommand).matches(message))
            deletions.push_back(message);
    const auto deletion = [](uint8_t slot)
    {
        MidiBytes command{0x64, 0x03, 0x00, 0x0A, 0x08};
        pedalwire::appendU32L7(command, slot);
        return pedalwire::pedalMessage(command);
    };
    // Slot 3 goes before slot 1. In the other order, deleting slot 1 would move the second empty
    // slot down to 2, and a deletion of slot 3 would then hit hall.
    EXPECT_EQ(deletions, (std::vector<MidiBytes>{deletion(3), deletion(1)}));

    const auto stored = *pedalpatch::parseBlock(storedPatch(4));
    EXPECT_EQ(stored.effectIds, (std::vector<uint32_t>{comp, delay, 1, overdrive, hall}));
    const auto& table = chunkOf(stored, "EDTB").payload;
    // Bytes 24 to 71 are slots 1 and 2, where the clip's two records must lie.
    EXPECT_EQ(MidiBytes(table.begin() + 24, table.begin() + 72),
              MidiBytes(clipRecords.begin(), clipRecords.begin() + 48));
}

TEST_F(ClipTransferTest, ClipWhoseRecordsDoNotFitThePatchIsRefusedUntouched)
{
    connect();
    const auto before = px->getPatchesCopy();
    const MidiBytes storedBefore = storedPatch(0);

    struct Case
    {
        const char* what;
        MidiBytes fileBytes;
        size_t blocks;
        size_t blockSize;
    };
    MidiBytes fiftyOne(51, 0x11);
    // The reader divides the size of all blocks by their count, so 51 / 2 gives 25, and it finds
    // the id count after all 51 bytes, at 31 + 51 = 82. Both files are readable; it is the
    // insertion that has to turn them down.
    const std::vector<Case> cases{
        // 51 bytes of blocks: two of 25, the last byte ignored, the id count read at 82.
        {"records of 25 bytes", clipFileBytes(1, 1, "WIDE", 2, fiftyOne, {comp, hall}), 2, 25},
        {"more records than ids", clipFileBytes(1, 1, "EXTRA", 3, MidiBytes(72, 0x22), {comp, hall}), 3, 24},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::File file = files.getChild(juce::String(c.what) + ".dqcp");
        writeBytes(file, c.fileBytes);
        ClipData clip;
        ASSERT_TRUE(px->readClipFile(file, clip));
        ASSERT_EQ(clip.blocks.size(), c.blocks);
        EXPECT_EQ(clip.blocks.front().getSize(), c.blockSize);
        EXPECT_EQ(clip.effectIds, (std::vector<uint32_t>{comp, hall}));

        EXPECT_FALSE(px->insertClip(clip, 0));
        EXPECT_NE(px->getLastError().find("ERROR inserting clip"), std::string::npos);
    }

    // Gives a message sent by mistake time to arrive, since the count of zero would otherwise
    // prove nothing.
    testkit::pumpMessagesFor(50);
    EXPECT_EQ(pedal->getNumReceived(), 0u);
    EXPECT_EQ(storedPatch(0), storedBefore);
    const auto after = px->getPatchesCopy();
    EXPECT_EQ(after.at(0).effectIds, before.at(0).effectIds);
    // Compares the raw bytes and not the pointers, as the two table copies may share or own their
    // data.
    EXPECT_EQ(bytesOf(*after.at(0).rawData), bytesOf(*before.at(0).rawData));
}

//==============================================================================================

// Clip files and the clip tests on the model's own data, without a pedal.
struct ClipModelTest : testing::Test
{
    ClipModelTest() : px(testkit::modelOptions(std::make_shared<VirtualMidiBackend>())) { px.addListener(&recorder); }
    // The recorder is declared after the model and so is destroyed first. It must be removed here,
    // or the model would be left with a dangling listener.
    ~ClipModelTest() override { px.removeListener(&recorder); }

    // The demo pedal's patch 2: a two-slot DELAY, then HALL and COMP.
    static DevicePatch demoPatchTwo()
    {
        DevicePatch patch;
        patch.index = 2;
        const auto block = standins::buildPatchBlock(pedalsetup::demoPatch(2, pedalsetup::demoModules()));
        EXPECT_TRUE(parsePatchData(block, patch, true));
        return patch;
    }

    testkit::ScopedTempFolder folder;
    testkit::ModelUnderTest px;
    testkit::ModelRecorder recorder;
};

TEST_F(ClipModelTest, ClipTakesTheRecordsAndIdsOfTheSlotsItsEffectsCover)
{
    const DevicePatch patch = demoPatchTwo();
    ASSERT_EQ(patch.effectIds, (std::vector<uint32_t>{delay, 1, hall, comp}));
    px.setPatches({DevicePatch(), DevicePatch(), patch}, 2);
    const MidiBytes block = bytesOf(*patch.rawData);

    struct Case
    {
        uint8_t from, to;
        size_t firstSlot, endSlot;
        std::vector<uint32_t> ids;
    };
    // Effect 0 covers slots 0 and 1, effect 1 slot 2 and effect 2 slot 3. The range 1 to 3 thus
    // starts at slot 2, not at slot 1.
    const std::vector<Case> cases{
        {1, 3, 2, 4, {hall, comp}},
        {0, 1, 0, 2, {delay, 1}},
        {0, 3, 0, 4, {delay, 1, hall, comp}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        const juce::File file = folder.getChild("clip.dqcp");
        ASSERT_EQ(px.createClip(file, "C", c.from, c.to), file);
        ClipData clip;
        ASSERT_TRUE(px.readClipFile(file, clip));
        EXPECT_EQ(clip.effectIds, c.ids);
        MidiBytes records;
        for (const auto& record : clip.blocks)
        {
            const MidiBytes bytes = bytesOf(record);
            records.insert(records.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(records, recordsOf(block, c.firstSlot, c.endSlot));
    }

    // An empty range, a reversed one and one that ends past the three effects. Each gives an empty
    // File and leaves nothing on disk.
    for (const auto& [from, to] : std::vector<std::pair<uint8_t, uint8_t>>{{2, 2}, {3, 1}, {0, 4}})
    {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        EXPECT_EQ(px.createClip(folder.getChild("none.dqcp"), "C", from, to), juce::File());
        EXPECT_FALSE(folder.getChild("none.dqcp").exists());
    }

    px.setPatches({}, 0);
    EXPECT_EQ(px.createClip(folder.getChild("none.dqcp"), "C", 0, 1), juce::File());
}

TEST_F(ClipModelTest, InsertedClipShiftsTheSlotMasksAndMarksItsCategories)
{
    CompatibilityInfo patches;
    patches.mask32 = 0x1;
    patches.mask64 = 0x1;
    patches.count = 9;
    px.setSupports({}, patches);

    constexpr uint32_t looper = 0x1F000003;
    constexpr uint32_t secondCategory11 = 0x0B000004;
    struct Case
    {
        const char* what;
        uint8_t position;
        std::vector<uint32_t> clipIds;
        std::array<uint32_t, 12> paramsBefore;
        std::vector<uint32_t> idsAfter;
        std::array<uint32_t, 7> masksAfter;
    };
    // The clip goes in after the effect at the given position; 255 puts it before the first, and a
    // position past the end appends it. A mask bit at or above the insertion point moves up by the
    // clip's slot count: with two slots put in front, 0b0111 becomes 0b11100. New category-11
    // effects mark mask 3 and then mask 4, a looper marks mask 5 and category 30 marks mask 6.
    const std::vector<Case> cases{
        {"before the first effect",
         255,
         {delay, 1},
         {0b0111, 0b0001, 0b0100, 0, 0, 0b0010, 0, 80, 0, 1, 2, 3},
         {delay, 1, comp, hall, overdrive},
         {0b11100, 0b00100, 0b10000, 0, 0, 0b01000, 0}},
        {"two category-11 effects and a looper",
         1,
         {unknownCategory11, secondCategory11, looper},
         {0, 0, 0, 0, 0, 0, 0, 80, 0, 1, 2, 3},
         {comp, hall, unknownCategory11, secondCategory11, looper, overdrive},
         {0, 0, 0, 0b000100, 0b001000, 0b010000, 0}},
        {"past the last effect",
         20,
         {unknownCategory30},
         {0b0100, 0, 0, 0, 0, 0, 0, 80, 0, 1, 2, 3},
         {comp, hall, overdrive, unknownCategory30},
         {0b0100, 0, 0, 0, 0, 0, 0b1000}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevicePatch patch;
        patch.index = 0;
        ASSERT_TRUE(parsePatchData(blockOf(patchBlock("INTO", {comp, hall, overdrive}, c.paramsBefore)), patch, true));
        px.setPatches({patch}, 0);

        ClipData clip;
        clip.mask32 = 1;
        clip.mask64 = 1;
        const MidiBytes records = recordsOf(patchBlock("FROM", c.clipIds, plainParams(1)), 0, c.clipIds.size());
        for (size_t i = 0; i < c.clipIds.size(); ++i)
            clip.blocks.emplace_back(records.data() + 24 * i, 24);
        clip.effectIds = c.clipIds;

        // No pedal answers the import that follows; the table holds the result all the same.
        recorder.clear();
        ASSERT_TRUE(px.insertClip(clip, c.position));
        // insertClip returns before the change is announced, so the table is read after the
        // notification.
        ASSERT_TRUE(testkit::waitUntil([&] { return recorder.count("editingPatchChanged") > 0; }, 3000));
        const DevicePatch after = px.getPatchesCopy().at(0);
        EXPECT_EQ(after.effectIds, c.idsAfter);
        EXPECT_EQ(after.slotCount, c.idsAfter.size());
        for (size_t p = 0; p < 7; ++p)
            EXPECT_EQ(after.params[p], c.masksAfter[p]) << "mask " << p;
        EXPECT_EQ(after.params[7], 80u);
        EXPECT_EQ(after.name, "INTO");
        EXPECT_EQ(after.comment, "INTO comment");
    }
}

TEST_F(ClipModelTest, DamagedClipFilesAreRefusedAndLeaveTheClipAsItWas)
{
    const MidiBytes good = clipFileBytes(1, 1, "GOOD", 2, MidiBytes(48, 7), {comp, 1});
    struct Case
    {
        const char* what;
        MidiBytes bytes;
    };
    // Bytes 27 and 30 are the ends of the block size, which turns from 48 into 0x7F0000FF, far
    // more than the file holds. The last id then loses one of its four bytes, and the final
    // variant stops right after the blocks, at byte 79.
    MidiBytes blocksPastTheEnd = good;
    blocksPastTheEnd[27] = 0xFF;
    blocksPastTheEnd[30] = 0x7F;
    MidiBytes idsCutShort = good;
    idsCutShort.pop_back();
    MidiBytes noIdCount(good.begin(), good.begin() + 31 + 48);
    // A block count of zero is refused even with 48 bytes of data present, as the block size comes
    // from dividing by it.
    const std::vector<Case> cases{
        {"empty", {}},
        {"shorter than its header", MidiBytes(good.begin(), good.begin() + 20)},
        {"no blocks", clipFileBytes(1, 1, "NONE", 0, MidiBytes(48, 7), {comp})},
        {"blocks past the end", blocksPastTheEnd},
        {"ids cut short", idsCutShort},
        {"no id count", noIdCount},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::File file = folder.getChild("damaged.dqcp");
        file.deleteFile();
        ASSERT_TRUE(file.create());
        if (!c.bytes.empty())
            writeBytes(file, c.bytes);

        // Filled in beforehand to show that a failed read does not hand over half a clip.
        ClipData clip;
        clip.name = "KEPT";
        clip.effectIds = {hall};
        // Without this, the error text of the previous case would satisfy the check below.
        px.clearErrors();
        EXPECT_FALSE(px.readClipFile(file, clip));
        EXPECT_EQ(clip.name, "KEPT");
        EXPECT_EQ(clip.effectIds, (std::vector<uint32_t>{hall}));
        EXPECT_NE(px.getLastError().find("ERROR reading clip file"), std::string::npos);
    }

    ClipData clip;
    EXPECT_FALSE(px.readClipFile(folder.getChild("missing.dqcp"), clip));
}

TEST_F(ClipModelTest, ClipFileIsReplacedWholeOrNotAtAll)
{
    ClipData clip;
    clip.mask32 = 0x12345678;
    clip.mask64 = 0x0102030405060708;
    clip.name = "A LONG CLIP NAME";
    clip.blocks = {juce::MemoryBlock(24, true), juce::MemoryBlock(24, true)};
    // Marks the very last byte of the blocks, so that a copy one byte short would show.
    static_cast<uint8_t*>(clip.blocks[1].getData())[23] = 0x99;
    clip.effectIds = {delay, 1};

    const juce::File file = folder.getChild("deeper").getChildFile("kept.dqcp");
    ASSERT_EQ(px.writeClipFile(file, clip), file);
    ClipData read;
    ASSERT_TRUE(px.readClipFile(file, read));
    EXPECT_EQ(read.mask32, clip.mask32);
    EXPECT_EQ(read.mask64, clip.mask64);
    // Ten characters fit in the file, spaces included.
    EXPECT_EQ(read.name, "A LONG CLI");
    ASSERT_EQ(read.blocks.size(), 2u);
    EXPECT_EQ(read.blocks[1], clip.blocks[1]);
    EXPECT_EQ(read.effectIds, clip.effectIds);

    const MidiBytes before = readBytes(file);
    ClipData unwritable = clip;
    // Blocks of 24 and 25 bytes cannot be stored, because the file records one total size and a
    // count. The refusal must leave the old file intact and no temporary file beside it.
    unwritable.blocks[1].setSize(25, true);
    EXPECT_EQ(px.writeClipFile(file, unwritable), juce::File());
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(folder.getChild("deeper").getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(ClipModelTest, ReadClipFindsItsModulesInTheConnectedModelsList)
{
    VxmEffect known;
    // The lookup gives the same list for any id, so the model itself has to find the matching
    // entry. Of the five ids, two add no module, while effectIds still keeps all five.
    known.effectId = comp;
    px.setServerModuleLookup([&](uint32_t) -> std::optional<std::vector<VxmEffect*>>
                             { return std::vector<VxmEffect*>{&known}; });

    const juce::File file = folder.getChild("modules.dqcp");
    const uint32_t unknown = 0x3F0000AB;
    writeBytes(file, clipFileBytes(1, 1, "M", 5, MidiBytes(120, 0), {comp, 1, 0, 0xFFFFFFFF, unknown}));

    ClipData clip;
    ASSERT_TRUE(px.readClipFile(file, clip));
    EXPECT_EQ(clip.effectIds, (std::vector<uint32_t>{comp, 1, 0, 0xFFFFFFFF, unknown}));
    EXPECT_EQ(clip.effects, (std::vector<VxmEffect*>{&known, px.getBypassEffect(), px.getInvalidEffect()}));

    // No list at all, unlike a list without a match: even the ids that gave the bypass and invalid
    // effects before now add nothing. It also drops the lookup that refers to the local module.
    px.setServerModuleLookup([](uint32_t) { return std::nullopt; });
    ClipData unlisted;
    ASSERT_TRUE(px.readClipFile(file, unlisted));
    EXPECT_EQ(unlisted.effectIds.size(), 5u);
    EXPECT_TRUE(unlisted.effects.empty());
}

TEST_F(ClipModelTest, CompatibilityUsabilityAndLoadOfAClip)
{
    CompatibilityInfo modules;
    modules.mask32 = 0x1;
    modules.mask64 = 0x7;
    modules.levels.fill(3);
    modules.count = 3;
    CompatibilityInfo patches;
    patches.mask32 = 0x1;
    patches.mask64 = 0x1;
    patches.count = 9;
    px.setSupports(modules, patches);
    px.setDspCapacity(200);

    VxmEffect fitting, unfit, category11, loading;
    // The shared values fit the device: bit 1 is common to both 64-bit masks and needs level 2
    // where 3 is offered. Each module below then departs from this in what its case is about.
    for (auto* module : {&fitting, &unfit, &category11, &loading})
    {
        module->compatibility.mask32 = 0x1;
        module->compatibility.mask64 = 0x2;
        module->compatibility.levels[1] = 2;
        module->compatibility.count = 1;
        module->loadState = VxmEffect::Loaded;
        module->dspLoad = 20.0f;
    }
    fitting.effectId = 0x02000099;
    fitting.dspLoad = 30.0f;
    unfit.effectId = 0x02000098;
    unfit.compatibility.levels[1] = 4;
    category11.effectId = 0x0B000097;
    loading.effectId = 0x02000096;
    loading.loadState = VxmEffect::Loading;

    px.setPatches({demoPatchTwo()}, 0);
    // The demo patch carries index 2 but now stands at position 0, so its index is brought into
    // line with the table.
    px.withModel([&] { px.table()[0].index = 0; });

    struct Case
    {
        const char* what;
        uint32_t mask32;
        uint64_t mask64;
        std::vector<VxmEffect*> effects;
        bool incompatible;
        bool usable;
    };
    // A clip's own masks must equal those of the patches, so 0x3 against 0x1 fails despite the
    // common bit; its modules need just an overlap and a sufficient level. The last case separates
    // the two questions: the clip is compatible, yet cannot be used while category 11 is locked.
    const std::vector<Case> cases{
        {"fitting modules", 1, 1, {&fitting, px.getBypassEffect()}, false, true},
        {"no modules", 1, 1, {}, false, true},
        {"64-bit mask overlapping but not equal", 1, 0x3, {&fitting}, true, false},
        {"32-bit mask differs", 3, 1, {}, true, false},
        {"module needs a higher level", 1, 1, {&unfit}, true, false},
        {"unusable module", 1, 1, {px.getInvalidEffect()}, true, false},
        {"module still loading", 1, 1, {&loading}, true, false},
        {"category 11 locked without the global flag", 1, 1, {&category11}, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ClipData clip;
        clip.mask32 = c.mask32;
        clip.mask64 = c.mask64;
        clip.effects = c.effects;
        EXPECT_EQ(px.isClipIncompatible(clip), c.incompatible);
        EXPECT_EQ(px.isClipUsable(clip), c.usable);
    }

    // With the flag set and no category-11 effect in the patch, the slot takes one.
    px.setGlobalFlags(true, false);
    ClipData eleven;
    eleven.mask32 = 1;
    eleven.mask64 = 1;
    eleven.effects = {&category11};
    EXPECT_TRUE(px.isClipUsable(eleven));

    ClipData load;
    load.effects = {&fitting, &unfit, px.getBypassEffect()};
    // Usage is a percentage of the capacity: (30 + 20) / 200 gives 25, with nothing added by the
    // bypass effect. Fit plays no part here, and a capacity of zero gives 0 instead of a division
    // by zero.
    EXPECT_FLOAT_EQ(px.getClipDspUsage(load), 25.0f);
    px.setDspCapacity(0);
    EXPECT_FLOAT_EQ(px.getClipDspUsage(load), 0.0f);

    px.setPatches({}, 0);
    ClipData any;
    any.mask32 = 1;
    any.mask64 = 1;
    EXPECT_FALSE(px.isClipUsable(any)) << "no selected patch";
}
} // namespace
