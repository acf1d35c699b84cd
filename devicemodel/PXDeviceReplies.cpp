/*
 * Turns the pedal's SysEx replies into changes to the model. Three PX entry points, one per
 * command group, take the last matched reply of a command and switch on the command's id to a
 * static handler in DeviceReplies. A handler walks the reply with a cursor that the readers move
 * forward, so fields must be read in wire order, and then stores the values in the model or in the
 * command itself. File reads, file writes and module descriptions span many messages: their
 * handlers move the command's requestIndex and responseIndex back to repeat a step, and keep their
 * progress in the command's reply fields.
 */
#include "devicemodel/PX.h"

#include "common/DebugLog.h"
#include "devicelink/ProtocolTemplates.h"
#include "devicelink/SysExEncoding.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace
{
// The second placeholder of a file-system data reply echoes the sub-command it answers.
constexpr uint8_t openAnswerEcho = 0x20;
constexpr uint32_t readChunkSize = 1400;
// Counted in file bytes before packing, so the message that carries a chunk is longer than this.
constexpr size_t writeChunkSize = 760;
// A 32-bit value needs five bytes when each carries seven bits, as four would hold only 28.
constexpr uint32_t crcSize = 5;
constexpr uint32_t handleSize = 5;
// Any negative code fails a write; this one also tells the listener.
constexpr int32_t notEnoughSpace = -4;

// Slot, parameter, flags and one skipped byte, then the ten bytes of displayTextSize: 4 + 10 = 14.
constexpr size_t displayEntrySize = 14;
constexpr uint32_t displayTextSize = 10;
// Three 16-bit values of two bytes each and one 32-bit value of five: 3 * 2 + 5 = 11.
constexpr size_t deviceParamRecordSize = 11;
constexpr uint32_t moduleNameSize = 14;
constexpr uint32_t deviceInfoSize = 16;
constexpr const char* bypassModuleName = "BYPASS.VX2";

// Where the block in front of a reply's CRC ends; a reply too short to hold both raises the readers'
// range error.
uint32_t endBeforeCrc(const SysExMessage& reply, uint32_t pos)
{
    // Summed in 64 bits so that a large pos cannot wrap around and pass the test. With a 100-byte
    // reply and pos 20, needed is 25 and the result is 95. The test also ensures that the result
    // is never below pos, which unpackBlock relies on when it subtracts the two.
    const uint64_t needed = static_cast<uint64_t>(pos) + crcSize;
    if (needed > reply.bytes.size())
        throw std::runtime_error("ERROR: Fetching DATA from message at pos: " + std::to_string(needed) +
                                 ", data size: " + std::to_string(reply.bytes.size()));
    return static_cast<uint32_t>(reply.bytes.size() - crcSize);
}

size_t remaining(const SysExMessage& reply, uint32_t pos)
{
    // A cursor at or behind the end gives 0; a plain unsigned subtraction would wrap to a huge
    // count and keep the record loops running.
    return pos < reply.bytes.size() ? reply.bytes.size() - pos : 0;
}

std::vector<uint8_t> unpackBlock(const SysExMessage& reply, uint32_t from, uint32_t to)
{
    // The packed length serves as the upper bound, since unpacking 7-bit data gives no more bytes
    // than it reads; the vector is then cut to the length reported. The caller must pass from <=
    // to, and equal positions give an empty block.
    std::vector<uint8_t> raw(to - from);
    const int length = unpack7Bit(raw.data(), reply.bytes.data() + from, static_cast<int>(to - from));
    raw.resize(static_cast<size_t>(length));
    return raw;
}

// 64 levels carried as one bit stream, least significant bit first, seven bits per MIDI byte.
std::array<uint8_t, 64> readLevelStream(const SysExMessage& reply, uint32_t& pos)
{
    std::array<uint8_t, 64> levels{};
    size_t outIndex = 0;
    uint32_t outBit = 0;
    uint32_t inBit = 0;
    while (outIndex < levels.size())
    {
        const uint8_t in = reply.getByteAt(pos) & 0x7F;
        // Takes as many bits as both the input byte and the current level have room for. The first
        // byte gives 7 bits to level 0; the second gives 1 bit to finish it and 6 to level 1; the
        // third gives 2 to finish level 1 and 5 to level 2. In all, 64 * 8 = 512 bits use 74
        // bytes, and only one bit of the last.
        const uint32_t taken = std::min(7 - inBit, 8 - outBit);
        // Bits shifted beyond the level's top are masked off here but not lost: inBit moves only
        // by the bits taken, so the next pass reads them into the following level.
        levels[outIndex] = static_cast<uint8_t>(levels[outIndex] | (((in >> inBit) << outBit) & 0xFF));
        inBit += taken;
        outBit += taken;
        if (inBit == 7)
        {
            inBit = 0;
            ++pos;
        }
        if (outBit == 8)
        {
            outBit = 0;
            ++outIndex;
        }
    }
    // The last input byte is only partly used; the stream still takes all of it.
    if (inBit != 0)
        ++pos;
    return levels;
}

// A tempo-note symbol at the start of a display text: a note byte (22 to 26) and up to three more
// characters, or an "x" and a multiplier.
void inspectTempoNote(const uint8_t* text, uint32_t& noteCode, uint8_t& multiplier)
{
    // Both results are cleared first, so a text without a symbol reports 0 and 0. The scan may
    // read text[0] to text[4], so the caller must have at least five readable bytes there;
    // displayParams has checked for a full entry.
    noteCode = 0;
    multiplier = 0;
    if (text[0] < 22 || text[0] > 26)
        return;

    noteCode = text[0];
    bool multiplierMode = false;
    for (int i = 1; i < 5; ++i)
    {
        const uint8_t c = text[i];
        if (c == 0)
            return;
        if (i == 4 && (c == ' ' || c == 'x'))
            return;
        if (c == ' ')
            continue;
        if (c == 'x')
        {
            multiplierMode = true;
            continue;
        }
        // Characters before an "x" are appended to the code as base-256 digits: byte 24 followed
        // by "." gives 24 * 256 + 46 = 6190. After an "x" they are decimal digits: 24, "x", "1",
        // "2" keeps the code at 24 and makes the multiplier 1, then 1 * 10 + 2 = 12.
        if (!multiplierMode)
            noteCode = noteCode * 256 + c;
        else if (i == 2)
            multiplier = static_cast<uint8_t>(c - '0');
        else
            multiplier = static_cast<uint8_t>(multiplier * 10 + (c - '0'));
    }
}

bool looperStateOf(const std::string& text, uint32_t& state)
{
    // The whole text must match. A blank and an empty text both mean state 1, and a text not
    // listed leaves the caller's state untouched.
    static const std::vector<std::pair<std::string, uint32_t>> states{
        {"NO_DATA", 0}, {" ", 1},    {"", 1},       {"PRECOUNT", 2}, {"REC", 3},
        {"PLAY", 4},    {"ODUB", 5}, {"FINISH", 6}, {"FADE OUT", 7}, {"STOP", 8},
    };
    for (const auto& [name, value] : states)
        if (text == name)
        {
            state = value;
            return true;
        }
    return false;
}

// Clears the flag for the life of the object, then puts back what it was.
class UnstablePatches
{
public:
    // The exchange reads the old value and clears the flag in one atomic step. If two of these
    // objects nest, the inner one finds false and puts false back, so the flag returns to its
    // first value only when the outer one ends.
    explicit UnstablePatches(std::atomic<bool>& flag) : flag(flag), previous(flag.exchange(false)) {}
    ~UnstablePatches() { flag = previous; }

private:
    // Held by reference, so the flag must outlive this object.
    std::atomic<bool>& flag;
    const bool previous;
};

// The file a write sends; null once the write has let it go.
const juce::MemoryBlock* writeBlockOf(const Command& command)
{
    // A borrowed pointer: it stays valid only while the command's request keeps the block, so it
    // must not be used after releaseWriteBlock.
    return command.queuedRequest.block.get();
}
} // namespace

