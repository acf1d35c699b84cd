/*
 * Module files are built in memory from a ModuleDescription, handed to VxmLoader::parseVxm, and
 * the VxmEffect record it fills is compared with the description. A bad header or icon, or a wrong
 * announced id, makes the parser throw std::runtime_error and leave the record alone. Trouble
 * inside an optional chunk only leaves its fields empty or shortened while the load still
 * succeeds. The fixture shares one loader, record, error reporter and language flag, so tests with
 * several successful loads mostly take a fresh record for each. The last test runs the same parser
 * through readVxmFile on real files.
 */
#include "devicemodel/VxmEffect.h"
#include "library/VxmLoader.h"
#include "standins/VxmFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

using namespace vxmfixtures;

namespace
{
// A fresh fixture is built for each test, so effect starts unloaded there. Within one test it
// keeps what earlier parses wrote, including its name, which later counts as a catalogue name.
class VxmModuleFileTest : public testing::Test
{
protected:
    VxmModuleFileTest()
    {
        VxmLoader::Settings settings;
        settings.errors = &errors;
        // The lambda reads the flag through this at the moment it is called, so a test switches
        // language by assigning english, without calling setSettings again.
        settings.isEnglish = [this] { return english; };
        loader.setSettings(settings);
        // Both strings reappear in the expected messages, as in "Invalid VXM file:
        // /modules/TEST_1.vx2 (TEST.zip)". The disk test replaces localPath with real paths.
        effect.fileName = "TEST.zip";
        effect.localPath = "/modules/TEST_1.vx2";
    }

    void parse(const ModuleDescription& description) { loader.parseVxm(makeModuleFile(description), &effect); }

    // Parses and expects a rejection whose text starts with the given one; the record must not change.
    void expectRejected(const juce::MemoryBlock& file, const std::string& textStart)
    {
        // State and name are compared with their earlier values, but id, icon size and parameters
        // with zero or empty. The helper therefore works only on a record that has not been parsed
        // successfully yet.
        const auto stateBefore = effect.loadState.load();
        const auto nameBefore = effect.name;
        try
        {
            loader.parseVxm(file, &effect);
            // This records the failure without throwing or returning, so the record checks after
            // the catch still run.
            ADD_FAILURE() << "file accepted";
        }
        catch (const std::runtime_error& e)
        {
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means "starts with textStart" and the rest of the message stays free.
            EXPECT_EQ(std::string(e.what()).rfind(textStart, 0), 0u) << e.what();
            EXPECT_EQ(errors.getLastError(), e.what());
        }
        EXPECT_EQ(effect.loadState.load(), stateBefore);
        EXPECT_EQ(effect.name, nameBefore);
        EXPECT_EQ(effect.effectId, 0u);
        EXPECT_EQ(effect.iconSize, 0u);
        EXPECT_TRUE(effect.parameters.empty());
    }

