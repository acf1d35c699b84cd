/*
 * Tests the page that lists a pedal's patches beside the patch pool, from gestures on its lists
 * and buttons down to what a simulated pedal ends up holding. The fixture builds the main content,
 * waits for the connection and opens the Patch tab; its helpers turn clicks and drops into calls
 * on the page's components. Writes travel through the message loop, so a test acts, pumps until
 * the pedal's state matches, and settles before it goes on. What was written is judged by the
 * pedal's own blocks, not by what the list shows. One table test checks the reordering arithmetic
 * alone, with neither window nor pedal.
 */
#include "library/PatchPoolStore.h"
#include "library/SharedUndo.h"
#include "standins/PedalPatchBlock.h"
#include "tests/ui/TileTestSupport.h"
#include "ui/MainContentComponent.h"
#include "ui/MainWindow.h"
#include "ui/PXDialogComponent.h"
#include "ui/PatchPageComponent.h"

#include <gtest/gtest.h>

namespace
{
using namespace tiletest;

// The faults in these tests are hung on this pattern, so a patch write can be made to fail while
// requests outside the pattern are answered as before. They are added after SetUp, which leaves
// the connection itself undisturbed.
const MessagePattern patchDataWrite = pedalwire::commandRequest({0x45});

// The user's flows on the Patch page of the real main content: the pedal connects through the demo
// service and the Patch tab is chosen.
class PatchPageTest : public ConnectedTest
{
protected:
    void SetUp() override
    {
        // The undo manager is shared by the whole process, so steps left by an earlier test would
        // still be there. The check that nothing is left to undo after one undo relies on this.
        SharedUndo::getUndoManager()->clearUndoHistory();
        content = std::make_unique<MainContentComponent>(*server, device);
        content->setBounds(0, 0, MainContentComponent::initialWidth, MainContentComponent::initialHeight);
        content->addToDesktop(0);
        content->setVisible(true);
        // Has to come before the pumping below: the connection is made through the message loop,
        // and once that has run the button may be enabled.
        ASSERT_FALSE(page().getBackupButton().isEnabled()) << "greyed until the pedal connects";
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 10000));
        content->getNavBar().getTabButton(NavBarComponent::patchTabIndex).triggerClick();
        ASSERT_TRUE(testkit::pumpMessagesUntil(
            [&] { return page().isVisible() && list().getNumRows() == (int)pedal.getState().patches.size(); }, 3000));
        settle();
        pedal.clearReceived();
    }

    // Dialogs go first, while the page that opened them still exists; the content then leaves the
    // desktop before it is destroyed.
    void TearDown() override
    {
        closeDialogs();
        content->removeFromDesktop();
        content = nullptr;
    }

    // The cast is to a reference, so a page of another type at index 1 throws std::bad_cast
    // instead of handing out a null pointer.
    PatchPageComponent& page() { return dynamic_cast<PatchPageComponent&>(content->getPage(1)); }
    PatchListComponent& list() { return page().getPatchList(); }
    PatchPoolComponent& pool() { return page().getPatchPool(); }

    // Reads the names out of the pedal's stored blocks, so a list that only looks right does not
    // satisfy a test.
    std::vector<std::string> pedalNames() const
    {
        std::vector<std::string> names;
        for (const auto& block : pedal.getState().patches)
        {
            // A block that does not parse still takes its place as "?", which keeps the positions
            // of the others and shows up in the failure message.
            const auto fixture = pedalpatch::parseBlock(block);
            names.push_back(fixture ? pedalpatch::nameOf(*fixture) : std::string("?"));
        }
        return names;
    }

    // What a patch is to its user: name and every chunk (comments in both languages, chain, values).
    static std::vector<std::string> describe(const MidiBytes& block)
    {
        std::vector<std::string> parts;
        // A block that does not parse gives an empty list. That differs from every block that
        // does, since those have at least their name as an entry.
        if (const auto fixture = pedalpatch::parseBlock(block))
        {
            parts.push_back(pedalpatch::nameOf(*fixture));
            for (const auto& chunk : fixture->chunks)
                parts.push_back(chunk.tag + ":" + std::string(chunk.payload.begin(), chunk.payload.end()));
        }
        return parts;
    }

    // Compares the whole table, so a reorder counts as done only when every slot holds its
    // expected name, not when the first moved patch arrives.
    bool waitForPedalNames(const std::vector<std::string>& expected, int ms = 5000)
    {
        return testkit::pumpMessagesUntil([&] { return pedalNames() == expected; }, ms);
    }

    juce::Rectangle<int> rowBounds(int row) { return list().getRowPosition(row, true); }

    // Clicks the row's number cell through the table's own row component; extra rows with Ctrl held.
    void clickRow(int row, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // The table has components only for rows in view, hence the check for null. The assertion
        // leaves just this helper; the calling test runs on with the failure recorded.
        auto* rowComponent = list().getComponentForRowNumber(row);
        ASSERT_NE(rowComponent, nullptr) << "row " << row << " is not on screen";
        const juce::Point<float> at(20.0f, (float)rowComponent->getHeight() / 2.0f);
        // The release carries the same modifier keys without the button and the same point as the
        // press, so the row sees a plain click and not a drag.
        rowComponent->mouseDown(mouseAt(*rowComponent, at, mods));
        rowComponent->mouseUp(mouseAt(*rowComponent, at, mods.withoutMouseButtons(), at));
    }

    void selectRows(const std::vector<int>& rows)
    {
        // The first click is a plain one and replaces whatever was selected; the later ones carry
        // the command modifier and add to it. For {2, 3}, row 2 is clicked plainly and row 3 with
        // the modifier. An empty list clicks nothing and leaves the selection as it was.
        for (size_t i = 0; i < rows.size(); ++i)
            clickRow(rows[i], i == 0 ? juce::ModifierKeys::leftButtonModifier
                                     : juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier |
                                                          juce::ModifierKeys::commandModifier));
        settle();
    }

    // A drag of the description over the list to a point, then dropped there, through its own handlers.
    void dropOnList(const juce::String& description, juce::Point<int> at)
    {
        juce::DragAndDropTarget::SourceDetails details(description, &list(), at);
        // Asked first, as the drag container does: a target that declines the description gets no
        // enter, move or drop. On refusal the helper returns without dropping.
        ASSERT_TRUE(list().isInterestedInDragSource(details));
        list().itemDragEnter(details);
        list().itemDragMove(details);
        list().itemDropped(details);
    }

    // A point in the upper or lower half of a row, in the list's coordinates.
    juce::Point<int> inRow(int row, bool lowerHalf)
    {
        // Takes the point a quarter or three quarters of the way down, well clear of the middle
        // where the nearest boundary changes. For a row of height 20 that is 5 or 15 pixels below
        // its top.
        const auto bounds = rowBounds(row);
        return {bounds.getCentreX(), bounds.getY() + bounds.getHeight() * (lowerHalf ? 3 : 1) / 4};
    }

    void backupAll()
    {
        page().getBackupButton().triggerClick();
        settle();
    }

    static int countPatches(const juce::ValueTree& node)
    {
        // Counts leaves only: a node with children adds what its children hold and nothing for
        // itself. A backup group of ten patches therefore counts as ten, not eleven.
        int count = node.hasType("Patch") && node.getNumChildren() == 0 ? 1 : 0;
        for (int i = 0; i < node.getNumChildren(); ++i)
            count += countPatches(node.getChild(i));
        return count;
    }

    // A new backup is appended, so the last child is the newest group. With an empty pool the
    // index is -1 and the result is an invalid tree, which the callers check for.
    juce::ValueTree lastGroup() { return pool().getPoolTree().getChild(pool().getPoolTree().getNumChildren() - 1); }

    std::unique_ptr<MainContentComponent> content;
};

