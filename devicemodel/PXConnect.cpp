#include "devicemodel/PX.h"

#include "common/DebugLog.h"
#include "devicelink/RespondenceParser.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <stdexcept>
#include <thread>

namespace
{
constexpr int queueDrainStepMs = 100;
constexpr int moduleLoadPollMs = 50;

// A request for a command whose message carries nothing beyond its template.
CommandRequest plainRequest(uint64_t id)
{
    return CommandRequest(id);
}

void putUInt14L7(CommandRequest& request, size_t at, uint32_t value)
{
    request.params[at] = static_cast<uint8_t>(value & 0x7F);
    request.params[at + 1] = static_cast<uint8_t>((value >> 7) & 0x7F);
}
} // namespace

void PX::Initialize()
{
    try
    {
        if (!initialised.exchange(true))
        {
            DorqDevice::Initialize();
            return;
        }
        if (!isConnected())
            return;

        getFxParamInfo();
        dropDescriptionOnlyRecords();
    }
    catch (const std::exception&)
    {
        // Called on the server connection's threads, which must not take the pedal's failures for their
        // own: they stay in this error list.
        addException(std::current_exception());
    }

    // Also after a failed read: the entries read before it may have changed the list.
    if (initialised && isConnected())
        call([](PedalyxDeviceDelegate*& listener) { listener->effectListChanged(); });
}

Command* PX::executeChecked(CommandRequest& request)
{
    Command* command = sendCommand(request);

    std::string text;
    if (const SysExMessage* reply = lastMatchedReply(*command))
    {
        const BasicRespondence status(*reply);
        if (status.isOk())
            return command;
        text = "ERROR in command response : " + command->name + " - " + status.getErrorString();
    }
    else
    {
        text = "ERROR executing command, no reply received : " + command->name + " - " + command->getStatusString();
    }

    addError(text);
    throw std::runtime_error(text);
}

Command* PX::sendReadable(const CommandRequest& request)
{
    // The handlers record a reply they could not read on the command's own error list.
    const Command* registered = commandManager.findCommand(request.id);
    const size_t errorsBefore = registered != nullptr ? registered->getErrors().size() : 0;

    Command* command = sendCommand(request);
    const auto errors = command->getErrors();
    if (errors.size() > errorsBefore)
        throwRecorded("ERROR in command response : " + command->name + " - " + errors.back());
    return command;
}

void PX::readAllPatches()
{
    PatchLayout layout;
    const uint16_t count = withModel(
        [this, &layout]
        {
            patches.clear();
            layout.groupSize = groupSize;
            layout.bankSize = bankSize;
            return patchCount;
        });

    // Each patch's request is queued while the one before it runs, so the worker goes on from a reply to
    // the next request without waiting for this thread to wake.
    struct Queued
    {
        uint32_t index;
        CommandRequest request;
    };
    std::deque<Queued> queued;
    uint32_t nextIndex = 0;
    const auto queueNext = [&]
    {
        for (; nextIndex < count; ++nextIndex)
        {
            uint32_t group = 0, bank = 0, program = 0;
            if (!patchIndexToPosition(layout, nextIndex, &group, &bank, &program))
                continue;
            CommandRequest request(PXCommandId::patchLoad);
            putUInt14L7(request, 0, group);
            putUInt14L7(request, 2, bank);
            putUInt14L7(request, 4, program);
            queued.push_back({nextIndex++, commandManager.enqueueAwaited(request)});
            return;
        }
    };
    // What the worker has not begun yet when the read fails never reaches the pedal (the one request
    // queued ahead may already be under way).
    const auto cancelQueued = [&]
    {
        for (const auto& left : queued)
            left.request.promise->cancelled = true;
    };
    const auto fail = [&](const std::string& text)
    {
        cancelQueued();
        throwRecorded(text);
    };

    queueNext();
    for (size_t read = 0; !queued.empty(); ++read)
    {
        if (stopping)
            fail("Error connecting: stopped");
        queueNext();
        const Queued head = queued.front();
        queued.pop_front();
        Command* command = nullptr;
        try
        {
            command = commandManager.waitForCompletion(head.request);
        }
        catch (const std::exception&)
        {
            cancelQueued();
            throw;
        }
        // The list is addressed by position: a patch whose reply could not be read would shift every
        // later patch onto the wrong index. (A block that cannot be decoded keeps its place.) The next
        // patch's reply may be in already, so the place and its index are checked, not the count.
        const bool inPlace = withModel([&] { return read < patches.size() && patches[read].index == head.index; });
        if (!inPlace)
            fail("ERROR in command response : " + command->name + " - patch " + std::to_string(head.index) +
                 " could not be read");
    }
}

void PX::Connect(Completion done)
{
    bool loaded = false;
    try
    {
        runConnectSequence();
        loaded = true;
    }
    catch (const std::exception& e)
    {
        // Most steps have recorded their failure already (here or in the command manager's list).
        if (getLastError() != e.what())
            addException(std::current_exception());
        debugLog("Connect failed: %s", e.what());
    }
    catch (...)
    {
        addError("Error connecting: unknown failure");
    }

    if (done)
        done(loaded);
}

