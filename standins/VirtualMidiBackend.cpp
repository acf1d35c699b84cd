/*
 * Two worker threads carry MIDI messages between the application's ports and an attached device,
 * one thread for each direction, each emptying its own queue. One mutex guards the queues, the
 * port lists and the plug state, and one condition variable reports changes to them. Callbacks
 * into the application or the device run with the mutex released, so they can call back into the
 * backend; busy flags and a pointer mark such calls so that stopping, detaching and idle waits can
 * wait for them. A port stores the connection number it was opened under and passes messages only
 * while that is still the current number.
 */
#include "standins/VirtualMidiBackend.h"

#include <algorithm>
#include <optional>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace
{
// A timed wait may end this much after its time by default (50 us on Linux); the delivery threads
// keep to the link model's times as closely as the scheduler lets them.
void wakeOnTime()
{
#if defined(__linux__)
    // Timer slack belongs to the calling thread, so each delivery thread has to call this for
    // itself. The value is in nanoseconds; 0 would restore the default instead of asking for the
    // least slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}
} // namespace

// The caller of openInput owns the port, while the backend keeps a plain pointer to it until the
// destructor takes it out of the list.
class VirtualMidiBackend::InputPort : public MidiInputPort
{
public:
    InputPort(VirtualMidiBackend& owner, juce::MidiInputCallback* target, bool carriesDevice, uint64_t ofConnection)
        : backend(owner), callback(target), live(carriesDevice), connection(ofConnection)
    {
    }

    ~InputPort() override
    {
        // Stopping comes first because it waits for a callback in progress on this port, so on any
        // thread but the input thread the callback's owner can be destroyed once the port is gone.
        backend.stopInput(*this);
        backend.forgetInput(*this);
    }

    void start() override { backend.startInput(*this); }
    void stop() override { backend.stopInput(*this); }

    VirtualMidiBackend& backend;
    juce::MidiInputCallback* const callback;
    // False for a port of another device, which opens but receives nothing.
    const bool live;
    const uint64_t connection;
    bool started = false; // guarded by the backend's mutex
};

class VirtualMidiBackend::OutputPort : public MidiOutputPort
{
public:
    OutputPort(VirtualMidiBackend& owner, bool carriesDevice, uint64_t ofConnection)
        : backend(owner), live(carriesDevice), connection(ofConnection)
    {
    }

    ~OutputPort() override { backend.forgetOutput(*this); }

    void sendMessageNow(const juce::MidiMessage& message) override { backend.fromApplication(*this, message); }

    VirtualMidiBackend& backend;
    const bool live;
    const uint64_t connection;
};

VirtualMidiBackend::Presentation VirtualMidiBackend::Presentation::bothPorts()
{
    return Presentation();
}

VirtualMidiBackend::Presentation VirtualMidiBackend::Presentation::inputOnly()
{
    Presentation p;
    p.output = false;
    return p;
}

VirtualMidiBackend::Presentation VirtualMidiBackend::Presentation::outputOnly()
{
    Presentation p;
    p.input = false;
    return p;
}

VirtualMidiBackend::Presentation VirtualMidiBackend::Presentation::renamed(const std::string& name)
{
    Presentation p;
    p.inputName = name;
    p.outputName = name;
    return p;
}

VirtualMidiBackend::Presentation VirtualMidiBackend::Presentation::refusingToOpen(bool input, bool output)
{
    Presentation p;
    // The arguments say what to refuse, the fields what opens: refusingToOpen(true, false) gives
    // inputOpens false and outputOpens true. Both ports are still listed by name.
    p.inputOpens = !input;
    p.outputOpens = !output;
    return p;
}

VirtualMidiBackend::VirtualMidiBackend(std::string name) : deviceName(std::move(name))
{
    // The threads start in the body, when the mutex, queues and flags they use are already
    // constructed.
    inputThread = std::thread([this] { runInputThread(); });
    deviceThread = std::thread([this] { runDeviceThread(); });
}

VirtualMidiBackend::~VirtualMidiBackend()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jassert(inputs.empty() && outputs.empty());
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // can't miss the notification. Both loops test this flag before their queue, so messages
        // still queued are dropped.
        stopping = true;
    }
    changed.notify_all();
    inputThread.join();
    deviceThread.join();
}

