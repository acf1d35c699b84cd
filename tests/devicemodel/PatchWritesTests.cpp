#include "tests/devicemodel/PatchWriteFixture.h"

#include "common/ErrorReporter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace writetest;
using Fault = SimulatedPedal::Fault;

const MidiBytes disableAudio{0x56};
const MidiBytes enableAudio{0x57};
const MidiBytes patchData{0x45};
const MidiBytes disableUi{0x64, 0x0E};
const MidiBytes enableUi{0x64, 0x0F};
const MidiBytes paramMessage{0x64, 0x03};

bool lastErrorContains(const PX& px, const std::string& text)
{
    return px.getLastError().find(text) != std::string::npos;
}

using PatchWriteTest = PatchWriteFixture;

TEST_F(PatchWriteTest, NameOnlyWriteSendsTenScrollMessagesPaddedWithBlanks)
{
    connect();
    DevicePatch patch = px->getPatchesCopy().at(0);
    patch.name = "AB";

    EXPECT_TRUE(px->writePatchToDevice(&patch, true, true));

    std::vector<MidiBytes> expected;
    for (uint8_t i = 0; i < 10; ++i)
    {
        MidiBytes command{0x64, 0x03, 0x00, 0x09, i};
        pedalwire::appendU32L7(command, i == 0 ? 'A' : i == 1 ? 'B' : 32);
        expected.push_back(pedalwire::pedalMessage(command));
    }
    EXPECT_EQ(pedal->getReceived(), expected);

    const auto editBuffer = pedalpatch::parseBlock(pedal->getState().editBuffer);
    ASSERT_TRUE(editBuffer.has_value());
    EXPECT_EQ(pedalpatch::nameOf(*editBuffer), "AB        ");
    EXPECT_FALSE(patch.dirty);
    for (const auto& entry : px->getPatchesCopy())
        EXPECT_FALSE(entry.dirty);
}

TEST_F(PatchWriteTest, RenumberedWriteSendsExactlyThePatchesWhosePositionChanged)
{
    connect();
    const auto before = pedal->getState().patches;

    // As the patch list's reorder leaves the table: patches 1 and 3 swapped, their indexes still the old.
    px->withModel([&] { std::swap(px->table()[1], px->table()[3]); });
    EXPECT_TRUE(px->writePatchToDevice(nullptr, false, true));

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 5000));
    EXPECT_EQ(sentCommands(), (std::vector<MidiBytes>{disableAudio, patchData, patchData, enableAudio}));

    const auto after = pedal->getState();
    ASSERT_EQ(after.patches.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
    {
        SCOPED_TRACE(i);
        const size_t from = i == 1 ? 3 : i == 3 ? 1 : i;
        EXPECT_EQ(unpadded(after.patches[i]), unpadded(before[from]));
    }
    EXPECT_TRUE(after.audioEnabled);

    const auto table = px->getPatchesCopy();
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ(table[i].index, i);
        EXPECT_FALSE(table[i].dirty) << i;
    }
}

TEST_F(PatchWriteTest, RenumberedWriteSkipsAMovedPatchThatHasNoData)
{
    connect();
    const auto before = pedal->getState().patches;
    px->withModel(
        [&]
        {
            std::swap(px->table()[1], px->table()[3]);
            px->table()[3].rawData.reset(); // its block could not be decoded when it was read
        });

    EXPECT_TRUE(px->writePatchToDevice(nullptr, false, true));

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 5000));
    EXPECT_EQ(sentCommands(), (std::vector<MidiBytes>{disableAudio, patchData, enableAudio}));
    EXPECT_EQ(unpadded(storedPatch(1)), unpadded(before[3]));
    EXPECT_EQ(storedPatch(3), before[3]) << "no zeros over the pedal's patch";
    EXPECT_TRUE(lastErrorContains(*px, "ERROR writing patch 3: no patch data"));
}

