/*
 * Drives a simulated pedal with raw MIDI messages and checks both the bytes that come back and the
 * state the pedal holds afterwards. Small helpers build parameter and patch-write requests and
 * unpack the patch block from a reply, so that tests can compare it with blocks in the pedal's
 * state. A patch travels seven-bit packed and followed by a CRC of its unpacked bytes. Much of the
 * checking turns on the difference between stored patches and the edit buffer: edits touch the
 * buffer, while writes and saves touch storage. Later tests cover messages the pedal sends unasked
 * and the thread on which replies arrive.
 */
#include "standins/PedalPatchBlock.h"
#include "tests/standins/PedalExchange.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
using namespace pedaltest;

// Ids of modules in the demo setup, with the category in the top byte. The chain expectations
// below compare the edit buffer with these values, so they have to match what the demo patches
// use.
constexpr uint32_t comp = 0x01000011;
constexpr uint32_t overdrive = 0x02000021;
constexpr uint32_t delay = 0x06000031;
constexpr uint32_t hall = 0x07000041;

// A block that does not parse is recorded as a failure and replaced by an empty fixture. The
// caller can then go on reading fields without touching an empty optional.
standins::PatchFixture decoded(const MidiBytes& block)
{
    auto patch = pedalpatch::parseBlock(block);
    EXPECT_TRUE(patch.has_value());
    return patch.value_or(standins::PatchFixture());
}

// The value follows module and parameter as five seven-bit groups, lowest first, so no data byte
// reaches 0x80. 77 becomes 4D 00 00 00 00, and the id 0x07000041 becomes 41 00 00 38 00.
MidiBytes parameterRequest(uint8_t module, uint8_t param, uint32_t value)
{
    auto bytes = hex("F0 52 00 6E 64 03 00");
    bytes.push_back(module);
    bytes.push_back(param);
    pedalwire::appendU32L7(bytes, value);
    bytes.push_back(0xF7);
    return bytes;
}

// The block a patch reply carries, after checking its CRC.
MidiBytes blockOf(const MidiBytes& reply, size_t packedStart)
{
    // EXPECT only records the failure and carries on, so the early return below is what keeps the
    // iterator range from running backwards on a short reply.
    EXPECT_GE(reply.size(), packedStart + 6);
    if (reply.size() < packedStart + 6)
        return {};
    // The last six bytes are five CRC bytes and the closing F7. What lies between packedStart and
    // them is the packed block.
    const MidiBytes packed(reply.begin() + static_cast<std::ptrdiff_t>(packedStart), reply.end() - 6);
    const auto block = pedalwire::unpack7(packed);
    size_t crcAt = reply.size() - 6;
    EXPECT_EQ(pedalwire::readU32L7(reply, crcAt), pedalwire::crc32(block));
    return block;
}

// The size field is taken from the block passed in, so a shortened block declares its own shorter
// length and still carries a matching CRC. The pedal must therefore refuse it for its size alone.
MidiBytes patchWriteRequest(uint32_t group, uint32_t bank, uint32_t program, const MidiBytes& block,
                            bool spoilCrc = false)
{
    auto bytes = hex("F0 52 00 6E 45");
    pedalwire::appendU14(bytes, group);
    pedalwire::appendU14(bytes, bank);
    pedalwire::appendU14(bytes, program);
    pedalwire::appendU14(bytes, static_cast<uint32_t>(block.size()));
    const auto packed = pedalwire::pack7(block);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    // The CRC covers the unpacked block. Spoiling flips just its lowest bit, which leaves the
    // message well formed and of the same length.
    pedalwire::appendU32L7(bytes, pedalwire::crc32(block) ^ (spoilCrc ? 1u : 0u));
    bytes.push_back(0xF7);
    return bytes;
}

// Keeps a separate copy of the demo setup to restore from and compare with. Tests that never call
// setState() rely on the pedal starting out in an equal state, so makeDemoSetup() has to give the
// same result on each call.
struct PedalProtocolTest : PedalExchangeTest
{
    PedalState demo = SimulatedPedal::makeDemoSetup();
};

