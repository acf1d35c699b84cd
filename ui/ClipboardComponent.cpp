/*
 * Shows the stored clips as table rows and keeps three lists in step by row index: the store's
 * entries, the clip data and the pre-rendered icon strips. Adding, deleting and moving a row must
 * change all three before the table is refreshed, because painting indexes them with the same row
 * number. Clip contents are read and written through the device model, while the store holds the
 * order and the file names. Device notifications are queued to the message thread, where they
 * rebuild clips and strips from the files.
 */
#include "ui/ClipboardComponent.h"

#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

#include <cmath>

namespace
{
const juce::Colour cellColour(113, 137, 152);
const juce::Colour highlightColour(246, 171, 109);
const juce::Colour loadColour(51, 64, 75);
const juce::Colour overloadColour(139, 0, 0);
const juce::Colour connectorColour(40, 47, 57);
const juce::Colour headerColour(54, 66, 79);

// renderClipImage gives these two ids their own treatment: the first is passed over, the second is
// shown as missing without a lookup.
constexpr uint32_t secondSlotId = 1;
constexpr uint32_t invalidId = 0xFFFFFFFF;
constexpr int barHeight = 6;
constexpr int deleteItem = 1;
constexpr const char* clipExtension = ".dqcp";
} // namespace

void ClipboardHeaderComponent::paint(juce::Graphics& g)
{
    g.fillAll(headerColour);
    // The band is 5 pixels high, or the whole header if that is lower, so the height left for the
    // title never goes below zero.
    const int band = std::min(getHeight(), 5);
    g.setColour(connectorColour);
    g.fillRect(0, getHeight() - band, getWidth(), band);
    getLookAndFeel().drawTableHeaderColumn(g, *this, juce::translate("Clipboard"), 1, getWidth(), getHeight() - band,
                                           false, false, 0);
}

const char* const ClipboardLabelCellComponent::allowedCharacters =
    " !#$%~&'()+,-0123456789;=@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{}.";

ClipboardLabelCellComponent::ClipboardLabelCellComponent(ClipboardComponent& clipboard) : owner(clipboard)
{
    // A double click opens the editor, a single click does not. The last argument keeps the typed
    // text when focus is lost instead of discarding it.
    setEditable(false, true, false);
    setColour(juce::Label::textColourId, juce::Colours::black);
    setColour(juce::Label::backgroundColourId, cellColour);
    setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
}

void ClipboardLabelCellComponent::setRowAndColumn(int newRow, int newColumn)
{
    row = newRow;
    column = newColumn;
}

juce::TextEditor* ClipboardLabelCellComponent::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    editor->setInputRestrictions(maxLength, allowedCharacters);
    editor->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    editor->setColour(juce::TextEditor::backgroundColourId, cellColour);
    return editor;
}

void ClipboardLabelCellComponent::textWasEdited()
{
    // The row set by setRowAndColumn() decides which clip is renamed, so it must be set before the
    // editor opens.
    owner.renameClip(row, getText());
}

void ClipboardLabelCellComponent::editorAboutToBeHidden(juce::TextEditor*)
{
    // The queued call can run after this label is gone. The safe pointer is null by then and the
    // call does nothing.
    juce::Component::SafePointer<ClipboardLabelCellComponent> self(this);
    // After the label has taken the text: hiding now would end the edit before it is read.
    juce::MessageManager::callAsync(
        [self]
        {
            if (self != nullptr)
                self->setVisible(false);
        });
}

// The label is a child of the table and lies over a row, so it would swallow the mouse events
// meant for that row. They are converted to the row's coordinates and handed on. If the table has
// no component for the row, the event is dropped.
void ClipboardLabelCellComponent::passToRow(const juce::MouseEvent& e,
                                            void (juce::Component::*handler)(const juce::MouseEvent&))
{
    if (auto* rowComponent = owner.getComponentForRowNumber(row))
        (rowComponent->*handler)(e.getEventRelativeTo(rowComponent));
}

void ClipboardLabelCellComponent::mouseEnter(const juce::MouseEvent& e)
{
    passToRow(e, &juce::Component::mouseEnter);
}

void ClipboardLabelCellComponent::mouseExit(const juce::MouseEvent& e)
{
    passToRow(e, &juce::Component::mouseExit);
}

void ClipboardLabelCellComponent::mouseDown(const juce::MouseEvent& e)
{
    passToRow(e, &juce::Component::mouseDown);
}

