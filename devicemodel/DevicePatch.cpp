/*
 * Rewrites a patch's name and comment inside its raw data block, and answers which module each
 * effect uses, which slots it covers and whether a category may go into a slot. Slots and effects
 * are counted differently, because an entry with extraSlot covers two slots, so callers must
 * convert between the two. The category checks combine this patch's params 3 to 6 with two global
 * flags of the device.
 */
#include "devicemodel/DevicePatch.h"

#include "common/DebugLog.h"
#include "devicemodel/PX.h"
#include "devicemodel/PatchData.h"
#include "devicemodel/ShiftJis.h"
#include "devicemodel/VxmEffect.h"

#include <algorithm>

bool DevicePatch::writeNameAndComment()
{
    return writeNameAndComment(isPatchLanguageEnglish());
}

bool DevicePatch::writeNameAndComment(bool english)
{
    using namespace PatchLayoutConstants;
    // A block shorter than the header is refused before anything is written at nameOffset.
    if (rawData == nullptr || rawData->getSize() < headerSize)
        return false;

    // Copies of the patch (the model's table, snapshots other threads read) share the block: the edit
    // goes into a block of this patch's own, and only this patch is pointed at it.
    auto edited = std::make_shared<juce::MemoryBlock>(*rawData);
    writeFixedString(name, static_cast<uint8_t*>(edited->getData()) + nameOffset, nameSize);

    const std::string text = english ? comment : convertShiftJis(comment, false);
    if (text.empty() && !comment.empty())
    {
        // Writing "" would erase the comment the patch already holds.
        debugLog("Comment cannot be stored in Shift-JIS; the stored comment is kept");
        rawData = std::move(edited);
        return false;
    }
    const bool written =
        replaceChunkText(*edited, english ? PatchTag::englishComment : PatchTag::japaneseComment, text);
    // The new block is adopted whatever the chunk write answered, so a false result does not mean
    // that the name is unchanged.
    rawData = std::move(edited);
    return written;
}

bool isSlotBitSet(uint8_t slot, uint32_t mask)
{
    // The early answer also keeps the shift below 32, from where on it would be undefined.
    if (slot > 8)
        return true;
    return ((mask >> slot) & 1u) != 0;
}

std::vector<VxmEffect*> DevicePatch::getEffects() const
{
    return getEffects(*PX::getInstance());
}

std::vector<VxmEffect*> DevicePatch::getEffects(PX& device) const
{
    std::vector<VxmEffect*> result;
    result.reserve(effectIds.size());
    for (uint32_t id : effectIds)
    {
        // Ids {A, 1, 0} give two entries: A's module and Bypass.
        if (id == 1)
            continue;
        // An empty slot is never a module: records whose file has not been read yet also carry id 0.
        if (id == 0)
            result.push_back(device.getBypassEffect());
        else if (auto* effect = device.findEffectById(id))
            result.push_back(effect);
        else
            result.push_back(device.getInvalidEffect());
    }
    return result;
}

std::vector<VxmEffect*> DevicePatch::getServerEffects() const
{
    return getServerEffects(*PX::getInstance());
}

std::vector<VxmEffect*> DevicePatch::getServerEffects(PX& device) const
{
    return device.getServerEffects(*this);
}

bool DevicePatch::isSlotEmpty(uint8_t slot) const
{
    if (slot > 8 || slot >= effectIds.size())
        return true;
    return effectIds[slot] == 0;
}

uint8_t DevicePatch::effectIndexToSlot(uint8_t effectIndex) const
{
    const size_t count = std::min<size_t>(effectIndex, slots.size());
    uint32_t slot = 0;
    // With extraSlot values 1, 0, 0, effect index 2 starts at slot 2 + 1 = 3. An index past the
    // entries gives the first slot after them.
    for (size_t k = 0; k < count; ++k)
        slot += 1u + slots[k].extraSlot;
    return static_cast<uint8_t>(slot);
}

uint8_t DevicePatch::slotToEffectIndex(uint8_t slot) const
{
    if (slot == 0)
        return 0;

    uint32_t position = 0;
    // Entry k never starts before slot k, so the covering entry has an index of at most slot. The
    // search stops short of entry number slot, because the fall-through return already gives that
    // answer.
    for (size_t k = 0; k < slot && k < slots.size(); ++k)
    {
        // With extraSlot values 1, 0, slot 1 gives entry 0 (0 + 1) and slot 2 gives entry 1.
        if (position == slot || position + slots[k].extraSlot == slot)
            return static_cast<uint8_t>(k);
        position += 1u + slots[k].extraSlot;
    }
    return slot;
}

bool DevicePatch::isCategory11SlotLocked(uint8_t slot) const
{
    return isCategory11SlotLocked(slot, *PX::getInstance());
}

bool DevicePatch::isCategory11SlotLocked(uint8_t slot, PX& device) const
{
    if (slot > 8)
        return false;

    // The effect index comes from the patch the pedal plays, the effects from this one.
    const auto selected = device.getSelectedPatch();
    const uint8_t effectIndex = selected != nullptr ? selected->slotToEffectIndex(slot) : slot;
    const auto effects = getEffects(device);
    if (effectIndex >= effects.size() || effectCategory(effects[effectIndex]->getEffectId()) != 11)
        return false;

    if (!device.getGlobalFlag1())
        return true;
    // The slot's bit in params[3] frees it whatever the second flag says; params[4] is consulted
    // only with both flags on.
    if (isSlotBitSet(slot, params[3]))
        return false;
    if (!device.getGlobalFlag2())
        return true;
    return !isSlotBitSet(slot, params[4]);
}

bool DevicePatch::isCategory11Locked() const
{
    return isCategory11Locked(*PX::getInstance());
}

bool DevicePatch::isCategory11Locked(const PX& device) const
{
    if (!device.getGlobalFlag1())
        return true;
    // Here the whole masks count, not one slot's bit: zero in params[3] already unlocks.
    if (params[3] == 0)
        return false;
    if (!device.getGlobalFlag2())
        return true;
    return params[4] != 0;
}

bool DevicePatch::isCategoryRefused(uint32_t effectCategory, uint32_t slotCategory, uint8_t slot) const
{
    return isCategoryRefused(effectCategory, slotCategory, slot, *PX::getInstance());
}

bool DevicePatch::isCategoryRefused(uint32_t effectCategory, uint32_t slotCategory, uint8_t slot, PX& device) const
{
    // Swapping within a category is refused for category 11 alone, so params[5] and params[6]
    // never stop a 31 for 31 or 30 for 30 exchange.
    if (effectCategory == slotCategory)
        return effectCategory == 11 && isCategory11SlotLocked(slot, device);

    switch (effectCategory)
    {
    case 11:
        return isCategory11Locked(device);
    case 31:
        return params[5] != 0;
    case 30:
        return params[6] != 0;
    default:
        return false;
    }
}

bool DevicePatch::findSlotWithMask(uint8_t slot, uint8_t mode) const
{
    return mode == 2 && slot <= 8 && slots.size() >= 3 && slot < slotCount && ((params[6] >> slot) & 1u) != 0;
}
