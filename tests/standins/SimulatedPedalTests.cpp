/*
 * Exercises the simulated pedal from the application's side: a test sends bytes through the output
 * port, the pedal records them and may answer, and the answers collect in a recording callback.
 * Answers come from scripts that a test registers, or from the pedal's own handling of identity
 * and mode requests. Delivery is not immediate, so a test waits for a count, a match or an idle
 * backend before it looks at results. The fixture builds a new backend and pedal for each test,
 * but within a test the recorded replies pile up.
 */
#include "standins/SimulatedPedal.h"
#include "tests/support/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

const MidiBytes identityRequest{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
const MidiBytes okAcknowledge{0xF0, 0x52, 0x00, 0x6E, 0x00, 0x00, 0xF7};

// Gives -1 for a name that is not in the list, and the fixture hands that straight to the
// backend's open call.
int indexOf(const std::vector<std::string>& names, const std::string& name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// The pedal on a virtual backend, with the application's two ports opened straight on the backend.
struct SimulatedPedalTest : testing::Test
{
    // The input port is opened with the callback and started here, before a test can send
    // anything. Input and output lists are searched separately because the device's index may
    // differ between them.
    SimulatedPedalTest()
    {
        const std::string name = VirtualMidiBackend::defaultDeviceName;
        input = backend.openInput(indexOf(backend.getInputDeviceNames(), name), &fromPedal);
        output = backend.openOutput(indexOf(backend.getOutputDeviceNames(), name));
        input->start();
    }

    void send(const MidiBytes& bytes) { output->sendMessageNow(pedalwire::toMidiMessage(bytes)); }

    // Everything the pedal answered once both directions have gone quiet.
    std::vector<MidiBytes> repliesSettled()
    {
        EXPECT_TRUE(backend.waitUntilIdle());
        return fromPedal.getMessages();
    }

    // Declaration order matters: members are destroyed from the bottom up, so the ports go before
    // the callback that the input was given, and the pedal goes before the backend it was built
    // on.
    VirtualMidiBackend backend;
    SimulatedPedal pedal{backend};
    testkit::RecordingMidiCallback fromPedal;
    std::unique_ptr<MidiInputPort> input;
    std::unique_ptr<MidiOutputPort> output;
};

TEST_F(SimulatedPedalTest, RecordsEveryMessageTheApplicationSendsInOrder)
{
    const std::vector<MidiBytes> sent = {{0xB0, 0x00, 0x01}, {0xF0, 0x52, 0x00, 0x6E, 0x44, 0xF7}, {0xC0, 0x05}};
    for (const auto& m : sent)
        send(m);

    // Waiting for the full count first keeps the comparison below from running while messages are
    // still on their way.
    ASSERT_TRUE(pedal.waitForNumReceived(sent.size()));
    EXPECT_EQ(pedal.getReceived(), sent);
    EXPECT_EQ(pedal.countReceived(MessagePattern::startingWith({0xF0})), 1u);

    pedal.clearReceived();
    EXPECT_EQ(pedal.getNumReceived(), 0u);
}

TEST_F(SimulatedPedalTest, WaitForMessageGivesTheFirstMatchOrNothing)
{
    send({0xC0, 0x01});
    send({0xC0, 0x02});

    const auto programChange = pedal.waitForMessage(MessagePattern::startingWith({0xC0}));
    ASSERT_TRUE(programChange.has_value());
    EXPECT_EQ(*programChange, (MidiBytes{0xC0, 0x01}));

    // No control change was sent, so this wait runs out its 30 ms and comes back empty.
    EXPECT_FALSE(pedal.waitForMessage(MessagePattern::startingWith({0xB0}), 30).has_value());
}

TEST_F(SimulatedPedalTest, ScriptsAnswerOnlyTheMessagesTheirPatternMatches)
{
    struct Case
    {
        const char* what;
        MessagePattern trigger;
        MidiBytes sent;
        bool answered;
    };
    // Eight bytes long, which is what the size predicate in the last row matches and why the
    // 20-byte prefix can't match.
    const MidiBytes request{0xF0, 0x52, 0x00, 0x6E, 0x46, 0x01, 0x02, 0xF7};
    const std::vector<Case> cases = {
        {"exact bytes", MessagePattern::exactly(request), request, true},
        {"exact bytes refuse one more",
         MessagePattern::exactly(request),
         {0xF0, 0x52, 0x00, 0x6E, 0x46, 0x01, 0x02, 0x03, 0xF7},
         false},
        {"exact bytes refuse one less",
         MessagePattern::exactly(request),
         {0xF0, 0x52, 0x00, 0x6E, 0x46, 0x01, 0xF7},
         false},
        {"prefix takes any continuation", MessagePattern::startingWith({0xF0, 0x52, 0x00, 0x6E, 0x46}), request, true},
        {"prefix refuses another command", MessagePattern::startingWith({0xF0, 0x52, 0x00, 0x6E, 0x45}), request,
         false},
        {"prefix longer than the message", MessagePattern::startingWith(MidiBytes(20, 0xF0)), request, false},
        {"predicate", MessagePattern::where([](const MidiBytes& m) { return m.size() == 8; }), request, true},
    };

    const MidiBytes reply{0xF0, 0x52, 0x00, 0x6E, 0x45, 0x7F, 0xF7};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The script has to be in place before the send and is removed once the replies have
        // settled. Several rows send the same request, so a leftover script from the first row
        // could answer in a row that expects silence.
        const int id = pedal.replyTo(c.trigger, {reply});
        const auto before = repliesSettled().size();
        send(c.sent);
        EXPECT_EQ(repliesSettled().size() - before, c.answered ? 1u : 0u);
        pedal.removeScript(id);
    }
}

TEST_F(SimulatedPedalTest, ScriptIsUsedUpAfterItsTimes)
{
    // A program change on channel 2, which the pedal itself ignores.
    pedal.replyTo(MessagePattern::exactly({0xC1, 0x01}), {{0xC0, 0x02}}, 0, 2);
    for (int i = 0; i < 3; ++i)
        send({0xC1, 0x01});

    EXPECT_EQ(repliesSettled(), (std::vector<MidiBytes>{{0xC0, 0x02}, {0xC0, 0x02}}));
}

TEST_F(SimulatedPedalTest, NewestMatchingScriptWinsAndRemovingItRestoresTheOlder)
{
    pedal.replyTo(MessagePattern::any(), {{0xC0, 0x01}});
    const int newer = pedal.replyTo(MessagePattern::exactly({0xB0, 0x00, 0x00}), {{0xC0, 0x02}});

    send({0xB0, 0x00, 0x00});
    send({0xB0, 0x20, 0x00});
    // The first two messages must be handled while the newer script is still there. Removing it
    // earlier could let the older catch-all script answer the first one with C0 01.
    ASSERT_TRUE(backend.waitUntilIdle());
    pedal.removeScript(newer);
    send({0xB0, 0x00, 0x00});

    // The first message matches both scripts and gets 02 from the newer. The second matches just
    // the catch-all, and the third falls back to it after the removal, which gives 01 twice.
    EXPECT_EQ(repliesSettled(), (std::vector<MidiBytes>{{0xC0, 0x02}, {0xC0, 0x01}, {0xC0, 0x01}}));
}

TEST_F(SimulatedPedalTest, IgnoredRequestGoesUnansweredEvenWhenThePedalKnowsIt)
{
    // The count of 1 uses the ignore up on the first request, so the second gets the pedal's
    // built-in identity reply.
    pedal.ignore(MessagePattern::exactly(identityRequest), 1);
    send(identityRequest);
    EXPECT_TRUE(repliesSettled().empty());

    send(identityRequest);
    EXPECT_EQ(repliesSettled().size(), 1u);
}

TEST_F(SimulatedPedalTest, DelayedRepliesComeLateAndInTheirOrder)
{
    const std::vector<MidiBytes> replies = {{0xB0, 0x62, 0x01}, {0xB0, 0x63, 0x02}, {0xB0, 0x62, 0x03}};
    pedal.replyTo(MessagePattern::exactly({0xC0, 0x00}), replies, 40);

    // Taken before the send, so the measured time can't come out shorter than the pedal's delay.
    // No upper limit is checked, as a busy machine may add any amount.
    const auto start = std::chrono::steady_clock::now();
    send({0xC0, 0x00});
    ASSERT_TRUE(fromPedal.waitForCount(replies.size()));

    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(fromPedal.getMessages(), replies);
}

TEST_F(SimulatedPedalTest, UnsolicitedMessagesReachTheApplication)
{
    const MidiBytes tunerOn{0xF0, 0x52, 0x00, 0x6E, 0x64, 0x0B, 0xF7};
    pedal.sendUnsolicited(tunerOn);
    pedal.sendUnsolicited({0xB0, 0x62, 0x10});

    ASSERT_TRUE(fromPedal.waitForCount(2));
    EXPECT_EQ(fromPedal.getMessages(), (std::vector<MidiBytes>{tunerOn, {0xB0, 0x62, 0x10}}));
    // Messages the pedal sends by itself must not show up in its log of received ones.
    EXPECT_EQ(pedal.getNumReceived(), 0u);
}

TEST_F(SimulatedPedalTest, IdentityReplyCarriesTheModelAndFirmwareOfItsState)
{
    pedal.editState(
        [](PedalState& s)
        {
            s.modelId = 0x00010203;
            s.firmwareVersion = "2.10";
        });

    send(identityRequest);
    send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}); // to all devices
    send({0xF0, 0x7E, 0x05, 0x06, 0x01, 0xF7}); // to another device

    // The model id follows 0x52 as four bytes, highest first, so 0x00010203 becomes 00 01 02 03,
    // and the firmware version follows as four ASCII characters. Three requests give two replies
    // because the one for device 5 is not answered.
    const MidiBytes expected{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x00, 0x01, 0x02, 0x03, '2', '.', '1', '0', 0xF7};
    EXPECT_EQ(repliesSettled(), (std::vector<MidiBytes>{expected, expected}));
}

