#pragma once

#include "standins/PedalState.h"
#include "standins/PedalWire.h"
#include "standins/VirtualMidiBackend.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A pedal on the far end of a VirtualMidiBackend. It records every message the application sends and
// answers it: first through the scripts a test gave it (newest first), otherwise through its own
// protocol handlers, which keep their data in a PedalState. Messages neither answers go unanswered.
// Handlers and scripts run on the backend's device thread; the replies reach the application on the
// backend's input thread.
class SimulatedPedal : private VirtualMidiDevice
{
public:
    using MidiBytes = pedalwire::MidiBytes;
    using MessagePattern = pedalwire::MessagePattern;

    // What to do when a matching message arrives. Without replies the message is swallowed: it goes
    // unanswered even when the pedal's own handlers would answer it.
    struct Script
    {
        MessagePattern trigger = MessagePattern::any();
        std::vector<MidiBytes> replies;
        int delayMs = 0;  // before the first reply; the others follow it
        int times = -1;   // how many messages it takes before it is used up; 0 or less: no limit
    };

    explicit SimulatedPedal(VirtualMidiBackend& backend);
    ~SimulatedPedal() override;

    SimulatedPedal(const SimulatedPedal&) = delete;
    SimulatedPedal& operator=(const SimulatedPedal&) = delete;

    // Scripting. Each returns an id for removeScript. A change applies to the messages the pedal
    // handles after it; messages already sent may still be on their way (see waitUntilIdle).
    int addScript(Script script);
    int replyTo(MessagePattern trigger, std::vector<MidiBytes> replies, int delayMs = 0, int times = -1);
    int ignore(MessagePattern trigger, int times = -1);
    void removeScript(int id);
    void clearScripts();

    // A message the pedal sends by itself.
    void sendUnsolicited(const MidiBytes& message, int delayMs = 0);

    // What the application sent, oldest first.
    std::vector<MidiBytes> getReceived() const;
    size_t getNumReceived() const;
    size_t countReceived(const MessagePattern& pattern) const;
    void clearReceived();

    // Waits (without pumping any message loop) for a recorded message that matches; gives the first.
    std::optional<MidiBytes> waitForMessage(const MessagePattern& pattern = MessagePattern::any(),
                                            int timeoutMs = 2000) const;
    bool waitForNumReceived(size_t count, int timeoutMs = 2000) const;

    PedalState getState() const;
    void editState(const std::function<void(PedalState&)>& edit);

private:
    using Handler = void (SimulatedPedal::*)(const MidiBytes& request);

    struct Route
    {
        MessagePattern request;
        Handler handler;
    };

    struct ActiveScript
    {
        int id;
        Script script;
    };

    static std::vector<Route> buildRoutes();

    void messageFromApplication(const juce::MidiMessage& message) override;
    bool runScript(const MidiBytes& request);
    void dispatch(const MidiBytes& request);
    void send(const MidiBytes& message, int delayMs = 0);

    // The protocol's handlers, one per kind of request.
    void answerIdentity(const MidiBytes& request);
    void enterAsyncMode(const MidiBytes& request);
    void exitAsyncMode(const MidiBytes& request);
    void enterSyncMode(const MidiBytes& request);
    void exitSyncMode(const MidiBytes& request);
    void enableAudio(const MidiBytes& request);
    void disableAudio(const MidiBytes& request);
    void enableUi(const MidiBytes& request);
    void disableUi(const MidiBytes& request);
    void switchMode(bool PedalState::*mode, bool on);

    VirtualMidiBackend& backend;
    const std::vector<Route> routes;

    mutable std::mutex stateMutex;
    PedalState state;

    mutable std::mutex scriptMutex;
    std::vector<ActiveScript> scripts;
    int nextScriptId = 1;

    mutable std::mutex receivedMutex;
    mutable std::condition_variable receivedChanged;
    std::vector<MidiBytes> received;
    uint64_t clears = 0;
};
