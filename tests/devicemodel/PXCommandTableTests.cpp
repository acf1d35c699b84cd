/*
 * Compares the commands a PX registers with a hand-kept table, then runs some of them against the
 * simulated pedal. The table tests need no connection: they look each row up by id in the command
 * manager and compare its fields. The exchange tests first connect, clear the pedal's log and then
 * check both the command's final status and the exact bytes the pedal received. A change to a
 * command's id, templates or flags has to be made in the table as well.
 */
#include "devicelink/ProtocolTemplates.h"
#include "devicemodel/PX.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

// What one registered command must look like. The fields are filled by position in the table
// below, so their order here must match its columns.
struct Row
{
    uint64_t id;
    std::string name;
    // Template numbers, turned into messages by protocolTemplate(). Their order counts, because
    // templates are compared position by position.
    std::vector<int> requests;
    std::vector<int> replies;
    bool hasHandler;
    bool listener;
    bool stepwise;
    bool noReply;
    // Either -1 or a position in this row's replies, counted from 0: "FFS Read" has five replies
    // and the value 3.
    int32_t reMatch;
};

// Names for the bool columns of the table. The compiler cannot tell them apart, so a name in the
// wrong column still builds: handler and noHandler belong to hasHandler, listener and request to
// listener, yes and no to stepwise and noReply.
constexpr bool handler = true, noHandler = false;
constexpr bool listener = true, request = false;
constexpr bool yes = true, no = false;

// The protocol's command table as the pedal's documentation lists it.
// clang-format off
const std::vector<Row> expectedTable{
    {0x6, "Identity", {1}, {2}, handler, request, yes, no, -1},
    {0x52, "Enter Async mode", {3}, {0}, noHandler, request, yes, no, -1},
    {0x50, "Enter Sync mode", {5}, {0}, noHandler, request, yes, no, -1},
    {0x53, "Exit Async mode", {4}, {0}, noHandler, request, yes, no, -1},
    {0x51, "Exit Sync mode", {6}, {0}, noHandler, request, yes, no, -1},
    {0x57, "Enable Audio", {8}, {0}, noHandler, request, yes, no, -1},
    {0x56, "Disable Audio", {7}, {0}, noHandler, request, yes, no, -1},
    {0x55, "Support VXM", {11}, {12}, handler, request, yes, no, -1},
    {0x48, "Support Patch", {13}, {14}, handler, request, yes, no, -1},
    {0x640F, "Enable UI", {10}, {0}, noHandler, request, yes, no, -1},
    {0x640E, "Disable UI", {9}, {0}, noHandler, request, yes, no, -1},
    {0x6011, "FFS InfoRead", {18, 15}, {17, 16}, handler, request, yes, no, -1},
    {0x6002, "FFS GetDescriptor", {19, 15}, {17, 16}, handler, request, yes, no, -1},
    {0x6025, "FFS Find", {20, 15, 21}, {17, 16, 16}, handler, request, yes, no, 1},
    {0x6022, "FFS Read", {22, 15, 23, 15, 25}, {17, 16, 17, 16, 16}, handler, request, yes, no, 3},
    {0x6029, "FFS Space", {26, 15}, {17, 16}, handler, request, yes, no, -1},
    {0x6024, "FFS Unlink", {27}, {16}, noHandler, request, yes, no, -1},
    {0x6023, "FFS Write", {22, 15, 24, 15, 25}, {17, 16, 17, 16, 16}, handler, request, yes, no, 1},
    {0x6009, "FFS Flush", {28}, {15}, noHandler, request, yes, no, -1},
    {0x6411, "FX Product Info", {29}, {30}, handler, request, yes, no, -1},
    {0x6404, "FX Param Info", {31, 33}, {0, 34, 32}, handler, request, yes, no, 2},
    {0x640A, "FX Global Data", {35}, {36}, handler, request, yes, no, -1},
    {0x6413, "FX Edit Patch Dump", {37, 0}, {38}, handler, request, yes, no, -1},
    {0x6402, "FX Display Param", {39}, {40}, handler, request, yes, no, -1},
    {0x44, "Patch Info", {41}, {42}, handler, request, yes, no, -1},
    {0x46, "Patch Load", {43}, {44}, handler, request, yes, no, -1},
    {0x45, "Patch Write", {7, 44, 8}, {0, 0, 0}, handler, request, yes, no, 2},
    {0x45B, "Patch Write Only", {44}, {0}, handler, request, yes, no, -1},
    {0x45A, "Patch Import Clipboard", {9, 44, 10}, {0, 0, 0}, handler, request, yes, no, -1},
    {0x28, "Patch Select", {45}, {0}, noHandler, request, yes, no, -1},
    {0x33, "Patch Get Selected", {46}, {47, 48, 49}, handler, request, yes, no, -1},
    {0xB0C0, "Patch Select Editor", {47, 48, 49}, {47, 48, 49}, handler, request, no, no, -1},
    {0x6403, "Patch Param Change", {50}, {38}, handler, request, yes, no, -1},
    {0x6403D, "Patch Param Change Listen", {}, {50}, handler, listener, yes, no, -1},
    {0x6403C, "Patch Param Type Change", {50, 50}, {38}, handler, request, no, no, -1},
    {0x6403A, "Patch Param Scroll", {50}, {50}, handler, request, yes, no, -1},
    {0x6403B, "Patch Param Edit", {50, 50}, {}, handler, request, no, yes, -1},
    {0x6412, "Patch Change Listen", {}, {38}, handler, listener, yes, no, -1},
    {0xB0C0A, "Patch Selection Listen", {}, {47, 48, 49}, handler, listener, yes, no, -1},
    {0x640D, "Patch Save", {51}, {44, 47, 48, 49}, handler, request, yes, no, -1},
    {0x45C, "Patch Dump", {}, {44}, handler, listener, yes, no, -1},
    {0x640B, "Enter Tuner", {52}, {}, noHandler, request, no, yes, -1},
    {0x640C, "Leave Tuner", {53}, {}, noHandler, request, no, yes, -1},
    {0x640BA, "Enter Tuner Listener", {}, {52}, handler, listener, yes, no, -1},
    {0x640CA, "Leave Tuner Listener", {}, {53}, handler, listener, yes, no, -1},
    {0x6200, "Tuner Data LSB", {}, {54}, handler, listener, yes, no, -1},
    {0x6300, "Tuner Data MSB", {}, {55}, handler, listener, yes, no, -1},
};
// clang-format on

