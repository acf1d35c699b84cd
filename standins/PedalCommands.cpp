/*
 * Answers the MIDI requests a host sends to the pedal, working on a PedalState that holds the
 * flash files, stored patches, edit buffer and selection. find picks a row of table by the
 * request's key bytes and length, argsOf cuts out the argument bytes, and the row's handler reads
 * them from an Exchange and puts its answers in x.replies. Some answers take several requests, and
 * x.progress carries what is left between them: a file read leaves a chunk for the next status
 * request, and module descriptions are prepared once and handed out one at a time. Bank select
 * values wait in the state for the program change that uses them. Parameter edits unpack the edit
 * buffer into a patch, change it and build the block again.
 */
#include "standins/PedalCommands.h"

#include "standins/PedalModuleList.h"
#include "standins/PedalPatchBlock.h"

#include <algorithm>
#include <stdexcept>

using pedalwire::appendU14;
using pedalwire::appendU32L7;
using pedalwire::appendU64L7;
using pedalwire::pedalMessage;

namespace pedalcommands
{
namespace
{
// Module numbers in parameter messages: 0 to 8 are effect slots, 9 is the patch name and 10 the
// common settings. slotModules is a count used as an upper bound, which is why it equals
// nameModule.
constexpr uint8_t slotModules = 9;
constexpr uint8_t nameModule = 9;
constexpr uint8_t commonModule = 10;
constexpr size_t nameLength = 10;
constexpr size_t fileNameLength = 13;
constexpr size_t descriptionNameLength = 14;
constexpr size_t displayTextLength = 10;
// Passed to flash.read when a read request gives a length of 0.
constexpr uint32_t chunkReadBytes = 0xFFFFFFFFu;

// Writes exactly width bytes, so the fields after the text keep their offsets: longer text is cut,
// shorter text is filled with zeros. Text that fills the width has no terminating zero, and textAt
// therefore stops at the width too. The mask keeps each byte below 0x80, as MIDI data bytes must
// be.
void appendText(MidiBytes& out, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i] & 0x7F) : 0);
}

// Reads what appendText writes. It ends at the first zero, at the width or at the end of the
// bytes, so a name field cut short by a variable-length request gives a shorter or empty string
// instead of a read past the end.
std::string textAt(const MidiBytes& bytes, size_t offset, size_t width)
{
    std::string text;
    for (size_t i = offset; i < offset + width && i < bytes.size() && bytes[i] != 0; ++i)
        text.push_back(static_cast<char>(bytes[i]));
    return text;
}

// Takes the offset by value, so a caller can pass an expression such as args.size() - 5 and needs
// no running position.
uint32_t u32L7At(const MidiBytes& bytes, size_t offset)
{
    return pedalwire::readU32L7(bytes, offset);
}

// Frame shared by the file replies that carry data. The echo byte repeats the second command byte
// of the request being answered, for example 0x20 for an open, so the host can match the two.
MidiBytes fileData(uint8_t echo, const MidiBytes& payload)
{
    MidiBytes command{0x60, 0x04, echo, 0x00, 0x00};
    command.insert(command.end(), payload.begin(), payload.end());
    return pedalMessage(command);
}

// A transfer block: the bytes packed 7-in-8, then their CRC as five 7-bit groups.
void appendBlock(MidiBytes& out, const MidiBytes& raw)
{
    // The CRC covers the raw bytes, not the packed ones, so readBlock has to unpack before it can
    // compare.
    const auto packed = pedalwire::pack7(raw);
    out.insert(out.end(), packed.begin(), packed.end());
    appendU32L7(out, pedalwire::crc32(raw));
}

// Reads a transfer block from offset to the end; false when the CRC does not match.
bool readBlock(const MidiBytes& args, size_t offset, MidiBytes& raw)
{
    // The last five bytes are the CRC. With fewer than that after offset, args.end() - 5 would lie
    // before the start of the packed data. Exactly five means an empty block, which passes this
    // check.
    if (args.size() < offset + 5)
        throw std::out_of_range("transfer block without its CRC");
    const MidiBytes packed(args.begin() + static_cast<std::ptrdiff_t>(offset), args.end() - 5);
    // raw is filled even when the CRC turns out wrong; writeFile uses its size in the reply in
    // that case too.
    raw = pedalwire::unpack7(packed);
    return u32L7At(args, args.size() - 5) == pedalwire::crc32(raw);
}

// Reads group, bank and program in the order appendPosition writes them. Each read moves position
// on, so afterwards it stands at the field behind the position, which writePatch relies on. An
// empty result means the layout has no such patch.
std::optional<uint32_t> positionAt(const PedalState& state, const MidiBytes& args, size_t& position)
{
    const auto group = pedalwire::readU14(args, position);
    const auto bank = pedalwire::readU14(args, position);
    const auto program = pedalwire::readU14(args, position);
    return state.layout.toIndex(group, bank, program);
}

void appendPosition(const PedalState& state, MidiBytes& out, uint32_t index)
{
    // toPosition leaves these untouched when the layout has a zero group or bank size, so the
    // zeros are what is sent then.
    uint32_t group = 0, bank = 0, program = 0;
    state.layout.toPosition(index, group, bank, program);
    appendU14(out, group);
    appendU14(out, bank);
    appendU14(out, program);
}

// Grows the list as needed, leaving empty blocks in between: storing index 5 when two patches
// exist makes six entries, with 2 to 4 empty. patchDataMessage fills such entries up with zeros
// when they are read.
void storePatch(PedalState& state, uint32_t index, MidiBytes block)
{
    if (state.patches.size() <= index)
        state.patches.resize(index + 1);
    state.patches[index] = std::move(block);
}

