/*
 * Turns the catalogue's modules into a juce::ValueTree of categories and modules and shows it as
 * rows to select, delete or load to the pedal. Device notifications hop to the message thread,
 * where a connection builds the tree, a disconnection drops it and a changed effect list updates
 * the status flags on its nodes. Rows listen to their nodes, so editing the tree also updates the
 * view. Selecting a row fills the info panel, whose button calls back into loadSelectedToDevice.
 */
#include "ui/EffectPoolComponent.h"

#include "ui/PedalyxLookAndFeel.h"

#include <algorithm>

namespace
{
const juce::Colour poolBackground(41, 47, 57);
const juce::Colour poolSelected(54, 66, 80);
const juce::Colour poolDropIndicator(246, 171, 109);
const juce::Colour poolHeader(54, 66, 79);
const juce::Colour incompatibleText(20, 20, 20);
const juce::Colour removedText(244, 215, 90);
const juce::Colour otherText(169, 169, 169);
const juce::Colour newBadge(244, 215, 90);

const juce::Identifier nameProperty("name");
const juce::Identifier idProperty("id");
// Status flags count by presence: readers call hasProperty, so clearing one means removing the
// property, not setting it to 0.
const juce::Identifier deletedFlag("deleted");
const juce::Identifier newFlag("new");
const juce::Identifier incompatibleFlag("incompatible");
const juce::Identifier effectType("effect");

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

uint32_t effectIdOf(const juce::ValueTree& node)
{
    // Ids are stored as signed ints, so one with the top bit set is negative in the tree:
    // 0x80000001 becomes -2147483647, and the casts bring the same bits back.
    return static_cast<uint32_t>(static_cast<int>(node.getProperty(idProperty)));
}

// Ties a tree property to a device status. A status with no entry, such as OnDevice, leaves a
// module without flags and in the default text colour.
struct StatusFlag
{
    const juce::Identifier* flag;
    VxmEffect::DeviceStatus status;
};
const StatusFlag statusFlags[] = {
    {&deletedFlag, VxmEffect::Removed}, {&newFlag, VxmEffect::New}, {&incompatibleFlag, VxmEffect::Incompatible}};
} // namespace

//==============================================================================
EffectPoolItem::EffectPoolItem(juce::ValueTree treeNode, juce::UndoManager* undo, EffectPoolInfoComponent* panel)
    : node(std::move(treeNode)), undoManager(undo), infoPanel(panel)
{
    node.addListener(this);
}

EffectPoolItem::~EffectPoolItem()
{
    node.removeListener(this);
}

bool EffectPoolItem::mightContainSubItems()
{
    return node.getNumChildren() > 0;
}

juce::String EffectPoolItem::getUniqueName() const
{
    return node.getProperty(nameProperty).toString();
}

void EffectPoolItem::addSubItems()
{
    for (int i = 0; i < node.getNumChildren(); ++i)
        addSubItem(new EffectPoolItem(node.getChild(i), undoManager, infoPanel));
}

void EffectPoolItem::itemOpennessChanged(bool isNowOpen)
{
    if (isNowOpen)
    {
        // Rows may already be there, since rebuildSubItems also fills a closed item; adding again
        // would show each child twice.
        if (getNumSubItems() == 0)
            addSubItems();
        return;
    }
    // Closing deletes the child rows and their selection with them. The panel is refreshed
    // afterwards, so that it clears itself when its effect is no longer selected.
    clearSubItems();
    if (infoPanel != nullptr)
        infoPanel->refresh();
}

int EffectPoolItem::getItemHeight() const
{
    return 26;
}

void EffectPoolItem::paintItem(juce::Graphics& g, int width, int height)
{
    juce::Colour colour = otherText;
    if (node.hasProperty(incompatibleFlag))
        colour = incompatibleText;
    else if (node.hasProperty(newFlag))
        colour = juce::Colours::white;
    else if (node.hasProperty(deletedFlag))
        colour = removedText;

    const auto font = getAppFont(juce::Font::bold, 18.0f);
    const auto name = node.getProperty(nameProperty).toString();
    g.setFont(font);
    g.setColour(colour);
    g.drawText(name, 4, 0, width - 4, height, juce::Justification::centredLeft, true);

    if (node.getNumChildren() == 0)
        return;
    bool anyNew = false;
    for (const auto& child : node)
        anyNew = anyNew || child.hasProperty(newFlag);
    if (anyNew)
    {
        g.setColour(newBadge);
        g.drawText("NEW", static_cast<int>(font.getStringWidthFloat(name)) + 12, 0, 40, height,
                   juce::Justification::centredLeft, true);
    }
}

void EffectPoolItem::itemSelectionChanged(bool)
{
    // A category passes -1, which empties the panel; the id on a category node serves for sorting
    // and is no effect id.
    if (infoPanel != nullptr)
        infoPanel->setEffect(node.getNumChildren() == 0 ? static_cast<int>(node.getProperty(idProperty)) : -1);
}

