/*
 * Lets the user choose an effect for one patch slot from two side-by-side lists, categories on the
 * left and the effects of the selected category on the right. The category model builds a
 * two-level tree from the device's effects and hands the chosen category's node to the type model.
 * Both models report selections by change messages to the picker, which refreshes the right list
 * for a category and calls setEffectType for an effect. A timer closes the picker when its slot
 * stops being usable.
 */
#include "ui/EffectPickerComponent.h"

#include "ui/PedalyxLookAndFeel.h"

namespace
{
const juce::Identifier nameProperty("name");
const juce::Identifier loadProperty("load");
const juce::Identifier effectIdProperty("effectId");
const juce::Identifier enabledProperty("enabled");

const juce::Colour selectedRowColour(54, 66, 80);
const juce::Colour textColour(212, 236, 243);
const juce::Colour greyedLoadColour(106, 118, 121);
const juce::Colour greyedNameColour(85, 85, 85);
const juce::Colour backgroundColour(41, 47, 57);
const juce::Colour dividerColour(45, 66, 80);

constexpr int rowHeight = 20;
constexpr int closeCheckMs = 500;
constexpr uint32_t secondSlotId = 1;

// Node types are identifiers, which cannot be empty.
juce::Identifier nodeType(const std::string& text)
{
    return juce::Identifier(text.empty() ? juce::String("_") : juce::String(text));
}
} // namespace

int EffectTypeModel::getNumRows()
{
    return tree.getNumChildren();
}

void EffectTypeModel::paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    const auto node = tree.getChild(rowNumber);
    // A list box may ask for a row past the last one, and getChild then returns an invalid node,
    // so such a row stays blank.
    if (!node.isValid())
        return;
    if (rowIsSelected)
        g.fillAll(selectedRowColour);

    const bool enabled = node.getProperty(enabledProperty, false);
    g.setFont(getAppFont(juce::Font::plain, 14.0f));
    g.setColour(enabled ? textColour : greyedLoadColour);
    // The name spans x 6 to 126 and the load is right-aligned to end at x 170. Bypass has no load
    // property, which reads as empty text.
    g.drawText(node.getProperty(loadProperty).toString(), 120, 3, 50, 14, juce::Justification::centredRight, true);
    g.setColour(enabled ? juce::Colours::white : greyedNameColour);
    g.drawText(node.getProperty(nameProperty).toString(), 6, 3, 120, 14, juce::Justification::centredLeft, true);
}

void EffectTypeModel::selectedRowsChanged(int lastRowSelected)
{
    const auto node = tree.getChild(lastRowSelected);
    // Deselecting arrives here as row -1, which yields an invalid node. That and a greyed row both
    // leave chosenRow alone and send nothing, although a greyed row still shows the selection
    // colour.
    if (!node.isValid() || !static_cast<bool>(node.getProperty(enabledProperty, false)))
        return;
    chosenRow = lastRowSelected;
    // Delivery is asynchronous and repeated sends merge, so the picker reads chosenRow when the
    // message arrives. Two quick selections can therefore lead to one setEffectType call, for the
    // later row.
    sendChangeMessage();
}

EffectCategoryModel::EffectCategoryModel(PX& deviceModel, EffectTypeModel* types, uint32_t slot)
    : typeModel(types), device(deviceModel)
{
    rebuild(slot);
}

