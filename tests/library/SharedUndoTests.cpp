/*
 * Runs small actions and ValueTree edits through the application's one undo manager and checks
 * that it keeps a single undo level. The manager outlives each test, so the fixture clears its
 * history before and after. Each step has to begin its own transaction, or its actions would join
 * the one before.
 */
#include "library/SharedUndo.h"

#include <gtest/gtest.h>

namespace
{
// Sets one slot of a list to a value; counts 10 units, as every library action does.
class SetSlotAction : public juce::UndoableAction
{
public:
    SetSlotAction(std::vector<int>& target, size_t index, int value) : slots(target), slot(index), newValue(value) {}

    bool perform() override
    {
        // Read when the action runs and not when it is made, so the value saved is the one
        // actually replaced. The slot must lie within the list, as the index is unchecked.
        oldValue = slots[slot];
        slots[slot] = newValue;
        return true;
    }

    bool undo() override
    {
        slots[slot] = oldValue;
        return true;
    }

    int getSizeInUnits() override { return 10; }

private:
    // Refers to the fixture's list, so no action may stay in the shared history once the fixture
    // is gone.
    std::vector<int>& slots;
    size_t slot;
    int newValue;
    int oldValue = 0;
};

class SharedUndoTest : public ::testing::Test
{
protected:
    void SetUp() override { undo()->clearUndoHistory(); }
    void TearDown() override { undo()->clearUndoHistory(); }

    static juce::UndoManager* undo() { return SharedUndo::getUndoManager(); }

    // The manager takes ownership of the new action.
    void change(size_t slot, int value) { undo()->perform(new SetSlotAction(slots, slot, value)); }

    std::vector<int> slots = std::vector<int>(4, 0);
};
} // namespace

TEST_F(SharedUndoTest, EveryCallerGetsTheSameManager)
{
    EXPECT_NE(undo(), nullptr);
    EXPECT_EQ(SharedUndo::getUndoManager(), undo());
}

TEST_F(SharedUndoTest, OnlyTheNewestTransactionCanBeUndone)
{
    undo()->beginNewTransaction();
    change(0, 1);
    undo()->beginNewTransaction();
    change(1, 2);

    ASSERT_TRUE(undo()->undo());
    EXPECT_EQ(slots, (std::vector<int>{1, 0, 0, 0}));

    // The first transaction was dropped when the second came in, so slot 0 keeps its 1.
    EXPECT_FALSE(undo()->canUndo());
    EXPECT_FALSE(undo()->undo());
    EXPECT_EQ(slots, (std::vector<int>{1, 0, 0, 0}));
}

TEST_F(SharedUndoTest, OneTransactionOfSeveralActionsIsUndoneWhole)
{
    undo()->beginNewTransaction();
    change(0, 5);
    undo()->beginNewTransaction();
    // Four actions of 10 units each stay together as one step, and a single undo takes 10 to 13
    // back to 5, 0, 0, 0.
    for (size_t slot = 0; slot < slots.size(); ++slot)
        change(slot, (int)slot + 10);

    ASSERT_TRUE(undo()->undo());
    EXPECT_EQ(slots, (std::vector<int>{5, 0, 0, 0}));
    EXPECT_FALSE(undo()->canUndo());
}

TEST_F(SharedUndoTest, ValueTreeEditsShareTheSingleLevel)
{
    juce::ValueTree pool("Pool");
    undo()->beginNewTransaction();
    pool.setProperty("name", "first", undo());
    undo()->beginNewTransaction();
    pool.setProperty("name", "second", undo());

    ASSERT_TRUE(undo()->undo());
    EXPECT_EQ(pool["name"].toString(), "first");
    EXPECT_FALSE(undo()->canUndo());
}
