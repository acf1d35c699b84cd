/*
 * Keeps one input and one output port open under a shared name, passing incoming messages to the
 * listeners and outgoing ones to the output. Opening goes through the message thread, where
 * tryOpenPorts turns the exceptions of openPorts into error entries. Ports are installed and taken
 * out under portMutex but stopped and deleted outside it, so closing can wait for a delivery whose
 * listener is sending.
 */
#include "devicelink/MidiManager.h"

#include "common/DebugLog.h"
#include "devicelink/JuceMidiBackend.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace
{
// A failure openPorts has already put into the error list.
struct RecordedPortError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Gives the first match when several devices share the name, and -1 when there is none, which the
// backend answers with a null port.
int indexOf(const std::vector<std::string>& names, const std::string& name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

bool isListed(const std::vector<std::string>& names, const std::string& name)
{
    return indexOf(names, name) >= 0;
}
} // namespace

MidiManager::MidiManager(std::string name, std::shared_ptr<MidiPortBackend> portBackend)
    : portName(std::move(name)),
      backend(portBackend != nullptr ? std::move(portBackend) : std::make_shared<JuceMidiBackend>())
{
}

MidiManager::~MidiManager()
{
    // An input left open would keep calling into this object from its thread.
    close();
}

bool MidiManager::isDeviceAvailable()
{
    return isListed(backend->getOutputDeviceNames(), portName) && isListed(backend->getInputDeviceNames(), portName);
}

void MidiManager::open()
{
    clearErrors();
    // tryOpenPorts lets no exception out, so none has to cross this plain function callback.
    juce::MessageManager::getInstance()->callFunctionOnMessageThread(
        [](void* self) -> void*
        {
            static_cast<MidiManager*>(self)->tryOpenPorts();
            return nullptr;
        },
        this);
}

void MidiManager::tryOpenPorts()
{
    try
    {
        openPorts();
    }
    catch (const RecordedPortError&)
    {
        debugLog("ERROR opening Midi port!");
    }
    catch (const std::exception& e)
    {
        debugLog("ERROR opening Midi port!");
        addError(e.what());
    }
    catch (...)
    {
        debugLog("ERROR opening Midi port!");
        addError("ERROR opening Midi port!");
    }
}

void MidiManager::openPorts()
{
    close();

    Ports opened;
    try
    {
        opened.output = backend->openOutput(indexOf(backend->getOutputDeviceNames(), portName));
        opened.input = backend->openInput(indexOf(backend->getInputDeviceNames(), portName), this);

        const char* failure = nullptr;
        // The output is looked at first, so when both ports fail only the output's failure is
        // recorded.
        if (opened.output == nullptr)
            failure = "Error opening output MIDI port: ";
        else if (opened.input == nullptr)
            failure = "Error opening input MIDI port: ";

        if (failure != nullptr)
        {
            const auto text = failure + portName;
            addError(text);
            throw RecordedPortError(text);
        }

        // Started before it is installed, so no other thread can close it half-way.
        opened.input->start();
    }
    catch (...)
    {
        // The new ports are still local, so close() alone would not reach them. It follows to
        // close a pair that another open may have installed meanwhile, leaving both ports closed
        // as the caller expects.
        release(std::move(opened));
        close();
        throw;
    }

    Ports replaced;
    {
        std::lock_guard<std::mutex> lock(portMutex);
        // Both ports change under one lock, so a send sees either the old output or the new one.
        replaced.input = std::exchange(input, std::move(opened.input));
        replaced.output = std::exchange(output, std::move(opened.output));
    }
    // Only another open racing this one leaves something here.
    release(std::move(replaced));
}

void MidiManager::close()
{
    release(takePorts());
}

void MidiManager::sendMessage(const juce::MidiMessage& message)
{
    // Held for the whole send, so a close has to wait before it can take the output away.
    std::lock_guard<std::mutex> lock(portMutex);
    if (output != nullptr)
        output->sendMessageNow(message);
}

void MidiManager::handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message)
{
    call(
        [source, &message](juce::MidiInputCallback*& listener)
        {
            if (listener != nullptr)
                listener->handleIncomingMidiMessage(source, message);
        });
}

bool MidiManager::isInputOpen() const
{
    std::lock_guard<std::mutex> lock(portMutex);
    return input != nullptr;
}

bool MidiManager::isOutputOpen() const
{
    std::lock_guard<std::mutex> lock(portMutex);
    return output != nullptr;
}

MidiManager::Ports MidiManager::takePorts()
{
    std::lock_guard<std::mutex> lock(portMutex);
    Ports taken;
    // Moving leaves the members null, so a second close finds nothing to release and later sends
    // are dropped.
    taken.input = std::move(input);
    taken.output = std::move(output);
    return taken;
}

// Outside the lock: stopping an input waits for a delivery in progress, and that delivery's listener
// may be sending.
void MidiManager::release(Ports ports)
{
    ports.output.reset();
    if (ports.input != nullptr)
    {
        ports.input->stop();
        ports.input.reset();
    }
}