void PX::runConnectSequence()
{
    // Each step waits for its replies; a stop (quit) ends the sequence before the next one starts.
    const auto throwIfStopping = [this]
    {
        if (stopping)
            throwRecorded("Error connecting: stopped");
    };
    const auto send = [&](uint64_t id)
    {
        throwIfStopping();
        sendCommand(plainRequest(id));
    };
    // For the replies whose values the model lives on: one that cannot be read fails the step.
    const auto sendRead = [&](uint64_t id)
    {
        throwIfStopping();
        sendReadable(plainRequest(id));
    };
    const auto sendChecked = [&](uint64_t id)
    {
        throwIfStopping();
        CommandRequest request = plainRequest(id);
        executeChecked(request);
    };

    DorqDevice::Connect({});

    sendRead(PXCommandId::identity);

    // Entering async mode ends whatever editor session a previous connection left behind, so a flag
    // from before an unplug must not make the next disconnect skip "Exit Async mode".
    editorMode = false;
    sendChecked(PXCommandId::enterAsyncMode);
    sendChecked(PXCommandId::enterSyncMode);

    sendRead(PXCommandId::patchInfo);
    // Descriptions it cannot use (a refused module name, say) are skipped with an error, not fatal.
    send(PXCommandId::fxParamInfo);
    throwIfStopping();
    readAllPatches();

    send(PXCommandId::ffsInfoRead);
    send(PXCommandId::ffsGetDescriptor);
    sendRead(PXCommandId::ffsSpace);
    sendRead(PXCommandId::fxProductInfo);

    throwIfStopping();
    getFxParamInfo();
    dropDescriptionOnlyRecords();

    sendRead(PXCommandId::fxGlobalData);
    sendRead(PXCommandId::supportVxm);
    sendRead(PXCommandId::supportPatch);
    sendRead(PXCommandId::patchGetSelected);
    // A refusal would leave the pedal muted under a model that reports it connected.
    sendChecked(PXCommandId::enableAudio);

    waitForModulesToLoad();
    countFxUsage(true);
}

void PX::dropDescriptionOnlyRecords()
{
    // A description of a module the model did not know yet makes a record without a version. The list
    // read brings the module under its version in a record of its own, or drops it when it cannot be
    // read; either way the description's record is a stale twin that must not show up as a module.
    withModel(
        [this]
        {
            auto& members = effects.effects;
            const auto hasVersionedTwin = [&members](const VxmEffect* record)
            {
                const auto baseName = VxmEffect::baseNameOf(record->getFileName());
                return std::any_of(members.begin(), members.end(),
                                   [&](const VxmEffect* other) {
                                       return other != record && other->getVersion() != 0 &&
                                              VxmEffect::baseNameOf(other->getFileName()) == baseName;
                                   });
            };
            const auto isStale = [&](const VxmEffect* record) {
                return record->getVersion() == 0 &&
                       (record->loadState == VxmEffect::Failed || hasVersionedTwin(record));
            };
            members.erase(std::remove_if(members.begin(), members.end(), isStale), members.end());
        });
}

void PX::waitForModulesToLoad()
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(moduleLoadTimeoutMs.load());

    const VxmEffectList listed = getEffectsCopy();
    for (const VxmEffect* module : listed.effects)
    {
        while (!module->isLoaded())
        {
            if (stopping)
                throwRecorded("Error connecting: stopped");
            // A load that never ends must not hold the state at Loading.
            if (Clock::now() >= deadline)
                throwRecorded("Error connecting: effect module did not finish loading - " + module->getFileName());
            std::this_thread::sleep_for(std::chrono::milliseconds(moduleLoadPollMs));
        }
    }
}

void PX::throwRecorded(const std::string& text)
{
    addError(text);
    throw std::runtime_error(text);
}

void PX::Disconnect()
{
    while (!commandManager.isQueueEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(queueDrainStepMs));

    if (isConnected())
        call([](PedalyxDeviceDelegate*& listener) { listener->editingEnded(); });

    {
        std::lock_guard<std::mutex> lock(disconnectMutex);
        withModel(
            [this]
            {
                effects.effects.clear();
                patches.clear();
                modelId = 0;
                firmwareVersion.clear();
            });

        if (isConnected())
        {
            try
            {
                if (!editorMode)
                {
                    CommandRequest exitAsync = plainRequest(PXCommandId::exitAsyncMode);
                    executeChecked(exitAsync);
                }
                CommandRequest exitSync = plainRequest(PXCommandId::exitSyncMode);
                executeChecked(exitSync);
            }
            catch (const std::exception&)
            {
                // Recorded where it failed; a failed "Exit Async mode" leaves sync mode alone too.
            }

            // Its modes are left: a second disconnect arriving now must not leave them again. Stored
            // directly, as the unplug does; the Disconnected below is what listeners hear.
            DeviceState expected = DeviceState::Connected;
            state.compare_exchange_strong(expected, DeviceState::Unloading);
        }
    }

    // Outside the lock: the state change notifies listeners, which may wait for the message thread,
    // and the message thread may itself be waiting for this lock (a quit during an unplug).
    DorqDevice::Disconnect();
}

void PX::EnterEditorPage()
{
    revertEditingPatch();

    try
    {
        if (!fxParamInfoLoaded)
        {
            sendCommand(plainRequest(PXCommandId::fxParamInfo));
            fxParamInfoLoaded = true;
        }

        CommandRequest exitAsync = plainRequest(PXCommandId::exitAsyncMode);
        executeChecked(exitAsync);

        sendCommand(plainRequest(PXCommandId::fxEditPatchDump));
        refreshDisplayParams(allSlots);
        editorMode = true;
    }
    catch (const std::exception&)
    {
        // Recorded where it failed; the page stays usable without the editor.
    }
}

void PX::LeaveEditorPage()
{
    call([](PedalyxDeviceDelegate*& listener) { listener->editingEnded(); });
    editorMode = false;

    try
    {
        CommandRequest enterAsync = plainRequest(PXCommandId::enterAsyncMode);
        executeChecked(enterAsync);
    }
    catch (const std::exception&)
    {
        // Recorded where it failed.
    }
}

void PX::revertEditingPatch()
{
    ModelLock lock(patchMutex);
    if (selectedIndex < patches.size())
        editingPatch = patches[selectedIndex];
}
