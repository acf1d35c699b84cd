/*
 * Watches for the pedal's ports with a timer that each poll stops, and leaves connecting and
 * unplugging to a worker thread. A poll that finds nothing to do starts the timer again; otherwise
 * the worker's side does so when its work is reported finished. Ports are opened on the message
 * thread, so the worker posts that call and waits for its end or for cancellation. Shut-down sets
 * stopping and cancels the hand-off before it joins the worker, since the worker may be waiting
 * for a message thread that is itself busy shutting down.
 */
#include "devicelink/DorqDevice.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <utility>

// Calls handed to the message thread. A call runs under the mutex, so once cancelled is set no call
// starts any more and none is still running.
struct DorqDevice::MessageThreadHandOff
{
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
};

namespace
{
bool canConnectFrom(DeviceState state)
{
    // Never in the middle of a load, a module write or an unload: only from a settled, unconnected state.
    return state == DeviceState::Offline || state == DeviceState::Disconnected || state == DeviceState::Error;
}
} // namespace

DorqDevice::DorqDevice(std::string portName, DeviceOptions options)
    : commandManager(options.timing), midiManager(std::move(portName), std::move(options.backend)),
      pollPeriodMs(options.pollPeriodMs), handOff(std::make_shared<MessageThreadHandOff>())
{
    commandManager.addListener(&sender);
}

DorqDevice::~DorqDevice()
{
    // The worker ends first because it uses the ports and the state that the next calls take down.
    stopConnectionWorker();
    DorqDevice::Disconnect();
    removeListeners();
}

void DorqDevice::Initialize()
{
    // Nothing here clears stopping again, so a stopped device cannot be initialized a second time.
    if (stopping)
        return;

    midiManager.addListener(&commandManager);
    runOnMessageThread([this] { timerCallback(); });
}

void DorqDevice::Stop()
{
    stopConnectionWorker();
    // Disconnect is virtual and an override may throw; the exception is recorded so that the
    // listeners are still removed.
    try
    {
        Disconnect();
    }
    catch (const std::exception&)
    {
        addException(std::current_exception());
    }
    removeListeners();
}

void DorqDevice::resetErrors()
{
    clearErrors();
    commandManager.clearAllErrors();
    midiManager.clearErrors();
    userDisconnected = false;
}

void DorqDevice::Connect(Completion)
{
    // Cleared before the check below, so even a refused call takes back an earlier user
    // disconnect.
    userDisconnected = false;

    if (isConnected())
    {
        const std::string text = "Error connecting: already connected!";
        addError(text);
        throw std::runtime_error(text);
    }

    clearErrors();
    setState(DeviceState::Loading);
    // A port that cannot be opened does not throw here; it shows as closed ports and an entry in
    // the MIDI manager's errors.
    runOnMessageThread([this] { midiManager.open(); });
}

void DorqDevice::Disconnect()
{
    // Set before the state changes: a poll that saw Disconnected with the ports still listed would
    // otherwise connect again at once.
    userDisconnected = true;
    midiManager.close();
    setState(DeviceState::Disconnected);
    commandManager.abortCurrentCommand();
}

DeviceState DorqDevice::getState() const
{
    return state.load();
}

bool DorqDevice::isConnected() const
{
    return state.load() == DeviceState::Connected;
}

void DorqDevice::setState(DeviceState newState)
{
    state.store(newState);
}

void DorqDevice::sendMidiMessage(const juce::MidiMessage& message)
{
    midiManager.sendMessage(message);
}

void DorqDevice::printErrors() const
{
    ErrorReporter::printErrors("Dorq Device");
    midiManager.printErrors("Midi Manager");
    commandManager.printErrors("Command Manager");
}

void DorqDevice::sendCommandAsync(const CommandRequest& request)
{
    if (state.load() != DeviceState::Offline)
        commandManager.enqueue(request);
}

Command* DorqDevice::sendCommand(const CommandRequest& request)
{
    return commandManager.executeAndWait(request);
}

void DorqDevice::timerCallback()
{
    stopTimer();
    if (stopping)
        return;

    const bool present = midiManager.isDeviceAvailable();
    // Keeps this poll's result and gives the one before, so the branch below can tell a fresh
    // unplugging from a pedal that has been away for a while.
    const bool previous = lastPresence.exchange(present);
    const DeviceState current = state.load();

    if (!userDisconnected)
    {
        if (present && canConnectFrom(current))
        {
            // Returns without starting the timer again, so no poll runs beside the worker.
            startConnectionWorker(true);
            return;
        }
        // Only a settled connection is taken down here. If the ports vanish during Loading,
        // polling just goes on until the state has settled.
        if (!present && current == DeviceState::Connected)
        {
            startConnectionWorker(false);
            return;
        }
    }
    else if (!present && previous)
    {
        // Unplugged after the user disconnected: the next plug-in connects again.
        setState(DeviceState::Offline);
        userDisconnected = false;
    }

    restartPolling();
}