juce::var EffectPoolItem::getDragSourceDescription()
{
    return dragDescription;
}

bool EffectPoolItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails&)
{
    return false;
}

void EffectPoolItem::valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree == node)
        repaintItem();
}

// Replaces the child rows and puts the openness back as it was. The old rows are deleted along
// with their selection, so item pointers must not be kept across an edit of the tree.
void EffectPoolItem::rebuildSubItems()
{
    const bool wasOpen = isOpen();
    clearSubItems();
    addSubItems();
    treeHasChanged();
    setOpen(wasOpen);
}

// The tree tells every ancestor of a change; only the node's own children concern its item.
void EffectPoolItem::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree&)
{
    if (parent == node)
        rebuildSubItems();
}

void EffectPoolItem::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (parent == node)
        rebuildSubItems();
}

void EffectPoolItem::valueTreeChildOrderChanged(juce::ValueTree& parent, int, int)
{
    if (parent == node)
        rebuildSubItems();
}

void EffectPoolItem::valueTreeParentChanged(juce::ValueTree&)
{
}

//==============================================================================
EffectPoolComponent::EffectPoolComponent(ServerConnection& serverConnection, PX& deviceModel)
    : server(serverConnection), device(deviceModel), treeView(juce::String()),
      infoPanel(this, serverConnection, deviceModel), alive(std::make_shared<std::atomic<bool>>(true))
{
    treeView.setDefaultOpenness(false);
    treeView.setMultiSelectEnabled(true);
    // setRootItem opens a hidden root, and that is what creates the category rows, through
    // itemOpennessChanged.
    treeView.setRootItemVisible(false);
    treeView.setColour(juce::TreeView::backgroundColourId, poolBackground);
    treeView.setColour(juce::TreeView::selectedItemBackgroundColourId, poolSelected);
    treeView.setColour(juce::TreeView::dragAndDropIndicatorColourId, poolDropIndicator);
    addAndMakeVisible(treeView);
    addAndMakeVisible(infoPanel);
    infoPanel.setEffect(-1);
    setWantsKeyboardFocus(true);

    device.addListener(this);
}

EffectPoolComponent::~EffectPoolComponent()
{
    // Calls already queued for the message thread hold their own share of this flag and skip their
    // work once it is false.
    alive->store(false);
    device.removeListener(this);
    // The tree view doesn't own its root item. Members die in reverse order, rootItem before
    // treeView, so without this the view would be left with a dangling pointer.
    treeView.setRootItem(nullptr);
    rootItem = nullptr;
}

void EffectPoolComponent::paint(juce::Graphics& g)
{
    g.setColour(poolBackground);
    g.fillRect(0, 30, getWidth(), getHeight() - 222);
    g.setColour(poolHeader);
    g.fillRect(0, 0, getWidth(), 30);
    drawPanelHeading(g, juce::translate("Effect Pool"), getWidth());
}

void EffectPoolComponent::resized()
{
    treeView.setBounds(8, 48, getWidth() - 8, getHeight() - 240);
    infoPanel.setBounds(0, getHeight() - 188, getWidth(), 188);
}

bool EffectPoolComponent::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::deleteKey && key.getModifiers().withoutMouseButtons().getRawFlags() == 0)
    {
        deleteSelected();
        return true;
    }
    return juce::Component::keyPressed(key);
}

// Returns nodes rather than rows, because nodes stay valid when an edit rebuilds the rows.
// Selected categories are included.
juce::Array<juce::ValueTree> EffectPoolComponent::getSelectedTrees()
{
    juce::Array<juce::ValueTree> trees;
    for (int i = 0; i < treeView.getNumSelectedItems(); ++i)
        if (auto* item = dynamic_cast<EffectPoolItem*>(treeView.getSelectedItem(i)))
            trees.add(item->getNode());
    return trees;
}

bool EffectPoolComponent::isEffectSelected(uint32_t effectId)
{
    for (const auto& node : getSelectedTrees())
        if (effectIdOf(node) == effectId)
            return true;
    return false;
}

// Takes the selected nodes out of the pool tree only; the next rebuildTree brings back what the
// catalogue still lists. The selection is copied first because each removal rebuilds the parent's
// rows. Going from the last row up, a module leaves its category before the category itself goes.
void EffectPoolComponent::deleteSelected()
{
    const auto trees = getSelectedTrees();
    for (int i = trees.size(); --i >= 0;)
    {
        auto node = trees.getReference(i);
        auto parent = node.getParent();
        if (parent.isValid())
            parent.removeChild(node, &undoManager);
    }
}