void VirtualMidiBackend::plug()
{
    plug(Presentation::bothPorts());
}

void VirtualMidiBackend::plug(const Presentation& shown)
{
    std::unique_lock<std::mutex> lock(mutex);
    plugged = true;
    presentation = shown;
    // Raised even when already plugged: a port opened under 1 is dead once this becomes 2, though
    // the device shows the same names.
    ++connection;
    toApplication.clear();
    toDevice.clear();
    tellDevice(lock, true);
}

void VirtualMidiBackend::unplug()
{
    std::unique_lock<std::mutex> lock(mutex);
    plugged = false;
    ++connection;
    toApplication.clear();
    toDevice.clear();
    tellDevice(lock, false);
}

// Expects the mutex held through the given lock and returns with it released. The call is counted
// before the release, so detachDevice on another thread can't return while the device is still
// being told.
void VirtualMidiBackend::tellDevice(std::unique_lock<std::mutex>& lock, bool nowPlugged)
{
    auto* target = device;
    if (target != nullptr)
        ++connectionCalls;
    lock.unlock();
    // Needed without a device too: the callers emptied both queues, which may complete
    // waitUntilIdle.
    changed.notify_all();
    if (target == nullptr)
        return;

    target->connectionChanged(nowPlugged);
    lock.lock();
    --connectionCalls;
    lock.unlock();
    changed.notify_all();
}

bool VirtualMidiBackend::isPlugged() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return plugged;
}

void VirtualMidiBackend::setOtherDevices(std::vector<std::string> inputNames, std::vector<std::string> outputNames)
{
    std::lock_guard<std::mutex> lock(mutex);
    otherInputs = std::move(inputNames);
    otherOutputs = std::move(outputNames);
}

void VirtualMidiBackend::attachDevice(VirtualMidiDevice* newDevice)
{
    std::lock_guard<std::mutex> lock(mutex);
    jassert(device == nullptr || device == newDevice);
    device = newDevice;
}

void VirtualMidiBackend::detachDevice(VirtualMidiDevice* oldDevice)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (device != oldDevice)
        return;
    device = nullptr;
    // The device thread doesn't wait, as it would be waiting for its own handler to return. On
    // other threads, connectionChanged must not detach its own device, because the count drops
    // only after it returns.
    if (std::this_thread::get_id() != deviceThread.get_id())
        changed.wait(lock, [this] { return !deviceBusy && connectionCalls == 0; });
}

void VirtualMidiBackend::sendToApplication(const juce::MidiMessage& message, int delayMs)
{
    sendToApplicationAt(message, std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, delayMs)));
}

void VirtualMidiBackend::sendToApplicationAt(const juce::MidiMessage& message,
                                             std::chrono::steady_clock::time_point due)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!plugged || !presentation.input)
            return;
        // The queue is in order of sending, not of due time. With A delayed by 50 ms and B sent
        // right after it without delay, B goes out after A and counts as about 50 ms late.
        toApplication.push_back({message, due, std::chrono::steady_clock::now()});
    }
    changed.notify_all();
}

bool VirtualMidiBackend::waitUntilIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // A message held for a later time counts as queued, so the timeout has to cover its delay. The
    // result is false when time runs out first.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this]
                            { return toApplication.empty() && toDevice.empty() && !deliveryBusy && !deviceBusy; });
}

VirtualMidiBackend::DeliveryStats VirtualMidiBackend::getDeliveryStats() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return deliveryStats;
}

void VirtualMidiBackend::resetDeliveryStats()
{
    std::lock_guard<std::mutex> lock(mutex);
    deliveryStats = DeliveryStats();
    deliveryLog.clear();
}

void VirtualMidiBackend::keepDeliveryLog(bool keep)
{
    std::lock_guard<std::mutex> lock(mutex);
    keepingLog = keep;
    if (!keep)
        deliveryLog.clear();
}

std::vector<VirtualMidiBackend::Delivery> VirtualMidiBackend::getDeliveryLog() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return deliveryLog;
}