TEST_F(PatchWriteTest, OnePatchGoesToItsSlotWithOrWithoutTheAudioMute)
{
    struct Case
    {
        bool withAudioMute;
        uint32_t target;
        std::vector<MidiBytes> commands;
    };
    const std::vector<Case> cases{
        {true, 2, {disableAudio, patchData, enableAudio}},
        {false, 3, {patchData}},
    };

    connect();
    const MidiBytes source = storedPatch(6);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.withAudioMute);
        pedal->clearReceived();
        DevicePatch patch = px->getPatchesCopy().at(6);
        patch.rawData = std::make_shared<juce::MemoryBlock>(*patch.rawData);
        patch.index = c.target;
        patch.name = "RENAMED";

        ASSERT_TRUE(px->writePatchToDevice(&patch, false, c.withAudioMute));
        // The table shows the patch at once.
        EXPECT_EQ(px->getPatchesCopy().at(c.target).name, "RENAMED");

        ASSERT_TRUE(pedal->waitForNumReceived(c.commands.size(), 3000));
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getCommandManager().isQueueEmpty(); }, 3000));
        testkit::pumpMessagesFor(20);
        EXPECT_EQ(sentCommands(), c.commands);

        const auto stored = pedalpatch::parseBlock(storedPatch(c.target));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(pedalpatch::nameOf(*stored), "RENAMED");
        EXPECT_EQ(stored->effectIds, pedalpatch::parseBlock(source)->effectIds);
        EXPECT_FALSE(px->getPatchesCopy().at(c.target).dirty);
        EXPECT_TRUE(pedal->getState().audioEnabled);
    }
}

TEST_F(PatchWriteTest, PatchThePedalCannotTakeIsRefusedAndChangesNothing)
{
    connect();
    const auto tableBefore = px->getPatchesCopy();
    DevicePatch patch = tableBefore.at(4);
    patch.compatibility.mask32 = 0x80; // meets nothing of the pedal's record
    patch.name = "OTHER";

    EXPECT_FALSE(px->writePatchToDevice(&patch, false, true));
    testkit::pumpMessagesFor(50);
    EXPECT_EQ(pedal->getNumReceived(), 0u);
    EXPECT_EQ(px->getPatchesCopy().at(4).name, tableBefore.at(4).name);
    EXPECT_FALSE(px->getPatchesCopy().at(4).dirty);

    DevicePatch withoutData = tableBefore.at(4);
    withoutData.rawData.reset();
    EXPECT_FALSE(px->writePatchToDevice(&withoutData, false, false));
    EXPECT_TRUE(lastErrorContains(*px, "no patch data"));
    EXPECT_EQ(pedal->getNumReceived(), 0u);
}

TEST_F(PatchWriteTest, InTheEditorAWriteMarksThePatchAndImportsIt)
{
    connect();
    px->setEditorMode(true);
    DevicePatch patch = px->getPatchesCopy().at(7);
    patch.name = "EDITED";

    EXPECT_TRUE(px->writePatchToDevice(&patch, false, true));
    EXPECT_TRUE(patch.dirty);

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 3000));
    EXPECT_EQ(sentCommands(2), (std::vector<MidiBytes>{disableUi, {0x45, 0x00}, enableUi}));
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(7))), "EDITED");
    EXPECT_FALSE(px->getPatchesCopy().at(7).dirty);
}

TEST_F(PatchWriteTest, RenumberingMarksOnlyMovedPatches)
{
    std::vector<DevicePatch> table(5);
    const std::vector<uint32_t> indexes{0, 2, 1, 3, 7};
    for (size_t i = 0; i < table.size(); ++i)
    {
        table[i].index = indexes[i];
        table[i].dirty = i == 3; // marked earlier, but in its place now
    }

    renumberPatches(table);

    const std::vector<bool> dirty{false, true, true, false, true};
    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].index, i);
        EXPECT_EQ(table[i].dirty, dirty[i]);
    }
}