TEST(PatchListReorder, TheSelectedRowsMoveAsOneBlockToTheInsertionIndex)
{
    struct Case
    {
        std::vector<int> selected;
        int insertion;
        std::vector<uint32_t> order;
    };
    // The insertion index counts rows of the table before anything is taken out. With {0, 1}
    // dropped at 4, rows 2 and 3 close up and the block follows them: 2, 3, 0, 1, 4, 5. Rows that
    // were apart, as in {0, 5} at 3, come together in table order, and {4} at 4 changes nothing.
    // Index 6 is the end of a table of six.
    const std::vector<Case> cases = {
        {{2, 3}, 0, {2, 3, 0, 1, 4, 5}}, {{0, 1}, 4, {2, 3, 0, 1, 4, 5}}, {{4}, 4, {0, 1, 2, 3, 4, 5}},
        {{5}, 0, {5, 0, 1, 2, 3, 4}},    {{0, 5}, 3, {1, 2, 0, 5, 3, 4}}, {{1, 3, 4}, 6, {0, 2, 5, 1, 3, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.selected) + " at " + std::to_string(c.insertion));
        std::vector<DevicePatch> table(6);
        // Each patch carries its starting position as its index, so the result can be read as a
        // permutation.
        for (uint32_t i = 0; i < table.size(); ++i)
            table[i].index = i;
        const auto reordered = PatchListComponent::reorderedPatches(table, c.selected, c.insertion);
        std::vector<uint32_t> order;
        for (const auto& patch : reordered)
            order.push_back(patch.index);
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(PatchPageTest, DraggingRowsReordersThePedalsPatchesAndOneUndoPutsThemBack)
{
    const auto before = pedalNames();
    ASSERT_GE(before.size(), 5u);
    auto expected = before;
    std::rotate(expected.begin(), expected.begin() + 2, expected.begin() + 4); // 2, 3, 0, 1, 4, ...

    selectRows({2, 3});
    // Two pixels below the top of row 0 is nearest its upper boundary, so the insertion index is 0
    // and both rows go to the front.
    dropOnList("PatchListRows", {rowBounds(0).getCentreX(), rowBounds(0).getY() + 2});
    ASSERT_TRUE(waitForPedalNames(expected)) << ::testing::PrintToString(pedalNames());
    settle();
    // The selection is dropped after a reorder, since the same row numbers now stand for other
    // patches.
    EXPECT_EQ(list().getNumSelectedRows(), 0);
    EXPECT_EQ(list().getRows()[0].name, expected[0]);

    // The Edit menu's Undo, as the user chooses it while the Patch page shows.
    ASSERT_TRUE(content->perform(juce::ApplicationCommandTarget::InvocationInfo(AppCommandIds::undo)));
    ASSERT_TRUE(waitForPedalNames(before)) << ::testing::PrintToString(pedalNames());
    settle();
    // The history was empty when the test began, so nothing left here means the whole reorder was
    // one undo step, however many patches it wrote.
    EXPECT_FALSE(SharedUndo::getUndoManager()->canUndo());
}

TEST_F(PatchPageTest, AReorderThatFailsPartWayLeavesTheListAsThePedalHoldsIt)
{
    const auto before = pedalNames();
    // The second matching write is answered with an error, so the reorder stops with one patch
    // already stored and the table half changed.
    pedal.addFault(SimulatedPedal::Fault::answeringError(patchDataWrite, 1).atRequest(2));

    selectRows({2, 3});
    dropOnList("PatchListRows", inRow(0, false));
    // The user hears of it, and the list comes to show what the pedal holds, not what the drop wished.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            std::vector<std::string> shown;
            for (const auto& row : list().getRows())
                shown.push_back(row.name);
            // Both conditions are needed: list and pedal also agree before the first write, so the
            // error dialog is what tells that the reorder has ended.
            return shown == pedalNames() && numModal() > 0;
        },
        10000))
        << ::testing::PrintToString(pedalNames());
    EXPECT_NE(pedalNames(), before) << "the first write went through";
}

