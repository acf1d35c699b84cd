/*
 * Copies a run of effects out of the selected patch into a clip file, and puts such a clip back
 * into a patch by editing the patch's raw bytes. createClip cuts slot records and ids from the
 * slot table and passes them to writeClipFile; readClipFile decodes a file and attaches the module
 * records that the compatibility and load checks use. insertClip frees slots on the pedal if
 * needed, then has ClipFile::insertIntoPatch build the new data under the model lock and selects
 * the result for editing. The raw block, its slot count and the slot masks in the patch parameters
 * must all change together, so insertIntoPatch parses the edited bytes again before it accepts
 * them.
 */
#include "devicemodel/PX.h"

#include "common/Constants.h"
#include "common/DebugLog.h"

namespace
{
using namespace PatchLayoutConstants;

// An id entry with this value is no module of its own, so the category masks and the module lookup
// pass over it, though it still takes an id and a slot record.
constexpr uint32_t secondSlotId = 1;
constexpr uint32_t invalidId = 0xFFFFFFFF;
constexpr uint8_t commonModule = 10;
constexpr uint8_t deleteParam = 8;
// Patch parameters 0 to 6 are bit masks with one bit per slot, so they must be shifted whenever
// slots are inserted; the parameters after them are left alone.
constexpr size_t slotMaskCount = 7;
// Cuts off bits pushed past the last slot; the shift needs maxSlots to be below 32.
constexpr uint32_t slotMaskBits = (1u << maxSlots) - 1;
// No clip the pedal's patches can give comes near this; a larger file is not a clip.
constexpr juce::int64 maxClipFileSize = 1 << 20;

// The offset counts from the start of the whole data block and points behind the chunk's tag and
// size, so the size field lies four bytes before it.
struct ChunkSpot
{
    size_t payloadOffset = 0;
    uint32_t size = 0;
};

// Does no bounds check: the caller must know that four bytes exist at offset. Unsigned, so that a
// huge size compares as too large instead of negative.
uint32_t readUInt32At(const uint8_t* bytes, size_t offset)
{
    return static_cast<uint32_t>(readInt32(bytes + offset));
}

// Follows the chunk chain behind the effect ids, so that a tag's letters inside a comment are not taken
// for the chunk; only a broken chain falls back to searching for the tag.
std::optional<ChunkSpot> locateChunk(const juce::MemoryBlock& data, uint32_t slotCount, uint32_t tag)
{
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    const size_t size = data.getSize();
    // The ids, four bytes per slot, sit between the header and the chunks, so a wrong slotCount
    // would start the walk in the middle of an id or a chunk.
    const size_t chunkStart = headerSize + 4 * static_cast<size_t>(slotCount);
    if (chunkStart > size)
        return std::nullopt;

    size_t position = chunkStart;
    bool broken = false;
    while (position < size)
    {
        // Fewer than eight bytes left, or a zero tag, is a regular end of the chain: the chunk is
        // then reported missing without the fallback search.
        if (size - position < 8 || readUInt32At(bytes, position) == 0)
            break;
        const uint32_t chunkSize = readUInt32At(bytes, position + 4);
        // Subtracting from size cannot wrap, as eight bytes are known to remain. This is tested
        // before the tag, so even the wanted chunk is not returned from here when its size runs
        // past the end.
        if (chunkSize > size - position - 8)
        {
            broken = true;
            break;
        }
        if (readUInt32At(bytes, position) == tag)
            return ChunkSpot{position + 8, chunkSize};
        position += 8 + static_cast<size_t>(chunkSize);
    }
    if (!broken)
        return std::nullopt;

    // The search starts behind the ids, so an id that happens to equal the tag is not found.
    uint32_t chunkSize = 0, payloadOffset = 0;
    if (findChunk(data, static_cast<int>(chunkStart), tag, chunkSize, &payloadOffset) == nullptr)
        return std::nullopt;
    return ChunkSpot{payloadOffset, chunkSize};
}

// The size of one slot record of the patch: its slot table divided by its slots (the pedal's 24 bytes
// for a patch without slots). Nothing when the patch has no slot table.
std::optional<size_t> slotRecordSizeOf(const DevicePatch& patch)
{
    if (patch.rawData == nullptr)
        return std::nullopt;
    const auto table = locateChunk(*patch.rawData, patch.slotCount, PatchTag::slotTable);
    if (!table)
        return std::nullopt;
    if (patch.slotCount == 0)
        return slotRecordSize;
    // A table of 144 bytes for 6 slots gives 24. The division rounds down, so a remainder is
    // ignored, and a table shorter than its slot count gives 0.
    return table->size / patch.slotCount;
}

// A module record's fields from its file may be read only when no load is writing them.
bool isSettled(const VxmEffect& module)
{
    return module.loadState.load() != VxmEffect::Loading;
}

// An empty slot (id 0) fits everywhere. A module still loading counts as not fitting, so the
// answer for the same clip can change once the load is done.
bool moduleFits(const VxmEffect& module, const CompatibilityInfo& moduleSupport)
{
    const auto fields = module.getFields();
    if (fields.effectId == 0)
        return true;
    if (fields.effectId == invalidId || !isSettled(module))
        return false;
    return fields.compatibility.fits(moduleSupport);
}

// Asks for exact equality, not for a subset: a clip whose masks merely have fewer bits than the
// patch support is refused too.
bool masksEqual(const ClipData& clip, const CompatibilityInfo& patchSupport)
{
    return clip.mask32 == patchSupport.mask32 && clip.mask64 == patchSupport.mask64;
}

// Mutes the device model's listeners while it lives, whatever leaves the scope.
class QuietBroadcast
{
public:
    explicit QuietBroadcast(ThreadSafeBroadcaster<PedalyxDeviceDelegate*>& target)
        : broadcaster(target), wasEnabled(target.isBroadcastEnabled())
    {
        broadcaster.setBroadcastEnabled(false);
    }
    // Restores the earlier state instead of switching on, so an object created while broadcasting
    // is already muted leaves it muted.
    ~QuietBroadcast() { broadcaster.setBroadcastEnabled(wasEnabled); }

