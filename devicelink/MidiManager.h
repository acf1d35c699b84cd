#pragma once

#include "common/ErrorReporter.h"
#include "common/ThreadSafeBroadcaster.h"
#include "devicelink/MidiPortBackend.h"

#include <memory>
#include <mutex>
#include <string>

// Owns the pedal's MIDI input and output port, both found by the same device name. Incoming messages
// go to the listeners on the backend's input thread; sendMessage goes out on the caller's thread.
// One lock guards the two ports, so a send never touches a port that close or open is deleting.
class MidiManager : public ErrorReporter,
                    public ThreadSafeBroadcaster<juce::MidiInputCallback*>,
                    public juce::MidiInputCallback
{
public:
    // A null backend means the operating system's MIDI devices (JuceMidiBackend).
    explicit MidiManager(std::string portName, std::shared_ptr<MidiPortBackend> backend = nullptr);
    ~MidiManager() override;

    // True when the name is listed, exactly and case-sensitively, among the outputs and the inputs.
    bool isDeviceAvailable();

    // Clears the errors and opens the ports on the message thread, waiting for it. Failure shows only
    // as closed ports and one entry in the error list.
    void open();
    void tryOpenPorts();

    // Throws std::runtime_error (after recording it) when a port cannot be opened; both ports are
    // closed then.
    void openPorts();

    void close();

    // Dropped while the output is closed.
    void sendMessage(const juce::MidiMessage& message);

    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    const std::string& getPortName() const { return portName; }
    bool isInputOpen() const;
    bool isOutputOpen() const;

private:
    struct Ports
    {
        std::unique_ptr<MidiInputPort> input;
        std::unique_ptr<MidiOutputPort> output;
    };

    Ports takePorts();
    static void release(Ports ports);

    const std::string portName;
    const std::shared_ptr<MidiPortBackend> backend;

    mutable std::mutex portMutex;
    std::unique_ptr<MidiOutputPort> output;
    std::unique_ptr<MidiInputPort> input;
};
