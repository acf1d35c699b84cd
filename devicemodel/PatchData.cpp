/*
 * Reads, edits and packs patch blocks: a header, a list of effect ids, then chunks made of tag,
 * size and payload. Parsing follows the chunk chain and falls back to searching for tags when the
 * chain is broken; replaceChunkText does the same before it swaps a payload. The bit functions
 * unpack the slot table and patch parameters, low bits first. The SysEx functions turn a finished
 * block into 7-bit data with a checksum. Sizes found in a block are compared with the bytes at
 * hand before they are used as offsets.
 */
#include "devicemodel/PatchData.h"

#include "common/Constants.h"
#include "common/DebugLog.h"
#include "devicelink/SysExEncoding.h"
#include "devicemodel/DevicePatch.h"
#include "devicemodel/ShiftJis.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

namespace
{
using namespace PatchLayoutConstants;

// Guards languageProvider, which may be set and read on different threads.
std::mutex languageMutex;
PatchLanguageProvider languageProvider;

uint32_t readUInt32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(readInt32(bytes));
}

// Shows a tag for error texts, lowest byte first as it stands in the block. Unprintable bytes
// become question marks: 0x00434241 gives "ABC?".
std::string tagText(uint32_t tag)
{
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i)
    {
        const char letter = static_cast<char>((tag >> (8 * i)) & 0xFF);
        if (letter >= 0x20 && letter < 0x7F)
            text[static_cast<size_t>(i)] = letter;
    }
    return text;
}

bool allZero(const uint8_t* bytes, size_t count)
{
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

struct ChunkLocation
{
    uint32_t tag = 0;
    // Counted from the start of the block and already past the eight bytes of tag and size.
    size_t payloadOffset = 0;
    uint32_t size = 0;
};

// Follows the chunk chain (tag, size, payload) from start. The walk is clean when it ends exactly at
// end or only zero padding follows the last chunk; then the chunks found are the block's chunks.
// Otherwise (a size running past the end, stray bytes) the caller falls back to searching.
struct ChunkChain
{
    std::vector<ChunkLocation> chunks;
    bool clean = false;

    const ChunkLocation* find(uint32_t tag) const
    {
        // The first chunk with the tag wins. The pointer refers into chunks and is valid only as
        // long as that vector lives unchanged.
        for (const auto& chunk : chunks)
            if (chunk.tag == tag)
                return &chunk;
        return nullptr;
    }
};

// A chunk at 100 with size 16 has its payload at 108, and the next chunk is expected at 124.
// Chunks found before a break stay in the list, so callers must look at clean before trusting it.
ChunkChain walkChunks(const uint8_t* data, size_t start, size_t end)
{
    ChunkChain chain;
    size_t position = start;
    while (position < end)
    {
        const size_t left = end - position;
        // Too few bytes for a tag and size, or a zero tag, end the chain. What remains counts as
        // padding only if all of it is zero.
        if (left < 8 || readUInt32(data + position) == 0)
        {
            chain.clean = allZero(data + position, left);
            return chain;
        }
        const uint32_t size = readUInt32(data + position + 4);
        // At least eight bytes are left here, so the subtraction cannot wrap. Adding the size to
        // the position instead could overflow where size_t has 32 bits.
        if (size > left - 8)
            return chain;
        chain.chunks.push_back({readUInt32(data + position), position + 8, size});
        position += 8 + static_cast<size_t>(size);
    }
    // An empty range is clean with no chunks; a start beyond the end is not clean.
    chain.clean = position == end;
    return chain;
}

// First occurrence of the tag at offsets from through end - 4, whatever follows it.
std::optional<size_t> searchTag(const uint8_t* data, size_t from, size_t end, uint32_t tag)
{
    // Adding to i, rather than subtracting 4 from end, keeps the test right for ends below 4,
    // where the unsigned subtraction would wrap.
    for (size_t i = from; i + 4 <= end; ++i)
        if (readUInt32(data + i) == tag)
            return i;
    return std::nullopt;
}

// Where the chunks of a block whose header stands at offset 0 begin; none for anything else.
std::optional<size_t> chunkAreaStart(const uint8_t* data, size_t size)
{
    if (size < headerSize || readUInt32(data) != PatchTag::header)
        return std::nullopt;
    const uint32_t slots = readUInt32(data + 12);
    // The slot limit is tested before the multiplication, so a huge count cannot overflow it. Each
    // slot adds four bytes of effect id: with 3 slots the chunks begin 12 bytes after the header.
    if (slots > maxSlots || headerSize + 4 * static_cast<size_t>(slots) > size)
        return std::nullopt;
    return headerSize + 4 * static_cast<size_t>(slots);
}

// Returns false in every case, so a caller can log, store the text and leave in one statement.
bool fail(std::string* error, const std::string& text)
{
    debugLog("%s", text.c_str());
    if (error != nullptr)
        *error = text;
    return false;
}

// One search for const and writable blocks. It tries every byte offset, not just chunk borders,
// and passes over a tag whose size does not fit, since that may be payload bytes that look like a
// tag. When nothing is found, chunkSize and payloadOffset stay as they were.
template <typename Byte>
Byte* findChunkIn(Byte* bytes, size_t size, int from, uint32_t tag, uint32_t& chunkSize, uint32_t* payloadOffset)
{
    if (bytes == nullptr || size < 8)
        return nullptr;
    // A negative start is treated as 0.
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i + 4 <= size; ++i)
    {
        if (readUInt32(bytes + i) != tag || i + 8 > size)
            continue;
        const uint32_t candidate = readUInt32(bytes + i + 4);
        if (candidate > size - i - 8)
            continue;
        chunkSize = candidate;
        if (payloadOffset != nullptr)
            *payloadOffset = static_cast<uint32_t>(i + 8);
        return bytes + i + 8;
    }
    return nullptr;
}
} // namespace

