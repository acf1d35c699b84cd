#include "devicelink/CommandManager.h"

#include "common/DebugLog.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

CommandManager::CommandManager() : CommandManager(Timing{})
{
}

CommandManager::CommandManager(Timing timing)
    : idleWaitMs(timing.idleWaitMs), commandTimeoutMs(timing.commandTimeoutMs), syncTimeoutMs(timing.syncTimeoutMs),
      paceLimitMs(timing.paceLimitMs)
{
    enabled = true;
    sender = std::thread([this] { processSends(); });
    worker = std::thread([this] { processQueue(); });
}

CommandManager::~CommandManager()
{
    stop();
}

void CommandManager::clearAllErrors()
{
    clearErrors();
    for (auto& command : requestCommands)
        command.clearErrors();
    for (auto& command : listenerCommands)
        command.clearErrors();
}

void CommandManager::stop()
{
    stopping = true;
    wakeUp.signal();
    {
        std::lock_guard<std::mutex> lock(paceMutex);
        pacedCommand = nullptr;
        paceOwed = false;
    }
    paceChanged.notify_all();
    {
        // Under the lock the worker sets running with, so a command it is just starting sees stopping.
        std::lock_guard<std::recursive_mutex> lock(routeMutex);
        abortCurrentCommand();
    }
    if (worker.joinable())
        worker.join();

    // Nobody will run what is still queued; its callers hear so rather than waiting out their time.
    for (;;)
    {
        CommandRequest left;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (readIndex == writeIndex)
                break;
            left = std::move(ring[readIndex]);
            readIndex = (readIndex + 1) % ringSize;
        }
        fulfil(left, CommandState::Error);
    }

    {
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        senderStopping = true;
    }
    sendCondition.notify_all();
    if (sender.joinable())
        sender.join();
}

void CommandManager::fulfil(const CommandRequest& request, CommandState state)
{
    if (request.promise)
        request.promise->fulfil(state);
}

void CommandManager::addCommand(const Command& command)
{
    requestCommands.push_back(command);
    requestCommands.back().runEnded = [this](Command& ended) { noteRunEnd(ended); };
}

void CommandManager::addListenerCommand(const Command& command)
{
    listenerCommands.push_back(command);
}

Command* CommandManager::findCommand(uint64_t id)
{
    for (auto& command : requestCommands)
        if (command.id == id)
            return &command;
    for (auto& command : listenerCommands)
        if (command.id == id)
            return &command;
    return nullptr;
}

bool CommandManager::enqueue(const CommandRequest& request)
{
    const Command* command = findCommand(request.id);
    if (command == nullptr)
    {
        const auto text = "ERROR enqueuing: unknown command - " + std::to_string(request.id);
        addError(text);
        throw std::runtime_error(text);
    }

    bool queued = false;
    CommandRequest replaced;
    if (!stopping)
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (command->mergeGroup != 0 && mergeIntoQueued(*command, request, replaced))
        {
            queued = true;
        }
        else if ((writeIndex + 1) % ringSize != readIndex)
        {
            auto& slot = ring[writeIndex];
            slot = request;
            if (!slot.promise)
                slot.promise = std::make_shared<RequestPromise>();
            writeIndex = (writeIndex + 1) % ringSize;
            queued = true;
        }
        else if (auto& newest = ring[(writeIndex + ringSize - 1) % ringSize];
                 request.promise && supersedes(*command, newest, request))
        {
            // Full, but the newest queued request would be skipped for this one anyway: take its place,
            // so a fast sweep that fills the ring still ends with its latest value.
            replaced = std::move(newest);
            newest = request;
            queued = true;
        }
    }
    fulfil(replaced, CommandState::Completed);

    if (!queued)
    {
        addError((stopping ? "ERROR enqueuing: command manager stopped - " : "ERROR enqueuing: queue full - ") +
                 command->name);
        fulfil(request, CommandState::Error);
        return false;
    }

    bool sentHere = false;
    PacedSend send;
    if (command->paceAnswer)
    {
        // A worker that holds the group's other requests back checks the queue under this lock.
        {
            std::lock_guard<std::mutex> lock(paceMutex);
            std::rotate(pacedQueuedAt.begin(), pacedQueuedAt.begin() + 1, pacedQueuedAt.end());
            pacedQueuedAt.back() = std::chrono::steady_clock::now();
            // Nothing owed and the worker waiting or idle: this thread sends it rather than wake the
            // worker, so a sweep's first step leaves at once.
            if (pacedCommand == nullptr && !stopping && takeWaitingPaced(send))
            {
                sentHere = true;
                if (pacedMaySend)
                    handedOver = true;
            }
            if (command->mergeGroup == graceGroup)
                pacedQueued = true;
        }
        paceChanged.notify_all();
        // Sent with no lock held: a thread that takes one never waits for this send.
        sendTakenPaced(send);
    }
    if (!sentHere || !isQueueEmpty())
    {
        newRequest = true;
        wakeUp.signal();
    }
    return true;
}

