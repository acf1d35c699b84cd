#pragma once

#include "devicemodel/DevicePatch.h"
#include "devicemodel/PX.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// The undoable changes of the library side: the pool's files, the pool index and the pedal's patches.
// A caller begins a transaction on the shared undo manager and hands the actions to its perform, which
// runs them at once; one undo runs the transaction's undos in reverse order. Message thread only.
//
// Every action checks when it runs that the pedal is connected and its slots exist, and keeps the device
// model's errors inside: perform answers false (and the undo manager forgets the action) when there was
// nothing it could do, undo answers false when it could not put things back.

// The documents folder's "Patches" (pool files and "PatchPool.db") and "Temp" (files of deleted pool
// items, kept for an undo until the application ends).
namespace PoolFolders
{
juce::File getPatchesFolder();
juce::File getTempFolder();
} // namespace PoolFolders

// What the pool's undo steps need of the pool.
class PatchPoolSaver
{
public:
    virtual ~PatchPoolSaver() = default;
    // Writes the index; false when it could not be written whole (the previous index then stays).
    virtual bool savePool() = 0;
};

// One pool patch file into one pedal slot; undo writes the slot's previous patch back.
class WritePatchToDeviceUndoAction : public juce::UndoableAction
{
public:
    WritePatchToDeviceUndoAction(const juce::File& file, int slot, PX& device = *PX::getInstance());
    bool perform() override;
    bool undo() override;

private:
    juce::File file;
    int slot;
    DevicePatch saved;
    PX& device;
};

// Pool patch files into the slots from firstSlot on; undo writes the previous patches back.
class WritePatchesToDeviceUndoAction : public juce::UndoableAction
{
public:
    WritePatchesToDeviceUndoAction(std::vector<juce::File> files, int firstSlot, PX& device = *PX::getInstance());
    bool perform() override;
    bool undo() override;

    // The number of files the last perform handed to the pedal.
    size_t getNumWritten() const { return saved.size(); }

private:
    std::vector<juce::File> files;
    std::vector<DevicePatch> saved;
    int firstSlot;
    PX& device;
};

// Replaces a pool file's content by the patch's data block; undo puts the old content back. Refuses
// (false) a patch without data and a file that does not parse: it never writes an empty block.
class WritePatchToFileUndoAction : public juce::UndoableAction
{
public:
    WritePatchToFileUndoAction(const juce::File& file, const DevicePatch& patch);
    bool perform() override;
    bool undo() override { return perform(); }

private:
    juce::File file;
    DevicePatch patch;
};

// Parks the patch files of a pool node (a patch, or each patch of a group) in "Temp"; undo moves them
// back into "Patches".
class DeletePoolItemUndoAction : public juce::UndoableAction
{
public:
    DeletePoolItemUndoAction(juce::ValueTree* node, PatchPoolSaver* pool);
    bool perform() override;
    bool undo() override;

private:
    juce::ValueTree* node;
    [[maybe_unused]] PatchPoolSaver* pool; // the move needs only the files
    std::vector<juce::String> movedFiles;
};

// Swaps a device patch's name and comment with the held ones and writes the patch; undo swaps back.
class ChangeDevicePatchNameComment : public juce::UndoableAction
{
public:
    ChangeDevicePatchNameComment(int index, const juce::String& name, const juce::String& comment, bool nameOnly,
                                 PX& device = *PX::getInstance());
    bool perform() override;
    bool undo() override { return perform(); }

private:
    int index;
    // Bytes as the patch holds them (UTF-8 from the editors), so that an undo gives back what was there.
    std::string name;
    std::string comment;
    bool nameOnly;
    PX& device;
};

// Does nothing; its undo saves the pool. Performed first in a transaction, so that it undoes last.
class SerializePatchPoolAction : public juce::UndoableAction
{
public:
    explicit SerializePatchPoolAction(PatchPoolSaver* pool);
    bool perform() override { return true; }
    bool undo() override;

private:
    PatchPoolSaver* pool;
};

// Records a file the caller has just written; undo deletes it.
class DummyFileCreateUndoAction : public juce::UndoableAction
{
public:
    explicit DummyFileCreateUndoAction(const juce::File& file);
    bool perform() override { return true; }
    bool undo() override;

private:
    juce::File file;
};

// The pedal's whole patch table replaced (a reorder), renumbered and written; undo restores the old one.
class ReplaceAllDevicePatchesUndoAction : public juce::UndoableAction
{
public:
    explicit ReplaceAllDevicePatchesUndoAction(std::vector<DevicePatch> newTable, PX& device = *PX::getInstance());
    bool perform() override;
    bool undo() override;

private:
    std::vector<DevicePatch> newTable;
    std::vector<DevicePatch> saved;
    PX& device;
};
