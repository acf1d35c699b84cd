#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Outcome of a command run, and of a queued request.
enum class CommandState : int32_t
{
    Idle = 0,
    Processing = 1,
    Completed = 2,
    Timeout = 3,
    Error = 4
};

// The outcome of one queued request, shared by every copy of it. Fulfilled at most once, whoever gets
// there first (the worker, a full ring, the stop of the manager); later attempts do nothing.
class RequestPromise
{
public:
    // Returns false when the outcome had already been set.
    bool fulfil(CommandState state);
    bool isFulfilled() const { return fulfilled; }

    // Throws std::future_error (future already retrieved) on a second call.
    std::future<CommandState> getFuture();

    // A synchronous caller waits on this request: the queue never folds it into a later one.
    std::atomic<bool> awaited{false};
    // Its synchronous caller gave up: the worker skips it instead of running it late.
    std::atomic<bool> cancelled{false};
    // The worker has begun the command for it.
    std::atomic<bool> started{false};

private:
    std::mutex mutex;
    std::promise<CommandState> promise;
    std::atomic<bool> fulfilled{false};
};

// One request for a command, copied by value into the queue. Each request carries its own bytes and
// values; build a fresh one for each queuing, since copies share one outcome.
struct CommandRequest
{
    static constexpr size_t paramCount = 10;

    CommandRequest() = default;
    explicit CommandRequest(uint64_t commandId) : id(commandId) {}

    uint64_t id = 0;
    // Placeholder values for the pointer form of the template build.
    std::array<uint8_t, paramCount> params{};
    // When not empty the message is built from it: placeholders first, the rest is payload.
    std::vector<uint8_t> data;
    // Used when data is empty and text is not.
    std::string text;
    // For the device model; value1 also seeds the command's replyValue when a run begins.
    uint64_t value1 = 0;
    uint64_t value2 = 0;
    // A run begun with this request clears the command's reply context first.
    bool resetReplyData = true;
    // Always run, even when the next queued request would supersede it.
    bool noCoalesce = false;
    // A data block the run's handler reads (a file write's file). The request's copies share it and the
    // last of them releases it, however the run ends: completed, refused, timed out or aborted.
    std::shared_ptr<const juce::MemoryBlock> block;
    // Run on the thread that begins the request, just before it does, to fill in what only the reply to
    // a request queued before it tells. False ends the request as Error without sending it. Must not
    // wait: it may run on the MIDI input thread.
    std::function<bool(CommandRequest&)> prepare;
    std::shared_ptr<RequestPromise> promise = std::make_shared<RequestPromise>();
};
