#include "devicelink/ProtocolTemplates.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
std::vector<uint8_t> makePayload(size_t size)
{
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>((i * 131 + 7) & 0x7F);
    return payload;
}

// A patch-data message (prefix template plus payload) built into one copy of the template.
void BM_BuildVariableLengthMessage(benchmark::State& state)
{
    SysExMessage patchData = T44;
    const auto payload = makePayload(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(patchData.createMessage(payload));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same message matched into another copy, which captures the whole payload.
void BM_MatchVariableLengthMessage(benchmark::State& state)
{
    SysExMessage sender = T44;
    SysExMessage receiver = T44;
    const auto wire = sender.createMessage(makePayload(static_cast<size_t>(state.range(0))));
    for (auto _ : state)
    {
        const bool matched = receiver.matches(wire);
        benchmark::DoNotOptimize(matched);
        benchmark::DoNotOptimize(receiver.bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A message that fails on a fixed byte is refused before any copying.
void BM_RejectVariableLengthMessage(benchmark::State& state)
{
    SysExMessage sender = T42;
    SysExMessage receiver = T44;
    const auto wire = sender.createMessage(makePayload(static_cast<size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(receiver.matches(wire));
}
} // namespace

BENCHMARK(BM_BuildVariableLengthMessage)->Arg(64)->Arg(1200)->Arg(16 * 1024);
BENCHMARK(BM_MatchVariableLengthMessage)->Arg(64)->Arg(1200)->Arg(16 * 1024);
BENCHMARK(BM_RejectVariableLengthMessage)->Arg(1200);
