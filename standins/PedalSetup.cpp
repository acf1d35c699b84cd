/*
 * Creates a simulated pedal's starting state from a set of options. Module specs are the source of
 * nearly everything: the demo patches take their effect ids from them, and the list file, the
 * parameter descriptions and the module files are derived from them. All values follow from
 * indexes and ids, so the same options lead to the same names, ids and parameters. The top byte of
 * an effect id is its category and decides the name and colour written into the module file.
 */
#include "standins/PedalSetup.h"

#include "standins/PedalModuleList.h"
#include "standins/VxmFixtures.h"

#include <cstdio>
#include <iterator>

namespace pedalsetup
{
namespace
{
pedalwire::MidiBytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return pedalwire::MidiBytes(data, data + block.getSize());
}

// The format must take exactly one unsigned value. Results are cut at 31 characters.
std::string numbered(const char* format, size_t number)
{
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(number));
    return text;
}
} // namespace

std::vector<ModuleSpec> demoModules()
{
    std::vector<ModuleSpec> modules = {
        {0x01000011, "COMP", "Comp", "1.00", 4},
        {0x02000021, "OVERDRV", "OverDrive", "1.10", 5},
        {0x06000031, "DELAY", "Delay", "2.00", 6},
        {0x07000041, "HALL", "HallReverb", "1.00", 4},
    };
    // Both arrays are read by module index, so each needs an entry for every module in the list
    // above.
    const float loads[] = {5.0f, 9.5f, 18.0f, 25.0f};
    const char* const explanations[] = {"Evens out the level of the playing.", "A warm, tube-style overdrive.",
                                        "A clear digital delay of up to two seconds.",
                                        "The reverb of a large concert hall."};
    for (size_t i = 0; i < modules.size(); ++i)
    {
        modules[i].dspLoad = loads[i];
        modules[i].explanation = explanations[i];
    }
    return modules;
}

std::vector<ModuleSpec> numberedModules(size_t count)
{
    static const uint8_t categories[] = {1, 2, 3, 4, 6, 7, 8, 9};
    std::vector<ModuleSpec> modules;
    for (size_t i = 0; i < count; ++i)
    {
        ModuleSpec module;
        // The category goes in the top byte and the low part counts up from 0x100, so ids stay
        // distinct although categories repeat every eight modules. For i = 9 the id is 0x02000109,
        // the base name "FX010" and the parameter count 4.
        module.effectId = (uint32_t{categories[i % 8]} << 24) | static_cast<uint32_t>(0x100 + i);
        module.baseName = numbered("FX%03u", i + 1);
        module.displayName = numbered("Effect %03u", i + 1);
        module.parameterCount = 3 + static_cast<int>(i % 4);
        modules.push_back(module);
    }
    return modules;
}

standins::PatchDescription demoPatch(size_t index, const std::vector<ModuleSpec>& modules)
{
    standins::PatchDescription patch;
    patch.name = numbered("DEMO %02u", index + 1);
    patch.englishComment = numbered("Demo patch %u", index + 1);
    patch.japaneseComment = patch.englishComment;

    std::vector<uint32_t> installed;
    for (const auto& module : modules)
        if (module.present)
            installed.push_back(module.effectId);
    // Takes up to three installed modules in a row, starting at the patch's own index and wrapping
    // round: with four installed, patch 3 gets modules 3, 0 and 1. With none installed the loop
    // doesn't run, so there is no division by zero.
    for (size_t i = 0; i < std::min<size_t>(3, installed.size()); ++i)
        patch.effectIds.push_back(installed[(index + i) % installed.size()]);
    // The third patch gets an id of 1 after its first effect, which pedalpatch reads as that
    // effect's second half. This gives the demo set a two-slot effect.
    if (index == 2 && !patch.effectIds.empty())
        patch.effectIds.insert(patch.effectIds.begin() + 1, 1);

    // Index 7 is the level, here 80 to 99 and repeating every 20 patches; 8 to 11 are the window
    // slots, set to 0 to 3.
    patch.patchParams[7] = static_cast<uint32_t>(80 + index % 20);
    for (size_t i = 0; i < 4; ++i)
        patch.patchParams[8 + i] = static_cast<uint32_t>(i);
    return patch;
}

std::string categoryName(uint8_t category)
{
    static const char* const names[] = {"SPECIAL",    "DYNAMICS", "DRIVE",  "AMP",   "FILTER",
                                        "MODULATION", "DELAY",    "REVERB", "PITCH", "SFX"};
    return category < std::size(names) ? names[category] : "OTHER";
}

juce::Colour categoryColour(uint8_t category)
{
    static const juce::uint32 colours[] = {0xff8c8c8c, 0xff3c9be6, 0xffe65a32, 0xffe6a032, 0xff50c878,
                                           0xff9b5ae6, 0xff32b4c8, 0xff5a78e6, 0xffe6609b, 0xffc8c83c};
    // Categories without an entry get the same grey as category 0. The table is indexed like the
    // one in categoryName, so a new category belongs in both.
    return juce::Colour(category < std::size(colours) ? colours[category] : 0xff8c8c8c);
}

