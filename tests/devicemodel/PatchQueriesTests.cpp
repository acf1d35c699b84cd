/*
 * Checks how a DevicePatch answers questions about its own chain: which effect sits in which slot,
 * whether a slot is empty or marked, whether a category may go there, and which module records its
 * ids stand for. The tests build patches from plain id lists, where id 1 continues the effect
 * before it and 0 is an empty slot. Queries that also depend on device state take the fixture's
 * model, so selected patch, flags or server lookup are set on it before the query runs. Tables of
 * cases pin the boundaries.
 */
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PX.h"
#include "devicemodel/VxmEffect.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/ModelTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The effect ids of these tests; none is made anywhere else, so the shared module pool holds them once.
constexpr uint32_t comp11 = 0x0B00A101;    // category 11
constexpr uint32_t drive2 = 0x0200A102;    // category 2
constexpr uint32_t second11 = 0x0B00A103;  // category 11
constexpr uint32_t looper31 = 0x1F00A104;  // category 31
constexpr uint32_t toggle30 = 0x1E00A105;  // category 30
constexpr uint32_t poolOnly = 0x0300A106;  // in the pool, not in the device's list
constexpr uint32_t unknownId = 0x0400A107; // nowhere

SlotEntry entry(uint32_t effectId, uint8_t extraSlot = 0)
{
    SlotEntry slot;
    slot.effectId = effectId;
    slot.extraSlot = extraSlot;
    slot.params.assign(19, 0);
    return slot;
}

// A chain as the codec builds it: one id per slot, one entry per effect.
DevicePatch chain(const std::vector<uint32_t>& slotIds)
{
    DevicePatch patch;
    patch.effectIds = slotIds;
    patch.slotCount = static_cast<uint32_t>(slotIds.size());
    for (uint32_t id : slotIds)
    {
        // An id of 1 adds no entry but flags the previous one as two slots wide: {drive2, 1,
        // comp11} gives three slots and two entries. An id of 0 does get an entry, so empty slots
        // count in the effect index. A leading 1 has nothing to extend and leaves no entry, though
        // it stays in effectIds and slotCount.
        if (id == 1 && !patch.slots.empty())
            patch.slots.back().extraSlot = 1;
        else if (id != 1)
            patch.slots.push_back(entry(id));
    }
    return patch;
}

struct PatchQueries : testing::Test
{
    PatchQueries()
    {
        backend->unplug();
        px.addModule("QCOMP.vx2", comp11);
        px.addModule("QDRIVE.vx2", drive2);
        px.addModule("QSECOND.vx2", second11);
        px.addModule("QLOOPER.vx2", looper31);
        px.addModule("QTOGGLE.vx2", toggle30);
    }

    // The model is stopped while the backend and the other members still exist; members are
    // destroyed only after this body.
    ~PatchQueries() override { px.Stop(); }

    // Must stay declared before px: members are initialised in declaration order, and px's
    // initialiser reads this pointer.
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    testkit::ModelUnderTest px{testkit::modelOptions(backend)};
};

TEST_F(PatchQueries, EffectIndexesAndSlotsConvertAcrossTwoSlotEffects)
{
    // A (two slots), B, C.
    const DevicePatch patch = chain({drive2, 1, comp11, looper31});

    // drive2 fills slots 0 and 1, so effect 1 starts at slot 2. An index past the last effect (3
    // or 7) gives 4, the slot just after the chain.
    const std::vector<std::pair<uint8_t, uint8_t>> toSlot{{0, 0}, {1, 2}, {2, 3}, {3, 4}, {7, 4}};
    for (const auto& [effectIndex, slot] : toSlot)
        EXPECT_EQ(patch.effectIndexToSlot(effectIndex), slot) << "effect " << int(effectIndex);

    // Both slots of drive2 lead back to effect 0. A slot past the chain comes back unchanged, 4 as
    // 4 and 8 as 8, so a caller has to check the result against the number of effects.
    const std::vector<std::pair<uint8_t, uint8_t>> toEffect{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {8, 8}};
    for (const auto& [slot, effectIndex] : toEffect)
        EXPECT_EQ(patch.slotToEffectIndex(slot), effectIndex) << "slot " << int(slot);

    const DevicePatch empty;
    EXPECT_EQ(empty.slotToEffectIndex(3), 3);
    EXPECT_EQ(empty.effectIndexToSlot(3), 0);
}

TEST_F(PatchQueries, SlotsPastTheTablesCountAsMarkedAndEmpty)
{
    const DevicePatch patch = chain({drive2, 0, comp11});
    // The mask is consulted for slots 0 to 8; from 9 on the answer is true whatever the mask
    // holds. Emptiness has no such limit: past the three ids each slot tried is empty.
    const std::vector<std::tuple<uint8_t, bool, bool>> cases{
        // slot, bit set in 0b101, empty
        {0, true, false}, {1, false, true}, {2, true, false},  {3, false, true},
        {8, false, true}, {9, true, true},  {200, true, true},
    };
    for (const auto& [slot, marked, empty] : cases)
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(isSlotBitSet(slot, 0b101), marked);
        EXPECT_EQ(patch.isSlotEmpty(slot), empty);
    }
}