TEST_F(PedalProtocolTest, IdentityReplyCarriesTheModelAndFirmware)
{
    pedal->editState(
        [](PedalState& s)
        {
            s.modelId = 0x00010203;
            s.firmwareVersion = "2.10";
        });
    // The model id goes out highest byte first, 00 01 02 03, and the version follows as ASCII,
    // "2.10" being 32 2E 31 30. The request is answered for device 00 and for the broadcast 7F,
    // but not for device 05.
    const auto expected = hex("F0 7E 00 06 02 52 00 01 02 03 32 2E 31 30 F7");
    EXPECT_EQ(single(hex("F0 7E 00 06 01 F7")), expected);
    EXPECT_EQ(single(hex("F0 7E 7F 06 01 F7")), expected);
    EXPECT_TRUE(exchange(hex("F0 7E 05 06 01 F7")).empty());
}

TEST_F(PedalProtocolTest, ModeRequestsSwitchTheStateAndAreAcknowledged)
{
    struct Case
    {
        const char* command;
        bool PedalState::*mode;
        bool expected;
    };
    // The commands come in pairs that set a flag and then set it back. State carries over from one
    // case to the next, so the second of each pair proves that the flag really changes.
    const std::vector<Case> cases = {
        {"52", &PedalState::asyncMode, true},     {"53", &PedalState::asyncMode, false},
        {"50", &PedalState::syncMode, true},      {"51", &PedalState::syncMode, false},
        {"56", &PedalState::audioEnabled, false}, {"57", &PedalState::audioEnabled, true},
        {"64 0E", &PedalState::uiEnabled, false}, {"64 0F", &PedalState::uiEnabled, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(single(request(c.command)), okAcknowledge);
        EXPECT_EQ(pedal->getState().*c.mode, c.expected);
    }
}

TEST_F(PedalProtocolTest, CapabilityRecordsGoOutInTheirEncodings)
{
    pedal->editState(
        [](PedalState& s)
        {
            // The masks go out in seven-bit groups, lowest first. 0x81 becomes 01 01 00 00 00. In
            // the 64-bit mask nine groups cover bits 0 to 62, so bit 63 ends up alone as 01 in the
            // tenth byte.
            s.moduleSupport.mask32 = 0x81;
            s.moduleSupport.mask64 = (uint64_t{1} << 63) | 0x3;
            s.moduleSupport.levels = {};
            s.moduleSupport.levels[0] = 0x80;
            s.moduleSupport.levels[1] = 0x01;
            s.moduleSupport.count = 5;
            s.patchSupport.mask32 = 0x1;
            s.patchSupport.mask64 = 0x1;
            s.patchSupport.count = 9;
        });

    // The levels form one continuous bit stream cut into sevens. Bit 7 of level 0 is the first bit
    // of the second byte, and bit 0 of level 1 is the bit after it, which gives 03.
    MidiBytes levels(74, 0);
    levels[1] = 0x03; // bit 7 of level 0 and bit 0 of level 1
    const auto moduleRecord =
        concat({hex("F0 52 00 6E 54 01 01 00 00 00 03 00 00 00 00 00 00 00 00 01"), levels, hex("05 F7")});
    EXPECT_EQ(pedalwire::toHex(single(request("55"))), pedalwire::toHex(moduleRecord));

    // The patch record has the same two masks and a count, but no levels between them.
    EXPECT_EQ(single(request("48")), hex("F0 52 00 6E 47 01 00 00 00 00 01 00 00 00 00 00 00 00 00 00 09 F7"));
}

TEST_F(PedalProtocolTest, PatchInfoReportsTheLayout)
{
    pedal->editState(
        [](PedalState& s)
        {
            s.layout.patchCount = 100;
            s.layout.patchDataSize = 512;
            s.layout.groupSize = 50;
            s.layout.bankSize = 10;
            s.layout.numberingMode = 0;
            s.layout.parts[0] = {0, {2, 0, 0, 0}};
            s.layout.parts[1] = {1, {1, 1, 0, 0}};
            s.layout.parts[2] = {0, {0, 0, 0, 0}};
        });
    // The four sizes are u14 pairs with the low seven bits first: 100 is 64 00 and 512 is 00 04,
    // as 4 * 128. After the numbering mode each part takes five bytes, one for its first member
    // and four for its array.
    EXPECT_EQ(single(request("44")), hex("F0 52 00 6E 43 64 00 00 04 32 00 0A 00 00 "
                                         "00 02 00 00 00 01 01 01 00 00 00 00 00 00 00 F7"));
}

TEST_F(PedalProtocolTest, ProductInfoAndGlobalDataCarryTheirBytes)
{
    EXPECT_EQ(single(request("64 11")), hex("F0 52 00 6E 64 10 64 00 00 04 00 F7"));
    EXPECT_EQ(single(request("64 0A")), hex("F0 52 00 6E 64 09 78 00 00 00 05 00 00 00 F7"));

    pedal->editState(
        [](PedalState& s)
        {
            s.globals.tempo = 250;
            s.globals.globalFlag2 = 1;
            s.globals.noSavePrompt = 1;
        });
    // The tempo needs two bytes above 127: 250 is 7A 01, since 122 + 128 = 250.
    EXPECT_EQ(single(request("64 0A")), hex("F0 52 00 6E 64 09 7A 01 00 01 05 00 00 01 F7"));
}

TEST_F(PedalProtocolTest, PatchLoadAnswersTheStoredBlockOrAnIllegalNumber)
{
    struct Case
    {
        const char* position; // group, bank, program as u14 pairs
        int index;            // -1: no such patch
    };
    // The demo has ten patches, so program 9 is the last valid one and 0A is the first refused. A
    // non-zero bank or group is refused here too.
    const std::vector<Case> cases = {
        {"00 00 00 00 03 00", 3},  {"00 00 00 00 00 00", 0},  {"00 00 00 00 09 00", 9},
        {"00 00 01 00 00 00", -1}, {"00 00 00 00 0A 00", -1}, {"01 00 00 00 00 00", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.position);
        const auto reply = single(request(std::string("46 ") + c.position));
        if (c.index < 0)
        {
            EXPECT_EQ(reply, hex("F0 52 00 6E 00 10 F7"));
            continue;
        }
        // Thirteen bytes of header, position and size, 586 packed bytes, five CRC bytes and the F7
        // add up to 605. 512 bytes are 4096 bits, which need 586 groups of seven.
        ASSERT_EQ(reply.size(), 605u); // 512 bytes packed in 586
        EXPECT_EQ(slice(reply, 0, 13), concat({hex("F0 52 00 6E 45"), hex(c.position), hex("00 04")}));
        EXPECT_EQ(blockOf(reply, 13), demo.patches[static_cast<size_t>(c.index)]);
    }
}

TEST_F(PedalProtocolTest, PatchWriteStoresOnlyWhatArrivesWhole)
{
    auto block = demo.patches[4];
    block[30] = 'Z';
    struct Case
    {
        const char* what;
        MidiBytes request;
        MidiBytes reply;
        bool stored;
    };
    // The error byte tells the causes apart: 08 for the CRC, 07 for the size and 10 for the
    // number. A message too short to hold a header gets no reply at all, which the empty reply
    // stands for.
    const std::vector<Case> cases = {
        {"good", patchWriteRequest(0, 0, 6, block), okAcknowledge, true},
        {"bad crc", patchWriteRequest(0, 0, 6, block, true), hex("F0 52 00 6E 00 08 F7"), false},
        {"short block", patchWriteRequest(0, 0, 6, MidiBytes(block.begin(), block.end() - 1)),
         hex("F0 52 00 6E 00 07 F7"), false},
        {"no such patch", patchWriteRequest(0, 1, 0, block), hex("F0 52 00 6E 00 10 F7"), false},
        {"truncated", hex("F0 52 00 6E 45 00 00 F7"), {}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from the demo again, or the block stored by the first case would hide
        // whether a later one wrote to patch 6.
        pedal->setState(demo);
        const auto replies = exchange(c.request);
        EXPECT_EQ(replies, c.reply.empty() ? std::vector<MidiBytes>{} : std::vector<MidiBytes>{c.reply});
        EXPECT_EQ(pedal->getState().patches[6], c.stored ? block : demo.patches[6]);
        // Patch 6 is not the selected one, so even a successful write must leave the edit buffer
        // as it was.
        EXPECT_EQ(pedal->getState().editBuffer, demo.editBuffer);
    }
}

TEST_F(PedalProtocolTest, PatchWriteToTheSelectedPatchAlsoReloadsTheEditBuffer)
{
    auto block = demo.patches[0];
    // The edit buffer already equals patch 0. Without this change the comparison below would pass
    // even if nothing were reloaded.
    block[27] = 'Q';
    EXPECT_EQ(single(patchWriteRequest(0, 0, 0, block)), okAcknowledge);
    EXPECT_EQ(pedal->getState().editBuffer, block);
}

TEST_F(PedalProtocolTest, PatchSelectLoadsTheDataIntoTheEditBuffer)
{
    // The message holds a packed block and its CRC but no position. The pedal has to arrive at
    // index 4 from the data itself, which works here because the demo patches differ in their
    // names.
    const auto& block = demo.patches[4];
    auto bytes = hex("F0 52 00 6E 28");
    const auto packed = pedalwire::pack7(block);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    pedalwire::appendU32L7(bytes, pedalwire::crc32(block));
    bytes.push_back(0xF7);

    EXPECT_EQ(single(bytes), okAcknowledge);
    EXPECT_EQ(pedal->getState().editBuffer, block);
    EXPECT_EQ(pedal->getState().selectedIndex, 4u);

    // Flips one bit in the fourth of the five CRC bytes. The byte stays below 0x80, so the message
    // is still valid SysEx and fails on the CRC alone.
    bytes[bytes.size() - 3] ^= 0x01;
    EXPECT_EQ(single(bytes), hex("F0 52 00 6E 00 08 F7"));
}

// Starts with thirty patches, because the demo's ten fit into a single bank and could not show a
// bank number other than 0.
struct PedalSelectionTest : PedalExchangeTest
{
    // Static because the constructor calls it to make the base class argument, before the object's
    // own members exist.
    static PedalState thirtyPatches()
    {
        pedalsetup::Options options;
        options.patchCount = 30;
        options.selectedIndex = 23;
        return SimulatedPedal::makeSetup(options);
    }

    PedalSelectionTest() : PedalExchangeTest(thirtyPatches()) {}
};

TEST_F(PedalSelectionTest, SelectedPatchIsReportedAsBankSelectAndProgramChange)
{
    // Index 23 with ten patches per bank is bank 2, program 3. The order counts: both bank bytes
    // come before the program change that uses them.
    EXPECT_EQ(exchange(request("33")), (std::vector<MidiBytes>{hex("B0 00 00"), hex("B0 20 02"), hex("C0 03")}));
}

TEST_F(PedalSelectionTest, EditorSelectionLoadsThePatchAndEchoesIt)
{
    // The two bank messages only prepare the selection. The program change completes it, and bank
    // 1 with program 2 gives index 1 * 10 + 2 = 12.
    send(hex("B0 00 00"));
    send(hex("B0 20 01"));
    EXPECT_EQ(exchange(hex("C0 02")), (std::vector<MidiBytes>{hex("B0 00 00"), hex("B0 20 01"), hex("C0 02")}));
    const auto state = pedal->getState();
    EXPECT_EQ(state.selectedIndex, 12u);
    EXPECT_EQ(state.editBuffer, state.patches[12]);

    // Bank 5, program 0 would be index 50, beyond the thirty patches. The pedal stays silent and
    // keeps its selection.
    send(hex("B0 20 05"));
    EXPECT_TRUE(exchange(hex("C0 00")).empty());
    EXPECT_EQ(pedal->getState().selectedIndex, 12u);
}

TEST_F(PedalProtocolTest, EditBufferDumpCarriesItsFlagSizeAndBlock)
{
    const auto reply = single(request("64 13"));
    // The dump has a flag and the size 00 04, which is 512, but no position. Its block therefore
    // starts at byte 9, not at 13 as in a stored patch reply.
    EXPECT_EQ(slice(reply, 0, 9), hex("F0 52 00 6E 64 12 01 00 04"));
    EXPECT_EQ(blockOf(reply, 9), demo.editBuffer);

    // The application's acknowledge of the dump is taken silently.
    EXPECT_TRUE(exchange(okAcknowledge).empty());
}

TEST_F(PedalProtocolTest, ParameterMessagesChangeTheEditBufferAndAnswerByKind)
{
    enum class Answer
    {
        none,
        echo,
        report, // the on/off state of a slot, as the pedal reports it
        dump,
    };
    struct Case
    {
        const char* what;
        uint8_t module, param;
        uint32_t value;
        Answer answer;
        // Read only for Answer::report. The report names the slot that changed, which can differ
        // from the module the request was addressed to.
        uint8_t reportedSlot;
        std::function<bool(const PedalState&)> holds;
    };
    const auto editBuffer = [](const PedalState& s) { return decoded(s.editBuffer); };
    // Modules 0 to 8 address a slot, 9 a character of the name and 10 the patch as a whole or a
    // global setting. Changes to the chain are answered by a full dump, since more than one value
    // moves. For "effect on" the report has the same bytes as an echo, while "on/off in the
    // window" goes to module 10 and is reported for slot 1. "move" packs target * 128 + source, so
    // 256 takes slot 0 to slot 2.
    const std::vector<Case> cases = {
        {"effect parameter", 1, 4, 77, Answer::echo, 0,
         [&](const PedalState& s) { return pedalpatch::slotField(editBuffer(s), 1, 4) == 77; }},
        {"effect on", 0, 0, 1, Answer::report, 0,
         [&](const PedalState& s) { return pedalpatch::slotField(editBuffer(s), 0, 0) == 1; }},
        {"effect type", 2, 1, hall, Answer::dump, 0,
         [&](const PedalState& s) {
             return editBuffer(s).effectIds == std::vector<uint32_t>{comp, overdrive, hall};
         }},
        {"name character", 9, 0, 'X', Answer::echo, 0,
         [&](const PedalState& s) { return pedalpatch::nameOf(editBuffer(s)) == "XEMO 01"; }},
        {"name character past the name", 9, 8, 'Y', Answer::echo, 0,
         [&](const PedalState& s) { return editBuffer(s).name[8] == 'Y'; }},
        {"patch level", 10, 0, 55, Answer::echo, 0,
         [&](const PedalState& s) { return pedalpatch::patchParam(editBuffer(s), 7) == 55; }},
        {"effect window", 10, 1, 2, Answer::none, 0,
         [&](const PedalState& s)
         {
             const auto p = editBuffer(s);
             return pedalpatch::patchParam(p, 8) == 2 && pedalpatch::patchParam(p, 11) == 5;
         }},
        {"tempo", 10, 2, 140, Answer::echo, 0, [](const PedalState& s) { return s.globals.tempo == 140; }},
        {"on/off in the window", 10, 4, 1, Answer::report, 1,
         [&](const PedalState& s) { return pedalpatch::slotField(editBuffer(s), 1, 0) == 1; }},
        {"insert", 10, 7, 1, Answer::dump, 0,
         [&](const PedalState& s) {
             return editBuffer(s).effectIds == std::vector<uint32_t>{comp, 0, overdrive, delay};
         }},
        {"delete", 10, 8, 0, Answer::dump, 0,
         [&](const PedalState& s) {
             return editBuffer(s).effectIds == std::vector<uint32_t>{overdrive, delay};
         }},
        {"move", 10, 9, 2 * 128 + 0, Answer::dump, 0,
         [&](const PedalState& s) {
             return editBuffer(s).effectIds == std::vector<uint32_t>{overdrive, delay, comp};
         }},
        {"tuner calibration", 10, 12, 42, Answer::echo, 0,
         [](const PedalState& s) { return s.globals.tunerCalibration == 42; }},
        {"slot past the patch", 5, 2, 9, Answer::none, 0,
         [&](const PedalState& s) { return s.editBuffer == SimulatedPedal::makeDemoSetup().editBuffer; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The expected results assume the untouched demo chain of comp, overdrive and delay, so
        // the edits of the previous case have to be undone first.
        pedal->setState(demo);
        const auto message = parameterRequest(c.module, c.param, c.value);
        const auto replies = exchange(message);
        const auto state = pedal->getState();
        switch (c.answer)
        {
        case Answer::none:
            EXPECT_TRUE(replies.empty());
            break;
        case Answer::echo:
            EXPECT_EQ(replies, std::vector<MidiBytes>{message});
            break;
        case Answer::report:
            EXPECT_EQ(replies, std::vector<MidiBytes>{parameterRequest(c.reportedSlot, 0, c.value)});
            break;
        case Answer::dump:
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(slice(replies[0], 0, 6), hex("F0 52 00 6E 64 12"));
            EXPECT_EQ(blockOf(replies[0], 9), state.editBuffer);
            break;
        }
        EXPECT_TRUE(c.holds(state));
        EXPECT_EQ(state.patches, demo.patches) << "stored patches stay as they were";
    }
}

TEST_F(PedalProtocolTest, EditsAreNotReportedWhenTheStateSaysSo)
{
    // Switches off the answers but not the edits: the last check finds 77 in the edit buffer
    // although nothing was sent back.
    pedal->editState([](PedalState& s) { s.reportsParameterEdits = false; });
    EXPECT_TRUE(exchange(parameterRequest(1, 4, 77)).empty());
    EXPECT_TRUE(exchange(parameterRequest(10, 3, 1)).empty());
    EXPECT_EQ(pedalpatch::slotField(decoded(pedal->getState().editBuffer), 1, 4), 77u);
}

TEST_F(PedalProtocolTest, PatchSaveStoresTheEditBufferAndReportsTheNewSelection)
{
    // Makes the edit buffer differ from the stored patches, so that finding "SEMO 01" in patch 5
    // proves that the save copied the buffer.
    exchange(parameterRequest(9, 0, 'S'));
    const auto replies = exchange(request("64 0D 00 00 00 00 05 00"));
    const auto state = pedal->getState();

    // A save is answered by the stored patch as a dump, followed by the three messages of the new
    // selection.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(slice(replies[0], 0, 13), hex("F0 52 00 6E 45 00 00 00 00 05 00 00 04"));
    EXPECT_EQ(blockOf(replies[0], 13), state.editBuffer);
    EXPECT_EQ(std::vector<MidiBytes>(replies.begin() + 1, replies.end()),
              (std::vector<MidiBytes>{hex("B0 00 00"), hex("B0 20 00"), hex("C0 05")}));
    EXPECT_EQ(state.patches[5], state.editBuffer);
    EXPECT_EQ(pedalpatch::nameOf(decoded(state.patches[5])), "SEMO 01");
    EXPECT_EQ(state.selectedIndex, 5u);

    // Bank 1 lies past the demo's ten patches, so the save is refused with the same error as a
    // load.
    EXPECT_EQ(single(request("64 0D 00 00 01 00 00 00")), hex("F0 52 00 6E 00 10 F7"));
}

TEST_F(PedalProtocolTest, ParamInfoDescribesEveryInstalledModuleThenEnds)
{
    // Puts the listing back to its start. Each 64 05 then takes the next module, so the requests
    // below depend on their order and number.
    EXPECT_EQ(single(request("64 04")), okAcknowledge);

    std::vector<std::string> names;
    std::vector<MidiBytes> descriptions;
    for (int i = 0; i < 5; ++i)
    {
        const auto reply = single(request("64 05"));
        ASSERT_GE(reply.size(), 20u);
        EXPECT_EQ(slice(reply, 0, 6), hex("F0 52 00 6E 64 06"));
        // The name field is 14 bytes padded with zeros. Searching for the zero within those bytes
        // also handles a name that fills the field.
        names.push_back(std::string(reply.begin() + 6, std::find(reply.begin() + 6, reply.begin() + 20, 0)));
        descriptions.push_back(reply);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BYPASS.VX2", "COMP.VX2", "OVERDRV.VX2", "DELAY.VX2", "HALL.VX2"}));
    EXPECT_EQ(single(request("64 05")), hex("F0 52 00 6E 64 07 F7"));
    // Asking again after the end gives the end message once more and does not start over.
    EXPECT_EQ(single(request("64 05")), hex("F0 52 00 6E 64 07 F7"));

    // Name, 16 information bytes, one byte, a skipped record, then one record per parameter.
    const auto& compDescription = descriptions[1];
    // The five records of 11 bytes are the skipped one and four parameters. They start at byte 37,
    // so the first parameter is at 48 and the second at 59.
    ASSERT_EQ(compDescription.size(), 6u + 14 + 16 + 1 + 11 * 5 + 1);
    EXPECT_EQ(slice(compDescription, 20, 4), hex("11 12 13 14"));
    EXPECT_EQ(compDescription[36], 4);
    EXPECT_EQ(slice(compDescription, 37, 11), MidiBytes(11, 0));
    EXPECT_EQ(slice(compDescription, 48, 11), hex("64 00 32 00 64 00 00 00 00 00 00"));
    EXPECT_EQ(slice(compDescription, 59, 11), hex("6E 00 33 00 6E 00 00 00 00 00 00"));
}

TEST_F(PedalProtocolTest, ParamInfoFollowsTheModulesInTheFlash)
{
    pedal->editState(
        [](PedalState& s)
        {
            // Only the file is removed, yet the module disappears from the listing, so the listing
            // has to follow the files in the flash. The bypass entry depends on a flag of its own.
            s.flash.files.erase("OVERDRV.VX2");
            s.reportsBypassModule = false;
        });
    EXPECT_EQ(single(request("64 04")), okAcknowledge);
    EXPECT_EQ(slice(single(request("64 05")), 6, 8), MidiBytes({'C', 'O', 'M', 'P', '.', 'V', 'X', '2'}));
    EXPECT_EQ(slice(single(request("64 05")), 6, 9), MidiBytes({'D', 'E', 'L', 'A', 'Y', '.', 'V', 'X', '2'}));
    EXPECT_EQ(slice(single(request("64 05")), 6, 8), MidiBytes({'H', 'A', 'L', 'L', '.', 'V', 'X', '2'}));
    EXPECT_EQ(single(request("64 05")), hex("F0 52 00 6E 64 07 F7"));
}

TEST_F(PedalProtocolTest, DisplayTextsDescribeEachSlotOfTheEditBuffer)
{
    // Builds one 14-byte entry: four head bytes, then ten characters padded with zeros or cut to
    // fit.
    const auto entry = [](const std::string& head, const std::string& text)
    {
        auto bytes = hex(head);
        for (size_t i = 0; i < 10; ++i)
            bytes.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
        return bytes;
    };

    const auto slot0 = single(request("64 02 00 00 00"));
    // Nine entries: one for parameter 0, then a name and a value for each of four parameters. The
    // third head byte is 01 for a name. The name of the fourth is entry 7, at 6 + 7 * 14 = 104.
    ASSERT_EQ(slot0.size(), 6u + 14 * 9 + 1);
    EXPECT_EQ(slice(slot0, 0, 6), hex("F0 52 00 6E 64 01"));
    EXPECT_EQ(slice(slot0, 6, 14), entry("00 00 00 00", "0"));
    EXPECT_EQ(slice(slot0, 20, 14), entry("00 02 01 00", "Param1"));
    EXPECT_EQ(slice(slot0, 34, 14), entry("00 02 00 00", "5")); // the fixture's first value of slot 0
    EXPECT_EQ(slice(slot0, 104, 14), entry("00 05 01 00", "Param4"));

    // Texts set in the state replace those made from the patch: slot 1 now answers with this
    // single entry.
    pedal->editState([](PedalState& s) { s.displayTexts[1] = {{0, 0, "PLAY"}}; });
    EXPECT_EQ(single(request("64 02 01 01 00")),
              concat({hex("F0 52 00 6E 64 01"), entry("01 00 00 00", "PLAY"), hex("F7")}));

    // Slots past the patch's three have nothing to show.
    EXPECT_EQ(single(request("64 02 03 08 00")), hex("F0 52 00 6E 64 01 F7"));
}

// With no reply to look at, the state is the one sign that the request was understood.
TEST_F(PedalProtocolTest, TunerRequestsSwitchItWithoutAReply)
{
    EXPECT_TRUE(exchange(request("64 0B")).empty());
    EXPECT_TRUE(pedal->getState().tunerActive);
    EXPECT_TRUE(exchange(request("64 0C")).empty());
    EXPECT_FALSE(pedal->getState().tunerActive);
}

TEST_F(PedalProtocolTest, UnsolicitedMessagesReportWhatHappenedOnThePedal)
{
    pedal->sendParameterChange(1, 3, 9);
    pedal->enterTunerOnPedal();
    pedal->sendTunerData(0x45, 0x40);
    pedal->leaveTunerOnPedal();
    ASSERT_TRUE(pedal->selectPatchOnPedal(7));
    // Index 10 is one past the last patch. The call returns false and adds nothing to the messages
    // compared below.
    EXPECT_FALSE(pedal->selectPatchOnPedal(10));

    EXPECT_EQ(settled(), (std::vector<MidiBytes>{
                             hex("F0 52 00 6E 64 03 00 01 03 09 00 00 00 00 F7"),
                             hex("F0 52 00 6E 64 0B F7"),
                             hex("B0 62 45"),
                             hex("B0 63 40"),
                             hex("F0 52 00 6E 64 0C F7"),
                             hex("B0 00 00"),
                             hex("B0 20 00"),
                             hex("C0 07"),
                         }));
    const auto state = pedal->getState();
    EXPECT_EQ(state.selectedIndex, 7u);
    EXPECT_EQ(state.editBuffer, demo.patches[7]);
    EXPECT_EQ(state.tunerNote, 0x45);
    // The messages came from calls on the pedal itself, with nothing sent to it beforehand.
    EXPECT_EQ(pedal->getNumReceived(), 0u);
}

TEST_F(PedalProtocolTest, DumpsSentByThePedalCarryTheEditBufferAndStoredPatches)
{
    // Also writes the character into the edit buffer, which is why the name reads "DQMO 01" in the
    // dumps that follow.
    pedal->sendParameterChange(9, 1, 'Q');
    pedal->sendEditBufferDump();
    ASSERT_TRUE(pedal->storeEditBufferOnPedal(8));
    pedal->sendPatchDump(3);

    const auto messages = settled();
    // One message for each of the four calls. Unlike a save requested by the editor, storing on
    // the pedal sends the patch without a bank and program change after it.
    ASSERT_EQ(messages.size(), 4u);
    const auto state = pedal->getState();
    EXPECT_EQ(pedalpatch::nameOf(decoded(state.editBuffer)), "DQMO 01");
    EXPECT_EQ(blockOf(messages[1], 9), state.editBuffer);
    EXPECT_EQ(slice(messages[2], 0, 13), hex("F0 52 00 6E 45 00 00 00 00 08 00 00 04"));
    EXPECT_EQ(blockOf(messages[2], 13), state.editBuffer);
    EXPECT_EQ(state.patches[8], state.editBuffer);
    EXPECT_EQ(blockOf(messages[3], 13), demo.patches[3]);
}

TEST_F(PedalProtocolTest, RepliesArriveOnTheBackendsInputThreadAndNeverInsideTheSend)
{
    send(request("52"));
    send(request("44"));
    pedal->sendTunerData(1, 2);
    settled();
    const auto arrivals = fromPedal.getArrivals();
    // One acknowledge, one patch info reply, and two control changes for the tuner data.
    ASSERT_EQ(arrivals.size(), 4u);
    for (const auto& arrival : arrivals)
    {
        EXPECT_EQ(arrival.thread, backend.getInputThreadId());
        // The first check would also hold if the backend delivered on the calling thread, so this
        // one rules that out.
        EXPECT_NE(arrival.thread, std::this_thread::get_id());
    }
}

TEST_F(PedalProtocolTest, RequestsOfTheWrongLengthOrDeviceGoUnanswered)
{
    // Covers a byte too many, another device number, a position cut short, a missing and an
    // unknown command, and channel messages on the second channel. None of them earns even an
    // error reply.
    for (const auto& bytes : {hex("F0 52 00 6E 44 00 F7"), hex("F0 52 01 6E 44 F7"), hex("F0 52 00 6E 46 00 F7"),
                              hex("F0 52 00 6E 64 F7"), hex("F0 52 00 6E 60 05 F7"), hex("B1 00 00"), hex("C1 00")})
    {
        SCOPED_TRACE(pedalwire::toHex(bytes));
        EXPECT_TRUE(exchange(bytes).empty());
    }
    EXPECT_EQ(pedal->getState().selectedIndex, 0u);
}
} // namespace
