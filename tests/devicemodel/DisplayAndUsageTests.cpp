/*
 * Checks two kinds of bookkeeping in the device model: the table of display texts, filled slot by
 * slot from the pedal's replies, and the count of how often patches use each module. The display
 * tests script a reply per slot, trigger a refresh, and compare the requests the pedal logged with
 * the resulting table and notices. The usage tests script no replies: they give the model modules,
 * support masks, a lookup and two patches, from which countFxUsage works out counts, statuses and
 * missing modules. Both fixtures extend a SetUp that must run first, since it builds the pedal and
 * the model.
 */
#include "tests/devicemodel/DeviceReplyFixture.h"

namespace replytest
{
namespace
{
// Matches on the leading bytes alone, F0 52 00 6E 64 02, so a request for any slot counts.
const MessagePattern displayRequest = request({0x64, 0x02});

// Builds one reply with 14 bytes per entry: the slot, a parameter number, two zeros and ten bytes
// of text padded with zeros. Slot 1 with two entries gives the numbers 2 and 3 and the texts "10"
// and "11". The second character is '0' + i, so it stays a digit for up to ten entries.
MidiBytes displayReplyFor(uint8_t slot, int entries)
{
    MidiBytes command{0x64, 0x01};
    for (int i = 0; i < entries; ++i)
    {
        command.insert(command.end(), {slot, static_cast<uint8_t>(2 + i), 0, 0});
        MidiBytes text{'1', static_cast<uint8_t>('0' + i)};
        text.resize(10, 0);
        command.insert(command.end(), text.begin(), text.end());
    }
    return pedal(command);
}

// Replies are scripted for slots 0 to 8 only, the nine a full refresh asks for when no patch is
// selected. A test that needs another slot adds its own reply, as is done for slot 12.
struct DisplayRefreshTest : DeviceReplyTest
{
    void SetUp() override
    {
        DeviceReplyTest::SetUp();
        // Each request is answered for the slot it names.
        for (uint8_t slot = 0; slot < 9; ++slot)
            simulatedPedal->replyTo(MessagePattern::exactly(pedal({0x64, 0x02, slot, slot, 0x00})),
                                    {displayReplyFor(slot, 2)});
    }

    std::vector<uint8_t> slotsAskedFor() const
    {
        std::vector<uint8_t> slots;
        // The slot is byte 6, after four bytes of header and two of command. The result keeps the
        // log's order, so comparing it also checks the sequence of requests.
        for (const auto& m : received(displayRequest))
            slots.push_back(m.at(6));
        return slots;
    }

