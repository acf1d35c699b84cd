/*
 * Turns the pedal's patch messages into changes of the patch table and the selection, and fills in
 * the requests that edit, select and write patches. Everything enters through
 * patchCommandReceived: before a request it lets a builder fill command.request, after a reply it
 * passes the last matched reply to a handler chosen by command id. Handlers read the message
 * first, change the model inside withModel or withSelectedPatch, and tell the listeners
 * afterwards. Work that has to wait for further replies moves to a new thread, because replies
 * arrive on the thread that runs the handlers. The state of a multi-step command lives in its
 * requestIndex, responseIndex and status, which the code here sets by hand to skip, repeat or end
 * steps.
 */
#include "devicemodel/PX.h"

#include "common/DebugLog.h"
#include "devicelink/ProtocolTemplates.h"
#include "devicelink/SysExEncoding.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace
{
constexpr uint32_t crcSize = 5;
// In a message for this module the parameter number is a character position in the patch name and
// the value is the character.
constexpr uint8_t nameModule = 9;
constexpr uint8_t commonModule = 10;
constexpr uint8_t windowStartParam = 1;
// Passed as the window start to PX::paramEditRequest to leave the window where it is, so 255
// cannot be asked for as a real start.
constexpr uint8_t noWindowMove = 255;

// params[9] of a parameter-edit request that carries its own edit.
constexpr uint8_t carriesEdit = 0x02;
// Second bit of the same params[9]; editOf looks at it only when carriesEdit is set too.
constexpr uint8_t movesWindow = 0x01;

// Clears the flag for the lifetime of the guard, then puts back what it held.
class UnstablePatches
{
public:
    // The exchange reads and clears the flag in one atomic step. A guard created inside another
    // one finds false and puts back false, so the flag rises again only when the outer guard ends.
    explicit UnstablePatches(std::atomic<bool>& stableFlag) : flag(stableFlag), previous(stableFlag.exchange(false)) {}
    ~UnstablePatches() { flag = previous; }

    // A copy would restore the flag a second time, and could do so while the first guard still
    // needs it cleared.
    UnstablePatches(const UnstablePatches&) = delete;
    UnstablePatches& operator=(const UnstablePatches&) = delete;

private:
    std::atomic<bool>& flag;
    const bool previous;
};

// The block packed between pos and the reply's CRC. A reply too short to hold the CRC raises the
// readers' range error instead of reading outside the message.
juce::MemoryBlock unpackUpToCrc(const SysExMessage& reply, uint32_t pos)
{
    // Added in 64 bits so that a large pos cannot wrap round and slip past the check. With pos 12
    // the reply needs at least 17 bytes; exactly 17 gives an empty block and no error.
    const uint64_t needed = static_cast<uint64_t>(pos) + crcSize;
    if (needed > reply.bytes.size())
        throw std::runtime_error("ERROR: Fetching DATA from message at pos: " + std::to_string(needed) +
                                 ", data size: " + std::to_string(reply.bytes.size()));

    const auto packedSize = static_cast<int>(reply.bytes.size() - crcSize - pos);
    // Sized for the packed data at first, since the unpacked length is known only once unpack7Bit
    // returns it; the block is then cut to that length.
    juce::MemoryBlock block(static_cast<size_t>(packedSize), true);
    const int length =
        packedSize > 0 ? unpack7Bit(static_cast<uint8_t*>(block.getData()), reply.bytes.data() + pos, packedSize) : 0;
    block.setSize(static_cast<size_t>(length));
    return block;
}

// The eight placeholder bytes of a parameter message: 0, module, parameter, the value in five groups.
void setParamMessage(CommandRequest& request, uint8_t module, uint8_t param, uint32_t value)
{
    // Clears the later placeholders as well, so that the marks editOf reads from params[8] and
    // params[9] are not left in the outgoing message.
    request.params.fill(0);
    request.params[1] = module;
    request.params[2] = param;
    // Lowest seven bits first; five groups give 35 bits, enough for any 32-bit value. For example
    // 300 is 2 * 128 + 44, so params[3] becomes 44, params[4] becomes 2 and the rest stay 0.
    for (size_t k = 0; k < 5; ++k)
        request.params[3 + k] = static_cast<uint8_t>((value >> (7 * k)) & 0x7F);
}

// The number of non-zero bytes is the length of the part, and the first non-zero byte decides its
// kind. So {0, 0, 1, 1} gives length 2 and kind 1, {0, 0, 0, 2} gives length 1 and kind 3, and
// four zeros give length 0 and kind 0.
uint8_t kindOfPart(const std::array<uint8_t, 4>& kindBytes, uint8_t& length)
{
    length = static_cast<uint8_t>(std::count_if(kindBytes.begin(), kindBytes.end(), [](uint8_t b) { return b != 0; }));
    const auto first = std::find_if(kindBytes.begin(), kindBytes.end(), [](uint8_t b) { return b != 0; });
    if (first == kindBytes.end())
        return 0;
    // The pedal's codes 2 and 3 come out swapped in the kinds used here, so the two numberings
    // must not be mixed.
    switch (*first)
    {
    case 3:
        return 2; // lower-case letter
    case 2:
        return 3; // upper-case letter
    default:
        return 1; // zero-padded number
    }
}

// Both commands build their messages the same way, so patchCommandReceived sends them to one
// builder.
bool isParamEdit(uint64_t id)
{
    return id == PXCommandId::patchParamEdit || id == PXCommandId::patchParamTypeChange;
}
} // namespace

