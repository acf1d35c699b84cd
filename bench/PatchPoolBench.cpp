/*
 * Measures the patch pool under load: opening its tree view on 1000 patches read from disk, and
 * storing 100 patches taken from a simulated pedal. Both benchmarks start JUCE first and then
 * redirect HOME, since the pool's location follows from it and must be settled before anything is
 * read or written. Pool, device and pedal are set up outside the clock, and the timed spans are
 * handed over as manual times. Checks on the stored or shown patches turn a wrong result into a
 * benchmark error instead of a misleading figure.
 */
#include "bench/OfflineModuleCache.h"
#include "devicemodel/PX.h"
#include "library/PatchPoolStore.h"
#include "library/VxmLoader.h"
#include "standins/PatchFixtures.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "ui/PatchPoolComponent.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;

// The process's resident memory in MB, from /proc.
double residentMegabytes()
{
    // The kernel gives the value in kB, as in "VmRSS: 204800 kB". The integer parse stops at the
    // space, so this example yields 204800 / 1024 = 200 MB.
    const juce::StringArray lines = juce::StringArray::fromLines(juce::File("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue() / 1024.0;
    // Without a VmRSS line, as on a system that has no /proc, the figure is 0 and the benchmark
    // still runs.
    return 0.0;
}

// Points HOME at a fresh folder, so that the pool lives in its own documents folder.
class ScopedHome
{
public:
    // HOME is copied before the body changes it. The null test is needed because a std::string
    // must not be built from a null pointer.
    ScopedHome() : previous(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "")
    {
        // TemporaryFile only picks an unused name, so the folder has to be made here.
        folder.getFile().createDirectory();
        setenv("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        folder.getFile().getChildFile("Documents").createDirectory();
    }
    ~ScopedHome()
    {
        setenv("HOME", previous.c_str(), 1);
        // TemporaryFile's own clean-up cannot remove a folder that still has content, so the tree
        // is deleted here.
        folder.getFile().deleteRecursively();
    }

private:
    std::string previous;
    juce::TemporaryFile folder;
};

DeviceOptions offlineOptions(std::shared_ptr<VirtualMidiBackend> backend)
{
    DeviceOptions options;
    options.backend = std::move(backend);
    return options;
}

// A pool of 1000 patches in 50 groups, written as the store writes it.
void writePool()
{
    // The folder is looked up at the time of the call, so a ScopedHome must be alive or the
    // patches land in the current user's pool.
    const juce::File folder = PatchPoolStore::getPatchesFolder();
    folder.createDirectory();
    juce::ValueTree root("PoolRoot");
    root.setProperty("name", "root", nullptr);
    root.setProperty("GroupCount", 51, nullptr);
    for (int g = 0; g < 50; ++g)
    {
        juce::ValueTree group("PatchGroup");
        group.setProperty("name", "Group " + juce::String(g), nullptr);
        for (int p = 0; p < 20; ++p)
        {
            standins::PatchDescription description;
            // Numbers run on across groups, from P0 to P999 (49 * 20 + 19). The file name is
            // derived from this one, so a repeated number would overwrite another patch's file.
            description.name = "P" + std::to_string(g * 20 + p);
            description.englishComment = "A patch of the benchmark pool";
            description.effectIds = {0x01000101, 0x02000102, 0};
            const juce::MemoryBlock block = standins::buildPatchBlock(description);
            const juce::String fileName = juce::String(description.name) + "-1700000000000.dqpt";
            folder.getChildFile(fileName).replaceWithData(block.getData(), block.getSize());
            juce::ValueTree patch("Patch");
            // The index holds only the name and the file name; the patch data stays in its own
            // file.
            patch.setProperty("name", juce::String(description.name), nullptr);
            patch.setProperty("filename", fileName, nullptr);
            group.appendChild(patch, nullptr);
        }
        root.appendChild(group, nullptr);
    }
    // A FileOutputStream on an existing file starts at its end, so rewinding and truncating make
    // this a replacement rather than an append.
    juce::FileOutputStream out(PatchPoolStore::getIndexFile());
    out.setPosition(0);
    out.truncate();
    root.writeToStream(out);
}

// Opening the pool view on a pool of 1000 patches in 50 groups: the index read and the tree built, then
// every group opened (each patch item made). Resident memory is taken with the whole tree open.
void BM_OpenPoolOf1000PatchesIn50Groups(benchmark::State& state)
{
    // Declared first so that it is destroyed last: the components below need JUCE's message
    // manager for their whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    ScopedHome home;
    writePool();
    PX device(offlineOptions(std::make_shared<VirtualMidiBackend>()));
    juce::UndoManager undo(10, 1);

    double openMs = 0.0, expandMs = 0.0, rss = 0.0;
    int items = 0;
    for (auto _ : state)
    {
        const auto started = Clock::now();
        // A new view per iteration repeats the full index read. It is destroyed at the end of the
        // loop body, after the clock readings, so its teardown is not counted.
        auto pool = std::make_unique<PatchPoolComponent>(device, &undo);
        pool->setSize(400, 800);
        const auto opened = Clock::now();
        for (int i = 0; i < pool->getRootItem()->getNumSubItems(); ++i)
            pool->getRootItem()->getSubItem(i)->setOpen(true);
        const auto expanded = Clock::now();

        // Reset in each iteration, so the check after the loop judges the last view: 50 groups of
        // 20 give 1000.
        items = 0;
        for (int i = 0; i < pool->getRootItem()->getNumSubItems(); ++i)
            items += pool->getRootItem()->getSubItem(i)->getNumSubItems();
        openMs += std::chrono::duration<double, std::milli>(opened - started).count();
        expandMs += std::chrono::duration<double, std::milli>(expanded - opened).count();
        // Covers opening and expanding together; the counting above and the memory reading below
        // stay out of it.
        state.SetIterationTime(std::chrono::duration<double>(expanded - started).count());
        rss = residentMegabytes();
    }
    const auto iterations = static_cast<double>(state.iterations());
    // The sums are divided by the iteration count to give means, while rss_mb is the last
    // iteration's reading.
    state.counters["open_ms"] = openMs / iterations;
    state.counters["expand_all_ms"] = expandMs / iterations;
    state.counters["rss_mb"] = rss;
    if (items != 1000)
        state.SkipWithError("the pool did not show 1000 patches");
}

BENCHMARK(BM_OpenPoolOf1000PatchesIn50Groups)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A backup of the 100 patches of a connected simulated pedal into the pool: files, nodes and the index.
void BM_BackupOf100PatchesFromThePedal(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ScopedHome home;
    OfflineModuleCache cache;

    pedalsetup::Options options;
    options.patchCount = 100;
    auto backend = std::make_shared<VirtualMidiBackend>();
    // Pedal and device share one backend, which is what links them. The pedal takes it by
    // reference, so the backend is declared earlier and outlives it.
    SimulatedPedal pedal(*backend, pedalsetup::build(options));
    auto device = std::make_unique<PX>(offlineOptions(backend));
    device->Initialize();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Waits by running the message loop in 5 ms turns instead of sleeping, so work posted to this
    // thread can proceed. After 30 seconds it gives up and the check below records the failure.
    while (device->getState() != DeviceState::Connected && Clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);

    // A failure is only noted here, not returned on, so that the shutdown at the end is still
    // reached.
    bool failed = device->getState() != DeviceState::Connected || device->getNumPatches() != 100;
    juce::UndoManager undo(10, 1);
    PatchPoolStore store(*device, &undo);
    store.loadPool();
    for (auto _ : state)
    {
        // The store is given pointers into this copy, so the table must not be resized once they
        // are taken and must outlive the call. Copying happens before the clock starts.
        std::vector<DevicePatch> table = device->getPatchesCopy();
        std::vector<DevicePatch*> patches;
        for (auto& patch : table)
            patches.push_back(&patch);
        const auto started = Clock::now();
        const std::vector<bool> stored = store.addPatches(patches, -1, true, {});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        // Once set, the flag stays set, so one incomplete backup among the five fails the whole
        // benchmark.
        failed = failed || std::count(stored.begin(), stored.end(), true) != 100;
    }
    state.counters["rss_mb"] = residentMegabytes();
    if (failed)
        state.SkipWithError("the backup did not store 100 patches");

    device->Disconnect();
    // Joins the module loads before the device is destroyed, so none is still running while it
    // goes away.
    VxmLoader::getShared().cancelAndJoinLoads();
    device.reset();
}

BENCHMARK(BM_BackupOf100PatchesFromThePedal)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
