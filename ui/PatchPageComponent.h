#pragma once

#include "devicemodel/PX.h"
#include "ui/PXImageComponent.h"
#include "ui/PatchListComponent.h"
#include "ui/PatchPoolComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The Patch page: the pedal's patch list (library mode) and the patch pool side by side with a movable
// bar between them, and under the bar one button that backs every patch of the pedal up into the pool
// or, while a backup group is selected in the focused pool, restores it. Device patches dragged out of
// the application become patch files.
class PatchPageComponent : public juce::Component,
                           public juce::Button::Listener,
                           public juce::DragAndDropContainer,
                           public juce::ChangeListener,
                           public PedalyxDeviceDelegate
{
public:
    explicit PatchPageComponent(PX& device = *PX::getInstance());
    ~PatchPageComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    // From the device model's notifying thread: handed to the message thread while the page lives.
    void deviceStateChanged() override;
    void handleDeviceState();

    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&, juce::StringArray& files,
                                              bool& canMoveFiles) override;

    // The library side's one undo history, shared by the list, the pool, the group dialog and the Undo
    // command; callable before any page exists.
    static juce::UndoManager* getUndoManager();

    PatchListComponent& getPatchList() { return patchList; }
    PatchPoolComponent& getPatchPool() { return patchPool; }
    juce::TextButton& getBackupButton() { return backupButton; }
    juce::TextButton& getRestoreButton() { return restoreButton; }

    // The files a drag of the list's selected rows out of the application gives: one patch file, or a
    // folder "New Patch Group <date and time>" of numbered files for several rows.
    juce::StringArray exportSelectedRows();

private:
    void backupAll();

    PX& device;
    PatchListComponent patchList;
    PatchPoolComponent patchPool;
    juce::StretchableLayoutManager layout;
    std::unique_ptr<juce::StretchableLayoutResizerBar> resizerBar;
    juce::TextButton backupButton;
    juce::TextButton restoreButton;
    PXImageComponent backupArrowLeft, backupArrowRight, restoreArrowLeft, restoreArrowRight;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchPageComponent)
};