struct PX::DeviceReplies
{
    //==========================================================================================
    // Identity, capabilities and the tuner

    static void identity(PX& px, const SysExMessage& reply)
    {
        // The readers throw on a reply that is too short. Reading into locals before withModel
        // therefore means that such a reply changes nothing in the model; the handlers for plain
        // fields below keep to the same order.
        uint32_t pos = reply.getWildcardPosition(0);
        const uint32_t model = reply.getUInt32(pos);
        const std::string version = reply.getString(pos, 4);
        px.withModel(
            [&]
            {
                px.modelId = model;
                px.firmwareVersion = version;
            });
        debugLog("Firmware version: %s", version.c_str());
        // Sent after the model id and version are stored, so a listener that asks for them at once
        // gets the new values.
        px.call([](PedalyxDeviceDelegate*& listener) { listener->deviceInfoReceived(); });
    }

    static void supportPatch(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        const uint32_t mask32 = reply.getUInt32_L7(pos);
        const uint64_t mask64 = reply.getUInt64_L7(pos);
        const uint8_t count = reply.getByte(pos);
        px.withModel(
            [&]
            {
                px.patchSupport.mask32 = mask32;
                px.patchSupport.mask64 = mask64;
                px.patchSupport.count = count;
            });
    }

    static void supportVxm(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        CompatibilityInfo support;
        support.mask32 = reply.getUInt32_L7(pos);
        support.mask64 = reply.getUInt64_L7(pos);
        support.levels = readLevelStream(reply, pos);
        // The count is the reply's last byte, which must lie behind the level stream.
        reply.getByteAt(pos);
        support.count = reply.getByteAt(static_cast<uint32_t>(reply.bytes.size() - 1));
        // A fresh record: levels left from an earlier pedal must not add to this one's.
        px.withModel([&] { px.vxmSupport = support; });
    }

