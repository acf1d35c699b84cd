/*
 * Shows the stored pool of patches and groups as a tree, and carries out the menu, drag, drop and
 * property edits made on it. Each tree item wraps one ValueTree node; edits go to the nodes
 * through the undo manager, and the items are rebuilt when their node reports a change. An item
 * can therefore vanish during its own handler, so handlers keep the pool, the node or the undo
 * manager instead of the item. Device notifications are posted to the message thread, where they
 * refresh the compatibility marks or end a running restore.
 */
#include "ui/PatchPoolComponent.h"

#include "ui/ProgressNoticeComponent.h"

#include "devicemodel/PatchData.h"
#include "library/AppUtils.h"
#include "library/PoolNames.h"
#include "ui/PXDialogComponent.h"
#include "ui/PatchGroupPropertiesComponent.h"
#include "ui/PatchPropertiesComponent.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

#include <algorithm>

namespace
{
const juce::Colour poolBackground(41, 47, 57);
const juce::Colour headerBand(54, 66, 79);
const juce::Colour compatibleText(169, 169, 169);
const juce::Colour incompatibleText(20, 20, 20);

// Decides by shape, not by type: an empty group has no children either, but it has no filename, so
// it is not taken for a patch.
bool isPatch(const juce::ValueTree& node)
{
    return node.getNumChildren() == 0 && node.hasProperty("filename");
}

// A name that isSingleFileName refuses gives an empty File. That file does not exist, so a copy
// from it fails and leaves nothing behind.
juce::File poolFileOf(const juce::ValueTree& node)
{
    const juce::String name = node["filename"].toString();
    return isSingleFileName(name) ? PatchPoolStore::getPatchesFolder().getChildFile(name) : juce::File();
}

juce::String descriptionOf(const juce::DragAndDropTarget::SourceDetails& details)
{
    return details.description.toString();
}
} // namespace

// The progress dialog's content: a message and a bar.
//==============================================================================
PatchPoolItem::PatchPoolItem(juce::ValueTree poolNode, PatchPoolComponent* pool, juce::UndoManager* undo)
    : node(std::move(poolNode)), owner(pool), undoManager(undo)
{
    // A node also reports changes of its descendants, so the callbacks below must check which node
    // a change belongs to. The listener sits on this item's own handle and has to be removed from
    // the same one.
    node.addListener(this);
}

PatchPoolItem::~PatchPoolItem()
{
    node.removeListener(this);
}

bool PatchPoolItem::mightContainSubItems()
{
    return node.getNumChildren() > 0;
}

// The tree view uses this name to recognise items when moveItems saves and restores which groups
// are open.
juce::String PatchPoolItem::getUniqueName() const
{
    return node["name"].toString();
}

// Child items are built when a group is opened and deleted when it closes. The walks in findItem
// and updateCompatibility follow existing items, so they do not reach into a group that has none.
void PatchPoolItem::itemOpennessChanged(bool isNowOpen)
{
    if (isNowOpen)
    {
        if (getNumSubItems() == 0)
            buildSubItems();
    }
    else
        clearSubItems();
}

void PatchPoolItem::paintItem(juce::Graphics& g, int width, int height)
{
    const juce::Font font = getAppFont(juce::Font::bold, 18.0f);
    g.setFont(font);
    g.setColour(compatible ? compatibleText : incompatibleText);
    const juce::String name = node["name"].toString();
    g.drawText(name, 4, 0, width - 4, height, juce::Justification::centredLeft, true);
    if (hasMissingModules)
    {
        const juce::Image warning = getPicture("warning_diamond");
        // The sign follows the name at a distance of 12 px but never leaves the row. In a row of
        // 200 px, a name 100 px wide puts it at 112, and one 190 px wide puts it at 180.
        const int x = std::min(width - 20, font.getStringWidth(name) + 12);
        g.drawImageTransformed(warning, juce::AffineTransform::scale(0.5f).translated(static_cast<float>(x), 5.0f));
    }
}

void PatchPoolItem::itemClicked(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        showPopupMenu();
}

void PatchPoolItem::itemDoubleClicked(const juce::MouseEvent& event)
{
    if (!event.mods.isPopupMenu())
        showProperties();
}

void PatchPoolItem::itemSelectionChanged(bool)
{
    owner->sendChangeMessage();
}

