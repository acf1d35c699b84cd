#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Builders of effect-module files, their BMP icons and ZIP archives, for tests and benchmarks.
namespace vxmfixtures
{
struct Parameter
{
    std::string name;
    std::string explanation;
    bool blackback = false;
    bool pedal = false;
};

// One chunk after the header: 4-byte tag, 32-bit payload length, payload. When declaredLength is set it
// is written instead of the payload's real size.
struct Chunk
{
    std::string tag;
    std::string payload;
    std::optional<uint32_t> declaredLength;
};

struct ModuleDescription
{
    std::string headerTag = "VXMF";
    uint32_t modelMask = 0;
    uint64_t capabilityMask = 0;
    std::array<uint8_t, 64> levels{};
    uint8_t minimumLevel = 0;
    uint32_t effectId = 0;
    std::string name;     // at most 11 bytes are written
    std::string category; // at most 11 bytes are written
    uint8_t red = 0, green = 0, blue = 0;
    std::vector<uint8_t> icon;
    std::optional<uint32_t> declaredIconSize; // written instead of the icon's real size when set
    std::vector<Chunk> chunks;
    std::vector<uint8_t> prefix; // bytes placed before the header (a file whose tag is not at offset 0)
};

// The parameter block's JSON text.
std::string parameterJson(const std::vector<Parameter>& parameters);

Chunk parameterChunk(bool english, const std::vector<Parameter>& parameters);
Chunk descriptionChunk(bool english, const std::string& shiftJisText);
// "INFO": flags at payload offset 0, the processor load at offset 16; payloadSize cuts or pads it.
Chunk infoChunk(uint32_t flags, float dspLoad, size_t payloadSize = 20);

juce::MemoryBlock makeModuleFile(const ModuleDescription& description);

// A 24-bit BMP file whose pixel (x, y), y counted from the top of the picture, has the given green and
// red = blue = 0. Bottom-up rows unless topDown (negative height).
std::vector<uint8_t> makeBmp(int width, int height, const std::function<uint8_t(int x, int y)>& greenAt,
                             bool topDown = false);

struct ZipEntry
{
    std::string path;
    juce::MemoryBlock data;
};

juce::MemoryBlock makeZip(const std::vector<ZipEntry>& entries);
bool writeZip(const juce::File& file, const std::vector<ZipEntry>& entries);

// A complete module for the catalogue and cache tests: a small icon, parameters, description and INFO.
ModuleDescription makeTypicalModule(uint32_t effectId, const std::string& name, int parameterCount = 4);
} // namespace vxmfixtures
