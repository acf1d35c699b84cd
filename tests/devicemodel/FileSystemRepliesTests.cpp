/*
 * Runs the model's file commands against scripted pedal answers and checks what each one sends,
 * what it hands back and how it ends. Reads and writes share one course: the open answer gives a
 * handle, chunks are moved one at a time with status requests in between, and the handle is closed
 * at the end. Scripts are tried newest first, and an answer meant for a single step is limited to
 * one use, so the order in which a test adds them decides the course. A command that fails makes
 * run throw, and its state and errors can be read from the command afterwards.
 */
#include "tests/devicemodel/DeviceReplyFixture.h"

#include <stdexcept>

namespace replytest
{
namespace
{
namespace id = PXCommandId;

// Each byte is below 0x80, as data inside a SysEx message has to be. Tests look for this value in
// later requests to show that the handle from the open answer is the one used.
const std::array<uint8_t, 5> handle{0x11, 0x22, 0x33, 0x44, 0x55};
const MessagePattern openRequest = request({0x60, 0x20});
const MessagePattern statusRequest = request({0x60, 0x05, 0x00});
const MessagePattern readRequest = request({0x60, 0x22});
const MessagePattern writeRequest = request({0x60, 0x23});
const MessagePattern closeRequest = request({0x60, 0x21});

MidiBytes handleBytes()
{
    return MidiBytes(handle.begin(), handle.end());
}

// The name takes 13 bytes after the mode byte. Shorter names are filled up with zeros and longer
// ones are cut: DELAY.VX2 has nine characters and gets four zeros.
MidiBytes nameField(uint8_t mode, const std::string& name)
{
    MidiBytes data{mode};
    for (size_t i = 0; i < 13; ++i)
        data.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    return data;
}

// The answer to a read request, which only announces how many bytes the next status request will
// deliver.
MidiBytes readHeader(uint32_t length)
{
    MidiBytes payload;
    appendU14(payload, 0);
    appendU32(payload, length);
    return fileData(0x22, payload);
}

// Carries the chunk itself under the same command byte as the header. The checksum is taken over
// the plain bytes, before packing.
MidiBytes readData(const MidiBytes& chunk)
{
    MidiBytes payload;
    appendU14(payload, 0);
    const auto packed = pack(chunk);
    payload.insert(payload.end(), packed.begin(), packed.end());
    appendU32(payload, crc(chunk));
    return fileData(0x22, payload);
}

MidiBytes writeAnswer()
{
    MidiBytes payload;
    appendU14(payload, 0);
    return fileData(0x23, payload);
}

// A chunk the pedal received in a write request: handle, length, packed bytes and their CRC.
struct ReceivedChunk
{
    MidiBytes handle;
    // The length as the message states it. It counts unpacked bytes, so it can be compared with
    // the size of bytes.
    uint32_t length = 0;
    MidiBytes bytes;
    uint32_t crc = 0;
};

// Works from both ends: 6 leading bytes, 5 for the handle and 5 for the length put the start of
// the packed part at 16, and the last 6 bytes are the checksum and F7. The message must therefore
// have at least 22 bytes.
ReceivedChunk decodeWrite(const MidiBytes& message)
{
    ReceivedChunk chunk;
    size_t pos = 6; // F0 52 00 6E 60 23
    chunk.handle.assign(message.begin() + pos, message.begin() + pos + 5);
    pos += 5;
    // Also moves pos past the length, to where the packed part starts.
    chunk.length = readU32(message, pos);
    const MidiBytes packed(message.begin() + static_cast<std::ptrdiff_t>(pos), message.end() - 6);
    chunk.bytes = unpack(packed);
    pos = message.size() - 6;
    chunk.crc = readU32(message, pos);
    return chunk;
}

struct FileSystemReplyTest : DeviceReplyTest
{
    // The answers of a file read: each read request is answered with a header, the status request
    // after it with the data; a status request with no read pending gets the status.
    void scriptRead(const MidiBytes& file, uint32_t chunkSize)
    {
        std::vector<MidiBytes> chunks;
        // The last chunk holds the rest: 1500 bytes at 1400 give 1400 and 100. The chunk size must
        // not be 0, or start would never advance.
        for (size_t start = 0; start < file.size(); start += chunkSize)
            chunks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(start),
                                file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), start + chunkSize)));

        simulatedPedal->replyTo(openRequest, {openAnswer(handle)});
        simulatedPedal->replyTo(closeRequest, {fileStatus(0)});
        // Scripts are tried newest first: add them in the reverse order of their use.
        simulatedPedal->replyTo(statusRequest, {fileStatus(0)}, 0, 1);
        // For chunks A and B this adds data B, header B, data A, header A. Used from the newest
        // back, header A answers the first read, data A the status request after it, and then
        // header B and data B follow.
        for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk)
        {
            simulatedPedal->replyTo(statusRequest, {readData(*chunk)}, 0, 1);
            simulatedPedal->replyTo(readRequest, {readHeader(static_cast<uint32_t>(chunk->size()))}, 0, 1);
        }
        // Added last and so used first, by the status request after the open. The one added before
        // the loop is left for the status request after the final chunk.
        simulatedPedal->replyTo(statusRequest, {fileStatus(0)}, 0, 1);
    }

    Command* readFile(const std::string& name, uint32_t size)
    {
        CommandRequest read(id::ffsRead);
        read.data = nameField(2, name);
        read.value1 = size;
        return run(read);
    }

    // The write carries its block in the request, as the module writes send it.
    CommandRequest prepareWrite(std::shared_ptr<const juce::MemoryBlock> block, const std::string& name)
    {
        // The model's own command object gets a fresh request first, so nothing of an earlier
        // write stays in it. The block travels only in the queued request returned here.
        auto& write = command(id::ffsWrite);
        write.request = CommandRequest(id::ffsWrite);
        write.request.value1 = 0;

        CommandRequest queued(id::ffsWrite);
        queued.data = nameField(1, name);
        // Moving the block on leaves no reference behind, so a test can see through a weak pointer
        // when the command lets go of it.
        queued.block = std::move(block);
        return queued;
    }

    static std::shared_ptr<const juce::MemoryBlock> blockOf(const MidiBytes& bytes)
    {
        // The memory block copies the bytes, so the vector may be a temporary.
        return std::make_shared<const juce::MemoryBlock>(bytes.data(), bytes.size());
    }
};

