/*
 * Shows the pedal's patches in a table, lets names and comments be edited in place, and keeps the
 * selected row and the pedal's patch in step. Changes of the patches are posted to the message
 * thread, where the cached rows are rebuilt from a copy of the device's table; backgrounds and
 * cells read that cache. Edits go the other way, from a cell through cellTextChanged into undoable
 * actions on the device. In editor mode the list also follows the pedal's selection and asks about
 * unsaved edits before leaving a patch.
 */
#include "ui/PatchListComponent.h"

#include "library/AppSettings.h"
#include "library/SharedUndo.h"
#include "library/UndoableLibraryActions.h"
#include "ui/CharacterRestrictionFilter.h"
#include "ui/PXDialogComponent.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"
#include "ui/SavePatchDialogComponent.h"

namespace
{
// One colour for each bank, starting over after the tenth; the second set is for the odd rows.
const juce::Colour evenBankColours[10] = {{112, 142, 194}, {140, 126, 194}, {166, 118, 194}, {206, 106, 156},
                                          {253, 142, 105}, {253, 186, 105}, {208, 233, 115}, {121, 193, 115},
                                          {105, 178, 179}, {104, 165, 179}};
const juce::Colour oddBankColours[10] = {{99, 120, 155},  {123, 113, 159}, {138, 105, 157}, {165, 97, 131},
                                         {210, 135, 110}, {210, 165, 110}, {177, 193, 114}, {106, 155, 102},
                                         {89, 137, 139},  {88, 129, 139}};
const juce::Colour commentTextColour(153, 153, 153);
const juce::Colour commentEditingColour(200, 210, 225);
const juce::Colour oddCommentFill(33, 38, 45);
const juce::Colour selectionColour(246, 171, 109);
constexpr uint32_t keyInterval = 2000;
// The cells treat a limit of 11 or more as multi-line text, so a longer name limit would turn
// names into multi-line fields unless those tests change with it.
constexpr int nameLength = 10;
constexpr int commentLength = 200;

} // namespace

void PatchListComponent::showError(const juce::String& message)
{
    launchDialog(new PXDialogComponent(message, true, false), juce::translate("Error"), 352, 124);
}

// Does nothing unless an import dialog is open. More device errors than errorsBeforeImport mean
// that the import failed, and the text of the last one is shown; a pedal that left is reported
// instead of such errors.
void PatchListComponent::closeImportDialog(bool deviceLeft)
{
    if (!importDialogOpen)
        return;
    importDialogOpen = false;
    // This ends every modal dialog, so the error boxes below must be opened after it.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();

    const auto errors = device.getErrors();
    if (deviceLeft)
        showError(juce::translate("The pedal went away before the patch files were written."));
    else if (errors.size() > errorsBeforeImport)
        showError(juce::translate("Importing the patch files failed:") + "\n" + juce::String(errors.back()));
}

//==============================================================================
EditableLabelCellComponent::EditableLabelCellComponent(PatchListComponent& list) : owner(list)
{
    // A double click starts editing, a single one does not; losing the focus keeps the typed text.
    setEditable(false, true, false);
}

// The table reuses cells, so row and column hold only until the next call.
void EditableLabelCellComponent::setCell(int newRow, int newColumn, int newMaxLength)
{
    row = newRow;
    column = newColumn;
    maxLength = newMaxLength;
}

// Null while the row is off the screen, which is why the callers test it.
juce::Component* EditableLabelCellComponent::rowComponent() const
{
    return owner.getComponentForRowNumber(row);
}

// The label covers its cell and would keep the mouse from the row. Each event is therefore passed
// on in the row's own coordinates, so that clicks and drags on the text still work on the row.
void EditableLabelCellComponent::mouseEnter(const juce::MouseEvent& e)
{
    if (auto* target = rowComponent())
        target->mouseEnter(e.getEventRelativeTo(target));
}

void EditableLabelCellComponent::mouseExit(const juce::MouseEvent& e)
{
    if (auto* target = rowComponent())
        target->mouseExit(e.getEventRelativeTo(target));
}

void EditableLabelCellComponent::mouseDown(const juce::MouseEvent& e)
{
    if (auto* target = rowComponent())
        target->mouseDown(e.getEventRelativeTo(target));
    juce::Label::mouseDown(e);
}

void EditableLabelCellComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (auto* target = rowComponent())
        target->mouseDrag(e.getEventRelativeTo(target));
}