// Replaces the whole tree. The load text and the enabled flag are computed here for the given slot
// and stay as they are until the next rebuild.
void EffectCategoryModel::rebuild(uint32_t slot)
{
    tree = juce::ValueTree("Effects");

    // Bypass goes in first, so it sits at category row 0, type row 0, the position findEffectRow
    // falls back to. It carries effect id 0 and is enabled without asking the device.
    juce::ValueTree bypassCategory("0");
    bypassCategory.setProperty(nameProperty, "BYPASS", nullptr);
    juce::ValueTree bypass("Bypass");
    bypass.setProperty(nameProperty, "Bypass", nullptr);
    bypass.setProperty(effectIdProperty, 0, nullptr);
    bypass.setProperty(enabledProperty, true, nullptr);
    bypassCategory.appendChild(bypass, nullptr);
    tree.appendChild(bypassCategory, nullptr);

    const uint16_t capacity = device.getDspCapacity();
    for (VxmEffect* effect : device.getEffectsCopy().effects)
    {
        // A record still loading has no module fields to read yet.
        if (effect == nullptr || effect->deviceStatus != VxmEffect::OnDevice || !effect->isLoaded())
            continue;

        const auto fields = effect->getFields();
        // The category code serves as the node type, so effects with equal codes gather under one
        // node, in the order their first members appear.
        const juce::Identifier categoryType(juce::String(effectCategory(fields.effectId)));
        auto category = tree.getChildWithName(categoryType);
        if (!category.isValid())
        {
            category = juce::ValueTree(categoryType);
            tree.appendChild(category, nullptr);
        }
        // The first effect to reach a category names it; later ones with the same code do not
        // rename it.
        if (!category.hasProperty(nameProperty))
            category.setProperty(nameProperty, juce::String(fields.category), nullptr);

        const std::string displayName = effect->getDisplayName(true);
        juce::ValueTree type(nodeType(displayName));
        type.setProperty(nameProperty, juce::String(displayName), nullptr);
        // A pedal that reported no capacity gives no share to show.
        if (capacity > 0)
            type.setProperty(loadProperty, juce::String(static_cast<int>(fields.dspLoad / capacity * 100.0f)) + "%",
                             nullptr);
        // A 64-bit value keeps ids above 0x7FFFFFFF positive, which the comparison in
        // findEffectRow relies on.
        type.setProperty(effectIdProperty, static_cast<juce::int64>(fields.effectId), nullptr);
        type.setProperty(enabledProperty, device.canPlaceEffect(fields.effectId, static_cast<uint8_t>(slot)), nullptr);
        category.appendChild(type, nullptr);
    }
}

int EffectCategoryModel::getNumRows()
{
    return tree.getNumChildren();
}

void EffectCategoryModel::paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    const auto node = tree.getChild(rowNumber);
    if (!node.isValid())
        return;
    if (rowIsSelected)
        g.fillAll(selectedRowColour);
    g.setFont(getAppFont(juce::Font::bold, 14.0f));
    g.setColour(textColour);
    g.drawText(node.getProperty(nameProperty).toString(), 6, 3, 120, 14, juce::Justification::centredLeft, true);
}

void EffectCategoryModel::selectedRowsChanged(int lastRowSelected)
{
    // A ValueTree is a shared reference, so the type model sees the same node rather than a copy.
    // With row -1 it gets an invalid tree, which has no rows.
    typeModel->tree = tree.getChild(lastRowSelected);
    sendChangeMessage();
}

EffectPickerComponent::EffectPickerComponent(uint32_t effectId, uint32_t pickerSlot)
    : EffectPickerComponent(*PX::getInstance(), effectId, pickerSlot)
{
}

EffectPickerComponent::EffectPickerComponent(PX& deviceModel, uint32_t effectId, uint32_t pickerSlot)
    : device(deviceModel), slot(pickerSlot)
{
    typeModel = std::make_unique<EffectTypeModel>();
    typeList.setModel(typeModel.get());
    typeList.setRowHeight(rowHeight);
    addAndMakeVisible(typeList);

    // The type model must exist by now, because the category model keeps a raw pointer to it and
    // writes its tree on each selection.
    categoryModel = std::make_unique<EffectCategoryModel>(device, typeModel.get(), slot);
    categoryList.setModel(categoryModel.get());
    categoryList.setRowHeight(rowHeight);
    addAndMakeVisible(categoryList);

    // Neither model has a listener yet, so the preselection sends nothing to the pedal.
    int categoryRow = 0;
    int typeRow = 0;
    findEffectRow(effectId, categoryRow, typeRow);
    categoryList.updateContent();
    // Selecting the category fills the type model's tree at once. The type list can only then
    // count its rows and accept typeRow, so this order matters.
    categoryList.selectRow(categoryRow);
    typeList.updateContent();
    typeList.selectRow(typeRow);

    startTimer(closeCheckMs);
    // A change message sent while there are no listeners is not queued, so registering only after
    // the preselection keeps it from arriving later as a user's choice.
    categoryModel->addChangeListener(this);
    typeModel->addChangeListener(this);
    setSize(width, height);
}