    // Reads without moving a cursor; both halves of the tuner data carry their value in the first
    // wildcard byte.
    static uint8_t controllerValue(const SysExMessage& reply) { return reply.getByteAt(reply.getWildcardPosition(0)); }

    //==========================================================================================
    // The flash file system

    static void spaceReply(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        // The value is not used; the read is there to move pos to the first of the two sizes.
        reply.getUInt16_L7(pos);
        const uint32_t total = reply.getUInt32_L7(pos);
        const uint32_t free = reply.getUInt32_L7(pos);
        px.withModel(
            [&]
            {
                px.fsTotalBytes = total;
                px.fsFreeBytes = free;
            });
    }

    static void findReply(Command& command, const SysExMessage& reply)
    {
        // Six bytes are passed over before the 13-character name and two more before the size.
        // Both results stay in the command, not in the model.
        uint32_t pos = reply.getPayloadStart() + 6;
        const std::string name = reply.getString(pos, 13);
        pos += 2;
        const uint32_t size = reply.getUInt32_L7(pos);
        command.replyText = name;
        command.replyValue = size;
    }

    static void readReply(Command& command, const SysExMessage& reply)
    {
        // The echoed sub-command separates the answer to the open, which brings the file handle,
        // from the answers to the reads that follow it.
        const uint8_t echo = reply.getByteAt(reply.getWildcardPosition(1));
        uint32_t pos = reply.getPayloadStart();
        reply.getUInt16_L7(pos);

        if (echo == openAnswerEcho)
        {
            std::array<uint8_t, handleSize> handle{};
            reply.getData(pos, handleSize, handle.data());
            command.replyBytes = handle;

            // Every read request from here on asks for the next chunk through this handle.
            auto& params = command.request.params;
            std::copy(handle.begin(), handle.end(), params.begin());
            params[5] = static_cast<uint8_t>(readChunkSize & 0xFF);
            params[6] = static_cast<uint8_t>(readChunkSize >> 8 & 0xFF);
            params[7] = static_cast<uint8_t>(readChunkSize >> 16 & 0xFF);
            params[8] = static_cast<uint8_t>(readChunkSize >> 24 & 0xFF);
            params[9] = 0;
            command.request.text.clear();
            command.request.data.clear();
            return;
        }

        // Each chunk takes two replies, and replyFlag tells which one is due. The first holds a
        // 32-bit value that is read past; the second holds the packed data and clears the flag for
        // the next pair.
        if (!command.replyFlag)
        {
            reply.getUInt32_L7(pos);
            command.replyFlag = true;
        }
        else
        {
            const uint32_t end = endBeforeCrc(reply, pos);
            const auto chunk = unpackBlock(reply, pos, end);
            command.replyData.append(chunk.data(), chunk.size());
            command.replyFlag = false;
            command.replyCount += static_cast<uint32_t>(chunk.size());

            // An empty chunk is the end of the file, whatever size was announced.
            const bool more = command.replyCount < command.replyValue && !chunk.empty();
            // Going back two requests asks for another chunk, going back one lets the command move
            // on. For a file announced as 1000 bytes that arrives as 600 and 400, replyCount
            // becomes 600, which is below 1000, so it goes back two; then 1000, so it goes back
            // one. The index is unsigned, hence the floor at 0.
            const uint32_t back = more ? 2 : 1;
            command.requestIndex = command.requestIndex >= back ? command.requestIndex - back : 0;
        }
        // Makes the command expect the same kind of reply again. The open answer returned earlier
        // and does not come here, so its response step is not repeated.
        if (command.responseIndex > 0)
            --command.responseIndex;
    }

