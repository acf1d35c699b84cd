// Patch data blocks, as the pedal sends them and as ".dqpt" files hold them: decoded in both languages;
// a block that decodes has its comment rewritten and its packed form made and read back.
#include "devicelink/SysExEncoding.h"
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const juce::MemoryBlock block(data, size);

    for (const bool english : {true, false})
    {
        DevicePatch patch;
        std::string error;
        if (!parsePatchData(block, patch, english, &error))
            continue;

        for (uint8_t slot = 0; slot < 10; ++slot)
        {
            patch.isSlotEmpty(slot);
            patch.slotToEffectIndex(slot);
            patch.effectIndexToSlot(slot);
        }

        auto edited = block;
        if (replaceChunkText(edited, english ? PatchTag::englishComment : PatchTag::japaneseComment, "fuzz"))
        {
            DevicePatch again;
            parsePatchData(edited, again, english, &error);
        }

        if (patch.rawData != nullptr)
        {
            patch.comment = "A comment";
            patch.name = "Name";
            patch.writeNameAndComment(english);
        }
    }

    // The transfer encoding of the block and its way back.
    uint32_t crc = 0;
    const auto packed = encodeSysExPayloadBlock(block, size, crc);
    std::vector<uint8_t> unpacked(packed.getSize() + 1);
    const int count =
        unpack7Bit(unpacked.data(), static_cast<const uint8_t*>(packed.getData()), static_cast<int>(packed.getSize()));
    if (static_cast<size_t>(count) != size || (size > 0 && std::memcmp(unpacked.data(), data, size) != 0))
        std::abort();
    return 0;
}
