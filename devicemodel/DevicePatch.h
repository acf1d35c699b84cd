#pragma once

#include "devicemodel/CompatibilityInfo.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PX;
class VxmEffect;

// One effect of a patch. A two-slot effect is one entry with extraSlot set.
struct SlotEntry
{
    uint8_t on = 0;
    uint8_t secondOn = 0;
    uint8_t extraSlot = 0;
    uint32_t effectId = 0;
    // Value i is the effect's parameter number i + 2 in the parameter messages.
    std::vector<uint32_t> params;
};

// One patch: its decoded header, comment, effects and patch parameters, and the data block they came
// from. Copies share the data block, so an in-place write through one copy is seen by all of them.
struct DevicePatch
{
    static constexpr size_t patchParamCount = 12;

    uint32_t index = 0;
    bool dirty = false;
    uint32_t slotCount = 0;
    std::string name;
    std::string comment;
    std::vector<uint32_t> missingModules;
    std::vector<uint32_t> effectIds;
    std::vector<SlotEntry> slots;
    std::array<uint32_t, patchParamCount> params{};
    CompatibilityInfo compatibility;
    std::shared_ptr<juce::MemoryBlock> rawData;

    // Writes name and comment into the shared data block, choosing the comment chunk by the
    // language in effect. A comment that Shift-JIS cannot hold leaves the stored comment as it is.
    // Returns true when both were written.
    bool writeNameAndComment();
    bool writeNameAndComment(bool english);

    // The module of each effect, in effect order: Bypass for an empty slot, else the id's record in the
    // device model's module list (or in the process-wide pool, which adds it to that list), the invalid
    // record for an id neither holds; second slots are skipped. So entry i is the module of slots[i].
    // Without a device, the process-wide device model's.
    std::vector<VxmEffect*> getEffects() const;
    std::vector<VxmEffect*> getEffects(PX& device) const;

    // For each effect id, the first module of the web service's list for the connected model with
    // that id; ids without one are skipped, and a model the service does not list gives nothing
    // (PX::getServerEffects).
    std::vector<VxmEffect*> getServerEffects() const;
    std::vector<VxmEffect*> getServerEffects(PX& device) const;

    // Slots above 8 count as empty, and so do slots beyond the id list.
    bool isSlotEmpty(uint8_t slot) const;

    // Effects count entries of slots, the pedal counts slots: a two-slot effect covers two.
    uint8_t effectIndexToSlot(uint8_t effectIndex) const;
    // The effect covering the slot; a slot past the effects answers itself.
    uint8_t slotToEffectIndex(uint8_t slot) const;

    // Whether the category-11 effect in the slot may not be replaced by another of category 11.
    bool isCategory11SlotLocked(uint8_t slot) const;
    bool isCategory11SlotLocked(uint8_t slot, PX& device) const;
    // Whether no slot of another category may take an effect of category 11.
    bool isCategory11Locked() const;
    bool isCategory11Locked(const PX& device) const;

    // Whether an effect of effectCategory may not go into the slot, which now holds one of slotCategory.
    bool isCategoryRefused(uint32_t effectCategory, uint32_t slotCategory, uint8_t slot) const;
    bool isCategoryRefused(uint32_t effectCategory, uint32_t slotCategory, uint8_t slot, PX& device) const;

    // Whether the effect tile shows the slot as marked in patch parameter 6 (mode 2 only).
    bool findSlotWithMask(uint8_t slot, uint8_t mode) const;
};

// The category of an effect id: its top byte.
constexpr uint32_t effectCategory(uint32_t effectId)
{
    return effectId >> 24;
}

// Bit slot of a slot mask; slots above 8 answer true.
bool isSlotBitSet(uint8_t slot, uint32_t mask);
