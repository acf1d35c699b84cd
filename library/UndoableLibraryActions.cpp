/*
 * Performs and reverses changes to pool files and pedal patches, with each action holding what its
 * undo needs. An action that changes the pedal checks the connection first and makes its writes
 * through guarded(), so a thrown std::exception becomes false. Where undo() writes back saved
 * patches, perform() must have run before it to fill them. Two actions instead exchange held and
 * stored content, which lets the same code serve as undo and redo.
 */
#include "library/UndoableLibraryActions.h"

#include "common/DebugLog.h"
#include "devicemodel/PatchData.h"
#include "library/AppUtils.h"
#include "library/PoolNames.h"

#include <exception>
#include <optional>

namespace PoolFolders
{
juce::File getPatchesFolder()
{
    return AppUtils::GetDocumentsFolder().getChildFile("Patches");
}

juce::File getTempFolder()
{
    return AppUtils::GetDocumentsFolder().getChildFile("Temp");
}
} // namespace PoolFolders

namespace
{
// A copy with a data block of its own: copies share theirs, and a later in-place edit of the table entry
// must not change what an undo writes back.
DevicePatch detached(DevicePatch patch)
{
    if (patch.rawData != nullptr)
        patch.rawData = std::make_shared<juce::MemoryBlock>(*patch.rawData);
    return patch;
}

bool isConnected(const PX& device)
{
    return device.getState() == DeviceState::Connected;
}

// The device patch at the slot, when the pedal is connected and has the slot.
std::optional<DevicePatch> devicePatchAt(const PX& device, int slot)
{
    if (!isConnected(device) || slot < 0)
        return std::nullopt;
    std::vector<DevicePatch> table = device.getPatchesCopy();
    if (static_cast<size_t>(slot) >= table.size())
        return std::nullopt;
    return detached(table[static_cast<size_t>(slot)]);
}

// Runs a device-model call; its failures were recorded by the model, and stay out of the callbacks.
template <typename Call> bool guarded(const char* what, Call&& call)
{
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        debugLog("%s failed: %s", what, e.what());
        return false;
    }
}
} // namespace

// A negative slot becomes 0, so the later casts to unsigned cannot wrap.
WritePatchToDeviceUndoAction::WritePatchToDeviceUndoAction(const juce::File& patchFile, int targetSlot, PX& model)
    : file(patchFile), slot(targetSlot < 0 ? 0 : targetSlot), device(model)
{
}

bool WritePatchToDeviceUndoAction::perform()
{
    const auto current = devicePatchAt(device, slot);
    if (!current)
        return false;
    // Saved before the write and anew on each perform, so a redo followed by an undo gives back
    // what the slot held just before the redo.
    saved = *current;
    return guarded("Writing a pool patch to the pedal",
                   [&]
                   {
                       // The outcome of writePatchFromFile is read from the error list: if it held
                       // 3 entries before and 4 after, the write counts as failed and perform
                       // answers false.
                       const size_t errorsBefore = device.getErrors().size();
                       device.writePatchFromFile(file, static_cast<uint32_t>(slot), true);
                       return device.getErrors().size() == errorsBefore;
                   });
}

bool WritePatchToDeviceUndoAction::undo()
{
    if (saved.rawData == nullptr || !devicePatchAt(device, slot))
        return false;
    DevicePatch previous = saved;
    return guarded("Writing a patch back to the pedal",
                   [&] { return device.writePatchToDevice(&previous, false, true); });
}

WritePatchesToDeviceUndoAction::WritePatchesToDeviceUndoAction(std::vector<juce::File> patchFiles, int first, PX& model)
    : files(std::move(patchFiles)), firstSlot(first < 0 ? 0 : first), device(model)
{
}

bool WritePatchesToDeviceUndoAction::perform()
{
    if (!isConnected(device))
        return false;
    const std::vector<DevicePatch> table = device.getPatchesCopy();
    // The pedal may have changed since the list was made: never ask for a slot it does not have.
    std::vector<juce::File> written;
    std::vector<uint32_t> slots;
    saved.clear();
    // Files that do not fit are left out: five files from slot 97 on a pedal with 99 patches give
    // slots 97 and 98 only. The three lists grow together, so written[i], slots[i] and saved[i]
    // belong to one slot.
    for (size_t i = 0; i < files.size() && firstSlot + i < table.size(); ++i)
    {
        written.push_back(files[i]);
        slots.push_back(static_cast<uint32_t>(firstSlot + i));
        saved.push_back(detached(table[firstSlot + i]));
    }
    if (written.empty())
        return false;
    return guarded("Writing pool patches to the pedal",
                   [&]
                   {
                       device.WritePatch(written, slots);
                       return true;
                   });
}

bool WritePatchesToDeviceUndoAction::undo()
{
    // Undo is all or nothing: with two patches saved from slot 97 the pedal must have at least 99,
    // otherwise none is written.
    if (saved.empty() || !isConnected(device) || firstSlot + saved.size() > device.getNumPatches())
        return false;
    return guarded("Writing patches back to the pedal",
                   [&]
                   {
                       device.WritePatch(saved);
                       return true;
                   });
}

WritePatchToFileUndoAction::WritePatchToFileUndoAction(const juce::File& patchFile, const DevicePatch& edited)
    : file(patchFile), patch(detached(edited))
{
}

