#pragma once

#include "standins/PedalFlash.h"
#include "standins/PedalWire.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A capability record as the pedal reports it ("Support VXM" with its levels, "Support Patch"
// without them).
struct PedalCapability
{
    uint32_t mask32 = 0;
    uint64_t mask64 = 0;
    std::array<uint8_t, 64> levels{};
    uint8_t count = 0;
};

// How the pedal numbers its patches ("Patch Info").
struct PedalPatchLayout
{
    struct Part
    {
        uint8_t base = 0;
        std::array<uint8_t, 4> kinds{}; // one non-zero byte per character: 1 digit, 2 upper case, 3 lower case
    };

    uint16_t patchCount = 0;
    uint16_t patchDataSize = 512;
    uint16_t groupSize = 50;
    uint16_t bankSize = 10;
    uint8_t numberingMode = 0;
    std::array<Part, 3> parts{};

    // Group, bank, program of a flat index; false for an index past the patches or a zero size.
    bool toPosition(uint32_t index, uint32_t& group, uint32_t& bank, uint32_t& program) const;
    std::optional<uint32_t> toIndex(uint32_t group, uint32_t bank, uint32_t program) const;
};

struct PedalGlobals
{
    uint16_t tempo = 120;
    uint8_t globalFlag1 = 0;
    uint8_t globalFlag2 = 0;
    uint8_t tunerCalibration = 5; // 440 Hz
    uint8_t tunerMode = 0;
    uint8_t tunerModeValue = 0;
    uint8_t noSavePrompt = 0;
};

struct PedalProductInfo
{
    uint16_t dspCapacity = 100;
    uint8_t unusedByte = 0;
    uint8_t effectWindowWidth = 4;
    uint8_t productByte3 = 0;
};

// One parameter of an installed module, as "FX Param Info" describes it and the display shows it.
struct PedalModuleParameter
{
    std::string label; // at most 10 characters on the display
    uint16_t maximum = 100;
    uint16_t defaultValue = 50;
    uint16_t third = 100;
    uint32_t flags = 0;
};

// An installed module's description ("FX Param Info"), keyed by its file name in PedalState.
struct PedalModuleInfo
{
    std::array<uint8_t, 16> deviceInfo{};
    uint8_t deviceInfoByte = 0;
    std::vector<PedalModuleParameter> parameters;
};

// One entry of a display reply: the slot's parameter, its flags (bit 0: a label) and up to 10
// characters.
struct PedalDisplayEntry
{
    uint8_t param = 0;
    uint8_t flags = 0;
    std::string text;
};

// Everything the simulated pedal remembers. Survives unplugging, as a real pedal keeps its memory.
struct PedalState
{
    using MidiBytes = pedalwire::MidiBytes;

    // Identity
    uint32_t modelId = 0x0000006E;
    std::string firmwareVersion = "1.00";

    // Modes the application switches
    bool asyncMode = false;
    bool syncMode = false;
    bool audioEnabled = true;
    bool uiEnabled = true;
    bool tunerActive = false;
    // The editor's selection: bank select bytes received, waiting for their program change.
    uint8_t bankSelectMsb = 0;
    uint8_t bankSelectLsb = 0;

    PedalCapability moduleSupport;
    PedalCapability patchSupport;

    // Stored patches by flat index (each a patch data block), the edit buffer of the selected one.
    PedalPatchLayout layout;
    std::vector<MidiBytes> patches;
    MidiBytes editBuffer;
    uint32_t selectedIndex = 0;
    uint8_t editDumpFlag = 1; // first byte of every edit-buffer dump

    PedalGlobals globals;
    PedalProductInfo product;

    // Descriptions of module files by name. Installed modules are the present entries of the
    // module-list file whose files are in the flash; one without a description gets four plain
    // parameters.
    std::map<std::string, PedalModuleInfo> moduleInfo;
    bool reportsBypassModule = true; // "BYPASS.VX2" leads the descriptions, as the pedal's own

    // Display texts a test fixes for a slot (a looper state, say), sent instead of the ones the
    // pedal derives from the edit buffer.
    std::map<uint8_t, std::vector<PedalDisplayEntry>> displayTexts;

    uint8_t tunerNote = 0;
    uint8_t tunerMeter = 0;

    PedalFlash flash;

    // Parameter edits without a reply of their own (slot parameters, on/off) are reported back as
    // parameter messages, as the pedal does when its edit buffer changes.
    bool reportsParameterEdits = true;
};