TEST_F(PatchWriteTest, ListWriteMutesAudioOnceAndReportsTheEnd)
{
    connect();
    const auto table = px->getPatchesCopy();
    std::vector<DevicePatch> list{table.at(5), table.at(8)};
    list[0].name = "FIRST";
    list[1].name = "SECOND";

    px->WritePatch(list);

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 5000));
    EXPECT_EQ(sentCommands(), (std::vector<MidiBytes>{disableAudio, patchData, patchData, enableAudio}));
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(5))), "FIRST");
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(8))), "SECOND");
    EXPECT_TRUE(pedal->getState().audioEnabled);
}

// A restore with a patch this pedal cannot run writes the others and names the one it left out, so it does
// not look complete when it is not.
TEST_F(PatchWriteTest, ListWriteReportsEachPatchItSkips)
{
    connect();
    const auto table = px->getPatchesCopy();
    std::vector<DevicePatch> list{table.at(2), table.at(6), table.at(7)};
    for (auto& patch : list)
        patch.name = "RESTORED";
    list[1].compatibility.mask32 = 0x80; // meets nothing of the pedal's record
    list[1].name = "FOREIGN";

    px->WritePatch(list);

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 5000));
    EXPECT_EQ(sentCommands(), (std::vector<MidiBytes>{disableAudio, patchData, patchData, enableAudio}));
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(2))), "RESTORED");
    EXPECT_NE(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(6))), "FOREIGN");
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(7))), "RESTORED");

    const auto errors = px->getErrors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "ERROR writing patch 6 \"FOREIGN\": the pedal cannot run it; it was skipped"),
              1);
    EXPECT_TRUE(lastErrorContains(*px, "1 of 3 patches were skipped"));
}

TEST_F(PatchWriteTest, ListWriteInTheEditorSendsOnlyTheNames)
{
    connect();
    px->setEditorMode(true);
    const auto table = px->getPatchesCopy();
    std::vector<DevicePatch> list{table.at(5), table.at(8)};

    px->WritePatch(list);

    // The names' echoes notify too: the end of the write is the pedal's audio coming back.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return countSent(enableAudio) > 0; }, 5000));
    std::vector<MidiBytes> expected{disableAudio};
    expected.insert(expected.end(), 20, MidiBytes{0x64});
    expected.push_back(enableAudio);
    EXPECT_EQ(sentCommands(), expected);
    EXPECT_EQ(countSent(patchData), 0u);
}

TEST_F(PatchWriteTest, FailedListWriteStillEnablesAudioReportsAndNotifies)
{
    connect();
    const auto table = px->getPatchesCopy();
    std::vector<DevicePatch> list{table.at(1), table.at(2), table.at(3)};
    for (auto& patch : list)
        patch.name = "NEW";
    // The pedal refuses the second patch.
    pedal->addFault(Fault::answeringError(commandRequest(patchData), 7).atRequest(2));

    px->WritePatch(list);

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 5000));
    EXPECT_EQ(sentCommands(), (std::vector<MidiBytes>{disableAudio, patchData, patchData, enableAudio}));
    EXPECT_TRUE(pedal->getState().audioEnabled);
    EXPECT_TRUE(lastErrorContains(*px, "ERROR writing patches to the pedal"));
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(1))), "NEW");
    EXPECT_NE(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(3))), "NEW");
}