// ---- identity, modes, capabilities

void answerIdentity(Exchange& x)
{
    x.replies.push_back(pedalwire::identityReply(x.state.modelId, x.state.firmwareVersion));
}

// One handler for all the on/off switches. The flag and its new value are template arguments, so
// each table row gets its own plain function without a state of its own.
template <bool PedalState::*mode, bool on> void switchMode(Exchange& x)
{
    x.state.*mode = on;
    x.replies.push_back(pedalwire::acknowledge(0));
}

// Data bytes in a system exclusive message must stay below 0x80. The masks therefore go out in
// 7-bit groups and the count loses its top bit.
void answerModuleSupport(Exchange& x)
{
    const auto& record = x.state.moduleSupport;
    MidiBytes command{0x54};
    appendU32L7(command, record.mask32);
    appendU64L7(command, record.mask64);
    const auto levels = pedalwire::levelStream(record.levels);
    command.insert(command.end(), levels.begin(), levels.end());
    command.push_back(record.count & 0x7F);
    x.replies.push_back(pedalMessage(command));
}

void answerPatchSupport(Exchange& x)
{
    const auto& record = x.state.patchSupport;
    MidiBytes command{0x47};
    appendU32L7(command, record.mask32);
    appendU64L7(command, record.mask64);
    command.push_back(record.count & 0x7F);
    x.replies.push_back(pedalMessage(command));
}

// ---- flash file system

void answerFileSystemInfo(Exchange& x)
{
    const auto& flash = x.state.flash;
    MidiBytes payload;
    appendU14(payload, 0);
    appendU14(payload, static_cast<uint32_t>(flash.files.size()));
    // The field holds 14 bits, so a larger limit is reported as 0x3FFF, which is 16383. The
    // descriptor reply sends the same limit in a 32-bit field and needs no cap.
    appendU14(payload, static_cast<uint32_t>(std::min<size_t>(flash.maxFiles, 0x3FFF)));
    appendU14(payload, static_cast<uint32_t>(flash.handles.size()));
    appendU14(payload, 0);
    x.progress.fileStatus = flashstatus::ok;
    x.replies.push_back(fileData(0x11, payload));
}

void answerFileSystemDescriptor(Exchange& x)
{
    const auto& flash = x.state.flash;
    MidiBytes payload;
    appendU14(payload, 0);
    appendText(payload, "FFS1", 4);
    appendU32L7(payload, flash.totalBytes);
    appendU32L7(payload, flash.freeBytes());
    appendU32L7(payload, static_cast<uint32_t>(flash.maxFiles));
    x.progress.fileStatus = flashstatus::ok;
    x.replies.push_back(fileData(0x02, payload));
}

void answerFileSystemSpace(Exchange& x)
{
    MidiBytes payload;
    appendU14(payload, 0);
    appendU32L7(payload, x.state.flash.totalBytes);
    appendU32L7(payload, x.state.flash.freeBytes());
    x.progress.fileStatus = flashstatus::ok;
    x.replies.push_back(fileData(0x29, payload));
}

// The status request fetches a chunk that a read left waiting, else the last operation's status.
void answerFileSystemStatus(Exchange& x)
{
    // A waiting chunk goes first and is handed out once; the next status request gets the stored
    // status again. An empty chunk counts as waiting too, because readPending decides and not the
    // chunk's size.
    if (x.progress.readPending)
    {
        MidiBytes payload;
        appendU14(payload, 0);
        appendBlock(payload, x.progress.pendingRead);
        x.progress.readPending = false;
        x.progress.pendingRead.clear();
        x.replies.push_back(fileData(0x05, payload));
        return;
    }
    x.replies.push_back(pedalwire::fileSystemStatus(x.progress.fileStatus));
}

void answerFind(Exchange& x)
{
    // The name starts after two argument bytes that are not looked at. The table's minimum length
    // of 22 leaves 15 argument bytes, just enough for these two and the 13 of the name.
    const auto name = textAt(x.args, 2, fileNameLength);
    const auto found = x.state.flash.files.find(name);
    if (found == x.state.flash.files.end())
    {
        x.progress.fileStatus = flashstatus::notFound;
        x.replies.push_back(pedalwire::fileSystemStatus(flashstatus::notFound));
        return;
    }
    MidiBytes payload(6, 0);
    appendText(payload, name, fileNameLength);
    payload.push_back(0);
    payload.push_back(0);
    appendU32L7(payload, static_cast<uint32_t>(found->second.size()));
    x.progress.fileStatus = flashstatus::ok;
    x.replies.push_back(fileData(0x25, payload));
}

void answerFindEnd(Exchange& x)
{
    x.progress.fileStatus = flashstatus::ok;
    x.replies.push_back(pedalwire::fileSystemStatus(flashstatus::ok));
}

// Records a status and sends it as the whole reply. closeFile and unlinkFile pass their result
// through here whatever it is, so the code can also be ok. Setting fileStatus keeps a later status
// request in step with the reply.
void refuse(Exchange& x, int32_t code)
{
    x.progress.fileStatus = code;
    x.replies.push_back(pedalwire::fileSystemStatus(code));
}

void openFile(Exchange& x)
{
    const uint8_t mode = x.args[0];
    // The table demands at least 10 argument bytes, so the name may be missing altogether; textAt
    // then gives an empty string and flash.open decides about it.
    const auto name = textAt(x.args, 10, fileNameLength);
    uint32_t handle = 0;
    const auto code = x.state.flash.open(name, mode, handle);
    if (code != flashstatus::ok)
        return refuse(x, code);

    MidiBytes payload;
    appendU14(payload, 0);
    appendU32L7(payload, handle);
    x.progress.fileStatus = flashstatus::ok;
    // Drops a chunk that an earlier read left uncollected, so that a status request after this
    // open is not answered with data of the earlier read.
    x.progress.readPending = false;
    x.replies.push_back(fileData(0x20, payload));
}

