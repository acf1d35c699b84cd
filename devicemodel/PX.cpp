/*
 * Builds and tears down the device model, gives locked access to its data and runs its follow-up
 * threads. Getters copy values under modelMutex, and notifications about the selected patch go out
 * from a copy taken beforehand, so listeners run without that lock. Reply handlers pass a shared
 * gate, which the destructor closes before it joins the background threads and stops the cache
 * writer. Options for the process-wide object must be configured before the first getInstance().
 */
#include "devicemodel/PX.h"

#include "devicemodel/ModuleServices.h"

#include <algorithm>
#include <exception>
#include <list>
#include <thread>
#include <utility>

namespace
{
std::mutex configurationMutex;
DeviceOptions configuredOptions;
bool instanceBuilt = false;

DeviceOptions takeConfiguredOptions()
{
    // Taking the options and shutting out configure() happen under one lock, so options that
    // configure() accepted cannot miss the construction.
    std::lock_guard<std::mutex> lock(configurationMutex);
    instanceBuilt = true;
    return configuredOptions;
}
} // namespace

// Shared by the bound handlers, which the command manager keeps and may call from its worker or the
// MIDI input thread at any moment: once closed, the handlers no longer reach into the device model.
struct PX::HandlerGate
{
    // Handlers hold this shared and may overlap; closing takes it exclusively and so waits for
    // those still running.
    std::shared_mutex mutex;
    bool open = true;
};

// The device model's own threads: each started thread is kept until it ends, and all are joined at
// destruction.
class PX::BackgroundThreads
{
public:
    ~BackgroundThreads() { closeAndJoin(); }

    void start(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Work offered after closing is dropped without a report.
        if (closed)
            return;

        joinFinishedLocked();
        // Shared with the thread, because a detached thread sets the flag after its entry is gone.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        threads.push_back({std::thread(
                               [work = std::move(work), finished]
                               {
                                   // The work must not throw: nothing catches here, and an
                                   // exception leaving a std::thread ends the process.
                                   work();
                                   *finished = true;
                               }),
                           finished});
    }

    bool anyRunning()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(threads.begin(), threads.end(), [](const Entry& entry) { return !*entry.finished; });
    }

    void closeAndJoin()
    {
        std::list<Entry> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            // The entries are moved out so that joining happens without the mutex. Otherwise
            // running work that calls start() would wait for the mutex while this waits for the
            // work.
            running.swap(threads);
        }
        for (auto& entry : running)
            if (entry.thread.joinable())
            {
                // A thread cannot join itself, so when the work itself brought about the closing,
                // its own thread is let go instead.
                if (entry.thread.get_id() == std::this_thread::get_id())
                    entry.thread.detach();
                else
                    entry.thread.join();
            }
    }

private:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // The caller holds the mutex. A set flag means the work has returned, so the join hardly
    // waits; without this the list would keep each ended thread until closing.
    void joinFinishedLocked()
    {
        for (auto it = threads.begin(); it != threads.end();)
        {
            if (*it->finished)
            {
                it->thread.join();
                it = threads.erase(it);
            }
            else
                ++it;
        }
    }

    std::mutex mutex;
    std::list<Entry> threads;
    bool closed = false;
};

PX* PX::getInstance()
{
    // Function-local statics are initialised once even when several threads make the first call,
    // so whoever gets the pointer finds both lookups set.
    static PX instance(takeConfiguredOptions());
    static const bool serverLookupInstalled = []
    {
        // The process-wide model looks modules up in the web service's list of the connected model, through
        // the services the application installed.
        instance.setServerModuleLookup(
            [](uint32_t modelId) -> std::optional<std::vector<VxmEffect*>>
            {
                // The services are fetched at each lookup rather than captured, so the model may
                // be built before they are installed.
                auto* services = ModuleServices::getInstalled();
                return services != nullptr ? services->findServerModules(modelId) : std::nullopt;
            });
        instance.setServerModelNameLookup(
            [](uint32_t modelId) -> std::optional<std::string>
            {
                auto* services = ModuleServices::getInstalled();
                return services != nullptr ? services->findServerModelName(modelId) : std::nullopt;
            });
        return true;
    }();
    juce::ignoreUnused(serverLookupInstalled);
    return &instance;
}

