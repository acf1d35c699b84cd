/*
 * Lists the pedal's modules in a sortable table and turns clicks, menu choices and drops into
 * calls on the device. updateEffectList copies the modules into rows, and painting, sorting and
 * the mouse handlers work on those copies. A row is therefore just an index to be range-checked,
 * and a module is looked up again by its effectId before it is loaded or deleted. Device
 * notifications are posted to the message thread and act only while the shared alive flag is set.
 * A rebuild ends by asking the header to sort again, which comes back through sortOrderChanged
 * into sortRows.
 */
#include "ui/EffectListComponent.h"

#include "ui/PXDialogComponent.h"
#include "ui/PedalyxApplication.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour oddRowFill(33, 38, 45);
const juce::Colour outlineColour(0, 255, 255);
const juce::Colour greyText(153, 153, 153);

// The cells place their text by this height and the constructor uses it as the row height, so the
// two stay in step.
constexpr int cellHeight = 56;

// The row strings hold UTF-8 bytes, so the length passed is a byte count, not a character count.
juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

// Drops the top byte, which updateEffectList uses as the category, and keeps the order within it:
// 0x05000012 gives 0x12.
uint32_t low24(uint32_t effectId)
{
    return effectId & 0xFFFFFFu;
}

// Category ascending, then the low 24 bits of the id ascending.
bool categoryThenId(const EffectRow& a, const EffectRow& b)
{
    if (a.category != b.category)
        return a.category < b.category;
    return low24(a.effectId) < low24(b.effectId);
}

// Names that differ only in case compare as 0 and so count as ties in the sort.
int compareNames(const EffectRow& a, const EffectRow& b)
{
    return utf8(a.name).compareIgnoreCase(utf8(b.name));
}
} // namespace

EffectListComponent::EffectListComponent(EffectPoolComponent* pool, ServerConnection& serverConnection, PX& deviceModel)
    : juce::TableListBox(juce::String(), nullptr), effectPool(pool), server(serverConnection), device(deviceModel),
      alive(std::make_shared<std::atomic<bool>>(true))
{
    setRowHeight(cellHeight);
    setHeaderHeight(35);
    auto& header = getHeader();
    header.setStretchToFitActive(true);

    struct Column
    {
        int id;
        const char* title;
        int width, minimum, maximum;
        bool sortable;
    };
    // The starting widths add up to 750. Power, Use and Fav have equal minimum and maximum widths,
    // so when the header stretches to fit, the spare width goes to Category and Effect up to 256
    // and to Comment up to 1000.
    const Column columns[] = {
        {categoryColumn, "Category", 160, 160, 256, true},
        {effectColumn, "Effect", 170, 160, 256, true},
        {powerColumn, "Power", 96, 96, 96, true},
        {commentColumn, "Comment", 180, 180, 1000, false},
        {useColumn, "Use", 80, 80, 80, true},
        {favColumn, "Fav", 64, 64, 64, true},
    };
    for (const auto& column : columns)
    {
        int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable;
        // Comment is the one column without this flag, which matches sortRows having no case for
        // it.
        if (column.sortable)
            flags |= juce::TableHeaderComponent::sortable;
        const juce::String title = column.id == favColumn ? juce::String(column.title) : juce::translate(column.title);
        header.addColumn(title, column.id, column.width, column.minimum, column.maximum, flags);
    }
    header.setSortColumnId(categoryColumn, true);
    setModel(this);

    // Registered last, once the columns, the model and the alive flag exist, so a notification
    // does not meet a half-built table.
    device.addListener(this);
}

EffectListComponent::~EffectListComponent()
{
    // Callbacks already queued hold their own reference to the flag, see false and return without
    // touching this object. Removing the listener alone would not stop those.
    alive->store(false);
    device.removeListener(this);
}

int EffectListComponent::getNumRows()
{
    return static_cast<int>(rows.size());
}

// The capacity is tested before the division, and a NaN or infinite load counts as 0. A load of 30
// on a capacity of 120 gives 0.25, while 150 on 120 is held at 1.
float EffectListComponent::powerRatio(float dspLoad, uint16_t dspCapacity)
{
    if (dspCapacity == 0 || !std::isfinite(dspLoad))
        return 0.0f;
    return juce::jlimit(0.0f, 1.0f, dspLoad / static_cast<float>(dspCapacity));
}