CommandState CommandManager::waitForResult(const CommandRequest& request, int ms)
{
    if (!request.promise)
        throw std::future_error(std::future_errc::no_state);

    request.promise->awaited = true;
    auto outcome = request.promise->getFuture();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (outcome.wait_until(deadline) == std::future_status::ready)
        return outcome.get();

    request.promise->cancelled = true;
    return CommandState::Timeout;
}

Command* CommandManager::executeAndWait(const CommandRequest& request)
{
    return waitForCompletion(enqueueAwaited(request));
}

CommandRequest CommandManager::enqueueAwaited(const CommandRequest& request)
{
    CommandRequest queued = request;
    if (!queued.promise)
        queued.promise = std::make_shared<RequestPromise>();
    // Marked before it is queued, so the worker can never fold it into a later request.
    queued.promise->awaited = true;
    enqueue(queued);
    return queued;
}

Command* CommandManager::waitForCompletion(const CommandRequest& queued)
{
    Command* command = findCommand(queued.id);
    auto state = waitForResult(queued, syncTimeoutMs);
    if (state == CommandState::Completed)
        return command;

    // Said while the wait ran out: Processing when the command is still running this request.
    if (!queued.promise->isFulfilled() && queued.promise->started && command->getStatus() == CommandState::Processing)
        state = CommandState::Processing;

    const auto text = "ERROR executing command : " + command->name + " - " + Command::getStatusString(state);
    addError(text);
    throw std::runtime_error(text);
}

bool CommandManager::isQueueEmpty() const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return readIndex == writeIndex;
}

bool CommandManager::isIdle() const
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (readIndex != writeIndex || working != 0)
            return false;
    }
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    return pendingSends.empty();
}

bool CommandManager::isHoldingForNextPacedStep() const
{
    std::lock_guard<std::mutex> lock(paceMutex);
    return holdingForStep && pacedCommand == nullptr;
}

void CommandManager::abortCurrentCommand()
{
    if (auto* command = running.load())
        command->abort();
}

bool CommandManager::supersedes(const Command& command, const CommandRequest& current, const CommandRequest& next) const
{
    if (current.noCoalesce || !current.promise || current.promise->awaited)
        return false;
    if (!next.promise || next.promise->awaited || next.promise->cancelled)
        return false;

    if (next.id != current.id || next.data != current.data || next.text != current.text ||
        next.value1 != current.value1 || next.value2 != current.value2 || next.resetReplyData != current.resetReplyData)
        return false;

    for (size_t k = 0; k < CommandRequest::paramCount; ++k)
    {
        const bool isValue = (command.coalesceValueParams >> k) & 1;
        if (!isValue && next.params[k] != current.params[k])
            return false;
    }
    return true;
}