// The base class's mouseUp is left out: it serves editing by single click, which is off here.
void EditableLabelCellComponent::mouseUp(const juce::MouseEvent& e)
{
    if (auto* target = rowComponent())
        target->mouseUp(e.getEventRelativeTo(target));
}

juce::TextEditor* EditableLabelCellComponent::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    if (maxLength >= 11)
        editor->setMultiLine(true, true);
    return editor;
}

void EditableLabelCellComponent::editorShown(juce::TextEditor* editor)
{
    if (editor == nullptr || maxLength <= 0)
        return;
    // A name is held to the fixed character set in every language, a comment only in English. Both
    // filters get the length limit.
    if (AppSettings::getLanguage("en") == "en" || maxLength <= nameLength)
        editor->setInputFilter(
            new CharacterRestrictionFilter(CharacterRestrictionFilter::patchListCharacters, maxLength, false), true);
    else
        editor->setInputFilter(new CharacterRestrictionFilter({}, maxLength, true), true);
}

// In a name Return ends the edit, in a comment it adds a line.
void EditableLabelCellComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (maxLength < 11)
    {
        juce::Label::textEditorReturnKeyPressed(editor);
        return;
    }
    // Inserting would replace highlighted text, so Return does nothing while some is highlighted.
    if (editor.getHighlightedRegion().isEmpty())
        editor.insertTextAtCaret("\n");
}

// Label calls this after the user's own edits, not for setText, so filling a cell from the cache
// writes nothing to the pedal.
void EditableLabelCellComponent::textWasEdited()
{
    owner.cellTextChanged(column, row, getText());
}

//==============================================================================
PatchListComponent::PatchListComponent(PX& deviceModel, bool editor)
    : juce::TableListBox({}, nullptr), device(deviceModel), editorMode(editor),
      clock([] { return juce::Time::getMillisecondCounter(); })
{
    setRowHeight(56);
    setHeaderHeight(35);
    setMultipleSelectionEnabled(true);
    getHeader().setStretchToFitActive(true);

    // The first two columns have equal least and greatest widths, so stretching to fit changes the
    // comment column alone.
    const int fixed = juce::TableHeaderComponent::visible;
    getHeader().addColumn(juce::translate("Patch Number"), numberColumn, 128, 128, 128, fixed);
    getHeader().addColumn(juce::translate("Patch Name"), nameColumn, 192, 192, 192, fixed);
    getHeader().addColumn(juce::translate("Comment"), commentColumn, 400, 200, 4000,
                          fixed | juce::TableHeaderComponent::resizable);

    // Set here instead of in the base class's constructor, which runs before this object's members
    // exist.
    setModel(this);
    device.addListener(this);
}

PatchListComponent::~PatchListComponent()
{
    // The flag drops first, so queued reactions do nothing. The model is taken away because the
    // base class is destroyed later than this part of the object.
    alive->store(false);
    device.removeListener(this);
    setModel(nullptr);
}

// Queues the reaction and drops it if the list is gone by then. The lambda holds its own share of
// the flag, so testing it is valid even after the list's end. A reaction should capture by value,
// since it runs after the caller has returned.
template <typename Reaction> void PatchListComponent::onMessageThread(Reaction&& reaction)
{
    juce::MessageManager::callAsync(
        [this, alive = alive, reaction = std::forward<Reaction>(reaction)]() mutable
        {
            if (alive->load())
                reaction();
        });
}

juce::Colour PatchListComponent::bankColour(int row, int bankSize)
{
    // A pedal that reports no bank size shows every row in the first bank's colours.
    const int bank = bankSize > 0 ? row / bankSize : 0;
    // With a bank size of 3, row 31 lies in bank 10 and gets the first colour of the odd set.
    return (row % 2 == 0 ? evenBankColours : oddBankColours)[bank % 10];
}

// Rebuilds the cache from a copy of the device's patches. updateContent then makes the table
// refresh its cells, and repaint redraws the row backgrounds.
void PatchListComponent::updateRows()
{
    rows.clear();
    for (const auto& patch : device.getPatchesCopy())
        rows.push_back({patch.name, patch.comment, !patch.missingModules.empty()});
    updateContent();
    repaint();
}

int PatchListComponent::getNumRows()
{
    return (int)rows.size();
}