// A write that the pedal stops answering half way, or that is aborted half way, lets its file go all the
// same (it used to stay allocated for good), and the next write runs as usual.
TEST_F(FileSystemReplyTest, AWriteThatTimesOutOrIsAbortedLetsItsFileGo)
{
    for (const bool abort : {false, true})
    {
        SCOPED_TRACE(abort ? "aborted" : "timed out");
        simulatedPedal->clearScripts();
        simulatedPedal->clearReceived();
        simulatedPedal->replyTo(openRequest, {openAnswer(handle)});
        // No answer to a close request is scripted in this loop: letting the block go must not
        // depend on one.
        simulatedPedal->replyTo(statusRequest, {fileStatus(0)});
        simulatedPedal->ignore(writeRequest, 1); // the first chunk is never answered

        auto block = blockOf(fileBytes(1500));
        // Watches the block without keeping it alive. The test gives up its own reference with the
        // move below.
        const std::weak_ptr<const juce::MemoryBlock> watched = block;
        std::thread aborter;
        if (abort)
            aborter = std::thread(
                [this]
                {
                    // The third message, after open and status, is the first chunk, so the abort
                    // comes while the write waits for its answer.
                    if (simulatedPedal->waitForNumReceived(3, 2000))
                        model->getCommandManager().abortCurrentCommand();
                });
        EXPECT_THROW(run(prepareWrite(std::move(block), "HALF.VX2")), std::runtime_error);
        // Joined before the loop goes on, because destroying a std::thread that is still joinable
        // ends the program.
        if (aborter.joinable())
            aborter.join();
        EXPECT_TRUE(testkit::waitUntil([&] { return watched.expired(); }, 3000)) << "the block is still held";
        // 1500 bytes need a second chunk, which must not be sent once the first has failed.
        EXPECT_EQ(received(writeRequest).size(), 1u);
    }

    // The same command runs again with a complete set of answers, and the two failures before must
    // not show.
    simulatedPedal->clearScripts();
    simulatedPedal->replyTo(openRequest, {openAnswer(handle)});
    simulatedPedal->replyTo(statusRequest, {fileStatus(0)});
    simulatedPedal->replyTo(writeRequest, {writeAnswer()});
    simulatedPedal->replyTo(closeRequest, {fileStatus(0)});
    EXPECT_EQ(run(prepareWrite(blockOf(fileBytes(100)), "NEXT.VX2"))->getStatus(), CommandState::Completed);
}

