// The patch list's library mode: its row menu, the patch properties dialog, rows dragged out, and the
// drops of rows, pool items and patch files.

#include "ui/PatchListComponent.h"

#include "library/SharedUndo.h"
#include "library/UndoableLibraryActions.h"
#include "ui/PXDialogComponent.h"
#include "ui/PatchPoolComponent.h"
#include "ui/PatchPropertiesComponent.h"
#include "ui/ProgressNoticeComponent.h"

#include <algorithm>
#include <iostream>

namespace
{
const juce::Colour dropMarkerColour(246, 171, 109);
// These strings are all that tells one kind of drag from another here, so the component that
// starts a drag must use exactly the same text.
const juce::String rowsDescription = "PatchListRows";
const juce::String poolItemDescription = "PatchPoolItem";
const juce::String poolGroupDescription = "PatchPoolGroup";

bool isPoolDrag(const juce::var& description)
{
    return description.toString() == poolItemDescription || description.toString() == poolGroupDescription;
}

// Element i of a SparseSet is the i-th selected row, not a flag for row i: with rows 2, 3 and 7
// selected the result is {2, 3, 7}. An empty selection gives an empty vector.
std::vector<int> ascendingSelection(const juce::SparseSet<int>& selection)
{
    std::vector<int> rows;
    for (int i = 0; i < selection.size(); ++i)
        rows.push_back(selection[i]);
    std::sort(rows.begin(), rows.end());
    return rows;
}
} // namespace

//==============================================================================
juce::PopupMenu PatchListComponent::createContextMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addItem(saveToPoolItem, juce::translate("Save to Patch Pool"));
    // Reading needs a source, so the item is greyed out unless a pool is attached and something is
    // selected in it.
    menu.addItem(readFromPoolItem, juce::translate("Read from Patch Pool"),
                 patchPool != nullptr && patchPool->getNumSelected() > 0);
    menu.addItem(undoItem, juce::translate("Undo"), SharedUndo::getUndoManager()->canUndo());
    menu.addItem(propertiesItem, juce::translate("Properties..."));
    return menu;
}

void PatchListComponent::showContextMenu(int row)
{
    // The menu returns at once and its result arrives later in menuCallback. forComponent tracks
    // the list weakly, so the callback gets null if the list has been deleted by then.
    createContextMenu().showMenuAsync(juce::PopupMenu::Options(),
                                      juce::ModalCallbackFunction::forComponent(menuCallback, this, row));
}

void PatchListComponent::menuCallback(int result, PatchListComponent* list, int row)
{
    // Result 0 means that the menu was dismissed without a choice.
    if (list != nullptr && result != 0)
        list->menuItemChosen(result, row);
}

// Saving takes the whole selection, reading takes the row the menu was opened for, and the
// properties item goes by clickedRow. Undo is the one item still carried out when the pedal is
// disconnected.
void PatchListComponent::menuItemChosen(int result, int row)
{
    // The pedal may have gone since the menu opened.
    if (!device.isConnected() && result != undoItem)
        return;

    switch (result)
    {
    case saveToPoolItem:
    {
        if (patchPool == nullptr)
            return;
        // The pointers collected below point into this local copy, so it must stay alive and
        // unchanged in size until addPatches has returned.
        auto patches = device.getPatchesCopy();
        std::vector<DevicePatch*> chosen;
        for (int selected : ascendingSelection(getSelectedRows()))
            if (selected >= 0 && selected < (int)patches.size())
                chosen.push_back(&patches[(size_t)selected]);
        if (!chosen.empty())
            patchPool->addPatches(chosen, -1, false, {});
        break;
    }
    case readFromPoolItem:
        if (patchPool != nullptr && row >= 0 && row < (int)device.getNumPatches())
            patchPool->copySelectionToDevice(row);
        updateRows();
        break;
    case undoItem:
        SharedUndo::getUndoManager()->undo();
        updateRows();
        break;
    case propertiesItem:
        showPatchProperties();
        break;
    default:
        break;
    }
}

void PatchListComponent::showPatchProperties()
{
    // The dialog works on a copy of the clicked patch. The pedal is written only when the dialog
    // closes with a non-zero result, through an undoable action that takes the name and comment
    // from that copy.
    const auto patches = device.getPatchesCopy();
    if (clickedRow < 0 || clickedRow >= (int)patches.size())
        return;
    // The row is fixed now because clickedRow may change before the dialog's callback runs.
    const int row = clickedRow;
    // Shared ownership keeps the copy alive after this method returns: the callback holds a
    // reference until the dialog has finished.
    auto patch = std::make_shared<DevicePatch>(patches[(size_t)row]);

    auto* dialog =
        launchDialog(new PatchPropertiesComponent(*patch, device), juce::translate("Patch Properties"), 352, 347);
    if (dialog == nullptr)
        return;
    // The list can be deleted while the dialog is open; the safe pointer then becomes null and the
    // callback drops the edit.
    juce::Component::SafePointer<PatchListComponent> list(this);
    juce::ModalComponentManager::getInstance()->attachCallback(
        dialog, juce::ModalCallbackFunction::create(
                    [list, row, patch](int result)
                    {
                        if (result == 0 || list == nullptr)
                            return;
                        auto* undo = SharedUndo::getUndoManager();
                        // A change of its own: undoing it must not take an earlier change with it.
                        undo->beginNewTransaction();
                        const bool written = undo->perform(new ChangeDevicePatchNameComment(
                            row, juce::String::fromUTF8(patch->name.c_str()),
                            juce::String::fromUTF8(patch->comment.c_str()), false, list->device));
                        list->updateRows();
                        if (!written)
                            showError(juce::translate("The patch could not be written to the pedal."));
                    }));
}