// Being nested in PX gives these functions access to its private members. They are all static and
// keep nothing between calls; what must last is stored in the PX or in the Command.
struct PX::PatchReplies
{
    struct Edit
    {
        // Has a meaning only when windowMoves is true.
        uint8_t windowStart = 0;
        uint8_t module = 0;
        uint8_t param = 0;
        uint32_t value = 0;
        bool windowMoves = false;
    };

    // What a parameter edit sends: from its own request when that carries one, else from the context.
    static Edit editOf(const Command& command)
    {
        Edit edit;
        const auto& queued = command.queuedRequest.params;
        // The bits of params[9] choose the source: 2 is an edit without a window move, 3 an edit
        // with one, and 0 means the request carries nothing and the context fields below apply.
        if ((queued[9] & carriesEdit) != 0)
        {
            edit.module = queued[1];
            edit.param = queued[2];
            // Reverses the split made by setParamMessage: groups 44 and 2 give 44 + (2 << 7) =
            // 300. The cast comes before the shift so that the top group is shifted as an unsigned
            // number.
            for (size_t k = 0; k < 5; ++k)
                edit.value |= static_cast<uint32_t>(queued[3 + k] & 0x7F) << (7 * k);
            edit.windowStart = queued[8];
            edit.windowMoves = (queued[9] & movesWindow) != 0;
            return edit;
        }
        // Here the reply fields of the command serve as input: they must have been filled with the
        // edit before the request is built.
        edit.windowStart = command.replyBytes[0];
        edit.module = command.replyBytes[1];
        edit.param = command.replyBytes[2];
        edit.value = command.replyValue;
        edit.windowMoves = command.replyFlag;
        return edit;
    }

    // Before each request message of the two parameter-edit commands: the window move (when asked
    // for), then the edit itself.
    static bool paramEditRequest(Command& command)
    {
        const Edit edit = editOf(command);
        // Message 0 is the window move and message 1 the edit. Without a move the index jumps
        // ahead, so the edit is the first message built.
        if (command.requestIndex == 0 && !edit.windowMoves)
            command.requestIndex = 1;

        if (command.requestIndex == 0)
            setParamMessage(command.request, commonModule, windowStartParam, edit.windowStart);
        else
            setParamMessage(command.request, edit.module, edit.param, edit.value);
        return true;
    }

    // Before each of the three selection messages: bank select MSB, LSB, program change.
    static bool selectEditorRequest(PX& px, Command& command)
    {
        const uint16_t bankSize = px.getBankSize();
        if (bankSize == 0)
        {
            // Without a bank size no selection can be built: send nothing and fail the command.
            debugLog("Error processing command %s : bank size 0", command.name.c_str());
            command.addError("ERROR in command " + command.name + ": the pedal reported a bank size of 0");
            // An index past the last request leaves no message to send, and abort then ends the
            // command.
            command.requestIndex = static_cast<uint32_t>(command.requests.size());
            command.abort();
            return true;
        }

        // A queued value of 0 counts as not given, so patch 0 is reached only when request.value1
        // is 0 as well.
        const uint64_t index =
            command.queuedRequest.value1 != 0 ? command.queuedRequest.value1 : command.request.value1;
        // With a bank size of 10, index 1305 is bank 130 and program 5. The three messages then
        // carry 130 >> 7 = 1, 130 & 0x7F = 2, and 5; selectionByte does the reverse sum.
        const uint64_t bank = index / bankSize;
        uint8_t value = 0;
        switch (command.requestIndex)
        {
        case 0:
            value = static_cast<uint8_t>((bank >> 7) & 0x7F);
            break;
        case 1:
            value = static_cast<uint8_t>(bank & 0x7F);
            break;
        default:
            value = static_cast<uint8_t>((index % bankSize) & 0x7F);
            break;
        }
        command.request.params.fill(0);
        command.request.params[0] = value;
        return true;
    }

