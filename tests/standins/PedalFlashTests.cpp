/*
 * Sends the flash file commands as raw bytes and checks the answers, the status codes and the
 * files kept by the pedal. A transfer opens a file, takes a five-byte handle from the reply,
 * repeats it in each read or write and gives it back on close. A read request only announces a
 * length, and the status request after it brings the data. For a write, that status request tells
 * whether the chunk was taken. The helpers below build these requests, and the fixture starts the
 * pedal with one additional file of known content.
 */
#include "tests/standins/PedalExchange.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
using namespace pedaltest;

// i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one, so byte 256
// is 1 where byte 0 is 0, and blocks that are swapped or sent twice show up.
MidiBytes fileOf(size_t size)
{
    MidiBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

MidiBytes openRequest(uint8_t mode, const std::string& name)
{
    return withName("60 20 " + pedalwire::toHex({mode}) + " 00 00 00 00 00 00 00 00 00", name);
}

// The length is given as hex text and goes out unchanged, without the seven-bit coding that
// writeRequest uses for its own length.
MidiBytes readRequest(const MidiBytes& handle, const std::string& lengthBytes)
{
    return concat({hex("F0 52 00 6E 60 22"), handle, hex(lengthBytes + " F7")});
}

MidiBytes closeRequest(const MidiBytes& handle)
{
    return concat({hex("F0 52 00 6E 60 21"), handle, hex("F7")});
}

// Length and checksum both describe the chunk before packing. spoilCrc flips a single bit of the
// checksum, so it surely differs while the message keeps its layout.
MidiBytes writeRequest(const MidiBytes& handle, const MidiBytes& chunk, bool spoilCrc = false)
{
    auto bytes = concat({hex("F0 52 00 6E 60 23"), handle});
    pedalwire::appendU32L7(bytes, static_cast<uint32_t>(chunk.size()));
    const auto packed = pedalwire::pack7(chunk);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    pedalwire::appendU32L7(bytes, pedalwire::crc32(chunk) ^ (spoilCrc ? 0x10u : 0u));
    bytes.push_back(0xF7);
    return bytes;
}

// A data reply: 52 00 6E 60 04, the echo of the request's sub-command, two bytes, the payload.
void expectDataReply(const MidiBytes& reply, uint8_t echo)
{
    // A fatal check ends only this helper; the test that called it carries on.
    ASSERT_GE(reply.size(), 9u);
    EXPECT_EQ(slice(reply, 0, 9), concat({hex("F0 52 00 6E 60 04"), MidiBytes{echo}, hex("00 00")}));
}

struct PedalFlashTest : PedalExchangeTest
{
    static PedalState withFiles()
    {
        auto state = SimulatedPedal::makeDemoSetup();
        state.flash.files["DATA.BIN"] = fileOf(1500);
        return state;
    }

    // withFiles is static because its result goes to the base constructor, before this object
    // exists.
    PedalFlashTest() : PedalExchangeTest(withFiles()) {}

    // Opens a file and answers its handle, after the status request the application sends next.
    MidiBytes open(uint8_t mode, const std::string& name)
    {
        const auto reply = single(openRequest(mode, name));
        expectDataReply(reply, 0x20);
        EXPECT_EQ(single(statusRequest), status(0));
        // The handle follows the nine header bytes and two more, so it takes bytes 11 to 15.
        return slice(reply, 11, 5);
    }
};

TEST_F(PedalFlashTest, InformationDescriptorAndSpaceAreFollowedByAGoodStatus)
{
    const auto state = pedal->getState();
    const auto used = state.flash.usedBytes();

    const auto info = single(request("60 11"));
    expectDataReply(info, 0x11);
    EXPECT_EQ(info.size(), 9u + 10 + 1);
    EXPECT_EQ(single(statusRequest), status(0));

    const auto descriptor = single(request("60 02"));
    expectDataReply(descriptor, 0x02);
    EXPECT_EQ(descriptor.size(), 9u + 2 + 4 + 15 + 1);
    EXPECT_EQ(single(statusRequest), status(0));

    const auto space = single(request("60 29"));
    expectDataReply(space, 0x29);
    size_t position = 11;
    EXPECT_EQ(pedalwire::readU32L7(space, position), 4u * 1024 * 1024);
    EXPECT_EQ(pedalwire::readU32L7(space, position), 4u * 1024 * 1024 - used);
    // Each read moves position on. Ending at the F7 proves that total and free space are all the
    // reply holds.
    EXPECT_EQ(position, space.size() - 1);
    EXPECT_EQ(single(statusRequest), status(0));
}

TEST_F(PedalFlashTest, FindGivesTheNameAndSizeOrFileNotFound)
{
    const auto found = single(withName("60 25 00 00", "DATA.BIN"));
    expectDataReply(found, 0x25);
    // Header, six zeros, the 13-byte name, two bytes, the size and F7 make 36 bytes. The name thus
    // starts at 15 and the size at 30.
    ASSERT_EQ(found.size(), 9u + 6 + 13 + 2 + 5 + 1);
    EXPECT_EQ(slice(found, 9, 6), MidiBytes(6, 0));
    EXPECT_EQ(slice(found, 15, 13), concat({MidiBytes{'D', 'A', 'T', 'A', '.', 'B', 'I', 'N'}, MidiBytes(5, 0)}));
    // Seven bits to a byte, lowest first: 0x5C + 0x0B * 128 = 92 + 1408.
    EXPECT_EQ(slice(found, 30, 5), hex("5C 0B 00 00 00")); // 1500
    EXPECT_EQ(single(statusRequest), status(0));
    EXPECT_EQ(single(request("60 27")), status(0));

    EXPECT_EQ(single(withName("60 25 00 00", "NONE.BIN")), status(-6));
    // The status request repeats the error of the request before it.
    EXPECT_EQ(single(statusRequest), status(-6));
}

TEST_F(PedalFlashTest, ReadDeliversAFileOf1500BytesAs1400Then100)
{
    const auto handle = open(2, "DATA.BIN");
    MidiBytes read;
    // Both rounds ask for 1400 bytes; the second gets the 100 that are left.
    for (uint32_t expected : {1400u, 100u})
    {
        SCOPED_TRACE(expected);
        // The handle, then 1400 as four bytes, least significant first, and a zero.
        const auto announced = single(readRequest(handle, "78 05 00 00 00"));
        expectDataReply(announced, 0x22);
        size_t position = 11;
        EXPECT_EQ(pedalwire::readU32L7(announced, position), expected);

        const auto data = single(statusRequest);
        expectDataReply(data, 0x05);
        // Leaves out the 11 bytes in front and six at the end, which are the five checksum bytes
        // and F7.
        const MidiBytes packed(data.begin() + 11, data.end() - 6);
        const auto chunk = pedalwire::unpack7(packed);
        ASSERT_EQ(chunk.size(), expected);
        position = data.size() - 6;
        EXPECT_EQ(pedalwire::readU32L7(data, position), pedalwire::crc32(chunk));
        read.insert(read.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(single(statusRequest), status(0));
    // Reading on at the end of the file is an error of its own, -8, and the handle can still be
    // closed.
    EXPECT_EQ(single(readRequest(handle, "78 05 00 00 00")), status(-8));
    EXPECT_EQ(single(closeRequest(handle)), status(0));
    EXPECT_EQ(read, fileOf(1500));

    // A closed handle is unknown from then on, so a second close gets -2.
    EXPECT_EQ(single(closeRequest(handle)), status(-2));
    EXPECT_EQ(single(openRequest(2, "NONE.BIN")), status(-6));
}

TEST_F(PedalFlashTest, WriteTakesChunksOf760And740WithTheirCrc)
{
    const auto before = pedal->getState().flash.freeBytes();
    const auto file = fileOf(1500);
    const auto handle = open(1, "NEW.VX2");

    for (const auto& [start, length] : {std::pair<size_t, size_t>{0, 760}, {760, 740}})
    {
        SCOPED_TRACE(length);
        const MidiBytes chunk(file.begin() + static_cast<std::ptrdiff_t>(start),
                              file.begin() + static_cast<std::ptrdiff_t>(start + length));
        const auto accepted = single(writeRequest(handle, chunk));
        expectDataReply(accepted, 0x23);
        EXPECT_EQ(single(statusRequest), status(0));
    }
    EXPECT_FALSE(pedal->getFlashFile("NEW.VX2").has_value()) << "stored when closed";
    EXPECT_EQ(single(closeRequest(handle)), status(0));

    EXPECT_EQ(pedal->getFlashFile("NEW.VX2"), file);
    EXPECT_EQ(pedal->getState().flash.freeBytes(), before - 1500);
}

TEST_F(PedalFlashTest, ChunksThatArriveDamagedAreRefusedInTheStatus)
{
    struct Case
    {
        const char* what;
        std::function<MidiBytes(const MidiBytes& handle)> write;
        int32_t status;
    };
    const auto chunk = fileOf(100);
    const std::vector<Case> cases = {
        {"wrong crc", [&](const MidiBytes& h) { return writeRequest(h, chunk, true); }, -100},
        {"length differs from the chunk",
         [&](const MidiBytes& h)
         {
             auto bytes = writeRequest(h, chunk);
             // Six command bytes and the five-byte handle come first, so byte 11 is the lowest
             // part of the length. It turns 100 into 99, while the data and its checksum still
             // agree.
             bytes[11] = 99;
             return bytes;
         },
         -5},
        {"unknown handle", [&](const MidiBytes&) { return writeRequest(hex("7F 7F 00 00 00"), chunk); }, -2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto handle = open(1, "BAD.BIN");
        expectDataReply(single(c.write(handle)), 0x23);
        EXPECT_EQ(single(statusRequest), status(c.status));
        EXPECT_EQ(single(closeRequest(handle)), status(0));
        // A refused chunk leaves nothing behind, but closing still stores the file, here an empty
        // one. The next case opens the same name again.
        EXPECT_EQ(pedal->getFlashFile("BAD.BIN"), MidiBytes{});
    }
    // A write too short to hold a whole handle gets the error at once, in place of the data reply.
    EXPECT_EQ(single(hex("F0 52 00 6E 60 23 01 F7")), status(-2));
}

TEST_F(PedalFlashTest, AFullFlashRefusesTheChunkWithMinus4)
{
    // Leaves room for 1000 bytes: the first chunk of 760 fits and leaves 240, too little for the
    // 740 that follow.
    pedal->editState([](PedalState& s) { s.flash.totalBytes = s.flash.usedBytes() + 1000; });
    const auto file = fileOf(1500);
    const auto handle = open(1, "BIG.VX2");

    const MidiBytes first(file.begin(), file.begin() + 760);
    expectDataReply(single(writeRequest(handle, first)), 0x23);
    EXPECT_EQ(single(statusRequest), status(0));

    const MidiBytes second(file.begin() + 760, file.end());
    expectDataReply(single(writeRequest(handle, second)), 0x23);
    EXPECT_EQ(single(statusRequest), status(-4));
    // Checked before the close, so bytes written to an open file already count as used.
    EXPECT_EQ(pedal->getState().flash.freeBytes(), 240u);

    EXPECT_EQ(single(closeRequest(handle)), status(0));
    EXPECT_EQ(pedal->getFlashFile("BIG.VX2"), first);
}

TEST_F(PedalFlashTest, OpeningOneFileTooManyIsRefusedWithMinus4)
{
    // With the limit at the present number of files a new name is refused, but DATA.BIN adds no
    // file and can be opened for writing.
    pedal->editState([](PedalState& s) { s.flash.maxFiles = s.flash.files.size(); });
    EXPECT_EQ(single(openRequest(1, "ONEMORE.VX2")), status(-4));
    // An existing file may still be rewritten.
    const auto handle = open(1, "DATA.BIN");
    EXPECT_EQ(single(closeRequest(handle)), status(0));
}

TEST_F(PedalFlashTest, UnlinkDeletesAndFlushIsAnsweredWithTheStatusRequestBytes)
{
    EXPECT_EQ(single(withName("60 24", "DATA.BIN")), status(0));
    EXPECT_FALSE(pedal->getFlashFile("DATA.BIN").has_value());
    EXPECT_EQ(single(withName("60 24", "DATA.BIN")), status(-6));

    EXPECT_EQ(single(request("60 09")), statusRequest);
    EXPECT_EQ(pedal->getState().flash.flushCount, 1);
}

TEST_F(PedalFlashTest, ModuleListAndModuleFilesOfTheDemoCanBeRead)
{
    for (const auto* name : {"FLST_SEQ.VT2", "COMP.VX2", "HALL.VX2"})
    {
        SCOPED_TRACE(name);
        const auto found = single(withName("60 25 00 00", name));
        expectDataReply(found, 0x25);
        size_t position = 30;
        const auto size = pedalwire::readU32L7(found, position);
        EXPECT_EQ(size, pedal->getFlashFile(name)->size());
        EXPECT_GT(size, 0u);

        const auto handle = open(2, name);
        MidiBytes read;
        // Runs until the size given by the find is reached, so it works for files of one chunk or
        // several.
        while (read.size() < size)
        {
            expectDataReply(single(readRequest(handle, "78 05 00 00 00")), 0x22);
            const auto data = single(statusRequest);
            read = concat({read, pedalwire::unpack7(MidiBytes(data.begin() + 11, data.end() - 6))});
        }
        EXPECT_EQ(single(closeRequest(handle)), status(0));
        EXPECT_EQ(read, *pedal->getFlashFile(name));
    }
}
TEST_F(PedalFlashTest, PluggingInAgainClosesTheTransfersInProgress)
{
    const auto handle = open(1, "HALF.VX2");
    expectDataReply(single(writeRequest(handle, fileOf(100))), 0x23);
    EXPECT_EQ(single(openRequest(1, "HALF.VX2")), status(-7)) << "one writer at a time";

    // Unplugging drops the open handle and the 100 bytes written through it. The ports must be
    // opened anew before the pedal can be asked again.
    backend.unplug();
    backend.plug();
    input.reset();
    output.reset();
    openPorts();

    EXPECT_TRUE(pedal->getState().flash.handles.empty());
    EXPECT_FALSE(pedal->getFlashFile("HALF.VX2").has_value());
    EXPECT_EQ(pedal->getState().flash.files.count("DATA.BIN"), 1u);
    // This same request got -7 while the first writer was open. Its success shows that the lost
    // handle no longer blocks the name.
    const auto again = open(1, "HALF.VX2");
    EXPECT_EQ(single(closeRequest(again)), status(0));
}
} // namespace