void PatchListComponent::paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected)
{
    if (row < 0 || row >= (int)rows.size())
        return;

    auto& header = getHeader();
    g.setColour(bankColour(row, device.getBankSize()));
    for (int column : {(int)numberColumn, (int)nameColumn})
    {
        // The true asks for the index among visible columns, which is what getColumnPosition
        // expects.
        const auto area = header.getColumnPosition(header.getIndexOfColumnId(column, true));
        g.fillRect(area.getX(), 0, area.getWidth() - 4, height - 4);
    }

    if (rows[(size_t)row].hasMissingModules)
    {
        // The name cell starts at 128 and keeps a 32 px left border free of text, so a picture at
        // 144 begins inside that border. It is drawn at half its size.
        const auto warning = getPicture("warning_diamond");
        g.drawImage(warning, 144, 20, warning.getWidth() / 2, warning.getHeight() / 2, 0, 0, warning.getWidth(),
                    warning.getHeight());
    }

    if (row % 2 == 1)
    {
        const auto area = header.getColumnPosition(header.getIndexOfColumnId(commentColumn, true));
        g.setColour(oddCommentFill);
        g.fillRect(area.getX(), 0, area.getWidth() - 4, height);
    }

    // Drawn after the fills, which would otherwise cover the frame.
    if (selected)
    {
        g.setColour(selectionColour);
        g.drawRect(0, 0, width - 1, height - 4, 2);
    }

    paintDropMarker(g, row, width, height);
}

void PatchListComponent::paintCell(juce::Graphics& g, int row, int column, int width, int, bool)
{
    // The other columns are drawn by their own label components, so only the number is painted
    // here.
    if (column != numberColumn || row < 0 || row >= (int)rows.size())
        return;
    g.setFont(getAppFont(juce::Font::bold, 27.0f));
    g.setColour(juce::Colours::white);
    g.drawText(juce::String::fromUTF8(device.formatPatchNumber((uint32_t)row).c_str()), 8, 0, width - 16,
               getRowHeight(), juce::Justification::centred, false);
}

// The table hands over the existing component: it must be returned again or deleted here. A label
// is reused and set up afresh for its new cell, so nothing of the former row stays in it.
juce::Component* PatchListComponent::refreshComponentForCell(int row, int column, bool, juce::Component* existing)
{
    if (column != nameColumn && column != commentColumn)
    {
        delete existing;
        return nullptr;
    }

    auto* cell = dynamic_cast<EditableLabelCellComponent*>(existing);
    if (cell == nullptr)
    {
        delete existing;
        cell = new EditableLabelCellComponent(*this);
    }

    const bool isName = column == nameColumn;
    cell->setCell(row, column, isName ? nameLength : commentLength);
    // A row outside the cache gets an empty label instead of reading past the end.
    const auto* source = row >= 0 && row < (int)rows.size() ? &rows[(size_t)row] : nullptr;
    const std::string text = source == nullptr ? std::string() : isName ? source->name : source->comment;
    cell->setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
    if (isName)
    {
        cell->setFont(getAppFont(juce::Font::bold, 27.0f));
        cell->setColour(juce::Label::textColourId, juce::Colours::white);
        cell->setBorderSize({10, 32, 10, 32});
    }
    else
    {
        cell->setFont(getAppFont(juce::Font::plain, 15.0f));
        cell->setColour(juce::Label::textColourId, commentTextColour);
        cell->setColour(juce::Label::backgroundWhenEditingColourId, commentEditingColour);
        cell->setBorderSize({10, 16, 10, 16});
    }
    return cell;
}

void PatchListComponent::cellClicked(int row, int, const juce::MouseEvent& e)
{
    listBoxItemClicked(row, e);
}

void PatchListComponent::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    // The clicked row is kept apart from the table's selection; reselectCurrentPatch and
    // editingEnded read it later.
    const int previous = clickedRow;
    clickedRow = row;
    repaintRow(row);
    repaintRow(previous);
    if (!editorMode && e.mods.isPopupMenu())
        showContextMenu(row);
}

// Runs for the user's choice and for rows chosen by selectRowFromDevice. selectionFromDevice tells
// them apart, so following the pedal never raises the save question.
void PatchListComponent::selectedRowsChanged(int row)
{
    if (row < 0 || row >= (int)device.getNumPatches())
        return;
    const auto patches = device.getPatchesCopy();
    // The device's table may shrink between the count above and the copy, so the row is tested
    // against the copy as well.
    if (row >= (int)patches.size())
        return;
    // Points into the local copy and is valid only until this method returns.
    const DevicePatch& patch = patches[(size_t)row];

    // The dialog stands last in the condition, so it opens only for a user's choice, with modified
    // edits and prompts not switched off.
    if (editorMode)
    {
        // The table entry holds the edits; declining to save puts back what the pedal stored, so no
        // later backup or reorder writes edits the user turned down.
        if (!selectionFromDevice && device.isEditingPatchModified() && !device.getNoSavePrompt() &&
            !showSaveChangesDialog())
            device.commitEditingPatch();
        device.SelectEditingPatch(&patch, false);
        repaint();
    }
    else
    {
        device.selectPatch(&patch);
        sendChangeMessage();
    }
    // Set last, because showSaveChangesDialog takes currentRow as the row being left.
    currentRow = row;
}

