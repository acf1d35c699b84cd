/*
 * Runs one request/reply exchange as a small state machine. begin() resets the counters and
 * promise and builds the first request; getNextMessage() supplies the later ones, and
 * handleMessage() checks incoming messages against the reply template at responseIndex. The
 * handler is called between these steps and may move the indexes or abort. finish() and abort()
 * set the status first and then fulfil the promise, so a thread woken in wait() reads the final
 * state. A new run must start with begin(), since a promise can be fulfilled only once.
 */
#include "devicelink/Command.h"

#include "common/DebugLog.h"

#include <algorithm>
#include <chrono>

Command::Command(std::string name_, uint64_t id_, Handler handler_)
    : id(id_), handler(std::move(handler_)), name(std::move(name_)), noReplyExpected(false), stepwise(true)
{
    future = promise.get_future().share();
}

Command::Command(std::string name_, uint64_t id_, const SysExMessage& requestTemplate, Handler handler_)
    : Command(std::move(name_), id_, std::move(handler_))
{
    requests.push_back(requestTemplate);
    noReplyExpected = true;
    stepwise = false;
}

Command::Command(std::string name_, uint64_t id_, const SysExMessage& requestTemplate,
                 const SysExMessage& responseTemplate, Handler handler_)
    : Command(std::move(name_), id_, std::move(handler_))
{
    requests.push_back(requestTemplate);
    responses.push_back(responseTemplate);
}

Command::Command(std::string name_, uint64_t id_, std::vector<SysExMessage> requestTemplates,
                 std::vector<SysExMessage> responseTemplates, Handler handler_)
    : Command(std::move(name_), id_, std::move(handler_))
{
    requests = std::move(requestTemplates);
    responses = std::move(responseTemplates);
    // Reply templates decide the pacing: with at least one, each further request waits for a
    // reply; with none, the requests go out back to back and the run ends when they are used up.
    noReplyExpected = responses.empty();
    stepwise = !responses.empty();
}

Command::Command(const Command& other) : ErrorReporter()
{
    copyDefinition(other);
    future = promise.get_future().share();
}

Command& Command::operator=(const Command& other)
{
    // Assignment leaves this object's own promise and future in place, so a thread already waiting
    // on them is not cut off.
    if (this != &other)
        copyDefinition(other);
    return *this;
}

void Command::copyDefinition(const Command& other)
{
    id = other.id;
    requests = other.requests;
    responses = other.responses;
    status = other.status.load();
    requestIndex = other.requestIndex;
    responseIndex = other.responseIndex;
    handler = other.handler;
    name = other.name;
    reMatchIndex = other.reMatchIndex;
    noReplyExpected = other.noReplyExpected;
    stepwise = other.stepwise;
    request = other.request;
    coalesceValueParams = other.coalesceValueParams;
    mergeGroup = other.mergeGroup;
    paceAnswer = other.paceAnswer;
    runEnded = other.runEnded;
}

std::string Command::getStatusString(CommandState state)
{
    switch (state)
    {
    case CommandState::Idle:
        return "Idle";
    case CommandState::Processing:
        return "Processing";
    case CommandState::Completed:
        return "Completed";
    case CommandState::Timeout:
        return "Timeout";
    case CommandState::Error:
        return "Error";
    }
    return "";
}

bool Command::isEmptyMessage(const juce::MidiMessage& message)
{
    // A default-constructed juce::MidiMessage is a SysEx with no data, not a message of zero
    // bytes, so the empty result of buildRequest() is recognised by its SysEx size.
    return message.isSysEx() ? message.getSysExDataSize() == 0 : message.getRawDataSize() == 0;
}

bool Command::callHandler(bool isReply)
{
    if (!handler)
        return false;

    try
    {
        return handler(*this, isReply);
    }
    catch (const std::exception&)
    {
        addException(std::current_exception());
    }
    catch (...)
    {
        // The handler runs on the MIDI input thread: nothing may escape into it.
        addError("ERROR in command " + name + ": handler threw an unknown exception");
    }
    return false;
}

juce::MidiMessage Command::buildRequest(const CommandRequest& from)
{
    if (requestIndex >= requests.size())
        return {};

    // The index advances only here, after the handler ran, so a handler called before a build sees
    // the index of the request about to be built and can redirect it. Raw data wins over text, and
    // text over params.
    auto& requestTemplate = requests[requestIndex++];
    if (!from.data.empty())
        return requestTemplate.createMessage(from.data);
    if (!from.text.empty())
        return requestTemplate.createMessage(from.text);
    return requestTemplate.createMessage(from.params.data(), from.params.size());
}