TEST_F(PatchQueries, CategoryRulesDecideWhereAnEffectMayGo)
{
    // The masks p3 to p6 go into the patch parameters of the same number, bit n standing for slot
    // n. For category 11, flag1 clear refuses; flag1 alone makes p3 decide, and both flags make p4
    // decide. Categories 31 and 30 go by p5 and p6.
    struct Case
    {
        const char* name;
        uint32_t effectCategory;
        uint8_t slot;
        bool flag1, flag2;
        uint32_t p3, p4, p5, p6;
        bool refused;
    };
    // Slots: 0 category 11, 1 category 2, 2 category 11, 3 category 31, 4 category 30.
    const std::vector<Case> cases{
        {"11 over 11, first flag clear", 11, 0, false, true, 0, 0b1, 0, 0, true},
        {"11 over 11, slot is the first of its kind", 11, 0, true, false, 0b1, 0, 0, 0, false},
        {"11 over 11, second flag clear", 11, 0, true, false, 0b100, 0, 0, 0, true},
        {"11 over 11, slot marked as a further one", 11, 0, true, true, 0, 0b1, 0, 0, false},
        {"11 over 11, slot not marked as a further one", 11, 0, true, true, 0, 0b100, 0, 0, true},
        {"11 over 11 in the other slot", 11, 2, true, true, 0, 0b100, 0, 0, false},
        {"11 over 11 past the slots", 11, 9, false, false, 0, 0, 0, 0, false},
        {"2 over 2", 2, 1, false, false, 0x1FF, 0x1FF, 0x1FF, 0x1FF, false},
        {"11 into 2, first flag clear", 11, 1, false, true, 0, 0, 0, 0, true},
        {"11 into 2, no first category-11 slot", 11, 1, true, false, 0, 0b1, 0, 0, false},
        {"11 into 2, second flag clear", 11, 1, true, false, 0b1, 0, 0, 0, true},
        {"11 into 2, no further slots", 11, 1, true, true, 0b1, 0, 0, 0, false},
        {"11 into 2, further slots", 11, 1, true, true, 0b1, 0b10, 0, 0, true},
        {"31 into 2, no looper slot", 31, 1, true, true, 0, 0, 0, 0, false},
        {"31 into 2, a looper slot", 31, 1, true, true, 0, 0, 0b1000, 0, true},
        {"31 over 31", 31, 3, true, true, 0, 0, 0b1000, 0, false},
        {"30 into 2, no toggle slot", 30, 1, true, true, 0, 0, 0, 0, false},
        {"30 into 2, a toggle slot", 30, 1, true, true, 0, 0, 0, 0b10000, true},
        {"30 over 30", 30, 4, true, true, 0, 0, 0, 0b10000, false},
        {"5 into 11", 5, 0, false, false, 0x1FF, 0x1FF, 0x1FF, 0x1FF, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DevicePatch patch = chain({comp11, drive2, second11, looper31, toggle30});
        patch.params[3] = c.p3;
        patch.params[4] = c.p4;
        patch.params[5] = c.p5;
        patch.params[6] = c.p6;
        // The patch is handed over after its parameters are filled, so the selected patch carries
        // the same masks as the one asked.
        px.setPatches({patch}, 0);
        px.setGlobalFlags(c.flag1, c.flag2);

        // Slot 9 has no id to read, so it is given category 11 to reach the 11-over-11 rule with a
        // slot outside the chain.
        const uint32_t slotCategory = c.slot < patch.effectIds.size() ? effectCategory(patch.effectIds[c.slot]) : 11;
        EXPECT_EQ(patch.isCategoryRefused(c.effectCategory, slotCategory, c.slot, px), c.refused);
    }
}

TEST_F(PatchQueries, TheCategory11SlotTestFindsTheEffectThroughTheSelectedPatch)
{
    // The selected patch starts with a two-slot effect, so its slot 2 is effect 1: the category-11
    // module of the patch asked.
    DevicePatch selected = chain({drive2, 1, comp11});
    DevicePatch asked = chain({drive2, comp11});
    px.setPatches({selected}, 0);
    px.setGlobalFlags(false, false);

    EXPECT_TRUE(asked.isCategory11SlotLocked(2, px));
    EXPECT_FALSE(asked.isCategory11SlotLocked(0, px));

    // Slot 2 is now index 2, past the two effects of the patch asked, while slot 1 is index 1, its
    // comp11.
    px.setPatches({}, 0);
    EXPECT_FALSE(asked.isCategory11SlotLocked(2, px)) << "without a selected patch the slot is the index";
    EXPECT_TRUE(asked.isCategory11SlotLocked(1, px));
}

TEST_F(PatchQueries, EffectsAreTheModulesOfTheIdsWithBypassForEmptySlotsAndInvalidForUnknownOnes)
{
    // The pool outlives the test, so a repeated run takes a record and an id no earlier run made.
    static int run = 0;
    ++run;
    // Run 1 gives 0x0301A106 and run 2 gives 0x0302A106; the top byte, which holds the category,
    // stays 3 through run 255.
    const uint32_t pooledId = poolOnly + (static_cast<uint32_t>(run) << 16);
    VxmEffectList elsewhere;
    VxmEffect* pooled = elsewhere.findOrCreate("QPOOLED" + std::to_string(run) + ".vx2", 1);
    pooled->effectId = pooledId;
    // A record whose file was never read still carries id 0; an empty slot must not become it.
    elsewhere.findOrCreate("QUNREAD" + std::to_string(run) + ".vx2", 1);

    // Only effectIds is filled, so the result has to come from the ids and not from the slot
    // entries.
    DevicePatch patch;
    patch.effectIds = {comp11, 1, 0, unknownId, pooledId};

    const auto effects = patch.getEffects(px);
    // Five ids give four effects because the 1 adds none. The assertion ends the test on a
    // mismatch, which keeps the indexing below in range.
    ASSERT_EQ(effects.size(), 4u);
    EXPECT_EQ(effects[0]->effectId, comp11);
    EXPECT_EQ(effects[1], px.getBypassEffect());
    EXPECT_EQ(effects[2], px.getInvalidEffect()) << "an unknown id keeps its place, so later effects stay aligned";
    EXPECT_EQ(effects[3], pooled);

    const auto deviceList = px.getEffectsCopy().effects;
    EXPECT_NE(std::find(deviceList.begin(), deviceList.end(), pooled), deviceList.end())
        << "a pool hit joins the device's list";
}

TEST_F(PatchQueries, ServerEffectsComeFromTheListOfTheConnectedModel)
{
    VxmEffectList server;
    VxmEffect* serverDrive = server.findOrCreate("QSDRIVE.vx2", 2);
    serverDrive->effectId = drive2;
    VxmEffect* serverComp = server.findOrCreate("QSCOMP.vx2", 2);
    serverComp->effectId = comp11;
    VxmEffect* laterComp = server.findOrCreate("QSCOMP2.vx2", 2);
    laterComp->effectId = comp11;

    DevicePatch patch = chain({comp11, 1, unknownId, drive2, comp11});

    // The lambda holds the test's locals by reference, so it must not be called after the test
    // body ends; the second lookup below replaces it. Answering for px's own model id alone shows
    // which id the query passes.
    px.setServerModuleLookup(
        [&](uint32_t modelId) -> std::optional<std::vector<VxmEffect*>>
        {
            if (modelId != px.getModelId())
                return std::nullopt;
            return std::vector<VxmEffect*>{serverDrive, serverComp, laterComp};
        });
    // Unlike getEffects, an unknown id is dropped here, so positions may shift against the patch.
    // A repeated id yields its record again, and of two records with the same id the earlier in
    // the list wins over laterComp.
    EXPECT_EQ(patch.getServerEffects(px), (std::vector<VxmEffect*>{serverComp, serverDrive, serverComp}));

    px.setServerModuleLookup([](uint32_t) -> std::optional<std::vector<VxmEffect*>> { return std::nullopt; });
    EXPECT_TRUE(patch.getServerEffects(px).empty()) << "a model the service does not list";
}

TEST_F(PatchQueries, TheTileMarksSlotsOfParameter6InMode2Only)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> slotIds;
        uint8_t slot, mode;
        uint32_t p6;
        bool found;
    };
    // The fourth case has three slots but two effects, which is too few. In the last, bit 9 is set
    // in 0x3FF and the slot lies within the ten of the chain, yet nothing is found, although
    // isSlotBitSet alone answers true for slot 9.
    const std::vector<Case> cases{
        {"marked slot", {drive2, comp11, looper31}, 1, 2, 0b10, true},
        {"unmarked slot", {drive2, comp11, looper31}, 0, 2, 0b10, false},
        {"other mode", {drive2, comp11, looper31}, 1, 1, 0b10, false},
        {"fewer than three effects", {drive2, 1, comp11}, 1, 2, 0b10, false},
        {"slot past the slot count", {drive2, comp11, looper31}, 3, 2, 0b1000, false},
        {"slot above 8", {drive2, comp11, looper31, 0, 0, 0, 0, 0, 0, 0}, 9, 2, 0x3FF, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DevicePatch patch = chain(c.slotIds);
        patch.params[6] = c.p6;
        EXPECT_EQ(patch.findSlotWithMask(c.slot, c.mode), c.found);
    }
}
} // namespace