TEST_F(PatchWriteTest, FileListWritesEveryReadableFileAndRecordsTheOthers)
{
    connect();
    const auto table = px->getPatchesCopy();
    const juce::File first = files.getChild("first.dqpt");
    const juce::File damaged = files.getChild("damaged.dqpt");
    const juce::File missing = files.getChild("missing.dqpt");
    const juce::File last = files.getChild("last.dqpt");

    auto writeFile = [](const juce::File& file, const DevicePatch& patch, const std::string& name)
    {
        DevicePatch copy = patch;
        copy.rawData = std::make_shared<juce::MemoryBlock>(*patch.rawData);
        copy.name = name;
        copy.writeNameAndComment();
        ASSERT_TRUE(file.replaceWithData(copy.rawData->getData(), copy.rawData->getSize()));
    };
    writeFile(first, table.at(0), "FROMFILE1");
    writeFile(last, table.at(1), "FROMFILE2");
    ASSERT_TRUE(damaged.replaceWithText("not a patch"));

    px->WritePatch(std::vector<juce::File>{first, damaged, missing, last}, {4, 5, 6, 9});

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 5000));
    EXPECT_EQ(sentCommands(), (std::vector<MidiBytes>{disableAudio, patchData, patchData, enableAudio}));
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(4))), "FROMFILE1");
    EXPECT_EQ(pedalpatch::nameOf(*pedalpatch::parseBlock(storedPatch(9))), "FROMFILE2");
    EXPECT_EQ(unpadded(storedPatch(5)), unpadded(bytesOf(*table.at(5).rawData)));

    const auto after = px->getPatchesCopy();
    EXPECT_EQ(after.at(4).name, "FROMFILE1");
    EXPECT_EQ(after.at(4).index, 4u);
    EXPECT_EQ(after.at(5).name, table.at(5).name);
    EXPECT_EQ(after.at(9).name, "FROMFILE2");

    const auto errors = px->getErrors();
    const auto mentions = [&](const juce::File& file)
    {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const std::string& error)
                           { return error.find(file.getFullPathName().toStdString()) != std::string::npos; });
    };
    EXPECT_TRUE(mentions(damaged));
    EXPECT_TRUE(mentions(missing));
}

TEST_F(PatchWriteTest, PedalLostDuringAFileListEndsTheWritesButStillTriesAudio)
{
    connect();
    const juce::File file = files.getChild("one.dqpt");
    const auto table = px->getPatchesCopy();
    ASSERT_TRUE(file.replaceWithData(table.at(0).rawData->getData(), table.at(0).rawData->getSize()));
    pedal->addFault(Fault::droppingReplies(commandRequest(patchData)));

    px->WritePatch(std::vector<juce::File>{file, file}, {2, 3});

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return recorder.count("patchListChanged") > 0; }, 5000));
    // The second file is not tried once the pedal stopped answering; audio is.
    EXPECT_EQ(sentCommands(), (std::vector<MidiBytes>{disableAudio, patchData, enableAudio}));
    EXPECT_TRUE(pedal->getState().audioEnabled);
    EXPECT_TRUE(lastErrorContains(*px, "ERROR writing patches to the pedal"));
}

//==============================================================================================

// Patch numbers and the other answers from the model's own data, without a pedal.
struct LayoutTest : testing::Test
{
    LayoutTest() : px(testkit::modelOptions(std::make_shared<VirtualMidiBackend>())) {}

    testkit::ModelUnderTest px;
};

TEST_F(LayoutTest, PatchNumbersAreWrittenAsThePedalShowsThem)
{
    struct Case
    {
        const char* what;
        int32_t mode;
        uint16_t group, bank;
        std::array<uint8_t, 3> base;
        std::array<int32_t, 3> kind;
        std::array<uint8_t, 3> length;
        uint32_t index;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"counted from 1", 2, 30, 10, {}, {}, {}, 0, "001"},
        {"counted from 0", 1, 30, 10, {}, {}, {}, 0, "000"},
        {"other modes count from 0", 5, 30, 10, {}, {}, {}, 127, "127"},
        {"past three digits", 2, 30, 10, {}, {}, {}, 1233, "1234"},
        {"letter, number, hidden", 0, 30, 10, {0, 1, 0}, {3, 1, 0}, {1, 2, 0}, 47, "B:02"},
        {"lower-case letter", 0, 30, 10, {0, 1, 0}, {2, 1, 0}, {1, 2, 0}, 47, "b:02"},
        {"three numbers", 0, 30, 10, {1, 1, 1}, {1, 1, 1}, {1, 1, 2}, 47, "2:2:08"},
        {"letters run out", 0, 1, 1, {0, 0, 0}, {3, 0, 0}, {1, 0, 0}, 26, "-"},
        {"letter padded with blanks", 0, 30, 10, {0, 0, 0}, {3, 0, 0}, {3, 0, 0}, 0, "  A"},
        {"number without width", 0, 30, 10, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 7, "7"},
        {"no layout", 0, 0, 0, {}, {1, 1, 1}, {1, 1, 1}, 4, "005"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        px.setLayout(c.mode, c.group, c.bank, c.base, c.kind, c.length);
        EXPECT_EQ(px.formatPatchNumber(c.index), c.expected);
    }
}