// Deletes the old child items with everything below them, so no pointer to one may be used
// afterwards. New items start with default marks, which is why compatibility is worked out again
// at once.
void PatchPoolItem::buildSubItems()
{
    clearSubItems();
    for (const auto& child : node)
        addSubItem(new PatchPoolItem(child, owner, undoManager));
    updateCompatibility();
}

// Returns whether a mark changed on this item or below it, so that refresh knows when to repaint.
// A group passes the question on to its items, while a patch loads its file and asks the device.
// If the file cannot be loaded, the marks stay as they were.
bool PatchPoolItem::updateCompatibility()
{
    if (getNumSubItems() > 0)
    {
        bool changed = false;
        // The call stands before "|| changed" so that every child is updated even after one has
        // reported a change.
        for (int i = 0; i < getNumSubItems(); ++i)
            if (auto* item = dynamic_cast<PatchPoolItem*>(getSubItem(i)))
                changed = item->updateCompatibility() || changed;
        return changed;
    }
    if (!isPatch(node))
        return false;

    const bool wasCompatible = compatible, wasMissing = hasMissingModules;
    PX& device = owner->getDevice();
    if (device.getState() != DeviceState::Connected)
    {
        // Without a connected pedal there is nothing to compare with, so the patch is shown as
        // usable and without a warning.
        compatible = true;
        hasMissingModules = false;
    }
    else
    {
        DevicePatch patch;
        if (loadPatchFile(poolFileOf(node), &patch))
        {
            hasMissingModules = device.findMissingModules(patch);
            compatible = device.isPatchCompatible(patch);
        }
    }
    return compatible != wasCompatible || hasMissingModules != wasMissing;
}

bool PatchPoolItem::isBackupGroup() const
{
    return node.hasProperty("isBackup") && static_cast<int>(node["isBackup"]) == 1;
}

void PatchPoolItem::copyPatchToDevice(int slot)
{
    if (node.getNumChildren() > 0)
        return;
    // The marks may date from another device state, so they are worked out again before a slot is
    // overwritten. The caller starts the transaction, as handleMenuResult does.
    updateCompatibility();
    if (!compatible)
        return;
    // The slot came from a selection that may be older than the pedal's table.
    if (!undoManager->perform(new WritePatchToDeviceUndoAction(poolFileOf(node), slot, owner->getDevice())))
        owner->showMessage(TRANS("The patch could not be written to the pedal."));
}

juce::PopupMenu PatchPoolItem::createPopupMenu()
{
    PX& device = owner->getDevice();
    const bool connected = device.getState() == DeviceState::Connected;
    // A group can be copied only if it is a backup, which leads to a restore. A single patch must
    // be compatible and needs a selected row in the library list, because that row is the slot it
    // overwrites.
    const bool copyable =
        connected && (node.getNumChildren() > 0 ? isBackupGroup() : (compatible && device.getLibrarySelection() >= 0));
    juce::PopupMenu menu;
    menu.addItem(copyToDeviceId, TRANS("Copy to Device"), copyable);
    menu.addItem(deleteId, TRANS("Delete"), true);
    menu.addItem(undoId, TRANS("Undo"), undoManager->canUndo());
    menu.addItem(propertiesId, TRANS("Properties..."), true);
    return menu;
}

void PatchPoolItem::showPopupMenu()
{
    juce::Component::SafePointer<PatchPoolComponent> pool(owner);
    juce::ValueTree shown = node;
    const auto options = juce::PopupMenu::Options();
    juce::PopupMenu menu = createPopupMenu();
    if (auto* view = getOwnerView())
        menu.setLookAndFeel(&view->getLookAndFeel());
    // The item may be gone when the choice comes: find it again by its node.
    menu.showMenuAsync(options,
                       [pool, shown](int id)
                       {
                           if (id == 0 || pool == nullptr)
                               return;
                           if (auto* item = pool->findItem(shown))
                               item->handleMenuResult(id);
                       });
}

void PatchPoolItem::handleMenuResult(int id)
{
    switch (id)
    {
    case copyToDeviceId:
    {
        PX& device = owner->getDevice();
        // The menu may have been opened before a disconnect.
        if (device.getState() != DeviceState::Connected)
            return;
        if (isBackupGroup())
            owner->restoreBackup();
        else
        {
            // A transaction of its own lets one undo take back just this write.
            undoManager->beginNewTransaction();
            copyPatchToDevice(device.getLibrarySelection());
        }
        break;
    }
    case deleteId:
        owner->deleteSelection();
        break;
    case undoId:
    {
        // The undo may rebuild the tree's items, this one among them.
        PatchPoolComponent* pool = owner;
        undoManager->undo();
        // The undo changed the tree in memory, so the pool has to be saved again to match it.
        pool->savePool();
        break;
    }
    case propertiesId:
        showProperties();
        break;
    default:
        break;
    }
}