TEST_F(FileSystemReplyTest, SpaceReplyFillsTheFlashFigures)
{
    MidiBytes payload;
    // After a 14-bit zero come the total size and the free space. The two values differ, so a swap
    // would be noticed.
    appendU14(payload, 0);
    appendU32(payload, 4u * 1024 * 1024);
    appendU32(payload, 123456);
    simulatedPedal->replyTo(request({0x60, 0x29}), {fileData(0x29, payload)});
    simulatedPedal->replyTo(statusRequest, {fileStatus(0)});

    run(CommandRequest(id::ffsSpace));

    EXPECT_EQ(model->getFsTotalBytes(), 4u * 1024 * 1024);
    EXPECT_EQ(model->getFsFreeBytes(), 123456u);
}

TEST_F(FileSystemReplyTest, InformationAndDescriptorRepliesComplete)
{
    MidiBytes info;
    // Gives the five values 100 to 104. Only completion and an empty error list are checked, not
    // what becomes of the values.
    for (int i = 0; i < 5; ++i)
        appendU14(info, 100 + i);
    MidiBytes descriptor;
    appendU14(descriptor, 1);
    descriptor.insert(descriptor.end(), {1, 2, 3, 4});
    for (int i = 0; i < 3; ++i)
        appendU32(descriptor, 1000 * i);
    simulatedPedal->replyTo(request({0x60, 0x11}), {fileData(0x11, info)});
    simulatedPedal->replyTo(request({0x60, 0x02}), {fileData(0x02, descriptor)});
    simulatedPedal->replyTo(statusRequest, {fileStatus(0)});

    EXPECT_EQ(run(CommandRequest(id::ffsInfoRead))->getStatus(), CommandState::Completed);
    EXPECT_EQ(run(CommandRequest(id::ffsGetDescriptor))->getStatus(), CommandState::Completed);
    EXPECT_TRUE(command(id::ffsInfoRead).getErrors().empty());
    EXPECT_TRUE(command(id::ffsGetDescriptor).getErrors().empty());
}

TEST_F(FileSystemReplyTest, FindGivesTheFileNameAndSize)
{
    // Six bytes come before the name, and three zeros stand between it and the size. The reply
    // text must end with the twelve characters of the name and take in none of the zeros.
    MidiBytes payload{1, 2, 3, 4, 5, 6};
    for (char c : std::string("FLST_SEQ.VT2"))
        payload.push_back(static_cast<uint8_t>(c));
    payload.insert(payload.end(), {0, 0, 0});
    appendU32(payload, 1500);
    simulatedPedal->replyTo(request({0x60, 0x25}), {fileData(0x25, payload)});
    simulatedPedal->replyTo(statusRequest, {fileStatus(0)});
    simulatedPedal->replyTo(request({0x60, 0x27}), {fileStatus(0)});

    CommandRequest find(id::ffsFind);
    find.text = "FLST_SEQ.VT2";
    auto* found = run(find);

    EXPECT_EQ(found->replyText, "FLST_SEQ.VT2");
    EXPECT_EQ(found->replyValue, 1500u);
    const auto sent = received(request({0x60, 0x25}));
    ASSERT_EQ(sent.size(), 1u);
    // The name starts at byte 8 of the request, two bytes after the command.
    EXPECT_EQ(MidiBytes(sent[0].begin() + 8, sent[0].begin() + 20),
              MidiBytes({'F', 'L', 'S', 'T', '_', 'S', 'E', 'Q', '.', 'V', 'T', '2'}));
}

TEST_F(FileSystemReplyTest, FindOfAMissingFileFails)
{
    // The status takes the place of the file data, so there is no name or size to read and the
    // command ends in error.
    simulatedPedal->replyTo(request({0x60, 0x25}), {fileStatus(-6)});
    simulatedPedal->replyTo(request({0x60, 0x27}), {fileStatus(0)});

    CommandRequest find(id::ffsFind);
    find.text = "NOPE.VX2";
    EXPECT_THROW(run(find), std::runtime_error);
    EXPECT_EQ(command(id::ffsFind).getStatus(), CommandState::Error);
}

