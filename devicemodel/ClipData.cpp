/*
 * Translates a clip to and from its file layout. Both directions check first and hand over last:
 * encode writes to a stream of its own and decode fills a local clip, so the caller's object
 * changes only on success. The variable parts are found by arithmetic from the block count and the
 * blocks' total size, which is why encode insists on equal blocks and decode checks each declared
 * size before reading what it covers.
 */
#include "devicemodel/ClipData.h"

#include "devicemodel/PatchData.h"

namespace ClipFile
{
namespace
{
void appendUInt32(juce::MemoryOutputStream& out, uint32_t value)
{
    out.writeInt(static_cast<int>(value));
}

uint32_t readUInt32At(const uint8_t* bytes, size_t offset)
{
    return static_cast<uint32_t>(readInt32(bytes + offset));
}
} // namespace

bool encode(const ClipData& clip, juce::MemoryBlock& out, std::string& error)
{
    // The count is stored in one byte, where 256 would turn into 0.
    if (clip.blocks.empty() || clip.blocks.size() > 255)
    {
        error = "a clip holds 1 to 255 blocks, not " + std::to_string(clip.blocks.size());
        return false;
    }
    if (clip.effectIds.size() > 255)
    {
        error = "a clip holds at most 255 effect ids, not " + std::to_string(clip.effectIds.size());
        return false;
    }
    // Readers take every block as S / N bytes long.
    const size_t blockSize = clip.blocks.front().getSize();
    for (const auto& block : clip.blocks)
        if (block.getSize() != blockSize)
        {
            error = "the clip's blocks differ in size";
            return false;
        }

    juce::MemoryOutputStream stream;
    appendUInt32(stream, clip.mask32);
    stream.writeInt64(static_cast<juce::int64>(clip.mask64));
    uint8_t name[nameSize];
    writeFixedString(clip.name, name, nameSize);
    stream.write(name, nameSize);
    stream.writeByte(static_cast<char>(clip.blocks.size()));
    appendUInt32(stream, 0);
    // Three blocks of 24 bytes give S = 72, which puts the id count at 31 + 72 = 103.
    appendUInt32(stream, static_cast<uint32_t>(blockSize * clip.blocks.size()));
    for (const auto& block : clip.blocks)
        stream.write(block.getData(), block.getSize());
    stream.writeByte(static_cast<char>(clip.effectIds.size()));
    for (const uint32_t id : clip.effectIds)
        appendUInt32(stream, id);

    out = stream.getMemoryBlock();
    return true;
}

bool decode(const juce::MemoryBlock& data, ClipData& clip, std::string& error)
{
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    const size_t size = data.getSize();
    if (size == 0)
    {
        error = "the file is empty";
        return false;
    }
    // From here on the fixed fields can be read without further checks, and size - blocksOffset
    // below cannot go negative.
    if (size < blocksOffset)
    {
        error = "the file is cut short: " + std::to_string(size) + " bytes";
        return false;
    }

    const size_t blockCount = bytes[blockCountOffset];
    // Also protects the division by blockCount further down.
    if (blockCount == 0)
    {
        error = "the file holds no blocks";
        return false;
    }

    // 64 bits: a damaged S must not wrap the bounds below.
    const uint64_t blocksSize = readUInt32At(bytes, blocksSizeOffset);
    const uint64_t idCountOffset = blocksOffset + blocksSize;
    // The extra byte is the id count, which must be present even when there are no ids.
    if (idCountOffset + 1 > size)
    {
        error = "the file declares " + std::to_string(blocksSize) + " bytes of blocks but holds " +
                std::to_string(size - blocksOffset);
        return false;
    }
    const size_t idCount = bytes[idCountOffset];
    // With S = 72 and 2 ids the file needs at least 103 + 1 + 8 = 112 bytes; anything after that
    // is ignored.
    if (idCountOffset + 1 + 4 * static_cast<uint64_t>(idCount) > size)
    {
        error = "the file declares " + std::to_string(idCount) + " effect ids but is cut short";
        return false;
    }

    ClipData read;
    read.mask32 = readUInt32At(bytes, 0);
    read.mask64 = static_cast<uint64_t>(readInt64(bytes + 4));
    read.name = readFixedString(bytes + nameOffset, nameSize);

    // The size of one block is not stored: 72 bytes in 3 blocks make 24 each.
    const size_t blockSize = static_cast<size_t>(blocksSize / blockCount);
    for (size_t i = 0; i < blockCount; ++i)
        read.blocks.emplace_back(bytes + blocksOffset + i * blockSize, blockSize);
    for (size_t i = 0; i < idCount; ++i)
        read.effectIds.push_back(readUInt32At(bytes, static_cast<size_t>(idCountOffset) + 1 + 4 * i));

    // Replaces the whole clip, so modules it listed before are gone and effects is empty until the
    // caller fills it.
    clip = std::move(read);
    return true;
}
} // namespace ClipFile