int VirtualMidiBackend::getNumOpenInputs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(inputs.size());
}

int VirtualMidiBackend::getNumOpenOutputs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(outputs.size());
}

std::vector<std::string> VirtualMidiBackend::getInputDeviceNames()
{
    std::lock_guard<std::mutex> lock(mutex);
    return inputNamesLocked();
}

std::vector<std::string> VirtualMidiBackend::getOutputDeviceNames()
{
    std::lock_guard<std::mutex> lock(mutex);
    return outputNamesLocked();
}

std::unique_ptr<MidiInputPort> VirtualMidiBackend::openInput(int index, juce::MidiInputCallback* callback)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto names = inputNamesLocked();
    if (index < 0 || index >= static_cast<int>(names.size()) || callback == nullptr)
        return nullptr;

    // Other devices come first in the list: with two other inputs, indices 0 and 1 are theirs and
    // 2 is the device's. The index is checked against the list as it is now, which may have
    // changed since the names were read.
    const bool isDevicePort = index >= static_cast<int>(otherInputs.size());
    if (isDevicePort && !presentation.inputOpens)
        return nullptr;

    auto port = std::make_unique<InputPort>(*this, callback, isDevicePort, connection);
    inputs.push_back(port.get());
    return port;
}

std::unique_ptr<MidiOutputPort> VirtualMidiBackend::openOutput(int index)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto names = outputNamesLocked();
    if (index < 0 || index >= static_cast<int>(names.size()))
        return nullptr;

    const bool isDevicePort = index >= static_cast<int>(otherOutputs.size());
    if (isDevicePort && !presentation.outputOpens)
        return nullptr;

    auto port = std::make_unique<OutputPort>(*this, isDevicePort, connection);
    outputs.push_back(port.get());
    return port;
}

// The caller must hold the mutex, which isn't recursive; this is why the open methods use this and
// not the public getter.
std::vector<std::string> VirtualMidiBackend::inputNamesLocked() const
{
    auto names = otherInputs;
    if (plugged && presentation.input)
        names.push_back(presentation.inputName.empty() ? deviceName : presentation.inputName);
    return names;
}

std::vector<std::string> VirtualMidiBackend::outputNamesLocked() const
{
    auto names = otherOutputs;
    if (plugged && presentation.output)
        names.push_back(presentation.outputName.empty() ? deviceName : presentation.outputName);
    return names;
}

bool VirtualMidiBackend::isDeliveryTarget(const InputPort* port) const
{
    // The pointer is looked up before it is followed, since the port may have been destroyed while
    // the mutex was released for a callback.
    if (std::find(inputs.begin(), inputs.end(), port) == inputs.end())
        return false;
    return port->started && port->live && port->connection == connection;
}

void VirtualMidiBackend::startInput(InputPort& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Queueing doesn't look at this flag: a message still waiting gets delivered after a start,
    // while one that came due with no started port is already gone.
    port.started = true;
}

void VirtualMidiBackend::stopInput(InputPort& port)
{
    std::unique_lock<std::mutex> lock(mutex);
    port.started = false;
    // Waits only for a callback on this very port. A callback that stops its own port runs on the
    // input thread and has to skip the wait, or it would never end.
    if (std::this_thread::get_id() != inputThread.get_id())
        changed.wait(lock, [this, &port] { return delivering != &port; });
}

void VirtualMidiBackend::forgetInput(InputPort& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    inputs.erase(std::remove(inputs.begin(), inputs.end(), &port), inputs.end());
}

void VirtualMidiBackend::forgetOutput(OutputPort& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    outputs.erase(std::remove(outputs.begin(), outputs.end(), &port), outputs.end());
}

void VirtualMidiBackend::fromApplication(const OutputPort& port, const juce::MidiMessage& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!port.live || port.connection != connection)
            return;
        // The time is taken here, so it doesn't include the wait in the queue.
        toDevice.push_back({message, std::chrono::steady_clock::now()});
    }
    changed.notify_all();
}