    // A write that ends lets its file go at once; a run that ends without its handler (a time-out, an
    // abort) lets it go when the command begins its next run.
    static void releaseWriteBlock(Command& command) { command.queuedRequest.block.reset(); }

    // The next chunk of the file goes into the request the next write message is built from.
    static void prepareNextChunk(PX& px, Command& command)
    {
        // value1 counts the file bytes already put into a request. For 2000 bytes it runs 0, 760,
        // 1520, 2000 and finally 2001. At 2000 the last chunk is prepared but not yet answered, so
        // writeReply must still loop; size + 1 is the mark that ends the loop.
        const auto* block = writeBlockOf(command);
        const uint64_t size = block != nullptr ? block->getSize() : 0;
        const uint64_t written = command.request.value1;

        // The test for 0 lets an empty file through once, so that its single empty chunk is built.
        // That pass leaves value1 at 1, and the next one ends here.
        if (written >= size && written != 0)
        {
            px.noteFileWriteProgress(size, size);
            command.request.value1 = size + 1;
            return;
        }

        // The subtraction cannot wrap: either written is below size, or both are 0. Without a
        // block, size and length are 0 and the null pointer goes with a length of 0.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(writeChunkSize, size - written));
        const auto* bytes = block != nullptr ? static_cast<const uint8_t*>(block->getData()) + written : nullptr;
        juce::MemoryBlock packed;
        uint32_t crc = 0;
        encodeSysExPayload(bytes, length, packed, crc);

        // The chunk is laid out as the handle from the open answer, the length before packing, the
        // packed bytes and the CRC.
        std::vector<uint8_t> data(command.replyBytes.begin(), command.replyBytes.end());
        appendUInt32L7(data, static_cast<uint32_t>(length));
        const auto* packedBytes = static_cast<const uint8_t*>(packed.getData());
        data.insert(data.end(), packedBytes, packedBytes + packed.getSize());
        appendUInt32L7(data, crc);
        command.request.data = std::move(data);
        command.request.value1 = written + length;
        // Reports the bytes before this chunk, because the chunk has only been prepared. The full
        // size is reported above, once the last chunk has been answered.
        px.noteFileWriteProgress(written, size);
        // An empty file is one empty chunk.
        if (size == 0)
            command.request.value1 = 1;
    }

    // replyFlag: the write failed and the next reply ends it in Error; replyCount: 1 once the pedal
    // opened the file and gave its handle.
    static void writeReply(PX& px, Command& command, const SysExMessage& reply)
    {
        // Read before anything below can abort the command and so change its status. When true,
        // this is the last reply, and no later one will come to finish a failure or to release the
        // file.
        const bool ending = command.getStatus() == CommandState::Completed;

        if (command.replyFlag)
        {
            releaseWriteBlock(command);
            command.abort();
            return;
        }

        // The two reply kinds share the work: T16 brings the result code and decides whether to
        // loop, T17 prepares the data for the next write.
        if (reply == T16)
        {
            int32_t code = 0;
            px.checkFsReplyError(command, &code);
            if (code == notEnoughSpace)
            {
                px.callOnNewThread([](PedalyxDeviceDelegate*& listener) { listener->fileSystemResult(0); });
                failWrite(command, ending);
                return;
            }
            if (code < 0)
            {
                failWrite(command, ending);
                return;
            }

            const auto* block = writeBlockOf(command);
            const uint64_t size = block != nullptr ? block->getSize() : 0;
            // Sends the command back to the write step. The comparison includes equality because
            // value1 equal to size means that the last chunk still waits to be sent.
            if (command.responseIndex == 4 && command.request.value1 <= size)
            {
                command.responseIndex = 2;
                command.requestIndex = command.requestIndex >= 2 ? command.requestIndex - 2 : 0;
            }
        }
        else if (reply == T17 && command.getStatus() != CommandState::Error)
        {
            uint32_t pos = reply.getPayloadStart();
            reply.getUInt16_L7(pos);
            // Only the open answer stores the handle and resets the count to the start of the
            // file. The call below runs for both kinds of answer, so the open's answer prepares
            // the first chunk and each chunk's answer the one after it.
            if (reply.getByteAt(reply.getWildcardPosition(1)) == openAnswerEcho)
            {
                reply.getData(pos, handleSize, command.replyBytes.data());
                command.replyCount = 1;
                command.request.value1 = 0;
            }
            prepareNextChunk(px, command);
        }

        if (ending)
            releaseWriteBlock(command);
    }