// A group's dialog receives the node and the undo manager directly, and closing it only needs a
// repaint. A patch is loaded from its file into a separate object, and the file is written back
// only if the dialog ends with a result other than 0.
void PatchPoolItem::showProperties()
{
    juce::Component::SafePointer<PatchPoolComponent> pool(owner);
    juce::ValueTree shown = node;
    juce::UndoManager* undo = undoManager;

    if (node.getNumChildren() > 0)
    {
        auto* dialog =
            launchDialog(new PatchGroupPropertiesComponent(node, undo), TRANS("Patch Group Properties"), 352, 176);
        if (dialog != nullptr)
            juce::ModalComponentManager::getInstance()->attachCallback(dialog,
                                                                       juce::ModalCallbackFunction::create(
                                                                           [pool](int)
                                                                           {
                                                                               if (pool != nullptr)
                                                                                   pool->getTreeView().repaint();
                                                                           }));
        return;
    }

    const juce::File file = poolFileOf(node);
    // Shared with the callback below, which runs long after this method has returned and still
    // needs the patch.
    auto patch = std::make_shared<DevicePatch>();
    if (!loadPatchFile(file, patch.get()) || patch->rawData == nullptr)
    {
        // Editing a patch without data would write an empty block over the file, which deletes it.
        owner->showMessage(TRANS("This patch file cannot be read, so its properties cannot be changed:") + "\n" +
                           file.getFileName());
        return;
    }

    auto* dialog =
        launchDialog(new PatchPropertiesComponent(*patch, owner->getDevice()), TRANS("Patch Properties"), 352, 347);
    if (dialog == nullptr)
        return;
    juce::ModalComponentManager::getInstance()->attachCallback(
        dialog,
        juce::ModalCallbackFunction::create(
            [pool, shown, file, patch, undo](int result) mutable
            {
                if (result == 0 || pool == nullptr)
                    return;
                // The edited name and comment must be in the patch before the undo action is built
                // from it.
                patch->writeNameAndComment();
                // A change of its own: undoing it must not take an earlier change with it.
                undo->beginNewTransaction();
                if (!undo->perform(new WritePatchToFileUndoAction(file, *patch)))
                {
                    pool->showMessage(TRANS("The patch file could not be written:") + "\n" + file.getFileName());
                    return;
                }
                // Reached only once the file is written. The rename joins the same transaction, so
                // one undo takes back both the file and the name shown in the tree.
                shown.setProperty("name", textFromPatchBytes(patch->name), undo);
                pool->getTreeView().repaint();
            }));
}

// These strings tell a drop target what is being dragged. isInterestedInDragSource and itemDropped
// compare them literally, so a changed one must be changed there too.
juce::var PatchPoolItem::getDragSourceDescription()
{
    if (node.hasType("Patch"))
        return compatible ? "PatchPoolItem" : "PatchPoolItemIncompatible";
    return "PatchPoolGroup";
}

// Patches take no drops; their group or the root does. Rows of the device list are welcome on any
// other node. Pool items need a target that has child items, except at the root, and a dragged
// group is refused by a PatchGroup, so groups are not dropped into groups.
bool PatchPoolItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails& details)
{
    if (node.hasType("Patch"))
        return false;
    const juce::String description = descriptionOf(details);
    if (description == "PatchListRows")
        return true;
    if (getNumSubItems() == 0 && getParentItem() != nullptr)
        return false;
    if (description == "PatchPoolGroup")
        return !node.hasType("PatchGroup");
    return description == "PatchPoolItem" || description == "PatchPoolItemIncompatible";
}

// Gives -1 if the node is not a direct child of the pool's root.
int PatchPoolItem::rootIndexOfThisGroup() const
{
    return owner->getPoolTree().indexOf(node);
}