    QuietBroadcast(const QuietBroadcast&) = delete;
    QuietBroadcast& operator=(const QuietBroadcast&) = delete;

private:
    ThreadSafeBroadcaster<PedalyxDeviceDelegate*>& broadcaster;
    const bool wasEnabled;
};

// Keeps the bits below slot and moves those at or above it up by count.
uint32_t openSlotMask(uint32_t mask, uint8_t slot, size_t count)
{
    // With mask 1011, slot 1 and count 2, below is 0001 and above is 1010; the result is 101001.
    // The opened bits 1 and 2 are clear, which lets the caller set them for the new slots.
    const uint32_t below = mask & ((1u << slot) - 1);
    const uint32_t above = mask & ~((1u << slot) - 1);
    return (below | (above << count)) & slotMaskBits;
}

// The patch's data with the clip's records and ids put in at insertSlot, its sizes grown and its
// patch parameters (already updated in params) written; false, out untouched, when it cannot be done.
bool spliceClip(const juce::MemoryBlock& data, uint32_t slotCount, const ClipData& clip, uint8_t insertSlot,
                size_t recordSize, size_t sizeLimit, const std::array<uint32_t, 12>& params, juce::MemoryBlock& out,
                std::string& error)
{
    const auto table = locateChunk(data, slotCount, PatchTag::slotTable);
    if (!table)
    {
        error = "the patch has no slot table";
        return false;
    }
    // Makes sure that insertSlot, at most slotCount, lands inside the table or right behind its
    // last record. A longer table passes, and its extra bytes stay behind the records.
    if (table->size < static_cast<size_t>(slotCount) * recordSize)
    {
        error = "the patch's slot table is cut short";
        return false;
    }

    const auto* source = static_cast<const uint8_t*>(data.getData());
    std::vector<uint8_t> bytes(source, source + data.getSize());
    const size_t idCount = clip.effectIds.size();
    const size_t growth = clip.blocks.size() * recordSize;

    // Copies recordSize bytes from each block without checking, so the blocks must have passed
    // clipRecordsProblem first.
    std::vector<uint8_t> records;
    for (const auto& block : clip.blocks)
    {
        const auto* record = static_cast<const uint8_t*>(block.getData());
        records.insert(records.end(), record, record + recordSize);
    }
    // Records go in before ids because they lie further back: inserting the ids first would shift
    // the table and make its stored offset wrong.
    const size_t recordsAt = table->payloadOffset + insertSlot * recordSize;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(recordsAt), records.begin(), records.end());

