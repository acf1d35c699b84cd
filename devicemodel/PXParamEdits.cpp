/*
 * Turns edits of effects, slots and patch-wide values into parameter messages for the pedal. Most
 * setters map an effect index to a slot and address either the slot itself or the common module.
 * Those that touch a slot's values first call showSlotInWindow, which moves the visible window in
 * the patch table and yields the start to send along. Edits and scrolls are queued, while insert,
 * delete and move wait for the pedal on a worker and then refresh the display texts.
 */
#include "devicemodel/PX.h"

#include "common/DebugLog.h"

#include <algorithm>
#include <stdexcept>

namespace
{
// Takes the place of a slot number in a message. Parameters 0 and 2 to 9 below belong to it, while
// typeParam and firstEffectParam count within an effect's own slot.
constexpr uint8_t commonModule = 10;
constexpr uint8_t levelParam = 0;
constexpr uint8_t tempoParam = 2;
constexpr uint8_t firstOnOffParam = 3;
constexpr uint8_t lastOnOffParam = 6;
constexpr uint8_t insertParam = 7;
constexpr uint8_t deleteParam = 8;
constexpr uint8_t moveParam = 9;
constexpr uint8_t typeParam = 1;
constexpr uint8_t firstEffectParam = 2;
// Sent as the window start when the window stays where it is; slot numbers end far below it.
constexpr uint8_t noWindowMove = 255;
constexpr uint32_t noEffect = 0xFFFFFFFF;
constexpr size_t windowStartParam = 8;
constexpr size_t levelPatchParam = 7;

// The eight placeholder bytes of a parameter message: 0, module, parameter, the value in five groups.
CommandRequest paramMessage(uint64_t commandId, uint8_t module, uint8_t param, uint32_t value)
{
    CommandRequest request(commandId);
    request.params[1] = module;
    request.params[2] = param;
    // Seven bits a group, lowest first: 300 becomes 44, 2, 0, 0, 0, as 2 * 128 + 44 = 300. Five
    // groups hold 35 bits, enough for a full 32-bit value.
    for (size_t k = 0; k < 5; ++k)
        request.params[3 + k] = static_cast<uint8_t>((value >> (7 * k)) & 0x7F);
    return request;
}
} // namespace

void PX::effectParamChange(uint32_t value, uint8_t param, uint8_t module)
{
    // Waits for the pedal, so callers here run it on a worker. Texts are fetched and listeners
    // told only after the change went through.
    try
    {
        sendCommand(paramMessage(PXCommandId::patchParamChange, module, param, value));
    }
    catch (const std::exception& e)
    {
        // Recorded by the command manager; the display texts and listeners stay as they were.
        debugLog("Parameter change ended: %s", e.what());
        return;
    }
    refreshDisplayParams(allSlots);
    call([](PedalyxDeviceDelegate*& listener) { listener->editingPatchChanged(); });
}

void PX::sendParamScroll(uint8_t module, uint8_t param, uint32_t value, bool queued)
{
    CommandRequest request = paramMessage(PXCommandId::patchParamScroll, module, param, value);
    if (queued)
    {
        // Keeps queued scrolls from replacing one another, so each value is sent.
        request.noCoalesce = true;
        sendCommandAsync(request);
        return;
    }

    try
    {
        sendCommand(request);
    }
    catch (const std::exception& e)
    {
        debugLog("Parameter scroll ended: %s", e.what());
    }
}

void PX::sendParamEdit(uint8_t windowStart, uint8_t module, uint8_t param, uint32_t value, uint64_t commandId)
{
    // Each request carries its own edit: another edit queued behind it cannot change what it sends.
    sendCommandAsync(paramEditRequest(commandId, windowStart, module, param, value));
}

std::optional<uint8_t> PX::showSlotInWindow(uint8_t slot, bool& moved)
{
    // Set first, so the caller gets a defined value even when there is no selected patch and the
    // result is empty.
    moved = false;
    return withModel(
        [&]() -> std::optional<uint8_t>
        {
            if (selectedIndex >= patches.size())
                return std::nullopt;

            DevicePatch& patch = patches[selectedIndex];
            const int start = static_cast<int>(patch.params[windowStartParam]);
            // A pedal that never reported its width still shows at least the slot itself.
            const int width = std::max<int>(1, effectWindowWidth);
            // The window moves no further than needed. With width 4 and start 2 it shows slots 2
            // to 5: slot 1 moves the start to 1, slot 7 moves it to 4, and slot 4 leaves it.
            int newStart = start;
            if (slot < start)
                newStart = slot;
            else if (slot > start + width - 1)
                newStart = slot - width + 1;

            if (newStart != start)
            {
                moved = true;
                // Parameters 8 to 11 hold four consecutive slots whatever the width: a start of 4
                // gives 4, 5, 6, 7.
                for (size_t i = 0; i < 4; ++i)
                    patch.params[windowStartParam + i] = static_cast<uint32_t>(newStart) + static_cast<uint32_t>(i);
            }
            return static_cast<uint8_t>(newStart);
        });
}

void PX::setEffectParam(uint8_t effectIndex, uint8_t param, uint32_t value)
{
    // The first two numbers of a slot are not effect parameters, so parameter 0 travels as 2.
    const auto protocolParam = static_cast<uint8_t>(param + firstEffectParam);
    const uint8_t slot = effectIndexToSlot(effectIndex);
    bool moved = false;
    const auto start = showSlotInWindow(slot, moved);
    if (!start)
    {
        // With no selected patch the index is sent as it came, and no window move is asked for.
        sendParamEdit(noWindowMove, effectIndex, protocolParam, value, PXCommandId::patchParamEdit);
        return;
    }
    sendParamEdit(moved ? *start : noWindowMove, slot, protocolParam, value, PXCommandId::patchParamEdit);
}