TEST_F(PatchPageTest, TheDropMarkerFollowsTheRowBoundaryNearestThePointer)
{
    selectRows({1});
    struct Case
    {
        int row;
        bool lowerHalf;
        int insertion;
    };
    // Insertion indexes are boundaries, not rows: the lower half of row 5 belongs to boundary 6
    // and its upper half to 5. Row 0 covers the top of the table, where the index must not fall
    // below 0.
    for (const auto& c : std::vector<Case>{{5, true, 6}, {5, false, 5}, {0, false, 0}, {0, true, 1}})
    {
        SCOPED_TRACE(std::to_string(c.row) + (c.lowerHalf ? " lower" : " upper"));
        juce::DragAndDropTarget::SourceDetails details("PatchListRows", &list(), inRow(c.row, c.lowerHalf));
        list().itemDragEnter(details);
        EXPECT_EQ(list().getDropRow(), c.insertion);
        list().itemDragExit(details);
        // -1 stands for no marker. Leaving the list has to reset it, or the line would stay drawn
        // after the pointer has gone.
        EXPECT_EQ(list().getDropRow(), -1);
    }
}

TEST_F(PatchPageTest, BackupAllThenRestoreAllPutsBackExactlyWhatWasBackedUp)
{
    const auto state = pedal.getState();
    // Taken before the backup as parsed contents, so the comparison at the end covers names,
    // comments and values and not just the order.
    std::vector<std::vector<std::string>> backedUp;
    for (const auto& block : state.patches)
        backedUp.push_back(describe(block));

    backupAll();
    const auto group = lastGroup();
    ASSERT_TRUE(group.isValid());
    EXPECT_EQ(group.getNumChildren(), (int)state.patches.size());
    EXPECT_TRUE(group.getProperty("name").toString().startsWith("Backup_"));
    EXPECT_TRUE(PatchPoolStore::getIndexFile().existsAsFile());

    // The pedal's patches change: the first two swap places.
    selectRows({1});
    // Row 1 goes to insertion index 0, so slot 0 comes to hold what was backed up from slot 1.
    // Without a change like this the restore would have nothing to prove.
    dropOnList("PatchListRows", inRow(0, false));
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return describe(pedal.getState().patches[0]) == backedUp[1]; }));
    settle();

    // The backup group chosen in the focused pool offers Restore All in place of Backup All.
    auto* item = pool().findItem(group);
    ASSERT_NE(item, nullptr);
    pool().getTreeView().grabKeyboardFocus();
    item->setSelected(true, true);
    settle();
    ASSERT_TRUE(page().getRestoreButton().isVisible());
    EXPECT_FALSE(page().getBackupButton().isVisible());

    page().getRestoreButton().triggerClick();
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            const auto now = pedal.getState();
            // Looks at every slot on each round; one that is still to be written sends the wait
            // round again.
            for (size_t i = 0; i < backedUp.size(); ++i)
                if (describe(now.patches[i]) != backedUp[i])
                    return false;
            return true;
        },
        10000));
    settle();
    EXPECT_EQ(numModal(), 0) << "the restore's notice closes when it ends";
}