bool PatchListComponent::keyPressed(const juce::KeyPress& key)
{
    const uint32_t now = clock();
    // Keys within 2000 ms of the last accepted one are swallowed, and they do not restart the
    // wait. The unsigned difference survives the counter's wrap: from 4294966796 to 500 it gives
    // 1000.
    if ((uint32_t)(now - lastKeyTime) <= keyInterval)
        return true;
    lastKeyTime = now;
    return juce::TableListBox::keyPressed(key);
}

void PatchListComponent::paintOverChildren(juce::Graphics& g)
{
    // The status message is painted here because the rows would hide anything drawn beneath them.
    juce::TableListBox::paintOverChildren(g);
    if (!device.isConnected())
        drawDeviceStatusMessage(g, getWidth(), getHeight(), (int)device.getState());
}

//==============================================================================
bool PatchListComponent::showSaveChangesDialog()
{
    // Asks about the unsaved edits and waits for the answer; true means that the dialog ended with
    // a result other than 0. Dialogs already open are cancelled first, which is also why it must
    // not be called to stack a second question on a first.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();

    // The row being left is the source; before any row was chosen, the pedal's own index is used.
    const int source = currentRow >= 0 ? currentRow : (int)device.getSelectedIndex();
    auto* content = new SavePatchDialogComponent(device, source);
    content->setSize(352, 124);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = juce::translate("Save Changes");
    options.dialogBackgroundColour = juce::Colour(28, 32, 38);
    options.useNativeTitleBar = false;
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = nullptr;
    options.content.setOwned(content);

    // create leaves the window to the caller, unlike launchAsync, so it lives until the answer has
    // been read.
    std::unique_ptr<juce::DialogWindow> window(options.create());
    window->setTitleBarHeight(24);
    window->setContentComponentSize(352, 124);
    if (auto* close = window->getCloseButton())
        close->setVisible(false);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);
    // Messages are still delivered while this waits, so posted reactions may run before it
    // returns.
    return window->runModalLoop() != 0;
}

void PatchListComponent::syncSelectionWithDevice(bool keepClicked)
{
    if (!editorMode)
        return;
    // On the message thread the selection has changed when this returns; from another thread it
    // changes later.
    if (juce::MessageManager::existsAndIsCurrentThread())
        selectRowFromDevice(keepClicked);
    else
        onMessageThread([this, keepClicked] { selectRowFromDevice(keepClicked); });
}

void PatchListComponent::selectRowFromDevice(bool keepClicked)
{
    // Covers the whole call, since selectRow runs selectedRowsChanged before it returns, and is
    // put back on leaving.
    const juce::ScopedValueSetter<bool> fromDevice(selectionFromDevice, true);
    if (keepClicked)
        reselectCurrentPatch();
    else
        selectCurrentPatch();
}

void PatchListComponent::selectCurrentPatch()
{
    const int count = getNumRows();
    const int index = (int)device.getSelectedIndex();
    // Also covers an empty table, where index 0 already equals the count.
    if (index >= count)
        return;
    clickedRow = std::min(index, count - 1);
    if (getNumSelectedRows() == 1 && getSelectedRow() == clickedRow)
        selectedRowsChanged(clickedRow); // already chosen: the handler still runs
    else
        selectRow(clickedRow);
}

void PatchListComponent::reselectCurrentPatch()
{
    // While the clicked row is still the selected one, the handler runs for the pedal's index
    // without moving the highlight.
    if (clickedRow >= 0 && getSelectedRow(0) == clickedRow)
    {
        selectedRowsChanged((int)device.getSelectedIndex());
        return;
    }
    selectCurrentPatch();
}

void PatchListComponent::deselectAll()
{
    clickedRow = -1;
    deselectAllRows();
}