    // Keeps the slot count, the effect ids and the slots at the same length. The ids are all 0,
    // which is enough because these tests look only at the count and the name.
    static DevicePatch patchOfSlots(uint32_t slotCount)
    {
        DevicePatch patch;
        patch.name = "LIVE";
        patch.slotCount = slotCount;
        patch.effectIds.assign(slotCount, 0);
        patch.slots.resize(slotCount);
        return patch;
    }
};

TEST_F(DisplayRefreshTest, AFullRefreshWithoutASelectedPatchAsksForNineSlotsAndNotifiesNobody)
{
    simulatedPedal->replyTo(MessagePattern::exactly(pedal({0x64, 0x02, 12, 12, 0x00})), {displayReplyFor(12, 1)});
    CommandRequest stale(PXCommandId::fxDisplayParam);
    // Slot 12 goes into both params because the scripted reply matches the exact message, in which
    // the slot appears twice.
    stale.params[1] = stale.params[2] = 12;
    run(stale);
    // Rows are indexed by slot, so a reply for slot 12 makes the table 13 rows long. A refresh
    // that only overwrote rows 0 to 8 would leave it at 13 and fail the size check below.
    ASSERT_EQ(model->getDisplayTableCopy().size(), 13u);
    simulatedPedal->clearReceived();

    model->refreshDisplayParams(PX::allSlots);

    EXPECT_EQ(slotsAskedFor(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const auto table = model->getDisplayTableCopy();
    ASSERT_EQ(table.size(), 9u) << "the table is emptied before the slots are asked for";
    for (const auto& slot : table)
        EXPECT_EQ(slot.params.size(), 2u);
    // The recorder was not cleared, so this covers the direct command for slot 12 as well as the
    // refresh.
    EXPECT_TRUE(delegate.events("displayParamsChanged").empty());
}

TEST_F(DisplayRefreshTest, AFullRefreshAsksForTheSelectedPatchsSlots)
{
    // Index 0 selects the patch, whose three slots replace the default of nine.
    model->setPatches({patchOfSlots(3)}, 0);

    model->refreshDisplayParams(PX::allSlots);

    EXPECT_EQ(slotsAskedFor(), (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_TRUE(delegate.events("displayParamsChanged").empty());
}

TEST_F(DisplayRefreshTest, ASingleSlotNotifiesOncePerEntryOnTheInputThread)
{
    model->setPatches({patchOfSlots(3)}, 0);

    model->refreshDisplayParams(1);

    // The reply for slot 1 carries two entries and each brings its own notice, so two are due.
    ASSERT_TRUE(delegate.waitFor("displayParamsChanged", 2));
    for (const auto& e : delegate.events("displayParamsChanged"))
    {
        EXPECT_EQ(e.thread, inputThread());
        EXPECT_EQ(e.patchName, "LIVE");
    }
    EXPECT_EQ(slotsAskedFor(), (std::vector<uint8_t>{1}));
    // Row 1 is the slot; entry 1 of its reply has the text "11". The leading 1 is fixed in the
    // reply and does not come from the slot.
    EXPECT_EQ(model->getDisplayTableCopy().at(1).params.at(1).text, "11");
}

TEST_F(DisplayRefreshTest, ASlotPastThePatchAsksForNothing)
{
    struct Case
    {
        std::string name;
        bool withPatch;
        uint8_t slot;
    };
    // Both cases use the first slot out of range. Without a patch the limit is nine, so slot 9 is
    // one too far; with three slots the valid ones are 0 to 2.
    for (const auto& c : std::vector<Case>{{"no patch, slot 9", false, 9}, {"three slots, slot 3", true, 3}})
    {
        SCOPED_TRACE(c.name);
        model->setPatches(c.withPatch ? std::vector<DevicePatch>{patchOfSlots(3)} : std::vector<DevicePatch>{}, 0);
        simulatedPedal->clearReceived();

        model->refreshDisplayParams(c.slot);

        // A request would be on its way by now; the queue stays empty.
        testkit::pumpMessagesFor(50);
        ASSERT_TRUE(backend->waitUntilIdle());
        EXPECT_TRUE(slotsAskedFor().empty());
    }
}

TEST_F(DisplayRefreshTest, ReadersKeepTheFullTableWhileAnotherFullRefreshRuns)
{
    model->setPatches({patchOfSlots(3)}, 0);
    model->refreshDisplayParams(PX::allSlots);
    ASSERT_EQ(model->getDisplayTableCopy().size(), 3u);

    // The second refresh's replies come late; until it ends the first one's table stays whole.
    const int fault =
        simulatedPedal->addFault(SimulatedPedal::Fault::delayingReplies(displayRequest, 60).forRequests(3));
    std::thread second([&] { model->refreshDisplayParams(PX::allSlots); });
    ASSERT_TRUE(simulatedPedal->waitForMessage(displayRequest));
    bool alwaysWhole = true;
    // The fault covers three requests, one per slot of the patch, so the table is sampled until
    // the last of them is hit.
    while (simulatedPedal->getFaultHits(fault) < 3)
    {
        const auto table = model->getDisplayTableCopy();
        // The size is tested before row 2 is read, because at() would throw on a shorter table.
        // The flag gathers the results, to be reported once after the join.
        alwaysWhole = alwaysWhole && table.size() == 3u && table.at(2).params.size() == 2u;
    }
    second.join();

    EXPECT_TRUE(alwaysWhole);
    const auto table = model->getDisplayTableCopy();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.at(2).params.at(1).text, "11");
}

// Three modules are used by the patches and a fourth by none. Only z has a mask32 bit the pedal's
// support lacks: 0x2 & 0x1 is 0, where the others have 0x1 & 0x1. Its mask64 does match, so one
// matching mask is not enough.
struct UsageCountTest : DeviceReplyTest
{
    static constexpr uint32_t model6E = 0x6E;

    void SetUp() override
    {
        DeviceReplyTest::SetUp();
        model->setModelId(model6E);
        x = model->addModuleOnDevice("UCX.VX2", 0x01000001);
        y = model->addModuleOnDevice("UCY.VX2", 0x02000002);
        z = model->addModuleOnDevice("UCZ.VX2", 0x03000003);
        unused = model->addModuleOnDevice("UCW.VX2", 0x04000004);
        for (auto* m : {x, y, z, unused})
        {
            m->compatibility.mask32 = 0x1;
            m->compatibility.mask64 = 0x1;
        }
        z->compatibility.mask32 = 0x2;

        CompatibilityInfo support;
        support.mask32 = 0x1;
        support.mask64 = 0x1;
        support.count = 4;
        model->setVxmSupport(support);

        // An empty optional means there is no list for that model, which is distinct from a list
        // without modules.
        model->setServerModuleLookup(
            [this](uint32_t modelId) -> std::optional<std::vector<VxmEffect*>>
            {
                if (modelId != model6E)
                    return std::nullopt;
                return std::vector<VxmEffect*>{x, y, z, unused};
            });

        DevicePatch first;
        // The ids 1 and 0 belong to none of the four modules, so they must add to no count and no
        // missing list.
        first.effectIds = {x->effectId, 1, y->effectId, 0};
        DevicePatch second;
        // x appears twice to tell a count of uses from a count of patches: 1 + 2 gives 3 uses in 2
        // patches.
        second.effectIds = {x->effectId, x->effectId, z->effectId};
        model->setPatches({first, second}, 0);
    }

    // Returns one list per patch, in patch order; an empty inner list means nothing is missing
    // from that patch.
    std::vector<std::vector<uint32_t>> missingLists() const
    {
        std::vector<std::vector<uint32_t>> lists;
        for (const auto& p : model->getPatchesCopy())
            lists.push_back(p.missingModules);
        return lists;
    }

    VxmEffect* x = nullptr;
    VxmEffect* y = nullptr;
    VxmEffect* z = nullptr;
    VxmEffect* unused = nullptr;
};

TEST_F(UsageCountTest, CountsEveryUseOverAllPatchesAndMarksModulesThePedalCannotRun)
{
    model->countFxUsage(true);

    model->withModel(
        [&]
        {
            EXPECT_EQ(x->usageCount, 3u) << "used once in the first patch and twice in the second";
            EXPECT_EQ(y->usageCount, 1u);
            EXPECT_EQ(z->usageCount, 1u);
            EXPECT_EQ(unused->usageCount, 0u);
            EXPECT_EQ(z->deviceStatus, VxmEffect::Incompatible);
            EXPECT_EQ(x->deviceStatus, VxmEffect::OnDevice);
        });
    // The incompatible module is listed as missing only for the second patch, the one that uses
    // it, although it was added as a module on the device.
    EXPECT_EQ(missingLists(), (std::vector<std::vector<uint32_t>>{{}, {z->effectId}}));

    ASSERT_TRUE(delegate.waitFor("effectListChanged", 1));
    EXPECT_TRUE(isNewThread(delegate.events("effectListChanged")[0].thread));
}

TEST_F(UsageCountTest, ALaterCountKeepsIncompatibleModulesAndListsRemovedOnes)
{
    model->countFxUsage(true);
    // Set by hand to act as a module that has gone since the first count. Only the first patch
    // uses y, so only that patch's list changes.
    model->withModel([&] { y->deviceStatus = VxmEffect::Removed; });

    model->countFxUsage(false);

    model->withModel([&] { EXPECT_EQ(z->deviceStatus, VxmEffect::Incompatible); });
    EXPECT_EQ(missingLists(), (std::vector<std::vector<uint32_t>>{{y->effectId}, {z->effectId}}));
    ASSERT_TRUE(delegate.waitFor("effectListChanged", 2));
}

// The mark is for one connection: the next pedal's check, by a pedal that can run the module, clears it.
TEST_F(UsageCountTest, APedalThatCanRunAModuleClearsTheMarkOfOneThatCouldNot)
{
    model->countFxUsage(true);
    model->withModel([&] { ASSERT_EQ(z->deviceStatus, VxmEffect::Incompatible); });

    CompatibilityInfo wider;
    // 0x3 includes z's bit: 0x2 & 0x3 is 0x2, so the repeated check passes. x needs only 0x1,
    // which both masks have, and keeps its status.
    wider.mask32 = 0x3;
    wider.mask64 = 0x1;
    wider.count = 4;
    model->setVxmSupport(wider);
    model->countFxUsage(true);

    model->withModel(
        [&]
        {
            EXPECT_EQ(z->deviceStatus, VxmEffect::New) << "not on this pedal yet, but it can run it";
            EXPECT_EQ(x->deviceStatus, VxmEffect::OnDevice);
        });
}

TEST_F(UsageCountTest, AModelTheServerDoesNotListCountsNothing)
{
    // The lookup knows only 0x6E and returns no list for 0x99. Nothing is then changed: even z,
    // whose mask does not fit the pedal, keeps its status.
    model->setModelId(0x99);

    model->countFxUsage(true);

    model->withModel(
        [&]
        {
            EXPECT_EQ(x->usageCount, 0u);
            EXPECT_EQ(z->deviceStatus, VxmEffect::OnDevice);
        });
    EXPECT_EQ(missingLists(), (std::vector<std::vector<uint32_t>>{{}, {}}));
    // The first patch uses x and y, yet without a list for the model neither can be resolved.
    EXPECT_TRUE(model->getServerEffects(model->getPatchesCopy()[0]).empty());
}

TEST_F(UsageCountTest, ServerEffectsFollowThePatchsIdsAndSkipUnknownOnes)
{
    DevicePatch patch;
    patch.effectIds = {y->effectId, 0, 0x7F000000, x->effectId, 1};

    // The order is the patch's, y before x, although the lookup lists x first. The ids 0,
    // 0x7F000000 and 1 match no module and leave no null entries behind.
    EXPECT_EQ(model->getServerEffects(patch), (std::vector<VxmEffect*>{y, x}));
}
} // namespace
} // namespace replytest