    // A refused or failed write closes the file it opened, and the close's reply ends it in Error.
    static void failWrite(Command& command, bool ending)
    {
        command.replyFlag = true;
        releaseWriteBlock(command);
        // With no file opened there is nothing to close, and after the last reply nothing more
        // would arrive to end the command, so both cases abort at once.
        if (ending || command.replyCount == 0)
        {
            command.abort();
            return;
        }
        // Both indexes jump past the chunks still to be sent, straight to the close. Its reply
        // finds replyFlag set and aborts in writeReply.
        command.requestIndex = 4;
        command.responseIndex = 4;
    }

    //==========================================================================================
    // Display texts, module descriptions, global and product data, the edit-buffer dump

    struct DisplayEntry
    {
        // In an entry, param 0 with no flags describes the slot itself, while params from 2 up are
        // its parameters, stored from index 0. Bit 0 of flags tells a parameter's label from its
        // value text.
        uint8_t slot = 0;
        uint8_t param = 0;
        uint8_t flags = 0;
        uint32_t noteCode = 0;
        uint8_t multiplier = 0;
        std::string text;
    };

    static void displayParams(PX& px, Command& command, const SysExMessage& reply)
    {
        // A nonzero value2 marks a request for a single slot. It decides both whether the listener
        // is notified and which tables the entry is written to.
        const bool notify = command.queuedRequest.value2 != 0;
        uint32_t pos = reply.getPayloadStart();
        // Bytes left over that do not fill an entry are ignored: 33 bytes give two entries and 5
        // unread.
        while (remaining(reply, pos) >= displayEntrySize)
        {
            DisplayEntry entry;
            entry.slot = reply.getByte(pos);
            entry.param = reply.getByte(pos);
            entry.flags = reply.getByte(pos);
            ++pos;
            // Looks at the raw bytes while pos is still at the start of the text; getString then
            // moves it on.
            inspectTempoNote(reply.bytes.data() + pos, entry.noteCode, entry.multiplier);
            entry.text = reply.getString(pos, displayTextSize);

            storeDisplayEntry(px, entry, notify);
            if (notify)
                px.notifyDisplayParamsChanged();
        }
    }

    // The texts of a full refresh go to the table it is filling; a single slot's texts go to the
    // table shown, and to the one being filled, which would otherwise hide them when swapped in.
    static void storeDisplayEntry(PX& px, const DisplayEntry& entry, bool singleSlot)
    {
        // Held over the flag test and the stores together. This keeps an entry in the right table
        // as long as the refresh also changes its flag and swaps the tables under this lock.
        PX::ModelLock lock(px.modelMutex);
        if (!px.displayRefreshRunning)
        {
            storeDisplayEntryIn(px, px.displayTable, entry);
            return;
        }
        if (singleSlot)
            storeDisplayEntryIn(px, px.displayTable, entry);
        storeDisplayEntryIn(px, px.incomingDisplayTable, entry);
    }

    static void storeDisplayEntryIn(PX& px, std::vector<DisplaySlot>& table, const DisplayEntry& entry)
    {
        if (table.size() <= entry.slot)
            table.resize(entry.slot + 1u);
        // Taken after the resize, which may move the elements and would leave an earlier reference
        // dangling.
        auto& slot = table[entry.slot];

        if (entry.param >= 2 && !entry.text.empty())
        {
            // Parameter 5 goes to index 3, so the list must hold at least 4 records, which is
            // param - 1.
            if (slot.params.size() <= entry.param - 2u)
                slot.params.resize(entry.param - 1u);
            auto& record = slot.params[entry.param - 2u];
            // A label and a value text arrive as separate entries, so each branch leaves the
            // other's text as it was.
            if ((entry.flags & 1) != 0)
            {
                record.label = entry.text;
                record.flag1 = (entry.flags & 2) != 0;
                record.flag2 = (entry.flags & 4) != 0;
                record.flag3 = (entry.flags & 8) != 0;
            }
            else
            {
                record.text = entry.text;
                record.noteCode = entry.noteCode;
                record.multiplier = entry.multiplier;
                record.flag1 = entry.noteCode != 0;
            }
            return;
        }

        // Past this point the entry gives the state of a slot in the selected patch. Parameter
        // entries with an empty text also end here, because their param is not 0.
        if (entry.param != 0 || entry.flags != 0 || px.selectedIndex >= px.patches.size())
            return;

        auto& patch = px.patches[px.selectedIndex];
        // Must come before the test for an empty text, since for these slots an empty text is a
        // valid state. An unknown text keeps the previous looperState.
        if (isSlotBitSet(static_cast<uint8_t>(entry.slot), patch.params[5]))
        {
            uint32_t state = 0;
            if (looperStateOf(entry.text, state))
                slot.looperState = state;
            debugLog("Looper: unit %d, text: %s", entry.slot, entry.text.c_str());
            return;
        }
        if (entry.text.empty())
            return;

        // Text that does not start with a number counts as 0, that is, off.
        const bool on = std::atoi(entry.text.c_str()) != 0;
        const uint32_t effectIndex = patch.slotToEffectIndex(static_cast<uint8_t>(entry.slot));
        // The slot and the effect index derived from it belong to different lists, so each is
        // checked against its own.
        if (entry.slot >= patch.effectIds.size() || effectIndex >= patch.slots.size())
            return;

        // Placed after the early returns, so the patches are marked unstable only when a switch is
        // really written.
        UnstablePatches unstable(px.patchesStable);
        auto& effect = patch.slots[effectIndex];
        if (patch.effectIds[entry.slot] == 1)
            effect.secondOn = on ? 1 : 0;
        else
            effect.on = on ? 1 : 0;
    }