bool PX::configure(DeviceOptions options)
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    if (instanceBuilt)
        return false;
    configuredOptions = std::move(options);
    return true;
}

PX::PX(DeviceOptions options)
    : DorqDevice(portName, std::move(options)), handlerGate(std::make_shared<HandlerGate>()),
      backgroundThreads(std::make_unique<BackgroundThreads>())
{
    enabled = true;
    // Listeners hear of a reply once the command manager has let go of its routing lock and the gate.
    setDeferrable(true);

    bypassEffect.name = "Bypass";
    bypassEffect.effectId = 0;
    invalidEffect.name = "Invalid";
    // Its category reads as 0xFF = 255, which no check in DevicePatch names, so an unknown module
    // is never taken for category 11, 30 or 31.
    invalidEffect.effectId = 0xFFFFFFFF;

    registerCommands();
}

PX::~PX()
{
    // Nothing may run into the members below while they are destroyed: the connection worker, MIDI
    // deliveries, handlers the command manager's worker calls, and the model's own threads.
    stopConnectionWorker();
    midiManager.close();
    stopSends();
    {
        // Waits for running handlers; those called later find the gate closed and answer false.
        std::unique_lock<std::shared_mutex> lock(handlerGate->mutex);
        handlerGate->open = false;
    }
    backgroundThreads->closeAndJoin();
    // Its last writes still update the records.
    moduleCacheWriter.stop();
}

bool PX::isQuiet() const
{
    // A snapshot: the two conditions are read one after the other, and new work may start right
    // afterwards.
    return !backgroundThreads->anyRunning() && commandManager.isIdle();
}

Command::Handler PX::bindHandler(bool (PX::*handler)(Command&, bool))
{
    // The handler owns a share of the gate, so it can still be called after the model is gone;
    // this is touched only while the gate is open.
    return [this, handler, gate = handlerGate](Command& command, bool isReply)
    {
        // Held for the whole handler, not just the check, or the destructor could go on while it
        // runs.
        std::shared_lock<std::shared_mutex> lock(gate->mutex);
        if (!gate->open)
            return false;
        return (this->*handler)(command, isReply);
    };
}

void PX::setState(DeviceState newState)
{
    // Stored first, so that listeners reading getState find the new state.
    DorqDevice::setState(newState);
    if (!stopping)
        call([](PedalyxDeviceDelegate*& listener) { listener->deviceStateChanged(); });
}

std::shared_ptr<const DevicePatch> PX::getSelectedPatch() const
{
    ModelLock lock(modelMutex);
    // The index can lie outside the table, for example 0 while no patches are loaded.
    if (selectedIndex >= patches.size())
        return nullptr;
    return std::make_shared<const DevicePatch>(patches[selectedIndex]);
}

bool PX::withSelectedPatch(const std::function<void(DevicePatch&)>& edit)
{
    ModelLock lock(modelMutex);
    if (selectedIndex >= patches.size())
        return false;
    // The edit runs with the lock held. The mutex is recursive, so the edit may use the model's
    // getters.
    edit(patches[selectedIndex]);
    return true;
}

void PX::notifyDisplayParamsChanged()
{
    auto selected = getSelectedPatch();
    if (selected == nullptr)
        return;

    // Each listener gets its own copy, so none sees another's changes.
    call(
        [selected](PedalyxDeviceDelegate*& listener)
        {
            DevicePatch copy = *selected;
            listener->displayParamsChanged(&copy);
        });
}

void PX::callOnNewThread(Notification notification)
{
    if (!enabled)
        return;
    backgroundThreads->start([this, notification = std::move(notification)] { call(notification); });
}

void PX::runOnNewThread(std::function<void()> work)
{
    backgroundThreads->start(std::move(work));
}

const SysExMessage* PX::lastMatchedReply(const Command& command)
{
    // responseIndex counts from 1: a value of 2 means responses[1] matched last, and 0 that
    // nothing has matched yet.
    if (command.responseIndex == 0 || command.responseIndex > command.responses.size())
        return nullptr;
    return &command.responses[command.responseIndex - 1];
}

