/*
 * Plays the pedal at the far end of a virtual MIDI connection. A message from the application is
 * logged, checked against the faults, then answered by an error fault, a script or the command
 * handler, and its replies are scheduled on a modelled link by deliver. The methods that imitate
 * someone using the pedal change the state first and send their messages through the same deliver.
 * Received messages, scripts, faults, link and pedal state have a mutex each, and the code here
 * releases one before it takes another, which rules out lock-order deadlocks between them.
 */
#include "standins/SimulatedPedal.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

namespace
{
using Clock = std::chrono::steady_clock;

// Removing 2 bytes from F0 52 00 6E 00 00 F7 leaves F0 52 00 6E F7. Messages that are not system
// exclusive come back unchanged.
MidiBytes shortened(const MidiBytes& message, size_t removedBytes)
{
    if (message.size() < 2 || message.front() != 0xF0)
        return message;
    // F0 stays, and so does F7 after whatever is left of the body.
    const size_t body = message.size() - 2;
    // Capping the removal at the body length keeps the subtraction from wrapping; at worst F0 F7
    // is left.
    MidiBytes cut(message.begin(),
                  message.begin() + 1 + static_cast<std::ptrdiff_t>(body - std::min(body, removedBytes)));
    cut.push_back(0xF7);
    return cut;
}
} // namespace

SimulatedPedal::Fault SimulatedPedal::Fault::answeringError(MessagePattern request, int code)
{
    Fault fault;
    fault.request = std::move(request);
    fault.action = Action::answerError;
    fault.code = code;
    return fault;
}

SimulatedPedal::Fault SimulatedPedal::Fault::droppingReplies(MessagePattern request)
{
    Fault fault;
    fault.request = std::move(request);
    fault.action = Action::dropReplies;
    return fault;
}

SimulatedPedal::Fault SimulatedPedal::Fault::delayingReplies(MessagePattern request, int delayMs)
{
    Fault fault;
    fault.request = std::move(request);
    fault.action = Action::delayReplies;
    fault.delayMs = delayMs;
    return fault;
}

SimulatedPedal::Fault SimulatedPedal::Fault::shorteningReplies(MessagePattern request, size_t removedBytes)
{
    Fault fault;
    fault.request = std::move(request);
    fault.action = Action::shortenReplies;
    fault.removedBytes = removedBytes;
    return fault;
}

// The duration travels in delayMs. Zero or less stalls until resume or clearFaults.
SimulatedPedal::Fault SimulatedPedal::Fault::stalling(MessagePattern request, int durationMs)
{
    Fault fault;
    fault.request = std::move(request);
    fault.action = Action::stall;
    fault.delayMs = durationMs;
    return fault;
}

SimulatedPedal::Fault SimulatedPedal::Fault::unplugging(MessagePattern request)
{
    Fault fault;
    fault.request = std::move(request);
    fault.action = Action::unplug;
    return fault;
}

// Counts only requests that match this fault's pattern, starting at 1. With
// atRequest(3).forRequests(2) the third and fourth matches fire, unless a fault added earlier
// claims one of them.
SimulatedPedal::Fault& SimulatedPedal::Fault::atRequest(int n)
{
    onRequest = n;
    return *this;
}

// Zero or less means no limit.
SimulatedPedal::Fault& SimulatedPedal::Fault::forRequests(int count)
{
    times = count;
    return *this;
}

SimulatedPedal::LinkModel SimulatedPedal::LinkModel::usbMidi()
{
    return {1.0, 100000.0};
}

SimulatedPedal::SimulatedPedal(VirtualMidiBackend& midiBackend) : SimulatedPedal(midiBackend, makeDemoSetup())
{
}

SimulatedPedal::SimulatedPedal(VirtualMidiBackend& midiBackend, PedalState initialState)
    : backend(midiBackend), state(std::move(initialState))
{
    // Comes after the state is in place, since the backend can call into this object from here on.
    // It is given a bare pointer, so the destructor has to detach, and the backend must outlive
    // the pedal.
    backend.attachDevice(this);
}

