/*
 * Checks the effect picker dialog against a simulated pedal: which types it offers for a slot,
 * what it sends when one is clicked, how the arrow keys move between its two lists and when it
 * closes by itself. pickerPedal builds the pedal's state, SetUp connects to it, and open shows a
 * picker that the tests drive with clicks and keys. A choice is then followed both in the pedal's
 * edit buffer and in the parameter messages that were received. The last test fills the device
 * model by hand instead.
 */
#include "tests/ui/TileTestSupport.h"
#include "ui/EffectPickerComponent.h"

#include <gtest/gtest.h>

namespace
{
using namespace tiletest;

// The top byte of an id is its category, which the picker's tree uses in decimal as a node type:
// 0x0B000051 >> 24 is 11, the category that pickerPedal locks.
constexpr uint32_t compId = 0x01000011;
constexpr uint32_t driveId = 0x02000021;
constexpr uint32_t delayId = 0x06000031;
constexpr uint32_t ampId = 0x0B000051;
constexpr uint32_t looperId = 0x1F000061;
constexpr uint32_t playerId = 0x1E000071;

// A pedal with modules of the three categories that have placement rules, whose first patch holds a
// looper in slot 1; the pedal's global flags lock category 11.
PedalState pickerPedal()
{
    pedalsetup::Options options;
    options.modules = {
        {compId, "COMP", "Comp"},    {driveId, "OVERDRV", "OverDrive"}, {delayId, "DELAY", "Delay"},
        {ampId, "AMPSIM", "AmpSim"}, {looperId, "LOOPER", "Looper"},    {playerId, "PLAYER", "Player"},
    };
    auto state = pedalsetup::build(options);
    state.product.dspCapacity = 200;
    state.globals.globalFlag1 = 0;

    standins::PatchDescription patch;
    patch.name = "PICKER";
    // The index is the slot: compId in slot 0, looperId in slot 1, delayId in slot 2. The
    // placement expectations depend on this order.
    patch.effectIds = {compId, looperId, delayId};
    patch.patchParams[5] = 1u << 1;
    for (size_t i = 0; i < 4; ++i)
        patch.patchParams[8 + i] = static_cast<uint32_t>(i);
    putPatch(state, 0, patch);
    return state;
}

class PickerTest : public ConnectedTest
{
protected:
    void SetUp() override
    {
        setPedal(pickerPedal());
        connectAndEdit();
    }

    void TearDown() override
    {
        // Destroying the picker first takes its window off the desktop while the device it was
        // given still exists.
        picker = nullptr;
        closeDialogs();
    }

    EffectPickerComponent& open(uint32_t effectId, uint32_t slot)
    {
        picker = std::make_unique<EffectPickerComponent>(device, effectId, slot);
        // Only a component that is showing can grab the keyboard focus, so the arrow key test
        // needs the picker in a real window.
        picker->addToDesktop(0);
        picker->setVisible(true);
        settle();
        return *picker;
    }

    // The type node of the id in the picker's tree.
    juce::ValueTree typeNode(uint32_t effectId)
    {
        // Walks two levels, categories and then their types. The id is compared as a 64-bit value
        // because a signed 32-bit one could not hold ids from 0x80000000 up. An unknown id gives
        // an invalid tree.
        const auto& tree = picker->getCategoryModel().tree;
        for (int c = 0; c < tree.getNumChildren(); ++c)
            for (int t = 0; t < tree.getChild(c).getNumChildren(); ++t)
                if (static_cast<juce::int64>(tree.getChild(c).getChild(t).getProperty("effectId")) == effectId)
                    return tree.getChild(c).getChild(t);
        return {};
    }

    void clickRow(juce::ListBox& list, int row)
    {
        auto* found = rowComponent(list, row);
        // A fatal assertion leaves only this helper: the calling test is marked as failed but
        // carries on.
        ASSERT_NE(found, nullptr);
        click(*found);
        settle();
    }

    // The row of a category in the left list, and of a type in the right one once its category is shown.
    int categoryRow(uint32_t effectId)
    {
        // -1 is no valid row, so a search that leaves it untouched cannot pass for row 0.
        int category = -1, type = -1;
        picker->findEffectRow(effectId, category, type);
        return category;
    }
    int typeRow(uint32_t effectId)
    {
        int category = -1, type = -1;
        picker->findEffectRow(effectId, category, type);
        return type;
    }

    // Picks out the messages that change a slot's effect: byte 7 is the slot and byte 8 the field,
    // where 1 is the effect id, as in paramMessage(0, 1, delayId). The length test comes first so
    // that both bytes exist.
    std::vector<MidiBytes> typeChanges()
    {
        std::vector<MidiBytes> changes;
        for (const auto& m : receivedMatching(anyParamMessage))
            if (m.size() > 8 && m[7] < 9 && m[8] == 1)
                changes.push_back(m);
        return changes;
    }