void PX::setEffectOnOff(uint32_t slot, uint32_t state)
{
    // Checked before the slot is narrowed to 8 bits, where 256 would turn into 0.
    if (slot >= PatchLayoutConstants::maxSlots)
        return;

    bool moved = false;
    const auto start = showSlotInWindow(static_cast<uint8_t>(slot), moved);
    // Without a window to count from, parameters past 6 would insert, delete or move effects.
    if (!start)
        return;

    // The pedal has four on/off parameters, one per window position.
    if (slot - *start > lastOnOffParam - firstOnOffParam)
        return;
    // With start 2, slot 4 is the third position and uses parameter 5. The start is sent even if
    // unchanged, because the parameter number has meaning only relative to it.
    const auto param = static_cast<uint8_t>(firstOnOffParam + slot - *start);
    sendParamEdit(*start, commonModule, param, state, PXCommandId::patchParamEdit);
}

void PX::setEffectType(uint32_t slot, uint32_t effectId)
{
    runOnNewThread(
        [this, slot, effectId]
        {
            bool moved = false;
            const auto start = showSlotInWindow(static_cast<uint8_t>(slot), moved);
            // The start goes along whether or not the window moved, and is 0 when there is no
            // selected patch.
            sendParamEdit(start.value_or(0), static_cast<uint8_t>(slot), typeParam, effectId,
                          PXCommandId::patchParamTypeChange);
        });
}

void PX::deleteEffect(uint8_t effectIndex)
{
    // The index is turned into a slot on the worker, so it is read against the patch selected at
    // that time.
    runOnNewThread([this, effectIndex]
                   { effectParamChange(effectIndexToSlot(effectIndex), deleteParam, commonModule); });
}

void PX::insertEffect(uint8_t effectIndex)
{
    runOnNewThread([this, effectIndex]
                   { effectParamChange(effectIndexToSlot(effectIndex), insertParam, commonModule); });
}

void PX::moveEffect(uint8_t fromIndex, uint8_t toIndex)
{
    if (fromIndex == toIndex)
        return;

    // Both slots are worked out before the thread starts, and limited to 7 bits so that they fit
    // one group each.
    const uint32_t from = effectIndexToSlot(fromIndex) & 0x7F;
    const uint32_t to = effectIndexToSlot(toIndex) & 0x7F;
    // Moving slot 1 to slot 3 gives 3 * 128 + 1 = 385, which paramMessage splits into 1 and 3:
    // source first, then target.
    runOnNewThread([this, value = to * 128 + from] { effectParamChange(value, moveParam, commonModule); });
}

void PX::SetGlobalParam(GlobalParamType type, uint32_t value)
{
    if (type == PatchLevel)
    {
        const bool changed = withModel(
            [&]
            {
                // An unchanged level is not sent again, and without a selected patch there is
                // nowhere to keep it. The model takes the new value before the pedal is told.
                if (selectedIndex >= patches.size() || patches[selectedIndex].params[levelPatchParam] == value)
                    return false;
                patches[selectedIndex].params[levelPatchParam] = value;
                return true;
            });
        if (changed)
            sendParamScroll(commonModule, levelParam, value, true);
    }
    else if (type == Tempo)
    {
        const bool changed = withModel(
            [&]
            {
                if (tempo == value)
                    return false;
                tempo = static_cast<uint16_t>(value);
                return true;
            });
        if (!changed)
            return;
        sendParamScroll(commonModule, tempoParam, value, true);
        // Tempo changes are announced to the listeners from here; a level change is not.
        callOnNewThread([](PedalyxDeviceDelegate*& listener) { listener->patchParamChanged(PatchParamKind::tempo); });
    }
}

void PX::setTunerMode(int mode)
{
    // Mode 0 enters the tuner and 1 leaves it; other values send nothing.
    if (mode == 0)
        sendCommandAsync(CommandRequest(PXCommandId::enterTuner));
    else if (mode == 1)
        sendCommandAsync(CommandRequest(PXCommandId::leaveTuner));
}

uint8_t PX::effectIndexToSlot(uint8_t effectIndex) const
{
    const auto selected = getSelectedPatch();
    // Without a selected patch the index passes through unchanged, as in the reverse mapping
    // below.
    return selected != nullptr ? selected->effectIndexToSlot(effectIndex) : effectIndex;
}

uint8_t PX::slotToEffectIndex(uint8_t slot) const
{
    const auto selected = getSelectedPatch();
    return selected != nullptr ? selected->slotToEffectIndex(slot) : slot;
}

bool PX::canPlaceEffect(uint32_t effectId, uint8_t slot)
{
    // The marker for no effect is turned away before a category is looked up for it.
    if (effectId == noEffect)
        return false;

    const auto selected = getSelectedPatch();
    if (selected == nullptr || slot >= selected->effectIds.size())
        return false;

    const uint32_t slotCategory = effectCategory(selected->effectIds[slot]);
    // The patch judges by the categories of the new effect and of the one now in the slot, so the
    // slot has to be within effectIds before it is read.
    return !selected->isCategoryRefused(effectCategory(effectId), slotCategory, slot, *this);
}