SimulatedPedal::~SimulatedPedal()
{
    backend.detachDevice(this);
}

PedalState SimulatedPedal::makeDemoSetup()
{
    return pedalsetup::build(pedalsetup::Options());
}

PedalState SimulatedPedal::makeSetup(const pedalsetup::Options& options)
{
    return pedalsetup::build(options);
}

int SimulatedPedal::addScript(Script script)
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    // Ids are not reused, even after clearScripts, so a stale id cannot remove a newer script.
    const int id = nextScriptId++;
    scripts.push_back({id, std::move(script)});
    return id;
}

int SimulatedPedal::replyTo(MessagePattern trigger, std::vector<MidiBytes> replies, int delayMs, int times)
{
    Script script;
    script.trigger = std::move(trigger);
    script.replies = std::move(replies);
    script.delayMs = delayMs;
    script.times = times;
    return addScript(std::move(script));
}

int SimulatedPedal::ignore(MessagePattern trigger, int times)
{
    // A script without replies still takes the request, so the command handler does not run and
    // the pedal state stays as it was.
    return replyTo(std::move(trigger), {}, 0, times);
}

void SimulatedPedal::removeScript(int id)
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    scripts.erase(std::remove_if(scripts.begin(), scripts.end(), [id](const ActiveScript& s) { return s.id == id; }),
                  scripts.end());
}

void SimulatedPedal::clearScripts()
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    scripts.clear();
}

int SimulatedPedal::addFault(Fault fault)
{
    std::lock_guard<std::mutex> lock(faultMutex);
    const int id = nextFaultId++;
    faults.push_back({id, std::move(fault)});
    return id;
}

void SimulatedPedal::removeFault(int id)
{
    std::lock_guard<std::mutex> lock(faultMutex);
    faults.erase(std::remove_if(faults.begin(), faults.end(), [id](const ActiveFault& f) { return f.id == id; }),
                 faults.end());
}

void SimulatedPedal::clearFaults()
{
    std::lock_guard<std::mutex> lock(faultMutex);
    faults.clear();
    // Unlike removeFault, this also ends a stall that is already running.
    stalled = false;
}

int SimulatedPedal::getFaultHits(int id) const
{
    std::lock_guard<std::mutex> lock(faultMutex);
    for (const auto& f : faults)
        if (f.id == id)
            return f.hits;
    // Also the result for a fault that has been removed, so read the hits before removing it.
    return 0;
}

void SimulatedPedal::resume()
{
    std::lock_guard<std::mutex> lock(faultMutex);
    // The faults stay registered, so a stalling fault with hits left can stall the pedal again.
    stalled = false;
}

bool SimulatedPedal::isStalled() const
{
    std::lock_guard<std::mutex> lock(faultMutex);
    // The flag stays set after the time runs out, until the next request clears it, so the clock
    // has to be asked too.
    return stalled && Clock::now() < stallEnds;
}

void SimulatedPedal::setLinkModel(LinkModel model)
{
    std::lock_guard<std::mutex> lock(linkMutex);
    link = model;
}

SimulatedPedal::LinkStats SimulatedPedal::getLinkStats() const
{
    std::lock_guard<std::mutex> lock(linkMutex);
    return linkStats;
}

void SimulatedPedal::resetLinkStats()
{
    std::lock_guard<std::mutex> lock(linkMutex);
    // Clears the counters only; messages already queued still occupy the link.
    linkStats = LinkStats();
}

void SimulatedPedal::sendUnsolicited(const MidiBytes& message, int delayMs)
{
    deliver({message}, delayMs);
}

void SimulatedPedal::sendParameterChange(uint8_t module, uint8_t param, uint32_t value, uint8_t origin)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // The change starts at the pedal, so answers that applying it would give to a request are
        // discarded. Only the parameter message below is sent.
        std::vector<MidiBytes> ignoredAnswers;
        pedalcommands::applyParameter(state, origin, module, param, value, ignoredAnswers);
    }
    deliver({pedalcommands::parameterMessage(origin, module, param, value)});
}

