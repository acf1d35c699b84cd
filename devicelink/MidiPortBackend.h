#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <string>
#include <vector>

// An open MIDI input. Messages reach the callback given at opening, on the backend's input thread,
// between start and stop. After stop returns no further message is delivered (unless stop is called
// from inside a delivery, which cannot wait for itself). Destroying the port stops it.
class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// An open MIDI output; sendMessageNow sends synchronously on the calling thread.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow(const juce::MidiMessage& message) = 0;
};

// Where the MIDI manager's ports come from: the operating system's MIDI service in production, a
// virtual device in tests and demos. Indexes refer to the name lists as they stand when opening; an
// index outside them, or a device that refuses to open, gives a null port. Listing must never need
// hardware: without a MIDI service the lists are simply empty.
class MidiPortBackend
{
public:
    virtual ~MidiPortBackend() = default;

    virtual std::vector<std::string> getInputDeviceNames() = 0;
    virtual std::vector<std::string> getOutputDeviceNames() = 0;

    // The callback's source argument may be null for ports that have no juce::MidiInput behind them.
    virtual std::unique_ptr<MidiInputPort> openInput(int index, juce::MidiInputCallback* callback) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput(int index) = 0;
};