juce::MidiMessage Command::begin(const CommandRequest& queued)
{
    requestIndex = 0;
    responseIndex = 0;

    if (queued.resetReplyData)
    {
        replyText.clear();
        replyValue = 0;
        replyCount = 0;
        replyBytes.fill(0);
        replyFlag = false;
        replyData.reset();
        // Seeded after the clearing above, so a handler can count or compare from value1. Without
        // resetReplyData the context of the previous run stays.
        replyValue = static_cast<uint32_t>(queued.value1);
    }
    queuedRequest = queued;

    {
        std::lock_guard<std::mutex> lock(promiseMutex);
        status = CommandState::Processing;
        promise = std::promise<void>();
        future = promise.get_future().share();
        promiseFulfilled = false;
    }

    const bool fromOwnRequest = !stepwise && callHandler(false);
    return buildRequest(fromOwnRequest ? request : queued);
}

juce::MidiMessage Command::getNextMessage(bool& isLast)
{
    isLast = false;
    if (requestIndex >= requests.size())
    {
        if (noReplyExpected)
            finish();
        return {};
    }

    // Taken before the handler and buildRequest() can move requestIndex. With three requests,
    // isLast becomes true at index 2, and a no-reply command finishes on the call after that.
    isLast = requestIndex + 1 == requests.size();
    if (!stepwise)
        callHandler(false);
    return buildRequest(request);
}

bool Command::handleMessage(const juce::MidiMessage& message, bool& done)
{
    done = false;
    if (responses.empty())
        return false;

    const auto lastIndex = static_cast<uint32_t>(responses.size() - 1);
    // After the last template matched, the index equals the size; clamping lets further replies
    // match that last template again.
    responseIndex = std::min(responseIndex, lastIndex);

    if (responses[responseIndex].matches(message))
    {
        ++responseIndex;
        const bool allMatched = responseIndex == responses.size();
        // A stepwise command with more requests than replies still has something to send. With two
        // requests and one reply, the match only calls the handler, and the run ends after the
        // second send through shouldFinishAfterSend().
        if (allMatched && !noReplyExpected && (!stepwise || requests.size() <= responses.size()))
        {
            done = true;
            finish();
            return true;
        }
        callHandler(true);
        return true;
    }

    if (reMatchIndex >= 0 && static_cast<size_t>(reMatchIndex) < responses.size() &&
        responses[static_cast<size_t>(reMatchIndex)].matches(message))
    {
        // Set as if the template had just matched in order, so the handler finds it at
        // responseIndex - 1. The handler may move either index, which is why the end of the run is
        // tested afterwards.
        responseIndex = static_cast<uint32_t>(reMatchIndex) + 1;
        callHandler(true);
        if (responseIndex >= responses.size() && requestIndex >= requests.size())
        {
            done = true;
            finish();
        }
        return true;
    }

    return false;
}

bool Command::shouldFinishAfterSend() const
{
    if (noReplyExpected)
        return true;
    return stepwise && requests.size() > responses.size();
}

void Command::fulfilPromise()
{
    {
        std::lock_guard<std::mutex> lock(promiseMutex);
        // A second set_value() would throw, and finish() may follow an abort() made by the
        // handler. The flag also limits runEnded to one call per run.
        if (promiseFulfilled)
            return;
        promiseFulfilled = true;
        promise.set_value();
    }
    if (runEnded)
        runEnded(*this);
}

void Command::finish()
{
    const auto previous = status.exchange(CommandState::Completed);
    // The handler already sees Completed here. If it aborts, the status turns to Error and abort()
    // has fulfilled the promise itself.
    callHandler(true);

    // A run that already timed out is marked Completed but its promise stays as the worker left it.
    if ((previous == CommandState::Processing || responses.empty()) && status != CommandState::Error)
        fulfilPromise();
}

void Command::abort()
{
    status = CommandState::Error;
    fulfilPromise();
}

CommandState Command::wait(int ms)
{
    std::shared_future<void> runEnd;
    {
        std::lock_guard<std::mutex> lock(promiseMutex);
        // Copied under the lock because begin() replaces the future, then waited on without it,
        // since fulfilPromise() needs the same lock to end the wait.
        runEnd = future;
    }

    if (!runEnd.valid())
    {
        debugLog("Future Error: %s", "no state");
        status = CommandState::Error;
        return CommandState::Error;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    if (runEnd.wait_until(deadline) != std::future_status::ready)
    {
        // Only a run still in progress times out: a finish() that just won the race keeps Completed.
        auto expected = CommandState::Processing;
        status.compare_exchange_strong(expected, CommandState::Timeout);
    }
    return status.load();
}
