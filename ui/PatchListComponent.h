#pragma once

#include "devicemodel/PX.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class PatchListComponent;
class PatchPoolComponent;

// A name or comment cell of the patch list: a label edited on double-click, whose mouse events also go
// to the table's row so that clicking or dragging a cell selects or drags the row.
class EditableLabelCellComponent : public juce::Label
{
public:
    explicit EditableLabelCellComponent(PatchListComponent& owner);

    void setCell(int newRow, int newColumn, int newMaxLength);
    int getRow() const { return row; }
    int getColumn() const { return column; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;

protected:
    juce::TextEditor* createEditorComponent() override;
    void editorShown(juce::TextEditor*) override;
    void textWasEdited() override;

private:
    juce::Component* rowComponent() const;

    PatchListComponent& owner;
    int row = 0;
    int column = 0;
    int maxLength = 0;
};

// The connected pedal's patch slots as a table of number, name and comment, with the name and comment
// editable in place. In editor mode choosing a row makes that patch the one being edited; in library
// mode it selects the patch on the pedal. The device model's notifications reach the message thread
// asynchronously and act only while the list lives.
class PatchListComponent : public juce::TableListBox,
                           public juce::TableListBoxModel,
                           public juce::DragAndDropTarget,
                           public juce::FileDragAndDropTarget,
                           public PedalyxDeviceDelegate,
                           public juce::ChangeBroadcaster
{
public:
    struct PatchRow
    {
        std::string name;
        std::string comment;
        bool hasMissingModules = false;
    };

    enum ColumnIds
    {
        numberColumn = 1,
        nameColumn = 2,
        commentColumn = 3
    };

    PatchListComponent(PX& device, bool editorMode);
    ~PatchListComponent() override;

    // The bank colour of a row: even rows from one table, odd rows from the other.
    static juce::Colour bankColour(int row, int bankSize);

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics&, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell(int row, int column, bool selected, juce::Component* existing) override;
    void cellClicked(int row, int column, const juce::MouseEvent&) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void listWasScrolled() override {}
    void listBoxItemClicked(int row, const juce::MouseEvent&);

    bool keyPressed(const juce::KeyPress&) override;
    void paintOverChildren(juce::Graphics&) override;

    void deviceStateChanged() override;
    void effectListChanged() override;
    void editingPatchChanged() override;
    void patchListChanged() override;
    void editingEnded() override;

    // The "Save Changes" dialog for the current row, in a modal loop; true when it ended with OK.
    bool showSaveChangesDialog();
    void syncSelectionWithDevice(bool keepClicked);
    void deselectAll();
    void cellTextChanged(int column, int row, const juce::String& text);

    void setPatchPool(PatchPoolComponent* pool) { patchPool = pool; }
    bool isEditorMode() const { return editorMode; }
    int getCurrentRow() const { return currentRow; }
    int getClickedRow() const { return clickedRow; }
    const std::vector<PatchRow>& getRows() const { return rows; }
    void updateRows();

    // Library mode: the row menu, the properties dialog, rows dragged out as "PatchListRows", and drops
    // of rows (a reorder), pool items and groups (written from the row) and patch files (imported).
    enum MenuIds
    {
        saveToPoolItem = 1,
        readFromPoolItem,
        undoItem,
        propertiesItem
    };
    juce::PopupMenu createContextMenu();
    void showContextMenu(int row);
    static void menuCallback(int result, PatchListComponent* list, int row);
    void menuItemChosen(int result, int row);
    void showPatchProperties();

    juce::var getDragSourceDescription(const juce::SparseSet<int>& rowsToDescribe) override;
    juce::ScaledImage createSnapshotOfRows(const juce::SparseSet<int>& rows, int& x, int& y) override;
    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // The table of a reorder: the selected rows, in their order, moved as one block to the insertion
    // index; the others keep their order.
    static std::vector<DevicePatch> reorderedPatches(std::vector<DevicePatch> patches, std::vector<int> selected,
                                                     int insertionIndex);
    // A message box for something the pedal refused.
    static void showError(const juce::String& message);
    int getDropRow() const { return dropRow; }
    int getDropCount() const { return dropCount; }
    bool isImportDialogOpen() const { return importDialogOpen; }

    // Where the key throttle reads the time (juce::Time::getMillisecondCounter by default).
    void setClock(std::function<uint32_t()> newClock) { clock = std::move(newClock); }

private:
    void handleDeviceState(DeviceState state);
    void paintDropMarker(juce::Graphics&, int row, int width, int height);
    void setDropRow(int newRow);
    void clearDragState();
    // Closes the import notice, telling the user when the import failed or could not finish.
    void closeImportDialog(bool deviceLeft = false);
    void selectCurrentPatch();
    void reselectCurrentPatch();
    void selectRowFromDevice(bool keepClicked);
    template <typename Reaction> void onMessageThread(Reaction&& reaction);

    PX& device;
    PatchPoolComponent* patchPool = nullptr;
    uint32_t lastKeyTime = 0;
    int32_t currentRow = -1;
    int32_t clickedRow = -1;
    std::vector<PatchRow> rows;
    bool dropActive = false;
    int32_t dropCount = 0;
    int32_t dropRow = -1;
    const bool editorMode;
    bool importDialogOpen = false;
    size_t errorsBeforeImport = 0;
    // A reorder written and not yet heard back from, and the model's errors when it began.
    bool reorderPending = false;
    size_t errorsBeforeReorder = 0;
    // Set while the pedal, not the user, picks the row: the pedal has moved on, so there is nothing to
    // offer to save.
    bool selectionFromDevice = false;
    // A disconnect found unsaved edits; they are reported once it has ended.
    std::atomic<bool> editsLost{false};
    std::function<uint32_t()> clock;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchListComponent)
};