void ClipboardLabelCellComponent::mouseDrag(const juce::MouseEvent& e)
{
    passToRow(e, &juce::Component::mouseDrag);
}

void ClipboardLabelCellComponent::mouseUp(const juce::MouseEvent& e)
{
    passToRow(e, &juce::Component::mouseUp);
}

ClipboardComponent::ClipboardComponent() : ClipboardComponent(*PX::getInstance())
{
}

ClipboardComponent::ClipboardComponent(PX& deviceModel)
    : juce::TableListBox(juce::String(), nullptr), device(deviceModel), store(getClipboardFolder())
{
    setModel(this);
    setRowHeight(rowHeight);
    setHeaderHeight(headerHeight);
    setMultipleSelectionEnabled(false);

    // The header has to be in place before columns are added, since they belong to it. Each
    // column's minimum and maximum equal its starting width, which fixes them at 50 + 124 + 233 =
    // 407 pixels together.
    setHeader(std::make_unique<ClipboardHeaderComponent>());
    auto& header = getHeader();
    header.setStretchToFitActive(true);
    header.addColumn(juce::translate("Number"), numberColumn, 50, 50, 50, juce::TableHeaderComponent::visible);
    header.addColumn(juce::translate("Name"), nameColumn, 124, 124, 124, juce::TableHeaderComponent::visible);
    header.addColumn(juce::translate("Icons"), iconsColumn, 233, 233, 233,
                     juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable);

    nameEditor = std::make_unique<ClipboardLabelCellComponent>(*this);
    nameEditor->setFont(getAppFont(juce::Font::bold, 20.0f));
    nameEditor->setBorderSize(juce::BorderSize<int>(10, 12, 10, 12));
    addChildComponent(*nameEditor);

    loadClipboard();
    // A clipboard made while the pedal is already connected has nothing else to show its clips.
    if (device.getState() == DeviceState::Connected)
        reloadClips();
    // Registered last, so that a notification finds the header, the name editor and the lists
    // already built.
    device.addListener(this);
}

ClipboardComponent::~ClipboardComponent()
{
    // The flag goes down first, so reactions already queued do nothing. The model is detached at
    // the end because the table base class is destroyed after this class's members and must not
    // ask them for rows.
    alive->store(false);
    device.removeListener(this);
    setModel(nullptr);
}

juce::File ClipboardComponent::getClipboardFolder()
{
    return ClipboardStore::getDefaultFolder();
}

// Fills the rows with empty clips and null images, one for each store entry, so that indexing is
// valid before any clip file has been read. reloadClips() puts the real contents in.
void ClipboardComponent::loadClipboard()
{
    store.load();
    const auto rows = static_cast<size_t>(store.getNumItems());
    clips.assign(rows, ClipData());
    iconStrips.assign(rows, juce::Image());
    updateContent();
}

void ClipboardComponent::saveClipboard()
{
    store.save();
}

// Rebuilds both lists from the files in the store's order. A row whose file is absent still gets
// an empty clip and a null image; leaving it out would shift every later row against the store.
void ClipboardComponent::reloadClips()
{
    clips.clear();
    iconStrips.clear();
    for (int row = 0; row < store.getNumItems(); ++row)
    {
        ClipData clip;
        const juce::File file = store.getClipFile(row);
        if (file.existsAsFile())
            device.readClipFile(file, clip);
        iconStrips.push_back(file.existsAsFile() ? renderClipImage(clip) : juce::Image());
        clips.push_back(std::move(clip));
    }
    updateContent();
    repaint();
}

bool ClipboardComponent::addClip(const juce::File& clipFile)
{
    // Every check comes before the first change, so a refused file leaves the lists as they were.
    // The path must equal the one the store forms from the bare file name, which turns away a file
    // of the same name in another folder.
    const juce::File inFolder = store.fileInFolder(clipFile.getFileName());
    if (inFolder == juce::File() || inFolder != clipFile || !clipFile.existsAsFile())
        return false;

    ClipData clip;
    device.readClipFile(clipFile, clip);
    store.append(clipFile.getFileName(), static_cast<int>(clip.effectIds.size()));
    iconStrips.push_back(renderClipImage(clip));
    clips.push_back(std::move(clip));
    // The table has to learn of the new row before it can scroll to it.
    updateContent();
    scrollToEnsureRowIsOnscreen(getNumRows() - 1);
    repaint();
    return true;
}