bool CommandManager::mergeIntoQueued(const Command& command, const CommandRequest& request, CommandRequest& replaced)
{
    for (uint64_t k = writeIndex; k != readIndex;)
    {
        k = (k + ringSize - 1) % ringSize;
        auto& queued = ring[k];
        const Command* queuedCommand = findCommand(queued.id);
        if (queuedCommand == &command)
        {
            if (!supersedes(command, queued, request))
                return false;
            replaced = std::move(queued);
            queued = request;
            return true;
        }
        // Never past a request of another group, nor one that a caller waits for.
        if (queuedCommand == nullptr || queuedCommand->mergeGroup != command.mergeGroup || !queued.promise ||
            queued.promise->awaited)
            return false;
    }
    return false;
}

uint64_t CommandManager::nextToRun()
{
    // A paced request goes ahead of the requests of its group's other commands before it.
    const Command* head = findCommand(ring[readIndex].id);
    if (head == nullptr || head->mergeGroup == 0 || head->paceAnswer)
        return readIndex;
    for (uint64_t k = readIndex; k != writeIndex; k = (k + 1) % ringSize)
    {
        const auto& queued = ring[k];
        const Command* queuedCommand = findCommand(queued.id);
        if (queuedCommand == nullptr || queuedCommand->mergeGroup != head->mergeGroup || !queued.promise ||
            queued.promise->awaited)
            break;
        if (queuedCommand->paceAnswer)
            return k;
    }
    return readIndex;
}

CommandRequest CommandManager::takeAt(uint64_t index)
{
    CommandRequest taken = std::move(ring[index]);
    for (uint64_t k = index; k != readIndex;)
    {
        const uint64_t before = (k + ringSize - 1) % ringSize;
        ring[k] = std::move(ring[before]);
        k = before;
    }
    readIndex = (readIndex + 1) % ringSize;
    return taken;
}

bool CommandManager::waitForPace(const Command& next)
{
    std::unique_lock<std::mutex> lock(paceMutex);
    const bool owedToGroup = pacedCommand != nullptr && pacedCommand->mergeGroup == next.mergeGroup;
    if (pacedCommand != nullptr && (next.paceAnswer || owedToGroup))
    {
        // The answer is due within about the link's round trip: watched awake for that long, since on a
        // busy machine a woken thread may get its turn only after a time slice of others. Meanwhile the
        // answer's thread sends the paced request itself when one is next (takeWaitingPaced).
        const auto awakeUntil = std::min(paceDeadline, std::chrono::steady_clock::now() + paceWatch);
        pacedMaySend = true;
        handedOver = false;
        lock.unlock();
        while (paceOwed && !handedOver && !stopping && std::chrono::steady_clock::now() < awakeUntil)
        {
        }
        lock.lock();
        paceChanged.wait_until(lock, paceDeadline,
                               [this] { return pacedCommand == nullptr || handedOver || stopping; });
        pacedMaySend = false;
        // The answer's thread sent the paced request and now owes its answer.
        if (handedOver)
            return true;
        pacedCommand = nullptr;
        paceOwed = false;
    }
    if (next.paceAnswer || next.mergeGroup != graceGroup)
        return false;

    // Once the pedal answered, the group's other requests give the next paced one as long again to come.
    // While paced requests come in steps and this one might not be answered before the next step is due
    // (after the shorter of the last two), it waits for that step too, as long as one and a half of the
    // longer after its time, for steps vary on a busy machine: else the step, maybe a sweep's last,
    // would wait for its answer.
    auto until = graceUntil;
    const auto now = std::chrono::steady_clock::now();
    // Without a step meanwhile, the run begins once the grace is over.
    const auto runBegins = std::max(now, graceUntil);
    const auto limit = std::chrono::milliseconds(paceLimitMs.load());
    const auto isStep = [limit](std::chrono::steady_clock::duration d)
    { return d > std::chrono::steady_clock::duration::zero() && d < limit; };
    const auto lastQueued = pacedQueuedAt[2];
    const auto step = lastQueued - pacedQueuedAt[1];
    const auto stepBefore = pacedQueuedAt[1] - pacedQueuedAt[0];
    if (isStep(step))
    {
        const auto shorter = isStep(stepBefore) ? std::min(step, stepBefore) : step;
        const auto longer = isStep(stepBefore) ? std::max(step, stepBefore) : step;
        if (runBegins + otherRunTime > lastQueued + shorter)
            until = std::max(until, lastQueued + longer + longer * 3 / 2);
    }
    {
        // A paced request queued before now is the worker's own; one queued from here on is sent by the
        // queuing thread, or, when it cannot be, ends the wait (pacedQueued), so the two never race.
        std::lock_guard<std::mutex> queueLock(queueMutex);
        for (uint64_t k = readIndex; k != writeIndex; k = (k + 1) % ringSize)
            if (const Command* queued = findCommand(ring[k].id);
                queued != nullptr && queued->paceAnswer && queued->mergeGroup == next.mergeGroup)
                return false;
    }
    pacedMaySend = true;
    holdingForStep = true;
    pacedQueued = false;
    handedOver = false;
    paceChanged.wait_until(lock, until, [this] { return stopping || handedOver || pacedQueued; });
    pacedMaySend = false;
    holdingForStep = false;
    return handedOver;
}