void PatchPoolItem::itemDropped(const juce::DragAndDropTarget::SourceDetails& details, int insertIndex)
{
    const juce::String description = descriptionOf(details);
    if (description == "PatchPoolItem" || description == "PatchPoolGroup" || description == "PatchPoolItemIncompatible")
    {
        // The move rebuilds the items of the nodes it changes, possibly this one.
        PatchPoolComponent* pool = owner;
        juce::UndoManager* undo = undoManager;
        // The selection is taken as nodes before anything moves, because the selected items
        // themselves may be deleted by the move.
        juce::OwnedArray<juce::ValueTree> selection;
        PatchPoolComponent::getSelectedItems(pool->getTreeView(), selection);
        undo->beginNewTransaction();
        moveItems(pool->getTreeView(), selection, node, insertIndex, undo);
        // Groups emptied by the move are removed before saving, so the saved pool matches the
        // final tree.
        pool->removeEmptyGroups();
        pool->savePool();
        return;
    }

    if (description != "PatchListRows")
        return;
    auto* list = dynamic_cast<juce::ListBox*>(details.sourceComponent.get());
    if (list == nullptr)
        return;
    // The rows were chosen on a table that may have changed since: take only rows it still has.
    const std::vector<DevicePatch> table = owner->getDevice().getPatchesCopy();
    std::vector<DevicePatch> patches;
    const juce::SparseSet<int> rows = list->getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i] >= 0 && static_cast<size_t>(rows[i]) < table.size())
            patches.push_back(table[static_cast<size_t>(rows[i])]);
    if (patches.empty())
        return;
    // Pointers are collected only after patches is complete, since each push_back may move the
    // elements elsewhere.
    std::vector<DevicePatch*> pointers;
    for (auto& patch : patches)
        pointers.push_back(&patch);
    // The index counted positions inside this group, so it is replaced by the group's own place in
    // the root: a drop anywhere in the second group passes 1.
    if (node.hasType("PatchGroup"))
        insertIndex = rootIndexOfThisGroup();
    owner->addPatches(pointers, insertIndex, false, {});
}

// One file with another extension refuses the whole drag.
bool PatchPoolItem::isInterestedInFileDrag(const juce::StringArray& files)
{
    for (const auto& path : files)
        if (!juce::File(path).hasFileExtension(".dqpt"))
            return false;
    return true;
}

void PatchPoolItem::filesDropped(const juce::StringArray& files, int insertIndex)
{
    juce::StringArray sorted(files);
    // Natural order puts "2 - " before "10 - ", so a folder's numbered files come back in the
    // order they were exported in.
    sorted.sortNatural();
    std::vector<std::unique_ptr<DevicePatch>> parsed;
    for (const auto& path : sorted)
    {
        auto patch = std::make_unique<DevicePatch>();
        // A file that cannot be read is left out and the others are still added.
        if (juce::File(path).hasFileExtension(".dqpt") && loadPatchFile(juce::File(path), patch.get()))
            parsed.push_back(std::move(patch));
    }
    if (node.hasType("PatchGroup"))
        insertIndex = rootIndexOfThisGroup();
    if (parsed.empty())
        return;
    std::vector<DevicePatch*> pointers;
    for (auto& patch : parsed)
        pointers.push_back(patch.get());
    owner->addPatches(pointers, insertIndex, false, {});
}

// Moves the nodes to insertIndex and keeps their order. Both steps of each move go through undo,
// so they belong to the transaction the caller has begun.
void PatchPoolItem::moveItems(juce::TreeView& tree, const juce::OwnedArray<juce::ValueTree>& items,
                              juce::ValueTree newParent, int insertIndex, juce::UndoManager* undo)
{
    if (items.isEmpty())
        return;
    // Removing and adding nodes rebuilds items, which would lose which groups are open; the state
    // is put back at the end.
    const std::unique_ptr<juce::XmlElement> openness(tree.getOpennessState(false));
    // Runs backwards because each item is inserted at the same place and pushes the previous one
    // behind it: moving A and B to 0 inserts B, then A, and gives A, B.
    for (int i = items.size(); --i >= 0;)
    {
        juce::ValueTree& item = *items.getUnchecked(i);
        juce::ValueTree oldParent = item.getParent();
        // Skips a node that has no parent any more, and one that would be put into itself or into
        // its own descendant.
        if (!oldParent.isValid() || item == newParent || newParent.isAChildOf(item))
            continue;
        // Taking an item out from before the target shifts the target by one. In A, B, C, D,
        // moving A to 3 removes it, lowers the index to 2 and gives B, C, A, D.
        if (oldParent == newParent && oldParent.indexOf(item) < insertIndex)
            --insertIndex;
        oldParent.removeChild(item, undo);
        newParent.addChild(item, insertIndex, undo);
    }
    if (openness != nullptr)
        tree.restoreOpennessState(*openness, false);
}