TEST_F(SimulatedPedalTest, ModeRequestsSwitchTheStateAndAreAcknowledged)
{
    struct Case
    {
        const char* what;
        MidiBytes command;
        bool PedalState::*mode;
        bool expected;
    };
    // The rows share one pedal and run in order. Each pair sets a flag and then sets it back, so
    // the second row of a pair has to change the state to pass.
    const std::vector<Case> cases = {
        {"enter async", {0x52}, &PedalState::asyncMode, true},
        {"exit async", {0x53}, &PedalState::asyncMode, false},
        {"enter sync", {0x50}, &PedalState::syncMode, true},
        {"exit sync", {0x51}, &PedalState::syncMode, false},
        {"disable audio", {0x56}, &PedalState::audioEnabled, false},
        {"enable audio", {0x57}, &PedalState::audioEnabled, true},
        {"disable user interface", {0x64, 0x0E}, &PedalState::uiEnabled, false},
        {"enable user interface", {0x64, 0x0F}, &PedalState::uiEnabled, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto before = repliesSettled().size();
        send(pedalwire::pedalMessage(c.command));
        const auto replies = repliesSettled();
        // Stops the test if no reply came, since back() on an empty list would be undefined.
        ASSERT_EQ(replies.size(), before + 1);
        EXPECT_EQ(replies.back(), okAcknowledge);
        EXPECT_EQ(pedal.getState().*c.mode, c.expected);
    }
}

TEST_F(SimulatedPedalTest, UnknownRequestsGoUnanswered)
{
    send({0xF0, 0x52, 0x00, 0x6E, 0x7A, 0xF7});
    send({0xF0, 0x52, 0x00, 0x6E, 0x52, 0x00, 0xF7}); // a known command with a stray byte
    send({0xB0, 0x07, 0x64});
    EXPECT_TRUE(repliesSettled().empty());
    // Going unanswered does not keep a message out of the log.
    EXPECT_EQ(pedal.getNumReceived(), 3u);
}

TEST_F(SimulatedPedalTest, StateSurvivesUnplugging)
{
    send(pedalwire::pedalMessage({0x52}));
    // Lets the mode request reach the pedal before the cable is pulled; otherwise the message
    // itself might be lost and the check would not be about the state.
    repliesSettled();
    backend.unplug();
    backend.plug();
    EXPECT_TRUE(pedal.getState().asyncMode);
}
} // namespace