void CommandManager::notePaceAnswer(const juce::MidiMessage& message)
{
    PacedSend send;
    {
        std::lock_guard<std::mutex> lock(paceMutex);
        if (pacedCommand == nullptr || !pacedCommand->paceAnswer(pacedSend, message))
            return;
        const auto now = std::chrono::steady_clock::now();
        graceGroup = pacedCommand->mergeGroup;
        graceUntil = now + (now - paceSentAt);
        pacedCommand = nullptr;
        paceOwed = false;
        // The worker waiting, or not yet woken for it: the next paced request leaves from here.
        if (!stopping && takeWaitingPaced(send) && pacedMaySend)
            handedOver = true;
    }
    paceChanged.notify_all();
    sendTakenPaced(send);
}

bool CommandManager::takeWaitingPaced(PacedSend& send, bool runEnding)
{
    Command* command = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (readIndex == writeIndex)
            return false;
        // Not past a request the worker has under way.
        if (workerBusy && !runEnding)
            return false;
        const uint64_t index = nextToRun();
        command = findCommand(ring[index].id);
        // The queue's head once this one is taken: a request the worker would skip stays with it.
        const uint64_t head = index == readIndex ? (index + 1) % ringSize : readIndex;
        if (command == nullptr || !command->paceAnswer || !command->noReplyExpected ||
            (ring[index].promise && ring[index].promise->cancelled) ||
            (head != writeIndex && supersedes(*command, ring[index], ring[head])))
            return false;
        send.request = takeAt(index);
        ++working;
    }

    // The run's messages expect no reply: the run ends with them. The answer is owed from here, so the
    // worker starts nothing of the group until it came, and no other thread takes a paced request.
    if (send.request.promise)
        send.request.promise->started = true;
    // Each message a fresh element: juce::MidiMessage's move assignment loses the storage of the
    // message it overwrites. The last one is empty, or was not sent because the manager stops.
    send.messages.push_back(command->begin(send.request));
    send.request.block.reset();
    while (!stopping && !Command::isEmptyMessage(send.messages.back()))
    {
        owePace(*command, send.messages.back());
        bool isLast = false;
        send.messages.push_back(command->getNextMessage(isLast));
    }
    send.messages.pop_back();
    if (command->getStatus() == CommandState::Processing)
        command->abort();
    command->queuedRequest.block.reset();
    send.state = command->getStatus() == CommandState::Completed ? CommandState::Completed : CommandState::Error;
    send.taken = true;
    return true;
}

void CommandManager::sendTakenPaced(PacedSend& send)
{
    if (!send.taken)
        return;
    for (const auto& message : send.messages)
        sendFromInput(message);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        --working;
    }
    fulfil(send.request, send.state);
}