// Handle as five 7-bit groups, then the length to read as four bytes, least significant first.
void readFile(Exchange& x)
{
    const auto handle = u32L7At(x.args, 0);
    uint32_t length = 0;
    // These four bytes are joined in steps of 8 bits, unlike the 7-bit groups of the handle before
    // them: 00 02 00 00 gives 512.
    for (size_t i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(x.args[5 + i]) << (8 * i);

    MidiBytes chunk;
    const auto code = x.state.flash.read(handle, length == 0 ? chunkReadBytes : length, chunk);
    if (code != flashstatus::ok)
        return refuse(x, code);

    // This reply tells just the size of the chunk. The data itself follows when the host sends a
    // status request, so the chunk moves into x.progress here and answerFileSystemStatus packs it.
    MidiBytes payload;
    appendU14(payload, 0);
    appendU32L7(payload, static_cast<uint32_t>(chunk.size()));
    x.progress.fileStatus = flashstatus::ok;
    x.progress.readPending = true;
    x.progress.pendingRead = std::move(chunk);
    x.replies.push_back(fileData(0x22, payload));
}

// Handle, chunk length, the chunk packed with its CRC. The chunk is taken or refused; the status
// request that follows tells which.
void writeFile(Exchange& x)
{
    // 15 bytes are the handle and the length at five each, plus the CRC of an empty chunk.
    // Checking first keeps readBlock from throwing, so a short request is answered with a status.
    if (x.args.size() < 15)
        return refuse(x, flashstatus::badParameter);

    const auto handle = u32L7At(x.args, 0);
    const auto length = u32L7At(x.args, 5);
    MidiBytes chunk;
    int32_t code = flashstatus::ok;
    // The checks run from transport to content, and flash.write is reached after both have passed.
    // A damaged or wrongly sized chunk thus leaves the file as it was.
    if (!readBlock(x.args, 10, chunk))
        code = flashstatus::badCrc;
    else if (chunk.size() != length)
        code = flashstatus::invalidFormat;
    else
        code = x.state.flash.write(handle, chunk);

    MidiBytes payload;
    appendU14(payload, 0);
    appendU32L7(payload, static_cast<uint32_t>(chunk.size()));
    // The reply has the same form for success and failure, so the result has to be stored here for
    // the status request to find.
    x.progress.fileStatus = code;
    x.replies.push_back(fileData(0x23, payload));
}

void closeFile(Exchange& x)
{
    // Cleared before the close is tried, so even a failed close discards a chunk nobody collected.
    x.progress.readPending = false;
    refuse(x, x.state.flash.close(u32L7At(x.args, 0)));
}

void unlinkFile(Exchange& x)
{
    refuse(x, x.state.flash.unlink(textAt(x.args, 0, fileNameLength)));
}

void flushFiles(Exchange& x)
{
    x.state.flash.flush();
    x.progress.fileStatus = flashstatus::ok;
    x.replies.push_back(pedalMessage({0x60, 0x05, 0x00}));
}

// ---- effects, globals, display

void answerProductInfo(Exchange& x)
{
    const auto& product = x.state.product;
    MidiBytes command{0x64, 0x10};
    appendU14(command, product.dspCapacity);
    command.push_back(product.unusedByte & 0x7F);
    command.push_back(product.effectWindowWidth & 0x7F);
    command.push_back(product.productByte3 & 0x7F);
    x.replies.push_back(pedalMessage(command));
}

// Takes a snapshot of the descriptions and rewinds the counter. Modules added or removed
// afterwards show up when the host starts again, and the index in nextModuleDescription stays
// valid meanwhile.
void startModuleDescriptions(Exchange& x)
{
    x.progress.moduleDescriptions = moduleDescriptions(x.state);
    x.progress.nextDescription = 0;
    x.replies.push_back(pedalwire::acknowledge(0));
}

void nextModuleDescription(Exchange& x)
{
    // Each request takes one description and moves the counter on. Past the last one the end
    // message 64 07 is sent, and again for further requests, since the counter stays at the end.
    if (x.progress.nextDescription < x.progress.moduleDescriptions.size())
        x.replies.push_back(x.progress.moduleDescriptions[x.progress.nextDescription++]);
    else
        x.replies.push_back(pedalMessage({0x64, 0x07}));
}

void answerGlobalData(Exchange& x)
{
    const auto& g = x.state.globals;
    MidiBytes command{0x64, 0x09};
    appendU14(command, g.tempo);
    // This order is the same as that of parameters 10 to 15 in applyParameter, so a change to one
    // list needs the same change in the other.
    for (auto byte : {g.globalFlag1, g.globalFlag2, g.tunerCalibration, g.tunerMode, g.tunerModeValue, g.noSavePrompt})
        command.push_back(byte & 0x7F);
    x.replies.push_back(pedalMessage(command));
}

void answerEditBufferDump(Exchange& x)
{
    x.replies.push_back(editBufferDump(x.state));
}

// First slot, last slot, then a byte that is not used.
void answerDisplay(Exchange& x)
{
    MidiBytes command{0x64, 0x01};
    // The last slot is capped, so a host may ask for more slots than exist. If the first slot lies
    // above the last, the loop does not run and the reply holds no entries. Each entry takes 14
    // bytes: slot, parameter, flags, a zero and 10 of text.
    const uint8_t last = std::min<uint8_t>(x.args[1], pedalpatch::maxSlots - 1);
    for (unsigned slot = x.args[0]; slot <= last; ++slot)
        for (const auto& entry : displayEntries(x.state, static_cast<uint8_t>(slot)))
        {
            command.push_back(static_cast<uint8_t>(slot));
            command.push_back(entry.param & 0x7F);
            command.push_back(entry.flags & 0x7F);
            command.push_back(0);
            appendText(command, entry.text, displayTextLength);
        }
    x.replies.push_back(pedalMessage(command));
}

void enterTuner(Exchange& x)
{
    x.state.tunerActive = true;
}

void leaveTuner(Exchange& x)
{
    x.state.tunerActive = false;
}

void changeParameter(Exchange& x)
{
    // Bytes 0 to 2 are origin, module and parameter, and the value takes the five behind them.
    // applyParameter decides what is answered, which may be nothing.
    size_t position = 3;
    const auto value = pedalwire::readU32L7(x.args, position);
    applyParameter(x.state, x.args[0], x.args[1], x.args[2], value, x.replies);
}

// Stores the edit buffer, then reports the stored patch and the selection of its slot.
void saveEditBuffer(Exchange& x)
{
    size_t position = 0;
    const auto index = positionAt(x.state, x.args, position);
    if (!index)
        return x.replies.push_back(pedalwire::acknowledge(16));

    // The patch must be stored before patchDataMessage is called, because that reads it back from
    // the state. The edit buffer is brought to the full patch size first, so the stored block has
    // the length that writePatch demands of blocks from the host.
    storePatch(x.state, *index, sizedBlock(x.state, x.state.editBuffer));
    x.state.selectedIndex = *index;
    x.replies.push_back(patchDataMessage(x.state, *index));
    for (auto& message : selectionMessages(x.state, *index))
        x.replies.push_back(std::move(message));
}

// ---- patches

void answerPatchInfo(Exchange& x)
{
    // positionAt and appendPosition count in the group and bank sizes sent here, so the host has
    // to work out its positions from the same numbers.
    const auto& layout = x.state.layout;
    MidiBytes command{0x43};
    appendU14(command, layout.patchCount);
    appendU14(command, layout.patchDataSize);
    appendU14(command, layout.groupSize);
    appendU14(command, layout.bankSize);
    command.push_back(layout.numberingMode & 0x7F);
    for (const auto& part : layout.parts)
    {
        command.push_back(part.base & 0x7F);
        for (auto kind : part.kinds)
            command.push_back(kind & 0x7F);
    }
    x.replies.push_back(pedalMessage(command));
}

void loadPatch(Exchange& x)
{
    size_t position = 0;
    const auto index = positionAt(x.state, x.args, position);
    if (!index)
        return x.replies.push_back(pedalwire::acknowledge(16));
    x.replies.push_back(patchDataMessage(x.state, *index));
}

// Position, data size, the block packed with its CRC.
void writePatch(Exchange& x)
{
    size_t position = 0;
    const auto index = positionAt(x.state, x.args, position);
    // Must be read before the block: it moves position to where the packed data begins. The
    // position's own check waits, so a damaged transfer is answered with 8 and a wrong size with 7
    // even if the patch does not exist either.
    const auto size = pedalwire::readU14(x.args, position);
    MidiBytes block;
    if (!readBlock(x.args, position, block))
        return x.replies.push_back(pedalwire::acknowledge(8));
    if (block.size() != size || size != x.state.layout.patchDataSize)
        return x.replies.push_back(pedalwire::acknowledge(7));
    if (!index)
        return x.replies.push_back(pedalwire::acknowledge(16));

    // Writing over the selected patch also replaces what is being edited, including unsaved
    // changes. The copy has to be taken before block is moved into the store.
    if (*index == x.state.selectedIndex)
        x.state.editBuffer = block;
    storePatch(x.state, *index, std::move(block));
    x.replies.push_back(pedalwire::acknowledge(0));
}

// The block to play, packed with its CRC; the pedal loads it into its edit buffer.
void playPatchData(Exchange& x)
{
    MidiBytes block;
    if (!readBlock(x.args, 0, block))
        return x.replies.push_back(pedalwire::acknowledge(8));
    if (block.size() != x.state.layout.patchDataSize)
        return x.replies.push_back(pedalwire::acknowledge(7));

    // A block equal to a stored patch, byte for byte, also selects that patch; with duplicates the
    // first one wins. With no match the selection stays where it was and the edit buffer alone
    // changes. The search needs block intact, so it comes before the move.
    const auto stored = std::find(x.state.patches.begin(), x.state.patches.end(), block);
    if (stored != x.state.patches.end())
        x.state.selectedIndex = static_cast<uint32_t>(stored - x.state.patches.begin());
    x.state.editBuffer = std::move(block);
    x.replies.push_back(pedalwire::acknowledge(0));
}

void answerSelection(Exchange& x)
{
    x.replies = selectionMessages(x.state, x.state.selectedIndex);
}

// Stores half of a bank number and sends no reply. The value takes effect at the next program
// change and stays for later ones until it is overwritten.
void bankSelectMsb(Exchange& x)
{
    x.state.bankSelectMsb = x.args[0];
}

void bankSelectLsb(Exchange& x)
{
    x.state.bankSelectLsb = x.args[0];
}

// Selects the patch and confirms with the three selection messages; an index past the patches
// goes unanswered.
void programChange(Exchange& x)
{
    // Banks are counted through the whole patch list, without groups. With 10 patches per bank,
    // MSB 0, LSB 3 and program 4 select index 34.
    const uint32_t bank = x.state.bankSelectMsb * 128u + x.state.bankSelectLsb;
    const uint32_t index = bank * x.state.layout.bankSize + x.args[0];
    // Program numbers beyond the bank are turned away because they would run into the next one:
    // with 10 per bank, program 12 of bank 3 would become index 42. A bank size of 0 turns away
    // all programs.
    if (x.args[0] >= x.state.layout.bankSize || !selectPatch(x.state, index))
        return;
    x.replies = selectionMessages(x.state, index);
}

// Has a table row so that an acknowledge from the host is found as a known command; it changes
// nothing and gets no reply.
void takeAcknowledge(Exchange&)
{
}

MidiBytes describeModule(const std::string& fileName, const PedalModuleInfo& info)
{
    MidiBytes command{0x64, 0x06};
    appendText(command, fileName, descriptionNameLength);
    for (auto byte : info.deviceInfo)
        command.push_back(byte & 0x7F);
    command.push_back(info.deviceInfoByte & 0x7F);
    // A leading record the application skips.
    appendU14(command, 0);
    appendU14(command, 0);
    appendU14(command, 0);
    appendU32L7(command, 0);
    // Each parameter has the same fields as the zero record above, three 14-bit values and one
    // 32-bit value, so a reader can walk the records in equal steps.
    for (const auto& parameter : info.parameters)
    {
        appendU14(command, parameter.maximum);
        appendU14(command, parameter.defaultValue);
        appendU14(command, parameter.third);
        appendU32L7(command, parameter.flags);
    }
    return pedalMessage(command);
}

// Stands in for a module about which nothing is recorded: four parameters labelled Param1 to
// Param4, their other fields at the defaults.
PedalModuleInfo plainModule()
{
    PedalModuleInfo info;
    for (int i = 1; i <= 4; ++i)
        info.parameters.push_back({"Param" + std::to_string(i)});
    return info;
}

// Lists modules in the order of the list file. An entry counts when it is in use, marked present
// and its file is really in flash, so unlinking a file takes its module out even if the list still
// names it. Without a list file the result is empty.
std::vector<pedalmodules::ListEntry> installedModules(const PedalState& state)
{
    std::vector<pedalmodules::ListEntry> installed;
    const auto list = state.flash.files.find(pedalmodules::listFileName);
    if (list == state.flash.files.end())
        return installed;
    for (const auto& entry : pedalmodules::readListFile(list->second))
        if (!entry.free && entry.present && state.flash.files.count(entry.fileName) > 0)
            installed.push_back(entry);
    return installed;
}

PedalModuleInfo infoFor(const PedalState& state, const std::string& fileName)
{
    const auto found = state.moduleInfo.find(fileName);
    return found == state.moduleInfo.end() ? plainModule() : found->second;
}

std::string decimal(uint32_t value)
{
    return std::to_string(value);
}
} // namespace

