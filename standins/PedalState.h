#pragma once

#include "standins/PedalWire.h"

#include <cstdint>
#include <map>
#include <string>

// Everything the simulated pedal remembers. Survives unplugging, as a real pedal keeps its memory.
struct PedalState
{
    // Identity
    uint32_t modelId = 0x0000006E;
    std::string firmwareVersion = "1.00";

    // Modes the application switches
    bool asyncMode = false;
    bool syncMode = false;
    bool audioEnabled = true;
    bool uiEnabled = true;

    // Stored patches by position and the flash file system's files by name, for the protocol's
    // patch and file commands.
    std::map<int, pedalwire::MidiBytes> patches;
    std::map<std::string, pedalwire::MidiBytes> flashFiles;
};