void CommandManager::processQueue()
{
    juce::Thread::setCurrentThreadName("Command Worker");

    while (!stopping)
    {
        // A caller that waited for the command just run usually queues its next request at once: stay
        // awake a moment for it rather than needing a wake-up.
        // (Not by yielding: on a busy machine a thread that yields waits longer than one woken up.)
        // Watched without the queue's lock, which the caller's enqueue would otherwise have to wait for.
        // A request queued while the last command ran needs no watch at all.
        newRequest = false;
        if (isQueueEmpty())
        {
            const auto awakeUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (!newRequest.exchange(false) && !stopping && std::chrono::steady_clock::now() < awakeUntil)
            {
            }
        }
        if (isQueueEmpty())
        {
            ++idleWaitsBegun;
            if (wakeUp.wait(idleWaitMs) == 1)
                continue;
        }

        const Command* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (readIndex == writeIndex)
                continue;
            next = findCommand(ring[nextToRun()].id);
        }
        // Meanwhile later requests merge into the waiting one; a paced request that comes goes first.
        if (next != nullptr && (next->paceAnswer || next->mergeGroup != 0) && waitForPace(*next))
            continue;

        CommandRequest current;
        Command* command = nullptr;
        bool superseded = false;
        {
            // Another thread may have taken the request waitForPace was for, or sent a paced one since:
            // the request now next is looked at afresh, and one that waits for that answer is not
            // taken until it came.
            std::lock_guard<std::mutex> paceLock(paceMutex);
            std::lock_guard<std::mutex> lock(queueMutex);
            if (readIndex == writeIndex)
                continue;
            const uint64_t index = nextToRun();
            const Command* toRun = findCommand(ring[index].id);
            if (toRun != next)
                continue;
            if (toRun != nullptr && pacedCommand != nullptr &&
                (toRun->paceAnswer || (toRun->mergeGroup != 0 && toRun->mergeGroup == pacedCommand->mergeGroup)))
                continue;
            current = takeAt(index);
            ++working;
            workerBusy = true;

            command = findCommand(current.id);
            if (command != nullptr && readIndex != writeIndex)
                superseded = supersedes(*command, current, ring[readIndex]);
        }

        if (command == nullptr)
            fulfil(current, CommandState::Error);
        else if (current.promise && current.promise->cancelled)
            fulfil(current, CommandState::Timeout);
        else if (superseded)
            fulfil(current, CommandState::Completed);
        else if (current.prepare && !current.prepare(current))
            fulfil(current, CommandState::Error);
        else if (command->mergeGroup != 0 && !command->paceAnswer)
        {
            const auto began = std::chrono::steady_clock::now();
            runCommand(*command, current);
            std::lock_guard<std::mutex> lock(paceMutex);
            otherRunTime = std::chrono::steady_clock::now() - began;
        }
        else
            runCommand(*command, current);

        std::lock_guard<std::mutex> lock(queueMutex);
        --working;
        workerBusy = false;
    }
}

void CommandManager::runCommand(Command& command, CommandRequest& current)
{
    if (current.promise)
        current.promise->started = true;

    openRun();
    const auto first = command.begin(current);
    // The run holds its block from here: a handler that lets it go lets it go for good, before the
    // caller hears of the end.
    current.block.reset();

    // Follow-ups of the previous command leave first. Nothing new can join them meanwhile: they are
    // only handed over for the running command, and there is none.
    {
        std::unique_lock<std::mutex> lock(sendQueueMutex);
        sendCondition.wait(lock, [this] { return servingTicket == nextTicket; });
    }

    {
        // Set only now that begin has reset the command; replies wait on the lock until the batch of
        // back-to-back requests is out.
        std::lock_guard<std::recursive_mutex> lock(routeMutex);
        running = &command;
        runningRequest = current;
        if (stopping)
            command.abort();
        // Each request is a fresh object: juce::MidiMessage's move assignment loses the storage of the
        // message it overwrites.
        if (!stopping && !Command::isEmptyMessage(first))
        {
            sendFromWorker(command, first);
            while (!command.stepwise)
            {
                bool isLast = false;
                const auto next = command.getNextMessage(isLast);
                if (stopping || Command::isEmptyMessage(next))
                    break;
                sendFromWorker(command, next);
            }
        }
    }

    awaitRunEnd();
    // The input thread may have gone on to later requests meanwhile, each told of its end but the last.
    CommandRequest last;
    auto state = CommandState::Error;
    {
        std::lock_guard<std::recursive_mutex> lock(routeMutex);
        auto* lastCommand = running.exchange(nullptr);
        state = lastCommand->getStatus();
        last = std::move(runningRequest);
        runningRequest = CommandRequest();
        // What the run kept for its handler goes with the run, also after a time-out or an abort.
        lastCommand->queuedRequest.block.reset();
    }

    if (state != CommandState::Completed && state != CommandState::Timeout)
        state = CommandState::Error;
    // A run that ended on handing its last request to the sender is done once that request is out.
    {
        std::unique_lock<std::mutex> lock(sendQueueMutex);
        sendCondition.wait(lock, [this] { return servingTicket == nextTicket || senderStopping; });
    }
    current.block.reset();
    last.block.reset();
    fulfil(last, state);
}