void PatchPoolItem::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property)
{
    // A rename is reported to the changed node's item and to those above it. Only the root item
    // saves, so one rename writes the pool once.
    if (property == juce::Identifier("name") && node == owner->getPoolTree())
        owner->savePool();
    repaintItem();
}

void PatchPoolItem::childrenChanged(juce::ValueTree& parent)
{
    // Changes further down arrive here too and are left to the item whose node is the changed
    // parent.
    if (parent != node)
        return;
    // Read before the rebuild, so that an open group is still open after its items have been
    // replaced.
    const bool wasOpen = isOpen();
    buildSubItems();
    treeHasChanged();
    setOpen(wasOpen);
}

//==============================================================================
PatchPoolComponent::PatchPoolComponent(PX& model, juce::UndoManager* undo) : PatchPoolStore(model, undo)
{
    addAndMakeVisible(treeView);
    // Groups start closed and have no child items yet, so their patch files are not loaded for the
    // compatibility check until then.
    treeView.setDefaultOpenness(false);
    treeView.setMultiSelectEnabled(true);

    const juce::File patches = getPatchesFolder();
    if (!patches.isDirectory())
        patches.createDirectory();

    loadPool();
    treeView.setRootItemVisible(false);
    treeView.setColour(juce::TreeView::backgroundColourId, poolBackground);
    treeView.setColour(juce::TreeView::selectedItemBackgroundColourId, juce::Colour(54, 66, 80));
    treeView.setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colour(246, 171, 109));

    getDevice().addListener(this);
    importLegacyPool();
}

PatchPoolComponent::~PatchPoolComponent()
{
    *alive = false;
    getDevice().removeListener(this);
    stopTimer();
    if (progressDialog != nullptr)
        delete progressDialog.getComponent();
    // The tree view holds only a plain pointer to its root item, so it must let go before rootItem
    // is deleted below.
    treeView.setRootItem(nullptr);
    const juce::File temp = PoolFolders::getTempFolder();
    if (temp.isDirectory())
        temp.deleteRecursively();
    rootItem.reset();
}

void PatchPoolComponent::poolTreeLoaded()
{
    auto item = std::make_unique<PatchPoolItem>(getPoolTree(), this, getUndoManager());
    // The tree view is switched to the new root first; only then does the assignment to rootItem
    // delete the old one.
    treeView.setRootItem(item.get());
    rootItem = std::move(item);
    // Opening the root calls itemOpennessChanged, which builds the items of the top level.
    rootItem->setOpen(true);
}

void PatchPoolComponent::paint(juce::Graphics& g)
{
    g.fillAll(poolBackground);
    g.setColour(headerBand);
    g.fillRect(0, 0, getWidth(), 30);
    getLookAndFeel().drawTableHeaderColumn(g, header, TRANS("Patch Pool"), 1, getWidth(), 35, false, false, 0);
}

bool PatchPoolComponent::keyPressed(const juce::KeyPress& key)
{
    // Deleting is offered by the menu; the key is kept from the tree view.
    if (key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey)
        return true;
    return Component::keyPressed(key);
}

// A focus move counts as a change, because the page offers a restore only while the focus is
// inside the pool.
void PatchPoolComponent::focusOfChildComponentChanged(FocusChangeType)
{
    sendChangeMessage();
}

void PatchPoolComponent::resized()
{
    treeView.setBounds(8, 48, getWidth() - 8, getHeight() - 48);
}

// Runs the reaction later on the message thread, unless the pool has been destroyed by then. This
// check is what allows the reactions to capture this, so device callbacks should go through here
// instead of touching components directly.
void PatchPoolComponent::post(std::function<void()> reaction)
{
    juce::MessageManager::callAsync(
        [weak = std::weak_ptr<std::atomic<bool>>(alive), reaction = std::move(reaction)]
        {
            const auto living = weak.lock();
            if (living != nullptr && *living)
                reaction();
        });
}

