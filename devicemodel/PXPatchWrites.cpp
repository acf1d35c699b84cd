/*
 * Sends patches to the pedal, singly, as a list or from files, and formats patch numbers for
 * display. Single writes meet in writePatchToDevice, which puts the patch into the model's table
 * first and then queues a command or sends the data itself. List writes run on a new thread with
 * the pedal's audio off around the whole batch, and finish in finishPatchList. A problem with one
 * patch goes to addError and the batch goes on; an exception ends the batch. The table is reached
 * through withModel, so indexes are checked again in each such block.
 */
#include "devicemodel/PX.h"

#include "common/DebugLog.h"
#include "devicelink/SysExEncoding.h"

#include <algorithm>
#include <stdexcept>

namespace
{
constexpr uint8_t nameModule = 9;
constexpr uint8_t nameLength = 10;
constexpr uint32_t blank = 32;

// A parameter message's placeholders: origin 0, module, parameter, the value in five 7-bit groups.
CommandRequest scrollRequest(uint8_t module, uint8_t param, uint32_t value)
{
    // The low seven bits go first: 200 becomes 72, 1, 0, 0, 0. Five groups hold 35 bits, enough
    // for any 32-bit value.
    CommandRequest request(PXCommandId::patchParamScroll);
    request.params[1] = module;
    request.params[2] = param;
    for (size_t k = 0; k < 5; ++k)
        request.params[3 + k] = static_cast<uint8_t>((value >> (7 * k)) & 0x7F);
    request.noCoalesce = true;
    return request;
}

std::string zeroPadded(uint64_t value, size_t width)
{
    // Pads but never cuts: 7 at width 3 gives "007", while 1234 stays "1234".
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

std::string noDataText(uint32_t index)
{
    return "ERROR writing patch " + std::to_string(index) + ": no patch data to send";
}
} // namespace

// Makes each index equal to the table position and marks the entries that moved. Indexes 0, 2, 1
// become 0, 1, 2 with the last two dirty. The flag is set afresh, so an entry already in its place
// comes out not dirty.
void renumberPatches(std::vector<DevicePatch>& patches)
{
    for (size_t i = 0; i < patches.size(); ++i)
    {
        // The comparison needs the old index, so it must come before the assignment below.
        patches[i].dirty = patches[i].index != i;
        patches[i].index = static_cast<uint32_t>(i);
    }
}

// Builds the complete write message: three position numbers, the data length, the packed patch
// data and its checksum, in that order. A patch without data is sent as patchDataSize zeros, so
// callers that must not blank a place on the pedal check rawData first.
CommandRequest PX::patchWriteRequest(uint64_t commandId, const DevicePatch& patch) const
{
    ModelLock lock(modelMutex);

    // Without a layout every position reads as the first; the pedal is sent zeros then.
    uint32_t a = 0, b = 0, c = 0;
    patchIndexToPosition(getPatchLayout(), patch.index, &a, &b, &c);

    CommandRequest request(commandId);
    appendUInt14L7(request.data, a);
    appendUInt14L7(request.data, b);
    appendUInt14L7(request.data, c);
    appendUInt14L7(request.data, patchDataSize);

    static const juce::MemoryBlock noData;
    uint32_t crc = 0;
    // The block is cut or zero-filled to exactly patchDataSize bytes before packing, which keeps
    // it in step with the length sent above. The call also fills in crc, so the checksum can only
    // be appended afterwards.
    const juce::MemoryBlock packed =
        encodeSysExPayloadBlock(patch.rawData != nullptr ? *patch.rawData : noData, patchDataSize, crc);
    const auto* bytes = static_cast<const uint8_t*>(packed.getData());
    request.data.insert(request.data.end(), bytes, bytes + packed.getSize());
    appendUInt32L7(request.data, crc);
    return request;
}

// A null patch stands for the whole table, unless nameOnly is set. False means the patch was
// refused: null with nameOnly, not compatible, without data or beyond the table. True can mean
// that a command was merely queued, and a whole-table write returns it even when entries without
// data were reported and left out.
bool PX::writePatchToDevice(DevicePatch* patch, bool nameOnly, bool withAudioMute)
{
    if (nameOnly)
    {
        if (patch == nullptr)
            return false;
        const std::string name = patch->name;
        // Every one of the ten character places is sent, so a shorter new name also blanks the
        // tail of the old one. Characters past the tenth are dropped. This path neither checks
        // compatibility nor touches the table.
        for (uint8_t i = 0; i < nameLength; ++i)
            sendCommand(scrollRequest(nameModule, i, i < name.size() ? static_cast<uint8_t>(name[i]) : blank));
        return true;
    }

    if (patch != nullptr)
    {
        if (!isPatchCompatible(*patch))
            return false;
        if (patch->rawData == nullptr)
        {
            addError(noDataText(patch->index));
            return false;
        }

        // Both steps precede the copy into the table so that the entry receives their results. The
        // dirty flag is what makes the queued write pick the entry up.
        patch->writeNameAndComment();
        patch->dirty = true;
        const bool stored = withModel(
            [&]
            {
                if (patch->index >= patches.size())
                    return false;
                patches[patch->index] = *patch;
                return true;
            });
        if (!stored)
        {
            addError("ERROR writing patch " + std::to_string(patch->index) + ": the pedal has no such patch");
            return false;
        }
    }
    else
    {
        std::vector<uint32_t> withoutData;
        withModel(
            [&]
            {
                // Renumbering must come first: it sets the flags that the loop filters and the
                // indexes that the error texts name.
                renumberPatches(patches);
                // Zeros would overwrite what the pedal holds there; such a patch keeps its old place there.
                for (auto& entry : patches)
                    if (entry.dirty && entry.rawData == nullptr)
                    {
                        entry.dirty = false;
                        withoutData.push_back(entry.index);
                    }
            });
        // The errors are raised after the withModel block, from indexes collected inside it.
        for (const uint32_t index : withoutData)
            addError(noDataText(index));
    }

    // In editor mode the table already holds the change at this point, and one import command
    // takes the place of both write commands below.
    if (editorMode)
    {
        CommandRequest import(PXCommandId::patchImportClipboard);
        import.noCoalesce = true;
        sendCommandAsync(import);
        return true;
    }

    if (patch == nullptr || withAudioMute)
    {
        // Only "Patch Write"'s handler walks the table's dirty patches, so the renumbered write always
        // takes it, with or without the audio mute asked for.
        CommandRequest request(PXCommandId::patchWrite);
        request.resetReplyData = true;
        request.noCoalesce = true;
        // One patch is named by its index in value1; a whole-table write puts writeAllDirtyPatches
        // into value2 instead.
        if (patch != nullptr)
            request.value1 = patch->index;
        else
            request.value2 = writeAllDirtyPatches;
        sendCommandAsync(request);
        return true;
    }

    // This path sends the data itself, so the flag set earlier is cleared in the caller's patch
    // and in the table; otherwise a later write of all dirty patches would send it again. The
    // table may have been replaced since the copy was stored, hence the second range check.
    withModel(
        [&]
        {
            patch->dirty = false;
            if (patch->index < patches.size())
                patches[patch->index].dirty = false;
        });
    CommandRequest request = patchWriteRequest(PXCommandId::patchWriteOnly, *patch);
    request.noCoalesce = true;
    executeChecked(request);
    return true;
}

// Loads the file completely before the table or the pedal is touched, so an unreadable file
// changes neither. Failures are reported through addError with the path and do not stop a caller's
// loop.
void PX::writePatchFromFile(const juce::File& file, uint32_t index, bool withAudioMute)
{
    const std::string path = file.getFullPathName().toStdString();
    DevicePatch patch;
    std::string reason;
    if (!loadPatchFile(file, &patch, isPatchLanguageEnglish(), &reason) || patch.rawData == nullptr)
    {
        addError("ERROR writing patch file " + path + ": " + (reason.empty() ? "it does not parse" : reason));
        return;
    }

    // The place on the pedal comes from the entry's own index field, not from its position in the
    // table. An empty result means the position is past the table's end.
    const auto target =
        withModel([&]() -> std::optional<uint32_t>
                  { return index < patches.size() ? std::optional(patches[index].index) : std::nullopt; });
    if (!target)
    {
        addError("ERROR writing patch file " + path + ": the pedal has no patch " + std::to_string(index));
        return;
    }
    patch.index = *target;

    if (!writePatchToDevice(&patch, false, withAudioMute))
    {
        addError("ERROR writing patch file " + path + ": the pedal cannot take this patch");
        return;
    }

    withModel(
        [&]
        {
            // The table was released during the write and may have become shorter.
            if (index >= patches.size())
                return;
            // The queued write's handler may already have sent it: its flag stays as the handler left it.
            const bool pending = patches[index].dirty;
            patches[index] = patch;
            patches[index].dirty = pending;
        });
}

// Returns the text of the first failure, or an empty string. Switching audio back on is tried
// whatever happened before, even when switching it off failed, and its own error is kept only if
// there was none earlier. Exceptions derived from std::exception do not leave this function.
std::string PX::writeWithAudioMuted(const std::function<void()>& writes)
{
    std::string failure;
    try
    {
        CommandRequest disable(PXCommandId::disableAudio);
        executeChecked(disable);
        writes();
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }

    // A pedal left muted plays nothing until the next connect.
    try
    {
        CommandRequest enable(PXCommandId::enableAudio);
        executeChecked(enable);
    }
    catch (const std::exception& e)
    {
        if (failure.empty())
            failure = e.what();
    }
    return failure;
}

// Ends both list writes; an empty failure text means there is nothing to report.
void PX::finishPatchList(const std::string& failure)
{
    if (!failure.empty())
    {
        debugLog("Writing patches ended: %s", failure.c_str());
        addError("ERROR writing patches to the pedal: " + failure);
    }
    countFxUsage(false);
    // Also after a failure: the views show the table, which may already hold some of the new patches.
    call([](PedalyxDeviceDelegate*& listener) { listener->patchListChanged(); });
}

void PX::WritePatch(const std::vector<DevicePatch>& patchList)
{
    // The counters are set before the thread starts, so progress read early already shows the new
    // total.
    listWriteDone = 0;
    listWriteTotal = static_cast<int>(patchList.size());
    // The thread works on its own copy of the list, so the caller's vector may go away. It is
    // mutable because writing changes the patches.
    runOnNewThread(
        [this, list = patchList]() mutable
        {
            size_t skipped = 0;
            std::string failure = writeWithAudioMuted(
                [&]
                {
                    for (auto& patch : list)
                    {
                        // Throwing leaves the loop but not writeWithAudioMuted, which still
                        // switches the audio back on.
                        if (stopping)
                            throw std::runtime_error("ERROR writing patches: the device model is stopping");
                        // A restore must not look complete when it is not: every patch left out is named.
                        if (!editorMode && !isPatchCompatible(patch))
                        {
                            addError("ERROR writing patch " + std::to_string(patch.index) + " \"" + patch.name +
                                     "\": the pedal cannot run it; it was skipped");
                            ++skipped;
                            continue;
                        }
                        // In editor mode this sends just the name. The result is not looked at, so
                        // a refused patch still counts as done, while one skipped above does not.
                        writePatchToDevice(&patch, editorMode, false);
                        ++listWriteDone;
                    }
                });
            if (failure.empty() && skipped > 0)
                failure = std::to_string(skipped) + " of " + std::to_string(list.size()) +
                          " patches were skipped, the pedal cannot run them";
            finishPatchList(failure);
        });
}

void PX::WritePatch(const std::vector<juce::File>& files, std::vector<uint32_t> indexes)
{
    listWriteDone = 0;
    // Files and indexes are paired by position and the surplus is ignored: three files with two
    // indexes make two writes.
    listWriteTotal = static_cast<int>(std::min(files.size(), indexes.size()));
    runOnNewThread(
        [this, files, indexes = std::move(indexes)]
        {
            std::string failure;
            {
                // A disconnect waits until audio is back on.
                std::lock_guard<std::mutex> lock(disconnectMutex);
                failure = writeWithAudioMuted(
                    [&]
                    {
                        for (size_t i = 0; i < files.size() && i < indexes.size(); ++i)
                        {
                            if (stopping)
                                throw std::runtime_error("ERROR writing patches: the device model is stopping");
                            writePatchFromFile(files[i], indexes[i], false);
                            ++listWriteDone;
                        }
                    });
            }
            // The disconnect lock is released before the listeners are called.
            finishPatchList(failure);
        });
}

void PX::replacePatches(std::vector<DevicePatch> table)
{
    withModel([&] { patches = std::move(table); });
}

bool PX::isPatchCompatible(const DevicePatch& patch) const
{
    return patch.compatibility.fits(getPatchSupport());
}

// Fills the list once: a list that already has entries is taken as the answer and not checked
// again, while an empty one is worked out anew on each call.
bool PX::findMissingModules(DevicePatch& patch) const
{
    if (!patch.missingModules.empty())
        return true;

    // The effects are fetched before the model lock is taken; the lock covers reading their
    // status.
    const std::vector<VxmEffect*> modules = getServerEffects(patch);
    ModelLock lock(modelMutex);
    for (const VxmEffect* module : modules)
        if (module->deviceStatus != VxmEffect::OnDevice)
            patch.missingModules.push_back(module->getEffectId());
    return !patch.missingModules.empty();
}

std::string PX::formatPatchNumber(uint32_t index) const
{
    ModelLock lock(modelMutex);
    // With index 4, mode 2 shows "005" and the other nonzero modes show "004". The sum is made in
    // 64 bits so the highest index does not wrap to 0.
    if (numberingMode != 0)
        return zeroPadded(numberingMode == 2 ? uint64_t{index} + 1 : index, 3);

    uint32_t position[3] = {};
    // Without a usable layout the number falls back to counting from one.
    if (!patchIndexToPosition(getPatchLayout(), index, &position[0], &position[1], &position[2]))
        return zeroPadded(uint64_t{index} + 1, 3);

    std::string text;
    for (size_t part = 0; part < 3; ++part)
        appendPatchNumberPart(text, partBase[part] + position[part], partLength[part], partKind[part]);
    return text;
}

// Adds one part, with a colon before it if text already has content. Kind 0 adds nothing, 1 is a
// number, 2 a small letter and the rest a capital. Value 1 as a number of width 2, then value 0 as
// a capital of width 1, give "01:A".
void PX::appendPatchNumberPart(std::string& text, uint32_t value, uint8_t width, int32_t kind)
{
    if (kind == 0)
        return;

    std::string part;
    if (kind == 1)
        part = zeroPadded(value, width);
    else
    {
        const char first = kind == 2 ? 'a' : 'A';
        // Letters end at 25; from 26 on a dash is shown.
        part.assign(1, value >= 26 ? '-' : static_cast<char>(first + value));
        if (part.size() < width)
            part.insert(0, width - part.size(), ' ');
    }

    if (!text.empty() && !part.empty())
        text += ':';
    text += part;
}

void PX::setServerModelNameLookup(ServerModelNameLookup lookup)
{
    std::lock_guard<std::mutex> lock(serverModelNameLookupMutex);
    serverModelNameLookup = std::move(lookup);
}

std::string PX::getModelName() const
{
    // The lookup is copied under its mutex and called after release, so a slow call does not block
    // setServerModelNameLookup.
    ServerModelNameLookup lookup;
    {
        std::lock_guard<std::mutex> lock(serverModelNameLookupMutex);
        lookup = serverModelNameLookup;
    }
    // Asked outside the model lock: it reaches into the server connection.
    const auto name = lookup ? lookup(getModelId()) : std::nullopt;
    return name ? *name : "---";
}