// The selection getters go through this check, so an index that no longer fits both the clips and
// the store counts as no selection, and they return an empty or zero value.
int ClipboardComponent::getSelectedClipRow() const
{
    return isRow(selectedRow) && selectedRow < store.getNumItems() ? selectedRow : -1;
}

const ClipData* ClipboardComponent::getSelectedClip() const
{
    const int row = getSelectedClipRow();
    return row < 0 ? nullptr : &clips[static_cast<size_t>(row)];
}

juce::String ClipboardComponent::getSelectedFilename() const
{
    const int row = getSelectedClipRow();
    return row < 0 ? juce::String() : store.getFilename(row);
}

juce::File ClipboardComponent::getSelectedFile() const
{
    const int row = getSelectedClipRow();
    return row < 0 ? juce::File() : store.getClipFile(row);
}

juce::String ClipboardComponent::getSelectedClipName() const
{
    const auto* clip = getSelectedClip();
    return clip == nullptr ? juce::String() : juce::String(clip->name);
}

int ClipboardComponent::getSelectedUsage() const
{
    const int row = getSelectedClipRow();
    return row < 0 ? 0 : store.getUsage(row);
}

bool ClipboardComponent::isSelectedClipUsable() const
{
    const auto* clip = getSelectedClip();
    return clip != nullptr && device.isClipUsable(*clip);
}

float ClipboardComponent::getTotalUsage() const
{
    const auto* clip = getSelectedClip();
    if (clip == nullptr)
        return 0.0f;
    // The current usage is a fraction and the clip's is a percentage: 0.5 with a clip of 25 gives
    // 75.
    return currentUsage * 100.0f + device.getClipDspUsage(*clip);
}

void ClipboardComponent::setCurrentUsage(float fraction)
{
    currentUsage = fraction;
    repaint();
}

// Works in two passes: the first turns the effect ids into segments and adds up a total width, the
// second draws them from left to right. The result is a transparent image the size of the cell, so
// the row's colour shows through. A column without width gives a null image, which paintCell()
// skips.
juce::Image ClipboardComponent::renderClipImage(const ClipData& clip)
{
    const int width = getHeader().getColumnWidth(iconsColumn);
    if (width < 1 || rowHeight < 1)
        return {};
    juce::Image image(juce::Image::ARGB, width, rowHeight, true);

    // The modules by the device's own list: anything it does not hold ready is missing from the pedal.
    const auto deviceEffects = device.getEffectsCopy().effects;
    const auto onDevice = [&deviceEffects](uint32_t id) -> VxmEffect*
    {
        for (auto* effect : deviceEffects)
            if (effect != nullptr && effect->getEffectId() == id && effect->isLoaded())
                return effect->deviceStatus == VxmEffect::OnDevice ? effect : nullptr;
        return nullptr;
    };

    struct Segment
    {
        enum Kind
        {
            missing,
            icon,
            plain
        } kind;
        std::shared_ptr<juce::Image> picture;
    };
    std::vector<Segment> segments;
    int total = 0;
    for (const uint32_t id : clip.effectIds)
    {
        // This id adds no segment, so it takes no space in the strip.
        if (id == secondSlotId)
            continue;
        // An empty place is drawn as a plain 12 pixel piece of the connecting line.
        if (id == 0)
        {
            segments.push_back({Segment::plain, nullptr});
            total += 12;
            continue;
        }
        VxmEffect* module = id == invalidId ? nullptr : onDevice(id);
        if (module == nullptr)
        {
            segments.push_back({Segment::missing, nullptr});
            total += 99;
            continue;
        }
        auto icon = module->getIcon();
        if (icon != nullptr && icon->isValid())
        {
            segments.push_back({Segment::icon, icon});
            // Icons are enlarged by half, with 6 pixels of line on each side: an icon 30 pixels
            // wide takes 45 + 12 = 57.
            total += static_cast<int>(icon->getWidth() * 1.5) + 12;
        }
        else
        {
            segments.push_back({Segment::plain, nullptr});
        }
    }
    if (segments.empty())
        return image;

    juce::Graphics g(image);
    const int barY = (rowHeight - barHeight) / 2;
    // The start is negative when the total exceeds the column width; the strip's left end then
    // falls outside the image.
    int x = (width - total) / 2;
    const auto placeholder = getPicture("missing_module");
    for (const auto& segment : segments)
    {
        if (x >= width)
            break;
        int segmentWidth = 12;
        if (segment.kind == Segment::missing)
            segmentWidth = 46;
        else if (segment.kind == Segment::icon)
            segmentWidth = static_cast<int>(segment.picture->getWidth() * 1.5) + 12;

        // Restores clip region and origin at the end of each pass through the loop. Without it the
        // offsets would add up, since x is measured from the image's left edge and not from the
        // previous segment.
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(x, 0, segmentWidth, rowHeight);
        g.setOrigin(x, 0);
        g.setColour(connectorColour);
        switch (segment.kind)
        {
        case Segment::missing:
            g.drawImage(placeholder,
                        juce::Rectangle<float>(2.0f, (rowHeight - 44) / 2.0f, placeholder.getWidth() * 0.5f,
                                               placeholder.getHeight() * 0.5f));
            // The line pieces cover 0 to 12 and 34 to 46 of the 46 pixel segment and are drawn
            // after the placeholder, so they lie on top where they overlap it.
            g.fillRect(0, barY, 12, barHeight);
            g.fillRect(34, barY, 12, barHeight);
            break;
        case Segment::icon:
        {
            const int iconWidth = static_cast<int>(segment.picture->getWidth() * 1.5);
            const int iconHeight = static_cast<int>(segment.picture->getHeight() * 1.5);
            g.drawImage(*segment.picture,
                        juce::Rectangle<float>(6.0f, (rowHeight - iconHeight) / 2.0f, static_cast<float>(iconWidth),
                                               static_cast<float>(iconHeight)));
            g.fillRect(0, barY, 6, barHeight);
            g.fillRect(segmentWidth - 6, barY, 6, barHeight);
            break;
        }
        case Segment::plain:
            g.fillRect(0, barY, segmentWidth, barHeight);
            break;
        }
        x += segmentWidth;
    }
    return image;
}

