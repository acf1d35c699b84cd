#pragma once

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "ui/EffectPoolInfoComponent.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// One row of the effect pool's tree: a category or a module node of the pool tree.
class EffectPoolItem : public juce::TreeViewItem, public juce::ValueTree::Listener
{
public:
    EffectPoolItem(juce::ValueTree node, juce::UndoManager* undoManager, EffectPoolInfoComponent* infoPanel);
    ~EffectPoolItem() override;

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void itemOpennessChanged(bool isNowOpen) override;
    int getItemHeight() const override;
    void paintItem(juce::Graphics&, int width, int height) override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails&) override;

    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override;
    void valueTreeParentChanged(juce::ValueTree&) override;

    const juce::ValueTree& getNode() const { return node; }

    static constexpr const char* dragDescription = "EffectPoolItem";

private:
    void addSubItems();
    void rebuildSubItems();

    juce::ValueTree node;
    juce::UndoManager* undoManager;
    EffectPoolInfoComponent* infoPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectPoolItem)
};

// The right-hand column of the effect page: every module that the catalogue offers for the connected
// model, by category, marked as new, removed or incompatible, with the information panel below.
// Device notifications are handed to the message thread and run only while the component lives.
class EffectPoolComponent : public juce::Component, public juce::DragAndDropContainer, public PedalyxDeviceDelegate
{
public:
    EffectPoolComponent(ServerConnection& server, PX& device);
    ~EffectPoolComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;

    // Sends the selected modules to the pedal; categories load nothing.
    void loadSelectedToDevice();
    bool isEffectSelected(uint32_t effectId);
    juce::Array<juce::ValueTree> getSelectedTrees();

    void deviceStateChanged() override;
    void effectListChanged() override;

    // Message thread.
    void handleDeviceState(DeviceState state);
    void rebuildTree();
    void refreshStatus(juce::ValueTree node);
    void deleteSelected();

    juce::TreeView& getTreeView() { return treeView; }
    EffectPoolInfoComponent& getInfoPanel() { return infoPanel; }
    juce::ValueTree getPoolTree() const { return poolTree; }

private:
    ServerConnection& server;
    PX& device;
    juce::TreeView treeView;
    std::unique_ptr<EffectPoolItem> rootItem;
    EffectPoolInfoComponent infoPanel;
    juce::UndoManager undoManager{30000, 30};
    juce::ValueTree poolTree;

    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectPoolComponent)
};
