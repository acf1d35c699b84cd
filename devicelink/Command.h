#pragma once

#include "common/ErrorReporter.h"
#include "devicelink/CommandRequest.h"
#include "devicelink/SysExMessage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

// One named transaction of the pedal protocol: request templates to send, reply templates to expect, a
// handler that fills requests and digests replies, a status and the promise the queue's worker waits on.
//
// Handler convention: handler(command, isReply).
// - isReply true: after each matched reply that does not end the run (the reply just matched is
//   responses[responseIndex - 1]), and once more from finish(). The result is ignored.
// - isReply false: only when stepwise is clear, just before each request is built. Before the first one
//   true means "build it from my own request", false "from the queued one"; later results are ignored.
// A handler may rewrite request, requestIndex, responseIndex and the reply context, and may call abort().
// Exceptions it throws are recorded on the command's error list and count as false.
class Command : public ErrorReporter
{
public:
    using Handler = std::function<bool(Command&, bool)>;

    // No templates: the base of the others.
    Command(std::string name, uint64_t id, Handler handler);
    // One request, no reply: completes once the request is sent.
    Command(std::string name, uint64_t id, const SysExMessage& requestTemplate, Handler handler);
    // One request, one reply.
    Command(std::string name, uint64_t id, const SysExMessage& requestTemplate, const SysExMessage& responseTemplate,
            Handler handler);
    // Without request templates this is a listener command; without reply templates it completes on send.
    Command(std::string name, uint64_t id, std::vector<SysExMessage> requestTemplates,
            std::vector<SysExMessage> responseTemplates, Handler handler);

    // Copies the definition and the run counters; the error list, promise, reply context, contextValue and
    // notify start afresh in the copy.
    Command(const Command& other);
    Command& operator=(const Command& other);
    ~Command() override = default;

    // Starts a run (Processing, fresh counters and promise) and returns its first request message.
    juce::MidiMessage begin(const CommandRequest& queued);
    // The next request message, or an empty one when nothing more is to be sent.
    juce::MidiMessage getNextMessage(bool& isLast);
    // Whether the message belonged to this command; done tells whether it ended the run.
    virtual bool handleMessage(const juce::MidiMessage& message, bool& done);
    // Ends the run as Completed.
    virtual void finish();
    // Ends the run as Error.
    virtual void abort();
    // Waits for the run's end; a run still Processing when the time runs out becomes Timeout.
    CommandState wait(int ms);
    // After the last request of a stepwise command went out in answer to a reply: nothing more will come.
    bool shouldFinishAfterSend() const;

    CommandState getStatus() const { return status.load(); }
    std::string getStatusString() const { return getStatusString(status.load()); }
    static std::string getStatusString(CommandState state);

    // A request message that carries nothing: the end of the requests.
    static bool isEmptyMessage(const juce::MidiMessage& message);

    int32_t reMatchIndex = -1;
    uint32_t requestIndex = 0;
    uint32_t responseIndex = 0;
    // The command's own request: every request message after the first is built from it.
    CommandRequest request;

    // Reply context carried across the messages of one run.
    std::string replyText;
    uint32_t replyValue = 0;
    uint32_t replyCount = 0;
    std::array<uint8_t, 5> replyBytes{};
    bool replyFlag = false;
    juce::MemoryBlock replyData;

    uint32_t contextValue = 0;
    bool notify = false;

    uint64_t id = 0;
    std::vector<SysExMessage> requests;
    std::vector<SysExMessage> responses;
    std::atomic<CommandState> status{CommandState::Idle};
    Handler handler;
    std::string name;
    bool noReplyExpected = false;
    bool stepwise = true;

    // The queued request this run was begun with, so a handler can read the values of its own request
    // rather than whatever another request last left on the command.
    CommandRequest queuedRequest;

    // Bit k set: params[k] of a request carries a value, not the target. Two queued requests for this
    // command that differ only there are edits of the same target, and the earlier may be skipped.
    uint16_t coalesceValueParams = 0;

    // Commands that share a merge group (not 0) let requests merge past one another: a new request takes
    // the place of the queued request of its own command that it supersedes, when only requests of the
    // group's other commands stand between them.
    uint8_t mergeGroup = 0;

    // For a command the pedal answers although it expects no reply (an edit the pedal echoes): whether
    // heard is that answer to sent. The command's next request waits for it (at most the manager's pace
    // limit) and goes ahead of queued requests of its group's other commands.
    std::function<bool(const juce::MidiMessage& sent, const juce::MidiMessage& heard)> paceAnswer;

    // Told once per run, on the thread that ends it (finished or aborted), after the run's promise: how
    // the command manager running the command hears of the end.
    std::function<void(Command&)> runEnded;

private:
    juce::MidiMessage buildRequest(const CommandRequest& from);
    bool callHandler(bool isReply);
    void fulfilPromise();
    void copyDefinition(const Command& other);

    std::mutex promiseMutex;
    std::promise<void> promise;
    std::shared_future<void> future;
    bool promiseFulfilled = false;
};