void setPatchLanguageProvider(PatchLanguageProvider provider)
{
    std::lock_guard<std::mutex> lock(languageMutex);
    languageProvider = std::move(provider);
}

// The provider is copied under the lock and called without it, so it may itself set a new provider
// without a deadlock. With no provider set the answer is English.
bool isPatchLanguageEnglish()
{
    PatchLanguageProvider provider;
    {
        std::lock_guard<std::mutex> lock(languageMutex);
        provider = languageProvider;
    }
    return provider ? provider() : true;
}

std::string readFixedString(const uint8_t* field, int size)
{
    if (field == nullptr || size < 1)
        return {};
    // The text ends at the first zero byte; a field without one is taken in full, so nothing past
    // size is read.
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, static_cast<size_t>(size)));
    const size_t length = end != nullptr ? static_cast<size_t>(end - field) : static_cast<size_t>(size);
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Fills the whole field: three characters in a field of ten are followed by seven zeros, so
// nothing of an older text remains. A text as long as the field gets no closing zero, which
// readFixedString allows for; a longer one is cut.
void writeFixedString(const std::string& text, uint8_t* field, int size)
{
    if (field == nullptr || size < 1)
        return;
    const size_t capacity = static_cast<size_t>(size);
    const size_t length = std::min(text.size(), capacity);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, capacity - length);
}

// Reads low byte first on any machine: 01 02 00 00 gives 513. The caller must make sure that four
// bytes are there. Shifting is done unsigned because the top byte may reach the sign bit.
int32_t readInt32(const uint8_t* bytes)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[i];
    return static_cast<int32_t>(value);
}

int64_t readInt64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return static_cast<int64_t>(value);
}