//==============================================================================
void EffectListComponent::paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height,
                                             bool rowIsSelected)
{
    // JUCE may ask for a row number past the end of the list, so this check comes before rows is
    // indexed.
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return;
    const auto& row = rows[static_cast<size_t>(rowNumber)];
    const bool odd = (rowNumber % 2) != 0;
    const auto base = odd ? row.colour.withMultipliedSaturation(0.8f).withMultipliedBrightness(0.5f)
                          : row.colour.withMultipliedSaturation(0.85f).withMultipliedBrightness(0.74f);

    auto& header = getHeader();
    const int columns = header.getNumColumns(true);
    g.setColour(base);
    // The module's colour fills the first three visible columns, by position on screen and not by
    // column id. The 4 pixels left free at the right and bottom separate neighbouring cells.
    for (int i = 0; i < std::min(3, columns); ++i)
    {
        const auto area = header.getColumnPosition(i);
        g.fillRect(area.getX(), 0, area.getWidth() - 4, height - 4);
    }
    if (odd)
    {
        g.setColour(oddRowFill);
        // With all six columns visible this covers positions 3 to 5. With five, columns - 3 would
        // be 2, and the maximum keeps the start at 3 so that no coloured cell is painted over.
        for (int i = std::max(3, columns - 3); i < columns; ++i)
        {
            const auto area = header.getColumnPosition(i);
            g.fillRect(area.getX(), 0, area.getWidth() - 4, height);
        }
    }
    if (rowIsSelected)
    {
        g.setColour(outlineColour);
        g.drawRect(0, 0, width - 1, height - 4, 2);
    }
}

// The text starts at 32 to leave room for the strip in the module's full colour, which covers x 12
// to 20 and stands out against the darkened background.
void EffectListComponent::paintCategory(juce::Graphics& g, const EffectRow& row, int width, int height)
{
    g.setFont(getAppFont(juce::Font::bold, 22.0f));
    g.setColour(juce::Colours::white);
    g.drawText(utf8(row.categoryText), 32, 0, width - 40, cellHeight, juce::Justification::centredLeft, false);
    g.setColour(row.colour);
    g.fillRect(12, 6, 8, height - 16);
}

void EffectListComponent::paintEffect(juce::Graphics& g, const EffectRow& row, int width, int)
{
    g.setFont(getAppFont(juce::Font::bold, 22.0f));
    g.setColour(juce::Colours::white);
    g.drawText(utf8(row.name), 64, 0, width - 40, cellHeight, juce::Justification::centredLeft, true);
    // Centres the icon on x = 32 whatever its width: a 40 pixel icon starts at 12.
    if (row.icon.isValid())
        g.drawImageAt(row.icon, 32 - row.icon.getWidth() / 2, 12);
    if (row.deviceState == VxmEffect::Removed)
    {
        // Drawn after the icon so that it lies on top, marking a module that is listed but not on
        // the pedal.
        const auto badge = getPicture("badge_missing");
        g.drawImage(badge, 16, 12, 36, 36, 0, 0, badge.getWidth(), badge.getHeight());
    }
}

void EffectListComponent::paintPower(juce::Graphics& g, const EffectRow& row, int width, int)
{
    // Rows store the raw load, and the capacity is read from the device at each paint, so the
    // share follows the current capacity without a rebuild.
    const float ratio = powerRatio(row.dspLoad, device.getDspCapacity());
    g.setColour(juce::Colours::white.withAlpha(0.23f));
    // In a cell 96 wide a full bar takes 84 pixels, and a ratio of 0.25 gives 21.
    g.fillRect(4, 16, static_cast<int>(static_cast<float>(width - 12) * ratio), 20);
    g.setFont(getAppFont(juce::Font::plain, 17.0f));
    g.setColour(juce::Colours::white);
    // The percentage is cut, not rounded: a ratio of 0.999 shows as 99%.
    g.drawText(juce::String(static_cast<int>(ratio * 100.0f)) + "%", 8, 0, width - 20, cellHeight,
               juce::Justification::centredRight, true);
}