void expectTemplates(const std::vector<SysExMessage>& actual, const std::vector<int>& numbers, const char* what)
{
    // Stops before the loop when the lengths differ, since actual is indexed by the size of
    // numbers. The assertion leaves this helper alone; the calling test goes on with its next
    // check.
    ASSERT_EQ(actual.size(), numbers.size()) << what;
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_TRUE(actual[i] == protocolTemplate(numbers[i])) << what << " " << i << " is not T" << numbers[i];
}

// Initialize() is not called, so what these tests find was registered while the PX was
// constructed. The backend is declared first because the options for px are made from it.
struct PXCommandTableTest : testing::Test
{
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    PX px{testkit::modelOptions(backend)};
};

// Checks the totals in both directions: 39 + 8 = 47 rows. A command registered without a row would
// pass the lookups by id in the next test and is caught by these counts.
TEST_F(PXCommandTableTest, RegistersThirtyNineRequestAndEightListenerCommands)
{
    EXPECT_EQ(expectedTable.size(), 47u);
    EXPECT_EQ(px.getCommandManager().getNumRequestCommands(), 39u);
    EXPECT_EQ(px.getCommandManager().getNumListenerCommands(), 8u);

    // A set keeps one copy of each id, so a repeated id would make it smaller than the table.
    std::set<uint64_t> ids;
    for (const auto& row : expectedTable)
        ids.insert(row.id);
    EXPECT_EQ(ids.size(), expectedTable.size()) << "ids are unique";
}

TEST_F(PXCommandTableTest, EveryCommandIsRegisteredExactlyAsTabled)
{
    for (const auto& row : expectedTable)
    {
        SCOPED_TRACE(row.name);
        const Command* command = px.getCommandManager().findCommand(row.id);
        // Ends the test at the first id that is not registered, because the pointer is used right
        // below.
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->id, row.id);
        EXPECT_EQ(command->name, row.name);
        expectTemplates(command->requests, row.requests, "request");
        expectTemplates(command->responses, row.replies, "reply");
        EXPECT_EQ(static_cast<bool>(command->handler), row.hasHandler);
        // A listener is a command without request templates; it waits for messages the pedal sends
        // by itself.
        EXPECT_EQ(command->requests.empty(), row.listener);
        EXPECT_EQ(command->stepwise, row.stepwise);
        EXPECT_EQ(command->noReplyExpected, row.noReply);
        EXPECT_EQ(command->reMatchIndex, row.reMatch);
        EXPECT_EQ(command->getStatus(), CommandState::Idle);
    }
}

