#include "devicelink/ProtocolTemplates.h"
#include "devicelink/SysExEncoding.h"
#include "devicemodel/DevicePatch.h"
#include "devicemodel/PatchData.h"
#include "standins/PatchFixtures.h"

#include <benchmark/benchmark.h>

#include <vector>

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

// The patch-data message of a write, as the pedal receives it: position and size, the block packed,
// its CRC.
juce::MidiMessage patchWireMessage(SysExMessage& patchData, const DevicePatch& patch)
{
    std::vector<uint8_t> data;
    data.reserve(8 + benchPatchDataSize + benchPatchDataSize / 7 + 1 + 5);
    for (uint32_t field : {0u, 1u, 2u, static_cast<uint32_t>(benchPatchDataSize)})
        appendUInt14L7(data, field);
    uint32_t crc = 0;
    const auto packed = encodeSysExPayloadBlock(*patch.rawData, benchPatchDataSize, crc);
    const auto* bytes = static_cast<const uint8_t*>(packed.getData());
    data.insert(data.end(), bytes, bytes + packed.getSize());
    appendUInt32L7(data, crc);
    return patchData.createMessage(data);
}

// A patch from the pedal, from its message to the decoded record: matched into the template, the
// block unpacked up to its CRC, then parsed.
void BM_DecodePatchFromWire(benchmark::State& state)
{
    const bool english = state.range(0) != 0;
    DevicePatch source;
    source.rawData = std::make_shared<juce::MemoryBlock>(fullPatchBlock());
    SysExMessage sender = T44;
    const auto wire = patchWireMessage(sender, source);

    SysExMessage reply = T44;
    constexpr uint32_t crcSize = 5;
    for (auto _ : state)
    {
        if (!reply.matches(wire))
        {
            state.SkipWithError("the message does not match its template");
            break;
        }
        uint32_t pos = reply.getPayloadStart();
        for (int field = 0; field < 4; ++field)
            reply.getUInt16_L7(pos);
        const auto packedSize = static_cast<int>(reply.bytes.size() - crcSize - pos);
        juce::MemoryBlock block(static_cast<size_t>(packedSize), false);
        block.setSize(static_cast<size_t>(
            unpack7Bit(static_cast<uint8_t*>(block.getData()), reply.bytes.data() + pos, packedSize)));
        DevicePatch patch;
        benchmark::DoNotOptimize(parsePatchData(block, patch, english));
        benchmark::DoNotOptimize(patch.slots.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(benchPatchDataSize));
}

// What a rename costs on the way to the pedal: name and comment into the block, then the block
// packed with its CRC into the patch-data message of the write.
void BM_EncodePatchToWire(benchmark::State& state)
{
    const bool english = state.range(0) != 0;
    DevicePatch patch;
    parsePatchData(fullPatchBlock(), patch, english);
    patch.comment += english ? " Edited." : "\xE7\xB7\xA8\xE9\x9B\x86";
    SysExMessage patchData = T44;
    for (auto _ : state)
    {
        patch.writeNameAndComment(english);
        const auto wire = patchWireMessage(patchData, patch);
        benchmark::DoNotOptimize(wire.getRawData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(benchPatchDataSize));
}
} // namespace

BENCHMARK(BM_DecodePatchFromWire)->ArgName("english")->Arg(1)->Arg(0);
BENCHMARK(BM_EncodePatchToWire)->ArgName("english")->Arg(1)->Arg(0);
