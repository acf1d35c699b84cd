#pragma once

#include "standins/PedalState.h"
#include "standins/PedalWire.h"

#include <cstdint>
#include <string>
#include <vector>

// The simulated pedal's protocol: one table entry per request it understands, keyed by the request's
// command bytes, each with the handler that changes the pedal's state and writes its replies.
namespace pedalcommands
{
using pedalwire::MidiBytes;

// Progress of the exchanges that span several requests. Part of the pedal's working memory, not of
// what it stores.
struct Progress
{
    int32_t fileStatus = 0;   // what the next status request reports
    bool readPending = false; // a chunk read waits for the status request that fetches it
    MidiBytes pendingRead;
    std::vector<MidiBytes> moduleDescriptions; // "FX Param Info" replies, from its first request
    size_t nextDescription = 0;
};

struct Exchange
{
    PedalState& state;
    Progress& progress;
    const MidiBytes& request;
    MidiBytes args; // the bytes after the command bytes, F7 excluded
    std::vector<MidiBytes> replies;
};

// How a request is answered when a test makes it fail.
enum class ErrorForm
{
    acknowledge,      // 52 00 6E 00 <code>
    fileSystemStatus, // 52 00 6E 60 03 <code as five 7-bit groups>
};

struct Command
{
    const char* name;
    MidiBytes key;       // see keyOf
    size_t length;       // whole message, F0 and F7 included
    bool variableLength; // length is then the least
    ErrorForm errorForm;
    void (*handler)(Exchange&);
};

// 7E 06 01 for the identity request, 52 and the command byte (two for 60 xx and 64 xx) for pedal
// messages to device 0, B0 and the controller for controllers on channel 1, C0 for program changes.
// Empty for anything else.
MidiBytes keyOf(const MidiBytes& message);

const std::vector<Command>& table();

// The table entry for a request, or null when the pedal does not understand it (also when its
// length does not fit).
const Command* find(const MidiBytes& request);
MidiBytes argsOf(const Command& command, const MidiBytes& request);

MidiBytes errorReply(ErrorForm form, int code);

// Messages the pedal also sends by itself.
MidiBytes parameterMessage(uint8_t origin, uint8_t module, uint8_t param, uint32_t value);
MidiBytes editBufferDump(const PedalState& state);
MidiBytes patchDataMessage(const PedalState& state, uint32_t index);
std::vector<MidiBytes> selectionMessages(const PedalState& state, uint32_t index);

// A stored patch or the edit buffer as long as the pedal's patch data size.
MidiBytes sizedBlock(const PedalState& state, const MidiBytes& block);

// Makes the patch at index the selected one and loads it into the edit buffer.
bool selectPatch(PedalState& state, uint32_t index);

// A parameter change applied to the edit buffer or the globals. Appends what the pedal answers to
// a parameter message from the application (its echo, an edit-buffer dump, a report of the change,
// or nothing).
void applyParameter(PedalState& state, uint8_t origin, uint8_t module, uint8_t param, uint32_t value,
                    std::vector<MidiBytes>& replies);

// Installed modules in list order ("BYPASS.VX2" first when the state says so), as the
// "FX Param Info" descriptions the pedal sends.
std::vector<MidiBytes> moduleDescriptions(const PedalState& state);

// The display entries of one slot of the edit buffer.
std::vector<PedalDisplayEntry> displayEntries(const PedalState& state, uint8_t slot);
} // namespace pedalcommands
