#pragma once

#include "devicelink/MidiPortBackend.h"

// The operating system's MIDI devices through juce::MidiInput and juce::MidiOutput. Constructing it
// touches no device; each call lists the devices afresh and opens by the listed device's identifier.
class JuceMidiBackend : public MidiPortBackend
{
public:
    std::vector<std::string> getInputDeviceNames() override;
    std::vector<std::string> getOutputDeviceNames() override;
    std::unique_ptr<MidiInputPort> openInput(int index, juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput(int index) override;
};
