#pragma once

#include "common/ErrorReporter.h"
#include "common/StopEvent.h"
#include "common/ThreadSafeBroadcaster.h"
#include "devicelink/Command.h"
#include "devicelink/CommandRequest.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The one operation the command manager needs from the device connection: send a message to the pedal.
class CommandDelegate
{
public:
    virtual void sendMidiMessage(const juce::MidiMessage& message) = 0;

protected:
    ~CommandDelegate() = default;
};

// Runs the pedal protocol: keeps the registered commands, queues requests for them in a fixed ring, runs
// one request-bearing command at a time on its worker thread, and routes every incoming message to the
// running command or else to the listener commands.
//
// Every message to the pedal leaves through execute(), one at a time, under the delegate-list lock and in
// the order it was handed over: follow-up requests sent from the MIDI input thread go out before the next
// command's first request.
class CommandManager : public ErrorReporter,
                       public juce::MidiInputCallback,
                       public ThreadSafeBroadcaster<CommandDelegate*>
{
public:
    static constexpr size_t ringSize = 256;

    // The protocol's time limits. Tests shorten them.
    struct Timing
    {
        int idleWaitMs = 1500;
        int commandTimeoutMs = 4000;
        int syncTimeoutMs = 5000;
        // How long the next request of a paced command waits for the pedal's answer to the last one.
        int paceLimitMs = 30;
    };

    CommandManager();
    explicit CommandManager(Timing timing);
    // Stops and joins the worker and sender threads; a running command is aborted, requests still
    // queued end as Error.
    ~CommandManager() override;

    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    void setIdleWaitMs(int ms) { idleWaitMs = ms; }
    void setCommandTimeoutMs(int ms) { commandTimeoutMs = ms; }
    void setSyncTimeoutMs(int ms) { syncTimeoutMs = ms; }
    void setPaceLimitMs(int ms) { paceLimitMs = ms; }
    Timing getTiming() const
    {
        return {idleWaitMs.load(), commandTimeoutMs.load(), syncTimeoutMs.load(), paceLimitMs.load()};
    }

    // Registration, before any request is queued.
    void addCommand(const Command& command);
    void addListenerCommand(const Command& command);
    size_t getNumRequestCommands() const { return requestCommands.size(); }
    size_t getNumListenerCommands() const { return listenerCommands.size(); }
    // Nothing queued, nothing being worked on and nothing waiting to be sent.
    bool isIdle() const;
    // The pedal answered the last paced request and the worker holds its group's other requests back
    // for the next step: a paced request queued now leaves from the queuing thread.
    bool isHoldingForNextPacedStep() const;
    // How many times the worker has begun waiting for requests; once it began, it looks at the queue
    // again only when woken or when the idle wait ran out.
    uint64_t getIdleWaitsBegun() const { return idleWaitsBegun; }

    // Empties the manager's error list and every registered command's.
    void clearAllErrors();

    // Request commands first, then listener commands; null when no command has the id.
    Command* findCommand(uint64_t id);

    // Queues a copy of the request. Throws std::runtime_error for an unknown id. Returns false when the
    // request could not be queued (ring full, manager stopping): it then ends as Error and the error
    // list says why.
    bool enqueue(const CommandRequest& request);

    // Queues the request and waits for it (at most the synchronous time limit). Returns the command when
    // it completed; otherwise throws std::runtime_error "ERROR executing command : <name> - <status>".
    Command* executeAndWait(const CommandRequest& request);
    // The two halves of executeAndWait, so a caller can queue its next request while one runs. The
    // queued copy is never folded into a later request; waitForCompletion throws as executeAndWait does.
    CommandRequest enqueueAwaited(const CommandRequest& request);
    Command* waitForCompletion(const CommandRequest& queued);

    // Waits for a queued request's outcome; Timeout when the time runs out, and the request is then
    // cancelled so that it never runs later. Throws std::future_error without a promise, or when the
    // outcome was already waited for.
    static CommandState waitForResult(const CommandRequest& request, int ms);

    bool isQueueEmpty() const;
    void abortCurrentCommand();

    // Sends a message to the first delegate. async: hands it to the sender thread and returns at once;
    // otherwise returns once it has been sent. Either way it goes out after every message handed over
    // before it.
    void execute(const juce::MidiMessage& message, bool async);

    // On the MIDI input thread: the running command first, then the listener commands in order.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Serialised with sends, so once a delegate is removed no send to it is in progress.
    bool addListener(CommandDelegate* delegate) override;
    bool removeListener(CommandDelegate* delegate) override;

private:
    void processQueue();
    void runCommand(Command& command, CommandRequest& current);
    // Under routeMutex, on the MIDI input thread, for the reply that just completed the run of ended:
    // begins the next queued request and sends its first message, when that needs no wait and no
    // handler of the worker's (a plain stepwise request, the line free). The worker sleeps on through
    // it; else the worker takes the request as before.
    void startNextFromInput(const Command& ended);
    // New run state, before the run's command begins.
    void openRun();
    // The worker's wait for the run under way (maybe one the input thread began meanwhile) to end; one
    // still going when its time runs out becomes Timeout.
    void awaitRunEnd();
    void noteRunEnd(Command& command);
    // While the input thread handles a reply, the ends it causes are held back from the worker, so a
    // run it goes on with directly needs no wake-up.
    void holdRunEnds();
    void releaseRunEnds();
    bool supersedes(const Command& command, const CommandRequest& current, const CommandRequest& next) const;
    // Under queueMutex.
    bool mergeIntoQueued(const Command& command, const CommandRequest& request, CommandRequest& replaced);
    uint64_t nextToRun();
    CommandRequest takeAt(uint64_t index);
    // Before next runs, when it is paced or of the paced send's group: until the pedal answered that
    // send, its time ran out, or the manager stops. True when the answer's thread meanwhile sent the
    // paced request that was waiting (the queue is then looked at afresh).
    bool waitForPace(const Command& next);
    // On the MIDI input thread.
    void notePaceAnswer(const juce::MidiMessage& message);
    // A paced request another thread took from the queue, with the messages it sends.
    struct PacedSend
    {
        CommandRequest request;
        std::vector<juce::MidiMessage> messages;
        CommandState state = CommandState::Error;
        bool taken = false;
    };
    // Under paceMutex, while no answer is owed and the worker has nothing under way (it waits in
    // waitForPace, or for requests; or, with runEnding, its run just ended and the end is held back
    // from it): when the request next to run is paced and expects no reply, takes it, runs it into
    // send and owes its answer, so that the calling thread sends it (sendTakenPaced) rather than the
    // worker after its wake-up. False when it leaves the request to the worker.
    bool takeWaitingPaced(PacedSend& send, bool runEnding = false);
    // With no lock of the pace or the queue held: sends what takeWaitingPaced took, without waiting
    // for a turn (as sendFromInput), and tells its caller.
    void sendTakenPaced(PacedSend& send);
    void sendFromWorker(const Command& command, const juce::MidiMessage& message);
    // Under paceMutex: the pedal owes an answer to message, sent for command.
    void owePace(const Command& command, const juce::MidiMessage& message);
    // On the MIDI input thread (or a thread handing over a paced request): the next request of a run,
    // sent at once when no other send is waiting or under way, else handed to the sender thread.
    void sendFromInput(const juce::MidiMessage& message);
    void processSends();
    void sendNow(const juce::MidiMessage& message);
    void logUnhandled(const juce::MidiMessage& message, const Command* command) const;
    void stop();
    static void fulfil(const CommandRequest& request, CommandState state);

    std::array<CommandRequest, ringSize> ring;
    uint64_t writeIndex = 0;
    uint64_t readIndex = 0;
    int working = 0;         // requests taken from the ring and not yet fulfilled
    bool workerBusy = false; // the worker took one of them
    mutable std::mutex queueMutex;
    StopEvent wakeUp;
    // Set by each request queued, for the worker's short watch between commands.
    std::atomic<bool> newRequest{false};
    std::atomic<uint64_t> idleWaitsBegun{0};
    std::atomic<bool> stopping{false};

    std::vector<Command> requestCommands;
    std::vector<Command> listenerCommands;
    std::atomic<Command*> running{nullptr};
    // The request of the run under way; under routeMutex.
    CommandRequest runningRequest;
    // Under runMutex (a leaf lock): when the run under way began and whether it ended.
    std::mutex runMutex;
    std::condition_variable runChanged;
    uint64_t runNumber = 0;
    std::chrono::steady_clock::time_point runBegan;
    bool runEnded = false;
    std::thread::id endHolder;
    bool endHeld = false;
    uint64_t heldRun = 0;
    // Held while the MIDI input thread works on the running command and while the worker starts or
    // drops one, so the two never touch the same command at once.
    std::recursive_mutex routeMutex;

    std::atomic<int> idleWaitMs;
    std::atomic<int> commandTimeoutMs;
    std::atomic<int> syncTimeoutMs;
    std::atomic<int> paceLimitMs;

    // The answer the pedal owes for the last message of a paced command; none while pacedCommand is null.
    mutable std::mutex paceMutex;
    std::condition_variable paceChanged;
    const Command* pacedCommand = nullptr;
    // Mirrors pacedCommand being set, for a watch without the lock.
    std::atomic<bool> paceOwed{false};
    static constexpr std::chrono::milliseconds paceWatch{2};
    // Set while the worker waits in waitForPace; handedOver: another thread sent the group's paced
    // request meanwhile (takeWaitingPaced).
    bool pacedMaySend = false;
    std::atomic<bool> handedOver{false};
    // Under paceMutex: the worker holds its group's other requests back for the next paced one, and
    // whether a paced request was queued since it began.
    bool holdingForStep = false;
    bool pacedQueued = false;
    juce::MidiMessage pacedSend;
    std::chrono::steady_clock::time_point paceSentAt;
    std::chrono::steady_clock::time_point paceDeadline;
    // After an answer the group's other requests wait as long again for the next paced request.
    uint8_t graceGroup = 0;
    std::chrono::steady_clock::time_point graceUntil;
    // When the last three paced requests were queued (the newest last), and how long the last run of a
    // group's other command took: what tells whether such a run would still hold the line when the
    // next step comes.
    std::array<std::chrono::steady_clock::time_point, 3> pacedQueuedAt{};
    std::chrono::steady_clock::duration otherRunTime{};

    // Sends in hand-over order: each takes a ticket; the holder of the serving ticket sends next.
    mutable std::mutex sendQueueMutex;
    std::condition_variable sendCondition;
    std::deque<std::pair<uint64_t, juce::MidiMessage>> pendingSends;
    uint64_t nextTicket = 0;
    uint64_t servingTicket = 0;
    bool senderStopping = false;
    std::mutex delegateMutex;

    std::thread sender;
    std::thread worker;
};
