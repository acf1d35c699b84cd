#pragma once

#include "standins/PedalCommands.h"
#include "standins/PedalSetup.h"
#include "standins/PedalState.h"
#include "standins/PedalWire.h"
#include "standins/VirtualMidiBackend.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A pedal on the far end of a VirtualMidiBackend. It records every message the application sends and
// answers it: first through the scripts a test gave it (newest first), otherwise through its own
// command table (PedalCommands), which keeps its data in a PedalState. Messages neither answers go
// unanswered. Faults a test adds change or withhold the answers; a link model spaces them like a
// real cable. Plugging it in again ends the transfers in progress (open files are closed, what they
// had not stored is lost); everything stored stays. Requests are handled on the backend's device
// thread; the replies reach the application on the backend's input thread, never inside the
// application's send call. The pedal starts no thread of its own.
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
        int delayMs = 0; // before the first reply; the others follow it
        int times = -1;  // how many messages it takes before it is used up; 0 or less: no limit
    };

    // Something going wrong when a matching request arrives. Every matching request is counted from
    // the moment the fault is added; the onRequest-th sets it off, and it acts on that request and
    // the next times - 1 matching ones (all of them when times is 0 or less). Of several faults that
    // act on one request, the one added first wins.
    struct Fault
    {
        enum class Action
        {
            answerError,    // an error instead of the answer; the request changes nothing
            dropReplies,    // the request takes effect, its replies are not sent
            delayReplies,   // its replies leave delayMs later (and whatever follows them)
            shortenReplies, // each system-exclusive reply loses removedBytes before its F7
            stall,          // from this request on nothing is answered, for delayMs or until resume()
            unplug,         // the pedal pulls its cable; the request goes unanswered
        };

        MessagePattern request = MessagePattern::any();
        Action action = Action::dropReplies;
        int onRequest = 1;
        int times = 1;
        int code = 0; // answerError: the acknowledge's result code, or the file system's status for 60 xx requests
        int delayMs = 0;
        size_t removedBytes = 0;

        static Fault answeringError(MessagePattern request, int code);
        static Fault droppingReplies(MessagePattern request);
        static Fault delayingReplies(MessagePattern request, int delayMs);
        static Fault shorteningReplies(MessagePattern request, size_t removedBytes);
        static Fault stalling(MessagePattern request, int durationMs = 0);
        static Fault unplugging(MessagePattern request);

        Fault& atRequest(int n);
        Fault& forRequests(int count);
    };

    // A cable between pedal and computer: each reply occupies it for the fixed delay plus its bytes
    // over the byte rate, one after the other. Zero values cost nothing (the default).
    struct LinkModel
    {
        double replyDelayMs = 0.0;
        double bytesPerSecond = 0.0;

        // A USB-MIDI cable: about 1 ms per message and 100 kB/s.
        static LinkModel usbMidi();
    };

    struct LinkStats
    {
        size_t messages = 0;
        size_t bytes = 0;
        double wireMs = 0.0; // the time the link model charged for them, summed
    };

    // A pedal with the demo setup (makeDemoSetup).
    explicit SimulatedPedal(VirtualMidiBackend& backend);
    SimulatedPedal(VirtualMidiBackend& backend, PedalState initialState);
    ~SimulatedPedal() override;

    SimulatedPedal(const SimulatedPedal&) = delete;
    SimulatedPedal& operator=(const SimulatedPedal&) = delete;

    // Ten patches, four modules with their files and list in the flash, capability records they fit.
    static PedalState makeDemoSetup();
    // The same with other counts, e.g. {.patchCount = 100, .modules = pedalsetup::numberedModules(50)}.
    static PedalState makeSetup(const pedalsetup::Options& options);

    // Scripting. Each returns an id for removeScript. A change applies to the messages the pedal
    // handles after it; messages already sent may still be on their way (see waitUntilIdle).
    int addScript(Script script);
    int replyTo(MessagePattern trigger, std::vector<MidiBytes> replies, int delayMs = 0, int times = -1);
    int ignore(MessagePattern trigger, int times = -1);
    void removeScript(int id);
    void clearScripts();

    // Faults. Each returns an id.
    int addFault(Fault fault);
    void removeFault(int id);
    void clearFaults();
    // How many requests the fault has acted on.
    int getFaultHits(int id) const;
    // Ends a stall.
    void resume();
    bool isStalled() const;

    void setLinkModel(LinkModel model);
    LinkStats getLinkStats() const;
    void resetLinkStats();

    // Messages the pedal sends by itself.
    void sendUnsolicited(const MidiBytes& message, int delayMs = 0);
    // A knob turned on the pedal: the edit buffer (or the globals) change, the change is reported.
    void sendParameterChange(uint8_t module, uint8_t param, uint32_t value, uint8_t origin = 0);
    // A patch chosen on the pedal: bank select MSB and LSB, program change. False for an index past
    // the patches (nothing sent).
    bool selectPatchOnPedal(uint32_t index);
    void sendEditBufferDump();
    // A stored patch, as after saving it on the pedal.
    void sendPatchDump(uint32_t index);
    // Saving on the pedal: the edit buffer is stored at index and sent as a patch dump.
    bool storeEditBufferOnPedal(uint32_t index);
    void enterTunerOnPedal();
    void leaveTunerOnPedal();
    // Tuner controllers: the note (controller 98), then the meter (controller 99).
    void sendTunerData(uint8_t note, uint8_t meter);

    // What the application sent, oldest first.
    std::vector<MidiBytes> getReceived() const;
    // When each of those reached the pedal, in the same order.
    std::vector<std::chrono::steady_clock::time_point> getReceivedTimes() const;
    size_t getNumReceived() const;
    size_t countReceived(const MessagePattern& pattern) const;
    void clearReceived();

    // Waits (without pumping any message loop) for a recorded message that matches; gives the first.
    std::optional<MidiBytes> waitForMessage(const MessagePattern& pattern = MessagePattern::any(),
                                            int timeoutMs = 2000) const;
    bool waitForNumReceived(size_t count, int timeoutMs = 2000) const;

    PedalState getState() const;
    void setState(PedalState newState);
    void editState(const std::function<void(PedalState&)>& edit);
    std::optional<MidiBytes> getFlashFile(const std::string& name) const;