    // Uses the module name in the reply to choose between two jobs: a module already in the list
    // gets its description filled in, while an unknown one is added to the list and starts
    // loading.
    static void paramInfo(PX& px, Command& command, const SysExMessage& reply)
    {
        // Whatever this description holds, the next one is asked for, until the end reply.
        struct StepBack
        {
            Command& command;
            // Done in a destructor so that the early returns and an exception from a reader step
            // back as well; otherwise one bad description would stop the run through the rest.
            ~StepBack()
            {
                if (command.requestIndex > 0)
                    --command.requestIndex;
                if (command.responseIndex > 0)
                    --command.responseIndex;
            }
        } stepBack{command};

        uint32_t pos = reply.getPayloadStart();
        const std::string name = reply.getString(pos, moduleNameSize);
        // An empty name would match the first record of any list.
        if (name.empty())
            return;

        VxmEffect* module = px.withModel([&] { return px.effects.findByName(name, 0); });
        if (module != nullptr)
        {
            std::array<uint8_t, deviceInfoSize> info{};
            reply.getData(pos, deviceInfoSize, info.data());
            const uint8_t infoByte = reply.getByte(pos);

            std::vector<VxmDeviceParam> params;
            bool first = true;
            while (remaining(reply, pos) >= deviceParamRecordSize)
            {
                VxmDeviceParam param;
                param.maxValue = static_cast<uint16_t>(reply.getUInt16_L7(pos));
                param.value2 = static_cast<uint16_t>(reply.getUInt16_L7(pos));
                param.value3 = static_cast<uint16_t>(reply.getUInt16_L7(pos));
                param.flags = reply.getUInt32_L7(pos);
                // The first record is read to move pos but not kept, so a reply with four records
                // gives three parameters.
                if (!first)
                    params.push_back(param);
                first = false;
            }

            // Stored only after the whole reply has been read, so a reader's exception leaves the
            // module's earlier description intact.
            px.withModel(
                [&]
                {
                    module->deviceInfo = info;
                    module->deviceInfoByte = infoByte;
                    module->deviceParams = std::move(params);
                });
            return;
        }

        if (name == bypassModuleName)
            return;

        // The name becomes the module's file name in the module cache.
        if (!VxmEffect::isPlainFileName(name))
        {
            command.addError("Error processing command " + command.name + " : module file name refused: " + name);
            return;
        }

        // Version 0 stands for a version not yet known; findOrCreateModule can fill it in later.
        // The status is set before loading starts.
        module = px.findOrCreateModule(name, 0);
        px.withModel([&] { module->deviceStatus = VxmEffect::OnDevice; });
        module->startLoading();
    }

    static void globalData(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        const auto tempo = static_cast<uint16_t>(reply.getUInt16_L7(pos));
        const bool flag1 = reply.getByte(pos) != 0;
        const bool flag2 = reply.getByte(pos) != 0;
        const uint8_t calibration = reply.getByte(pos);
        const uint8_t mode = reply.getByte(pos);
        const uint8_t modeValue = reply.getByte(pos);
        const bool noSavePrompt = reply.getByte(pos) != 0;
        px.withModel(
            [&]
            {
                px.tempo = tempo;
                px.globalFlag1 = flag1;
                px.globalFlag2 = flag2;
                px.tunerCalibration = calibration;
                px.tunerMode = mode;
                px.tunerModeValue = modeValue;
                px.noSavePrompt = noSavePrompt;
            });
    }