void PatchPoolComponent::deviceStateChanged()
{
    // Read now and carried along, so the reaction deals with the state this notification found
    // even if the pedal changes again before it runs.
    const DeviceState state = getDevice().getState();
    post(
        [this, state]
        {
            if (state == DeviceState::Connected || state == DeviceState::Disconnected)
                refresh();
            // A restore cannot finish on a pedal that went away.
            if (isRestoreInProgress() && state != DeviceState::Connected)
                endRestore();
        });
}

void PatchPoolComponent::effectListChanged()
{
    post([this] { refresh(); });
}

// A new patch list during a restore is taken as its end. The second check is needed because a
// disconnect queued earlier may have ended the restore already, and endRestore must not run twice
// for one restore.
void PatchPoolComponent::patchListChanged()
{
    if (!isRestoreInProgress())
        return;
    post(
        [this]
        {
            if (isRestoreInProgress())
                endRestore();
        });
}

void PatchPoolComponent::refresh()
{
    if (rootItem != nullptr && rootItem->updateCompatibility())
        repaint();
    treeView.repaint();
}

// Searches depth first and compares nodes by identity, not by content, so two patches with the
// same name are not mixed up. Gives null if the node has no item at the moment, for example inside
// a group that was never opened.
PatchPoolItem* PatchPoolComponent::findItem(const juce::ValueTree& node) const
{
    std::function<PatchPoolItem*(PatchPoolItem*)> search = [&](PatchPoolItem* item) -> PatchPoolItem*
    {
        if (item->getNode() == node)
            return item;
        for (int i = 0; i < item->getNumSubItems(); ++i)
            if (auto* child = dynamic_cast<PatchPoolItem*>(item->getSubItem(i)))
                if (auto* found = search(child))
                    return found;
        return nullptr;
    };
    return rootItem != nullptr ? search(rootItem.get()) : nullptr;
}

// Hands out nodes because they stay valid when the tree's items are rebuilt.
void PatchPoolComponent::getSelectedItems(const juce::TreeView& tree, juce::OwnedArray<juce::ValueTree>& out)
{
    for (int i = 0; i < tree.getNumSelectedItems(); ++i)
        if (auto* item = dynamic_cast<PatchPoolItem*>(tree.getSelectedItem(i)))
            out.add(new juce::ValueTree(item->getNode()));
}

void PatchPoolComponent::getSelectedTrees(const juce::TreeView& tree, juce::OwnedArray<juce::ValueTree>& out)
{
    juce::OwnedArray<juce::ValueTree> items;
    getSelectedItems(tree, items);
    std::vector<juce::ValueTree> selected;
    for (auto* item : items)
        selected.push_back(*item);
    for (const auto& node : selectedPatchTrees(selected))
        out.add(new juce::ValueTree(node));
}

std::vector<juce::ValueTree> PatchPoolComponent::getSelectedNodes() const
{
    juce::OwnedArray<juce::ValueTree> items;
    getSelectedItems(treeView, items);
    std::vector<juce::ValueTree> nodes;
    for (auto* item : items)
        nodes.push_back(*item);
    return nodes;
}

int PatchPoolComponent::getNumSelected() const
{
    return static_cast<int>(selectedPatchTrees(getSelectedNodes()).size());
}

bool PatchPoolComponent::isBackupSelected() const
{
    const auto nodes = getSelectedNodes();
    return nodes.size() == 1 && nodes.front().getNumChildren() > 0 && nodes.front().hasProperty("isBackup") &&
           static_cast<int>(nodes.front()["isBackup"]) == 1;
}

juce::File PatchPoolComponent::getExportFolder()
{
    return getPatchesFolder().getChildFile("Temp");
}