// Works from the last selected row to the first, so rows A, B, C reach the device as C, B, A. Ids
// not found in the catalogue are skipped.
void EffectPoolComponent::loadSelectedToDevice()
{
    const auto trees = getSelectedTrees();
    std::vector<VxmEffect*> modules;
    for (int i = trees.size(); --i >= 0;)
    {
        const auto& node = trees.getReference(i);
        if (node.getNumChildren() != 0)
            continue;
        if (const auto module = findCatalogueModule(server, device, effectIdOf(node)); module && module->record)
            modules.push_back(module->record);
    }
    device.addVxmEffects(modules);
}

void EffectPoolComponent::deviceStateChanged()
{
    // The state is read now and carried along, so each queued call handles the state of its own
    // notification even if the device has moved on.
    const auto state = device.getState();
    juce::MessageManager::callAsync(
        [this, state, alive = alive]
        {
            if (alive->load())
                handleDeviceState(state);
        });
}

void EffectPoolComponent::handleDeviceState(DeviceState state)
{
    if (state == DeviceState::Connected)
    {
        rebuildTree();
    }
    else if (state == DeviceState::Disconnected)
    {
        treeView.setRootItem(nullptr);
        rootItem = nullptr;
        poolTree = {};
        infoPanel.setEffect(-1);
    }
}

void EffectPoolComponent::effectListChanged()
{
    juce::MessageManager::callAsync(
        [this, alive = alive]
        {
            if (!alive->load())
                return;
            if (rootItem != nullptr)
            {
                refreshStatus(poolTree);
                infoPanel.refresh();
            }
            // Covers the category rows too: a flag change on a module doesn't repaint its
            // category, whose NEW badge may have to change.
            repaint();
        });
}

void EffectPoolComponent::rebuildTree()
{
    // The old tree goes before the catalogue is asked, so an unknown model leaves an empty pool,
    // not the previous pedal's rows.
    treeView.setRootItem(nullptr);
    rootItem = nullptr;
    poolTree = {};

    auto modules = catalogueModules(server, device);
    if (!modules)
        return;
    // Sorting before grouping puts the modules of each category in name order. Bytes are compared,
    // so Wah comes before amp.
    std::stable_sort(modules->begin(), modules->end(),
                     [](const EffectModuleView& a, const EffectModuleView& b) { return a.name < b.name; });

    juce::ValueTree root("root");
    root.setProperty(nameProperty, juce::String(device.getModelId()), nullptr);

    std::vector<juce::ValueTree> categories;
    for (const auto& module : *modules)
    {
        // A ValueTree type can't be empty, so modules without a category are gathered under a
        // fixed label.
        const auto text = module.category.empty() ? juce::String("<unknown>") : utf8(module.category);
        auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const juce::ValueTree& c) { return c.getProperty(nameProperty) == text; });
        if (found == categories.end())
        {
            juce::ValueTree category{juce::Identifier(text)};
            category.setProperty(nameProperty, text, nullptr);
            // The top byte of the first module's id decides where the category is sorted:
            // 0x07000030 gives 7.
            category.setProperty(idProperty, static_cast<int>(module.effectId >> 24), nullptr);
            categories.push_back(category);
            // push_back may move the vector's storage, so the iterator from the search can't be
            // used any more.
            found = categories.end() - 1;
        }

        juce::ValueTree effect(effectType);
        effect.setProperty(nameProperty, utf8(module.name), nullptr);
        effect.setProperty(idProperty, static_cast<int>(module.effectId), nullptr);
        for (const auto& flag : statusFlags)
            if (module.deviceStatus == flag.status)
                effect.setProperty(*flag.flag, 1, nullptr);
        found->appendChild(effect, nullptr);
    }

    std::stable_sort(
        categories.begin(), categories.end(),
        [](const juce::ValueTree& a, const juce::ValueTree& b)
        { return static_cast<int>(a.getProperty(idProperty)) < static_cast<int>(b.getProperty(idProperty)); });
    for (auto& category : categories)
        root.appendChild(category, nullptr);

    poolTree = root;
    rootItem = std::make_unique<EffectPoolItem>(poolTree, &undoManager, &infoPanel);
    treeView.setRootItem(rootItem.get());
}

// Brings the flags of the modules below node in line with the catalogue, without adding or
// removing rows. A module the catalogue no longer has keeps its flags. Setting a property to its
// present value sends no notification, so unchanged rows don't repaint.
void EffectPoolComponent::refreshStatus(juce::ValueTree node)
{
    if (node.getNumChildren() > 0)
    {
        for (int i = 0; i < node.getNumChildren(); ++i)
            refreshStatus(node.getChild(i));
        return;
    }
    const auto module = findCatalogueModule(server, device, effectIdOf(node));
    if (!module)
        return;
    for (const auto& flag : statusFlags)
    {
        if (module->deviceStatus == flag.status)
            node.setProperty(*flag.flag, 1, nullptr);
        else if (node.hasProperty(*flag.flag))
            node.removeProperty(*flag.flag, nullptr);
    }
}