// Reduces a message to the bytes that name its command, in the form of the table's keys. Anything
// unknown gives an empty key, which find treats as no match.
MidiBytes keyOf(const MidiBytes& m)
{
    if (m.size() >= 6 && m[0] == 0xF0 && m[1] == 0x7E && (m[2] == 0x00 || m[2] == 0x7F))
        return {0x7E, m[3], m[4]};
    if (m.size() >= 6 && m[0] == 0xF0 && m[1] == 0x52 && m[2] == 0x00 && m[3] == 0x6E)
    {
        // Commands 60 and 64 are families whose next byte picks the member, so it belongs to the
        // key. At least 7 bytes are needed for that; in a message of 6, the byte at index 5 would
        // be the closing F7.
        if (m[4] == 0x60 || m[4] == 0x64)
            return m.size() >= 7 ? MidiBytes{0x52, m[4], m[5]} : MidiBytes{};
        return {0x52, m[4]};
    }
    // The status bytes are compared whole, so control and program changes are taken on the first
    // MIDI channel alone.
    if (m.size() == 3 && m[0] == 0xB0)
        return {0xB0, m[1]};
    if (m.size() == 2 && m[0] == 0xC0)
        return {0xC0};
    return {};
}

const std::vector<Command>& table()
{
    using E = ErrorForm;
    // Each row gives name, key, length, whether that length is a minimum, error form and handler.
    // Lengths count the whole message with F0 and F7. Handlers index x.args on the strength of
    // them: Patch Load is 12 bytes, minus 5 in front and F7 leaves 6, the three 14-bit fields of a
    // position. Changing what a handler reads means changing its length here.
    static const std::vector<Command> commands = {
        {"Identity", {0x7E, 0x06, 0x01}, 6, false, E::acknowledge, answerIdentity},
        {"Enter Async mode", {0x52, 0x52}, 6, false, E::acknowledge, switchMode<&PedalState::asyncMode, true>},
        {"Exit Async mode", {0x52, 0x53}, 6, false, E::acknowledge, switchMode<&PedalState::asyncMode, false>},
        {"Enter Sync mode", {0x52, 0x50}, 6, false, E::acknowledge, switchMode<&PedalState::syncMode, true>},
        {"Exit Sync mode", {0x52, 0x51}, 6, false, E::acknowledge, switchMode<&PedalState::syncMode, false>},
        {"Enable Audio", {0x52, 0x57}, 6, false, E::acknowledge, switchMode<&PedalState::audioEnabled, true>},
        {"Disable Audio", {0x52, 0x56}, 6, false, E::acknowledge, switchMode<&PedalState::audioEnabled, false>},
        {"Enable UI", {0x52, 0x64, 0x0F}, 7, false, E::acknowledge, switchMode<&PedalState::uiEnabled, true>},
        {"Disable UI", {0x52, 0x64, 0x0E}, 7, false, E::acknowledge, switchMode<&PedalState::uiEnabled, false>},
        {"Support VXM", {0x52, 0x55}, 6, false, E::acknowledge, answerModuleSupport},
        {"Support Patch", {0x52, 0x48}, 6, false, E::acknowledge, answerPatchSupport},
        {"FFS InfoRead", {0x52, 0x60, 0x11}, 7, false, E::fileSystemStatus, answerFileSystemInfo},
        {"FFS GetDescriptor", {0x52, 0x60, 0x02}, 7, false, E::fileSystemStatus, answerFileSystemDescriptor},
        {"FFS Status", {0x52, 0x60, 0x05}, 8, false, E::fileSystemStatus, answerFileSystemStatus},
        {"FFS Find", {0x52, 0x60, 0x25}, 22, true, E::fileSystemStatus, answerFind},
        {"FFS Find End", {0x52, 0x60, 0x27}, 7, false, E::fileSystemStatus, answerFindEnd},
        {"FFS Open", {0x52, 0x60, 0x20}, 17, true, E::fileSystemStatus, openFile},
        {"FFS Read", {0x52, 0x60, 0x22}, 17, false, E::fileSystemStatus, readFile},
        {"FFS Write", {0x52, 0x60, 0x23}, 7, true, E::fileSystemStatus, writeFile},
        {"FFS Close", {0x52, 0x60, 0x21}, 12, false, E::fileSystemStatus, closeFile},
        {"FFS Space", {0x52, 0x60, 0x29}, 7, false, E::fileSystemStatus, answerFileSystemSpace},
        {"FFS Unlink", {0x52, 0x60, 0x24}, 20, false, E::fileSystemStatus, unlinkFile},
        {"FFS Flush", {0x52, 0x60, 0x09}, 7, false, E::fileSystemStatus, flushFiles},
        {"FX Product Info", {0x52, 0x64, 0x11}, 7, false, E::acknowledge, answerProductInfo},
        {"FX Param Info", {0x52, 0x64, 0x04}, 7, false, E::acknowledge, startModuleDescriptions},
        {"FX Param Info Next", {0x52, 0x64, 0x05}, 7, false, E::acknowledge, nextModuleDescription},
        {"FX Global Data", {0x52, 0x64, 0x0A}, 7, false, E::acknowledge, answerGlobalData},
        {"FX Edit Patch Dump", {0x52, 0x64, 0x13}, 7, false, E::acknowledge, answerEditBufferDump},
        {"FX Display Param", {0x52, 0x64, 0x02}, 10, false, E::acknowledge, answerDisplay},
        {"Enter Tuner", {0x52, 0x64, 0x0B}, 7, false, E::acknowledge, enterTuner},
        {"Leave Tuner", {0x52, 0x64, 0x0C}, 7, false, E::acknowledge, leaveTuner},
        {"Patch Param Change", {0x52, 0x64, 0x03}, 15, false, E::acknowledge, changeParameter},
        {"Patch Save", {0x52, 0x64, 0x0D}, 13, false, E::acknowledge, saveEditBuffer},
        {"Patch Info", {0x52, 0x44}, 6, false, E::acknowledge, answerPatchInfo},
        {"Patch Load", {0x52, 0x46}, 12, false, E::acknowledge, loadPatch},
        {"Patch Write", {0x52, 0x45}, 6, true, E::acknowledge, writePatch},
        {"Patch Select", {0x52, 0x28}, 6, true, E::acknowledge, playPatchData},
        {"Patch Get Selected", {0x52, 0x33}, 6, false, E::acknowledge, answerSelection},
        {"Bank Select MSB", {0xB0, 0x00}, 3, false, E::acknowledge, bankSelectMsb},
        {"Bank Select LSB", {0xB0, 0x20}, 3, false, E::acknowledge, bankSelectLsb},
        {"Program Change", {0xC0}, 2, false, E::acknowledge, programChange},
        {"Acknowledge", {0x52, 0x00}, 7, false, E::acknowledge, takeAcknowledge},
    };
    return commands;
}