// Turns one edited cell into one undoable write. The action takes name and comment together, so
// the field that was not edited comes from the cached row.
void PatchListComponent::cellTextChanged(int column, int row, const juce::String& text)
{
    if (row < 0 || row >= (int)rows.size())
        return;
    auto* undo = SharedUndo::getUndoManager();
    const auto& cached = rows[(size_t)row];
    bool written = true;

    if (column == commentColumn)
    {
        // Unsaved edits are settled before a comment is written: stored without a question when
        // prompts are off, otherwise by asking.
        if (editorMode && device.isEditingPatchModified())
        {
            if (device.getNoSavePrompt())
                device.Save(PX::Store, -1);
            else if (!showSaveChangesDialog())
            {
                // Turning the question down drops the new comment as well, so the cells are filled
                // again with the old text.
                updateRows();
                return;
            }
        }
        // A transaction for each edit, so one undo takes back one edit.
        undo->beginNewTransaction();
        // The undo manager takes over the action, and false means that performing it failed.
        written = undo->perform(
            new ChangeDevicePatchNameComment(row, juce::String::fromUTF8(cached.name.c_str()), text, false, device));
    }
    else if (column == nameColumn)
    {
        undo->beginNewTransaction();
        written = undo->perform(new ChangeDevicePatchNameComment(
            row, text, juce::String::fromUTF8(cached.comment.c_str()), editorMode, device));
    }
    else
    {
        return;
    }

    if (!written)
    {
        // The label already shows the new text; this puts back what the device holds.
        updateRows();
        showError(juce::translate("The patch could not be written to the pedal."));
    }
}

//==============================================================================
void PatchListComponent::deviceStateChanged()
{
    // Read now, so the reaction handles the state of this notice and not a later one.
    const auto state = device.getState();
    onMessageThread([this, state] { handleDeviceState(state); });
}

void PatchListComponent::handleDeviceState(DeviceState state)
{
    // Connected reads the rows anew and Disconnected empties them, while Loading and Error leave
    // them as they are. The two states in which the pedal is lost also end a running import.
    switch (state)
    {
    case DeviceState::Connected:
        updateRows();
        break;
    case DeviceState::Loading:
        repaint();
        break;
    case DeviceState::Error:
        closeImportDialog(true);
        break;
    case DeviceState::Disconnected:
        closeImportDialog(true);
        rows.clear();
        updateContent();
        repaint();
        // The exchange clears the flag as it reads it, so each loss is announced once.
        if (editsLost.exchange(false))
            onMessageThread(
                [] {
                    showError(juce::translate("The pedal was disconnected: the unsaved edits of the patch are lost."));
                });
        break;
    default:
        break;
    }
}

void PatchListComponent::effectListChanged()
{
    onMessageThread([this] { updateRows(); });
}

void PatchListComponent::editingPatchChanged()
{
    onMessageThread([this] { updateRows(); });
}

void PatchListComponent::patchListChanged()
{
    onMessageThread(
        [this]
        {
            // The import dialog is closed before any other box opens, because closing it cancels
            // every modal dialog.
            closeImportDialog();
            if (reorderPending)
            {
                reorderPending = false;
                // As with the import, more errors than at the start mean that the work failed.
                if (device.getErrors().size() > errorsBeforeReorder)
                    showError(juce::translate(
                        "Reordering the patches failed part-way. The list shows the patches as the pedal holds them."));
            }
            // The rows must be current before one is chosen: selectCurrentPatch checks the pedal's
            // index against them.
            updateRows();
            // Only the editor's list follows the pedal, and only while the pedal is in the editor.
            if (editorMode && device.isEditorMode())
            {
                // Set before the row is chosen, because choosing it calls SelectEditingPatch.
                device.setReloadPending(true);
                selectRowFromDevice(false);
            }
        });
}

void PatchListComponent::editingEnded()
{
    if (!editorMode)
        return;
    // With prompts switched off the edits count as not modified here, so neither the question nor
    // the notice of lost edits appears.
    const bool modified = device.isEditingPatchModified() && !device.getNoSavePrompt();
    if (!juce::MessageManager::existsAndIsCurrentThread())
    {
        // A disconnect: the pedal is going away and cannot store anything any more. The notice follows
        // the disconnect, whose end closes every dialog.
        if (modified)
            editsLost = true;
        return;
    }

    // Only a list on the screen can ask the user.
    const auto patches = device.getPatchesCopy();
    // clickedRow is -1 after deselectAll, and it may lie past the end of a shorter table; in both
    // cases nothing is asked or selected.
    if (clickedRow < 0 || clickedRow >= (int)patches.size() || !modified || !isShowing())
        return;
    showSaveChangesDialog();
    device.SelectEditingPatch(&patches[(size_t)clickedRow], false);
}