    std::unique_ptr<EffectPickerComponent> picker;
};

TEST_F(PickerTest, TypesAreOfferedByThePlacementRulesAndAChosenOneGoesToThePedal)
{
    open(compId, 0);

    struct Case
    {
        uint32_t effectId;
        bool enabled;
    };
    // The picker is open for slot 0. looperId is refused because slot 1 already holds it and ampId
    // because its category is locked, while delayId stays on offer although slot 2 holds it.
    const std::vector<Case> cases{
        {0, true},      {compId, true},    {driveId, true},  {delayId, true},
        {ampId, false}, {looperId, false}, {playerId, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.effectId);
        const auto node = typeNode(c.effectId);
        ASSERT_TRUE(node.isValid());
        EXPECT_EQ(static_cast<bool>(node.getProperty("enabled")), c.enabled);
        EXPECT_EQ(node.getParent().getType().toString(), juce::String(c.effectId >> 24)) << "grouped by category";
    }
    EXPECT_EQ(typeNode(0).getParent().getProperty("name").toString(), "BYPASS");
    EXPECT_FALSE(typeNode(0).hasProperty("load")) << "Bypass shows no load";
    // The module's load of 12.5 on a pedal of capacity 200 is 6.25 percent, shown without its fraction.
    EXPECT_EQ(typeNode(compId).getProperty("load").toString(), "6%");

    // Opened on its own effect: that row is chosen, and nothing was sent.
    EXPECT_EQ(picker->getCategoryList().getSelectedRow(), categoryRow(compId));
    EXPECT_EQ(picker->getTypeList().getSelectedRow(), typeRow(compId));
    EXPECT_TRUE(typeChanges().empty());

    // A greyed type is selected but sends nothing.
    const int previousChoice = picker->getTypeModel().chosenRow;
    clickRow(picker->getCategoryList(), categoryRow(looperId));
    // Showing another category leaves no type selected, so the selection tested next can only come
    // from the click on the type.
    EXPECT_EQ(picker->getTypeList().getNumSelectedRows(), 0);
    clickRow(picker->getTypeList(), typeRow(looperId));
    EXPECT_EQ(picker->getTypeList().getSelectedRow(), typeRow(looperId));
    // The list selection follows the click, but chosenRow keeps the last accepted choice and must
    // not move for a refused type.
    EXPECT_EQ(picker->getTypeModel().chosenRow, previousChoice);
    // That nothing was sent can only be judged once the backend is idle; an earlier look could
    // miss a message still under way.
    backend->waitUntilIdle();
    EXPECT_TRUE(typeChanges().empty());

    saveArtefact(uitest::snapshot(*picker), "picker.png");

    // An enabled one is placed in the slot at once.
    clickRow(picker->getCategoryList(), categoryRow(delayId));
    clickRow(picker->getTypeList(), typeRow(delayId));
    ASSERT_TRUE(testkit::waitUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 0, 1) == delayId; }, 3000));
    // Exactly one message also shows that the click on the category sent nothing by itself.
    ASSERT_EQ(typeChanges().size(), 1u);
    EXPECT_EQ(typeChanges()[0], paramMessage(0, 1, delayId));
}

TEST_F(PickerTest, AnEffectNotOnThePedalPreselectsBypassAndArrowsMoveBetweenTheLists)
{
    // No module has this id, so both lists fall back to their first row. The fallback is display
    // only: it must not overwrite slot 2 with Bypass.
    open(0x09FFFFFF, 2);
    EXPECT_EQ(picker->getCategoryList().getSelectedRow(), 0);
    EXPECT_EQ(picker->getTypeList().getSelectedRow(), 0);
    EXPECT_EQ(picker->getTypeModel().tree.getProperty("name").toString(), "BYPASS");
    backend->waitUntilIdle();
    EXPECT_TRUE(typeChanges().empty());

    clickRow(picker->getCategoryList(), categoryRow(driveId));
    picker->getCategoryList().grabKeyboardFocus();
    EXPECT_TRUE(picker->keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_TRUE(picker->getTypeList().hasKeyboardFocus(true));
    // The right arrow selects as well as moves. Row 0 of category 2 is its only module, driveId,
    // and the wait below shows that this selection alone places it in slot 2.
    EXPECT_EQ(picker->getTypeList().getSelectedRow(), 0);
    settle();
    ASSERT_TRUE(testkit::waitUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 2, 1) == driveId; }, 3000));

    EXPECT_TRUE(picker->keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_TRUE(picker->getCategoryList().hasKeyboardFocus(true));
    // False means the key was not consumed, which leaves it to other handlers.
    EXPECT_FALSE(picker->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
}

TEST_F(PickerTest, TheDialogClosesWhenItsSlotBecomesTheSecondHalfOfAnEffect)
{
    TileRow row(device);
    ASSERT_GE(row.size(), 2u);
    auto& tile = row.tile(1);
    click(tile.getTypeButton());
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 1; }, 2000));
    ASSERT_TRUE(tile.pickerOpen);

    // Patch 2 starts with a two-slot effect: slot 1 is its second half.
    ASSERT_TRUE(pedal.selectPatchOnPedal(2));
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            // An id of 1 in slot 1 marks the second half. Waiting for it first separates a late
            // patch change from a dialog that fails to close.
            const auto selected = device.getSelectedPatch();
            return selected != nullptr && selected->effectIds.size() > 1 && selected->effectIds[1] == 1;
        },
        3000));
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 0; }, 1500));
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return !tile.pickerOpen; }, 500));
}

class PickerModelTest : public ModelTest
{
};

TEST_F(PickerModelTest, APedalWithoutCapacityShowsNoLoadRatherThanDividingByZero)
{
    device.addModule("NOCAP.vx2", 0x07000500, 0, {});
    device.setDspCapacity(0);
    EffectPickerComponent picker(device, 0x07000500, 0);
    // Child 0 is the Bypass category, so the module's own category, 7, is child 1.
    const auto category = picker.getCategoryModel().tree.getChild(1);
    ASSERT_EQ(category.getNumChildren(), 1);
    EXPECT_FALSE(category.getChild(0).hasProperty("load"));
}
} // namespace
