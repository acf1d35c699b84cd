#pragma once

#include "devicemodel/PX.h"
#include "library/PatchPoolStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class PatchPoolComponent;
class ProgressNoticeComponent;

// One node of the pool tree on screen: a group or a patch, with whether the patch fits the connected
// pedal. Every item listens to its own node. Message thread only.
class PatchPoolItem : public juce::TreeViewItem, private juce::ValueTree::Listener
{
public:
    PatchPoolItem(juce::ValueTree node, PatchPoolComponent* owner, juce::UndoManager* undoManager);
    ~PatchPoolItem() override;

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void itemOpennessChanged(bool isNowOpen) override;
    int getItemHeight() const override { return 26; }
    void paintItem(juce::Graphics&, int width, int height) override;
    void itemClicked(const juce::MouseEvent&) override;
    void itemDoubleClicked(const juce::MouseEvent&) override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int insertIndex) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails&) override;
    void itemDropped(const juce::DragAndDropTarget::SourceDetails&, int insertIndex) override;

    // Recomputes the patch's flags (or those of the built sub-items); true when a flag changed.
    bool updateCompatibility();
    void buildSubItems();
    bool isBackupGroup() const;
    void copyPatchToDevice(int slot);
    void showPopupMenu();
    // The context menu as it would be shown now.
    juce::PopupMenu createPopupMenu();
    void handleMenuResult(int id);
    void showProperties();

    static void moveItems(juce::TreeView& tree, const juce::OwnedArray<juce::ValueTree>& items,
                          juce::ValueTree newParent, int insertIndex, juce::UndoManager* undoManager);

    const juce::ValueTree& getNode() const { return node; }
    bool isCompatible() const { return compatible; }
    bool hasMissing() const { return hasMissingModules; }

    enum MenuId
    {
        copyToDeviceId = 1,
        deleteId = 2,
        undoId = 3,
        propertiesId = 4
    };

private:
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree&) override { childrenChanged(parent); }
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree&, int) override { childrenChanged(parent); }
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int, int) override { childrenChanged(parent); }
    void valueTreeParentChanged(juce::ValueTree&) override {}
    void childrenChanged(juce::ValueTree& parent);
    // The root's index of this group, for drops that land at a group's place at the top level.
    int rootIndexOfThisGroup() const;

    juce::ValueTree node;
    PatchPoolComponent* owner;
    juce::UndoManager* undoManager;
    bool compatible = true;
    bool hasMissingModules = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchPoolItem)
};

// The patch pool panel: the header "Patch Pool" over the tree of groups and patches. The store's
// operations (PatchPoolStore) act on the tree view's selection; problems are shown as message boxes,
// long operations and restores with a progress dialog. Sends a change message when the selection or
// the focus among its children changes.
class PatchPoolComponent : public juce::Component,
                           public juce::DragAndDropContainer,
                           public PedalyxDeviceDelegate,
                           public juce::ChangeBroadcaster,
                           public PatchPoolStore,
                           private juce::Timer
{
public:
    explicit PatchPoolComponent(PX& device = *PX::getInstance(),
                                juce::UndoManager* undoManager = SharedUndo::getUndoManager());
    ~PatchPoolComponent() override;

    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void focusOfChildComponentChanged(FocusChangeType) override;
    void resized() override;

    // Device notifications, from any thread: handed to the message thread while the pool lives.
    void deviceStateChanged() override;
    void effectListChanged() override;
    void patchListChanged() override;

    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&, juce::StringArray& files,
                                              bool& canMoveFiles) override;

    static void getSelectedItems(const juce::TreeView&, juce::OwnedArray<juce::ValueTree>& out);
    static void getSelectedTrees(const juce::TreeView&, juce::OwnedArray<juce::ValueTree>& out);
    int getNumSelected() const;
    bool isBackupSelected() const;
    void refresh();

    juce::TreeView& getTreeView() { return treeView; }
    PatchPoolItem* getRootItem() const { return rootItem.get(); }
    // The built item showing the node; null when its group is closed.
    PatchPoolItem* findItem(const juce::ValueTree& node) const;
    // The folder that external drags are exported to: "Patches"/"Temp".
    static juce::File getExportFolder();

    // The message of the progress dialog while one is shown, else empty.
    juce::String getProgressMessage() const;

    // Shows a message box, as every problem of the pool is shown.
    void showMessage(const juce::String& message);

protected:
    std::vector<juce::ValueTree> getSelectedNodes() const override;
    void poolTreeLoaded() override;
    void reportProblem(const juce::String& message) override { showMessage(message); }
    void progressChanged(const juce::String& message, int done, int total) override;
    void restoreStarted(int count) override;

private:
    void timerCallback() override;
    void endRestore();
    void closeProgress();
    // Runs the reaction on the message thread, later, while the pool still exists.
    void post(std::function<void()> reaction);

    juce::TreeView treeView;
    std::unique_ptr<PatchPoolItem> rootItem;
    juce::TableHeaderComponent header;
    juce::Component::SafePointer<juce::DialogWindow> progressDialog;
    ProgressNoticeComponent* progress = nullptr;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchPoolComponent)
};