// Returns a pointer into the static table, so it stays valid. The keys are unique, so the search
// ends at the first match, and a known command of the wrong length gives nullptr just like an
// unknown one.
const Command* find(const MidiBytes& request)
{
    const auto key = keyOf(request);
    if (key.empty())
        return nullptr;
    for (const auto& command : table())
        if (command.key == key)
        {
            const bool fits =
                command.variableLength ? request.size() >= command.length : request.size() == command.length;
            return fits ? &command : nullptr;
        }
    return nullptr;
}

// Expects a request that find has matched to this command; the length check there ensures that the
// start does not lie behind the end.
MidiBytes argsOf(const Command& command, const MidiBytes& request)
{
    // A MIDI channel message has no closing byte, so the arguments run to its end: B0 20 05 leaves
    // 05 and C0 04 leaves 04.
    if (command.key[0] == 0xB0 || command.key[0] == 0xC0)
        return MidiBytes(request.begin() + static_cast<std::ptrdiff_t>(command.key.size()), request.end());
    if (command.key[0] == 0x7E)
        return {};
    // F0 52 00 6E, the command bytes after 52, ..., F7
    const size_t start = 3 + command.key.size();
    return MidiBytes(request.begin() + static_cast<std::ptrdiff_t>(start), request.end() - 1);
}

