#pragma once

#include "devicemodel/CompatibilityInfo.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
};