void EffectListComponent::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return;
    const auto& row = rows[static_cast<size_t>(rowNumber)];
    switch (columnId)
    {
    case categoryColumn:
        paintCategory(g, row, width, height);
        break;
    case effectColumn:
        paintEffect(g, row, width, height);
        break;
    case powerColumn:
        paintPower(g, row, width, height);
        break;
    case commentColumn:
        g.setFont(getAppFont(juce::Font::plain, 15.0f));
        g.setColour(greyText);
        // Each carriage return or line feed becomes one space, so breaks in the text do not use up
        // the three lines allowed here.
        g.drawFittedText(utf8(row.explanation).replaceCharacters("\r\n", "  "), 24, 8, width - 32, cellHeight - 16,
                         juce::Justification::centredLeft, 3);
        break;
    case useColumn:
        g.setFont(getAppFont(juce::Font::plain, 15.0f));
        g.setColour(greyText);
        g.drawText(juce::String(row.usageCount), 8, 0, width - 16, cellHeight, juce::Justification::centred, true);
        break;
    case favColumn:
    {
        const auto star = getPicture(row.favourite ? "star_on" : "star_off");
        g.drawImage(star, 22, 18, 16, 16, 0, 0, star.getWidth(), star.getHeight());
        break;
    }
    default:
        break;
    }
}

// The header and rows are child components and would cover anything drawn in paint, so the drop
// outline and the status message are drawn after them.
void EffectListComponent::paintOverChildren(juce::Graphics& g)
{
    if (dragOver)
    {
        g.setColour(outlineColour);
        g.drawRect(getLocalBounds(), 2);
    }
    if (!device.isConnected())
        drawDeviceStatusMessage(g, getWidth(), getHeight(), static_cast<int>(device.getState()));
}

//==============================================================================
void EffectListComponent::sortRows(std::vector<EffectRow>& list, int columnId, bool forwards)
{
    // Whichever comparison is chosen must return false for equal rows in both directions, because
    // std::stable_sort needs a strict order.
    std::function<bool(const EffectRow&, const EffectRow&)> before;
    switch (columnId)
    {
    case categoryColumn:
        before = [forwards](const EffectRow& a, const EffectRow& b)
        {
            if (a.category != b.category)
                return forwards ? a.category < b.category : a.category > b.category;
            // This tie-break ignores the direction: in a descending sort the categories run
            // downwards while the modules inside each one still run upwards.
            return low24(a.effectId) < low24(b.effectId);
        };
        break;
    case effectColumn:
        // There is no tie-break here or for the load, so equal rows keep the order they had before
        // the sort.
        before = [forwards](const EffectRow& a, const EffectRow& b)
        { return forwards ? compareNames(a, b) < 0 : compareNames(a, b) > 0; };
        break;
    case powerColumn:
        before = [forwards](const EffectRow& a, const EffectRow& b)
        { return forwards ? a.dspLoad < b.dspLoad : a.dspLoad > b.dspLoad; };
        break;
    case useColumn:
        before = [forwards](const EffectRow& a, const EffectRow& b)
        {
            if (a.usageCount != b.usageCount)
                return forwards ? a.usageCount < b.usageCount : a.usageCount > b.usageCount;
            return categoryThenId(a, b);
        };
        break;
    case favColumn:
        before = [forwards](const EffectRow& a, const EffectRow& b)
        {
            // Forwards puts favourites first: if a is marked and b is not, the result is true and
            // a goes ahead. Backwards puts them last.
            if (a.favourite != b.favourite)
                return forwards ? a.favourite : b.favourite;
            return categoryThenId(a, b);
        };
        break;
    default:
        // The comment column and unknown ids leave the list as it is.
        return;
    }
    std::stable_sort(list.begin(), list.end(), before);
}

void EffectListComponent::sortOrderChanged(int newSortColumnId, bool isForwards)
{
    sortRows(rows, newSortColumnId, isForwards);
    updateContent();
    repaint();
}

//==============================================================================
VxmEffect* EffectListComponent::findListed(uint32_t effectId)
{
    // Stays null if the callback does not run, so callers test the result before using it.
    VxmEffect* found = nullptr;
    readPedalModule(device, effectId, [&](VxmEffect* module) { found = module; });
    return found;
}

// The caller must have checked the row. The device and the copied row are both flipped, so the
// star changes at once without a new list. The row keeps its place until the next sort, even in a
// table sorted by favourites.
void EffectListComponent::toggleFavourite(int row)
{
    auto& entry = rows[static_cast<size_t>(row)];
    device.toggleVxmFavourite(entry.effectId);
    entry.favourite = !entry.favourite;
    repaintRow(row);
}

