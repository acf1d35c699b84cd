/*
 * Checks the data a simulated pedal is built from: the module list file, whole setups and single
 * patch blocks. List entries are encoded and read back, and setups are checked for agreement
 * between patches, list, module files and module descriptions. The patch block tests take a block
 * apart, edit its chain of effects and compare the result. Throughout, an effect id of 1 marks the
 * second slot of the effect before it, so such a pair has to stay together.
 */
#include "standins/PedalModuleList.h"
#include "standins/PedalPatchBlock.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "tests/standins/PedalExchange.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using pedaltest::hex;
using pedaltest::slice;
using pedalwire::MidiBytes;

TEST(PedalModuleList, SectionsAreWrittenByCategoryBetweenTheirMarkers)
{
    pedalmodules::ListEntry comp{"COMP.VX2", "1.00", true, true, 0x01000011};
    pedalmodules::ListEntry delay{"DELAY.VX2", "2.0", false, false, 0x06000031};
    const auto file = pedalmodules::buildListFile({comp, delay});

    // Each section has an 8-byte start marker with its category, 18 zero bytes, its 26-byte
    // entries and a 4-byte end marker. The 22-byte gap stands between sections and not after the
    // last, which gives 2 * 56 + 22 = 134.
    ASSERT_EQ(file.size(), 2 * (8 + 18 + 26 + 4) + 22u);
    EXPECT_EQ(slice(file, 0, 8), hex("3E 3E 3E 00 01 00 00 00"));
    EXPECT_EQ(slice(file, 8, 18), MidiBytes(18, 0));
    // The name takes 13 bytes and the version starts right behind it. The two flags come next,
    // then the id lowest byte first at offset 19, so 0x01000011 is 11 00 00 01.
    EXPECT_EQ(slice(file, 26, 26),
              hex("43 4F 4D 50 2E 56 58 32 00 00 00 00 00 31 2E 30 30 01 01 11 00 00 01 00 00 00"));
    EXPECT_EQ(slice(file, 52, 4), hex("3C 3C 3C 00"));
    EXPECT_EQ(slice(file, 56, 22), MidiBytes(22, 0));
    EXPECT_EQ(slice(file, 78, 8), hex("3E 3E 3E 00 06 00 00 00"));
    EXPECT_EQ(slice(file, 104 + 13, 6), hex("32 2E 30 00 00 00")); // version, favourite, present
}

TEST(PedalModuleList, ReaderTakesEveryEntryButThoseWithoutAnId)
{
    std::vector<pedalmodules::ListEntry> entries;
    for (uint32_t i = 0; i < 3; ++i)
        entries.push_back({"A" + std::to_string(i) + ".VX2", "1.00", false, true, 0x02000000 + i + 1});
    entries.push_back({"B0.VX2", "1.00", false, true, 0x05000001});
    entries.push_back({"B1.VX2", "1.00", false, true, 0x05000000}); // id 0 within category 5: kept
    auto file = pedalmodules::buildListFile(entries);

    // An entry with id 0 and a free entry, appended to the second section by hand.
    pedalmodules::ListEntry nothing{"ZERO.VX2", "1.00", false, true, 0};
    pedalmodules::ListEntry free;
    free.free = true;
    free.effectId = 0x05000009;
    const auto zero = pedalmodules::encodeEntry(nothing);
    const auto freeBytes = pedalmodules::encodeEntry(free);
    // The file ends with the four-byte end marker, so inserting before it puts the entry inside
    // the last section. The second insert works out the end again and lands behind the first.
    file.insert(file.end() - 4, zero.begin(), zero.end());
    file.insert(file.end() - 4, freeBytes.begin(), freeBytes.end());

    const auto read = pedalmodules::readListFile(file);
    // Five built entries and the free one. ZERO is dropped because its whole id is 0, while B1
    // stays because its category makes the id non-zero.
    ASSERT_EQ(read.size(), 6u);
    EXPECT_EQ(read[0].fileName, "A0.VX2");
    EXPECT_EQ(read[3].fileName, "B0.VX2");
    EXPECT_EQ(read[4].effectId, 0x05000000u);
    EXPECT_TRUE(read[5].free);
    EXPECT_EQ(read[5].effectId, 0x05000009u);
    // A free entry keeps its id and has FF in all its other bytes.
    EXPECT_EQ(slice(freeBytes, 0, 19), MidiBytes(19, 0xFF));
    EXPECT_EQ(slice(freeBytes, 19, 7), hex("09 00 00 05 FF FF FF"));
}