EffectPickerComponent::~EffectPickerComponent()
{
    stopTimer();
    categoryModel->removeChangeListener(this);
    typeModel->removeChangeListener(this);
    // Synchronously: the tile must know before the picker is gone.
    sendSynchronousChangeMessage();
    // Detaches the lists so that they cannot call into the models while the members are being
    // destroyed.
    categoryList.setModel(nullptr);
    typeList.setModel(nullptr);
}

// Finds the first node with this id and returns its rows. If none matches, both rows become 0,
// which is Bypass, and the result is false.
bool EffectPickerComponent::findEffectRow(uint32_t effectId, int& categoryRow, int& typeRow) const
{
    const auto& tree = categoryModel->tree;
    for (int c = 0; c < tree.getNumChildren(); ++c)
    {
        const auto category = tree.getChild(c);
        for (int t = 0; t < category.getNumChildren(); ++t)
        {
            // The default -1 cannot equal an unsigned id widened to 64 bits, so a node without an
            // id never matches.
            const auto id = static_cast<juce::int64>(category.getChild(t).getProperty(effectIdProperty, -1));
            if (id == static_cast<juce::int64>(effectId))
            {
                categoryRow = c;
                typeRow = t;
                return true;
            }
        }
    }
    categoryRow = 0;
    typeRow = 0;
    return false;
}

void EffectPickerComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    g.setColour(dividerColour);
    // x 190 is the right edge of the category list (10 + 180), leaving a 10-pixel gap before the
    // type list.
    g.drawLine(190.0f, 8.0f, 190.0f, static_cast<float>(getHeight() - 16));
}

void EffectPickerComponent::resized()
{
    categoryList.setBounds(10, 10, 180, 223);
    typeList.setBounds(200, 10, 208, 223);
}

bool EffectPickerComponent::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::leftKey))
    {
        if (!categoryList.hasKeyboardFocus(true))
            categoryList.grabKeyboardFocus();
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::rightKey))
    {
        if (!typeList.hasKeyboardFocus(true))
        {
            typeList.grabKeyboardFocus();
            // This acts like a click on the first row: if that effect is enabled and not already
            // selected, it is sent to the device.
            typeList.selectRow(0);
        }
        return true;
    }
    return false;
}

void EffectPickerComponent::timerCallback()
{
    const auto selected = device.getSelectedPatch();
    if (selected == nullptr)
        return;
    // The slot may vanish when another patch is selected: with 3 effect ids, slot 3 is out of
    // range and the picker closes. The size test must come first, as it guards the index. The
    // cancel call reaches every open modal component, not just this picker.
    if (slot >= selected->effectIds.size() || selected->effectIds[slot] == secondSlotId)
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
}

void EffectPickerComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == categoryModel.get())
    {
        // Without this, the old row number would stay highlighted in the new category. Browsing
        // categories leaves the slot's effect unchanged, since the type model ignores the
        // deselection.
        typeList.deselectAllRows();
        typeList.updateContent();
        typeList.repaint();
        return;
    }
    if (source == typeModel.get())
    {
        const auto node = typeModel->tree.getChild(typeModel->chosenRow);
        if (!node.isValid())
            return;
        device.setEffectType(static_cast<uint8_t>(slot),
                             static_cast<uint32_t>(static_cast<juce::int64>(node.getProperty(effectIdProperty))));
    }
}