MidiBytes errorReply(ErrorForm form, int code)
{
    if (form == ErrorForm::fileSystemStatus)
        return pedalwire::fileSystemStatus(code);
    return pedalwire::acknowledge(static_cast<uint8_t>(code & 0x7F));
}

MidiBytes parameterMessage(uint8_t origin, uint8_t module, uint8_t param, uint32_t value)
{
    MidiBytes command{0x64, 0x03, static_cast<uint8_t>(origin & 0x7F), static_cast<uint8_t>(module & 0x7F),
                      static_cast<uint8_t>(param & 0x7F)};
    appendU32L7(command, value);
    return pedalMessage(command);
}

// Fills a short block with zeros or cuts a long one, so that its length agrees with the data size
// announced in front of it. The caller's block is not changed.
MidiBytes sizedBlock(const PedalState& state, const MidiBytes& block)
{
    MidiBytes sized = block;
    sized.resize(state.layout.patchDataSize, 0);
    return sized;
}

MidiBytes editBufferDump(const PedalState& state)
{
    MidiBytes command{0x64, 0x12, static_cast<uint8_t>(state.editDumpFlag & 0x7F)};
    appendU14(command, state.layout.patchDataSize);
    appendBlock(command, sizedBlock(state, state.editBuffer));
    return pedalMessage(command);
}