// The mask has one bit per placeholder. Bits 3 to 7 give 8 + 16 + 32 + 64 + 128 = 0xF8, and bits 0
// to 2 stay clear. The other commands expect 0.
TEST_F(PXCommandTableTest, OnlyTheParameterEditTreatsItsValueBytesAsValue)
{
    for (const auto& row : expectedTable)
    {
        SCOPED_TRACE(row.name);
        const Command* command = px.getCommandManager().findCommand(row.id);
        ASSERT_NE(command, nullptr);
        // Placeholders 3 to 7 of a parameter message carry the value; lead byte, module and parameter
        // name the target.
        EXPECT_EQ(command->coalesceValueParams, row.id == PXCommandId::patchParamEdit ? 0xF8 : 0);
    }
}

// Looks up by constant and compares the name, so a constant that holds the id of a different
// command fails here even though the lookup succeeds.
TEST_F(PXCommandTableTest, IdConstantsNameTheTabledCommands)
{
    const std::vector<std::pair<uint64_t, std::string>> named{
        {PXCommandId::identity, "Identity"},
        {PXCommandId::enterAsyncMode, "Enter Async mode"},
        {PXCommandId::ffsWrite, "FFS Write"},
        {PXCommandId::fxDisplayParam, "FX Display Param"},
        {PXCommandId::patchSelectEditor, "Patch Select Editor"},
        {PXCommandId::patchParamEdit, "Patch Param Edit"},
        {PXCommandId::patchSelectionListen, "Patch Selection Listen"},
        {PXCommandId::tunerDataMsb, "Tuner Data MSB"},
    };
    for (const auto& [id, name] : named)
    {
        SCOPED_TRACE(name);
        const Command* command = px.getCommandManager().findCommand(id);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->name, name);
    }
}

// The table's commands driven through the real queue against the simulated pedal.
struct PXCommandExchangeTest : testing::Test
{
    // Connects before each test. The check is an EXPECT because the fatal ASSERT macros cannot be
    // used in a constructor; a test body therefore still runs after a failed connection.
    PXCommandExchangeTest()
    {
        px.Initialize();
        EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return px.isConnected(); }));
        // Connecting sends messages of its own. They are dropped so that the tests can compare the
        // whole log with their own requests.
        pedal.clearReceived();
    }

    // The order of these members matters: pedal and px are built on the backend, and px is
    // destroyed first, while the pedal and the backend still exist.
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal{*backend};
    PX px{testkit::modelOptions(backend)};
};

// Relies on the simulated pedal's built-in answers. The cases run as one sequence on one
// connection, with each mode entered before it is left and audio and UI disabled before they are
// enabled.
TEST_F(PXCommandExchangeTest, ModeAndIdentityCommandsCompleteOnThePedalsReplies)
{
    struct Case
    {
        uint64_t id;
        MidiBytes request;
    };
    const std::vector<Case> cases{
        {PXCommandId::identity, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}},
        {PXCommandId::enterAsyncMode, pedalwire::pedalMessage({0x52})},
        {PXCommandId::enterSyncMode, pedalwire::pedalMessage({0x50})},
        {PXCommandId::disableAudio, pedalwire::pedalMessage({0x56})},
        {PXCommandId::enableAudio, pedalwire::pedalMessage({0x57})},
        {PXCommandId::disableUi, pedalwire::pedalMessage({0x64, 0x0E})},
        {PXCommandId::enableUi, pedalwire::pedalMessage({0x64, 0x0F})},
        {PXCommandId::exitSyncMode, pedalwire::pedalMessage({0x51})},
        {PXCommandId::exitAsyncMode, pedalwire::pedalMessage({0x53})},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(pedalwire::toHex(c.request));
        // Drops the previous case's request, so the log must hold exactly one message after the
        // next command.
        pedal.clearReceived();
        Command* command = px.sendCommand(CommandRequest(c.id));
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->id, c.id);
        // sendCommand waits for the exchange, so the status is already final when it returns.
        EXPECT_EQ(command->getStatus(), CommandState::Completed);
        EXPECT_EQ(pedal.getReceived(), std::vector<MidiBytes>{c.request});
    }

    // The sequence ends where each pair is undone: both modes left, audio and UI on again. This
    // shows that the pedal acted on the requests besides answering them.
    const auto state = pedal.getState();
    EXPECT_FALSE(state.asyncMode);
    EXPECT_FALSE(state.syncMode);
    EXPECT_TRUE(state.audioEnabled);
    EXPECT_TRUE(state.uiEnabled);
}