    // A parameter message from the pedal.
    static void paramChange(PX& px, const SysExMessage& reply)
    {
        // Held to the end of the function, so the patches count as unstable until the listeners
        // have been called as well.
        UnstablePatches unstable(px.patchesStable);

        // Each getByte and getUInt32_L7 call moves pos on, so the reads must stay in the order of
        // the message.
        uint32_t pos = reply.getPayloadStart();
        const uint8_t origin = reply.getByte(pos);
        const uint8_t module = reply.getByte(pos);
        const uint8_t param = reply.getByte(pos);
        const uint32_t value = reply.getUInt32_L7(pos);
        debugLog("Change param received (%d): module %d, paramNum %d, value: %d", origin, module, param,
                 static_cast<int>(value));

        // Stays 0 when there is nothing for patchParamChanged to report.
        uint32_t kind = 0;
        if (module == nameModule)
        {
            const bool renamed = px.withSelectedPatch(
                [&](DevicePatch& patch)
                {
                    // A position inside the name replaces that character. A position at or past
                    // the end appends one character and does not pad, so position 5 on a name of
                    // two characters makes a name of three.
                    const char character = static_cast<char>(value & 0xFF);
                    if (param < patch.name.size())
                        patch.name[param] = character;
                    else
                        patch.name.push_back(character);
                });
            if (renamed)
            {
                kind = PatchParamKind::patchName;
                px.callOnNewThread([](PedalyxDeviceDelegate*& listener) { listener->patchListChanged(); });
            }
        }
        else if (module == commonModule)
            kind = commonChange(px, origin, param, value);
        else
            kind = slotChange(px, module, param, value);

        // Only messages of origin 0 are reported here; the others have still been applied above.
        // The name and tuner notifications do not pass through this test and go out for every
        // origin.
        if (origin == 0 && kind != 0)
            px.call([kind](PedalyxDeviceDelegate*& listener) { listener->patchParamChanged(kind); });
    }

    // Applies a setting that does not belong to one effect slot and returns the kind that
    // paramChange reports, or 0 when nothing is left to report.
    static uint32_t commonChange(PX& px, uint8_t origin, uint8_t param, uint32_t value)
    {
        // Shared by the three tuner settings, which differ only in the member they write. It tells
        // the listeners itself and returns 0, so paramChange does not add a second notification.
        const auto tunerSetting = [&px](uint8_t PX::*member, uint32_t setting)
        {
            px.withModel([&] { px.*member = static_cast<uint8_t>(setting); });
            px.callOnNewThread([](PedalyxDeviceDelegate*& listener) { listener->tunerChanged(TunerChange::data); });
            return 0u;
        };

        switch (param)
        {
        case 0:
            px.withSelectedPatch([value](DevicePatch& patch) { patch.params[7] = value; });
            return PatchParamKind::patchLevel;
        case 1:
            px.withSelectedPatch(
                [value](DevicePatch& patch)
                {
                    // The window is four slots in a row, and the message names only the first:
                    // value 2 stores 2, 3, 4, 5. The mask keeps each entry within a byte, so 254
                    // stores 254, 255, 0, 1.
                    for (uint32_t k = 0; k < 4; ++k)
                        patch.params[8 + k] = (value + k) & 0xFF;
                });
            return PatchParamKind::windowMoved;
        case 2:
            // A tempo message of origin 1 leaves the stored tempo alone, and since paramChange
            // reports origin 0 only, no listener hears of it either.
            if (origin != 1)
                px.withModel([&] { px.tempo = static_cast<uint16_t>(value); });
            return PatchParamKind::tempo;
        case 10:
            px.withModel([&] { px.globalFlag1 = value != 0; });
            return PatchParamKind::globalFlags;
        case 11:
            px.withModel([&] { px.globalFlag2 = value != 0; });
            return PatchParamKind::globalFlags;
        case 12:
            return tunerSetting(&PX::tunerCalibration, value);
        case 13:
            return tunerSetting(&PX::tunerMode, value);
        case 14:
            return tunerSetting(&PX::tunerModeValue, value);
        case 15:
            px.withModel([&] { px.noSavePrompt = value != 0; });
            return PatchParamKind::noSavePrompt;
        default:
            debugLog("Warning: PrmChange::Other case not handled!");
            return 0;
        }
    }