MidiBytes patchDataMessage(const PedalState& state, uint32_t index)
{
    MidiBytes command{0x45};
    appendPosition(state, command, index);
    appendU14(command, state.layout.patchDataSize);
    // Used for an index beyond the stored patches, so a patch that was not written yet is sent as
    // a block of zeros.
    const MidiBytes empty;
    appendBlock(command, sizedBlock(state, index < state.patches.size() ? state.patches[index] : empty));
    return pedalMessage(command);
}

// Turns an index into the messages programChange would need to select it. With 2 patches per bank,
// index 300 is bank 150, sent as MSB 1 and LSB 22, with program 0.
std::vector<MidiBytes> selectionMessages(const PedalState& state, uint32_t index)
{
    // Keeps the divisions below from dividing by zero when the layout has no bank size.
    const uint32_t bankSize = std::max<uint32_t>(1, state.layout.bankSize);
    const uint32_t bank = index / bankSize;
    return {{0xB0, 0x00, static_cast<uint8_t>((bank >> 7) & 0x7F)},
            {0xB0, 0x20, static_cast<uint8_t>(bank & 0x7F)},
            {0xC0, static_cast<uint8_t>((index % bankSize) & 0x7F)}};
}

// The limit is the layout's patch count, not the number of stored patches. A patch within the
// count that was not stored can be selected and leaves the edit buffer empty. On false nothing has
// changed.
bool selectPatch(PedalState& state, uint32_t index)
{
    if (index >= state.layout.patchCount)
        return false;
    state.selectedIndex = index;
    state.editBuffer = index < state.patches.size() ? state.patches[index] : MidiBytes();
    return true;
}

// Applies one parameter change and adds the replies it calls for. Tempo and the other globals are
// settled first, since they need no readable patch. The rest edits a parsed copy of the edit
// buffer, which is written back at the end, so an early return leaves the buffer as it was.
void applyParameter(PedalState& state, uint8_t origin, uint8_t module, uint8_t param, uint32_t value,
                    std::vector<MidiBytes>& replies)
{
    const auto echo = parameterMessage(origin, module, param, value);
    auto& g = state.globals;

    if (module == commonModule && param == 2)
    {
        g.tempo = static_cast<uint16_t>(value);
        replies.push_back(echo);
        return;
    }
    if (module == commonModule && param >= 10 && param <= 15)
    {
        // Parameter 10 is the first target and 15 the last, so the array must keep six entries for
        // the range tested above. Parameter 12, for instance, sets the tuner calibration.
        uint8_t* targets[] = {&g.globalFlag1, &g.globalFlag2,    &g.tunerCalibration,
                              &g.tunerMode,   &g.tunerModeValue, &g.noSavePrompt};
        *targets[param - 10] = static_cast<uint8_t>(value);
        replies.push_back(echo);
        return;
    }
    if (module > commonModule)
        return;

    // A block that cannot be parsed ends the edit without change or reply.
    auto patch = pedalpatch::parseBlock(state.editBuffer);
    if (!patch)
        return;

    const auto slotCount = patch->effectIds.size();
    // Tells the host a slot's on/off value, with origin 0 and not the sender's. Common parameters
    // 3 to 6 use it too, so the host learns which slot was really switched.
    const auto report = [&](uint8_t slot, uint32_t onOff)
    {
        if (state.reportsParameterEdits)
            replies.push_back(parameterMessage(0, slot, 0, onOff));
    };

    if (module < slotModules)
    {
        if (module >= slotCount)
            return;
        if (param == 0)
        {
            pedalpatch::setSlotField(*patch, module, 0, value != 0 ? 1 : 0);
            report(module, value);
        }
        else if (param == 1)
        {
            // The effect id has 29 bits in the slot record, so higher bits are dropped. The host
            // gets the whole edit buffer below instead of an echo.
            pedalpatch::setSlotField(*patch, module, 1, value & 0x1FFFFFFFu);
        }
        else if (param <= 20)
        {
            // Message parameters 2 to 20 are the slot fields of the same number, the 19 values
            // behind on/off and effect id.
            pedalpatch::setSlotField(*patch, module, param, value);
            if (state.reportsParameterEdits)
                replies.push_back(echo);
        }
    }
    else if (module == nameModule)
    {
        if (param < nameLength)
            patch->name[param] = static_cast<char>(value & 0x7F);
        replies.push_back(echo);
    }
    else if (param == 0)
    {
        pedalpatch::setPatchParam(*patch, 7, value);
        replies.push_back(echo);
    }
    else if (param == 1)
    {
        // Patch parameters 8 to 11 get four consecutive slot numbers: a value of 2 stores 2, 3, 4
        // and 5.
        for (size_t i = 0; i < 4; ++i)
            pedalpatch::setPatchParam(*patch, 8 + i, value + static_cast<uint32_t>(i));
    }
    else if (param >= 3 && param <= 6)
    {
        // Counts from the first of the four slots set by parameter 1. With patch parameter 8 at 2,
        // message parameter 5 switches slot 4. A slot past the end of the patch is ignored.
        const auto slot = pedalpatch::patchParam(*patch, 8) + (param - 3u);
        if (slot < slotCount)
        {
            pedalpatch::setSlotField(*patch, slot, 0, value != 0 ? 1 : 0);
            report(static_cast<uint8_t>(slot), value);
        }
    }
    else if (param == 7)
    {
        pedalpatch::insertSlot(*patch, value);
    }
    else if (param == 8)
    {
        pedalpatch::deleteEffect(*patch, value);
    }
    else if (param == 9)
    {
        // Both arguments are packed into one value, seven bits each, the first one lowest: 259
        // gives 3 and 2.
        pedalpatch::moveEffect(*patch, value & 0x7F, (value >> 7) & 0x7F);
    }

    // Has to come before the dump, which reads the state's edit buffer and would otherwise send
    // the patch as it was before the edit.
    state.editBuffer = pedalpatch::buildBlock(*patch, state.layout.patchDataSize);
    // A changed effect id and the insert, delete and move operations alter the chain itself, so
    // the host gets the complete edit buffer. This does not depend on reportsParameterEdits.
    if ((module < slotModules && param == 1) || (module == commonModule && param >= 7 && param <= 9))
        replies.push_back(editBufferDump(state));
}