    // The three counters are written while the table offset still holds. Two records of 24 bytes
    // add 48 to the table size, 56 to the total size at offset 4 (the ids take 8) and 2 to the
    // slot count at offset 12.
    writeUInt32LE(table->size + static_cast<uint32_t>(growth), bytes.data() + table->payloadOffset - 4);
    writeUInt32LE(readUInt32At(bytes.data(), 4) + static_cast<uint32_t>(growth + 4 * idCount), bytes.data() + 4);
    writeUInt32LE(slotCount + static_cast<uint32_t>(idCount), bytes.data() + 12);

    // The ids go in at the same slot as the records, so that id n and record n still describe the
    // same slot.
    std::vector<uint8_t> ids(4 * idCount);
    for (size_t j = 0; j < idCount; ++j)
        writeUInt32LE(clip.effectIds[j], ids.data() + 4 * j);
    const size_t idsAt = headerSize + 4 * static_cast<size_t>(insertSlot);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(idsAt), ids.begin(), ids.end());

    // The pedal takes only its patch data size: a longer block would lose its last chunks there.
    if (sizeLimit > 0 && bytes.size() > sizeLimit)
    {
        error = "the patch would grow to " + std::to_string(bytes.size()) + " bytes, the pedal holds " +
                std::to_string(sizeLimit);
        return false;
    }

    juce::MemoryBlock result(bytes.data(), bytes.size());
    const auto newSlotCount = slotCount + static_cast<uint32_t>(idCount);
    // Located anew with the new slot count, since both insertions moved the chunks. A patch
    // without this chunk still succeeds, with the masks left unwritten.
    if (const auto paramsChunk = locateChunk(result, newSlotCount, PatchTag::patchParams))
    {
        uint8_t packed[patchParamPayloadSize + 2] = {};
        packBits(packed, params.data(), static_cast<uint32_t>(params.size()), constants::patchParamBitWidths);
        // Bounded by the chunk's own size, so a short parameter chunk does not spill into the one
        // after it.
        result.copyFrom(packed, static_cast<int>(paramsChunk->payloadOffset),
                        std::min<size_t>(patchParamPayloadSize, paramsChunk->size));
    }
    out = std::move(result);
    return true;
}

// Why the clip's records cannot go into the patch's slot table as they are (they must be the patch's own
// records, one per id); empty when they can.
std::string clipRecordsProblem(const ClipData& clip, const DevicePatch& patch)
{
    if (clip.blocks.empty())
        return "it holds no slot records";
    const size_t idCount = clip.effectIds.size();
    if (clip.blocks.size() != idCount)
        return "it holds " + std::to_string(clip.blocks.size()) + " slot records for " + std::to_string(idCount) +
               " effect ids";
    // The first record sets the size for all; front() is valid because an empty clip was turned
    // away above.
    const size_t recordSize = clip.blocks.front().getSize();
    for (const auto& block : clip.blocks)
        if (block.getSize() != recordSize)
            return "its slot records differ in size";
    // This also catches a patch without raw data, which insertIntoPatch relies on when it
    // dereferences rawData later.
    const auto patchRecordSize = slotRecordSizeOf(patch);
    if (!patchRecordSize)
        return "the selected patch has no slot table";
    if (recordSize != *patchRecordSize)
        return "its slot records of " + std::to_string(recordSize) + " bytes do not fit the patch's of " +
               std::to_string(*patchRecordSize);
    return {};
}
} // namespace