    // Parameter 0 switches the effect, 1 stores nothing, and from 2 on the number is an effect
    // parameter shifted by two. The stored change is made inside withSelectedPatch; the display
    // texts are refreshed after it has returned.
    static uint32_t slotChange(PX& px, uint8_t module, uint8_t param, uint32_t value)
    {
        bool applied = false;
        bool twoSlots = false;
        const bool selected = px.withSelectedPatch(
            [&](DevicePatch& patch)
            {
                // The pedal counts slots and the patch counts effects, so the number has to be
                // translated before it can index patch.slots. A slot without a matching effect
                // leaves applied false.
                const uint8_t effectIndex = patch.slotToEffectIndex(module);
                if (effectIndex >= patch.slots.size())
                    return;
                auto& effect = patch.slots[effectIndex];
                if (param == 0)
                {
                    // Effects of category 30 toggle on every on/off message.
                    if (isSlotBitSet(module, patch.params[6]))
                        effect.on = effect.on == 0 ? 1 : 0;
                    else
                        effect.on = value != 0 ? 1 : 0;
                    applied = true;
                }
                else if (param >= 2 && static_cast<size_t>(param - 2) < effect.params.size())
                {
                    // Parameter 5, for example, is written to effect.params[3]. The test for at
                    // least 2 comes first, so the subtraction never goes below zero.
                    effect.params[param - 2] = value;
                    twoSlots = effect.extraSlot != 0;
                    applied = true;
                }
            });
        if (!selected)
            return 0;

        // Must stand before the test of applied, which is still false for parameter 1 and would
        // log it as an invalid index.
        if (param == 1)
            return PatchParamKind::effectParam;
        if (!applied)
        {
            debugLog("Warning: PrmChange received for invalid index (mod: %d, param: %d)!", module, param);
            return PatchParamKind::effectParam;
        }

        // An effect with an extra slot has display texts in the next slot too, so for module 3
        // slot 4 is refreshed and then slot 3.
        if (twoSlots)
            px.refreshDisplayParams(static_cast<uint8_t>(module + 1));
        px.refreshDisplayParams(module);
        return PatchParamKind::effectParam;
    }

    // Reads the layout of the pedal's patch table: four numbers, the numbering mode, then three
    // parts of a patch number with five bytes each.
    static void patchInfo(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        const auto count = static_cast<uint16_t>(reply.getUInt16_L7(pos));
        const auto dataSize = static_cast<uint16_t>(reply.getUInt16_L7(pos));
        const auto group = static_cast<uint16_t>(reply.getUInt16_L7(pos));
        const auto bank = static_cast<uint16_t>(reply.getUInt16_L7(pos));
        const uint8_t mode = reply.getByte(pos);

        std::array<uint8_t, 3> base{};
        std::array<int32_t, 3> kind{};
        std::array<uint8_t, 3> length{};
        for (size_t part = 0; part < 3; ++part)
        {
            // Each part is one base byte followed by the four bytes from which kindOfPart takes
            // kind and length.
            base[part] = reply.getByte(pos);
            std::array<uint8_t, 4> kindBytes{};
            for (auto& b : kindBytes)
                b = reply.getByte(pos);
            kind[part] = kindOfPart(kindBytes, length[part]);
        }

        // Stored only once the whole reply was read, so a short one changes nothing.
        px.withModel(
            [&]
            {
                px.patchCount = count;
                px.patchDataSize = dataSize;
                px.groupSize = group;
                px.bankSize = bank;
                px.numberingMode = mode;
                px.partBase = base;
                px.partKind = kind;
                px.partLength = length;
            });
    }