TEST(PedalSetup, DemoHoldsPatchesModulesAndTheirFiles)
{
    const auto state = SimulatedPedal::makeDemoSetup();
    const auto modules = pedalsetup::demoModules();

    EXPECT_EQ(state.layout.patchCount, 10);
    ASSERT_EQ(state.patches.size(), 10u);
    for (size_t i = 0; i < state.patches.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.patches[i].size(), state.layout.patchDataSize);
        const auto patch = pedalpatch::parseBlock(state.patches[i]);
        ASSERT_TRUE(patch.has_value());
        EXPECT_EQ(pedalpatch::nameOf(*patch), "DEMO " + std::string(i < 9 ? "0" : "") + std::to_string(i + 1));
        // The id 1 is not a module, so it is accepted without being looked up in the module list.
        for (auto id : patch->effectIds)
            EXPECT_TRUE(id == 1 ||
                        std::any_of(modules.begin(), modules.end(), [id](const auto& m) { return m.effectId == id; }));
    }
    EXPECT_EQ(pedalpatch::parseBlock(state.patches[2])->effectIds[1], 1u) << "a two-slot effect";
    EXPECT_EQ(state.editBuffer, state.patches[0]);

    const auto list = pedalmodules::readListFile(state.flash.files.at("FLST_SEQ.VT2"));
    // The list groups entries by category, so comparing by index works as long as demoModules() is
    // already in that order.
    ASSERT_EQ(list.size(), modules.size());
    for (size_t i = 0; i < modules.size(); ++i)
    {
        SCOPED_TRACE(modules[i].baseName);
        EXPECT_EQ(list[i].fileName, modules[i].fileName());
        EXPECT_EQ(list[i].version, modules[i].version);
        EXPECT_EQ(list[i].effectId, modules[i].effectId);
        const auto& file = state.flash.files.at(modules[i].fileName());
        // Has to stop the test when it fails, since byte 99 is read directly below.
        ASSERT_GT(file.size(), 136u);
        EXPECT_EQ(slice(file, 0, 4), MidiBytes({'V', 'X', 'M', 'F'}));
        EXPECT_EQ(file[99], modules[i].effectId >> 24);
        EXPECT_EQ(state.moduleInfo.at(modules[i].fileName()).parameters.size(),
                  static_cast<size_t>(modules[i].parameterCount));
    }
}

TEST(PedalSetup, CountsAreConfigurable)
{
    pedalsetup::Options options;
    options.patchCount = 100;
    options.modules = pedalsetup::numberedModules(50);
    // A module that is not present keeps its entry in the list but loses its file. Hence 50
    // entries, but 49 module files plus the list itself.
    options.modules[7].present = false;
    const auto state = SimulatedPedal::makeSetup(options);

    EXPECT_EQ(state.patches.size(), 100u);
    EXPECT_EQ(state.layout.patchCount, 100);
    const auto list = pedalmodules::readListFile(state.flash.files.at("FLST_SEQ.VT2"));
    EXPECT_EQ(list.size(), 50u);
    std::set<std::string> names;
    for (const auto& entry : list)
        names.insert(entry.fileName);
    // A set drops duplicates, so 50 names here mean that no two modules share a file name.
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(state.flash.files.size(), 1u + 49u) << "the removed module has no file";
    EXPECT_FALSE(state.flash.files.count(options.modules[7].fileName()));
}

// Parameters 0 and 6 hold one bit per slot. Their patterns divide the first four slots between
// them without overlap, so a test can follow each slot's bit through an edit.
standins::PatchFixture chain(const std::vector<uint32_t>& ids)
{
    standins::PatchDescription description;
    description.name = "CHAIN";
    description.effectIds = ids;
    description.patchParams[0] = 0b1011; // slots 0, 1 and 3
    description.patchParams[6] = 0b0100; // slot 2
    return standins::describePatch(description);
}

TEST(PedalPatchBlock, BlocksComeApartAndTogetherAgainUnchanged)
{
    const auto fixture = chain({0x01000011, 1, 0x02000021});
    auto block = standins::buildPatchBlock(fixture);
    // Copies the bytes out of the buffer so they can be compared, cut and padded as a vector.
    const MidiBytes bytes(static_cast<const uint8_t*>(block.getData()),
                          static_cast<const uint8_t*>(block.getData()) + block.getSize());

    const auto parsed = pedalpatch::parseBlock(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->effectIds, fixture.effectIds);
    EXPECT_EQ(pedalpatch::nameOf(*parsed), "CHAIN");
    // The rebuilt block is padded to the requested size. The expected bytes get the same zero
    // padding before the comparison.
    EXPECT_EQ(pedalpatch::buildBlock(*parsed, 512),
              [&]
              {
                  auto b = bytes;
                  b.resize(512);
                  return b;
              }());

    EXPECT_FALSE(pedalpatch::parseBlock(MidiBytes(40, 0)).has_value());
    auto cut = bytes;
    // One missing byte is enough for the block to be refused. The parser does not return a partly
    // filled patch.
    cut.resize(bytes.size() - 1);
    EXPECT_FALSE(pedalpatch::parseBlock(cut).has_value());
}

