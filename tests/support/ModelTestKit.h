#pragma once

#include "devicemodel/PX.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/TestSupport.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit
{
// The time limits of every device model under test: a lost reply costs a fraction of a second, and a
// loaded machine or a sanitizer build still answers well within them.
struct ModelLimits
{
    static constexpr int idleWaitMs = 20;
    static constexpr int commandTimeoutMs = 600;
    static constexpr int syncTimeoutMs = 1200;
    static constexpr int pollPeriodMs = 10;
    // How long a test waits for something the model or the pedal does.
    static constexpr int waitMs = 10000;
};

inline DeviceOptions modelOptions(std::shared_ptr<VirtualMidiBackend> backend)
{
    DeviceOptions options;
    options.backend = std::move(backend);
    options.timing = {ModelLimits::idleWaitMs, ModelLimits::commandTimeoutMs, ModelLimits::syncTimeoutMs};
    options.pollPeriodMs = ModelLimits::pollPeriodMs;
    return options;
}

// The device model with a way into its data, for setting up what the pedal would have told it (or a
// state the pedal cannot reach), the way the model's own operations do: under its lock.
class ModelUnderTest : public PX
{
public:
    using PX::callOnNewThread;
    using PX::notifyDisplayParamsChanged;
    using PX::PX;
    using PX::runOnNewThread;
    using PX::stopSends;
    using PX::withModel;
    using PX::withSelectedPatch;

    // The threads that call into the model end while it is still a ModelUnderTest, not while its
    // destructors change its type: the connect worker, the MIDI input, then the sends.
    ~ModelUnderTest() override
    {
        stopConnectionWorker();
        midiManager.close();
        stopSends();
    }

    // Identity and capabilities
    void setModelId(uint32_t id)
    {
        withModel([&] { modelId = id; });
    }
    void setIdentity(uint32_t newModelId, bool readable, const std::string& firmware = "1.00")
    {
        withModel(
            [&]
            {
                modelId = newModelId;
                modulesReadable = readable;
                firmwareVersion = firmware;
            });
    }
    void setSupports(const CompatibilityInfo& modules, const CompatibilityInfo& patchRecord)
    {
        withModel(
            [&]
            {
                vxmSupport = modules;
                patchSupport = patchRecord;
            });
    }
    void setVxmSupport(const CompatibilityInfo& support)
    {
        withModel([&] { vxmSupport = support; });
    }
    void setDspCapacity(uint16_t capacity)
    {
        withModel([&] { dspCapacity = capacity; });
    }

    // Modes and flags
    void setEditorMode(bool on) { editorMode = on; }
    void setPatchesStable(bool stable) { patchesStable = stable; }
    void setFxParamInfoLoaded(bool loaded) { fxParamInfoLoaded = loaded; }
    void setGlobalFlags(bool first, bool second)
    {
        withModel(
            [&]
            {
                globalFlag1 = first;
                globalFlag2 = second;
            });
    }
    void setNoSavePrompt(bool on)
    {
        withModel([&] { noSavePrompt = on; });
    }
    void setTempo(uint16_t value)
    {
        withModel([&] { tempo = value; });
    }
    void setTuner(uint8_t meter, uint8_t note, uint8_t mode, uint8_t modeValue, uint8_t calibration, uint32_t product)
    {
        withModel(
            [&]
            {
                tunerMode = mode;
                tunerModeValue = modeValue;
                tunerCalibration = calibration;
                productByte3 = product;
            });
        tunerMeter = meter;
        tunerNote = note;
    }

    // Patches
    // A table of patches without a pedal, the one at selected being the selected patch.
    void setPatches(std::vector<DevicePatch> table, uint32_t selected)
    {
        withModel(
            [&]
            {
                patches = std::move(table);
                selectedIndex = selected;
            });
    }
    void clearPatches()
    {
        withModel([&] { patches.clear(); });
    }
    // The live table; only for a test that holds the model still.
    std::vector<DevicePatch>& table() { return patches; }
    void setSelectedIndex(uint32_t index)
    {
        withModel([&] { selectedIndex = index; });
    }
    void setLayout(uint16_t groups, uint16_t banks)
    {
        withModel(
            [&]
            {
                groupSize = groups;
                bankSize = banks;
            });
    }
    // The numbering of patches: its mode, the group and bank sizes and each part's base, kind and length.
    void setLayout(int32_t mode, uint16_t group, uint16_t bank, std::array<uint8_t, 3> base,
                   std::array<int32_t, 3> kind, std::array<uint8_t, 3> length)
    {
        withModel(
            [&]
            {
                numberingMode = mode;
                groupSize = group;
                bankSize = bank;
                partBase = base;
                partKind = kind;
                partLength = length;
            });
    }
    void setBankSize(uint16_t size)
    {
        withModel([&] { bankSize = size; });
    }
    void editPatch(uint32_t index, const std::function<void(DevicePatch&)>& edit)
    {
        withModel([&] { edit(patches.at(index)); });
    }
    void editEditingPatch(const std::function<void(DevicePatch&)>& edit)
    {
        withModel([&] { edit(editingPatch); });
    }
    std::shared_ptr<juce::MemoryBlock> rawDataOf(uint32_t index)
    {
        return withModel([&] { return patches.at(index).rawData; });
    }
    bool isDirty(uint32_t index)
    {
        return withModel([&] { return patches.at(index).dirty; });
    }

    // Modules and display texts
    // A record of the model's list with the given id (a bare one, as a list entry makes it).
    VxmEffect* addModule(const std::string& fileName, uint32_t effectId)
    {
        return withModel(
            [&]
            {
                auto* module = effects.findOrCreate(fileName, 1);
                module->effectId = effectId;
                return module;
            });
    }
    // A module the pedal holds, at version 1.00.
    VxmEffect* addModuleOnDevice(const std::string& fileName, uint32_t effectId)
    {
        return withModel(
            [&]
            {
                auto* module = effects.findOrCreate(fileName, 0);
                module->effectId = effectId;
                module->version = 100;
                module->deviceStatus = VxmEffect::OnDevice;
                return module;
            });
    }
    // A module the pedal holds, loaded, with its parameters.
    VxmEffect* addModule(const std::string& fileName, uint32_t effectId, uint32_t infoFlags,
                         const std::vector<VxmDeviceParam>& params)
    {
        return withModel(
            [&]
            {
                VxmEffect* module = effects.findOrCreate(fileName, 1);
                module->name = fileName;
                module->effectId = effectId;
                module->infoFlags = infoFlags;
                module->deviceParams = params;
                module->deviceStatus = VxmEffect::OnDevice;
                module->loadState = VxmEffect::Loaded;
                return module;
            });
    }
    // A module of the list whose load has begun and never ends.
    VxmEffect* addModuleStuckLoading(const std::string& fileName)
    {
        return withModel(
            [&]
            {
                VxmEffect* module = effects.findOrCreate(fileName, 1);
                module->loadState = VxmEffect::Loading;
                return module;
            });
    }
    std::vector<VxmEffect*> effectList() const { return getEffectsCopy().effects; }
    void setDisplay(std::vector<DisplaySlot> table)
    {
        withModel([&] { displayTable = std::move(table); });
    }
    // As many display slots as texts in each.
    void setDisplaySlots(size_t count)
    {
        withModel([&] { displayTable.assign(count, DisplaySlot{0, std::vector<DisplayParam>(count)}); });
    }
};

// Every call a device model makes to its listeners, in order, with the thread it came on; safe to read
// from any thread while the calls go on.
class ModelRecorder : public PedalyxDeviceDelegate
{
public:
    struct Event
    {
        std::string what;
        // The argument of the calls that have one (patchParamChanged's kind, tunerChanged's change,
        // fileSystemResult's result).
        int64_t value = -1;
        std::thread::id thread;
        // deviceStateChanged: the model's state as the call came.
        DeviceState state = DeviceState::Offline;
        // displayParamsChanged: the name of the selected patch it carried, "(null)" without one.
        std::string patchName;
        // effectsUpdated: the updates it carried.
        std::vector<VxmUpdateInfo> updates;
    };

    // The model is needed to record the states it reports.
    explicit ModelRecorder(const PX* model = nullptr) : px(model) {}

    void deviceStateChanged() override
    {
        Event event = make("deviceStateChanged");
        if (px != nullptr)
            event.state = px->getState();
        const DeviceState now = event.state;
        add(std::move(event));
        std::function<void(DeviceState)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = onStateChanged;
        }
        if (hook)
            hook(now);
    }
    void deviceInfoReceived() override { add(make("deviceInfoReceived")); }
    void unusedCallback() override { add(make("unusedCallback")); }
    void effectListChanged() override { add(make("effectListChanged")); }
    void effectsUpdated(std::vector<VxmUpdateInfo> updates) override
    {
        Event event = make("effectsUpdated");
        event.updates = std::move(updates);
        add(std::move(event));
    }
    void editingPatchChanged() override { add(make("editingPatchChanged")); }
    void displayParamsChanged(DevicePatch* selected) override
    {
        Event event = make("displayParamsChanged");
        event.patchName = selected != nullptr ? selected->name : "(null)";
        add(std::move(event));
        // A listener may scribble on its copy; the model must not see it.
        if (selected != nullptr)
            selected->name = "scribbled";
    }
    void patchParamChanged(uint32_t kind) override { add(make("patchParamChanged", kind)); }
    void patchListChanged() override { add(make("patchListChanged")); }
    void tunerChanged(int change) override { add(make("tunerChanged", change)); }
    void fileSystemResult(int result) override { add(make("fileSystemResult", result)); }
    void editingEnded() override { add(make("editingEnded")); }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

    std::vector<Event> events(const std::string& what) const
    {
        std::vector<Event> matching;
        for (auto& event : events())
            if (event.what == what)
                matching.push_back(std::move(event));
        return matching;
    }

    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded.size();
    }

    size_t count(const std::string& what) const { return events(what).size(); }

    std::vector<DeviceState> states() const
    {
        std::vector<DeviceState> result;
        for (const auto& event : events("deviceStateChanged"))
            result.push_back(event.state);
        return result;
    }

    std::vector<int64_t> values(const std::string& what) const
    {
        std::vector<int64_t> result;
        for (const auto& event : events(what))
            result.push_back(event.value);
        return result;
    }

    std::vector<std::thread::id> threads(const std::string& what) const
    {
        std::vector<std::thread::id> result;
        for (const auto& event : events(what))
            result.push_back(event.thread);
        return result;
    }

    std::vector<std::vector<VxmUpdateInfo>> updateReports() const
    {
        std::vector<std::vector<VxmUpdateInfo>> result;
        for (auto& event : events("effectsUpdated"))
            result.push_back(std::move(event.updates));
        return result;
    }

    // Waits (without pumping messages) until the condition holds over what was heard, or the time
    // runs out. Returns the condition's last value.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& condition,
                 int timeoutMs = ModelLimits::waitMs) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(recorded); });
    }

    // Until the call was heard count times.
    bool waitFor(const std::string& what, size_t count = 1, int timeoutMs = ModelLimits::waitMs) const
    {
        return waitFor(
            [&](const std::vector<Event>& heard)
            {
                size_t seen = 0;
                for (const auto& event : heard)
                    seen += event.what == what ? 1 : 0;
                return seen >= count;
            },
            timeoutMs);
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
    }

    // Runs on the notifying thread after the state was recorded.
    void setStateHook(std::function<void(DeviceState)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex);
        onStateChanged = std::move(hook);
    }

private:
    static Event make(std::string what, int64_t value = -1)
    {
        Event event;
        event.what = std::move(what);
        event.value = value;
        event.thread = std::this_thread::get_id();
        return event;
    }

    void add(Event event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(std::move(event));
        }
        changed.notify_all();
    }

    const PX* px;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> recorded;
    std::function<void(DeviceState)> onStateChanged;
};

// A device model over a virtual port, linked to the command manager and marked Connected without the
// connect sequence: for tests that send the model's commands one at a time.
inline void markConnected(PX& model)
{
    model.getMidiManager().addListener(&model.getCommandManager());
    model.getMidiManager().open();
    model.setState(DeviceState::Connected);
}
} // namespace testkit
