#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"
#include "standins/PatchFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr size_t benchPatchDataSize = 1024;

// A full patch: nine slots, one two-slot effect, both comments, padded as the pedal sends it.
juce::MemoryBlock fullPatchBlock()
{
    standins::PatchDescription d;
    d.name = "BENCHPATCH";
    d.englishComment = "A long comment that a player might write about this sound and its settings.";
    d.japaneseComment = "\x83\x8a\x81\x5b\x83\x68\x97\x70\x82\xcc\x83\x70\x83\x62\x83\x60"; // リード用のパッチ
    d.effectIds = {0x01000001, 1, 0x02000002, 0x03000003, 0x0B000004, 0x1E000005, 0x1F000006, 0, 0x04000007};
    d.patchParams = {0x1FF, 0x0F0, 0x00F, 0x010, 0, 0x040, 0x020, 100, 0, 1, 2, 3};
    auto fixture = standins::describePatch(d);
    fixture.padTo = benchPatchDataSize;
    return standins::buildPatchBlock(fixture);
}

void BM_DecodePatchBlock(benchmark::State& state)
{
    const bool english = state.range(0) != 0;
    const auto block = fullPatchBlock();
    for (auto _ : state)
    {
        DevicePatch patch;
        benchmark::DoNotOptimize(parsePatchData(block, patch, english));
        benchmark::DoNotOptimize(patch.slots.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.getSize()));
}

// What a rename costs on the way to the pedal: name and comment into the block, then the block
// packed for the patch write.
void BM_ReencodePatchBlock(benchmark::State& state)
{
    const bool english = state.range(0) != 0;
    DevicePatch patch;
    parsePatchData(fullPatchBlock(), patch, english);
    patch.comment += english ? " Edited." : "\xE7\xB7\xA8\xE9\x9B\x86";
    for (auto _ : state)
    {
        patch.writeNameAndComment(english);
        uint32_t crc = 0;
        auto packed = encodeSysExPayloadBlock(*patch.rawData, benchPatchDataSize, crc);
        benchmark::DoNotOptimize(packed.getData());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(benchPatchDataSize));
}
} // namespace

BENCHMARK(BM_DecodePatchBlock)->ArgName("english")->Arg(1)->Arg(0);
BENCHMARK(BM_ReencodePatchBlock)->ArgName("english")->Arg(1)->Arg(0);