bool SimulatedPedal::selectPatchOnPedal(uint32_t index)
{
    std::vector<MidiBytes> messages;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // A refused index sends nothing.
        if (!pedalcommands::selectPatch(state, index))
            return false;
        messages = pedalcommands::selectionMessages(state, index);
    }
    deliver(messages);
    return true;
}

void SimulatedPedal::sendEditBufferDump()
{
    MidiBytes dump;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Built under the lock so that the dump shows one consistent state, and delivered after
        // the lock is released.
        dump = pedalcommands::editBufferDump(state);
    }
    deliver({dump});
}

void SimulatedPedal::sendPatchDump(uint32_t index)
{
    MidiBytes dump;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        dump = pedalcommands::patchDataMessage(state, index);
    }
    deliver({dump});
}

bool SimulatedPedal::storeEditBufferOnPedal(uint32_t index)
{
    MidiBytes dump;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (index >= state.layout.patchCount)
            return false;
        // Storing to index 5 with four patches present grows the list to six and leaves patch 4
        // empty.
        if (state.patches.size() <= index)
            state.patches.resize(index + 1);
        state.patches[index] = pedalcommands::sizedBlock(state, state.editBuffer);
        dump = pedalcommands::patchDataMessage(state, index);
    }
    deliver({dump});
    return true;
}

void SimulatedPedal::enterTunerOnPedal()
{
    editState([](PedalState& s) { s.tunerActive = true; });
    deliver({pedalwire::pedalMessage({0x64, 0x0B})});
}

void SimulatedPedal::leaveTunerOnPedal()
{
    editState([](PedalState& s) { s.tunerActive = false; });
    deliver({pedalwire::pedalMessage({0x64, 0x0C})});
}

void SimulatedPedal::sendTunerData(uint8_t note, uint8_t meter)
{
    editState(
        [&](PedalState& s)
        {
            // State and message use the same 7-bit mask, so they agree: a note of 200 is stored
            // and sent as 72.
            s.tunerNote = note & 0x7F;
            s.tunerMeter = meter & 0x7F;
        });
    deliver({{0xB0, 0x62, static_cast<uint8_t>(note & 0x7F)}, {0xB0, 0x63, static_cast<uint8_t>(meter & 0x7F)}});
}

std::vector<MidiBytes> SimulatedPedal::getReceived() const
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    return received;
}

std::vector<std::chrono::steady_clock::time_point> SimulatedPedal::getReceivedTimes() const
{
    // Entries line up with getReceived by index, as long as no message or clear comes between the
    // two calls.
    std::lock_guard<std::mutex> lock(receivedMutex);
    return receivedTimes;
}

size_t SimulatedPedal::getNumReceived() const
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    return received.size();
}

size_t SimulatedPedal::countReceived(const MessagePattern& pattern) const
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(), [&](const MidiBytes& m) { return pattern.matches(m); }));
}

void SimulatedPedal::clearReceived()
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    received.clear();
    receivedTimes.clear();
    // Tells a running waitForMessage that its scan position no longer fits the log.
    ++clears;
}

// Messages already in the log count too, so a reply that came before the call is not missed.
// Returns the earliest match, or nothing on timeout.
std::optional<MidiBytes> SimulatedPedal::waitForMessage(const MessagePattern& pattern, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(receivedMutex);
    std::optional<MidiBytes> found;
    // Each wake-up looks only at what arrived since the previous one.
    size_t scanned = 0;
    auto clearsSeen = clears;
    receivedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&]
                             {
                                 // The size alone would not reveal a clear: with five messages
                                 // scanned, a clear followed by six new ones before the wake-up
                                 // would skip the first five.
                                 if (clears != clearsSeen)
                                 {
                                     clearsSeen = clears;
                                     scanned = 0;
                                 }
                                 for (; scanned < received.size() && !found; ++scanned)
                                     if (pattern.matches(received[scanned]))
                                         found = received[scanned];
                                 return found.has_value();
                             });
    return found;
}