    // One patch data message after reading: the table index worked out from its position, and the
    // unpacked patch block.
    struct PatchData
    {
        uint32_t index = 0;
        juce::MemoryBlock block;
    };

    // The position (three u14 and one skipped) and the packed block of a patch data message.
    static PatchData readPatchData(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        const uint32_t a = reply.getUInt16_L7(pos);
        const uint32_t b = reply.getUInt16_L7(pos);
        const uint32_t c = reply.getUInt16_L7(pos);
        // The result is dropped; the read is needed to move pos on to the start of the packed
        // block.
        reply.getUInt16_L7(pos);
        PatchData data;
        data.block = unpackUpToCrc(reply, pos);
        // The three numbers become a table index only through the patch layout px holds, so
        // patchInfo's values have to be in place before patch data is read.
        data.index = patchPositionToIndex(px.getPatchLayout(), a, b, c);
        return data;
    }

    // Logs the failure and adds it to the command without throwing, so the caller goes on with its
    // remaining steps.
    static void recordDecodeError(Command& command, uint32_t index, const std::string& reason)
    {
        const std::string text = "ERROR in command " + command.name + ": patch " + std::to_string(index) +
                                 " could not be decoded" + (reason.empty() ? std::string() : " - " + reason);
        debugLog("%s", text.c_str());
        command.addError(text);
    }

    // Adds one entry for each data reply and does not look for an existing one with the same
    // index; redecodeStoredPatch is the way to replace an entry.
    static void patchLoad(PX& px, Command& command, const SysExMessage& reply)
    {
        PatchData data = readPatchData(px, reply);
        // Asked before the model lock: the language test may reach into the server connection.
        const bool english = isPatchLanguageEnglish();

        DevicePatch patch;
        // Set before decoding, so that a patch that fails to decode can still be found by its
        // index.
        patch.index = data.index;
        std::string error;
        if (!parsePatchData(data.block, patch, english, &error))
            recordDecodeError(command, data.index, error);

        // Appended all the same, so the table stays in index order.
        UnstablePatches unstable(px.patchesStable);
        px.withModel([&] { px.patches.push_back(std::move(patch)); });
    }

    // Decodes a patch of the table anew; false when the table has no patch of that index.
    static bool redecodeStoredPatch(PX& px, Command& command, const PatchData& data)
    {
        // Asked before withModel for the same reason as in patchLoad.
        const bool english = isPatchLanguageEnglish();
        UnstablePatches unstable(px.patchesStable);
        bool found = false;
        bool decoded = false;
        std::string error;
        px.withModel(
            [&]
            {
                const auto entry = std::find_if(px.patches.begin(), px.patches.end(),
                                                [&](const DevicePatch& p) { return p.index == data.index; });
                if (entry == px.patches.end())
                    return;
                found = true;
                // Into a copy, so a damaged block leaves the stored patch whole.
                DevicePatch decodedPatch = *entry;
                decoded = parsePatchData(data.block, decodedPatch, english, &error);
                if (decoded)
                    *entry = std::move(decodedPatch);
            });
        if (found && !decoded)
            recordDecodeError(command, data.index, error);
        // Reports whether the entry exists, not whether it was decoded. After a damaged block
        // patchDump therefore still notifies and reverts.
        return found;
    }

    static void patchDump(PX& px, Command& command, const SysExMessage& reply)
    {
        if (!redecodeStoredPatch(px, command, readPatchData(px, reply)))
            return;

        // Read once, so that both decisions below use the same mode.
        const bool editor = px.editorMode;
        if (editor)
            px.callOnNewThread([](PedalyxDeviceDelegate*& listener)
                               { listener->patchParamChanged(PatchParamKind::dumpInEditor); });
        // The usage count and the list notification are left out only when editor mode and the
        // no-save-prompt setting are both on.
        if (!(editor && px.getNoSavePrompt()))
        {
            px.countFxUsage(false);
            px.call([](PedalyxDeviceDelegate*& listener) { listener->patchListChanged(); });
        }
        px.revertEditingPatch();
    }

