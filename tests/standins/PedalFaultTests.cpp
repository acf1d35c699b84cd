/*
 * Plants faults in the simulated pedal, sends raw requests and checks the answers, the state left
 * behind and how often a fault struck. A fault joins a message pattern to an effect and by default
 * acts on the first matching request and is then used up. atRequest moves its start and
 * forRequests sets how many requests it lasts, zero meaning until clearFaults. The id from
 * addFault is what getFaultHits asks for. The last test uses no fault but a link model that gives
 * replies a time cost.
 */
#include "tests/standins/PedalExchange.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using namespace pedaltest;
using Fault = SimulatedPedal::Fault;
using pedalwire::commandRequest;

const MidiBytes enterAsync = request("52");
const MidiBytes patchInfo = request("44");
const MidiBytes space = request("60 29");

TEST_F(PedalExchangeTest, FailingRequestsAnswerTheErrorInTheirCommandsForm)
{
    struct Case
    {
        const char* what;
        MidiBytes request;
        int code;
        MidiBytes reply;
    };
    const std::vector<Case> cases = {
        {"mode", enterAsync, 9, hex("F0 52 00 6E 00 09 F7")},
        {"data request", patchInfo, 5, hex("F0 52 00 6E 00 05 F7")},
        {"file system", space, -3, status(-3)},
        {"file system status", statusRequest, -1, status(-1)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The second exchange of the "mode" case switches async mode on. Without a fresh state the
        // later cases would fail their check that it is off.
        pedal->setState(SimulatedPedal::makeDemoSetup());
        const int id = pedal->addFault(Fault::answeringError(MessagePattern::exactly(c.request), c.code));
        EXPECT_EQ(exchange(c.request), std::vector<MidiBytes>{c.reply});
        EXPECT_EQ(pedal->getFaultHits(id), 1);
        EXPECT_FALSE(pedal->getState().asyncMode) << "a failed request changes nothing";
        EXPECT_NE(exchange(c.request), std::vector<MidiBytes>{c.reply}) << "used up";
    }
}

TEST_F(PedalExchangeTest, DroppedRepliesStillLeaveTheRequestsEffect)
{
    pedal->addFault(Fault::droppingReplies(commandRequest({0x52})));
    EXPECT_TRUE(exchange(enterAsync).empty());
    EXPECT_TRUE(pedal->getState().asyncMode);
    EXPECT_EQ(exchange(enterAsync), std::vector<MidiBytes>{okAcknowledge});
}

TEST_F(PedalExchangeTest, DelayedRepliesComeLateAndHoldWhatFollows)
{
    pedal->addFault(Fault::delayingReplies(commandRequest({0x44}), 60));
    // Taken before the first send, so the measured time includes the whole delay. The second
    // request goes out at once, yet its acknowledgement must not overtake the delayed reply.
    const auto start = std::chrono::steady_clock::now();
    send(patchInfo);
    send(enterAsync);
    ASSERT_TRUE(fromPedal.waitForCount(2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    const auto replies = fromPedal.getMessages();
    EXPECT_EQ(slice(replies[0], 0, 5), hex("F0 52 00 6E 43"));
    EXPECT_EQ(replies[1], okAcknowledge);
}

TEST_F(PedalExchangeTest, ShortRepliesLoseTheirLastBytesButKeepTheirEnd)
{
    const auto whole = single(patchInfo);
    pedal->addFault(Fault::shorteningReplies(commandRequest({0x44}), 5));
    const auto cut = single(patchInfo);
    ASSERT_EQ(cut.size(), whole.size() - 5);
    // The five lost bytes are those just before F7. The cut reply without its F7 therefore equals
    // the whole one without its last six bytes.
    EXPECT_EQ(MidiBytes(cut.begin(), cut.end() - 1), MidiBytes(whole.begin(), whole.end() - 6));
    EXPECT_EQ(cut.back(), 0xF7);

    // Asking for more than the reply holds leaves just the two framing bytes.
    pedal->addFault(Fault::shorteningReplies(commandRequest({0x44}), 1000));
    EXPECT_EQ(single(patchInfo), hex("F0 F7"));
}

TEST_F(PedalExchangeTest, FaultActsFromItsNthMatchingRequestForItsCount)
{
    const MidiBytes load = request("46 00 00 00 00 01 00");
    // Acts on matching requests 3 and 4, which are entries 2 and 3 of the list. Had the enterAsync
    // messages in between been counted, the failures would come earlier.
    const int id = pedal->addFault(Fault::answeringError(commandRequest({0x46}), 7).atRequest(3).forRequests(2));
    std::vector<bool> failed;
    for (int i = 0; i < 6; ++i)
    {
        send(enterAsync); // not counted
        failed.push_back(single(load) == hex("F0 52 00 6E 00 07 F7"));
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, true, false, false}));
    EXPECT_EQ(pedal->getFaultHits(id), 2);

    pedal->addFault(Fault::droppingReplies(commandRequest({0x46})).forRequests(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(exchange(load).empty());
    pedal->clearFaults();
    EXPECT_EQ(exchange(load).size(), 1u);
}

TEST_F(PedalExchangeTest, FirstAddedFaultWinsWhileBothCount)
{
    // The first request is dropped by the first fault, which is then used up, so the second
    // request meets the error. A hit is counted only for the fault that acted: one each after two
    // requests.
    const int dropping = pedal->addFault(Fault::droppingReplies(commandRequest({0x52})));
    const int failing = pedal->addFault(Fault::answeringError(commandRequest({0x52}), 3).forRequests(0));
    EXPECT_TRUE(exchange(enterAsync).empty());
    EXPECT_EQ(exchange(enterAsync), std::vector<MidiBytes>{hex("F0 52 00 6E 00 03 F7")});
    EXPECT_EQ(pedal->getFaultHits(dropping), 1);
    EXPECT_EQ(pedal->getFaultHits(failing), 1);
}

TEST_F(PedalExchangeTest, StallAnswersNothingUntilResumedButRecordsEverything)
{
    pedal->addFault(Fault::stalling(commandRequest({0x44})));
    EXPECT_TRUE(exchange(patchInfo).empty());
    EXPECT_TRUE(exchange(enterAsync).empty());
    EXPECT_TRUE(pedal->isStalled());
    // The mode request arrived during the stall and was counted as received, but it was not
    // carried out.
    EXPECT_FALSE(pedal->getState().asyncMode);
    EXPECT_EQ(pedal->getNumReceived(), 2u);

    pedal->resume();
    EXPECT_FALSE(pedal->isStalled());
    EXPECT_EQ(exchange(enterAsync), std::vector<MidiBytes>{okAcknowledge});
}

TEST_F(PedalExchangeTest, TimedStallEndsByItself)
{
    pedal->addFault(Fault::stalling(commandRequest({0x52}), 40));
    EXPECT_TRUE(exchange(enterAsync).empty());
    ASSERT_TRUE(testkit::waitUntil([&] { return !pedal->isStalled(); }, 2000));
    EXPECT_EQ(exchange(enterAsync), std::vector<MidiBytes>{okAcknowledge});
}

TEST_F(PedalExchangeTest, UnplugAtAStepKillsThePortsUntilPluggedAgain)
{
    pedal->addFault(Fault::unplugging(commandRequest({0x46})).atRequest(2));
    const MidiBytes load = request("46 00 00 00 00 01 00");
    EXPECT_EQ(exchange(load).size(), 1u);
    // Sent without collecting answers, because this second load pulls the plug; the test waits for
    // that instead.
    send(load);
    ASSERT_TRUE(testkit::waitUntil([&] { return !backend.isPlugged(); }, 2000));
    EXPECT_TRUE(backend.getInputDeviceNames().empty());

    send(enterAsync); // a dead port: dropped
    EXPECT_TRUE(backend.waitUntilIdle());
    EXPECT_EQ(pedal->countReceived(MessagePattern::exactly(enterAsync)), 0u);

    // Plugging in comes first because ports are looked up by name and an unplugged device is not
    // listed. The ports from before are released and new ones opened.
    backend.plug();
    input.reset();
    output.reset();
    openPorts();
    EXPECT_EQ(exchange(enterAsync), std::vector<MidiBytes>{okAcknowledge});
    EXPECT_EQ(exchange(load).size(), 1u) << "the fault was used up";
}

TEST_F(PedalExchangeTest, FaultsAlsoActOnScriptedReplies)
{
    pedal->replyTo(MessagePattern::exactly(hex("C1 01")), {hex("C1 02"), hex("C1 03")});
    // One hit takes away both scripted replies, since a fault counts requests and not the messages
    // that answer them.
    pedal->addFault(Fault::droppingReplies(MessagePattern::exactly(hex("C1 01"))));
    EXPECT_TRUE(exchange(hex("C1 01")).empty());
    EXPECT_EQ(exchange(hex("C1 01")).size(), 2u);
}

TEST_F(PedalExchangeTest, LinkModelSpacesRepliesAndCountsTheirWireTime)
{
    SimulatedPedal::LinkModel link;
    link.replyDelayMs = 10.0;
    link.bytesPerSecond = 10000.0;
    pedal->setLinkModel(link);

    const auto start = std::chrono::steady_clock::now();
    send(request("33")); // two controllers and a program change: 3 + 3 + 2 bytes
    send(enterAsync);    // seven bytes
    ASSERT_TRUE(fromPedal.waitForCount(4));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const auto stats = pedal->getLinkStats();
    EXPECT_EQ(stats.messages, 4u);
    EXPECT_EQ(stats.bytes, 3u + 3 + 2 + 7);
    // Four messages cost 10 ms each and 15 bytes cost 0.1 ms each at 10000 bytes a second: 40 +
    // 1.5 = 41.5 ms.
    EXPECT_NEAR(stats.wireMs, 4 * 10.0 + 15 * 0.1, 1e-9);
    EXPECT_GE(elapsed, std::chrono::microseconds(static_cast<int64_t>(stats.wireMs * 1000)));

    pedal->resetLinkStats();
    // A default link model costs no time, but messages are still counted.
    pedal->setLinkModel({});
    EXPECT_EQ(exchange(enterAsync).size(), 1u);
    EXPECT_EQ(pedal->getLinkStats().wireMs, 0.0);
    EXPECT_EQ(pedal->getLinkStats().messages, 1u);
}
} // namespace