// Works on copies throughout: updated is assigned only at the very end, so on false it is as the
// caller left it and error says why. A sizeLimit of 0 means no limit.
bool ClipFile::insertIntoPatch(const DevicePatch& patch, const ClipData& clip, uint8_t insertSlot, size_t sizeLimit,
                               bool english, DevicePatch& updated, std::string& error)
{
    error = clipRecordsProblem(clip, patch);
    if (!error.empty())
        return false;
    const size_t idCount = clip.effectIds.size();
    const size_t recordSize = clip.blocks.front().getSize();
    if (patch.slotCount + idCount > maxSlots)
    {
        error = "the selected patch has no room for it";
        return false;
    }
    // A slot beyond the end appends the clip; without the clamp the records would be written past
    // the table.
    insertSlot = std::min<uint8_t>(insertSlot, static_cast<uint8_t>(patch.slotCount));

    // Existing bits must move up with their slots before the new ones are set, otherwise both
    // would claim the same positions.
    std::array<uint32_t, DevicePatch::patchParamCount> params = patch.params;
    for (size_t p = 0; p < slotMaskCount; ++p)
        params[p] = openSlotMask(params[p], insertSlot, idCount);
    for (size_t j = 0; j < idCount; ++j)
    {
        const uint32_t id = clip.effectIds[j];
        if (id == secondSlotId)
            continue;
        // The bit follows the position in the clip, skipped second slots included: the third id of
        // a clip put in at slot 2 gets bit 4, value 16.
        const uint32_t bit = 1u << (insertSlot + j);
        switch (effectCategory(id))
        {
        // The first module of this category takes params[3] if no slot holds it; further ones
        // collect in params[4]. With params[3] empty and two of them going to slots 2 and 3,
        // params[3] becomes 4 and params[4] gains 8.
        case 11:
            if (params[3] == 0)
                params[3] = bit;
            else
                params[4] |= bit;
            break;
        case 31:
            params[5] |= bit;
            break;
        case 30:
            params[6] |= bit;
            break;
        default:
            break;
        }
    }

    juce::MemoryBlock edited;
    if (!spliceClip(*patch.rawData, patch.slotCount, clip, insertSlot, recordSize, sizeLimit, params, edited, error))
        return false;

    // Into a copy first: the patch given changes only when the new data decode.
    DevicePatch decoded = patch;
    // Parsing fills the decoded fields from the edited bytes, so they cannot drift from the raw
    // data, and it rejects a block that the splice left unreadable.
    if (!parsePatchData(edited, decoded, english, &error))
        return false;
    updated = std::move(decoded);
    return true;
}

// Returns the file on success and an empty juce::File on any failure, after adding an error.
// Encoding comes first, so a clip that cannot be encoded touches nothing on disk.
juce::File PX::writeClipFile(const juce::File& file, const ClipData& clip)
{
    const std::string path = file.getFullPathName().toStdString();
    juce::MemoryBlock bytes;
    std::string error;
    if (!ClipFile::encode(clip, bytes, error))
    {
        addError("ERROR writing clip file " + path + ": " + error);
        return {};
    }

    // The clip the user keeps is replaced only once the new one is whole.
    const juce::Result folder = file.getParentDirectory().createDirectory();
    // The temporary file is created beside the target, so the folder has to exist first; its
    // destructor removes the file if the swap does not happen.
    juce::TemporaryFile temporary(file);
    if (folder.failed() || !temporary.getFile().replaceWithData(bytes.getData(), bytes.getSize()) ||
        !temporary.overwriteTargetFileWithTemporary())
    {
        addError("ERROR writing clip file " + path + ": the file cannot be written");
        return {};
    }
    return file;
}

// A missing file returns false without an error message, while an unreadable or refused one adds
// one. The caller's clip is replaced only on success.
bool PX::readClipFile(const juce::File& file, ClipData& clip)
{
    if (!file.existsAsFile())
        return false;

    const std::string path = file.getFullPathName().toStdString();
    ClipData read;
    std::string error;
    juce::MemoryBlock data;
    if (file.getSize() > maxClipFileSize)
        error = "the file is too large for a clip";
    else if (!file.loadFileAsData(data))
        error = "the file cannot be read";
    else
        ClipFile::decode(data, read, error);
    // The error text alone decides: decode's result is not looked at, so each failure has to leave
    // a message here.
    if (!error.empty())
    {
        debugLog("Clip file %s refused: %s", path.c_str(), error.c_str());
        addError("ERROR reading clip file " + path + ": " + error);
        return false;
    }

    // The callback is copied under its mutex and called after the release, so a slow lookup does
    // not hold up other users of the mutex, nor can it deadlock by taking it again.
    ServerModuleLookup lookup;
    {
        std::lock_guard<std::mutex> lock(serverModuleLookupMutex);
        lookup = serverModuleLookup;
    }
    const auto modelModules = lookup ? lookup(getModelId()) : std::nullopt;
    if (modelModules)
    {
        VxmEffectList list;
        list.effects = *modelModules;
        for (const uint32_t id : read.effectIds)
        {
            if (id == secondSlotId)
                continue;
            if (VxmEffect* module = list.findById(id, 0))
                read.effects.push_back(module);
            else if (id == 0)
                read.effects.push_back(&bypassEffect);
            else if (id == invalidId)
                read.effects.push_back(&invalidEffect);
        }
    }

    clip = std::move(read);
    return true;
}