    // The three selection messages of a selection, stored in the command's replyBytes.
    static void selectionByte(PX& px, Command& command, const SysExMessage& reply, uint32_t firstReply, bool rearm)
    {
        // With firstReply 2, replies 2, 3 and 4 fill replyBytes 0, 1 and 2, and any other reply is
        // ignored. The first comparison keeps the unsigned subtraction from wrapping for earlier
        // replies.
        if (command.responseIndex >= firstReply && command.responseIndex - firstReply < 3)
            command.replyBytes[command.responseIndex - firstReply] = reply.getByteAt(reply.getWildcardPosition(0));

        if (command.getStatus() != CommandState::Completed)
            return;

        // Valid only now that all three bytes are in. Bytes 1, 2 and 5 with a bank size of 10 give
        // bank 130 and index 1305.
        const uint32_t bank = command.replyBytes[0] * 128u + command.replyBytes[1];
        const uint32_t index = bank * px.getBankSize() + command.replyBytes[2];
        px.setEditingPatchFromHw(index);

        // A listening command must not stay completed: set back to idle at reply 0, it can collect
        // the next three selection messages.
        if (rearm)
        {
            command.status = CommandState::Idle;
            command.responseIndex = 0;
        }
    }

    // The selected patch's edit buffer as the pedal sends it; null without a selected patch.
    static std::optional<uint8_t> editBuffer(PX& px, Command& command, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        const uint8_t flag = reply.getByte(pos);
        reply.getUInt16_L7(pos);
        const juce::MemoryBlock block = unpackUpToCrc(reply, pos);

        const bool english = isPatchLanguageEnglish();
        UnstablePatches unstable(px.patchesStable);
        bool decoded = false;
        std::string error;
        uint32_t index = 0;
        const bool selected = px.withSelectedPatch(
            [&](DevicePatch& patch)
            {
                index = patch.index;
                // Decoded into a copy, so that a damaged buffer leaves the selected patch as it
                // was.
                DevicePatch decodedPatch = patch;
                decoded = parsePatchData(block, decodedPatch, english, &error);
                if (decoded)
                    patch = std::move(decodedPatch);
            });
        if (!selected)
            return std::nullopt;
        // A failed decode is recorded but the flag is still returned, so the follow-up runs on the
        // unchanged patch.
        if (!decoded)
            recordDecodeError(command, index, error);
        return flag;
    }

    // After an edit-buffer dump: display texts, the revert the dump asked for, usage counts, then the
    // listeners. The follow-up waits for replies that arrive on this very thread.
    static void followUpEditBuffer(PX& px, Command& command, const SysExMessage& reply,
                                   std::function<void(PedalyxDeviceDelegate*&)> notify)
    {
        const auto flag = editBuffer(px, command, reply);
        // Tests whether there is a flag at all, not its value: a flag of 0 goes on, only without
        // the revert.
        if (!flag)
            return;

        // The flag's value and the callback are moved into the task, which does not touch the
        // command or the reply. The PX is held by reference and must outlive the task.
        px.runOnNewThread(
            [&px, revert = *flag != 0, notify = std::move(notify)]
            {
                px.refreshDisplayParams(PX::allSlots);
                if (revert)
                    px.revertEditingPatch();
                px.countFxUsage(false);
                px.call(notify);
            });
    }

    static void paramEditBuffer(PX& px, Command& command, const SysExMessage& reply)
    {
        followUpEditBuffer(px, command, reply,
                           [](PedalyxDeviceDelegate*& listener) { listener->editingPatchChanged(); });
    }

    static void patchResent(PX& px, Command& command, const SysExMessage& reply)
    {
        followUpEditBuffer(px, command, reply,
                           [](PedalyxDeviceDelegate*& listener)
                           { listener->patchParamChanged(PatchParamKind::patchResent); });
    }

    // The data request of a write goes out only with a patch to send; without one the command moves on
    // to its closing request.
    static void skipDataRequest(Command& command)
    {
        // Both indexes have to move: no reply will come for a request that was not sent.
        command.requestIndex = 2;
        command.responseIndex = 2;
    }