void ClipboardComponent::renameClip(int row, const juce::String& newName)
{
    if (!isRow(row))
        return;
    ClipData& clip = clips[static_cast<size_t>(row)];
    // The cut to 10 characters is repeated here because callers other than the name editor do not
    // pass through its input limits.
    clip.name = newName.substring(0, ClipboardLabelCellComponent::maxLength).toStdString();
    const juce::File file = store.getClipFile(row);
    // The name is kept inside the clip file, so the whole clip is written back. With no file on
    // disk only the name in memory changes.
    if (file.existsAsFile())
        device.writeClipFile(file, clip);
    repaintRow(row);
}

void ClipboardComponent::deleteClip(int row)
{
    // The pop-up menu answers later, when the row it was opened for may no longer exist, so the
    // index is checked again here.
    if (!isRow(row) || row >= store.getNumItems())
        return;
    store.remove(row);
    clips.erase(clips.begin() + row);
    iconStrips.erase(iconStrips.begin() + row);
    // Whatever was selected has moved: the page must not insert another clip than the one it shows.
    selectedRow = -1;
    deselectAllRows();
    updateContent();
    repaint();
}

int ClipboardComponent::getNumRows()
{
    return store.getNumItems();
}

void ClipboardComponent::paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected)
{
    auto& header = getHeader();
    g.setColour(cellColour);
    for (int column = 0; column < header.getNumColumns(true); ++column)
    {
        const auto bounds = header.getColumnPosition(column);
        // One pixel is left free at the right and bottom of each cell, which separates columns and
        // rows.
        g.fillRect(bounds.getX(), 0, bounds.getWidth() - 1, height - 1);
    }
    g.setColour(highlightColour);
    if (rowIsSelected)
        g.drawRect(0, 0, width - 1, height - 1, 2);
    // The insertion index names the gap before a row, so index 3 is marked along the bottom of row
    // 2.
    if (itemDrag && rowNumber == insertionRow - 1)
        g.fillRect(0, height - 3, width, 2);
}