void CommandManager::openRun()
{
    std::lock_guard<std::mutex> lock(runMutex);
    ++runNumber;
    runBegan = std::chrono::steady_clock::now();
    runEnded = false;
}

void CommandManager::awaitRunEnd()
{
    using Clock = std::chrono::steady_clock;
    // Under runMutex. A run the input thread began meanwhile has its own time.
    const auto runDeadline = [this]
    { return runBegan + std::chrono::milliseconds(std::max(commandTimeoutMs.load(), 0)); };
    std::unique_lock<std::mutex> lock(runMutex);
    for (;;)
    {
        if (runChanged.wait_until(lock, runDeadline(), [this] { return runEnded; }))
            return;
        if (Clock::now() < runDeadline())
            continue;

        // Under the route lock, so that no reply completes the run, or begins the next, meanwhile.
        lock.unlock();
        {
            std::lock_guard<std::recursive_mutex> routeLock(routeMutex);
            std::lock_guard<std::mutex> runLock(runMutex);
            if (!runEnded && Clock::now() >= runDeadline())
            {
                if (auto* command = running.load())
                {
                    auto expected = CommandState::Processing;
                    command->status.compare_exchange_strong(expected, CommandState::Timeout);
                }
                runEnded = true;
            }
        }
        lock.lock();
    }
}

void CommandManager::noteRunEnd(Command& command)
{
    {
        std::lock_guard<std::mutex> lock(runMutex);
        // An end of a command that no longer runs (aborted late) is no end of the run under way.
        if (&command != running.load())
            return;
        if (endHolder == std::this_thread::get_id())
        {
            endHeld = true;
            return;
        }
        runEnded = true;
    }
    runChanged.notify_all();
}

void CommandManager::holdRunEnds()
{
    std::lock_guard<std::mutex> lock(runMutex);
    endHolder = std::this_thread::get_id();
    endHeld = false;
    heldRun = runNumber;
}

void CommandManager::releaseRunEnds()
{
    {
        std::lock_guard<std::mutex> lock(runMutex);
        endHolder = std::thread::id();
        const bool held = endHeld;
        endHeld = false;
        // Not when a next run began meanwhile: from here, or by the worker after a time-out.
        if (!held || runNumber != heldRun)
            return;
        runEnded = true;
    }
    runChanged.notify_all();
}