bool SimulatedPedal::waitForNumReceived(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(receivedMutex);
    // Counts from the last clearReceived, and returns at once if enough messages are already
    // there.
    return receivedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return received.size() >= count; });
}

PedalState SimulatedPedal::getState() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state;
}

void SimulatedPedal::setState(PedalState newState)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state = std::move(newState);
    // Progress belongs to exchanges begun on the old state, so it starts afresh with the new one.
    progress = pedalcommands::Progress();
}

void SimulatedPedal::editState(const std::function<void(PedalState&)>& edit)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Runs with stateMutex held, so the function must not call methods of this object that lock
    // it, such as getState; that would deadlock.
    edit(state);
}

std::optional<MidiBytes> SimulatedPedal::getFlashFile(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    const auto found = state.flash.files.find(name);
    // A missing file gives nullopt, which stays distinct from a file that exists but is empty.
    if (found == state.flash.files.end())
        return std::nullopt;
    return found->second;
}

void SimulatedPedal::messageFromApplication(const juce::MidiMessage& message)
{
    messageFromApplication(message, Clock::now());
}

void SimulatedPedal::messageFromApplication(const juce::MidiMessage& message, Clock::time_point sentAt)
{
    const auto request = pedalwire::toBytes(message);
    {
        std::lock_guard<std::mutex> lock(receivedMutex);
        // Logged before faults are looked at, so requests that get dropped, stalled or answered
        // with an error are still counted.
        received.push_back(request);
        receivedTimes.push_back(sentAt);
    }
    receivedChanged.notify_all();

    const auto fault = takeFault(request);
    if (fault && fault->action == Fault::Action::unplug)
    {
        // No mutex is held here, so the backend may call back into this object. The request itself
        // gets no reply.
        backend.unplug();
        return;
    }
    // Covers the request that starts a stall and those arriving during it. Neither reaches a
    // script or a handler.
    if (fault && fault->action == Fault::Action::stall)
        return;

    std::vector<MidiBytes> replies;
    int delayMs = 0;
    const auto* command = pedalcommands::find(request);
    // The order sets the priority. An error fault leaves the pedal state alone and does not use up
    // a script; a script in turn replaces the real handler. A request that none of the three takes
    // leaves the replies empty.
    if (fault && fault->action == Fault::Action::answerError)
    {
        replies.push_back(pedalcommands::errorReply(
            command ? command->errorForm : pedalcommands::ErrorForm::acknowledge, fault->code));
    }
    else if (auto script = takeScript(request))
    {
        replies = std::move(script->replies);
        delayMs = script->delayMs;
    }
    else if (command != nullptr)
    {
        replies = answer(*command, request);
    }

    // Tested only after the request was handled, so a state change has already happened: the reply
    // is lost, not the request.
    if (fault && fault->action == Fault::Action::dropReplies)
        return;
    // Adds to a script's own delay: 50 ms and 200 ms make 250 ms.
    if (fault && fault->action == Fault::Action::delayReplies)
        delayMs += fault->delayMs;
    if (fault && fault->action == Fault::Action::shortenReplies)
        for (auto& reply : replies)
            reply = shortened(reply, fault->removedBytes);

    deliver(replies, delayMs, sentAt);
}

void SimulatedPedal::connectionChanged(bool plugged)
{
    if (!plugged)
        return;
    std::lock_guard<std::mutex> lock(stateMutex);
    // Open file handles and a half-received bank selection end with the connection. This runs on
    // plugging in, so after an unplug they can still be seen in the state until then.
    state.flash.handles.clear();
    state.bankSelectMsb = 0;
    state.bankSelectLsb = 0;
    progress = pedalcommands::Progress();
}

