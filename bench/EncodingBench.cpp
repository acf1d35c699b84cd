/*
 * Measures the throughput of 7-bit packing, unpacking and the SysEx checksum on 1 KiB and 64 KiB
 * blocks. Buffers are filled and sized before the timed loop, so only the codec call is measured.
 */
#include "devicelink/SysExEncoding.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
std::vector<uint8_t> makeBlock(size_t size)
{
    std::vector<uint8_t> block(size);
    // The cast wraps modulo 256, giving 7, 138, 13 and so on, so bytes with and without the top
    // bit occur.
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<uint8_t>(i * 131 + 7);
    return block;
}

void BM_Pack7Bit(benchmark::State& state)
{
    const auto in = makeBlock(static_cast<size_t>(state.range(0)));
    // One extra byte per started group of seven: 1024 bytes need 1024 + 146 + 1 = 1171.
    std::vector<uint8_t> out(in.size() + in.size() / 7 + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(pack7Bit(out.data(), in.data(), static_cast<int>(in.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Unpack7Bit(benchmark::State& state)
{
    const auto raw = makeBlock(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> packed(raw.size() + raw.size() / 7 + 1);
    const int packedSize = pack7Bit(packed.data(), raw.data(), static_cast<int>(raw.size()));
    std::vector<uint8_t> out(packed.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(unpack7Bit(out.data(), packed.data(), packedSize));
    // Counts packed input bytes, so the rate isn't per raw byte as in the packing benchmark.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * packedSize);
}

void BM_SysExCrc32(benchmark::State& state)
{
    const auto in = makeBlock(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sysExCrc32(in.data(), in.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
} // namespace

BENCHMARK(BM_Pack7Bit)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Unpack7Bit)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_SysExCrc32)->Arg(1024)->Arg(64 * 1024);