    // Called for each reply of a write. A single write sends the patch with index replyValue;
    // write-all sends the dirty patches one by one by repeating request 1, with contextValue as
    // its place in the table.
    static void patchWrite(PX& px, Command& command)
    {
        // Taken before checkReplyError, which can change the status. Only the reply that turns a
        // running command into a failed one starts the read-back below, not a reply that finds it
        // failed already.
        const bool wasRunning = command.getStatus() == CommandState::Processing;
        px.checkReplyError(command);
        const CommandState status = command.getStatus();
        if (status == CommandState::Completed)
        {
            px.countFxUsage(false);
            px.call([](PedalyxDeviceDelegate*& listener) { listener->patchListChanged(); });
            return;
        }
        // Write-all comes with the request, so a run never takes the flag of another one.
        const bool writeAll = command.notify || command.queuedRequest.value2 == PX::writeAllDirtyPatches;
        if (writeAll && wasRunning && status == CommandState::Error)
        {
            // Refused part-way: the pedal holds some of the table and not the rest. Read back what it
            // holds, so that nothing later writes or shows a table the pedal does not have.
            px.addError("ERROR writing patches: the pedal refused a patch part-way");
            px.runOnNewThread(
                [&px]
                {
                    try
                    {
                        px.readAllPatches();
                    }
                    catch (const std::exception& e)
                    {
                        debugLog("Reading the patches again failed: %s", e.what());
                    }
                    px.countFxUsage(false);
                    px.call([](PedalyxDeviceDelegate*& listener) { listener->patchListChanged(); });
                });
            return;
        }
        if (status != CommandState::Processing || !(command.responseIndex == 1 || writeAll))
            return;
        // Starts the search at the top of the table. Later rounds arrive with requestIndex 2, so
        // they carry on from where the last one stopped.
        if (writeAll && command.responseIndex == 1 && command.requestIndex == 1)
            command.contextValue = 0;

        const bool found = px.withModel(
            [&]
            {
                if (writeAll)
                {
                    while (command.contextValue < px.patches.size())
                    {
                        // Moved past the patch before it is sent. With patches 3 and 7 dirty in
                        // the table, the first round leaves contextValue at 4, the second at 8,
                        // and the third reaches the end and returns false.
                        auto& patch = px.patches[command.contextValue++];
                        if (patch.dirty)
                        {
                            px.buildPatchWriteRequest(command, patch);
                            return true;
                        }
                    }
                    return false;
                }
                const auto entry = std::find_if(px.patches.begin(), px.patches.end(),
                                                [&](const DevicePatch& p) { return p.index == command.replyValue; });
                // A patch that is not dirty is treated like a missing one, so its data is not
                // sent.
                if (entry == px.patches.end() || !entry->dirty)
                    return false;
                px.buildPatchWriteRequest(command, *entry);
                return true;
            });

        // In a later write-all round both indexes step back, so the request just built goes out as
        // message 1 again. When no dirty patch is left, requestIndex is already 2 and the closing
        // request follows; the skip is needed only if the first search finds nothing.
        if (found && writeAll && command.requestIndex == 2)
        {
            --command.responseIndex;
            command.requestIndex = 1;
        }
        else if (!found && command.requestIndex == 1)
            skipDataRequest(command);
    }

    // Like a single patchWrite, but the patch to send is the first dirty one in the table, and it
    // acts only while request 1 is next.
    static void importClipboard(PX& px, Command& command)
    {
        px.checkReplyError(command);
        const CommandState status = command.getStatus();
        // The listeners are told only when the command completed with its requestIndex at 3.
        if (status == CommandState::Completed && command.requestIndex == 3)
        {
            px.countFxUsage(false);
            px.call([](PedalyxDeviceDelegate*& listener) { listener->patchListChanged(); });
            return;
        }
        if (status != CommandState::Processing || command.requestIndex != 1)
            return;

        const bool found = px.withModel(
            [&]
            {
                const auto entry =
                    std::find_if(px.patches.begin(), px.patches.end(), [](const DevicePatch& p) { return p.dirty; });
                if (entry == px.patches.end())
                    return false;
                px.buildPatchWriteRequest(command, *entry);
                return true;
            });
        if (!found)
            skipDataRequest(command);
    }
};

//==============================================================================================