    static void productInfo(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        const auto capacity = static_cast<uint16_t>(reply.getUInt16_L7(pos));
        // Unused, but the byte must be read to bring pos to the window width.
        reply.getByte(pos);
        const uint8_t windowWidth = reply.getByte(pos);
        // It picks a row of the tuner's name table.
        const uint32_t byte3 = std::min<uint32_t>(reply.getByte(pos), PX::maxProductByte3);
        px.withModel(
            [&]
            {
                px.dspCapacity = capacity;
                px.effectWindowWidth = windowWidth;
                px.productByte3 = byte3;
            });
    }

    static void editPatchDump(PX& px, const SysExMessage& reply)
    {
        uint32_t pos = reply.getPayloadStart();
        const uint8_t flag = reply.getByte(pos);
        reply.getUInt16_L7(pos);
        const uint32_t end = endBeforeCrc(reply, pos);
        const auto raw = unpackBlock(reply, pos, end);
        const juce::MemoryBlock block(raw.data(), raw.size());

        // Asked before the model lock is taken: the language test may call into the server connection.
        const bool english = isPatchLanguageEnglish();
        bool decoded = false;
        {
            // This scope ends before the follow-up thread is started, so the flag is restored by
            // then.
            UnstablePatches unstable(px.patchesStable);
            std::string error;
            const bool found = px.withSelectedPatch([&](DevicePatch& patch)
                                                    { decoded = parsePatchData(block, patch, english, &error); });
            // Without a selected patch the follow-up is dropped too, whereas a dump that fails to
            // decode is only logged and the follow-up still runs.
            if (!found)
                return;
            if (!decoded && !error.empty())
                debugLog("FX Edit Patch Dump: %s", error.c_str());
        }

        // The follow-up waits for replies that arrive on this very thread.
        px.runOnNewThread(
            [&px, flag]
            {
                // The refresh comes first and the revert only if the dump's flag was set. The flag
                // is captured by value because this function may have returned by then; px is
                // captured by reference and must outlive the thread.
                px.refreshDisplayParams(PX::allSlots);
                if (flag != 0)
                    px.revertEditingPatch();
            });
    }
};

//==============================================================================================

// Identity, capability records and the tuner.
bool PX::commandReceived(Command& command, bool isReply)
{
    if (!isReply)
        return true;
    const SysExMessage* reply = lastMatchedReply(command);
    if (reply == nullptr)
        return true;

    switch (command.id)
    {
    case PXCommandId::identity:
        DeviceReplies::identity(*this, *reply);
        break;
    case PXCommandId::supportPatch:
        DeviceReplies::supportPatch(*this, *reply);
        break;
    case PXCommandId::supportVxm:
        DeviceReplies::supportVxm(*this, *reply);
        break;
    case PXCommandId::tunerDataLsb:
        // Back to the first response, so the command keeps listening and the next message of this
        // kind is matched again. The other tuner listeners do the same.
        command.responseIndex = 0;
        // Values above tunerNoNote are reduced to it, so an out-of-range note reads as no note.
        tunerNote = std::min(DeviceReplies::controllerValue(*reply), tunerNoNote);
        break;
    case PXCommandId::tunerDataMsb:
        command.responseIndex = 0;
        tunerMeter = DeviceReplies::controllerValue(*reply);
        // Only this half notifies, so the listener gets one call for a note and meter pair, with
        // the note taken from the latest LSB message.
        callOnNewThread([](PedalyxDeviceDelegate*& listener) { listener->tunerChanged(TunerChange::data); });
        break;
    case PXCommandId::enterTunerListener:
        command.responseIndex = 0;
        call([](PedalyxDeviceDelegate*& listener) { listener->tunerChanged(TunerChange::entered); });
        break;
    case PXCommandId::leaveTunerListener:
        command.responseIndex = 0;
        call([](PedalyxDeviceDelegate*& listener) { listener->tunerChanged(TunerChange::left); });
        break;
    default:
        break;
    }
    return true;
}