std::optional<SimulatedPedal::Fault> SimulatedPedal::takeFault(const MidiBytes& request)
{
    std::lock_guard<std::mutex> lock(faultMutex);
    // Requests during a stall return here and do not advance the counters of any fault.
    if (stalled && Clock::now() < stallEnds)
        return Fault::stalling(MessagePattern::any());
    stalled = false;

    std::optional<Fault> chosen;
    // The loop goes on after a choice so that each matching fault counts the request, but only the
    // first one due is charged a hit.
    for (auto& active : faults)
    {
        if (!active.fault.request.matches(request))
            continue;
        ++active.seen;
        const bool due =
            active.seen >= active.fault.onRequest && (active.fault.times <= 0 || active.hits < active.fault.times);
        if (!due || chosen)
            continue;
        ++active.hits;
        chosen = active.fault;
    }

    if (chosen && chosen->action == Fault::Action::stall)
    {
        stalled = true;
        // The latest possible time stands for a stall without an end.
        stallEnds =
            chosen->delayMs > 0 ? Clock::now() + std::chrono::milliseconds(chosen->delayMs) : Clock::time_point::max();
    }
    return chosen;
}

std::optional<SimulatedPedal::Script> SimulatedPedal::takeScript(const MidiBytes& request)
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    // Searching from the back lets a newly added script override an older one with an overlapping
    // trigger.
    const auto newest = std::find_if(scripts.rbegin(), scripts.rend(),
                                     [&](const ActiveScript& s) { return s.script.trigger.matches(request); });
    if (newest == scripts.rend())
        return std::nullopt;

    // Copied because the erase below would destroy the original.
    auto chosen = newest->script;
    // With times at 2, the first use leaves 1 and the second removes the script. Zero or less is
    // not counted down, so such a script stays.
    if (newest->script.times > 0 && --newest->script.times == 0)
        scripts.erase(std::next(newest).base());
    // base() of a reverse iterator points one element further on, hence the std::next before it.
    return chosen;
}

std::vector<MidiBytes> SimulatedPedal::answer(const pedalcommands::Command& command, const MidiBytes& request)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    pedalcommands::Exchange exchange{state, progress, request, pedalcommands::argsOf(command, request), {}};
    try
    {
        // If the handler throws, replies gathered so far are discarded, but nothing here rolls
        // back changes it has already made to the state.
        command.handler(exchange);
    }
    catch (const std::out_of_range&)
    {
        // A request too short for its fields: a real pedal would not answer it either.
        return {};
    }
    return std::move(exchange.replies);
}

void SimulatedPedal::deliver(const std::vector<MidiBytes>& messages, int delayMs, std::optional<Clock::time_point> from)
{
    // Held for the whole batch, so messages delivered from another thread cannot slip in between.
    std::lock_guard<std::mutex> lock(linkMutex);
    // Replies are timed from when the request was sent, not from when handling it finished.
    const auto now = from.value_or(Clock::now());
    auto earliest = now + std::chrono::milliseconds(std::max(0, delayMs));
    for (const auto& message : messages)
    {
        auto due = earliest;
        double wireMs = 0.0;
        // With both settings at zero the link takes no time and linkFreeAt is left alone.
        if (link.replyDelayMs > 0.0 || link.bytesPerSecond > 0.0)
        {
            wireMs = link.replyDelayMs;
            if (link.bytesPerSecond > 0.0)
                wireMs += 1000.0 * static_cast<double>(message.size()) / link.bytesPerSecond;
            // A message waits until the link is free. At 1 ms delay and 100000 bytes per second a
            // 100-byte message takes 2 ms, so two of them sent at time 0 are due at 2 ms and 4 ms.
            const auto start = std::max(earliest, linkFreeAt);
            due =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(wireMs));
            linkFreeAt = due;
        }
        ++linkStats.messages;
        linkStats.bytes += message.size();
        // Counts time on the wire only, without the requested delay or the wait for a busy link.
        linkStats.wireMs += wireMs;
        backend.sendToApplicationAt(pedalwire::toMidiMessage(message), due);
        earliest = now;
    }
}