void DorqDevice::startConnectionWorker(bool present)
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        if (stopping)
            return;
        // Moved out under the lock but joined outside it: the ending worker may still need
        // lifecycleMutex in restartPolling, and joining while holding it would deadlock. The join
        // is needed because assigning to a joinable std::thread terminates the program.
        finished = std::move(connectionWorker);
    }
    // The previous worker restarted the timer as its last act, so it is ending if not gone already.
    if (finished.joinable())
        finished.join();

    std::lock_guard<std::mutex> lock(lifecycleMutex);
    // Checked again because Stop may have run during the join, and a worker started now would be
    // missed by its join.
    if (stopping)
        return;
    connectionWorker = std::thread(
        [this, present]
        {
            juce::Thread::setCurrentThreadName(present ? "Device Connect" : "Device Disconnect");
            if (present)
                connectWorker();
            else
                unplugWorker();
        });
}

void DorqDevice::connectWorker()
{
    // Makes the completion count once across all its copies. If Connect calls done(true) and then
    // throws, the handler's done(false) is ignored: the state stays Connected and the exception is
    // only recorded.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    Completion done = [this, reported](bool success)
    {
        if (reported->exchange(true) || stopping)
            return;
        setState(success ? DeviceState::Connected : DeviceState::Error);
        restartPolling();
    };

    try
    {
        Connect(done);
    }
    catch (const std::exception&)
    {
        addException(std::current_exception());
        done(false);
    }
}

void DorqDevice::unplugWorker()
{
    // Stored directly: nobody is told of the unload, only of the Disconnected that follows.
    state.store(DeviceState::Unloading);
    try
    {
        Disconnect();
    }
    catch (const std::exception&)
    {
        addException(std::current_exception());
    }
    // The pedal went away by itself, so plugging it in again connects.
    userDisconnected = false;
    restartPolling();
}

void DorqDevice::restartPolling()
{
    // The check and the start share the lock under which stopConnectionWorker sets stopping and
    // stops the timer, so the timer cannot be started again after that stop.
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    if (!stopping)
        startTimer(pollPeriodMs);
}

void DorqDevice::stopConnectionWorker()
{
    // Taken out under the lock and joined after it, because the worker itself locks
    // lifecycleMutex. A second call finds an empty thread and returns before the join.
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        stopping = true;
        stopTimer();
        worker = std::move(connectionWorker);
    }

    {
        // Taking this mutex also waits for a posted call that is running, since such a call holds
        // it throughout.
        std::lock_guard<std::mutex> lock(handOff->mutex);
        handOff->cancelled = true;
    }
    handOff->changed.notify_all();

    // A load sequence waiting for the running command gives up now rather than at its time limit.
    commandManager.abortCurrentCommand();

    if (!worker.joinable())
        return;
    // A thread cannot join itself, so when the shut-down runs on the connection worker the thread
    // is detached instead.
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

void DorqDevice::removeListeners()
{
    midiManager.removeListener(&commandManager);
    stopSends();
}

void DorqDevice::stopSends()
{
    commandManager.removeListener(&sender);
}

bool DorqDevice::runOnMessageThread(std::function<void()> function)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return false;

    if (messageManager->isThisTheMessageThread())
    {
        // Run directly, so an exception reaches the caller, unlike one from a posted call. Posting
        // and waiting here would block the very thread that has to run the call.
        function();
        return true;
    }

    // The posted call holds its own reference to the hand-off and touches the device only after
    // finding cancelled unset, so it can still run harmlessly once the device is gone.
    auto shared = handOff;
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->cancelled)
            return false;
    }

    const bool posted = juce::MessageManager::callAsync(
        [shared, done, function = std::move(function), this]
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->cancelled)
                return;
            // The waiting thread cannot receive the exception, so it is recorded. The call still
            // counts as done and the waiter gets true.
            try
            {
                function();
            }
            catch (const std::exception&)
            {
                addException(std::current_exception());
            }
            *done = true;
            shared->changed.notify_all();
        });
    if (!posted)
        return false;

    // Waits without a time limit: only the message thread running the call, or Stop, ends the wait.
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The predicate also covers a call that finished, or a cancellation that came, before the wait
    // began.
    shared->changed.wait(lock, [&] { return *done || shared->cancelled; });
    return *done;
}