//==============================================================================
juce::var PatchListComponent::getDragSourceDescription(const juce::SparseSet<int>&)
{
    // A void description tells the table not to start a drag, so rows can't be dragged out in
    // editor mode.
    return editorMode ? juce::var() : juce::var(rowsDescription);
}

juce::ScaledImage PatchListComponent::createSnapshotOfRows(const juce::SparseSet<int>& selection, int& x, int& y)
{
    // The framework draws the rows at 0.6; the drag image is shown at 0.3.
    auto snapshot = juce::TableListBox::createSnapshotOfRows(selection, x, y);
    // A juce::Image is a handle to shared pixels, so halving the alpha here also changes the
    // snapshot that is returned: 0.6 * 0.5 = 0.3.
    auto image = snapshot.getImage();
    if (image.isValid())
        image.multiplyAllAlphas(0.5f);
    return snapshot;
}

bool PatchListComponent::isInterestedInDragSource(const SourceDetails& details)
{
    if (editorMode || !device.isConnected())
        return false;
    return details.description.toString() == rowsDescription || isPoolDrag(details.description);
}

void PatchListComponent::setDropRow(int newRow)
{
    // Move events keep coming while the mouse stays within the same gap, so the list is repainted
    // only when the insertion index changes.
    if (newRow == dropRow)
        return;
    dropRow = newRow;
    repaint();
}

void PatchListComponent::itemDragEnter(const SourceDetails& details)
{
    dropActive = true;
    // The count selects the marker: above 0, that many rows are outlined as targets; at 0, as for
    // dragged rows, a line shows the insertion point.
    dropCount = isPoolDrag(details.description) && patchPool != nullptr ? patchPool->getNumSelected() : 0;
    dropRow = getInsertionIndexForPosition(details.localPosition.x, details.localPosition.y);
    repaint();
}

void PatchListComponent::itemDragMove(const SourceDetails& details)
{
    // Scroll first, so that the insertion index is worked out from the rows now under the mouse.
    // Scrolling starts within 20 pixels of an edge.
    getViewport()->autoScroll(details.localPosition.x, details.localPosition.y, 20, 10);
    setDropRow(getInsertionIndexForPosition(details.localPosition.x, details.localPosition.y));
}

void PatchListComponent::itemDragExit(const SourceDetails&)
{
    clearDragState();
    repaint();
}

void PatchListComponent::clearDragState()
{
    dropActive = false;
    dropCount = 0;
    dropRow = -1;
}

// Copies of the selected patches are inserted first and the originals erased afterwards. With A B
// C D, rows 0 and 2 selected and insertion index 3, the inserts give A B C A C D, and erasing 2
// and then 0 leaves B A C D. The insertion index must lie between 0 and the number of patches.
std::vector<DevicePatch> PatchListComponent::reorderedPatches(std::vector<DevicePatch> patches,
                                                              std::vector<int> selected, int insertionIndex)
{
    std::sort(selected.begin(), selected.end());
    // A row listed twice would otherwise be inserted twice.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    const int n = (int)selected.size();
    std::vector<int> removals;
    // Going from the last row to the first while inserting at the same index leaves the block in
    // ascending order, since each copy pushes the earlier ones down.
    for (int k = n - 1; k >= 0; --k)
    {
        const int s = selected[(size_t)k];
        // Copies already inserted have shifted the rows at or after the insertion index, but not
        // those before it. With rows 1 and 3 moved to index 1, row 3 is read at 3 and row 1 then
        // at 2.
        const int source = s >= insertionIndex ? s + (int)removals.size() : s;
        if (source < 0 || source >= (int)patches.size())
            continue;
        const DevicePatch moved = patches[(size_t)source];
        patches.insert(patches.begin() + insertionIndex, moved);
        std::cout << "Insert patch " << source << " into " << insertionIndex << std::endl;
        // This is where the original will stand once all n copies are in: in the same example,
        // rows 1 and 3 end up at 3 and 5.
        removals.push_back(s >= insertionIndex ? s + n : s);
    }
    std::sort(removals.begin(), removals.end());
    // Erasing from the highest index down keeps the remaining indices valid.
    for (auto it = removals.rbegin(); it != removals.rend(); ++it)
    {
        patches.erase(patches.begin() + *it);
        std::cout << "Remove patch: " << *it << std::endl;
    }
    return patches;
}

