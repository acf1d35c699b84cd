#pragma once

#include "devicemodel/DevicePatch.h"
#include "devicemodel/PX.h"
#include "library/SharedUndo.h"
#include "library/UndoableLibraryActions.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

// The patch pool on disk: one ".dqpt" file per patch in documents/"Patches" and the index "PatchPool.db"
// holding the tree of groups and patches ("PoolRoot" > "PatchGroup" > "Patch"). Every change is recorded
// in the undo manager, and the index is saved after each operation and after any undo that changed the
// tree. The index is replaced atomically, so a crash or a full disk leaves the previous one whole.
//
// The pool view derives from it and supplies the selection and the user-facing reports. Message thread
// only; pedal writes run on the device model's own threads.
class PatchPoolStore : public PatchPoolSaver, private juce::ValueTree::Listener, private juce::ChangeListener
{
public:
    // The undo manager is never null.
    explicit PatchPoolStore(PX& device, juce::UndoManager* undoManager = SharedUndo::getUndoManager());
    ~PatchPoolStore() override;

    static juce::File getPatchesFolder();
    static juce::File getIndexFile();

    // Reads "PatchPool.db", or starts an empty pool when there is none. An index that is not a pool tree
    // is set aside under a new name (kept for the user) and an empty pool is started.
    void loadPool();
    bool savePool() override;

    // prefix + the patch's name (made a legal file name), "-" and the time in ms when asked, ".dqpt";
    // numbered when the name is taken. Returns the file, or an empty File when it could not be written.
    static juce::File writePatchFile(const DevicePatch& patch, const juce::File& folder, bool appendTime,
                                     const juce::String& prefix);
    // Fills a "Patch" node's "name" and "filename" from a patch file; false when it does not parse.
    static bool fillPatchNode(const juce::File& file, juce::ValueTree& node);
    // Writes the patch into "Patches" and inserts its node (index -1: at the end). False when the patch
    // could not be stored.
    bool addPatchNode(DevicePatch& patch, juce::ValueTree& parent, int index);
    // One patch goes beside the selection; none or several make a group (a backup group when asked for,
    // named after the model and the time when no name is given). One undo transaction; then saved.
    // Answers, per patch, whether it was stored.
    std::vector<bool> addPatches(std::vector<DevicePatch*> patches, int index, bool isBackup, juce::String name);
    // Adds the ".dqpt" files among the paths, in natural order, at the end of the pool. Answers the paths
    // that were stored and indexed.
    juce::StringArray importPatchFiles(const juce::StringArray& paths, juce::String name, bool isBackup);
    // Once per start: the former application's pool and backups. Only files that were imported are
    // removed from there, and a folder only when nothing is left in it.
    void importLegacyPool();
    void deleteSelection();
    void removeEmptyGroups();
    void copySelectionToDevice(int firstSlot);
    // Writes the one selected backup group into the pedal from slot 0; the end arrives as patchListChanged,
    // which the view hands to finishRestore.
    void restoreBackup();
    // Ends a restore; answers the failure to report, empty when the writes went through.
    juce::String finishRestore();
    bool isRestoreInProgress() const { return restoreInProgress; }

    juce::ValueTree getPoolTree() const { return poolTree; }
    juce::UndoManager* getUndoManager() const { return undoManager; }
    PX& getDevice() const { return device; }

    // The selected patches: a selected group stands for its patches (an empty one for itself), a patch
    // whose group is selected too is counted once.
    static std::vector<juce::ValueTree> selectedPatchTrees(const std::vector<juce::ValueTree>& selectedNodes);

    // Operations on at least this many patches report their progress.
    static constexpr int progressThreshold = 10;

protected:
    // The pool view's selection, in selection order.
    virtual std::vector<juce::ValueTree> getSelectedNodes() const { return {}; }
    // A new tree was loaded.
    virtual void poolTreeLoaded() {}
    // Something the user must hear of (a set-aside index, patches that could not be stored or written).
    virtual void reportProblem(const juce::String& message) {}
    // done of total; done == total ends the display.
    virtual void progressChanged(const juce::String& message, int done, int total) {}
    // The restore's writes have started; the view shows its dialog until finishRestore.
    virtual void restoreStarted(int count) {}

    std::atomic<bool> restoreInProgress{false};

private:
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override { treeChanged = true; }
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override { treeChanged = true; }
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override { treeChanged = true; }
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override { treeChanged = true; }
    // The undo manager tells of every perform and undo; a tree changed since the last save is saved.
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::File fileOf(const juce::ValueTree& patchNode) const;

    PX& device;
    juce::UndoManager* undoManager;
    juce::ValueTree poolTree;
    bool treeChanged = false;
    // An index that could be neither read nor set aside is never overwritten.
    juce::File failedIndex;
    size_t errorsBeforeRestore = 0;
};