// Uses scripted answers and checks how a request's text and data fields end up in the bytes sent.
TEST_F(PXCommandExchangeTest, ScriptedRepliesCompleteCommandsWithPayloadsAndTexts)
{
    const MidiBytes fsOk = pedalwire::sysEx({0x52, 0x00, 0x6E, 0x60, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Matches on the beginning, because the file name follows these bytes.
    pedal.replyTo(MessagePattern::startingWith({0xF0, 0x52, 0x00, 0x6E, 0x60, 0x24}), {fsOk});
    pedal.replyTo(MessagePattern::startingWith({0xF0, 0x52, 0x00, 0x6E, 0x28}), {pedalwire::acknowledge(0)});

    CommandRequest unlink(PXCommandId::ffsUnlink);
    // Twelve characters for a name field of thirteen, so one zero is filled in before the closing
    // 0xF7.
    unlink.text = "FLST_SEQ.VT2";
    EXPECT_EQ(px.sendCommand(unlink)->getStatus(), CommandState::Completed);

    CommandRequest select(PXCommandId::patchSelect);
    // The three bytes are placed behind the command byte 0x28 unchanged.
    select.data = {0x01, 0x02, 0x03};
    EXPECT_EQ(px.sendCommand(select)->getStatus(), CommandState::Completed);

    // The full message has 20 bytes: six of header, twelve of name, one zero and the end byte.
    MidiBytes unlinkBytes{0xF0, 0x52, 0x00, 0x6E, 0x60, 0x24};
    for (char c : std::string("FLST_SEQ.VT2"))
        unlinkBytes.push_back(static_cast<uint8_t>(c));
    unlinkBytes.push_back(0x00); // the thirteenth name character
    unlinkBytes.push_back(0xF7);
    EXPECT_EQ(pedal.getReceived(),
              (std::vector<MidiBytes>{unlinkBytes, pedalwire::pedalMessage({0x28, 0x01, 0x02, 0x03})}));
}

// Both commands are tabled with no reply templates and noReply set, so sendCommand returns without
// hearing from the pedal.
TEST_F(PXCommandExchangeTest, RequestsWithoutRepliesCompleteOnceSent)
{
    EXPECT_EQ(px.sendCommand(CommandRequest(PXCommandId::enterTuner))->getStatus(), CommandState::Completed);
    EXPECT_EQ(px.sendCommand(CommandRequest(PXCommandId::leaveTuner))->getStatus(), CommandState::Completed);
    // Completed on sending; the messages are still on their way to the pedal.
    ASSERT_TRUE(pedal.waitForNumReceived(2));
    EXPECT_EQ(pedal.getReceived(),
              (std::vector<MidiBytes>{pedalwire::pedalMessage({0x64, 0x0B}), pedalwire::pedalMessage({0x64, 0x0C})}));
}

TEST_F(PXCommandExchangeTest, UnansweredRequestEndsInTimeout)
{
    // Keeps the pedal silent for this one request, so the command has a reply to wait for that
    // does not come.
    pedal.ignore(MessagePattern::exactly(pedalwire::pedalMessage({0x44})));
    try
    {
        px.sendCommand(CommandRequest(PXCommandId::patchInfo));
        // Reached when sendCommand returns normally; without it the test would pass although
        // nothing was thrown.
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // The message carries the command's tabled name, so renaming the command changes this text
        // too.
        EXPECT_EQ(std::string(e.what()), "ERROR executing command : Patch Info - Timeout");
    }
}
} // namespace