TEST_F(FileSystemReplyTest, ReadsA1500ByteFileIn1400ByteRequests)
{
    const auto file = fileBytes(1500);
    // The answers bring 1400 and then 100 bytes, so the result has to be joined from two reads.
    scriptRead(file, 1400);

    auto* read = readFile("DELAY.VX2", 1500);

    ASSERT_EQ(read->replyData.getSize(), file.size());
    EXPECT_EQ(MidiBytes(static_cast<const uint8_t*>(read->replyData.getData()),
                        static_cast<const uint8_t*>(read->replyData.getData()) + read->replyData.getSize()),
              file);

    const auto opens = received(openRequest);
    ASSERT_EQ(opens.size(), 1u);
    // The mode byte and nine zeros stand before the name. The mode byte of nameField is skipped
    // below because it is already here.
    MidiBytes expectedOpen{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto name = nameField(2, "DELAY.VX2");
    expectedOpen.insert(expectedOpen.end(), name.begin() + 1, name.end());
    EXPECT_EQ(MidiBytes(opens[0].begin() + 6, opens[0].end() - 1), expectedOpen);

    const auto reads = received(readRequest);
    ASSERT_EQ(reads.size(), 2u);
    // Both requests are the same byte for byte: the last one does not ask for less, and the header
    // in the answer tells how much is coming.
    for (const auto& r : reads)
    {
        MidiBytes expected{0xF0, 0x52, 0x00, 0x6E, 0x60, 0x22};
        expected.insert(expected.end(), handle.begin(), handle.end());
        expected.insert(expected.end(), {0x78, 0x05, 0x00, 0x00, 0x00, 0xF7});
        EXPECT_EQ(r, expected) << pedalwire::toHex(r);
    }

    const auto closes = received(closeRequest);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(MidiBytes(closes[0].begin() + 6, closes[0].end() - 1), handleBytes());
}

TEST_F(FileSystemReplyTest, AReadReplyCutBeforeItsChecksumFailsTheRead)
{
    simulatedPedal->replyTo(openRequest, {openAnswer(handle)});
    simulatedPedal->replyTo(closeRequest, {fileStatus(0)});
    MidiBytes cut;
    // After the 14-bit zero only three bytes follow, fewer than the five a checksum takes.
    appendU14(cut, 0);
    cut.insert(cut.end(), {0x00, 0x01, 0x02});
    simulatedPedal->replyTo(statusRequest, {fileData(0x22, cut)}, 0, 1);
    simulatedPedal->replyTo(readRequest, {readHeader(100)}, 0, 1);
    // Used first, for the status request after the open. Then the header announces 100 bytes, and
    // the next status request gets the cut data.
    simulatedPedal->replyTo(statusRequest, {fileStatus(0)}, 0, 1);

    EXPECT_THROW(readFile("DELAY.VX2", 100), std::runtime_error);
    EXPECT_EQ(command(id::ffsRead).getStatus(), CommandState::Error);
    const auto errors = command(id::ffsRead).getErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("ERROR: Fetching DATA"), std::string::npos) << errors.front();
}