juce::MemoryBlock moduleFile(const ModuleSpec& module)
{
    auto description = vxmfixtures::makeTypicalModule(module.effectId, module.displayName, module.parameterCount);
    const auto category = static_cast<uint8_t>(module.effectId >> 24);
    description.category = categoryName(category);
    const auto colour = categoryColour(category);
    description.red = colour.getRed();
    description.green = colour.getGreen();
    description.blue = colour.getBlue();
    // 0x2 has no bit in common with the mask32 of 0x1 in demoModuleSupport.
    if (module.incompatible)
        description.modelMask = 0x2;
    const auto explanation =
        module.explanation.empty() ? "A module named " + module.displayName + "." : module.explanation;
    // Chunks are replaced where they stand, so their order is kept. A tag the typical module
    // doesn't have is not added.
    for (auto& chunk : description.chunks)
        if (chunk.tag == "INFO")
            chunk = vxmfixtures::infoChunk(0x5, module.dspLoad);
        else if (chunk.tag == "TXE1")
            chunk = vxmfixtures::descriptionChunk(true, explanation);
    return vxmfixtures::makeModuleFile(description);
}

PedalModuleInfo moduleInfo(const ModuleSpec& module)
{
    PedalModuleInfo info;
    // Masking keeps each byte within the 7 bits a MIDI data byte may use. An id of 0x01000011
    // gives 11, 12, 13 and so on in hex.
    for (size_t i = 0; i < info.deviceInfo.size(); ++i)
        info.deviceInfo[i] = static_cast<uint8_t>((module.effectId + i) & 0x7F);
    info.deviceInfoByte = static_cast<uint8_t>(module.parameterCount);
    for (int i = 0; i < module.parameterCount; ++i)
    {
        PedalModuleParameter parameter;
        parameter.label = "Param" + std::to_string(i + 1);
        // Limits and defaults differ from one parameter to the next, so a mix-up shows: "Param3"
        // has a maximum of 120 and a default of 52. The default stays below the maximum for every
        // i.
        parameter.maximum = static_cast<uint16_t>(100 + 10 * i);
        parameter.defaultValue = static_cast<uint16_t>(50 + i);
        parameter.third = parameter.maximum;
        parameter.flags = 0;
        info.parameters.push_back(parameter);
    }
    return info;
}

pedalwire::MidiBytes moduleListFile(const std::vector<ModuleSpec>& modules)
{
    std::vector<pedalmodules::ListEntry> entries;
    // Modules that are not present are listed as well, with their present flag cleared.
    for (const auto& module : modules)
    {
        pedalmodules::ListEntry entry;
        entry.fileName = module.fileName();
        entry.version = module.version;
        entry.favourite = module.favourite;
        entry.present = module.present;
        entry.effectId = module.effectId;
        entries.push_back(entry);
    }
    return pedalmodules::buildListFile(entries);
}

PedalCapability demoModuleSupport()
{
    PedalCapability record;
    record.mask32 = 0x1;
    record.mask64 = 0x7;
    for (size_t i = 0; i < 8; ++i)
        record.levels[i] = 3;
    record.count = 3;
    return record;
}

PedalCapability demoPatchSupport()
{
    PedalCapability record;
    record.mask32 = 0x1;
    record.mask64 = 0x1;
    record.count = 9;
    return record;
}

// Options are not checked here. The patch count has to fit 16 bits, because the layout stores it
// that way while the loop creates the full number.
PedalState build(const Options& options)
{
    PedalState state;
    state.moduleSupport = demoModuleSupport();
    state.patchSupport = demoPatchSupport();

    auto& layout = state.layout;
    layout.patchCount = static_cast<uint16_t>(options.patchCount);
    layout.patchDataSize = options.patchDataSize;
    layout.groupSize = options.groupSize;
    layout.bankSize = options.bankSize;
    layout.numberingMode = 0;
    layout.parts[0] = {0, {2, 0, 0, 0}}; // group: one upper-case letter
    layout.parts[1] = {0, {1, 0, 0, 0}}; // bank: one digit
    layout.parts[2] = {0, {1, 0, 0, 0}}; // program: one digit

    for (size_t i = 0; i < options.patchCount; ++i)
    {
        auto fixture = standins::describePatch(demoPatch(i, options.modules));
        fixture.padTo = options.patchDataSize;
        state.patches.push_back(bytesOf(standins::buildPatchBlock(fixture)));
    }
    state.selectedIndex = options.selectedIndex;
    // With an index past the last patch, the edit buffer keeps its default content, though
    // selectedIndex still holds the given value.
    if (options.selectedIndex < state.patches.size())
        state.editBuffer = state.patches[options.selectedIndex];

    // Files go straight into the map without handles, so maxFiles and totalBytes are not checked
    // here; they do count against later opens and writes.
    state.flash.files[pedalmodules::listFileName] = moduleListFile(options.modules);
    for (const auto& module : options.modules)
    {
        // Every module gets a description under its file name, but only present ones get a file in
        // flash. A module that isn't present is therefore known by its list entry and description
        // alone.
        state.moduleInfo[module.fileName()] = moduleInfo(module);
        if (module.present)
            state.flash.files[module.fileName()] = bytesOf(moduleFile(module));
    }
    return state;
}
} // namespace pedalsetup
