#pragma once

#include "common/ErrorReporter.h"
#include "devicelink/CommandManager.h"
#include "devicelink/CommandRequest.h"
#include "devicelink/MidiManager.h"
#include "devicelink/MidiPortBackend.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Where the pedal's connection is. Stored atomically.
enum class DeviceState : int32_t
{
    Offline = 0,
    Loading = 1,
    UpgradingFx = 2,
    Connected = 3,
    Disconnected = 4,
    Unloading = 5,
    Error = 6
};

// What a device connection is given rather than finding for itself, so a test builds its own over a
// virtual port backend with short limits.
struct DeviceOptions
{
    // Null: the operating system's MIDI devices.
    std::shared_ptr<MidiPortBackend> backend;
    CommandManager::Timing timing;
    int pollPeriodMs = 2000;
};

// The device link's face towards the device model: owns the command manager and the MIDI ports, polls
// on the message thread for the pedal's ports, and connects or disconnects on a worker thread when they
// appear or vanish.
//
// The connection worker (one at a time; the poll timer is stopped while it runs) is joined by Stop and
// at destruction. A subclass that overrides Connect or Disconnect calls stopConnectionWorker() first
// thing in its destructor, so the worker never runs an override whose object is half destroyed.
class DorqDevice : public ErrorReporter, public juce::Timer
{
public:
    using Options = DeviceOptions;
    using Completion = std::function<void(bool)>;

    explicit DorqDevice(std::string portName, DeviceOptions options = {});
    ~DorqDevice() override;

    DorqDevice(const DorqDevice&) = delete;
    DorqDevice& operator=(const DorqDevice&) = delete;

    // Registers the command manager for incoming MIDI and runs one poll on the message thread, waiting
    // for it; the timer polls from then on.
    virtual void Initialize();
    // Shut-down: no more polls or connects, the worker joined, the pedal disconnected and unhooked.
    virtual void Stop();
    // Clears the errors (the command manager's, its commands' and the MIDI manager's too) and the
    // user's disconnect, so the next poll may connect again.
    virtual void resetErrors();
    // Opens the ports with the state Loading; throws "Error connecting: already connected!" while
    // connected. The base never calls done: the override runs the load sequence and calls it once.
    virtual void Connect(Completion done);
    // Marks the disconnect as the user's, closes the ports, Disconnected, aborts the running command.
    virtual void Disconnect();
    virtual DeviceState getState() const;
    virtual bool isConnected() const;
    // The presence poll.
    void timerCallback() override;
    void sendMidiMessage(const juce::MidiMessage& message);
    using ErrorReporter::printErrors;
    // Its own errors, the MIDI manager's and the command manager's.
    virtual void printErrors() const;
    virtual void setState(DeviceState newState);

    // Queues a copy unless the device is Offline; dropped without notice then.
    void sendCommandAsync(const CommandRequest& request);
    // Queues a copy and waits for it; returns the finished command or throws.
    Command* sendCommand(const CommandRequest& request);

    CommandManager& getCommandManager() { return commandManager; }
    MidiManager& getMidiManager() { return midiManager; }
    bool isStopping() const { return stopping; }
    bool isUserDisconnected() const { return userDisconnected; }
    int getPollPeriodMs() const { return pollPeriodMs; }

protected:
    // Sets stopping, stops the timer, releases a worker that waits for the message thread, aborts the
    // running command and joins the worker. Safe to call more than once.
    void stopConnectionWorker();
    // Waits for a send in progress on the command manager's threads, and stops further ones.
    void stopSends();

    std::atomic<DeviceState> state{DeviceState::Offline};
    CommandManager commandManager;
    MidiManager midiManager;
    std::atomic<bool> stopping{false};
    std::atomic<bool> userDisconnected{false};
    std::atomic<bool> lastPresence{false};

private:
    struct MessageThreadHandOff;

    // The command manager sends through this member, not through the device itself: a send that runs
    // while a destructor of the device has begun then calls no virtual function of the device.
    struct Sender final : CommandDelegate
    {
        explicit Sender(DorqDevice& owner) : device(owner) {}
        void sendMidiMessage(const juce::MidiMessage& message) override { device.sendMidiMessage(message); }
        DorqDevice& device;
    };

    void startConnectionWorker(bool present);
    void connectWorker();
    void unplugWorker();
    void restartPolling();
    void removeListeners();
    // Runs the function on the message thread and waits for it; directly when already there. Returns
    // false, without running it, when the device stops first.
    bool runOnMessageThread(std::function<void()> function);

    const int pollPeriodMs;

    // Orders starts of the worker and of the timer against Stop.
    std::mutex lifecycleMutex;
    std::thread connectionWorker;
    // Shared with the calls posted to the message thread, which may run after the device is gone.
    const std::shared_ptr<MessageThreadHandOff> handOff;
    Sender sender{*this};
};