TEST(PedalPatchBlock, ChainEditsMoveTwoSlotEffectsWholeAndTheSlotMasksWithThem)
{
    constexpr uint32_t a = 0x01000011, b = 0x02000021, c = 0x06000031;
    struct Case
    {
        const char* what;
        std::function<bool(standins::PatchFixture&)> edit;
        std::vector<uint32_t> ids;
        uint32_t mask0;
        uint32_t mask6;
    };
    // The masks follow the slots. Inserting at 2 moves c from slot 3 to 4, so 0b1011 becomes
    // 0b10011, and b's bit goes from 0b0100 to 0b01000. For a move, the target is the position in
    // the finished chain: a and its second slot end up at 2 and 3.
    const std::vector<Case> cases = {
        {"insert before b", [](auto& p) { return pedalpatch::insertSlot(p, 2); }, {a, 1, 0, b, c}, 0b10011, 0b01000},
        {"delete the two-slot effect", [](auto& p) { return pedalpatch::deleteEffect(p, 0); }, {b, c}, 0b10, 0b01},
        {"move the two-slot effect last",
         [](auto& p) { return pedalpatch::moveEffect(p, 0, 2); },
         {b, c, a, 1},
         0b1110,
         0b0001},
        {"move c first", [](auto& p) { return pedalpatch::moveEffect(p, 3, 0); }, {c, a, 1, b}, 0b0111, 0b1000},
    };
    for (const auto& cs : cases)
    {
        SCOPED_TRACE(cs.what);
        auto patch = chain({a, 1, b, c});
        ASSERT_TRUE(cs.edit(patch));
        EXPECT_EQ(patch.effectIds, cs.ids);
        // Field 1 of a slot's record repeats the effect id. Comparing it with effectIds shows that
        // records and id list moved together.
        for (size_t slot = 0; slot < cs.ids.size(); ++slot)
            EXPECT_EQ(pedalpatch::slotField(patch, slot, 1), cs.ids[slot]) << "record of slot " << slot;
        EXPECT_EQ(pedalpatch::patchParam(patch, 0), cs.mask0);
        EXPECT_EQ(pedalpatch::patchParam(patch, 6), cs.mask6);
    }

    auto patch = chain({a, 1, b, c});
    // Slot 1 is the second half of a, so it can be neither deleted alone nor split off by an
    // insert. Slot 4 is past the end of this chain.
    EXPECT_FALSE(pedalpatch::deleteEffect(patch, 1)) << "the second slot of an effect";
    EXPECT_FALSE(pedalpatch::insertSlot(patch, 1));
    EXPECT_FALSE(pedalpatch::moveEffect(patch, 4, 0));
    // Nine slots are the limit, so there is no room for another.
    auto full = chain(std::vector<uint32_t>(9, a));
    EXPECT_FALSE(pedalpatch::insertSlot(full, 0));
}

TEST(PedalPatchBlock, SlotFieldsAndPatchParametersKeepToTheirWidths)
{
    auto patch = chain({0x01000011, 0x02000021});
    // Nine bits go into an eight-bit field. The value is cut to 0xFF and must not spill into the
    // field beside it.
    pedalpatch::setSlotField(patch, 1, 7, 0x1FF); // an 8-bit field
    EXPECT_EQ(pedalpatch::slotField(patch, 1, 7), 0xFFu);
    EXPECT_NE(pedalpatch::slotField(patch, 1, 6), 0xFFFu) << "its neighbour is untouched";
    pedalpatch::setSlotField(patch, 0, 0, 1);
    EXPECT_EQ(pedalpatch::slotField(patch, 0, 0), 1u);
    EXPECT_EQ(pedalpatch::slotField(patch, 0, 1), 0x01000011u);

    pedalpatch::setPatchParam(patch, 7, 200); // seven bits
    // 200 is cut to its low seven bits, which leaves 72.
    EXPECT_EQ(pedalpatch::patchParam(patch, 7), 200u & 0x7F);
    // The chain has two slots. Reading from slot 5 gives 0 and is not an error.
    EXPECT_EQ(pedalpatch::slotField(patch, 5, 2), 0u) << "past the slots";
}
} // namespace