    // The loader holds a pointer to errors and a lambda that reads english. Both are declared
    // before it so that they are destroyed after it.
    ErrorReporter errors;
    bool english = true;
    VxmLoader loader;
    VxmEffect effect;
};

TEST_F(VxmModuleFileTest, BareHeaderLoadsWithNothingOptional)
{
    ModuleDescription d;
    d.effectId = 0x01000002;
    d.name = "Bare";
    parse(d);

    EXPECT_EQ(effect.loadState.load(), VxmEffect::Loaded);
    EXPECT_TRUE(effect.parameters.empty());
    EXPECT_TRUE(effect.explanation.empty());
    EXPECT_EQ(effect.dspLoad, 0.0f);
    EXPECT_EQ(effect.infoFlags, 0u);
    EXPECT_EQ(effect.iconSize, 0u);
    EXPECT_EQ(effect.iconBytes, nullptr);
    EXPECT_EQ(effect.effectId, 0x01000002u);
    EXPECT_EQ(effect.name, "Bare");
}

TEST_F(VxmModuleFileTest, EveryFieldComesFromItsPlace)
{
    auto d = makeTypicalModule(0x0A000123, "Compressor");
    // Index 63 and bit 63 of the mask below lie at the far end of their fields. A mask read as 32
    // bits would keep 0x5 and lose the top bit.
    d.levels[63] = 9;
    d.capabilityMask = 0x8000000000000005ull;
    parse(d);

    EXPECT_EQ(effect.compatibility.mask32, 0x3u);
    EXPECT_EQ(effect.compatibility.mask64, 0x8000000000000005ull);
    EXPECT_EQ(effect.compatibility.levels[0], 1);
    EXPECT_EQ(effect.compatibility.levels[2], 2);
    EXPECT_EQ(effect.compatibility.levels[63], 9);
    EXPECT_EQ(effect.compatibility.count, 1);
    EXPECT_EQ(effect.effectId, 0x0A000123u);
    EXPECT_EQ(effect.effectId >> 24, 0x0Au);
    EXPECT_EQ(effect.name, "Compressor");
    EXPECT_EQ(effect.category, "DYNAMICS");
    EXPECT_EQ(effect.red, 200);
    EXPECT_EQ(effect.green, 100);
    EXPECT_EQ(effect.blue, 50);
    // The sizes must agree before memcmp runs, because it reads d.icon.size() bytes from
    // iconBytes. The assertion on the parameter count protects the indexing below in the same way.
    ASSERT_EQ(effect.iconSize, d.icon.size());
    EXPECT_EQ(std::memcmp(effect.iconBytes.get(), d.icon.data(), d.icon.size()), 0);
    ASSERT_EQ(effect.parameters.size(), 4u);
    EXPECT_EQ(effect.parameters[0].name, "Param1");
    EXPECT_EQ(effect.parameters[0].explanation, "Sets parameter 1");
    // Parameter 0 has both flags set and parameter 1 has neither, so a flag carried over from one
    // entry to the next would show.
    EXPECT_TRUE(effect.parameters[0].blackback);
    EXPECT_TRUE(effect.parameters[0].pedal);
    EXPECT_FALSE(effect.parameters[1].blackback);
    EXPECT_FALSE(effect.parameters[1].pedal);
    EXPECT_EQ(effect.explanation, "A module named Compressor.");
    EXPECT_EQ(effect.infoFlags, 0x5u);
    EXPECT_FLOAT_EQ(effect.dspLoad, 12.5f);
    EXPECT_EQ(effect.loadState.load(), VxmEffect::Loaded);
}

TEST_F(VxmModuleFileTest, RejectedFilesLeaveTheRecordAsItWas)
{
    struct Case
    {
        std::string label;
        juce::MemoryBlock file;
        std::string textStart;
    };

    ModuleDescription prefixed;
    prefixed.prefix = {'x', 'x', 'x', 'x'};
    ModuleDescription wrongTag;
    wrongTag.headerTag = "VXMG";
    ModuleDescription truncatedIcon;
    truncatedIcon.icon = makeBmp(4, 4, [](int, int) { return uint8_t(0); });
    // One byte more is declared than the file holds, the smallest overrun the icon check has to
    // notice.
    truncatedIcon.declaredIconSize = static_cast<uint32_t>(truncatedIcon.icon.size() + 1);
    ModuleDescription hugeIcon;
    // In 32 bits, 0xFFFFFFFF plus 1 wraps to 0, so a bounds check that adds an offset to this size
    // in 32 bits would find the icon inside the file.
    hugeIcon.declaredIconSize = 0xFFFFFFFFu;

    auto shortHeader = makeModuleFile(ModuleDescription{});
    // The cut comes after the tag, so the file is recognised first and then reported as truncated,
    // not as invalid.
    shortHeader.setSize(100);

    // The tag is judged before the length: files too short to hold a tag, with three bytes or
    // none, count as invalid. The cases share one record, which works because a rejection must
    // leave it unchanged for the next.
    const std::vector<Case> cases = {
        {"tag not at offset 0", makeModuleFile(prefixed), "Invalid VXM file: /modules/TEST_1.vx2 (TEST.zip)"},
        {"other tag", makeModuleFile(wrongTag), "Invalid VXM file: "},
        {"three bytes", juce::MemoryBlock("VXM", 3), "Invalid VXM file: "},
        {"empty", juce::MemoryBlock(), "Invalid VXM file: "},
        {"header cut", shortHeader, "Truncated VXM file: /modules/TEST_1.vx2 (TEST.zip)"},
        {"icon cut", makeModuleFile(truncatedIcon), "Truncated VXM file: "},
        {"icon size beyond 32-bit sums", makeModuleFile(hugeIcon), "Truncated VXM file: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        expectRejected(c.file, c.textStart);
    }
}

TEST_F(VxmModuleFileTest, ExpectedIdIsCheckedOnlyWhenAnnounced)
{
    ModuleDescription d;
    d.effectId = 0x02000005;

    // The mismatch has to run first, since expectRejected wants an effectId of 0 and the
    // successful parse below sets it.
    effect.expectedId = 0x02000006;
    expectRejected(makeModuleFile(d), "Invalid VXM effect ID of TEST.zip");

    effect.expectedId = 0x02000005;
    parse(d);
    EXPECT_EQ(effect.effectId, 0x02000005u);

    // This record keeps its default expectedId, which announces nothing, so the same file is
    // accepted without a comparison.
    VxmEffect any;
    loader.parseVxm(makeModuleFile(d), &any);
    EXPECT_EQ(any.effectId, 0x02000005u);
}

TEST_F(VxmModuleFileTest, CatalogueNameWinsOverTheFileField)
{
    struct Case
    {
        std::string catalogueName, fileField, expected;
    };
    // At most 11 characters of the field survive: "ElevenChars" has exactly 11 and stays whole,
    // while "TwelveChars!" has 12 and loses its last. The category below is cut in the same way.
    const std::vector<Case> cases = {
        {"Nice Name", "FILE", "Nice Name"},
        {"", "FILE", "FILE"},
        {"", "ElevenChars", "ElevenChars"},
        {"", "TwelveChars!", "TwelveChars"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileField);
        // A name left by the previous case would be taken for a catalogue name and hide the file
        // field, so every case needs its own record.
        VxmEffect record;
        record.name = c.catalogueName;
        ModuleDescription d;
        d.name = c.fileField;
        d.category = "CATEGORYXYZW";
        loader.parseVxm(makeModuleFile(d), &record);
        EXPECT_EQ(record.name, c.expected);
        EXPECT_EQ(record.category, "CATEGORYXYZ");
    }
}

TEST_F(VxmModuleFileTest, LanguageChoosesChunksWithoutFallback)
{
    ModuleDescription d;
    // Both chunks are Japanese only. In English mode they must be skipped and not serve as a
    // substitute, which leaves both fields empty.
    d.chunks = {parameterChunk(false, {{"JName", "JExp", true, true}}), descriptionChunk(false, "Japanese text")};

    english = true;
    parse(d);
    EXPECT_TRUE(effect.parameters.empty());
    EXPECT_TRUE(effect.explanation.empty());

    english = false;
    VxmEffect japanese;
    loader.parseVxm(makeModuleFile(d), &japanese);
    ASSERT_EQ(japanese.parameters.size(), 1u);
    EXPECT_EQ(japanese.parameters[0].name, "JName");
    EXPECT_EQ(japanese.explanation, "Japanese text");
}

TEST_F(VxmModuleFileTest, DescriptionGoesThroughTheShiftJisConverter)
{
    std::string seen;
    // This is a copy, so the converter takes effect only through setSettings, and the reporter and
    // language callback are carried along. The lambda refers to the local seen, so parsing has to
    // happen within this test.
    auto settings = loader.getSettings();
    settings.convertFromShiftJis = [&seen](const std::string& text)
    {
        seen = text;
        return std::string("converted");
    };
    loader.setSettings(settings);

    ModuleDescription d;
    // The six raw bytes must reach the converter unchanged, and the explanation must be what it
    // returns, not what it was given.
    d.chunks = {descriptionChunk(true, "\x83\x51\x83\x43\x83\x93")};
    parse(d);
    EXPECT_EQ(seen, "\x83\x51\x83\x43\x83\x93");
    EXPECT_EQ(effect.explanation, "converted");
}

TEST_F(VxmModuleFileTest, DescriptionEndsAtNulOrAtTheEndOfTheFile)
{
    struct Case
    {
        std::string label;
        Chunk chunk;
        std::string expected;
    };
    // The third member overrides the length written into the chunk header. "LongerText" with
    // length 6 gives "Longer", and "Tail" with length 1000 stops after the four bytes left in the
    // file. The explicit 12 keeps the bytes behind the NUL, which a plain literal would drop.
    const std::vector<Case> cases = {
        {"nul ends it", {"TXE1", std::string("Short\0Hidden", 12), std::nullopt}, "Short"},
        {"length ends it", {"TXE1", "LongerText", 6u}, "Longer"},
        {"length past the end of file", {"TXE1", "Tail", 1000u}, "Tail"},
        {"empty payload", {"TXE1", "", std::nullopt}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        ModuleDescription d;
        d.chunks = {c.chunk};
        VxmEffect record;
        loader.parseVxm(makeModuleFile(d), &record);
        EXPECT_EQ(record.explanation, c.expected);
    }
}

TEST_F(VxmModuleFileTest, TagsInsideTheIconAreNotChunks)
{
    ModuleDescription d;
    // An icon whose bytes spell out chunks that must be ignored.
    std::string fake = "INFO";
    // The explicit size of 4 keeps the zero bytes of each little-endian number. The length 0x14 is
    // 20, which covers the 4 flag bytes and 16 filler bytes, so this would pass for a complete
    // info chunk.
    fake += std::string("\x14\0\0\0", 4) + std::string("\x07\0\0\0", 4) + std::string(16, '\x41');
    fake += "TXE1" + std::string("\x05\0\0\0", 4) + "Wrong";
    fake += "PRME" + std::string("\x20\0\0\0", 4) + "{\"Parameters\":[{\"name\":\"Bad\"}]}";
    d.icon.assign(fake.begin(), fake.end());
    // The real values differ from the fake ones, 0x4 against 0x7 and "Right" against "Wrong". With
    // no real parameter chunk here, a parameter could only come from the icon.
    d.chunks = {descriptionChunk(true, "Right"), infoChunk(0x4, 3.0f)};
    parse(d);

    EXPECT_EQ(effect.infoFlags, 0x4u);
    EXPECT_FLOAT_EQ(effect.dspLoad, 3.0f);
    EXPECT_EQ(effect.explanation, "Right");
    EXPECT_TRUE(effect.parameters.empty());
    EXPECT_EQ(effect.iconSize, fake.size());
}

TEST_F(VxmModuleFileTest, InfoFieldsNeedTheirBytesInsideThePayload)
{
    struct Case
    {
        size_t payloadSize;
        uint32_t flags;
        float load;
    };
    // The flags need the first 4 bytes and the load needs 20. A payload of 19 bytes still yields
    // the flags but a load of 0, 3 bytes yield neither, and bytes beyond 20 are ignored.
    const std::vector<Case> cases = {{20, 0x5, 7.25f}, {32, 0x5, 7.25f}, {19, 0x5, 0.0f}, {4, 0x5, 0.0f}, {3, 0, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.payloadSize);
        ModuleDescription d;
        d.chunks = {infoChunk(0x5, 7.25f, c.payloadSize)};
        VxmEffect record;
        loader.parseVxm(makeModuleFile(d), &record);
        EXPECT_EQ(record.infoFlags, c.flags);
        EXPECT_FLOAT_EQ(record.dspLoad, c.load);
    }

    // The payload may also end at the end of the file rather than at its declared length.
    ModuleDescription cut;
    cut.chunks = {infoChunk(0x1, 7.25f, 12)};
    // The header promises 20 bytes but only 12 exist. The flags fit inside those, while the load
    // would lie past the end of the file and stays 0.
    cut.chunks[0].declaredLength = 20;
    VxmEffect record;
    loader.parseVxm(makeModuleFile(cut), &record);
    EXPECT_EQ(record.infoFlags, 0x1u);
    EXPECT_EQ(record.dspLoad, 0.0f);
}

TEST_F(VxmModuleFileTest, ParameterBlockStaysInsideItsChunk)
{
    const auto exact = parameterJson({{"Drive", "How hard", false, true}});
    // The block below must be exactly the 123-byte payload; the chunk after it also holds JSON.
    auto padded = exact;
    // Spaces go in before the last two characters, so the block grows to the wanted size and still
    // ends with its closing brace.
    while (padded.size() < 123)
        padded.insert(padded.size() - 2, " ");
    // The loop does nothing when the JSON is already longer than 123 bytes, and this assertion
    // stops the test in that case.
    ASSERT_EQ(padded.size(), 123u);

    struct Case
    {
        std::string label;
        std::vector<Chunk> chunks;
        std::vector<std::string> names;
    };
    // In the first three cases the following chunk holds bait: a second parameter block, or the
    // brace that the open group lacks. A brace search running past the chunk's end would return
    // "Next", "Cut" or "Drive" wrongly. The last two cases show that unusable JSON gives an empty
    // list, not an exception.
    const std::vector<Case> cases = {
        {"123-byte payload ending in its closing brace",
         {{"PRME", padded, std::nullopt}, {"TXE1", "{\"Parameters\":[{\"name\":\"Next\"}]}", std::nullopt}},
         {"Drive"}},
        {"group left open inside the chunk does not borrow the next chunk's braces",
         {{"PRME", "{\"Parameters\":[{\"name\":\"Cut\"}]", std::nullopt}, {"TXE1", "}}", std::nullopt}},
         {}},
        {"no brace inside the chunk", {{"PRME", "nothing", std::nullopt}, {"TXE1", padded, std::nullopt}}, {}},
        {"length past the end of the file", {{"PRME", padded, 5000u}}, {"Drive"}},
        {"not JSON", {{"PRME", "{not json}", std::nullopt}}, {}},
        {"Parameters not an array", {{"PRME", "{\"Parameters\":{}}", std::nullopt}}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        ModuleDescription d;
        d.chunks = c.chunks;
        VxmEffect record;
        loader.parseVxm(makeModuleFile(d), &record);
        std::vector<std::string> names;
        for (const auto& p : record.parameters)
            names.push_back(p.name);
        EXPECT_EQ(names, c.names);
    }
}

// A module file from the pedal, an archive or the module cache whose parameter block nests far deeper
// than the JSON reader's recursion can take (or holds a number its digit loop overflows on): the module
// loads without parameters and says why, instead of overflowing the load thread's stack.
TEST_F(VxmModuleFileTest, ParameterBlockNestingTooDeeplyGivesNoParameters)
{
    // The second block is valid JSON, but its 70 brackets sit inside an object, an array and
    // another object, 73 levels in all. The block at the end of this test reaches 43 and is read,
    // so the limit lies between the two.
    const std::vector<std::tuple<std::string, std::string, std::string>> blocks{
        {"100 000 open brackets", "{\"Parameters\":" + std::string(100000, '['), "nests too deeply"},
        {"balanced but 70 levels deep",
         "{\"Parameters\":[{\"name\":\"Deep\",\"x\":" + std::string(70, '[') + std::string(70, ']') + "}]}",
         "nests too deeply"},
        {"a number of 25 digits", "{\"Parameters\":[{\"name\":\"Big\",\"x\":" + std::string(25, '9') + "}]}",
         "holds a number too long"},
    };
    for (const auto& [label, block, problem] : blocks)
    {
        SCOPED_TRACE(label);
        auto d = makeTypicalModule(0x01000003, "Deep", 2);
        // Only the parameter payload is swapped. The other chunks stay, so the explanation checked
        // below proves that the loader carries on past the refused block.
        for (auto& chunk : d.chunks)
            if (chunk.tag == "PRME")
                chunk.payload = block;
        VxmEffect record;
        record.fileName = "DEEP.zip";
        // The first two cases expect the same phrase, so text left from one could make the next
        // pass without a new report.
        errors.clearErrors();
        loader.parseVxm(makeModuleFile(d), &record);
        EXPECT_EQ(record.loadState.load(), VxmEffect::Loaded);
        EXPECT_EQ(record.effectId, 0x01000003u);
        EXPECT_FALSE(record.explanation.empty());
        EXPECT_TRUE(record.parameters.empty());
        EXPECT_NE(errors.getLastError().find(problem), std::string::npos) << errors.getLastError();
    }

    // Nesting within the limit still reads.
    ModuleDescription d;
    d.chunks = {{"PRME",
                 "{\"Parameters\":[{\"name\":\"Ok\",\"x\":" + std::string(40, '[') + std::string(40, ']') + "}]}",
                 std::nullopt}};
    parse(d);
    ASSERT_EQ(effect.parameters.size(), 1u);
    EXPECT_EQ(effect.parameters[0].name, "Ok");
}

TEST_F(VxmModuleFileTest, ParameterTextsAreUtf8AndMissingKeysAreEmpty)
{
    ModuleDescription d;
    // The second object has only a pedal key. It still counts as a parameter, with an empty name
    // and the missing flag false. Text bytes are expected back exactly as written.
    d.chunks = {
        {"PRME",
         "{\"Parameters\":[{\"name\":\"Gain \xC3\xBC\",\"explanation\":\"\xE3\x82\xB2\xE3\x82\xA4\xE3\x83\xB3\"},"
         "{\"pedal\":true}]}",
         std::nullopt}};
    parse(d);
    ASSERT_EQ(effect.parameters.size(), 2u);
    EXPECT_EQ(effect.parameters[0].name, "Gain \xC3\xBC");
    EXPECT_EQ(effect.parameters[0].explanation, "\xE3\x82\xB2\xE3\x82\xA4\xE3\x83\xB3");
    EXPECT_FALSE(effect.parameters[0].pedal);
    EXPECT_TRUE(effect.parameters[1].name.empty());
    EXPECT_FALSE(effect.parameters[1].blackback);
    EXPECT_TRUE(effect.parameters[1].pedal);
}

TEST_F(VxmModuleFileTest, ParsingAgainReplacesTheParameterList)
{
    const auto d = makeTypicalModule(0x01000001, "Twice", 3);
    parse(d);
    // Appending to the old list would give 6 entries here instead of 3.
    parse(d);
    EXPECT_EQ(effect.parameters.size(), 3u);
}

//==============================================================================
class VxmModuleFileOnDiskTest : public VxmModuleFileTest
{
protected:
    testkit::ScopedTempFolder folder;
};

TEST_F(VxmModuleFileOnDiskTest, ReadingNeedsAFileWithBytes)
{
    // create makes a file of zero bytes, which opens but has nothing to parse, so its message
    // differs from that of a missing file.
    const auto empty = folder.getChild("EMPTY_1.vx2");
    ASSERT_TRUE(empty.create().wasOk());
    effect.localPath = empty.getFullPathName().toStdString();
    EXPECT_THROW(loader.readVxmFile(&effect), std::runtime_error);
    EXPECT_EQ(errors.getLastError(), "VXM file: " + effect.localPath + " - zero length!");

    effect.localPath = folder.getChild("MISSING_1.vx2").getFullPathName().toStdString();
    EXPECT_THROW(loader.readVxmFile(&effect), std::runtime_error);
    EXPECT_EQ(errors.getLastError(), "Unable to open VXM file: " + effect.localPath);

    // A path that exists but is a folder must throw as well. Its message is not checked.
    effect.localPath = folder.get().getFullPathName().toStdString();
    EXPECT_THROW(loader.readVxmFile(&effect), std::runtime_error);

    const auto good = folder.getChild("GOOD_1.vx2");
    const auto file = makeModuleFile(makeTypicalModule(0x01000009, "Good"));
    ASSERT_TRUE(good.replaceWithData(file.getData(), file.getSize()));
    effect.localPath = good.getFullPathName().toStdString();
    // The same record is used after three failures. Its name is still empty, so "Good" can only
    // come from the file.
    loader.readVxmFile(&effect);
    EXPECT_EQ(effect.loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(effect.name, "Good");
}
} // namespace