void VirtualMidiBackend::runInputThread()
{
    juce::Thread::setCurrentThreadName("Virtual MIDI input");
    wakeOnTime();
    std::unique_lock<std::mutex> lock(mutex);

    while (true)
    {
        changed.wait(lock, [this] { return stopping || !toApplication.empty(); });
        if (stopping)
            return;

        const auto due = toApplication.front().due;
        const auto now = std::chrono::steady_clock::now();
        if (now < due)
        {
            // The queue may change meanwhile (an unplug clears it), so look again after waking. A
            // sleep ends late by the timer's slack and the scheduler's wake-up; the last stretch is
            // waited out awake.
            constexpr auto awake = std::chrono::microseconds(300);
            if (due - now > awake)
            {
                // Any notification ends this wait early, which is harmless because the loop starts
                // over. A message due in 5 ms sleeps for about 4.7 ms and spins for the rest.
                changed.wait_until(lock, due - awake);
            }
            else
            {
                // Released while spinning so that others can still queue, stop or unplug; the
                // front message is read afresh afterwards.
                lock.unlock();
                while (std::chrono::steady_clock::now() < due)
                {
                }
                lock.lock();
            }
            continue;
        }

        const auto message = toApplication.front().message;
        const auto queued = toApplication.front().queued;
        const double lateMs = std::chrono::duration<double, std::milli>(now - due).count();
        // Counts overlapping lateness once. Messages due at 10 and 12 ms and taken at 15 and 16 ms
        // add 5 and then 16 - 15 = 1, so 6 ms in all, while lateMsTotal grows by 5 + 4 = 9.
        if (now > std::max(due, overdueUntil))
            deliveryStats.overdueMs +=
                std::chrono::duration<double, std::milli>(now - std::max(due, overdueUntil)).count();
        overdueUntil = std::max(overdueUntil, now);
        toApplication.pop_front();
        // Set under the same hold of the mutex as the removal, so waitUntilIdle can't see an empty
        // queue while the message is still on its way.
        deliveryBusy = true;
        ++deliveryStats.messages;
        deliveryStats.lateMsTotal += lateMs;
        deliveryStats.lateMsMax = std::max(deliveryStats.lateMsMax, lateMs);

        // Each target is checked again right before its turn: it may have been stopped meanwhile.
        const auto targets = inputs;
        std::optional<Delivery> handedOver;
        // Walks a copy, as callbacks may open or close ports and change the list. A port opened
        // meanwhile doesn't get this message.
        for (auto* port : targets)
        {
            if (!isDeliveryTarget(port))
                continue;
            // Marked before the mutex is released, so that stopInput on another thread sees the
            // callback coming. The port isn't touched after the callback, which may have destroyed
            // it.
            delivering = port;
            auto* callback = port->callback;
            lock.unlock();
            const auto handed = std::chrono::steady_clock::now();
            callback->handleIncomingMidiMessage(nullptr, message);
            const auto done = std::chrono::steady_clock::now();
            lock.lock();
            // With several targets the entry spans them all: handed is when the first callback
            // began, done when the last one returned. A message that reached no port leaves no
            // entry.
            if (!handedOver)
                handedOver = Delivery{due, queued, handed, done};
            handedOver->done = done;
            delivering = nullptr;
            changed.notify_all();
        }
        if (handedOver && keepingLog)
            deliveryLog.push_back(*handedOver);

        deliveryBusy = false;
        changed.notify_all();
    }
}

void VirtualMidiBackend::runDeviceThread()
{
    juce::Thread::setCurrentThreadName("Virtual MIDI device");
    wakeOnTime();
    std::unique_lock<std::mutex> lock(mutex);

    while (true)
    {
        changed.wait(lock, [this] { return stopping || !toDevice.empty(); });
        if (stopping)
            return;

        const auto sent = toDevice.front();
        toDevice.pop_front();
        auto* target = device;
        if (target == nullptr)
        {
            // Without a device the message is dropped, but the queue may now be empty, which
            // waitUntilIdle has to hear about.
            changed.notify_all();
            continue;
        }

        // Set before the mutex is released, so detachDevice waits until the device pointer copied
        // above is no longer in use.
        deviceBusy = true;
        lock.unlock();
        target->messageFromApplication(sent.message, sent.at);
        lock.lock();
        deviceBusy = false;
        changed.notify_all();
    }
}