// Takes the effects from fromIndex up to but not including toIndex. Without a selected patch that
// has data and slots it returns an empty file silently; other refusals add an error.
juce::File PX::createClip(const juce::File& file, std::string name, uint8_t fromIndex, uint8_t toIndex)
{
    const auto selected = getSelectedPatch();
    if (selected == nullptr || selected->rawData == nullptr || selected->slotCount == 0)
        return {};
    const DevicePatch& patch = *selected;

    const auto refuse = [&](const std::string& why)
    {
        addError("ERROR creating clip from patch " + std::to_string(patch.index) + ": " + why);
        return juce::File();
    };
    if (fromIndex >= toIndex || toIndex > patch.slots.size())
        return refuse("effects " + std::to_string(fromIndex) + " to " + std::to_string(toIndex) +
                      " are not in the patch");

    // Effect indices and slots differ once an effect covers two slots: if effect 1 covers slots 1
    // and 2, the range 1 to 2 becomes slots 1 up to, not including, 3.
    const uint8_t first = patch.effectIndexToSlot(fromIndex);
    const uint8_t end = patch.effectIndexToSlot(toIndex);
    if (end > patch.slotCount || end > patch.effectIds.size())
        return refuse("its effects cover more slots than it has");

    // A copy: the data are read outside the model's lock.
    const juce::MemoryBlock data = *patch.rawData;
    const auto table = locateChunk(data, patch.slotCount, PatchTag::slotTable);
    if (!table)
        return refuse("it has no slot table");
    // slotCount is known not to be zero here. As the size is rounded down and end is at most
    // slotCount, each record read below stays inside the table.
    const size_t recordSize = table->size / patch.slotCount;
    if (recordSize == 0)
        return refuse("its slot table is empty");

    ClipData clip;
    clip.mask32 = patch.compatibility.mask32;
    clip.mask64 = patch.compatibility.mask64;
    clip.name = std::move(name);
    const auto* payload = static_cast<const uint8_t*>(data.getData()) + table->payloadOffset;
    // By slot, from the patch's own ids: every record gets its id, second slots and unknown modules too.
    for (uint8_t slot = first; slot < end; ++slot)
    {
        clip.blocks.emplace_back(payload + recordSize * slot, recordSize);
        clip.effectIds.push_back(patch.effectIds[slot]);
    }
    return writeClipFile(file, clip);
}

// Not the opposite of isClipUsable: null modules are passed over here and the selected patch plays
// no part, so a clip can be neither incompatible nor usable.
bool PX::isClipIncompatible(const ClipData& clip) const
{
    if (!masksEqual(clip, getPatchSupport()))
        return true;
    const CompatibilityInfo moduleSupport = getVxmSupport();
    for (const VxmEffect* module : clip.effects)
        if (module != nullptr && !moduleFits(*module, moduleSupport))
            return true;
    return false;
}

// The stricter test: every module must be present and fit, and the selected patch must accept its
// category beside each of its slots. The null check in the first loop is what allows the later
// loop to dereference without one.
bool PX::isClipUsable(const ClipData& clip)
{
    if (!masksEqual(clip, getPatchSupport()))
        return false;
    const CompatibilityInfo moduleSupport = getVxmSupport();
    for (const VxmEffect* module : clip.effects)
        if (module == nullptr || !moduleFits(*module, moduleSupport))
            return false;

    const auto selected = getSelectedPatch();
    if (selected == nullptr)
        return false;

    // One refused pair of clip module and patch slot rejects the whole clip. A patch without slots
    // has no pairs and refuses nothing.
    for (const VxmEffect* module : clip.effects)
        for (uint32_t slot = 0; slot < selected->slotCount; ++slot)
        {
            if (module->effectId == invalidId || slot >= selected->effectIds.size())
                return false;
            if (selected->isCategoryRefused(effectCategory(module->effectId), effectCategory(selected->effectIds[slot]),
                                            static_cast<uint8_t>(slot), *this))
                return false;
        }
    return true;
}