void ClipboardComponent::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                                   bool rowIsSelected)
{
    // The table may ask for a row while painting that the lists do not hold, so the index is
    // tested against both the store and the clips.
    if (rowNumber < 0 || rowNumber >= store.getNumItems() || !isRow(rowNumber))
        return;
    const ClipData& clip = clips[static_cast<size_t>(rowNumber)];
    // Incompatible clips are drawn at 30 percent opacity, text and icons alike.
    const float alpha = device.isClipIncompatible(clip) ? 0.3f : 1.0f;

    switch (columnId)
    {
    case numberColumn:
        g.setFont(getAppFont(juce::Font::bold, 20.0f));
        g.setColour(juce::Colours::black.withAlpha(alpha));
        g.drawText(juce::String::formatted("%03d", rowNumber + 1), 8, 0, width - 16, rowHeight,
                   juce::Justification::centred, false);
        break;
    case nameColumn:
    {
        g.setFont(getAppFont(juce::Font::bold, 20.0f));
        g.setColour(juce::Colours::black.withAlpha(alpha));
        g.drawFittedText(juce::String(clip.name), 12, 0, width - 24, rowHeight, juce::Justification::centredLeft, 1,
                         0.7f);
        const float load = device.getClipDspUsage(clip);
        g.setFont(getAppFont(juce::Font::bold, 13.0f));
        // Exactly 100 percent still counts as fitting: usage 0.75 with a load of 25 keeps the
        // normal colour, a load of 26 turns it to the overload colour. The test uses the unrounded
        // load, while the text shows it rounded.
        g.setColour((currentUsage * 100.0f + load > 100.0f ? overloadColour : loadColour).withAlpha(alpha));
        g.drawText(juce::String(static_cast<int>(std::lround(load))) + "%", 12, 42, 80, 16,
                   juce::Justification::centredLeft, true);
        break;
    }
    case iconsColumn:
        if (static_cast<size_t>(rowNumber) < iconStrips.size() && iconStrips[static_cast<size_t>(rowNumber)].isValid())
        {
            g.setOpacity(alpha);
            g.drawImageAt(iconStrips[static_cast<size_t>(rowNumber)], 0, 0);
        }
        break;
    default:
        break;
    }
}

void ClipboardComponent::cellClicked(int rowNumber, int columnId, const juce::MouseEvent& e)
{
    // This index is kept apart from the table's own selection and is the one the selection getters
    // read. Both the old and the new row are repainted.
    const int previous = selectedRow;
    selectedRow = rowNumber;
    repaintRow(previous);
    repaintRow(rowNumber);
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
        showRowMenu(rowNumber);
}

void ClipboardComponent::showRowMenu(int row)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addItem(deleteItem, juce::translate("Delete"));
    // The menu returns at once and calls back later, so the component is held by a safe pointer.
    // Dismissing the menu gives 0, which matches no item.
    juce::Component::SafePointer<ClipboardComponent> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options(),
                       [self, row](int chosen)
                       {
                           if (self != nullptr && chosen == deleteItem)
                               self->deleteClip(row);
                       });
}

void ClipboardComponent::cellDoubleClicked(int rowNumber, int columnId, const juce::MouseEvent&)
{
    if (columnId != nameColumn || !isRow(rowNumber))
        return;
    // The position is taken relative to the table component, because the editor is its child and
    // not the row's. Row, bounds and text are all set before the editor opens, since the edit
    // starts from that text and reports back with that row.
    const auto cell = getCellPosition(columnId, rowNumber, true);
    nameEditor->setRowAndColumn(rowNumber, columnId);
    nameEditor->setBounds(cell.getX(), cell.getY(), cell.getWidth() - 1, cell.getHeight() - 1);
    nameEditor->setText(juce::String(clips[static_cast<size_t>(rowNumber)].name), juce::dontSendNotification);
    nameEditor->setVisible(true);
    nameEditor->toFront(false);
    nameEditor->showEditor();
}

juce::var ClipboardComponent::getDragSourceDescription(const juce::SparseSet<int>&)
{
    return dragDescription;
}

void ClipboardComponent::paintOverChildren(juce::Graphics& g)
{
    juce::TableListBox::paintOverChildren(g);
    // The frame marks a file drag only; a dragged row is marked by the insertion line in
    // paintRowBackground().
    if (!fileDrag)
        return;
    g.setColour(highlightColour);
    g.drawRect(getViewport()->getBounds(), 2);
}

bool ClipboardComponent::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString() == dragDescription;
}

void ClipboardComponent::itemDragEnter(const SourceDetails& details)
{
    itemDrag = true;
    insertionRow = getInsertionIndexForPosition(details.localPosition.x, details.localPosition.y);
    repaint();
}