// Every patch command and the pedal's own patch messages. Before a request message of a command that
// is not stepwise, true builds it from the command's own request.
bool PX::patchCommandReceived(Command& command, bool isReply)
{
    // The readers throw on a reply that is too short. Catching it here turns that into an error on
    // the command instead of letting it reach the caller.
    try
    {
        if (!isReply)
        {
            if (isParamEdit(command.id))
                return PatchReplies::paramEditRequest(command);
            if (command.id == PXCommandId::patchSelectEditor)
                return PatchReplies::selectEditorRequest(*this, command);
            return false;
        }

        const SysExMessage* reply = lastMatchedReply(command);
        if (reply == nullptr)
            return true;

        // Checked before the command id, so a parameter message is applied whichever command it
        // was matched to.
        if (*reply == T50)
            PatchReplies::paramChange(*this, *reply);

        switch (command.id)
        {
        case PXCommandId::patchInfo:
            PatchReplies::patchInfo(*this, *reply);
            break;
        case PXCommandId::patchLoad:
            PatchReplies::patchLoad(*this, command, *reply);
            break;
        case PXCommandId::patchDump:
            PatchReplies::patchDump(*this, command, *reply);
            break;
        case PXCommandId::patchGetSelected:
        case PXCommandId::patchSave:
            // These two commands receive patch data as well as selection bytes. The selection
            // starts at reply 2 for patchSave and at reply 1 for patchGetSelected.
            if (*reply == T44)
                PatchReplies::redecodeStoredPatch(*this, command, PatchReplies::readPatchData(*this, *reply));
            else
                PatchReplies::selectionByte(*this, command, *reply, command.id == PXCommandId::patchSave ? 2 : 1,
                                            false);
            break;
        case PXCommandId::patchSelectionListen:
            PatchReplies::selectionByte(*this, command, *reply, 1, true);
            break;
        case PXCommandId::patchSelectEditor:
            PatchReplies::selectionByte(*this, command, *reply, 1, false);
            break;
        case PXCommandId::patchParamChange:
        case PXCommandId::patchParamEdit:
        case PXCommandId::patchParamTypeChange:
            if (*reply == T38)
                PatchReplies::paramEditBuffer(*this, command, *reply);
            break;
        case PXCommandId::patchChangeListen:
            PatchReplies::patchResent(*this, command, *reply);
            break;
        case PXCommandId::patchWrite:
            PatchReplies::patchWrite(*this, command);
            break;
        case PXCommandId::patchImportClipboard:
            PatchReplies::importClipboard(*this, command);
            break;
        default:
            break;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        debugLog("Error processing command %s : %s", command.name.c_str(), e.what());
        command.addException(std::current_exception());
        if (!isReply)
        {
            // A request that could not be built is not sent from whatever the queued one holds.
            command.requestIndex = static_cast<uint32_t>(command.requests.size());
            command.abort();
        }
        return false;
    }
}

void PX::setEditingPatchFromHw(uint32_t index)
{
    // Stores the new index and fetches the old one in one step inside withModel, so no other
    // change can fall between the two.
    const uint32_t previous = withModel([&] { return std::exchange(selectedIndex, index); });
    // Selecting the same patch again only reverts its edits: the display texts are not refreshed
    // and patchSelected is not reported.
    if (previous == index)
    {
        revertEditingPatch();
        return;
    }

    // A full refresh waits for replies that arrive on the MIDI input thread.
    runOnNewThread(
        [this]
        {
            refreshDisplayParams(allSlots);
            revertEditingPatch();
            call([](PedalyxDeviceDelegate*& listener) { listener->patchParamChanged(PatchParamKind::patchSelected); });
        });
}

void PX::buildPatchWriteRequest(Command& context, DevicePatch& patch)
{
    ModelLock lock(modelMutex);
    // Cleared when the request is built, before the pedal has answered. The patch then no longer
    // counts as dirty in later searches.
    patch.dirty = false;
    context.request = patchWriteRequest(context.id, patch);
}

// Packs the edit into the request itself, where editOf finds it again, so it does not depend on
// the reply fields of the command.
CommandRequest PX::paramEditRequest(uint64_t commandId, uint8_t windowStart, uint8_t module, uint8_t param,
                                    uint32_t value)
{
    CommandRequest request(commandId);
    setParamMessage(request, module, param, value);
    request.params[8] = windowStart;
    // Must follow setParamMessage, which clears all params. A window start of 4 gives params[8] =
    // 4 and params[9] = 3; noWindowMove gives params[9] = 2.
    request.params[9] = static_cast<uint8_t>(carriesEdit | (windowStart != noWindowMove ? movesWindow : 0));
    return request;
}

// The lock covers the search only, not what the caller later does with the returned pointer.
VxmEffect* PX::findEffectById(uint32_t effectId)
{
    ModelLock lock(modelMutex);
    return effects.findById(effectId, 0);
}