// The inverse of readInt32; the caller provides four writable bytes.
void writeUInt32LE(uint32_t value, uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

const uint8_t* findChunk(const juce::MemoryBlock& data, int from, uint32_t tag, uint32_t& size, uint32_t* payloadOffset)
{
    return findChunkIn(static_cast<const uint8_t*>(data.getData()), data.getSize(), from, tag, size, payloadOffset);
}

uint8_t* findChunk(juce::MemoryBlock& data, int from, uint32_t tag, uint32_t& size, uint32_t* payloadOffset)
{
    return findChunkIn(static_cast<uint8_t*>(data.getData()), data.getSize(), from, tag, size, payloadOffset);
}

// Finds the last occurrence, unlike findChunk, and asks nothing of the bytes behind the tag.
// offsetBehind may therefore equal the size of the block.
const uint8_t* findTag(const juce::MemoryBlock& data, uint32_t tag, uint32_t* offsetBehind)
{
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    const size_t size = data.getSize();
    if (bytes == nullptr || size < 4)
        return nullptr;
    // The counter is unsigned, so it is tested before it is lowered. With a size of 4 it starts at
    // 1, and offset 0 is the one place tried.
    for (size_t i = size - 4 + 1; i-- > 0;)
    {
        if (readUInt32(bytes + i) == tag)
        {
            if (offsetBehind != nullptr)
                *offsetBehind = static_cast<uint32_t>(i + 4);
            return bytes + i;
        }
    }
    return nullptr;
}

// Skips everything between the tag and the first opening brace, then copies up to the brace that
// closes it: x{"a":{}}y gives {"a":{}}. If the data ends first, the part read so far is returned.
juce::String extractJsonAfterTag(const juce::MemoryBlock& data, uint32_t tag)
{
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    const auto tagAt = searchTag(bytes, 0, data.getSize(), tag);
    if (!tagAt)
        return {};

    juce::String result;
    int depth = 0;
    for (size_t i = *tagAt + 4; i < data.getSize(); ++i)
    {
        const uint8_t byte = bytes[i];
        if (byte == '{')
            ++depth;
        if (depth > 0)
            result += static_cast<juce::juce_wchar>(byte);
        // The byte was appended above, before the depth drops, so the last closing brace is part
        // of the result.
        if (byte == '}' && depth > 0 && --depth == 0)
            break;
    }
    return result;
}

// Bits are only ever set, so out must be zeroed beforehand and be long enough for the sum of the
// widths. Values 5 and 100 with widths 3 and 7 give the bytes 0x25 and 0x03: 100 shifted by 3 is
// 0x320, whose low byte joins the 5. Value bits above the width are dropped.
void packBits(uint8_t* out, const uint32_t* values, uint32_t count, const std::vector<int>& widths)
{
    const size_t fields = std::min<size_t>(count, widths.size());
    uint64_t position = 0;
    for (size_t k = 0; k < fields; ++k)
    {
        const int width = std::clamp(widths[k], 0, 32);
        const uint64_t mask = width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
        // 64 bits are needed, since a 32-bit value may be shifted by up to seven.
        uint64_t shifted = (values[k] & mask) << (position % 8);
        for (uint64_t byte = position / 8; byte * 8 < position + static_cast<uint64_t>(width); ++byte)
        {
            out[byte] |= static_cast<uint8_t>(shifted & 0xFF);
            shifted >>= 8;
        }
        position += static_cast<uint64_t>(width);
    }
}

uint32_t readBitField(const uint8_t* data, size_t size, uint32_t bitPosition, int width)
{
    width = std::clamp(width, 0, 32);
    const size_t first = bitPosition / 8;
    uint64_t window = 0;
    // Five bytes cover the worst case of 7 skipped bits plus 32 wanted ones. Bytes beyond the
    // data, or a null pointer, read as zero. From 0x25 0x03 at bit 3 with width 7, the window
    // 0x325 shifted by 3 gives 100 again.
    for (size_t i = 0; i < 5; ++i)
        if (data != nullptr && first + i < size)
            window |= static_cast<uint64_t>(data[first + i]) << (8 * i);
    const uint64_t mask = width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
    return static_cast<uint32_t>((window >> (bitPosition % 8)) & mask);
}

void unpackBits(const uint8_t* data, size_t size, uint32_t* values, uint32_t count, const std::vector<int>& widths)
{
    // The shorter of count and widths decides; values beyond it are not touched.
    const size_t fields = std::min<size_t>(count, widths.size());
    uint32_t position = 0;
    for (size_t k = 0; k < fields; ++k)
    {
        values[k] = readBitField(data, size, position, widths[k]);
        position += static_cast<uint32_t>(std::max(widths[k], 0));
    }
}

// Turns fixed-size records into one entry per effect, so slots can end up shorter than slotCount.
// Ids 50, 1, 60 give two entries, the first with extraSlot set.
void unpackSlotTable(const uint8_t* payload, size_t payloadSize, DevicePatch& patch)
{
    const size_t fieldCount = constants::slotEntryBitWidths.size();
    std::vector<uint32_t> fields(fieldCount);
    size_t written = 0;

    for (uint32_t slot = 0; slot < patch.slotCount; ++slot)
    {
        const size_t recordOffset = slotRecordSize * slot;
        const size_t available = recordOffset < payloadSize ? payloadSize - recordOffset : 0;
        // A record past the end of the payload gets a null pointer and unpacks as zeros.
        unpackBits(available > 0 ? payload + recordOffset : nullptr, available, fields.data(),
                   static_cast<uint32_t>(fieldCount), constants::slotEntryBitWidths);

        // Effect id 1 marks a record that continues the effect before it. With no effect before
        // it, the record is simply dropped.
        if (fields[1] == 1)
        {
            if (written > 0)
                patch.slots[written - 1].extraSlot = 1;
            continue;
        }

        // Entries of an earlier parse are reused, so each field that should change has to be
        // assigned below.
        if (patch.slots.size() <= written)
            patch.slots.emplace_back();
        SlotEntry& entry = patch.slots[written];
        entry.effectId = fields[1];
        entry.extraSlot = 0;
        entry.params.assign(fields.begin() + 2, fields.end());
        ++written;
    }

    // Entries left from an earlier parse would describe effects the patch no longer has.
    patch.slots.resize(written);
}

bool parsePatchData(const juce::MemoryBlock& data, DevicePatch& patch)
{
    return parsePatchData(data, patch, isPatchLanguageEnglish());
}

// Checks the block first and fills patch afterwards. Failures up to the slot table check leave
// patch as it was; a missing comment chunk is noticed after the header fields are stored. rawData
// is replaced last, so after any failure it is still the earlier block.
bool parsePatchData(const juce::MemoryBlock& data, DevicePatch& patch, bool english, std::string* error)
{
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    const size_t size = data.getSize();
    if (bytes == nullptr || size < 4)
        return fail(error, "Patch data is too short: " + std::to_string(size) + " bytes");

    const auto headerAt = searchTag(bytes, 0, size, PatchTag::header);
    if (!headerAt)
        return fail(error, "Patch data has no PTCF header");
    // The reads at fixed offsets below rely on a full header being present.
    if (size < headerSize || *headerAt + 8 > size)
        return fail(error, "Patch data header is cut short: " + std::to_string(size) + " bytes");

    const uint32_t totalSize = readUInt32(bytes + *headerAt + 4);
    const uint32_t slotCount = readUInt32(bytes + 12);
    if (slotCount > maxSlots)
        return fail(error,
                    "Patch data slot count " + std::to_string(slotCount) + " is above " + std::to_string(maxSlots));

    const size_t chunkStart = headerSize + 4 * static_cast<size_t>(slotCount);
    if (chunkStart > size)
        return fail(error, "Patch data effect ids run past the end of the block");
    // The total size comes from the block itself and later decides an allocation, so it is limited
    // here.
    if (totalSize > maxBlockSize)
        return fail(error, "Patch data total size " + std::to_string(totalSize) + " is beyond the limit of " +
                               std::to_string(maxBlockSize) + " bytes");
    if (totalSize < chunkStart)
        return fail(error, "Patch data total size " + std::to_string(totalSize) + " is smaller than its header");

    const uint32_t commentTag = english ? PatchTag::englishComment : PatchTag::japaneseComment;
    std::optional<ChunkLocation> comment, slotTable, patchParams;

    // Bytes behind the declared total are not walked, and a total larger than the data ends at the
    // data. Both are at least chunkStart here, so the range cannot be reversed.
    const ChunkChain chain = walkChunks(bytes, chunkStart, std::min<size_t>(totalSize, size));
    if (chain.clean)
    {
        if (const auto* found = chain.find(commentTag))
            comment = *found;
        if (const auto* found = chain.find(PatchTag::slotTable))
            slotTable = *found;
        if (const auto* found = chain.find(PatchTag::patchParams))
            patchParams = *found;
    }
    else
    {
        // The chain is broken somewhere: look the chunks up by their tags instead, and refuse any
        // hit whose payload would pass the end of the block.
        auto locate = [&](uint32_t tag, size_t from, std::optional<ChunkLocation>& into)
        {
            // A tag that is not there is no error at this stage; the result just stays empty. Only
            // a payload running past the end fails.
            const auto at = searchTag(bytes, from, size, tag);
            if (!at)
                return true;
            // When the size field itself is cut off, the largest value stands in for it, so
            // nothing is read past the end and the next test refuses the chunk.
            const uint32_t chunkSize = *at + 8 <= size ? readUInt32(bytes + *at + 4) : UINT32_MAX;
            if (*at + 8 > size || chunkSize > size - *at - 8)
                return fail(error, "Patch data chunk " + tagText(tag) + " runs past the end of the block");
            into = ChunkLocation{tag, *at + 8, chunkSize};
            return true;
        };
        if (!locate(commentTag, chunkStart, comment) || !locate(PatchTag::slotTable, chunkStart, slotTable))
            return false;
        // The parameters are looked for behind the slot table, or else behind the comment, so that
        // bytes inside those payloads are not mistaken for the tag.
        const ChunkLocation* before = slotTable ? &*slotTable : comment ? &*comment : nullptr;
        const size_t paramsFrom = before != nullptr ? before->payloadOffset + before->size : chunkStart;
        if (!locate(PatchTag::patchParams, paramsFrom, patchParams))
            return false;
    }

    // A longer table is accepted, and its surplus records are ignored. A missing one passes too.
    if (slotTable && slotTable->size < slotRecordSize * slotCount)
        return fail(error, "Patch data slot table holds " + std::to_string(slotTable->size) + " bytes, " +
                               std::to_string(slotCount) + " slots need " + std::to_string(slotRecordSize * slotCount));

    patch.slotCount = slotCount;
    patch.compatibility.mask32 = readUInt32(bytes + 8);
    // This is the low byte of the slot count read above.
    patch.compatibility.count = bytes[12];
    patch.compatibility.mask64 = static_cast<uint64_t>(readInt64(bytes + 16));
    patch.name = readFixedString(bytes + nameOffset, nameSize);
    patch.effectIds.clear();
    for (uint32_t i = 0; i < slotCount; ++i)
        patch.effectIds.push_back(readUInt32(bytes + headerSize + 4 * i));

    if (!comment)
        return fail(error, "Patch data has no " + tagText(commentTag) + " comment chunk");

    // The comment is stored up to its first zero byte, so the padding that replaceChunkText adds
    // does not come back as text.
    const std::string commentText = readFixedString(bytes + comment->payloadOffset, static_cast<int>(comment->size));
    patch.comment = english ? commentText : convertShiftJis(commentText, true);

    if (slotTable)
        unpackSlotTable(bytes + slotTable->payloadOffset, slotTable->size, patch);

    if (patchParams)
        unpackBits(bytes + patchParams->payloadOffset, patchParams->size, patch.params.data(),
                   static_cast<uint32_t>(patch.params.size()), constants::patchParamBitWidths);

    // The copy has the declared length: a total of 700 with 650 bytes given ends in 50 zeros. It
    // is the patch's own, so the input may be freed.
    auto raw = std::make_shared<juce::MemoryBlock>(totalSize, true);
    raw->copyFrom(bytes, 0, std::min<size_t>(totalSize, size));
    patch.rawData = std::move(raw);
    return true;
}

bool loadPatchFile(const juce::File& file, DevicePatch* patch)
{
    return loadPatchFile(file, patch, isPatchLanguageEnglish());
}

// The language chooses which of the two comment chunks is read. The file checks come before patch
// is touched, and parsePatchData decides the rest.
bool loadPatchFile(const juce::File& file, DevicePatch* patch, bool english, std::string* error)
{
    const std::string path = file.getFullPathName().toStdString();
    if (patch == nullptr)
        return fail(error, "No patch to load " + path + " into");
    if (!file.existsAsFile())
        return fail(error, "Patch file " + path + " cannot be opened");
    // A file this large cannot be a patch; refusing it spares reading it into memory.
    if (file.getSize() > static_cast<juce::int64>(maxBlockSize) * 4)
        return fail(error, "Patch file " + path + " is too large");

    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return fail(error, "Patch file " + path + " cannot be opened");
    if (data.getSize() == 0)
        return fail(error, "Patch file " + path + " is empty");
    return parsePatchData(data, *patch, english, error);
}

// Swaps one chunk's payload and corrects both the chunk size and the block's total size. The block
// may grow or shrink, so pointers into it are stale afterwards. A false result leaves it
// unchanged, as each refusal comes before the first write.
bool replaceChunkText(juce::MemoryBlock& data, uint32_t tag, const std::string& text)
{
    auto* bytes = static_cast<uint8_t*>(data.getData());
    const size_t size = data.getSize();
    if (bytes == nullptr || size < 8)
        return false;

    std::optional<size_t> payloadOffset;
    uint32_t oldSize = 0;
    const auto areaStart = chunkAreaStart(bytes, size);
    if (areaStart)
    {
        const size_t end = std::min<size_t>(readUInt32(bytes + 4), size);
        // A declared total that lies before the chunk area gives an empty walk instead of a
        // reversed range.
        const ChunkChain chain = walkChunks(bytes, *areaStart, std::max(end, *areaStart));
        if (chain.clean)
        {
            const auto* found = chain.find(tag);
            // In a clean chain a missing tag really is missing. Searching further could only hit
            // payload bytes and overwrite them.
            if (found == nullptr)
                return false;
            payloadOffset = found->payloadOffset;
            oldSize = found->size;
        }
    }
    if (!payloadOffset)
    {
        uint32_t offset = 0;
        if (findChunk(data, static_cast<int>(areaStart.value_or(0)), tag, oldSize, &offset) == nullptr)
            return false;
        payloadOffset = offset;
    }

    // Rounded up to a multiple of four: 5 characters take 8 bytes, 8 take 8, and an empty text
    // takes none.
    const size_t newSize = (text.size() + 3) / 4 * 4;
    if (newSize > UINT32_MAX - size)
        return false;

    // Done while bytes is still valid, as the two changes below may move the memory. The size
    // field lies before the payload, so its place does not shift.
    writeUInt32LE(static_cast<uint32_t>(newSize), bytes + *payloadOffset - 4);
    data.removeSection(*payloadOffset, oldSize);
    std::vector<char> padded(newSize, '\0');
    std::copy(text.begin(), text.end(), padded.begin());
    data.insert(padded.data(), padded.size(), *payloadOffset);
    // The data pointer is fetched again because the block was resized; the total covers everything
    // now in it.
    writeUInt32LE(static_cast<uint32_t>(data.getSize()), static_cast<uint8_t*>(data.getData()) + 4);
    return true;
}

void encodeSysExPayload(const uint8_t* bytes, size_t n, juce::MemoryBlock& out, uint32_t& crc)
{
    // The checksum is taken over the plain bytes, not the packed ones.
    crc = sysExCrc32(bytes, n);
    // Each group of up to seven bytes needs one extra: 10 bytes take 12. The size is set to the
    // real count after packing.
    out.setSize(n + (n + 6) / 7, false);
    auto* packed = static_cast<uint8_t*>(out.getData());

    // pack7Bit counts in int; pieces that are a multiple of 7 long pack exactly like the whole.
    constexpr size_t piece = 7 * (INT_MAX / 16);
    size_t written = 0;
    for (size_t start = 0; start < n; start += piece)
    {
        const size_t length = std::min(piece, n - start);
        written += static_cast<size_t>(pack7Bit(packed + written, bytes + start, static_cast<int>(length)));
    }
    out.setSize(written, false);
}

juce::MemoryBlock encodeSysExPayloadBlock(const juce::MemoryBlock& input, size_t n, uint32_t& crc)
{
    // Exactly n bytes are packed: shorter input is followed by zeros, longer input is cut.
    juce::MemoryBlock exact(n, true);
    exact.copyFrom(input.getData(), 0, std::min(n, input.getSize()));
    juce::MemoryBlock packed;
    encodeSysExPayload(static_cast<const uint8_t*>(exact.getData()), n, packed, crc);
    return packed;
}

// Splits an index into group, bank within the group and place within the bank. With groups of 100
// and banks of 10, index 257 gives 2, 5, 7. Null outputs are skipped.
bool patchIndexToPosition(const PatchLayout& layout, uint32_t index, uint32_t* a, uint32_t* b, uint32_t* c)
{
    // A zero size would mean dividing by zero; the outputs keep the values the caller gave them.
    if (layout.groupSize == 0 || layout.bankSize == 0)
        return false;
    const uint32_t group = index / layout.groupSize;
    const uint32_t rest = index - group * layout.groupSize;
    if (a != nullptr)
        *a = group;
    if (b != nullptr)
        *b = rest / layout.bankSize;
    if (c != nullptr)
        *c = rest % layout.bankSize;
    return true;
}

uint32_t patchPositionToIndex(const PatchLayout& layout, uint32_t a, uint32_t b, uint32_t c)
{
    // The inverse of the split above: 2, 5, 7 gives 200 + 50 + 7 = 257. The parts are not checked
    // against the layout.
    return a * layout.groupSize + b * layout.bankSize + c;
}
