#pragma once

#include "standins/PatchFixtures.h"
#include "standins/PedalState.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>
#include <vector>

// Ready-made pedals: a few patches, a module list with its module files in the flash, and the
// capability records, product data and descriptions that go with them.
namespace pedalsetup
{
struct ModuleSpec
{
    uint32_t effectId = 0;   // the top byte is the category
    std::string baseName;    // the file on the pedal is baseName + ".VX2"
    std::string displayName; // at most 11 characters, written into the module file
    std::string version = "1.00";
    int parameterCount = 4;
    bool favourite = false;
    bool present = true; // false: removed, its entry kept and its file gone
    float dspLoad = 12.5f;
    std::string explanation = {}; // empty: "A module named <displayName>."
    bool incompatible = false;    // written for other models than the demo pedal

    std::string fileName() const { return baseName + ".VX2"; }
};

// The category text and colour the demo's module files carry for a category number (the top byte of
// the effect id).
std::string categoryName(uint8_t category);
juce::Colour categoryColour(uint8_t category);

// Four modules of four categories.
std::vector<ModuleSpec> demoModules();
// count modules "FX001" ... spread over eight categories, for benchmarks.
std::vector<ModuleSpec> numberedModules(size_t count);

struct Options
{
    size_t patchCount = 10;
    std::vector<ModuleSpec> modules = demoModules();
    uint16_t groupSize = 50;
    uint16_t bankSize = 10;
    uint16_t patchDataSize = 512;
    uint32_t selectedIndex = 0;
};

// Patch i carries up to three of the modules in its slots; patch 2 starts with a two-slot effect.
standins::PatchDescription demoPatch(size_t index, const std::vector<ModuleSpec>& modules);

juce::MemoryBlock moduleFile(const ModuleSpec& module);
PedalModuleInfo moduleInfo(const ModuleSpec& module);
pedalwire::MidiBytes moduleListFile(const std::vector<ModuleSpec>& modules);

// The module capability record every demo module fits, and a patch record every demo patch fits.
PedalCapability demoModuleSupport();
PedalCapability demoPatchSupport();

PedalState build(const Options& options);
} // namespace pedalsetup
