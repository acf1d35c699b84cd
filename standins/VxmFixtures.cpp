/*
 * Assembles effect-module files in memory: an optional prefix, a 136-byte header, the icon bytes,
 * then tagged chunks, with integers stored low byte first. makeModuleFile lays out whatever a
 * ModuleDescription holds, and makeTypicalModule fills such a description using makeBmp and the
 * chunk builders. Sizes declared in the description override the real ones in the output, so a
 * file can contradict itself on purpose. The ZIP functions pack data separately in memory, and
 * writeZip then stores the archive on disk. Nothing is kept between calls.
 */
#include "standins/VxmFixtures.h"

#include <cstring>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vxmfixtures
{
namespace
{
// Overwrites four bytes that must already exist, because indexing does not grow the vector.
// Shifting makes the order independent of the host: 0x01020304 is stored as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void appendU32(std::vector<uint8_t>& out, uint32_t value)
{
    // Growing comes first, since putU32 only overwrites; the new field is then the last four
    // bytes.
    out.resize(out.size() + 4);
    putU32(out, out.size() - 4, value);
}

// Writes no terminator and no padding: a short text relies on the zeros already in the buffer, and
// one of fieldSize bytes or more fills the field with no zero after it.
void putText(std::vector<uint8_t>& out, size_t offset, const std::string& text, size_t fieldSize)
{
    std::memcpy(out.data() + offset, text.data(), std::min(text.size(), fieldSize));
}

// Callback for the BMP writer, which delivers the file in several pieces, so each piece must be
// appended and not replace the last. The context is the vector passed beside the callback.
void appendToVector(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Leaves quoting and escaping to JUCE, so a double quote or backslash in a name cannot break the
// surrounding JSON.
juce::String jsonText(const std::string& utf8)
{
    return juce::JSON::toString(juce::var(juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()))));
}
} // namespace

std::string parameterJson(const std::vector<Parameter>& parameters)
{
    // Written by hand so the tests control every byte of the block.
    juce::String json = "{\"Parameters\":[";
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& p = parameters[i];
        // The comma goes before each element but the first, so an empty list still gives a valid
        // empty array.
        if (i > 0)
            json << ",";
        json << "{\"name\":" << jsonText(p.name) << ",\"explanation\":" << jsonText(p.explanation)
             << ",\"blackback\":" << (p.blackback ? "true" : "false") << ",\"pedal\":" << (p.pedal ? "true" : "false")
             << "}";
    }
    json << "]}";
    return json.toStdString();
}

Chunk parameterChunk(bool english, const std::vector<Parameter>& parameters)
{
    return {english ? "PRME" : "PRMJ", parameterJson(parameters), std::nullopt};
}

Chunk descriptionChunk(bool english, const std::string& shiftJisText)
{
    // The closing zero byte belongs to the payload and counts in its length: "abc" gives 4. The
    // text's bytes are passed on without conversion.
    return {english ? "TXE1" : "TXJ1", shiftJisText + std::string(1, '\0'), std::nullopt};
}

Chunk infoChunk(uint32_t flags, float dspLoad, size_t payloadSize)
{
    std::vector<uint8_t> payload(20, 0);
    putU32(payload, 0, flags);
    uint32_t bits = 0;
    // Copies the float's bit pattern instead of converting its value: 12.5 is stored as
    // 0x41480000.
    std::memcpy(&bits, &dspLoad, sizeof bits);
    putU32(payload, 16, bits);
    // Resizing waits until both fields are written, so a small size truncates them: 18 keeps only
    // the two low bytes of the load.
    payload.resize(payloadSize, 0);
    return {"INFO", std::string(payload.begin(), payload.end()), std::nullopt};
}

