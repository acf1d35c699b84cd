/*
 * Moves patches between the model and the pedal: picks the patch under edit, imports one, sends
 * one for selection, stores or reloads the edit buffer, and compares that buffer with the patch
 * table. SelectEditingPatch decides on the caller's thread and hands a copy to selectEditingPatch
 * on a worker, whose commands depend on their order: import, select, dump, display texts, usage
 * counts. The comparison and the commit both work on editingPatch and the table entry at
 * selectedIndex.
 */
#include "devicemodel/PX.h"

#include "common/DebugLog.h"
#include "devicelink/SysExEncoding.h"

#include <stdexcept>

void PX::SelectEditingPatch(const DevicePatch* patch, bool reload)
{
    if (patch == nullptr)
        return;

    // A patch that is already selected needs no traffic unless a reload is asked for or pending,
    // so the listeners are told at once.
    if (!reloadPending && !reload && patch->index == getSelectedIndex())
    {
        call([](PedalyxDeviceDelegate*& listener) { listener->editingPatchChanged(); });
        return;
    }

    // Cleared before the worker starts, so that a later call does not take up the same pending
    // reload again.
    reloadPending = false;
    // The worker gets its own copy: the table may be emptied by a disconnect while it waits.
    runOnNewThread([this, copy = *patch, reload]() mutable { selectEditingPatch(std::move(copy), reload); });
}

void PX::selectEditingPatch(DevicePatch patch, bool import)
{
    try
    {
        if (import)
        {
            // The import sends the first dirty patch of the table, so the copy goes back there, marked.
            const std::string refusal = withModel(
                [&]() -> std::string
                {
                    if (patch.rawData == nullptr)
                        return "no patch data to send";
                    // Checked on the worker, because the table may have shrunk since the caller
                    // picked the patch.
                    if (patch.index >= patches.size())
                        return "the pedal has no such patch";
                    patches[patch.index] = patch;
                    patches[patch.index].dirty = true;
                    return {};
                });
            if (!refusal.empty())
            {
                addError("ERROR importing patch " + std::to_string(patch.index) + ": " + refusal);
                // Caught at the end of this same method: the select, the dump and the counting are
                // skipped, but the listener call still runs.
                throw std::runtime_error(getLastError());
            }
            sendCommand(CommandRequest(PXCommandId::patchImportClipboard));
        }

        // The index travels in the request itself, so two quick selections never swap their targets.
        CommandRequest select(PXCommandId::patchSelectEditor);
        select.value1 = patch.index;
        sendCommand(select);

        // The dump names no patch, so it has to follow the select that does.
        sendCommand(CommandRequest(PXCommandId::fxEditPatchDump));
        refreshDisplayParams(allSlots);
        // The import replaced a table entry, and perhaps the modules it names, so usage is counted
        // anew.
        if (import)
            countFxUsage(false);
    }
    catch (const std::exception& e)
    {
        // Already in the command manager's or this model's error list.
        debugLog("Selecting the editing patch ended: %s", e.what());
    }

    call([](PedalyxDeviceDelegate*& listener) { listener->editingPatchChanged(); });
}

void PX::selectPatch(const DevicePatch* patch)
{
    if (patch == nullptr)
        return;

    // Recorded before the data check, so the library selection stands even when there is nothing
    // to send.
    librarySelection = static_cast<int32_t>(patch->index);
    if (patch->rawData == nullptr)
    {
        addError("ERROR selecting patch " + std::to_string(patch->index) + ": no patch data to send");
        return;
    }

    uint32_t crc = 0;
    // Encoding also fills in crc, which is why the checksum can be appended only after it.
    const juce::MemoryBlock packed = encodeSysExPayloadBlock(*patch->rawData, getPatchDataSize(), crc);
    CommandRequest request(PXCommandId::patchSelect);
    const auto* bytes = static_cast<const uint8_t*>(packed.getData());
    request.data.assign(bytes, bytes + packed.getSize());
    appendUInt32L7(request.data, crc);
    sendCommandAsync(request);
}

bool PX::isEditingPatchModified() const
{
    if (!editorMode || !patchesStable)
        return false;

    ModelLock lock(patchMutex);
    // With no name or no table entry there is nothing to compare, and that reads as unmodified.
    if (editingPatch.name.empty() || selectedIndex >= patches.size())
        return false;

    const DevicePatch& stored = patches[selectedIndex];
    // Equal slot counts are settled here, so the loop below can index both lists by one bound.
    if (editingPatch.name != stored.name || editingPatch.slots.size() != stored.slots.size())
        return true;

    for (size_t k = 0; k < stored.slots.size(); ++k)
    {
        const SlotEntry& a = editingPatch.slots[k];
        const SlotEntry& b = stored.slots[k];
        if (a.on != b.on || a.secondOn != b.secondOn || a.params != b.params)
            return true;
    }

    // Parameters 9 to 11 follow from the window start in parameter 8.
    for (size_t p = 0; p <= 8; ++p)
        if (editingPatch.params[p] != stored.params[p])
            return true;
    return false;
}

void PX::commitEditingPatch()
{
    ModelLock lock(patchMutex);
    // After this copy isEditingPatchModified finds no difference; an index past the table changes
    // nothing.
    if (selectedIndex < patches.size())
        patches[selectedIndex] = editingPatch;
}

void PX::Save(SaveCommand command, int patch)
{
    try
    {
        if (command == Store)
        {
            // A negative number stands for the selected patch: with 12 selected, -1 stores to 12,
            // while 3 stores to 3.
            const uint32_t target = patch < 0 ? getSelectedIndex() : static_cast<uint32_t>(patch);
            uint32_t a = 0, b = 0, c = 0;
            // Without a layout every target would read as the first patch: store nothing rather than that.
            if (!patchIndexToPosition(getPatchLayout(), target, &a, &b, &c))
            {
                addError("ERROR storing patch " + std::to_string(target) + ": the pedal reported no patch layout");
                return;
            }

            CommandRequest request(PXCommandId::patchSave);
            appendUInt14L7(request.data, a);
            appendUInt14L7(request.data, b);
            appendUInt14L7(request.data, c);
            sendCommand(request);
        }
        else if (command == Reload)
        {
            // For a reload the number is just a guard: the dump is requested without it.
            if (patch < 0)
                return;

            sendCommand(CommandRequest(PXCommandId::fxEditPatchDump));
            refreshDisplayParams(allSlots);
            countFxUsage(false);
            call([](PedalyxDeviceDelegate*& listener) { listener->editingPatchChanged(); });
            call([](PedalyxDeviceDelegate*& listener) { listener->effectListChanged(); });
        }
    }
    catch (const std::exception& e)
    {
        // Already in the command manager's error list.
        debugLog("Saving ended: %s", e.what());
    }
}