// The flash file-system commands.
bool PX::filesystemCommandReceived(Command& command, bool isReply)
{
    if (!isReply)
        return true;
    const SysExMessage* reply = lastMatchedReply(command);
    if (reply == nullptr)
        return true;

    const bool transfer =
        command.id == PXCommandId::ffsFind || command.id == PXCommandId::ffsRead || command.id == PXCommandId::ffsWrite;
    try
    {
        // Handled before the general error check, because writeReply needs the T16 replies and the
        // error code that the check below would use up.
        if (command.id == PXCommandId::ffsWrite)
        {
            DeviceReplies::writeReply(*this, command, *reply);
            return true;
        }

        if (checkFsReplyError(command, nullptr) || !(*reply == T17))
            return true;

        const bool processing = command.getStatus() == CommandState::Processing;
        uint32_t pos = reply->getPayloadStart();
        switch (command.id)
        {
        case PXCommandId::ffsGetDescriptor:
            if (processing)
            {
                // These values are dropped. The reads still matter in one way: a reply too short
                // to hold them raises the range error, which is passed on because this is not a
                // transfer.
                reply->getUInt16_L7(pos);
                reply->getUInt32(pos);
                for (int i = 0; i < 3; ++i)
                    reply->getUInt32_L7(pos);
            }
            break;
        case PXCommandId::ffsInfoRead:
            if (processing)
                for (int i = 0; i < 5; ++i)
                    reply->getUInt16_L7(pos);
            break;
        case PXCommandId::ffsSpace:
            DeviceReplies::spaceReply(*this, *reply);
            break;
        case PXCommandId::ffsFind:
            if (processing)
                DeviceReplies::findReply(command, *reply);
            break;
        case PXCommandId::ffsRead:
            DeviceReplies::readReply(command, *reply);
            break;
        default:
            break;
        }
    }
    catch (const std::exception&)
    {
        // Queries pass the exception on to the caller; only find, read and write are aborted here.
        if (!transfer)
            throw;
        // A transfer whose reply cannot be read must not end as if it had succeeded.
        command.addException(std::current_exception());
        if (command.id == PXCommandId::ffsWrite)
            DeviceReplies::releaseWriteBlock(command);
        command.abort();
        return false;
    }
    return true;
}

// Display texts, parameter descriptions, global data, product information and the edit-buffer dump.
bool PX::fxCommandReceived(Command& command, bool isReply)
{
    if (!isReply)
        return true;

    try
    {
        const SysExMessage* reply = lastMatchedReply(command);
        // The null test must stay first, since the comparison dereferences the reply.
        if (reply == nullptr || *reply == T0)
            return true;

        switch (command.id)
        {
        case PXCommandId::fxDisplayParam:
            DeviceReplies::displayParams(*this, command, *reply);
            break;
        case PXCommandId::fxParamInfo:
            // Only a T34 reply steps the command back for another description. Any other reply
            // leaves the indexes alone, which ends the loop.
            if (*reply == T34)
                DeviceReplies::paramInfo(*this, command, *reply);
            break;
        case PXCommandId::fxGlobalData:
            DeviceReplies::globalData(*this, *reply);
            break;
        case PXCommandId::fxProductInfo:
            DeviceReplies::productInfo(*this, *reply);
            break;
        case PXCommandId::fxEditPatchDump:
            // The dump is decoded once the command has finished, not for replies matched on the
            // way.
            if (command.getStatus() == CommandState::Completed)
                DeviceReplies::editPatchDump(*this, *reply);
            break;
        default:
            break;
        }
    }
    catch (const std::exception& e)
    {
        debugLog("Error processing command %s : %s", command.name.c_str(), e.what());
        // Kept in the command besides being logged. Unlike a failed file transfer, the command is
        // not aborted here; the caller only gets false.
        command.addException(std::current_exception());
        return false;
    }
    return true;
}

VxmEffect* PX::findOrCreateModule(const std::string& fileName, uint64_t version)
{
    // Held over the search and the creation, so two threads asking for the same module through
    // this method cannot both find it absent and add it twice.
    ModelLock lock(modelMutex);
    const auto baseName = VxmEffect::baseNameOf(fileName);
    for (auto* effect : effects.effects)
    {
        // A record still loading is left alone: its load thread reads the version.
        if (effect->getVersion() == 0 && version != 0 && effect->loadState != VxmEffect::Loading &&
            VxmEffect::baseNameOf(effect->getFileName()) == baseName)
        {
            // The model lock is already held here, so code that needs both must take them in this
            // order to avoid a deadlock.
            const auto fieldsLock = effect->lockFields();
            effect->version = version;
            return effect;
        }
    }
    return effects.findOrCreate(fileName, version);
}