TEST_F(PatchPageTest, ARestoreThatFailsPartWayIsReportedAndTheBackupStaysWhole)
{
    backupAll();
    const auto group = lastGroup();
    ASSERT_TRUE(group.isValid());
    // The index text and the number of files are taken before the failing restore, to be compared
    // afterwards.
    const auto index = PatchPoolStore::getIndexFile().loadFileAsString();
    juce::Array<juce::File> files;
    PatchPoolStore::getPatchesFolder().findChildFiles(files, juce::File::findFiles, true, "*.dqpt");
    ASSERT_EQ(files.size(), group.getNumChildren());

    // The third write fails, after two patches of the backup have already gone to the pedal.
    pedal.addFault(SimulatedPedal::Fault::answeringError(patchDataWrite, 1).atRequest(3));
    pool().getTreeView().grabKeyboardFocus();
    pool().findItem(group)->setSelected(true, true);
    settle();
    page().getRestoreButton().triggerClick();

    // The user is told; the progress notice has gone.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            auto* manager = juce::ModalComponentManager::getInstance();
            // Looks through all modal windows and at the message text, since the progress notice
            // is a dialog too and may not have closed yet.
            for (int i = 0; i < manager->getNumModalComponents(); ++i)
                if (auto* window = dynamic_cast<juce::DialogWindow*>(manager->getModalComponent(i)))
                    if (auto* dialog = dynamic_cast<PXDialogComponent*>(window->getContentComponent()))
                        if (dialog->getMessage().contains("fail"))
                            return true;
            return false;
        },
        10000));
    closeDialogs();
    settle();

    juce::Array<juce::File> after;
    PatchPoolStore::getPatchesFolder().findChildFiles(after, juce::File::findFiles, true, "*.dqpt");
    EXPECT_EQ(after.size(), files.size());
    EXPECT_EQ(PatchPoolStore::getIndexFile().loadFileAsString(), index);
    EXPECT_EQ(lastGroup().getNumChildren(), group.getNumChildren());
}