TEST_F(FileSystemReplyTest, WritesA1500ByteFileIn760And740ByteChunks)
{
    const auto file = fileBytes(1500);
    auto block = blockOf(file);
    const std::weak_ptr<const juce::MemoryBlock> watched = block;
    simulatedPedal->replyTo(openRequest, {openAnswer(handle)});
    // Has no use limit, so it answers the status request after the open and the one after each
    // chunk.
    simulatedPedal->replyTo(statusRequest, {fileStatus(0)});
    simulatedPedal->replyTo(writeRequest, {writeAnswer()});
    simulatedPedal->replyTo(closeRequest, {fileStatus(0)});

    auto* write = run(prepareWrite(std::move(block), "DELAY.VX2"));

    EXPECT_EQ(write->getStatus(), CommandState::Completed);
    // Checked without waiting, so the block has to be gone by the time run returns.
    EXPECT_TRUE(watched.expired()) << "the block is let go once the write has ended";

    const auto writes = received(writeRequest);
    ASSERT_EQ(writes.size(), 2u);
    MidiBytes joined;
    // A full chunk is 760 bytes, and the second takes the remaining 1500 - 760 = 740.
    const std::vector<uint32_t> lengths{760, 740};
    for (size_t i = 0; i < writes.size(); ++i)
    {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const auto chunk = decodeWrite(writes[i]);
        EXPECT_EQ(chunk.handle, handleBytes());
        EXPECT_EQ(chunk.length, lengths[i]);
        EXPECT_EQ(chunk.bytes.size(), lengths[i]);
        // Worked out again from the unpacked bytes, which are what the sent checksum covers.
        EXPECT_EQ(chunk.crc, crc(chunk.bytes));
        joined.insert(joined.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    EXPECT_EQ(joined, file);

    const auto closes = received(closeRequest);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(MidiBytes(closes[0].begin() + 6, closes[0].end() - 1), handleBytes());
}

TEST_F(FileSystemReplyTest, AFailedWriteClosesTheFileAndEndsInError)
{
    struct Case
    {
        std::string name;
        // Scripts in the order the pedal uses them.
        std::vector<std::pair<MessagePattern, MidiBytes>> answers;
        // The number of events the delegate must get. In these cases status -4 brings one, while
        // -3 and -2 bring none.
        size_t fileSystemResults;
        // One if the open gave a handle, none if it was refused, since there is nothing to close
        // then.
        size_t closes;
        // At most one here: the failure comes with the first chunk, so the remaining 740 bytes are
        // not sent.
        size_t writes;
    };

    const std::vector<Case> cases{
        {"no space at the status after a chunk",
         {{openRequest, openAnswer(handle)},
          {statusRequest, fileStatus(0)},
          {writeRequest, writeAnswer()},
          {statusRequest, fileStatus(-4)}},
         1,
         1,
         1},
        {"no space in answer to the chunk itself",
         {{openRequest, openAnswer(handle)}, {statusRequest, fileStatus(0)}, {writeRequest, fileStatus(-4)}},
         1,
         1,
         1},
        {"disk access error after a chunk",
         {{openRequest, openAnswer(handle)},
          {statusRequest, fileStatus(0)},
          {writeRequest, writeAnswer()},
          {statusRequest, fileStatus(-3)}},
         0,
         1,
         1},
        {"refused before the file was opened", {{openRequest, fileStatus(-2)}}, 0, 0, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        simulatedPedal->clearScripts();
        simulatedPedal->clearReceived();
        // Events of the case before would otherwise be counted in this one.
        delegate.clear();
        // Added backwards and for one use each, so equal requests get their answers in the listed
        // order. In the first case status 0 goes to the request after the open and -4 to the one
        // after the chunk.
        for (auto answer = c.answers.rbegin(); answer != c.answers.rend(); ++answer)
            simulatedPedal->replyTo(answer->first, {answer->second}, 0, 1);
        simulatedPedal->replyTo(closeRequest, {fileStatus(0)});

        auto block = blockOf(fileBytes(1500));
        const std::weak_ptr<const juce::MemoryBlock> watched = block;
        EXPECT_THROW(run(prepareWrite(std::move(block), "BIG.VX2")), std::runtime_error);

        auto& write = command(id::ffsWrite);
        EXPECT_EQ(write.getStatus(), CommandState::Error);
        EXPECT_TRUE(watched.expired()) << "the write released its block";
        // The messages are counted only when the ports are quiet, or a late close could be missed.
        ASSERT_TRUE(backend->waitUntilIdle());
        EXPECT_EQ(received(closeRequest).size(), c.closes);
        EXPECT_EQ(received(writeRequest).size(), c.writes);
        // An expected event can be waited for, but an absent one cannot, so the message loop runs
        // for a while to let an unwanted event show up.
        if (c.fileSystemResults > 0)
            ASSERT_TRUE(delegate.waitFor("fileSystemResult", c.fileSystemResults));
        else
            testkit::pumpMessagesFor(50);
        const auto results = delegate.events("fileSystemResult");
        ASSERT_EQ(results.size(), c.fileSystemResults);
        for (const auto& r : results)
        {
            // The event carries 0 and not the pedal's status of -4.
            EXPECT_EQ(r.value, 0);
            EXPECT_TRUE(isNewThread(r.thread));
        }
    }
}
} // namespace
} // namespace replytest