void CommandManager::startNextFromInput(const Command& ended)
{
    // Paced commands and their groups keep the worker's own pacing and merging.
    if (stopping || ended.mergeGroup != 0 || ended.paceAnswer)
        return;
    {
        // The worker would wait for earlier sends to leave first; the input thread never waits.
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        if (senderStopping || !pendingSends.empty() || servingTicket != nextTicket)
            return;
    }

    Command* command = nullptr;
    CommandRequest next;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (readIndex == writeIndex)
            return;
        const auto& head = ring[readIndex];
        command = findCommand(head.id);
        // Only a stepwise request: it begins without a handler, and its replies lead it on.
        if (command == nullptr || command->mergeGroup != 0 || command->paceAnswer || !command->stepwise ||
            command->responses.empty() || command->noReplyExpected || !head.promise || head.promise->cancelled)
            return;
        const auto after = (readIndex + 1) % ringSize;
        if (after != writeIndex && supersedes(*command, head, ring[after]))
            return;
        next = takeAt(readIndex);
    }

    if (next.prepare && !next.prepare(next))
    {
        fulfil(next, CommandState::Error);
        return;
    }
    next.promise->started = true;
    openRun();
    running = command;
    const auto first = command->begin(next);
    next.block.reset();
    runningRequest = std::move(next);
    if (!Command::isEmptyMessage(first))
        sendFromInput(first);
}

void CommandManager::sendFromWorker(const Command& command, const juce::MidiMessage& message)
{
    if (command.paceAnswer)
    {
        // Owed before it leaves: the answer may come back before execute returns.
        std::lock_guard<std::mutex> lock(paceMutex);
        owePace(command, message);
    }
    execute(message, false);
}

void CommandManager::owePace(const Command& command, const juce::MidiMessage& message)
{
    pacedCommand = &command;
    paceOwed = true;
    pacedSend = message;
    paceSentAt = std::chrono::steady_clock::now();
    paceDeadline = paceSentAt + std::chrono::milliseconds(paceLimitMs.load());
}

void CommandManager::execute(const juce::MidiMessage& message, bool async)
{
    if (async)
    {
        {
            std::lock_guard<std::mutex> lock(sendQueueMutex);
            if (senderStopping)
                return;
            pendingSends.emplace_back(nextTicket++, message);
        }
        sendCondition.notify_all();
        return;
    }

    {
        std::unique_lock<std::mutex> lock(sendQueueMutex);
        const uint64_t ticket = nextTicket++;
        sendCondition.wait(lock, [this, ticket] { return servingTicket == ticket; });
    }
    sendNow(message);
    {
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        ++servingTicket;
    }
    sendCondition.notify_all();
}

void CommandManager::sendFromInput(const juce::MidiMessage& message)
{
    {
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        if (senderStopping)
            return;
        // The input thread never waits for a turn: behind another send, the sender takes it.
        if (!pendingSends.empty() || servingTicket != nextTicket)
        {
            pendingSends.emplace_back(nextTicket++, message);
            sendCondition.notify_all();
            return;
        }
        ++nextTicket;
    }
    // The line is free: no other thread needs to wake for the next step to leave.
    sendNow(message);
    {
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        ++servingTicket;
    }
    sendCondition.notify_all();
}

void CommandManager::processSends()
{
    juce::Thread::setCurrentThreadName("Command Sender");

    std::unique_lock<std::mutex> lock(sendQueueMutex);
    for (;;)
    {
        sendCondition.wait(lock,
                           [this]
                           {
                               return (!pendingSends.empty() && pendingSends.front().first == servingTicket) ||
                                      (senderStopping && pendingSends.empty());
                           });
        if (pendingSends.empty())
            return;

        const auto message = std::move(pendingSends.front().second);
        pendingSends.pop_front();
        lock.unlock();
        sendNow(message);
        lock.lock();
        ++servingTicket;
        sendCondition.notify_all();
    }
}

void CommandManager::sendNow(const juce::MidiMessage& message)
{
    std::lock_guard<std::mutex> lock(delegateMutex);
    try
    {
        bool sent = false;
        call(
            [&](CommandDelegate*& delegate)
            {
                if (!sent)
                {
                    sent = true;
                    delegate->sendMidiMessage(message);
                }
            });
    }
    catch (const std::exception&)
    {
        addException(std::current_exception());
    }
    catch (...)
    {
        addError("ERROR sending MIDI message: unknown exception");
    }
}