TEST_F(PatchPageTest, APoolSelectionDroppedOnARowIsWrittenFromThatRow)
{
    backupAll();
    const auto group = lastGroup();
    const auto backup = pedal.getState().patches;
    // The pool's first three patches of the backup (pedal patches 0, 1 and 2).
    pool().getTreeView().grabKeyboardFocus();
    auto* groupItem = pool().findItem(group);
    ASSERT_NE(groupItem, nullptr);
    groupItem->setOpen(true);
    // The first item replaces the old selection and the next two are added to it. The group was
    // opened above so that its rows are there to select.
    for (int i = 0; i < 3; ++i)
        groupItem->getSubItem(i)->setSelected(true, i == 0);
    settle();
    ASSERT_EQ(pool().getNumSelected(), 3);

    // Lower half of row 5: insertion index 6, rows 5 to 7 outlined and written.
    juce::DragAndDropTarget::SourceDetails details("PatchPoolItem", &pool(), inRow(5, true));
    ASSERT_TRUE(list().isInterestedInDragSource(details));
    list().itemDragEnter(details);
    EXPECT_EQ(list().getDropRow(), 6);
    // The count comes from the pool's selection, so the outline covers as many rows as will be
    // written.
    EXPECT_EQ(list().getDropCount(), 3);
    list().itemDropped(details);

    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            const auto now = pedal.getState().patches;
            // Writing starts at the row above the insertion index: index 6 gives row 5, and three
            // patches fill rows 5, 6 and 7.
            return describe(now[5]) == describe(backup[0]) && describe(now[6]) == describe(backup[1]) &&
                   describe(now[7]) == describe(backup[2]);
        },
        10000));
    settle();
    // The rows on either side, 4 and 8, must keep their patches: a start or count wrong by one
    // would show here.
    EXPECT_EQ(describe(pedal.getState().patches[4]), describe(backup[4]));
    EXPECT_EQ(describe(pedal.getState().patches[8]), describe(backup[8]));
}

TEST_F(PatchPageTest, APatchFileDroppedFromOutsideIsImportedIntoTheRow)
{
    const auto backup = pedal.getState().patches;
    // A patch file as another user would send it: patch 7 of this pedal, written outside the pool.
    testkit::ScopedTempFolder desktop;
    const auto patches = device.getPatchesCopy();
    const auto file = PatchPoolStore::writePatchFile(patches[7], desktop.get(), false, {});
    ASSERT_TRUE(file.existsAsFile());

    const juce::StringArray files(file.getFullPathName());
    // One file of another kind makes the list decline the whole drag, rather than taking just the
    // patch file from it.
    EXPECT_FALSE(list().isInterestedInFileDrag(juce::StringArray{file.getFullPathName(), "/tmp/readme.txt"}));
    ASSERT_TRUE(list().isInterestedInFileDrag(files));
    const auto at = inRow(2, true); // insertion index 3: written into row 2
    list().fileDragEnter(files, at.x, at.y);
    list().filesDropped(files, at.x, at.y);
    // The notice is open as soon as the drop handler returns, before any message is pumped.
    EXPECT_TRUE(list().isImportDialogOpen());

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return describe(pedal.getState().patches[2]) == describe(backup[7]); },
                                           10000));
    // The pedal holds the patch before the notice has closed, so the closing is waited for
    // separately.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !list().isImportDialogOpen() && numModal() == 0; }, 5000));
    EXPECT_EQ(describe(pedal.getState().patches[1]), describe(backup[1]));
}

TEST_F(PatchPageTest, AnImportThePedalRefusesClosesItsNoticeAndSaysSo)
{
    testkit::ScopedTempFolder desktop;
    const auto file = PatchPoolStore::writePatchFile(device.getPatchesCopy()[7], desktop.get(), false, {});
    const juce::StringArray files(file.getFullPathName());
    const auto before = pedal.getState().patches[2];
    pedal.addFault(SimulatedPedal::Fault::answeringError(patchDataWrite, 1));

    const auto at = inRow(2, true);
    list().fileDragEnter(files, at.x, at.y);
    list().filesDropped(files, at.x, at.y);
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            // The notice must be gone first; only then does a modal dialog count as the report of
            // the failure.
            if (list().isImportDialogOpen())
                return false;
            auto* manager = juce::ModalComponentManager::getInstance();
            for (int i = 0; i < manager->getNumModalComponents(); ++i)
                if (auto* window = dynamic_cast<juce::DialogWindow*>(manager->getModalComponent(i)))
                    if (auto* dialog = dynamic_cast<PXDialogComponent*>(window->getContentComponent()))
                        return dialog->getMessage().startsWith("Importing the patch files failed");
            return false;
        },
        10000));
    // Compares the raw blocks, so even a change that leaves the parsed content alike would be
    // seen.
    EXPECT_EQ(pedal.getState().patches[2], before);
}