// The share of the capacity in percent: loads of 30 and 20 on a capacity of 200 give 25. Modules
// still loading count as nothing, so the figure can rise later, and it may exceed 100.
float PX::getClipDspUsage(const ClipData& clip) const
{
    const uint16_t capacity = getDspCapacity();
    if (capacity == 0)
        return 0.0f;

    float load = 0.0f;
    for (const VxmEffect* module : clip.effects)
        if (module != nullptr && isSettled(*module))
            load += module->getFields().dspLoad;
    return load / static_cast<float>(capacity) * 100.0f;
}

bool PX::insertClip(ClipData& clip, uint8_t position)
{
    auto selected = getSelectedPatch();
    if (selected == nullptr || clip.blocks.empty())
        return false;

    const auto refuse = [&](const std::string& why)
    {
        addError("ERROR inserting clip " + clip.name + ": " + why);
        return false;
    };

    // Checked before any empty slot is deleted to make room.
    if (const auto problem = clipRecordsProblem(clip, *selected); !problem.empty())
        return refuse(problem);
    const size_t idCount = clip.effectIds.size();

    // The clip goes behind the effect at position. The cast wraps, so position 255 asks for effect
    // index 0. The result is held to the slots that have both a count and an id.
    auto insertSlot =
        std::min<uint8_t>(selected->effectIndexToSlot(static_cast<uint8_t>(position + 1)),
                          static_cast<uint8_t>(std::min<size_t>(selected->slotCount, selected->effectIds.size())));

    // Computed in signed integers because room to spare gives a negative number. With 8 slots, 3
    // ids and a limit of 9 the excess is 2, so two empty slots must go.
    const int excess =
        static_cast<int>(selected->slotCount) + static_cast<int>(idCount) - static_cast<int>(getPatchSupport().count);
    if (excess >= 1)
    {
        std::vector<uint8_t> emptySlots;
        for (uint32_t slot = 0; slot < selected->slotCount && slot < selected->effectIds.size(); ++slot)
            if (selected->effectIds[slot] == 0)
                emptySlots.push_back(static_cast<uint8_t>(slot));
        if (emptySlots.size() < static_cast<size_t>(excess))
            return refuse("the patch has too few empty slots to make room");

        // Highest first, so the slots still to delete keep their numbers. The pedal answers each with its
        // edit buffer, which becomes the selected patch; the pages hear nothing of it.
        for (size_t k = emptySlots.size(); k-- > emptySlots.size() - static_cast<size_t>(excess);)
        {
            const uint8_t slot = emptySlots[k];
            CommandRequest request(PXCommandId::patchParamChange);
            request.params[1] = commonModule;
            request.params[2] = deleteParam;
            request.params[3] = slot;
            request.noCoalesce = true;

            {
                const QuietBroadcast quiet(*this);
                sendCommand(request);
            }

            // A deletion in front of the insertion point pulls it down by one; deleting the slot
            // at the point itself leaves it, and the next slot moves into its place. With
            // insertSlot 5, deleting 6 and 4 gives 4.
            if (slot < insertSlot)
                --insertSlot;
        }
    }

    // Asked before the model lock: the language test may reach into the server connection.
    const bool english = isPatchLanguageEnglish();
    const size_t sizeLimit = getPatchDataSize();
    std::string error;
    std::optional<DevicePatch> inserted = withModel(
        [&]() -> std::optional<DevicePatch>
        {
            // The selection is read afresh, because the deletions may have replaced the patch
            // fetched at the start and its slot count and bytes would then be stale.
            if (selectedIndex >= patches.size() || patches[selectedIndex].rawData == nullptr)
            {
                error = "the selected patch has gone";
                return std::nullopt;
            }
            const DevicePatch& live = patches[selectedIndex];
            DevicePatch updated;
            if (!ClipFile::insertIntoPatch(live, clip, insertSlot, sizeLimit, english, updated, error))
                return std::nullopt;
            // Reached only when the whole edit succeeded, so a failed insertion leaves the model's
            // patch as it was.
            patches[selectedIndex] = updated;
            return updated;
        });
    if (!inserted)
        return refuse(error);

    // Runs after withModel has returned, on a copy of the patch, so the model lock is not held
    // during this call.
    SelectEditingPatch(&*inserted, true);
    return true;
}