private:
    struct ActiveScript
    {
        int id;
        Script script;
    };

    struct ActiveFault
    {
        int id;
        Fault fault;
        int seen = 0;
        int hits = 0;
    };

    void messageFromApplication(const juce::MidiMessage& message) override;
    void messageFromApplication(const juce::MidiMessage& message,
                                std::chrono::steady_clock::time_point sentAt) override;
    void connectionChanged(bool plugged) override;
    std::optional<Fault> takeFault(const MidiBytes& request);
    std::optional<Script> takeScript(const MidiBytes& request);
    std::vector<MidiBytes> answer(const pedalcommands::Command& command, const MidiBytes& request);
    // The replies' time on the cable starts at from (when the request reached the pedal), or now.
    void deliver(const std::vector<MidiBytes>& messages, int delayMs = 0,
                 std::optional<std::chrono::steady_clock::time_point> from = std::nullopt);

    VirtualMidiBackend& backend;

    mutable std::mutex stateMutex;
    PedalState state;
    pedalcommands::Progress progress;

    mutable std::mutex scriptMutex;
    std::vector<ActiveScript> scripts;
    int nextScriptId = 1;

    mutable std::mutex faultMutex;
    std::vector<ActiveFault> faults;
    int nextFaultId = 1;
    bool stalled = false;
    std::chrono::steady_clock::time_point stallEnds;

    mutable std::mutex linkMutex;
    LinkModel link;
    LinkStats linkStats;
    std::chrono::steady_clock::time_point linkFreeAt;

    mutable std::mutex receivedMutex;
    mutable std::condition_variable receivedChanged;
    std::vector<MidiBytes> received;
    std::vector<std::chrono::steady_clock::time_point> receivedTimes;
    uint64_t clears = 0;
};