juce::MemoryBlock makeModuleFile(const ModuleDescription& d)
{
    std::vector<uint8_t> out(d.prefix);
    // Header offsets count from here, so a prefix shifts the whole module without changing its
    // layout.
    const size_t base = out.size();
    out.resize(base + 136, 0);

    // A longer tag is cut at four bytes to stay out of the size field; a shorter one leaves zeros.
    std::memcpy(out.data() + base, d.headerTag.data(), std::min<size_t>(d.headerTag.size(), 4));
    putU32(out, base + 12, d.modelMask);
    // The 64-bit mask that follows this field is written as two halves, low half first, which
    // equals one little-endian value at offsets 16 to 23.
    putU32(out, base + 16, static_cast<uint32_t>(d.capabilityMask));
    putU32(out, base + 20, static_cast<uint32_t>(d.capabilityMask >> 32));
    std::memcpy(out.data() + base + 24, d.levels.data(), d.levels.size());
    out[base + 88] = d.minimumLevel;
    putU32(out, base + 96, d.effectId);
    putText(out, base + 100, d.name, 11);
    putText(out, base + 111, d.category, 11);
    out[base + 122] = d.red;
    out[base + 123] = d.green;
    out[base + 124] = d.blue;
    // A declared size changes only this number; the complete icon is still appended.
    putU32(out, base + 132, d.declaredIconSize.value_or(static_cast<uint32_t>(d.icon.size())));
    out.insert(out.end(), d.icon.begin(), d.icon.end());

    for (const auto& chunk : d.chunks)
    {
        std::string tag = chunk.tag;
        // The tag must take exactly four bytes for the length to follow at the right place, so it
        // is padded with spaces or cut.
        tag.resize(4, ' ');
        out.insert(out.end(), tag.begin(), tag.end());
        appendU32(out, chunk.declaredLength.value_or(static_cast<uint32_t>(chunk.payload.size())));
        out.insert(out.end(), chunk.payload.begin(), chunk.payload.end());
    }

    // The total is known only after the last chunk. It leaves out the prefix: with no icon and no
    // chunks it is 136, whatever the prefix length.
    putU32(out, base + 4, static_cast<uint32_t>(out.size() - base));
    return juce::MemoryBlock(out.data(), out.size());
}

std::vector<uint8_t> makeBmp(int width, int height, const std::function<uint8_t(int, int)>& greenAt, bool topDown)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 + 1] = greenAt(x, y);

    std::vector<uint8_t> bmp;
    stbi_write_bmp_to_func(appendToVector, &bmp, width, height, 3, rgb.data());

    if (topDown && !bmp.empty())
    {
        // Same pixels with the rows stored top first, which a negative height announces.
        constexpr size_t pixelOffset = 54;
        // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes
        // 16.
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
        std::vector<uint8_t> flipped(bmp.begin(), bmp.begin() + static_cast<long>(pixelOffset));
        // The last stored row is the top of the picture, so walking backwards puts the top first.
        // Whole strides are copied, padding included.
        for (int row = height - 1; row >= 0; --row)
        {
            const auto start = bmp.begin() + static_cast<long>(pixelOffset + static_cast<size_t>(row) * stride);
            flipped.insert(flipped.end(), start, start + static_cast<long>(stride));
        }
        // The height field is at byte 22; -12 becomes F4 FF FF FF.
        putU32(flipped, 22, static_cast<uint32_t>(-height));
        bmp = std::move(flipped);
    }
    return bmp;
}

juce::MemoryBlock makeZip(const std::vector<ZipEntry>& entries)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream, and the stream keeps its own copy of the data.
    // The 6 is the compression level.
    for (const auto& entry : entries)
        builder.addEntry(new juce::MemoryInputStream(entry.data, true), 6, entry.path, juce::Time::getCurrentTime());

    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

bool writeZip(const juce::File& file, const std::vector<ZipEntry>& entries)
{
    const auto zip = makeZip(entries);
    return file.replaceWithData(zip.getData(), zip.getSize());
}

ModuleDescription makeTypicalModule(uint32_t effectId, const std::string& name, int parameterCount)
{
    ModuleDescription d;
    d.modelMask = 0x3;
    d.capabilityMask = 0x5;
    d.levels[0] = 1;
    d.levels[2] = 2;
    d.minimumLevel = 1;
    d.effectId = effectId;
    d.name = name;
    d.category = "DYNAMICS";
    d.red = 200;
    d.green = 100;
    d.blue = 50;
    // The green value changes along both axes and wraps at 256: pixel (23, 11) gives 285, stored
    // as 29.
    d.icon = makeBmp(24, 12, [](int x, int y) { return static_cast<uint8_t>((x * 10 + y * 5) & 0xFF); });

    std::vector<Parameter> parameters;
    // Parameters 1, 3, 5 and so on get blackback, and only the first gets pedal. A count of zero
    // leaves the list empty.
    for (int i = 0; i < parameterCount; ++i)
        parameters.push_back(
            {"Param" + std::to_string(i + 1), "Sets parameter " + std::to_string(i + 1), i % 2 == 0, i == 0});
    d.chunks.push_back(parameterChunk(true, parameters));
    d.chunks.push_back(descriptionChunk(true, "A module named " + name + "."));
    d.chunks.push_back(infoChunk(0x5, 12.5f));
    return d;
}
} // namespace vxmfixtures
