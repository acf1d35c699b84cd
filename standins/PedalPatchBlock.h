#pragma once

#include "standins/PatchFixtures.h"
#include "standins/PedalWire.h"

#include <cstdint>
#include <optional>

// How the simulated pedal changes its patch data blocks when the application or a test edits
// them: a block is taken apart into the fixture description it was built from, edited there and
// built again with the fixture generator. The pedal's own reading of the layout; it shares nothing
// with the application's codec.
namespace pedalpatch
{
using pedalwire::MidiBytes;

constexpr size_t maxSlots = 9;
constexpr size_t slotRecordBytes = 24;
constexpr size_t patchParamCount = 12;

// The header, the ids and every chunk of a block; nothing when it does not start with "PTCF" or
// its fields pass its end. The name keeps all ten bytes of its field.
std::optional<standins::PatchFixture> parseBlock(const MidiBytes& block);
// The block again, zero-extended to dataSize.
MidiBytes buildBlock(const standins::PatchFixture& patch, size_t dataSize);

standins::FixtureChunk* findChunk(standins::PatchFixture& patch, const std::string& tag);
const standins::FixtureChunk* findChunk(const standins::PatchFixture& patch, const std::string& tag);

// Field f of the slot's "EDTB" record: 0 the on/off bit (which the editor leaves alone), 1 the
// effect id, 2 to 20 the effect's parameters 0 to 18. Out-of-range reads give 0, writes do nothing.
uint32_t slotField(const standins::PatchFixture& patch, size_t slot, size_t field);
void setSlotField(standins::PatchFixture& patch, size_t slot, size_t field, uint32_t value);
int slotFieldWidth(size_t field);

// The twelve "PPRM" values: slot masks 0 to 6, the level, the four window slots.
uint32_t patchParam(const standins::PatchFixture& patch, size_t index);
void setPatchParam(standins::PatchFixture& patch, size_t index, uint32_t value);

// Chain edits as the pedal makes them: an empty slot inserted, an effect (with its second slot)
// deleted or moved. The slot masks of the patch parameters follow the slots. False when refused.
bool insertSlot(standins::PatchFixture& patch, size_t slot);
bool deleteEffect(standins::PatchFixture& patch, size_t slot);
bool moveEffect(standins::PatchFixture& patch, size_t from, size_t to);

std::string nameOf(const standins::PatchFixture& patch);
} // namespace pedalpatch