void PatchListComponent::itemDropped(const SourceDetails& details)
{
    // The insertion index is a gap between rows: 0 is above the first row and getNumRows() is
    // below the last. A pool drop goes to the row above the gap, so index 3 means row 2, and index
    // 0 writes nothing.
    const int insertion = dropRow;
    const auto description = details.description.toString();

    if (isPoolDrag(details.description))
    {
        if (insertion > 0 && patchPool != nullptr)
            patchPool->copySelectionToDevice(insertion - 1);
    }
    else if (description == rowsDescription && insertion >= 0 && insertion <= getNumRows())
    {
        auto table = reorderedPatches(device.getPatchesCopy(), ascendingSelection(getSelectedRows()), insertion);
        auto* undo = SharedUndo::getUndoManager();
        undo->beginNewTransaction();
        // Noted before the write starts, so that errors added by the reorder can be told from
        // older ones.
        errorsBeforeReorder = device.getErrors().size();
        reorderPending = undo->perform(new ReplaceAllDevicePatchesUndoAction(std::move(table), device));
        if (!reorderPending)
            showError(juce::translate("The patches could not be reordered on the pedal."));
    }

    // The selection is cleared only now because the reorder above reads it; afterwards its row
    // numbers could refer to other patches.
    deselectAllRows();
    clearDragState();
    updateRows();
}

//==============================================================================
bool PatchListComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (editorMode || !device.isConnected() || files.isEmpty())
        return false;
    // One file of another type is enough to refuse the whole drag.
    for (const auto& path : files)
        if (!juce::File(path).hasFileExtension(".dqpt"))
            return false;
    return true;
}

void PatchListComponent::fileDragEnter(const juce::StringArray& files, int x, int y)
{
    dropActive = true;
    dropCount = files.size();
    dropRow = getInsertionIndexForPosition(x, y);
    repaint();
}

void PatchListComponent::fileDragMove(const juce::StringArray&, int x, int y)
{
    getViewport()->autoScroll(x, y, 20, 10);
    setDropRow(getInsertionIndexForPosition(x, y));
}

void PatchListComponent::fileDragExit(const juce::StringArray&)
{
    clearDragState();
    repaint();
}

void PatchListComponent::filesDropped(const juce::StringArray& files, int x, int y)
{
    if (dropRow < 0)
        dropRow = getInsertionIndexForPosition(x, y);
    const int start = std::max(dropRow - 1, 0);
    // Files that would run past the last slot are left out: with 100 patches and a start at 98,
    // only the first 2 of 5 files are taken.
    const int count = std::min((int)device.getNumPatches() - start, files.size());

    std::vector<juce::File> imports;
    for (int i = 0; i < count; ++i)
        if (juce::File(files[i]).hasFileExtension(".dqpt"))
            imports.push_back(juce::File(files[i]));

    if (!imports.empty())
    {
        importDialogOpen = true;
        errorsBeforeImport = device.getErrors().size();
        // The pedal's list-write counters tell how far the import has come.
        PX* model = &device;
        launchDialog(new ProgressNoticeComponent(juce::translate("Importing patches..."),
                                                 [model]
                                                 {
                                                     const int total = model->getListWriteTotal();
                                                     // A total of 0 reports no progress and avoids
                                                     // dividing by zero.
                                                     return total > 0 ? (double)model->getListWriteDone() / total : 0.0;
                                                 }),
                     juce::translate("DORQ Pedalyx"), 352, 124);
        auto* undo = SharedUndo::getUndoManager();
        undo->beginNewTransaction();
        if (!undo->perform(new WritePatchesToDeviceUndoAction(imports, start, device)))
        {
            // No write started, so no patch-list notice will come to close the notice.
            importDialogOpen = false;
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            showError(juce::translate("The patch files could not be written to the pedal."));
        }
    }

    deselectAllRows();
    clearDragState();
    updateRows();
}

// Draws within one row's own coordinates. With dropRow 3 and a count of 2, rows 2 and 3 are
// outlined; with a count of 0, a line runs along the bottom of row 2.
void PatchListComponent::paintDropMarker(juce::Graphics& g, int row, int width, int height)
{
    if (!dropActive)
        return;
    g.setColour(dropMarkerColour);
    if (dropCount > 0)
    {
        if (row >= dropRow - 1 && row < dropRow - 1 + dropCount)
            g.drawRect(0, 0, width - 1, height - 4, 2);
    }
    else if (row == dropRow - 1)
    {
        g.fillRect(0, height - 3, width, 2);
    }
    else if (dropRow == 0 && row == 0)
    {
        g.fillRect(0, 0, width, 2);
    }
}