// One selected patch becomes a single file, one group a folder with the group's name, and any
// other selection a folder named after the current time.
bool PatchPoolComponent::shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&,
                                                              juce::StringArray& files, bool& canMoveFiles)
{
    const std::vector<juce::ValueTree> selection = getSelectedNodes();
    const std::vector<juce::ValueTree> trees = selectedPatchTrees(selection);
    const bool single = selection.size() == 1 && selection.front().getNumChildren() == 0;
    const bool oneGroup = selection.size() == 1 && selection.front().getNumChildren() > 0;

    const juce::File exportDir = getExportFolder();
    // Removes what earlier drags left, so the folder holds only the files of this one.
    if (exportDir.exists())
        exportDir.deleteRecursively();
    exportDir.createDirectory();

    const auto exportedName = [](const juce::ValueTree& node)
    { return legalFileNameComponent(node["name"].toString()); };

    if (single)
    {
        const juce::File target = exportDir.getNonexistentChildFile(exportedName(selection.front()), ".dqpt", false);
        // The file is offered only if the copy succeeded, so the target is not given a path to
        // nothing.
        if (poolFileOf(selection.front()).copyFileTo(target))
            files.add(target.getFullPathName());
    }
    else
    {
        const juce::String folderName =
            oneGroup ? legalFileNameComponent(selection.front()["name"].toString())
                     : "New Patch Group " + juce::Time::getCurrentTime().formatted("%Y%m%d %H-%M-%S");
        const juce::File folder = exportDir.getChildFile(folderName);
        folder.createDirectory();
        int n = 1;
        for (const auto& tree : trees)
        {
            // The number keeps the order of the patches in the folder, and it also separates equal
            // names: two patches called Lead become "1 - Lead.dqpt" and "2 - Lead.dqpt".
            const juce::File target =
                folder.getNonexistentChildFile(juce::String(n) + " - " + exportedName(tree), ".dqpt", false);
            poolFileOf(tree).copyFileTo(target);
            ++n;
        }
        files.add(folder.getFullPathName());
    }
    canMoveFiles = true;
    return true;
}

void PatchPoolComponent::showMessage(const juce::String& message)
{
    launchDialog(new PXDialogComponent(message, true, false), TRANS("DORQ Pedalyx"), 352, 124);
}

void PatchPoolComponent::progressChanged(const juce::String& message, int done, int total)
{
    // Reaching the total ends the display, and a total of 0 does so at once. During a restore the
    // dialog stays open, since endRestore closes it.
    if (done >= total)
    {
        if (!isRestoreInProgress())
            closeProgress();
        return;
    }
    if (progressDialog == nullptr)
    {
        progress = new ProgressNoticeComponent(message);
        progressDialog = launchDialog(progress, TRANS("DORQ Pedalyx"), 352, 124);
    }
    if (progressDialog == nullptr)
        return;
    progress->setProgress(message, total > 0 ? static_cast<double>(done) / total : 0.0);
    // The work runs on this thread: paint the bar now rather than when the loop comes round.
    if (auto* peer = progressDialog->getPeer())
        peer->performAnyPendingRepaintsNow();
}

juce::String PatchPoolComponent::getProgressMessage() const
{
    // progress is the dialog's content, so it is used only while the dialog still exists.
    return progressDialog != nullptr && progress != nullptr ? progress->getMessage() : juce::String();
}

void PatchPoolComponent::closeProgress()
{
    if (progressDialog != nullptr)
        progressDialog->exitModalState(0);
    // Both pointers are cleared at once, so the next progress report opens a new dialog instead of
    // drawing into the one that is closing.
    progressDialog = nullptr;
    progress = nullptr;
}

void PatchPoolComponent::restoreStarted(int)
{
    closeProgress();
    progress = new ProgressNoticeComponent(TRANS("Restoring backup..."));
    progressDialog = launchDialog(progress, TRANS("DORQ Pedalyx"), 352, 124);
    // The device does the writing while this thread stays free, so its progress is polled every
    // 100 ms.
    startTimer(100);
}

void PatchPoolComponent::timerCallback()
{
    if (progressDialog == nullptr || !isRestoreInProgress())
    {
        stopTimer();
        return;
    }
    PX& device = getDevice();
    // A write that has not announced its total yet counts as 1, which avoids dividing by zero and
    // shows an empty bar. Later, 30 of 120 gives 0.25.
    const int total = std::max(device.getListWriteTotal(), 1);
    progress->setProgress(TRANS("Restoring backup..."), static_cast<double>(device.getListWriteDone()) / total);
}

// Serves success, failure and disconnect alike. The timer stops before the dialog goes, and
// finishRestore runs before a message is shown. A lost connection takes precedence over the text
// finishRestore returns; if there is neither, the restore ends silently.
void PatchPoolComponent::endRestore()
{
    stopTimer();
    closeProgress();
    const juce::String failure = finishRestore();
    if (getDevice().getState() != DeviceState::Connected)
        showMessage(TRANS("Restoring the backup failed: the pedal was disconnected."));
    else if (failure.isNotEmpty())
        showMessage(failure);
}