void EffectListComponent::cellClicked(int rowNumber, int columnId, const juce::MouseEvent& event)
{
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return;
    const auto& row = rows[static_cast<size_t>(rowNumber)];
    // A right click or Ctrl with a left click asks for the menu, so it must not also load a module
    // from the Effect column.
    const bool popup = event.mods.isRightButtonDown() || (event.mods.isLeftButtonDown() && event.mods.isCtrlDown());
    if (columnId == favColumn)
        toggleFavourite(rowNumber);
    else if (columnId == effectColumn && !popup && row.deviceState == VxmEffect::Removed)
        if (auto* module = findListed(row.effectId))
            device.addVxmEffect(module);
    listBoxItemClicked(rowNumber, event);
}

void EffectListComponent::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    // clickedRow is updated before the menu can open, because the Properties item acts on
    // clickedRow and not on the row given to the menu.
    const int previous = clickedRow;
    clickedRow = row;
    repaintRow(row);
    repaintRow(previous);
    if (event.mods.isRightButtonDown() || (event.mods.isLeftButtonDown() && event.mods.isCtrlDown()))
        showPopupMenu(row);
}

// Fav is left out because clicks there already toggle the mark. In the other columns the click
// before has set clickedRow, which showEffectProperties reads.
void EffectListComponent::cellDoubleClicked(int, int columnId, const juce::MouseEvent&)
{
    if (columnId != favColumn)
        showEffectProperties();
}

void EffectListComponent::showPopupMenu(int row)
{
    if (row < 0 || row >= getNumRows())
        return;
    const auto& entry = rows[static_cast<size_t>(row)];
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addItem(favouriteItem, juce::translate("Favorite"), true, entry.favourite);
    if (entry.deviceState == VxmEffect::Removed)
        menu.addItem(loadItem, juce::translate("Load to Device"));
    else
        menu.addItem(deleteItem, juce::translate("Delete from Device"));
    menu.addItem(propertiesItem, juce::translate("Properties..."));
    // The call returns at once and the choice arrives later. forComponent hands menuCallback a
    // null list if the table has been deleted by then.
    menu.showMenuAsync(juce::PopupMenu::Options(), juce::ModalCallbackFunction::forComponent(menuCallback, this, row));
}

void EffectListComponent::menuCallback(int result, EffectListComponent* list, int row)
{
    // A result of 0 means the menu was closed without a choice.
    if (list != nullptr && result != 0)
        list->menuItemChosen(result, row);
}

void EffectListComponent::menuItemChosen(int result, int row)
{
    // The list may have been rebuilt while the menu was open, so the index is checked again.
    if (row < 0 || row >= getNumRows())
        return;
    const auto effectId = rows[static_cast<size_t>(row)].effectId;
    switch (result)
    {
    case favouriteItem:
        toggleFavourite(row);
        break;
    case loadItem:
        if (auto* module = findListed(effectId))
            device.addVxmEffect(module);
        break;
    case deleteItem:
        confirmDelete(effectId);
        break;
    case propertiesItem:
        showEffectProperties();
        break;
    default:
        break;
    }
}

// In English the name follows the question; otherwise it comes first and no question mark is
// added. With untranslated texts, Delay with 3 uses gives "Are you sure you want to delete Delay?"
// and then "Delay Usage: 3 Patches".
juce::String EffectListComponent::deleteQuestion(const juce::String& name, uint32_t usageCount, bool english)
{
    const auto question = juce::translate("Are you sure you want to delete");
    const auto first = english ? question + " " + name + "?" : name + " " + question;
    const auto second =
        name + " " + juce::translate("Usage:") + " " + juce::String(usageCount) + " " + juce::translate("Patches");
    return first + "\n" + second;
}

void EffectListComponent::confirmDelete(uint32_t effectId)
{
    auto* module = findListed(effectId);
    if (module == nullptr)
        return;
    std::string name;
    uint32_t usage = 0;
    // The name and count are copied out inside readModules, so the question can be built and shown
    // after the access to the list has ended.
    device.readModules(
        [&](const VxmEffectList&)
        {
            name = module->getDisplayName(true);
            usage = module->usageCount;
        });

    lastQuestion = deleteQuestion(utf8(name), usage, server.IsEnglish());

    // Asked without a nested modal loop: the answer comes back through the callback, and only while the
    // table still exists.
    juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::NoIcon,
                                       juce::translate(PedalyxApplication::applicationName), lastQuestion, {}, {}, this,
                                       juce::ModalCallbackFunction::forComponent(
                                           +[](int result, EffectListComponent* list, uint32_t id)
                                           {
                                               // Cancel gives 0. The callback carries the effect id
                                               // and not the row, so a sort or rebuild while the
                                               // question is open cannot redirect the deletion.
                                               if (list != nullptr && result != 0)
                                                   list->device.removeVxmEffect(id);
                                           },
                                           this, effectId));
}