TEST_F(LayoutTest, NumberPartsJoinWithAColonOnlyBetweenNonEmptyParts)
{
    struct Case
    {
        std::string text;
        uint32_t value;
        uint8_t width;
        int32_t kind;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"", 3, 2, 1, "03"}, {"A", 3, 2, 1, "A:03"}, {"A", 3, 2, 0, "A"},       {"", 25, 1, 2, "z"},
        {"", 25, 1, 3, "Z"}, {"", 30, 2, 3, " -"},   {"1", 123, 2, 1, "1:123"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text + " + " + std::to_string(c.value));
        std::string text = c.text;
        PX::appendPatchNumberPart(text, c.value, c.width, c.kind);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(LayoutTest, PatchFitsWhenMasksMeetAndItsSlotsAreWithinThePedals)
{
    CompatibilityInfo device;
    device.mask32 = 0x3;
    device.mask64 = 0x5;
    device.count = 6;
    px.setSupports({}, device);

    struct Case
    {
        const char* what;
        uint32_t mask32;
        uint64_t mask64;
        uint8_t count;
        bool fits;
    };
    const std::vector<Case> cases{
        {"meets both", 0x2, 0x4, 6, true},
        {"32-bit mask apart", 0x4, 0x4, 3, false},
        {"64-bit mask apart", 0x1, 0x2, 3, false},
        {"more slots", 0x1, 0x1, 7, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DevicePatch patch;
        patch.compatibility.mask32 = c.mask32;
        patch.compatibility.mask64 = c.mask64;
        patch.compatibility.count = c.count;
        EXPECT_EQ(px.isPatchCompatible(patch), c.fits);
    }
}

TEST_F(LayoutTest, ModelNameComesFromTheServersList)
{
    EXPECT_EQ(px.getModelName(), "---");

    px.setServerModelNameLookup([](uint32_t modelId) -> std::optional<std::string>
                                { return modelId == 0x6E ? std::optional<std::string>("Halo One") : std::nullopt; });
    EXPECT_EQ(px.getModelName(), "---");
    px.setModelId(0x6E);
    EXPECT_EQ(px.getModelName(), "Halo One");
    px.setModelId(0x70);
    EXPECT_EQ(px.getModelName(), "---");
}

TEST_F(LayoutTest, MissingModulesAreTheServersModulesNotOnThePedalFoundOnce)
{
    VxmEffect onPedal, removed, fresh;
    onPedal.effectId = 0x01000011;
    onPedal.deviceStatus = VxmEffect::OnDevice;
    removed.effectId = 0x02000021;
    removed.deviceStatus = VxmEffect::Removed;
    fresh.effectId = 0x06000031;
    fresh.deviceStatus = VxmEffect::New;
    std::atomic<int> lookups{0};
    px.setServerModuleLookup(
        [&](uint32_t) -> std::optional<std::vector<VxmEffect*>>
        {
            ++lookups;
            return std::vector<VxmEffect*>{&onPedal, &removed, &fresh};
        });

    DevicePatch patch;
    patch.effectIds = {0x01000011, 0x02000021, 1, 0x06000031, 0};
    EXPECT_TRUE(px.findMissingModules(patch));
    EXPECT_EQ(patch.missingModules, (std::vector<uint32_t>{0x02000021, 0x06000031}));

    fresh.deviceStatus = VxmEffect::OnDevice;
    const int asked = lookups;
    EXPECT_TRUE(px.findMissingModules(patch));
    EXPECT_EQ(lookups, asked);

    DevicePatch allThere;
    allThere.effectIds = {0x01000011};
    EXPECT_FALSE(px.findMissingModules(allThere));
    EXPECT_TRUE(allThere.missingModules.empty());
}
} // namespace