// The bypass entry, if reported, comes first and has a default PedalModuleInfo; the installed
// modules follow in list order.
std::vector<MidiBytes> moduleDescriptions(const PedalState& state)
{
    std::vector<MidiBytes> descriptions;
    if (state.reportsBypassModule)
        descriptions.push_back(describeModule("BYPASS.VX2", PedalModuleInfo()));
    for (const auto& entry : installedModules(state))
        descriptions.push_back(describeModule(entry.fileName, infoFor(state, entry.fileName)));
    return descriptions;
}

// Gives the texts a slot shows: one entry for on/off, then a label and a value for each parameter.
// Texts set in displayTexts replace all of this, even for a slot the patch does not have.
std::vector<PedalDisplayEntry> displayEntries(const PedalState& state, uint8_t slot)
{
    const auto fixed = state.displayTexts.find(slot);
    if (fixed != state.displayTexts.end())
        return fixed->second;

    const auto patch = pedalpatch::parseBlock(state.editBuffer);
    if (!patch || slot >= patch->effectIds.size())
        return {};

    std::vector<PedalDisplayEntry> entries;
    // Patch parameter 5 holds one bit per slot. A set bit puts a blank in place of the on/off
    // digit: a value of 4 does so for slot 2.
    const bool looper = (pedalpatch::patchParam(*patch, 5) >> slot) & 1u;
    const bool on = pedalpatch::slotField(*patch, slot, 0) != 0;
    entries.push_back({0, 0, looper ? std::string(" ") : std::string(on ? "1" : "0")});

    const auto id = patch->effectIds[slot];
    // Ids 0 and 1 have no parameters to show, so the on/off entry is the whole answer.
    if (id == 0 || id == 1)
        return entries;

    std::string fileName;
    // The loop runs on after a match, so the last module with this id wins. If none has it, the
    // generic parameter names are shown.
    for (const auto& entry : installedModules(state))
        if (entry.effectId == id)
            fileName = entry.fileName;
    const auto info = fileName.empty() ? plainModule() : infoFor(state, fileName);
    // Parameter i lives in slot field i + 2, behind on/off and effect id. Field 20 is the last, so
    // at most 19 parameters are shown.
    for (size_t i = 0; i < info.parameters.size() && i + 2 <= 20; ++i)
    {
        const auto param = static_cast<uint8_t>(i + 2);
        // Two entries share one parameter number, and the flag tells them apart: 1 for the label,
        // 0 for the current value in decimal.
        entries.push_back({param, 0x01, info.parameters[i].label});
        entries.push_back({param, 0x00, decimal(pedalpatch::slotField(*patch, slot, param))});
    }
    return entries;
}
} // namespace pedalcommands

// Splits an index into group, bank and program. With groups of 50 and banks of 10, index 73 is
// group 1, bank 2, program 3. With a zero size the outputs stay untouched; for an index past the
// patch count they are filled in although the result is false.
bool PedalPatchLayout::toPosition(uint32_t index, uint32_t& group, uint32_t& bank, uint32_t& program) const
{
    if (groupSize == 0 || bankSize == 0)
        return false;
    group = index / groupSize;
    const uint32_t rest = index % groupSize;
    bank = rest / bankSize;
    program = rest % bankSize;
    return index < patchCount;
}

// Reverses toPosition: group 1, bank 2, program 3 gives 50 + 20 + 3 = 73 with the same sizes. A
// program beyond its bank or a bank beyond its group is refused, so no patch can be reached by a
// second position.
std::optional<uint32_t> PedalPatchLayout::toIndex(uint32_t group, uint32_t bank, uint32_t program) const
{
    if (groupSize == 0 || bankSize == 0 || program >= bankSize || bank * bankSize + program >= groupSize)
        return std::nullopt;
    // Added up in 64 bits, so a large group number cannot wrap around to a small index that would
    // pass the check below.
    const uint64_t index = uint64_t{group} * groupSize + uint64_t{bank} * bankSize + program;
    if (index >= patchCount)
        return std::nullopt;
    return static_cast<uint32_t>(index);
}
