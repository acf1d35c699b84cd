// Clip files (".dqcp") and the insertion of a clip into a patch. The input is a clip file followed by a
// patch block: a two-byte length, the clip file's bytes, one byte for the insertion slot and one for the
// size limit, then the patch block.
#include "devicemodel/ClipData.h"
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Input input(data, size);
    const auto file = input.sizedBlock();
    const uint8_t insertSlot = input.byte();
    const size_t sizeLimit = static_cast<size_t>(input.byte()) * 16;
    const auto patchBlock = input.rest();

    ClipData clip;
    std::string error;
    if (!ClipFile::decode(file, clip, error))
        return 0;

    // A clip that decodes writes a file that decodes to the same clip.
    juce::MemoryBlock written;
    if (ClipFile::encode(clip, written, error))
    {
        ClipData again;
        if (!ClipFile::decode(written, again, error) || again.effectIds != clip.effectIds ||
            again.blocks.size() != clip.blocks.size() || again.mask32 != clip.mask32 || again.mask64 != clip.mask64)
            std::abort();
    }

    DevicePatch patch;
    if (!parsePatchData(patchBlock, patch, true, &error))
        return 0;

    DevicePatch updated;
    if (ClipFile::insertIntoPatch(patch, clip, insertSlot, sizeLimit, true, updated, error))
    {
        if (updated.slotCount != patch.slotCount + clip.effectIds.size())
            std::abort();
    }
    return 0;
}