void EffectListComponent::showEffectProperties()
{
    // clickedRow is -1 until the first click and can lie past the end once the list has shrunk.
    if (clickedRow < 0 || clickedRow >= getNumRows())
        return;
    launchDialog(new EffectPropertiesComponent(rows[static_cast<size_t>(clickedRow)].effectId, device),
                 juce::translate("Effect Properties"), 535, 337);
}

//==============================================================================
bool EffectListComponent::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString() == EffectPoolItem::dragDescription;
}

void EffectListComponent::itemDragEnter(const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void EffectListComponent::itemDragExit(const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void EffectListComponent::itemDropped(const SourceDetails& details)
{
    // The pool loads its own selection, so nothing but the description is read from the drag.
    // Without a pool the drop only resets the table.
    if (details.description.toString() == EffectPoolItem::dragDescription && effectPool != nullptr)
        effectPool->loadSelectedToDevice();
    deselectAllRows();
    // JUCE does not call itemDragExit after a drop, so the outline has to be cleared here.
    dragOver = false;
    updateContent();
    repaint();
}

//==============================================================================
void EffectListComponent::deviceStateChanged()
{
    // The state is taken when the notification arrives, so the queued call handles that state even
    // if the device has moved on since.
    const auto state = device.getState();
    juce::MessageManager::callAsync(
        [this, state, alive = alive]
        {
            // The captured shared pointer keeps the flag readable after the table is gone, so it
            // must be tested before any member is used.
            if (alive->load())
                handleDeviceState(state);
        });
}

void EffectListComponent::handleDeviceState(DeviceState state)
{
    // Loading keeps the old rows and only repaints, Connected rebuilds them, and Disconnected
    // empties the table.
    switch (state)
    {
    case DeviceState::Connected:
        updateEffectList();
        break;
    case DeviceState::Loading:
        repaint();
        break;
    case DeviceState::Disconnected:
        rows.clear();
        updateContent();
        repaint();
        break;
    default:
        break;
    }
}

void EffectListComponent::effectListChanged()
{
    juce::MessageManager::callAsync(
        [this, alive = alive]
        {
            if (!alive->load())
                return;
            updateEffectList();
            repaint();
        });
}

void EffectListComponent::updateEffectList()
{
    rows.clear();
    // Runs parallel to rows: records[i] is the module behind rows[i]. A skipped module must enter
    // neither, and rows must not be reordered before the icons are assigned.
    std::vector<VxmEffect*> records;
    device.readModules(
        [&](const VxmEffectList& effects)
        {
            for (auto* module : effects.effects)
            {
                if (module == nullptr)
                    continue;
                // This is a separate copy, so moving strings out of it does not empty the module's
                // own.
                auto fields = module->getFields();
                // The top byte is the category: 0x05000012 gives 5 and is listed, while 0x1E000001
                // gives 30 and is skipped below.
                const auto category = static_cast<int32_t>(fields.effectId >> 24);
                if (category == 30 || category == 31)
                    continue;
                EffectRow row;
                row.category = category;
                row.categoryText = std::move(fields.category);
                row.name = module->getDisplayName(true);
                row.explanation = std::move(fields.explanation);
                row.dspLoad = fields.dspLoad;
                row.usageCount = static_cast<int32_t>(module->usageCount);
                row.favourite = module->favourite;
                row.deviceState = static_cast<uint32_t>(module->deviceStatus);
                row.effectId = fields.effectId;
                row.colour = juce::Colour(fields.red, fields.green, fields.blue);
                rows.push_back(std::move(row));
                records.push_back(module);
            }
        });
    // Decoded outside the model lock; the records outlive every list.
    for (size_t i = 0; i < rows.size(); ++i)
        if (const auto icon = records[i]->getIcon(); icon != nullptr)
            rows[i].icon = *icon;

    updateContent();
    // The new rows are in the device's order, so the header is asked to announce its current sort
    // column and direction again.
    getHeader().reSortTable();
}
