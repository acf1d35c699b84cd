#include "standins/SimulatedPedal.h"

#include <algorithm>
#include <chrono>

using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

namespace
{
MessagePattern command(const MidiBytes& commandBytes)
{
    return MessagePattern::exactly(pedalwire::pedalMessage(commandBytes));
}

// F0 7E <device> 06 01 F7, for this pedal's device number or for all devices.
bool isIdentityRequest(const MidiBytes& m)
{
    return m.size() == 6 && m[0] == 0xF0 && m[1] == 0x7E && (m[2] == 0x00 || m[2] == 0x7F) && m[3] == 0x06 &&
           m[4] == 0x01 && m[5] == 0xF7;
}
} // namespace

// Every request the pedal understands, in one place.
std::vector<SimulatedPedal::Route> SimulatedPedal::buildRoutes()
{
    return {
        {MessagePattern::where(isIdentityRequest), &SimulatedPedal::answerIdentity},
        {command({0x52}), &SimulatedPedal::enterAsyncMode},
        {command({0x53}), &SimulatedPedal::exitAsyncMode},
        {command({0x50}), &SimulatedPedal::enterSyncMode},
        {command({0x51}), &SimulatedPedal::exitSyncMode},
        {command({0x57}), &SimulatedPedal::enableAudio},
        {command({0x56}), &SimulatedPedal::disableAudio},
        {command({0x64, 0x0F}), &SimulatedPedal::enableUi},
        {command({0x64, 0x0E}), &SimulatedPedal::disableUi},
    };
}

SimulatedPedal::SimulatedPedal(VirtualMidiBackend& midiBackend) : backend(midiBackend), routes(buildRoutes())
{
    backend.attachDevice(this);
}

SimulatedPedal::~SimulatedPedal()
{
    backend.detachDevice(this);
}

int SimulatedPedal::addScript(Script script)
{
    std::lock_guard<std::mutex> lock(scriptMutex);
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

void SimulatedPedal::sendUnsolicited(const MidiBytes& message, int delayMs)
{
    send(message, delayMs);
}

std::vector<MidiBytes> SimulatedPedal::getReceived() const
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    return received;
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
    ++clears;
}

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
    return receivedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return received.size() >= count; });
}

PedalState SimulatedPedal::getState() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state;
}

void SimulatedPedal::editState(const std::function<void(PedalState&)>& edit)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    edit(state);
}

void SimulatedPedal::messageFromApplication(const juce::MidiMessage& message)
{
    const auto request = pedalwire::toBytes(message);
    {
        std::lock_guard<std::mutex> lock(receivedMutex);
        received.push_back(request);
    }
    receivedChanged.notify_all();

    if (!runScript(request))
        dispatch(request);
}

bool SimulatedPedal::runScript(const MidiBytes& request)
{
    Script chosen;
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        const auto newest = std::find_if(scripts.rbegin(), scripts.rend(),
                                         [&](const ActiveScript& s) { return s.script.trigger.matches(request); });
        if (newest == scripts.rend())
            return false;

        chosen = newest->script;
        if (newest->script.times > 0 && --newest->script.times == 0)
            scripts.erase(std::next(newest).base());
    }

    for (size_t i = 0; i < chosen.replies.size(); ++i)
        send(chosen.replies[i], i == 0 ? chosen.delayMs : 0);
    return true;
}

void SimulatedPedal::dispatch(const MidiBytes& request)
{
    for (const auto& route : routes)
    {
        if (route.request.matches(request))
        {
            (this->*route.handler)(request);
            return;
        }
    }
}

void SimulatedPedal::send(const MidiBytes& message, int delayMs)
{
    backend.sendToApplication(pedalwire::toMidiMessage(message), delayMs);
}

void SimulatedPedal::answerIdentity(const MidiBytes&)
{
    const auto snapshot = getState();
    send(pedalwire::identityReply(snapshot.modelId, snapshot.firmwareVersion));
}

void SimulatedPedal::enterAsyncMode(const MidiBytes&)
{
    switchMode(&PedalState::asyncMode, true);
}

void SimulatedPedal::exitAsyncMode(const MidiBytes&)
{
    switchMode(&PedalState::asyncMode, false);
}

void SimulatedPedal::enterSyncMode(const MidiBytes&)
{
    switchMode(&PedalState::syncMode, true);
}

void SimulatedPedal::exitSyncMode(const MidiBytes&)
{
    switchMode(&PedalState::syncMode, false);
}

void SimulatedPedal::enableAudio(const MidiBytes&)
{
    switchMode(&PedalState::audioEnabled, true);
}

void SimulatedPedal::disableAudio(const MidiBytes&)
{
    switchMode(&PedalState::audioEnabled, false);
}

void SimulatedPedal::enableUi(const MidiBytes&)
{
    switchMode(&PedalState::uiEnabled, true);
}

void SimulatedPedal::disableUi(const MidiBytes&)
{
    switchMode(&PedalState::uiEnabled, false);
}

void SimulatedPedal::switchMode(bool PedalState::*mode, bool on)
{
    editState([&](PedalState& s) { s.*mode = on; });
    send(pedalwire::acknowledge(0));
}