std::vector<DevicePatch> PX::getPatchesCopy() const
{
    // readLocked returns by value, so the copy is complete before the lock is released. The
    // getters below rely on the same.
    return readLocked(patches);
}

size_t PX::getNumPatches() const
{
    ModelLock lock(modelMutex);
    return patches.size();
}

DevicePatch PX::getEditingPatchCopy() const
{
    return readLocked(editingPatch);
}

std::vector<DisplaySlot> PX::getDisplayTableCopy() const
{
    return readLocked(displayTable);
}

VxmEffectList PX::getEffectsCopy() const
{
    return readLocked(effects);
}

void PX::readModules(const std::function<void(const VxmEffectList&)>& reader) const
{
    ModelLock lock(modelMutex);
    reader(effects);
}

juce::MemoryBlock PX::getModuleListImageCopy() const
{
    return readLocked(moduleListImage);
}

uint32_t PX::getModelId() const
{
    return readLocked(modelId);
}

std::string PX::getFirmwareVersion() const
{
    return readLocked(firmwareVersion);
}

uint32_t PX::getFsTotalBytes() const
{
    return readLocked(fsTotalBytes);
}

uint32_t PX::getFsFreeBytes() const
{
    return readLocked(fsFreeBytes);
}

uint16_t PX::getDspCapacity() const
{
    return readLocked(dspCapacity);
}

uint8_t PX::getEffectWindowWidth() const
{
    return readLocked(effectWindowWidth);
}

uint32_t PX::getProductByte3() const
{
    return readLocked(productByte3);
}

uint32_t PX::getSelectedIndex() const
{
    // May lie beyond the table. To get the patch itself use getSelectedPatch, which checks the
    // index and copies under one lock; pairing this with getPatchesCopy could mix two states.
    return readLocked(selectedIndex);
}

uint16_t PX::getPatchCount() const
{
    return readLocked(patchCount);
}

uint16_t PX::getGroupSize() const
{
    return readLocked(groupSize);
}

uint16_t PX::getBankSize() const
{
    return readLocked(bankSize);
}

uint16_t PX::getPatchDataSize() const
{
    return readLocked(patchDataSize);
}

std::array<uint8_t, 3> PX::getPartBase() const
{
    return readLocked(partBase);
}

int32_t PX::getNumberingMode() const
{
    return readLocked(numberingMode);
}

std::array<int32_t, 3> PX::getPartKind() const
{
    return readLocked(partKind);
}

std::array<uint8_t, 3> PX::getPartLength() const
{
    return readLocked(partLength);
}

PatchLayout PX::getPatchLayout() const
{
    // One lock covers both sizes, whereas separate getGroupSize and getBankSize calls could
    // combine an old value with a new one.
    ModelLock lock(modelMutex);
    PatchLayout layout;
    layout.groupSize = groupSize;
    layout.bankSize = bankSize;
    return layout;
}

uint16_t PX::getTempo() const
{
    return readLocked(tempo);
}

bool PX::getGlobalFlag1() const
{
    // Each flag is read under a lock of its own, so reading both in turn may straddle an update.
    return readLocked(globalFlag1);
}

bool PX::getGlobalFlag2() const
{
    return readLocked(globalFlag2);
}

bool PX::getNoSavePrompt() const
{
    return readLocked(noSavePrompt);
}

uint8_t PX::getTunerCalibration() const
{
    return readLocked(tunerCalibration);
}

uint8_t PX::getTunerMode() const
{
    return readLocked(tunerMode);
}

uint8_t PX::getTunerModeValue() const
{
    return readLocked(tunerModeValue);
}

bool PX::isModulesReadable() const
{
    return readLocked(modulesReadable);
}

CompatibilityInfo PX::getVxmSupport() const
{
    // A record still at its defaults has empty masks, so as the device side of
    // CompatibilityInfo::fits it meets no requirement.
    return readLocked(vxmSupport);
}

CompatibilityInfo PX::getPatchSupport() const
{
    return readLocked(patchSupport);
}