bool CommandManager::addListener(CommandDelegate* delegate)
{
    std::lock_guard<std::mutex> lock(delegateMutex);
    return ThreadSafeBroadcaster<CommandDelegate*>::addListener(delegate);
}

bool CommandManager::removeListener(CommandDelegate* delegate)
{
    std::lock_guard<std::mutex> lock(delegateMutex);
    return ThreadSafeBroadcaster<CommandDelegate*>::removeListener(delegate);
}

void CommandManager::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    if (message.isMidiClock())
        return;
    notePaceAnswer(message);

    // What the handlers tell their listeners is delivered as this ends, with no lock of ours held.
    const NotificationDeferral deferral;
    const Command* runningCommand = nullptr;
    // The caller of a run this reply completed, told once the lock is released: the worker, woken by
    // the run's end, needs the lock to drop the command and take the next request.
    std::shared_ptr<RequestPromise> completed;
    bool handled = false;
    bool held = false;
    {
        std::lock_guard<std::recursive_mutex> lock(routeMutex);
        auto* command = running.load();
        runningCommand = command;

        // A command that ended (finished, timed out, aborted) takes nothing more: late replies go on.
        if (command != nullptr && command->getStatus() == CommandState::Processing)
        {
            holdRunEnds();
            held = true;
            bool done = false;
            if (command->handleMessage(message, done))
            {
                handled = true;
                // A run its handler ended (aborted on a refusal) sends nothing more: the answer to a
                // stray step would be taken by the next command for its own.
                if (!done && command->stepwise && command->getStatus() == CommandState::Processing)
                {
                    bool isLast = false;
                    const auto next = command->getNextMessage(isLast);
                    if (!Command::isEmptyMessage(next))
                    {
                        sendFromInput(next);
                        if (isLast && command->shouldFinishAfterSend())
                            command->finish();
                    }
                }
                // A reply that completed the run: the caller hears so from here, without waiting for the
                // worker to wake first (the worker's own fulfilment then changes nothing). A run that
                // ends on a send still has that send to make, and is left to the worker.
                if (done && command->getStatus() == CommandState::Completed)
                {
                    // What the run kept for its handler is let go before the caller hears of the end.
                    command->queuedRequest.block.reset();
                    completed = command->queuedRequest.promise;
                    // The line goes on to the next request before anyone wakes for this one's end.
                    startNextFromInput(*command);
                    if (command->mergeGroup != 0 && !command->paceAnswer)
                    {
                        // A step that waited for this run of its group, maybe a sweep's last.
                        PacedSend send;
                        {
                            std::lock_guard<std::mutex> paceLock(paceMutex);
                            if (pacedCommand == nullptr && !stopping)
                                takeWaitingPaced(send, true);
                        }
                        sendTakenPaced(send);
                    }
                }
            }
        }
    }
    // The worker hears of an end only now, and not at all when the next run went on from here.
    if (held)
        releaseRunEnds();
    if (completed)
        completed->fulfil(CommandState::Completed);
    if (handled)
        return;

    for (auto& listener : listenerCommands)
    {
        bool done = false;
        if (listener.handleMessage(message, done))
            return;
    }

    logUnhandled(message, runningCommand);
}

void CommandManager::logUnhandled(const juce::MidiMessage& message, const Command* command) const
{
    const std::string commandName = command != nullptr ? command->name : std::string();

    if (message.isSysEx())
    {
        if (message.getSysExDataSize() >= 17)
            debugLog("Undefined sysEx MIDI message processing cmd <%s>: %d bytes", commandName.c_str(),
                     message.getSysExDataSize());
        else
            debugLog("Undefined sysEx MIDI message processing cmd <%s>: %s", commandName.c_str(),
                     message.getDescription().toRawUTF8());
        return;
    }

    debugLog("Received undefined MIDI message: %s\n\tisProgramChange: %d, isMeta: %d, isController: %d",
             message.getDescription().toRawUTF8(), message.isProgramChange() ? 1 : 0, message.isMetaEvent() ? 1 : 0,
             message.isController() ? 1 : 0);
}