void ClipboardComponent::itemDragMove(const SourceDetails& details)
{
    const int row = getInsertionIndexForPosition(details.localPosition.x, details.localPosition.y);
    // Mouse moves within the same gap change nothing visible, so they cost no repaint.
    if (row == insertionRow)
        return;
    insertionRow = row;
    repaint();
}

void ClipboardComponent::itemDragExit(const SourceDetails&)
{
    itemDrag = false;
    insertionRow = -1;
    repaint();
}

void ClipboardComponent::itemDropped(const SourceDetails& details)
{
    const int from = getSelectedRow();
    const int count = store.getNumItems();
    int to = insertionRow >= 0 ? insertionRow
                               : getInsertionIndexForPosition(details.localPosition.x, details.localPosition.y);
    if (from >= 0 && from < count && isRow(from) && to >= 0)
    {
        // Taking the row out moves later rows up by one, so a target below it drops by one. Row 1
        // dropped at gap 4 ends as row 3. Dropped at gap 1 or 2 it stays row 1, and nothing is
        // moved.
        if (from < to)
            --to;
        to = std::min(to, count - 1);
        if (to != from)
        {
            // The store gets the final index, and both lists then repeat the move as erase and
            // insert with that same index. All three must use the adjusted value or rows would
            // show another clip's data.
            store.move(from, to);
            ClipData moved = std::move(clips[static_cast<size_t>(from)]);
            clips.erase(clips.begin() + from);
            clips.insert(clips.begin() + to, std::move(moved));
            juce::Image strip = iconStrips[static_cast<size_t>(from)];
            iconStrips.erase(iconStrips.begin() + from);
            iconStrips.insert(iconStrips.begin() + to, strip);
        }
    }
    deselectAllRows();
    // The selected clip may have changed its row, so the selection is cleared even when the drop
    // moved nothing.
    selectedRow = -1;
    itemDrag = false;
    insertionRow = -1;
    updateContent();
    repaint();
}

bool ClipboardComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    return files.size() == 1 && files[0].endsWithIgnoreCase(clipExtension);
}

void ClipboardComponent::fileDragEnter(const juce::StringArray&, int x, int y)
{
    fileDrag = true;
    // The row serves only to notice movement during the drag. The drop itself ignores the
    // position, and the clip goes to the end.
    fileDragRow = getInsertionIndexForPosition(x, y);
    repaint();
}

void ClipboardComponent::fileDragMove(const juce::StringArray&, int x, int y)
{
    const int row = getInsertionIndexForPosition(x, y);
    if (row == fileDragRow)
        return;
    fileDragRow = row;
    repaint();
}

void ClipboardComponent::fileDragExit(const juce::StringArray&)
{
    fileDrag = false;
    fileDragRow = -1;
    repaint();
}

void ClipboardComponent::filesDropped(const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag(files))
    {
        const juce::File dropped(files[0]);
        // The time in milliseconds is added to the name, so "Lead.dqcp" becomes "Lead_", the
        // number and ".dqcp". Dropping the same file again later therefore gets a new name instead
        // of replacing the earlier copy.
        const juce::String name = juce::File::createLegalFileName(dropped.getFileNameWithoutExtension()) + "_" +
                                  juce::String(juce::Time::currentTimeMillis()) + clipExtension;
        const juce::File copy = store.fileInFolder(name);
        // The folder must exist before the copy, and the copy before addClip(), which accepts only
        // an existing file inside the folder. If a step fails no row is added, but the drag state
        // below is still reset.
        if (copy != juce::File() && getClipboardFolder().createDirectory().wasOk() && dropped.copyFileTo(copy))
            addClip(copy);
    }
    deselectAllRows();
    selectedRow = -1;
    fileDrag = false;
    fileDragRow = -1;
    insertionRow = -1;
    repaint();
}

void ClipboardComponent::postToMessageThread(std::function<void()> reaction)
{
    juce::MessageManager::callAsync(
        [alive = alive, reaction = std::move(reaction)]
        {
            if (alive->load())
                reaction();
        });
}

void ClipboardComponent::deviceStateChanged()
{
    // Other states cause no reload, so the clips already read stay listed after the pedal
    // disconnects.
    if (device.getState() == DeviceState::Connected)
        postToMessageThread([this] { reloadClips(); });
}

void ClipboardComponent::effectListChanged()
{
    postToMessageThread(
        [this]
        {
            // The strips depend on which modules are on the device, so a changed effect list means
            // rendering them again.
            reloadClips();
            repaint();
        });
}