TEST_F(PatchPageTest, RowsDraggedOutBecomePatchFilesOrANumberedGroupFolder)
{
    const auto names = pedalNames();
    selectRows({4});
    const auto first = page().exportSelectedRows();
    // Exports the same selection again while the first file is still in the export folder, so the
    // two names would clash if they came from the patch name alone.
    const auto second = page().exportSelectedRows();
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(first[0], second[0]) << "a second drag of the same patch gets a file of its own";
    for (const auto& path : {first[0], second[0]})
    {
        const juce::File file(path);
        EXPECT_TRUE(file.existsAsFile());
        EXPECT_EQ(file.getParentDirectory(), PatchPoolComponent::getExportFolder());
        EXPECT_TRUE(file.hasFileExtension(".dqpt"));
    }
    EXPECT_TRUE(juce::File(first[0]).getFileName().startsWith(juce::String(names[4]).trim()));

    selectRows({1, 2, 3});
    const auto folder = page().exportSelectedRows();
    ASSERT_EQ(folder.size(), 1);
    const juce::File group(folder[0]);
    EXPECT_TRUE(group.isDirectory());
    EXPECT_TRUE(group.getFileName().startsWith("New Patch Group "));
    juce::StringArray inside;
    for (const auto& entry : group.findChildFiles(juce::File::findFiles, false, "*.dqpt"))
        inside.add(entry.getFileName());
    // The file system gives entries in no set order. Sorting by name puts the numbers 1 to 3 in
    // the order the loop expects.
    inside.sort(false);
    ASSERT_EQ(inside.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(inside[i].startsWith(juce::String(i + 1) + " - ")) << inside[i];

    // Starts as false, so the check below shows that the page set it.
    bool canMove = false;
    juce::StringArray dropped;
    EXPECT_TRUE(page().shouldDropFilesWhenDraggedExternally({"PatchListRows", &list(), {}}, dropped, canMove));
    EXPECT_TRUE(canMove);
}

TEST_F(PatchPageTest, TheRowMenuOffersReadingOnlyWithAPoolSelectionAndUndoOnlyWithHistory)
{
    auto enabled = [&](int id)
    {
        // Builds a new menu on each call, because entries are enabled or greyed when the menu is
        // made. An id that the menu lacks reads as disabled.
        const auto menu = list().createContextMenu();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().itemID == id)
                return it.getItem().isEnabled;
        return false;
    };
    EXPECT_TRUE(enabled(PatchListComponent::saveToPoolItem));
    EXPECT_FALSE(enabled(PatchListComponent::readFromPoolItem));
    EXPECT_FALSE(enabled(PatchListComponent::undoItem));
    EXPECT_TRUE(enabled(PatchListComponent::propertiesItem));

    // "Save to Patch Pool" on two selected rows adds both to the pool, in row order.
    const auto names = pedalNames();
    selectRows({6, 3});
    const int before = countPatches(pool().getPoolTree());
    // The menu is opened on row 3, which is part of the selection, so the choice applies to both
    // selected rows and not to row 3 alone.
    list().menuItemChosen(PatchListComponent::saveToPoolItem, 3);
    settle();
    EXPECT_EQ(countPatches(pool().getPoolTree()), before + 2);

    // With a pool patch chosen, reading from the pool is offered.
    auto* added = pool().getRootItem()->getSubItem(pool().getRootItem()->getNumSubItems() - 1);
    ASSERT_NE(added, nullptr);
    added->setSelected(true, true);
    settle();
    EXPECT_TRUE(enabled(PatchListComponent::readFromPoolItem));

    selectRows({1});
    dropOnList("PatchListRows", inRow(0, false));
    settle();
    EXPECT_TRUE(enabled(PatchListComponent::undoItem));
}

TEST_F(PatchPageTest, ScreenshotOfThePatchPageWithABackup)
{
    backupAll();
    auto* item = pool().findItem(lastGroup());
    ASSERT_NE(item, nullptr);
    item->setOpen(true);
    settle();
    const auto image = content->createComponentSnapshot(content->getLocalBounds(), true, 1.0f);
    saveArtefact(image, "patch-page.png");
    // The list shows its rows: its number column is filled with the bank colours.
    const auto rowArea = rowBounds(0).translated(page().getPatchList().getX(), content->getPage(1).getY());
    // Passes as soon as one pixel in the first 120 of the row differs from this colour; a row
    // painted flat in it fails.
    EXPECT_FALSE(uitest::findPixelsOtherThan(image, rowArea.withWidth(120), juce::Colour(26, 30, 36)).isEmpty());
}
} // namespace
