/*
 * Measures module loading at two levels: a catalogue of 300 modules going through the shared
 * loader and its file cache, and the parse of a single module held in memory. ModuleCache writes
 * the files under the same names, version and ids that the first benchmark later asks for, so the
 * two must be kept in step.
 */
#include "devicemodel/VxmEffect.h"
#include "library/VxmLoader.h"
#include "standins/VxmFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
constexpr int catalogueSize = 300;
constexpr int parameterCount = 8;

// A module cache of typical modules in a temporary folder, made once for the benchmarks.
class ModuleCache
{
public:
    ModuleCache()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("pedalyx-bench-modules-", "", false))
    {
        folder.createDirectory();
        // Must come before the loop, because the cache file paths asked for there depend on this
        // folder.
        VxmLoader::setModuleCacheFolder(folder.getFullPathName().toStdString());
        for (int i = 0; i < catalogueSize; ++i)
        {
            // Ids count up from 0x01000000, so module 299 gets 0x0100012B. The benchmark computes
            // its expected ids the same way.
            const auto file = vxmfixtures::makeModuleFile(vxmfixtures::makeTypicalModule(
                0x01000000u + static_cast<uint32_t>(i), "FX" + std::to_string(i), parameterCount));
            juce::File(VxmLoader::getVxmCacheFilePath(baseName(i), version))
                .replaceWithData(file.getData(), file.getSize());
        }
    }

    ~ModuleCache()
    {
        // The loader's folder setting is changed before the folder is deleted, so it does not keep
        // pointing at a removed path.
        VxmLoader::setModuleCacheFolder({});
        folder.deleteRecursively();
    }

    static std::string baseName(int i) { return "FX" + std::to_string(i); }
    static constexpr uint64_t version = 10203;

private:
    juce::File folder;
};

// The catalogue's load: every module started on its own thread, then waited for as the catalogue parser
// waits (here with a short poll, so the figure shows the loads rather than the poll period).
void BM_LoadCatalogueFromModuleCache(benchmark::State& state)
{
    ModuleCache cache;
    VxmLoader::Settings settings;
    // An address on this machine keeps a cache miss from reaching a real server.
    settings.serverBaseUrl = "http://127.0.0.1:9/";
    VxmLoader::getShared().setSettings(settings);

    for (auto _ : state)
    {
        // A new list per iteration makes every module start unloaded; a reused one would hold
        // finished effects.
        VxmEffectList list;
        std::vector<VxmEffect*> modules;
        for (int i = 0; i < catalogueSize; ++i)
        {
            auto* effect = list.findOrCreate(ModuleCache::baseName(i) + ".zip", 0);
            // Version and expected id are set before startLoading, since the load runs on another
            // thread.
            effect->version = ModuleCache::version;
            effect->expectedId = 0x01000000u + static_cast<uint32_t>(i);
            effect->startLoading();
            modules.push_back(effect);
        }
        // Every load must end before the list goes out of scope.
        for (auto* effect : modules)
            while (!effect->isLoaded())
                std::this_thread::sleep_for(std::chrono::microseconds(200));

        // The wait also ends for a load that failed, so success is checked separately.
        for (auto* effect : modules)
            if (effect->loadState.load() != VxmEffect::Loaded)
                state.SkipWithError("a module failed to load");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * catalogueSize);
}
// Real time is used because the work happens on other threads while this one mostly sleeps.
BENCHMARK(BM_LoadCatalogueFromModuleCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseModuleFile(benchmark::State& state)
{
    const auto file = vxmfixtures::makeModuleFile(vxmfixtures::makeTypicalModule(0x01000001u, "Parse", 8));
    VxmLoader loader;
    for (auto _ : state)
    {
        // A fresh effect each time keeps one parse's results out of the next.
        VxmEffect effect;
        loader.parseVxm(file, &effect);
        benchmark::DoNotOptimize(effect.parameters.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.getSize()));
}
BENCHMARK(BM_ParseModuleFile);
} // namespace