bool WritePatchToFileUndoAction::perform()
{
    // An empty block would delete the file (replaceWithData removes a file given no bytes).
    if (patch.rawData == nullptr || patch.rawData->getSize() == 0)
        return false;
    DevicePatch previous;
    // The old content must load and hold data before it is overwritten, since the undo will write
    // exactly that and would itself refuse an empty block.
    if (!loadPatchFile(file, &previous) || previous.rawData == nullptr || previous.rawData->getSize() == 0)
        return false;
    if (!file.replaceWithData(patch.rawData->getData(), patch.rawData->getSize()))
        return false;
    // Holding the old content now turns the next perform() into the undo, and the one after that
    // into the redo. A failed write returns earlier and leaves the held patch as it was.
    patch = detached(previous);
    return true;
}

DeletePoolItemUndoAction::DeletePoolItemUndoAction(juce::ValueTree* poolNode, PatchPoolSaver* owner)
    : node(poolNode), pool(owner)
{
}

bool DeletePoolItemUndoAction::perform()
{
    const juce::File temp = PoolFolders::getTempFolder();
    const juce::File patches = PoolFolders::getPatchesFolder();
    if (!temp.isDirectory() && temp.createDirectory().failed())
        return false;

    juce::StringArray names;
    // A node with children is treated as a group and its own file name is not looked at; without
    // children the node's own name is used.
    if (node != nullptr && node->getNumChildren() > 0)
    {
        for (const auto& child : *node)
            names.add(child["filename"].toString());
    }
    else if (node != nullptr)
        names.add((*node)["filename"].toString());

    for (const auto& name : names)
    {
        // A name from the index is one file inside "Patches", nothing else.
        if (!isSingleFileName(name))
            continue;
        const juce::File source = patches.getChildFile(name);
        // Only files that really moved are remembered, so undo does not look in "Temp" for one
        // that was missing or could not be moved.
        if (source.existsAsFile() && source.moveFileTo(temp.getChildFile(name)))
            movedFiles.push_back(name);
    }
    node = nullptr;
    return true;
}

bool DeletePoolItemUndoAction::undo()
{
    const juce::File temp = PoolFolders::getTempFolder();
    const juce::File patches = PoolFolders::getPatchesFolder();
    bool allBack = true;
    for (const auto& name : movedFiles)
    {
        const juce::File target = patches.getChildFile(name);
        // moveFileTo would delete an existing target, so a file that has since taken the name is
        // kept and the undo reports false; the remaining files are still tried.
        if (target.exists() || !temp.getChildFile(name).moveFileTo(target))
            allBack = false;
    }
    movedFiles.clear();
    return allBack;
}

ChangeDevicePatchNameComment::ChangeDevicePatchNameComment(int patchIndex, const juce::String& newName,
                                                           const juce::String& newComment, bool onlyName, PX& model)
    : index(patchIndex), name(newName.toStdString()), comment(newComment.toStdString()), nameOnly(onlyName),
      device(model)
{
}

bool ChangeDevicePatchNameComment::perform()
{
    auto current = devicePatchAt(device, index);
    if (!current)
        return false;
    DevicePatch patch = *current;
    // With "A" on the pedal and "B" held, the patch is written as "B" while "A" stays here for the
    // undo.
    std::swap(patch.name, name);
    std::swap(patch.comment, comment);
    const bool written = guarded("Writing a patch's name and comment",
                                 [&] { return device.writePatchToDevice(&patch, nameOnly, true); });
    // After a failed write the swap is reversed, so the action again holds the texts it was to
    // write.
    if (!written)
    {
        std::swap(patch.name, name);
        std::swap(patch.comment, comment);
    }
    return written;
}

SerializePatchPoolAction::SerializePatchPoolAction(PatchPoolSaver* owner) : pool(owner)
{
}

bool SerializePatchPoolAction::undo()
{
    return pool != nullptr && pool->savePool();
}

DummyFileCreateUndoAction::DummyFileCreateUndoAction(const juce::File& created) : file(created)
{
}

bool DummyFileCreateUndoAction::undo()
{
    // A file that is already gone counts as undone.
    return !file.existsAsFile() || file.deleteFile();
}

ReplaceAllDevicePatchesUndoAction::ReplaceAllDevicePatchesUndoAction(std::vector<DevicePatch> table, PX& model)
    : newTable(std::move(table)), device(model)
{
}

bool ReplaceAllDevicePatchesUndoAction::perform()
{
    // A table made before a disconnect or for another pedal must not replace this one.
    if (!isConnected(device) || newTable.size() != device.getNumPatches() || newTable.empty())
        return false;
    saved = device.getPatchesCopy();
    return guarded("Reordering the pedal's patches",
                   [&]
                   {
                       device.replacePatches(newTable);
                       return device.writePatchToDevice(nullptr, false, true);
                   });
}

bool ReplaceAllDevicePatchesUndoAction::undo()
{
    if (saved.empty() || !isConnected(device) || saved.size() != device.getNumPatches())
        return false;
    // Each old patch now sits where the reorder put it; giving it that place as its index makes the
    // renumbering write every patch that moves back.
    std::vector<DevicePatch> restored = saved;
    // For A, B, C reordered to C, A, B the new table carries the old indexes 2, 0, 1. So restored
    // keeps the order A, B, C, but A gets index 1, B gets 2 and C gets 0, their places before this
    // undo. An index beyond the table is skipped.
    for (size_t position = 0; position < newTable.size(); ++position)
        if (newTable[position].index < restored.size())
            restored[newTable[position].index].index = static_cast<uint32_t>(position);
    return guarded("Restoring the pedal's patch order",
                   [&]
                   {
                       device.replacePatches(restored);
                       return device.writePatchToDevice(nullptr, false, true);
                   });
}
