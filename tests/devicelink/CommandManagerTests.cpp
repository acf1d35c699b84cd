#include "devicelink/CommandManager.h"
#include "devicelink/MidiManager.h"
#include "devicelink/ProtocolTemplates.h"
#include "devicelink/SysExEncoding.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using pedalwire::MessagePattern;
using pedalwire::MidiBytes;
using Fault = SimulatedPedal::Fault;

namespace
{
// Command ids as the protocol's table numbers them. The commands below are small versions built from
// the real templates, enough to drive the queue's mechanics.
constexpr uint64_t paramEditId = 0x6403B;
constexpr uint64_t paramScrollId = 0x6403A;
constexpr uint64_t paramListenId = 0x6403D;
constexpr uint64_t patchInfoId = 0x44;
constexpr uint64_t editDumpId = 0x6413;
constexpr uint64_t paramInfoId = 0x6404;
constexpr uint64_t twoEditsId = 0x6403C;
constexpr uint64_t gateId = 0x640B;
constexpr uint64_t pacedEditId = 0x6403E;
constexpr uint64_t displayId = 0x6402;
constexpr uint64_t refusedReadId = 0x6045;
constexpr uint8_t editGroup = 1;

// Parameter messages: F0 52 00 6E 64 03 00 <module> <parameter> <value as five 7-bit groups> F7.
MidiBytes paramMessage(uint8_t module, uint8_t param, uint32_t value)
{
    MidiBytes body{0x64, 0x03, 0x00, module, param};
    appendUInt32L7(body, value);
    return pedalwire::pedalMessage(body);
}

CommandRequest paramRequest(uint64_t id, uint8_t module, uint8_t param, uint32_t value)
{
    CommandRequest request(id);
    std::vector<uint8_t> placeholders{0x00, module, param};
    appendUInt32L7(placeholders, value);
    std::copy(placeholders.begin(), placeholders.end(), request.params.begin());
    return request;
}

CommandRequest editRequest(uint8_t module, uint8_t param, uint32_t value, bool noCoalesce = false)
{
    auto request = paramRequest(paramEditId, module, param, value);
    request.noCoalesce = noCoalesce;
    return request;
}

const MidiBytes patchInfoRequestBytes = pedalwire::pedalMessage({0x44});
const MidiBytes patchInfoReplyBytes = pedalwire::pedalMessage({0x43, 0x01, 0x02});
const MidiBytes editDumpRequestBytes = pedalwire::pedalMessage({0x64, 0x13});
const MidiBytes editDumpReplyBytes = pedalwire::pedalMessage({0x64, 0x12, 0x05, 0x06, 0x07});
const MidiBytes acknowledgeBytes = pedalwire::acknowledge(0);
const MidiBytes gateBytes = pedalwire::pedalMessage({0x64, 0x0B});

// The pedal echoes what an edit of its tempo (module 10, parameter 2) set.
constexpr uint8_t tempoModule = 10;
constexpr uint8_t tempoParam = 2;

CommandRequest pacedEdit(uint32_t value)
{
    return paramRequest(pacedEditId, tempoModule, tempoParam, value);
}

MidiBytes tempoEdit(uint32_t value)
{
    return paramMessage(tempoModule, tempoParam, value);
}

CommandRequest displayRequest(uint8_t slot)
{
    CommandRequest request(displayId);
    request.params[1] = slot;
    request.params[2] = slot;
    return request;
}

MidiBytes displayRequestBytes(uint8_t slot)
{
    return pedalwire::pedalMessage({0x64, 0x02, slot, slot, 0});
}

bool echoesEdit(const juce::MidiMessage& sent, const juce::MidiMessage& heard)
{
    if (!heard.isSysEx() || heard.getSysExDataSize() < 8 || sent.getSysExDataSize() < 8)
        return false;
    const auto* s = sent.getSysExData();
    const auto* h = heard.getSysExData();
    return h[4] == 0x03 && h[6] == s[6] && h[7] == s[7];
}

// Holds the worker inside a command's handler until the test has queued what it wants behind it.
class WorkerGate
{
public:
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        isOpen = false;
        entered = false;
    }

    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        isOpen = true;
        changed.notify_all();
    }

    // On the worker.
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return isOpen; });
    }

    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return entered; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = true;
    bool entered = false;
};

struct HandlerCall
{
    std::string command;
    bool isReply;

    bool operator==(const HandlerCall& other) const { return command == other.command && isReply == other.isReply; }
};

struct ListenedParam
{
    uint8_t module;
    uint8_t param;
    uint32_t value;
    std::thread::id thread;
};

// The real command manager, its delegate sending through a real MIDI manager over the virtual MIDI
// backend, and the simulated pedal on the far end answering what the tests script.
class CommandQueueTest : public ::testing::Test, public CommandDelegate
{
protected:
    static CommandManager::Timing shortTiming() { return {20, 300, 1000}; }

    CommandQueueTest() : manager(shortTiming()) {}

    void SetUp() override
    {
        registerCommands();
        manager.addListener(this);
        midi.open();
        ASSERT_TRUE(midi.isOutputOpen() && midi.isInputOpen());
        midi.addListener(&manager);
    }

    void TearDown() override
    {
        gate.open();
        midi.removeListener(&manager);
        midi.close();
        manager.removeListener(this);
        EXPECT_FALSE(sendsOverlapped) << "two messages were sent at the same time";
    }

    void sendMidiMessage(const juce::MidiMessage& message) override
    {
        if (++sendsInProgress > 1)
            sendsOverlapped = true;
        {
            std::lock_guard<std::mutex> lock(callsMutex);
            senders.push_back({pedalwire::toBytes(message), std::this_thread::get_id()});
        }
        midi.sendMessage(message);
        --sendsInProgress;
    }

    // Whether the message left on the thread that delivers the pedal's replies.
    bool sentOnReplyThread(const MidiBytes& message)
    {
        const auto sender = senderOf(message);
        std::lock_guard<std::mutex> lock(callsMutex);
        return sender == replyThread;
    }

    // The thread that sent the message (the first time).
    std::thread::id senderOf(const MidiBytes& message)
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        for (const auto& [bytes, thread] : senders)
            if (bytes == message)
                return thread;
        return {};
    }

    Command::Handler recordingHandler(std::function<void(Command&, bool)> extra = {})
    {
        return [this, extra](Command& command, bool isReply)
        {
            {
                std::lock_guard<std::mutex> lock(callsMutex);
                handlerCalls.push_back({command.name, isReply});
                if (isReply)
                    replyThread = std::this_thread::get_id();
            }
            if (extra)
                extra(command, isReply);
            return false;
        };
    }

    void registerCommands()
    {
        Command edit("Param Edit", paramEditId, T50, recordingHandler());
        edit.coalesceValueParams = 0xF8; // the five value bytes; lead byte, module and parameter are the target
        manager.addCommand(edit);

        manager.addCommand(Command("Param Scroll", paramScrollId, T50, T50, recordingHandler()));
        manager.addCommand(Command("Patch Info", patchInfoId, T41, T42,
                                   recordingHandler(
                                       [this](Command&, bool isReply)
                                       {
                                           if (isReply && slowFinish)
                                               std::this_thread::sleep_for(std::chrono::milliseconds(400));
                                           if (isReply && throwOnReply)
                                               throw std::runtime_error("reply could not be read");
                                       })));
        manager.addCommand(Command("FX Edit Patch Dump", editDumpId, {T37, T0}, {T38}, recordingHandler()));

        // Each module description asks for the next one; the end reply is taken out of order.
        Command paramInfo("FX Param Info", paramInfoId, {T31, T33}, {T0, T34, T32},
                          recordingHandler(
                              [](Command& command, bool isReply)
                              {
                                  if (isReply && command.responseIndex == 2)
                                  {
                                      command.requestIndex = 1;
                                      command.responseIndex = 1;
                                  }
                              }));
        paramInfo.reMatchIndex = 2;
        manager.addCommand(paramInfo);

        // Two parameter messages back to back, no reply: the first from the queued request, the second
        // from the command's own request.
        manager.addCommand(Command("Two Edits", twoEditsId, {T50, T50}, {},
                                   recordingHandler(
                                       [](Command& command, bool isReply)
                                       {
                                           if (!isReply)
                                               command.request = paramRequest(twoEditsId, 1, 2, 3);
                                       })));

        // An edit the pedal echoes, paced by that echo, and the display texts an echo asks for.
        Command paced("Paced Edit", pacedEditId, T50, recordingHandler());
        paced.coalesceValueParams = 0xF8;
        paced.mergeGroup = editGroup;
        paced.paceAnswer = echoesEdit;
        manager.addCommand(paced);
        Command display("Display", displayId, T39, T40,
                        recordingHandler(
                            [this](Command&, bool isReply)
                            {
                                std::lock_guard<std::mutex> lock(callsMutex);
                                if (isReply)
                                    displayReplyThread = std::this_thread::get_id();
                            }));
        display.mergeGroup = editGroup;
        manager.addCommand(display);

        // Two steps; a refusal of the first ends the run in its handler.
        manager.addCommand(Command("Refused Read", refusedReadId, {T41, T37}, {T42, T38},
                                   recordingHandler(
                                       [](Command& command, bool isReply)
                                       {
                                           if (isReply)
                                               command.abort();
                                       })));

        manager.addCommand(Command("Gate", gateId, T52,
                                   [this](Command&, bool isReply)
                                   {
                                       if (!isReply)
                                           gate.pass();
                                       return false;
                                   }));

        // Records what it hears and on which thread; as the device model's listener does, an echo may ask
        // for its slot's display texts.
        manager.addListenerCommand(Command("Param Change Listen", paramListenId, {}, {T50},
                                           [this](Command& command, bool)
                                           {
                                               const auto& reply = command.responses[0];
                                               uint32_t pos = 8;
                                               ListenedParam heard{reply.getByteAt(6), reply.getByteAt(7),
                                                                   reply.getUInt32_L7(pos), std::this_thread::get_id()};
                                               if (askDisplayOnEcho)
                                                   manager.enqueue(displayRequest(1));
                                               std::lock_guard<std::mutex> lock(callsMutex);
                                               listened.push_back(heard);
                                               return false;
                                           }));
    }

    // Runs the gate command and returns once the worker is held inside it.
    void holdWorker()
    {
        gate.close();
        manager.enqueue(CommandRequest(gateId));
        ASSERT_TRUE(gate.waitUntilEntered());
    }

    // Queues the requests while the worker is held, lets it go, and waits until every one has its
    // outcome. Waiting for a request would keep it from being skipped, so none is waited for alone.
    bool runBehindTheWorker(const std::vector<CommandRequest>& requests)
    {
        holdWorker();
        pedal.clearReceived();
        for (const auto& request : requests)
            if (!manager.enqueue(request))
                return false;
        gate.open();
        return testkit::waitUntil(
            [&]
            {
                return std::all_of(requests.begin(), requests.end(),
                                   [](const CommandRequest& r) { return r.promise->isFulfilled(); });
            },
            3000);
    }

    // What the pedal received, without the gate's own message.
    std::vector<MidiBytes> receivedAfterGate()
    {
        EXPECT_TRUE(backend->waitUntilIdle());
        std::vector<MidiBytes> messages;
        for (auto& message : pedal.getReceived())
            if (message != gateBytes)
                messages.push_back(message);
        return messages;
    }

    std::vector<HandlerCall> callsOf(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        std::vector<HandlerCall> calls;
        for (auto& call : handlerCalls)
            if (call.command == name)
                calls.push_back(call);
        return calls;
    }

    // Waits until every request has its outcome and the display texts' reply has reached its handler.
    void expectCompletedWithTheDisplayTextsAnswered(const std::vector<CommandRequest>& queued)
    {
        ASSERT_TRUE(testkit::waitUntil(
            [&]
            {
                return std::all_of(queued.begin(), queued.end(),
                                   [](const CommandRequest& r) { return r.promise->isFulfilled(); }) &&
                       callsOf("Display") == std::vector<HandlerCall>{{"Display", true}};
            },
            3000));
        for (const auto& request : queued)
            EXPECT_EQ(CommandManager::waitForResult(request, 0), CommandState::Completed);
    }

    // Paced edits 1 to count, step apart, after one run of the display texts that tells the worker how
    // long they take. Each step but the first asks for the texts, as the model's listener does on its
    // echo (the first step's are left out, since no step is known yet). True once every request has
    // its outcome.
    bool steadySweepWithDisplayTexts(uint32_t count, std::chrono::milliseconds step)
    {
        if (manager.executeAndWait(displayRequest(1)) == nullptr)
            return false;
        pedal.clearReceived();

        std::vector<CommandRequest> queued;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t value = 1; value <= count; ++value)
        {
            std::this_thread::sleep_until(start + step * (value - 1));
            queued.push_back(pacedEdit(value));
            if (!manager.enqueue(queued.back()))
                return false;
            if (value > 1)
            {
                queued.push_back(displayRequest(1));
                if (!manager.enqueue(queued.back()))
                    return false;
            }
        }
        return testkit::waitUntil(
            [&] {
                return std::all_of(queued.begin(), queued.end(),
                                   [](const CommandRequest& r) { return r.promise->isFulfilled(); });
            },
            3000);
    }

    std::vector<ListenedParam> listenedParams()
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        return listened;
    }

    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    SimulatedPedal pedal{*backend};
    MidiManager midi{VirtualMidiBackend::defaultDeviceName, backend};
    WorkerGate gate;
    std::atomic<bool> slowFinish{false};
    std::atomic<bool> throwOnReply{false};
    std::atomic<bool> askDisplayOnEcho{false};
    std::atomic<int> sendsInProgress{0};
    std::atomic<bool> sendsOverlapped{false};
    std::mutex callsMutex;
    std::vector<HandlerCall> handlerCalls;
    std::vector<ListenedParam> listened;
    std::vector<std::pair<MidiBytes, std::thread::id>> senders;
    std::thread::id replyThread;
    std::thread::id displayReplyThread;
    CommandManager manager;
};

TEST_F(CommandQueueTest, CommandWithoutRepliesCompletesWhenItsRequestsAreSent)
{
    auto* command = manager.executeAndWait(paramRequest(twoEditsId, 5, 2, 1000));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->getStatus(), CommandState::Completed);

    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{paramMessage(5, 2, 1000), paramMessage(1, 2, 3)}));
    // Asked before each of the two requests, told once when the command completed.
    EXPECT_EQ(callsOf("Two Edits"),
              (std::vector<HandlerCall>{{"Two Edits", false}, {"Two Edits", false}, {"Two Edits", true}}));
}

TEST_F(CommandQueueTest, CommandCompletesOnItsSecondSendAfterTheReply)
{
    pedal.replyTo(MessagePattern::exactly(editDumpRequestBytes), {editDumpReplyBytes});

    auto* command = manager.executeAndWait(CommandRequest(editDumpId));
    ASSERT_NE(command, nullptr);

    // The acknowledge is handed to the sender as the command completes; it may still be on its way.
    pedal.waitForNumReceived(2);
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{editDumpRequestBytes, acknowledgeBytes}));
    EXPECT_EQ(callsOf("FX Edit Patch Dump"),
              (std::vector<HandlerCall>{{"FX Edit Patch Dump", true}, {"FX Edit Patch Dump", true}}));
    EXPECT_EQ(command->responses[0].bytes,
              std::vector<uint8_t>(editDumpReplyBytes.begin() + 1, editDumpReplyBytes.end() - 1));
}

TEST_F(CommandQueueTest, RepeatedRepliesAskAgainUntilTheEndReplyIsTakenOutOfOrder)
{
    const auto paramInfoRequest = pedalwire::pedalMessage({0x64, 0x04});
    const auto paramInfoNext = pedalwire::pedalMessage({0x64, 0x05});
    pedal.replyTo(MessagePattern::exactly(paramInfoRequest), {acknowledgeBytes});
    pedal.replyTo(MessagePattern::exactly(paramInfoNext), {pedalwire::pedalMessage({0x64, 0x07})});
    pedal.replyTo(MessagePattern::exactly(paramInfoNext), {pedalwire::pedalMessage({0x64, 0x06, 0x11, 0x22})}, 0, 3);

    manager.executeAndWait(CommandRequest(paramInfoId));

    EXPECT_EQ(receivedAfterGate(),
              (std::vector<MidiBytes>{paramInfoRequest, paramInfoNext, paramInfoNext, paramInfoNext, paramInfoNext}));
}

TEST_F(CommandQueueTest, FollowUpRequestsLeaveBeforeTheNextCommandsFirstRequest)
{
    pedal.replyTo(MessagePattern::exactly(editDumpRequestBytes), {editDumpReplyBytes});
    pedal.replyTo(MessagePattern::exactly(patchInfoRequestBytes), {patchInfoReplyBytes});

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        pedal.clearReceived();
        CommandRequest dump(editDumpId), info(patchInfoId);
        manager.enqueue(dump);
        manager.enqueue(info);
        ASSERT_EQ(CommandManager::waitForResult(dump, 2000), CommandState::Completed);
        ASSERT_EQ(CommandManager::waitForResult(info, 2000), CommandState::Completed);

        EXPECT_EQ(receivedAfterGate(),
                  (std::vector<MidiBytes>{editDumpRequestBytes, acknowledgeBytes, patchInfoRequestBytes}));
    }
}

// Requests queued behind a held worker, then run: what reaches the pedal and what each caller hears.
TEST_F(CommandQueueTest, OnlyEditsSupersededByAnEditOfTheSameTargetAreSkipped)
{
    struct Case
    {
        const char* name;
        std::vector<CommandRequest> requests;
        std::vector<MidiBytes> sent;
    };

    const std::vector<Case> cases{
        {"three edits of one parameter, then another command",
         {editRequest(5, 2, 1), editRequest(5, 2, 2), editRequest(5, 2, 3), CommandRequest(patchInfoId)},
         {paramMessage(5, 2, 3), patchInfoRequestBytes}},
        {"an edit marked not to coalesce",
         {editRequest(5, 2, 1, true), editRequest(5, 2, 2)},
         {paramMessage(5, 2, 1), paramMessage(5, 2, 2)}},
        {"edits of two parameters of one module",
         {editRequest(5, 2, 1), editRequest(5, 3, 9)},
         {paramMessage(5, 2, 1), paramMessage(5, 3, 9)}},
        {"edits of one parameter number in two modules",
         {editRequest(4, 2, 1), editRequest(5, 2, 1)},
         {paramMessage(4, 2, 1), paramMessage(5, 2, 1)}},
        {"another command between two edits",
         {editRequest(5, 2, 1), CommandRequest(patchInfoId), editRequest(5, 2, 2)},
         {paramMessage(5, 2, 1), patchInfoRequestBytes, paramMessage(5, 2, 2)}},
        {"the same parameter message twice", {editRequest(5, 2, 7), editRequest(5, 2, 7)}, {paramMessage(5, 2, 7)}},
    };

    pedal.replyTo(MessagePattern::exactly(patchInfoRequestBytes), {patchInfoReplyBytes});

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // A skipped edit counts as done: every caller hears Completed.
        ASSERT_TRUE(runBehindTheWorker(testCase.requests));
        for (const auto& request : testCase.requests)
            EXPECT_EQ(CommandManager::waitForResult(request, 0), CommandState::Completed);
        EXPECT_EQ(receivedAfterGate(), testCase.sent);
    }
}

TEST_F(CommandQueueTest, AnEditASynchronousCallerWaitsForIsNeverSkipped)
{
    holdWorker();
    pedal.clearReceived();

    auto waiting = std::async(std::launch::async, [this] { return manager.executeAndWait(editRequest(5, 2, 1)); });
    ASSERT_TRUE(testkit::waitUntil([this] { return !manager.isQueueEmpty(); }, 2000));
    auto later = editRequest(5, 2, 2);
    manager.enqueue(later);
    gate.open();

    EXPECT_NE(waiting.get(), nullptr);
    EXPECT_EQ(CommandManager::waitForResult(later, 2000), CommandState::Completed);
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{paramMessage(5, 2, 1), paramMessage(5, 2, 2)}));
}

TEST_F(CommandQueueTest, APacedEditWaitsForThePedalsEchoAndWhatIsQueuedMeanwhileMergesIntoOne)
{
    constexpr int echoDelayMs = 150;
    manager.setPaceLimitMs(2000);
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(tempoEdit(1)), echoDelayMs));
    std::vector<CommandRequest> sweep{pacedEdit(1)};
    ASSERT_TRUE(manager.enqueue(sweep.back()));
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(tempoEdit(1))).has_value());
    for (uint32_t value = 2; value <= 5; ++value)
    {
        sweep.push_back(pacedEdit(value));
        ASSERT_TRUE(manager.enqueue(sweep.back()));
    }

    ASSERT_TRUE(testkit::waitUntil([&] { return sweep.back().promise->isFulfilled(); }, 2000));
    for (const auto& request : sweep)
        EXPECT_EQ(CommandManager::waitForResult(request, 0), CommandState::Completed);
    ASSERT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{tempoEdit(1), tempoEdit(5)}));
    // The second went out only once the echo of the first was back.
    const auto times = pedal.getReceivedTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]).count(), echoDelayMs - 10);
}

TEST_F(CommandQueueTest, WithoutAnEchoThePaceLimitLetsTheNextPacedEditGo)
{
    constexpr int paceLimitMs = 80;
    manager.setPaceLimitMs(paceLimitMs);
    pedal.addFault(Fault::droppingReplies(MessagePattern::exactly(tempoEdit(1))));
    ASSERT_TRUE(manager.enqueue(pacedEdit(1)));
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(tempoEdit(1))).has_value());
    ASSERT_TRUE(manager.enqueue(pacedEdit(2)));

    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(tempoEdit(2))).has_value());
    const auto times = pedal.getReceivedTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]).count(), paceLimitMs - 10);
}

TEST_F(CommandQueueTest, RequestsOfAMergeGroupMergePastTheGroupsOtherCommandsAndPacedOnesGoFirst)
{
    struct Case
    {
        const char* name;
        std::vector<CommandRequest> requests;
        std::vector<MidiBytes> sent;
    };
    const std::vector<Case> cases{
        {"an echo's display texts between the edits of a sweep",
         {displayRequest(1), pacedEdit(1), displayRequest(1), pacedEdit(2), displayRequest(1), pacedEdit(3)},
         {tempoEdit(3), displayRequestBytes(1)}},
        {"another command between two edits",
         {pacedEdit(1), CommandRequest(patchInfoId), pacedEdit(2)},
         {tempoEdit(1), patchInfoRequestBytes, tempoEdit(2)}},
        {"display texts of another slot between two of one slot",
         {displayRequest(1), displayRequest(2), displayRequest(1)},
         {displayRequestBytes(1), displayRequestBytes(2), displayRequestBytes(1)}},
    };

    pedal.replyTo(MessagePattern::exactly(patchInfoRequestBytes), {patchInfoReplyBytes});
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(runBehindTheWorker(testCase.requests));
        for (const auto& request : testCase.requests)
            EXPECT_EQ(CommandManager::waitForResult(request, 0), CommandState::Completed);
        EXPECT_EQ(receivedAfterGate(), testCase.sent);
    }
    EXPECT_TRUE(manager.getErrors().empty());
}

TEST_F(CommandQueueTest, DisplayTextsThatCouldNotBeAnsweredBeforeASteadySweepsNextStepWaitForIt)
{
    constexpr auto displayDelayMs = 200;
    constexpr auto step = std::chrono::milliseconds(30);
    manager.setPaceLimitMs(1000);
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(displayRequestBytes(1)), displayDelayMs));
    ASSERT_TRUE(steadySweepWithDisplayTexts(5, step));

    // No step waited for display texts: every edit went out before the one request for them.
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{tempoEdit(1), tempoEdit(2), tempoEdit(3), tempoEdit(4),
                                                           tempoEdit(5), displayRequestBytes(1)}));
}

// The step queued while the last one's echo is owed leaves on the thread that brings the echo (no
// wake-up of the worker in between), ahead of display texts that were waiting; they follow its echo.
TEST_F(CommandQueueTest, AnEditWaitingForTheLastEchoLeavesOnTheEchosThreadAheadOfWaitingDisplayTexts)
{
    constexpr int secondEchoDelayMs = 60;
    manager.setPaceLimitMs(2000);
    askDisplayOnEcho = true;
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(tempoEdit(1)), 150));
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(tempoEdit(2)), secondEchoDelayMs));
    std::vector<CommandRequest> queued{pacedEdit(1)};
    ASSERT_TRUE(manager.enqueue(queued.back()));
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(tempoEdit(1))).has_value());
    // The display texts an earlier echo asked for, then the sweep's last step.
    for (const auto& request : {displayRequest(1), pacedEdit(2)})
    {
        queued.push_back(request);
        ASSERT_TRUE(manager.enqueue(queued.back()));
    }

    expectCompletedWithTheDisplayTextsAnswered(queued);
    // One request for the texts, after the last value, and answered.
    ASSERT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{tempoEdit(1), tempoEdit(2), displayRequestBytes(1)}));
    const auto times = pedal.getReceivedTimes();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[2] - times[1]).count(),
              secondEchoDelayMs - 10);
    const auto heard = listenedParams();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].value, 1u);
    EXPECT_EQ(senderOf(tempoEdit(2)), heard[0].thread);
}

// While display texts wait out the time the next step may take to come, that step leaves from the
// thread that queues it, at once; the texts then wait for its echo.
TEST_F(CommandQueueTest, AnEditQueuedWhileDisplayTextsWaitForTheNextStepLeavesFromTheCallerAtOnce)
{
    manager.setPaceLimitMs(2000);
    askDisplayOnEcho = true;
    // A slow echo: the display texts it asks for give the next step as long again to come.
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(tempoEdit(1)), 300));
    std::vector<CommandRequest> queued{pacedEdit(1)};
    ASSERT_TRUE(manager.enqueue(queued.back()));
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(tempoEdit(1))).has_value());
    queued.push_back(displayRequest(1));
    ASSERT_TRUE(manager.enqueue(queued.back()));
    ASSERT_TRUE(testkit::waitUntil([&] { return !listenedParams().empty(); }, 3000));
    // The worker may take a moment to turn from the echo to the texts' wait.
    ASSERT_TRUE(testkit::waitUntil([&] { return manager.isHoldingForNextPacedStep(); }, 3000));

    queued.push_back(pacedEdit(2));
    ASSERT_TRUE(manager.enqueue(queued.back()));
    EXPECT_EQ(senderOf(tempoEdit(2)), std::this_thread::get_id());

    expectCompletedWithTheDisplayTextsAnswered(queued);
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{tempoEdit(1), tempoEdit(2), displayRequestBytes(1)}));
}

// With nothing owed and nothing under way, a sweep's first step leaves from the thread that queues it,
// before enqueue returns, without waking the worker; the steps queued meanwhile merge and leave on the
// thread that brings the echo.
TEST_F(CommandQueueTest, ASweepsFirstStepLeavesFromTheCallerWhenTheLineIsIdle)
{
    manager.setPaceLimitMs(2000);
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(tempoEdit(1)), 150));
    manager.setIdleWaitMs(60000);
    // The worker's wait begun after the change, so no idle wait runs out during the test.
    const auto waitsBefore = manager.getIdleWaitsBegun();
    ASSERT_TRUE(testkit::waitUntil([&] { return manager.getIdleWaitsBegun() > waitsBefore; }, 3000));
    const auto waitsBegun = manager.getIdleWaitsBegun();

    std::vector<CommandRequest> sweep{pacedEdit(1)};
    ASSERT_TRUE(manager.enqueue(sweep.back()));
    EXPECT_EQ(senderOf(tempoEdit(1)), std::this_thread::get_id());
    EXPECT_EQ(manager.getIdleWaitsBegun(), waitsBegun);
    for (uint32_t value = 2; value <= 4; ++value)
    {
        sweep.push_back(pacedEdit(value));
        ASSERT_TRUE(manager.enqueue(sweep.back()));
    }

    ASSERT_TRUE(testkit::waitUntil([&] { return sweep.back().promise->isFulfilled(); }, 3000));
    for (const auto& request : sweep)
        EXPECT_EQ(CommandManager::waitForResult(request, 0), CommandState::Completed);
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{tempoEdit(1), tempoEdit(4)}));
    const auto heard = listenedParams();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(senderOf(tempoEdit(4)), heard[0].thread);
}

// A step queued while its group's display texts run leaves on the thread that brings their reply,
// not after the worker woke for the run's end.
TEST_F(CommandQueueTest, AStepQueuedWhileDisplayTextsRunLeavesOnTheThreadOfTheirReply)
{
    manager.setPaceLimitMs(2000);
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(displayRequestBytes(1)), 150));
    std::vector<CommandRequest> queued{displayRequest(1)};
    ASSERT_TRUE(manager.enqueue(queued.back()));
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(displayRequestBytes(1))).has_value());
    queued.push_back(pacedEdit(1));
    ASSERT_TRUE(manager.enqueue(queued.back()));
    // The line is the texts' until their reply.
    EXPECT_EQ(senderOf(tempoEdit(1)), std::thread::id());

    expectCompletedWithTheDisplayTextsAnswered(queued);
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{displayRequestBytes(1), tempoEdit(1)}));
    const auto sender = senderOf(tempoEdit(1));
    std::lock_guard<std::mutex> lock(callsMutex);
    EXPECT_EQ(sender, displayReplyThread);
}

// Display texts that would fit before the next step, but not once the grace after the echo is over,
// wait for that step: a step is never held up by texts that began during the grace's wait.
TEST_F(CommandQueueTest, DisplayTextsThatTheGraceWouldPushPastTheNextStepWaitForIt)
{
    // Echo 40 ms, texts 40 ms, steps 100 ms apart: begun at the echo the texts would end at 80 ms,
    // begun after the grace at 120 ms.
    constexpr auto step = std::chrono::milliseconds(100);
    manager.setPaceLimitMs(1000);
    pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(displayRequestBytes(1)), 40));
    for (uint32_t value = 1; value <= 4; ++value)
        pedal.addFault(Fault::delayingReplies(MessagePattern::exactly(tempoEdit(value)), 40));
    ASSERT_TRUE(steadySweepWithDisplayTexts(4, step));

    EXPECT_EQ(receivedAfterGate(),
              (std::vector<MidiBytes>{tempoEdit(1), tempoEdit(2), tempoEdit(3), tempoEdit(4), displayRequestBytes(1)}));
}

TEST_F(CommandQueueTest, ARunItsHandlerEndedSendsNoFurtherStep)
{
    pedal.replyTo(MessagePattern::exactly(patchInfoRequestBytes), {patchInfoReplyBytes});
    pedal.replyTo(MessagePattern::exactly(editDumpRequestBytes), {editDumpReplyBytes});
    EXPECT_THROW(manager.executeAndWait(CommandRequest(refusedReadId)), std::runtime_error);

    // The answer to a second step would have been taken by the next command as its own.
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{patchInfoRequestBytes}));
    EXPECT_NE(manager.executeAndWait(CommandRequest(patchInfoId)), nullptr);
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{patchInfoRequestBytes, patchInfoRequestBytes}));
}

TEST_F(CommandQueueTest, FullRingKeeps255RequestsAndTellsTheRestWhy)
{
    holdWorker();
    pedal.clearReceived();
    manager.clearErrors();

    std::vector<CommandRequest> requests;
    int accepted = 0;
    for (int i = 0; i < 300; ++i)
    {
        requests.push_back(editRequest(static_cast<uint8_t>(i / 100), static_cast<uint8_t>(i % 100), 1));
        accepted += manager.enqueue(requests.back()) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 255);

    const auto errors = manager.getErrors();
    ASSERT_EQ(errors.size(), 45u);
    EXPECT_EQ(errors.front(), "ERROR enqueuing: queue full - Param Edit");
    for (int i = 255; i < 300; ++i)
        EXPECT_EQ(CommandManager::waitForResult(requests[static_cast<size_t>(i)], 0), CommandState::Error);

    gate.open();
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(CommandManager::waitForResult(requests[static_cast<size_t>(i)], 5000), CommandState::Completed);

    const auto sent = receivedAfterGate();
    ASSERT_EQ(sent.size(), 255u);
    EXPECT_EQ(sent.front(), paramMessage(0, 0, 1));
    EXPECT_EQ(sent.back(), paramMessage(2, 54, 1));
}

TEST_F(CommandQueueTest, FullRingStillTakesTheNewestEditOfTheLastQueuedTarget)
{
    holdWorker();
    pedal.clearReceived();

    std::vector<CommandRequest> sweep;
    for (uint32_t value = 0; value < 300; ++value)
    {
        sweep.push_back(editRequest(3, 7, value));
        EXPECT_TRUE(manager.enqueue(sweep.back())) << value;
    }
    // An edit of another target finds no place.
    EXPECT_FALSE(manager.enqueue(editRequest(3, 8, 1)));
    gate.open();

    ASSERT_TRUE(testkit::waitUntil([&] { return sweep.back().promise->isFulfilled(); }, 2000));
    for (const auto& request : sweep)
        EXPECT_EQ(CommandManager::waitForResult(request, 0), CommandState::Completed);
    EXPECT_EQ(receivedAfterGate(), (std::vector<MidiBytes>{paramMessage(3, 7, 299)}));
}

TEST_F(CommandQueueTest, RunningCommandTakesItsReplyBeforeAnyListener)
{
    pedal.replyTo(MessagePattern::exactly(paramMessage(1, 4, 0)), {paramMessage(1, 4, 77)});

    auto* scroll = manager.executeAndWait(paramRequest(paramScrollId, 1, 4, 0));
    ASSERT_NE(scroll, nullptr);
    uint32_t pos = 8;
    EXPECT_EQ(scroll->responses[0].getUInt32_L7(pos), 77u);
    EXPECT_TRUE(listenedParams().empty());

    // With nothing running the same kind of message is the listener's.
    pedal.sendUnsolicited(paramMessage(3, 1, 12));
    ASSERT_TRUE(testkit::waitUntil([this] { return !listenedParams().empty(); }, 2000));
    const auto heard = listenedParams();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].module, 3);
    EXPECT_EQ(heard[0].param, 1);
    EXPECT_EQ(heard[0].value, 12u);
}

TEST_F(CommandQueueTest, LateRepliesReachTheListeners)
{
    struct Case
    {
        const char* name;
        std::vector<MidiBytes> replies;
        int delayMs;
        CommandState outcome;
        uint32_t heardValue;
    };
    const std::vector<Case> cases{
        // The command has already been answered: the second reply is not its to take.
        {"a second reply after the command finished",
         {paramMessage(1, 4, 5), paramMessage(1, 4, 6)},
         0,
         CommandState::Completed,
         6},
        // The run was given up; the reply that comes later is a notification like any other.
        {"a reply after the command timed out", {paramMessage(1, 4, 8)}, 150, CommandState::Timeout, 8},
    };

    manager.setCommandTimeoutMs(50);
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        {
            std::lock_guard<std::mutex> lock(callsMutex);
            listened.clear();
        }
        pedal.clearScripts();
        pedal.replyTo(MessagePattern::exactly(paramMessage(1, 4, 0)), testCase.replies, testCase.delayMs);

        CommandRequest scroll = paramRequest(paramScrollId, 1, 4, 0);
        manager.enqueue(scroll);
        EXPECT_EQ(CommandManager::waitForResult(scroll, 2000), testCase.outcome);

        ASSERT_TRUE(testkit::waitUntil([this] { return !listenedParams().empty(); }, 2000));
        EXPECT_TRUE(backend->waitUntilIdle());
        const auto heard = listenedParams();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].value, testCase.heardValue);
        EXPECT_EQ(manager.findCommand(paramScrollId)->getStatus(), testCase.outcome);
    }
}

TEST_F(CommandQueueTest, ReplyThatCompletesACommandAsItsTimeRunsOutKeepsItCompleted)
{
    // The reply arrives in time, but its handler is still busy when the worker's wait ends.
    manager.setCommandTimeoutMs(100);
    slowFinish = true;
    pedal.replyTo(MessagePattern::exactly(patchInfoRequestBytes), {patchInfoReplyBytes});

    CommandRequest info(patchInfoId);
    manager.enqueue(info);
    EXPECT_EQ(CommandManager::waitForResult(info, 2000), CommandState::Completed);
    EXPECT_EQ(manager.findCommand(patchInfoId)->getStatus(), CommandState::Completed);
}

TEST_F(CommandQueueTest, HandlerExceptionIsRecordedOnTheCommandAndTheRunStillEnds)
{
    throwOnReply = true;
    pedal.replyTo(MessagePattern::exactly(patchInfoRequestBytes), {patchInfoReplyBytes});

    auto* command = manager.executeAndWait(CommandRequest(patchInfoId));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->getLastError(), "reply could not be read");

    // The input thread survived: the next reply is still handled.
    throwOnReply = false;
    EXPECT_NE(manager.executeAndWait(CommandRequest(patchInfoId)), nullptr);
}

TEST_F(CommandQueueTest, SynchronousCallerThatGetsNoCompletionHearsWhy)
{
    struct Case
    {
        const char* name;
        int commandTimeoutMs;
        int syncTimeoutMs;
        bool queuedBehindHeldWorker;
        const char* error;
    };
    const std::vector<Case> cases{
        {"the command timed out", 30, 1000, false, "ERROR executing command : Patch Info - Timeout"},
        {"the caller gave up while the command ran", 300, 30, false,
         "ERROR executing command : Patch Info - Processing"},
        {"the caller gave up before the command started", 300, 30, true,
         "ERROR executing command : Patch Info - Timeout"},
    };

    pedal.ignore(MessagePattern::exactly(patchInfoRequestBytes));
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        manager.setCommandTimeoutMs(testCase.commandTimeoutMs);
        manager.setSyncTimeoutMs(testCase.syncTimeoutMs);
        if (testCase.queuedBehindHeldWorker)
            holdWorker();
        pedal.clearReceived();

        try
        {
            manager.executeAndWait(CommandRequest(patchInfoId));
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), testCase.error);
        }
        EXPECT_EQ(manager.getLastError(), testCase.error);

        // A marker queued behind it: once the marker is done, the worker is past the given-up request.
        gate.open();
        manager.setSyncTimeoutMs(2000);
        manager.executeAndWait(editRequest(9, 9, 9));

        // A request whose caller gave up before it started never goes out later.
        std::vector<MidiBytes> expected{paramMessage(9, 9, 9)};
        if (!testCase.queuedBehindHeldWorker)
            expected.insert(expected.begin(), patchInfoRequestBytes);
        EXPECT_EQ(receivedAfterGate(), expected);
    }
}

TEST_F(CommandQueueTest, AbortingTheRunningCommandEndsItsRequestAsError)
{
    manager.setCommandTimeoutMs(10000);
    pedal.ignore(MessagePattern::exactly(patchInfoRequestBytes));

    CommandRequest info(patchInfoId);
    manager.enqueue(info);
    ASSERT_TRUE(pedal.waitForMessage(MessagePattern::exactly(patchInfoRequestBytes)));
    manager.abortCurrentCommand();

    EXPECT_EQ(CommandManager::waitForResult(info, 2000), CommandState::Error);
    EXPECT_EQ(manager.findCommand(patchInfoId)->getStatusString(), "Error");
}

TEST_F(CommandQueueTest, ARequestQueuedBehindARunLeavesOnTheReplyThatEndsItAndKeepsItsOwnOutcome)
{
    struct Case
    {
        const char* name;
        bool refusedRead; // the second request is one whose handler ends its run on the pedal's reply
        bool answered;
        bool givenUp; // its caller gave up while it was queued
        CommandState outcome;
    };
    const std::vector<Case> cases{
        {"answered", false, true, false, CommandState::Completed},
        {"never answered", false, false, false, CommandState::Timeout},
        {"refused by its handler", true, true, false, CommandState::Error},
        {"given up before it began", false, true, true, CommandState::Timeout},
    };

    constexpr int firstReplyDelayMs = 150;
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        pedal.clearScripts();
        const auto first = paramMessage(1, 5, 1), last = paramMessage(1, 5, 3);
        const auto second = testCase.refusedRead ? patchInfoRequestBytes : paramMessage(1, 5, 2);
        pedal.replyTo(MessagePattern::exactly(first), {first}, firstReplyDelayMs);
        if (testCase.refusedRead)
            pedal.replyTo(MessagePattern::exactly(second), {patchInfoReplyBytes});
        else if (testCase.answered)
            pedal.replyTo(MessagePattern::exactly(second), {second});
        else
            pedal.ignore(MessagePattern::exactly(second));
        pedal.replyTo(MessagePattern::exactly(last), {last});

        const CommandRequest a = paramRequest(paramScrollId, 1, 5, 1);
        const CommandRequest b =
            testCase.refusedRead ? CommandRequest(refusedReadId) : paramRequest(paramScrollId, 1, 5, 2);
        const CommandRequest c = paramRequest(paramScrollId, 1, 5, 3);
        if (testCase.givenUp)
            b.promise->cancelled = true;
        ASSERT_TRUE(runBehindTheWorker({a, b, c}));

        EXPECT_EQ(CommandManager::waitForResult(a, 0), CommandState::Completed);
        EXPECT_EQ(CommandManager::waitForResult(b, 0), testCase.outcome);
        EXPECT_EQ(CommandManager::waitForResult(c, 0), CommandState::Completed);
        const auto received = receivedAfterGate();
        if (testCase.givenUp)
        {
            EXPECT_EQ(received, (std::vector<MidiBytes>{first, last}));
            continue;
        }
        EXPECT_EQ(received, (std::vector<MidiBytes>{first, second, last}));
        EXPECT_TRUE(sentOnReplyThread(second)) << "the second request waited for a wake-up";
        if (!testCase.answered)
        {
            // Its time is its own, not what was left of the first request's.
            const auto times = pedal.getReceivedTimes();
            ASSERT_EQ(times.size(), 4u);
            EXPECT_GE(times[3] - times[2], std::chrono::milliseconds(shortTiming().commandTimeoutMs));
        }
    }
}

TEST_F(CommandQueueTest, APreparedRequestTakesItsValuesFromTheReplyBeforeItOrStaysUnsent)
{
    struct Case
    {
        const char* name;
        uint64_t before;
        bool answered;
        bool onReplyThread; // the prepared request leaves on the reply that ends the one before
    };
    const std::vector<Case> cases{
        {"after a run that ends on its reply", patchInfoId, true, true},
        {"after a run that ends on a send of its own", editDumpId, true, false},
        {"after a run that got no reply", patchInfoId, false, false},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        pedal.clearScripts();
        const auto beforeBytes = testCase.before == patchInfoId ? patchInfoRequestBytes : editDumpRequestBytes;
        if (!testCase.answered)
            pedal.ignore(MessagePattern::exactly(beforeBytes));
        else if (testCase.before == patchInfoId)
            pedal.replyTo(MessagePattern::exactly(beforeBytes), {patchInfoReplyBytes}, 100);
        else
            pedal.replyTo(MessagePattern::exactly(beforeBytes), {editDumpReplyBytes}, 100);
        const auto expected = paramMessage(2, 6, testCase.before == patchInfoId ? 0x02 : 0x07);
        pedal.replyTo(MessagePattern::exactly(expected), {expected});

        // The value is the last byte of the reply before, read as the request begins.
        const Command* previous = manager.findCommand(testCase.before);
        CommandRequest prepared = paramRequest(paramScrollId, 2, 6, 0);
        prepared.prepare = [previous](CommandRequest& request)
        {
            if (previous->getStatus() != CommandState::Completed)
                return false;
            const auto& reply = previous->responses[0].bytes;
            request.params[3] = reply[reply.size() - 1];
            return true;
        };
        const CommandRequest first(testCase.before);
        ASSERT_TRUE(runBehindTheWorker({first, prepared}));

        const auto received = receivedAfterGate();
        if (!testCase.answered)
        {
            EXPECT_EQ(CommandManager::waitForResult(prepared, 0), CommandState::Error);
            EXPECT_EQ(received, (std::vector<MidiBytes>{beforeBytes}));
            continue;
        }
        EXPECT_EQ(CommandManager::waitForResult(prepared, 0), CommandState::Completed);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), expected);
        EXPECT_EQ(sentOnReplyThread(expected), testCase.onReplyThread);
    }
}

TEST_F(CommandQueueTest, UnknownCommandIdIsRefused)
{
    for (bool waiting : {false, true})
    {
        SCOPED_TRACE(waiting ? "executeAndWait" : "enqueue");
        try
        {
            if (waiting)
                manager.executeAndWait(CommandRequest(7));
            else
                manager.enqueue(CommandRequest(7));
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "ERROR enqueuing: unknown command - 7");
        }
        EXPECT_EQ(manager.getLastError(), "ERROR enqueuing: unknown command - 7");
    }
    EXPECT_TRUE(manager.isQueueEmpty());
}

TEST_F(CommandQueueTest, WaitingTwiceForOneOutcomeIsRefused)
{
    CommandRequest edit = editRequest(1, 1, 1);
    manager.enqueue(edit);
    EXPECT_EQ(CommandManager::waitForResult(edit, 2000), CommandState::Completed);
    EXPECT_THROW(CommandManager::waitForResult(edit, 10), std::future_error);

    CommandRequest withoutPromise = editRequest(1, 1, 2);
    withoutPromise.promise.reset();
    EXPECT_THROW(CommandManager::waitForResult(withoutPromise, 10), std::future_error);
}

TEST(CommandManagerLifetime, StoppingEndsTheRunningAndTheQueuedRequestsAsError)
{
    CommandRequest running(patchInfoId), queued(patchInfoId);
    {
        // No delegate: the request goes nowhere and would wait out its long time limit.
        CommandManager manager(CommandManager::Timing{20, 20000, 20000});
        manager.addCommand(Command("Patch Info", patchInfoId, T41, T42, {}));
        manager.enqueue(running);
        ASSERT_TRUE(testkit::waitUntil([&] { return manager.isQueueEmpty(); }, 2000));
        manager.enqueue(queued);
    }
    EXPECT_EQ(CommandManager::waitForResult(running, 0), CommandState::Error);
    EXPECT_EQ(CommandManager::waitForResult(queued, 0), CommandState::Error);
}

TEST(CommandStatusText, NamesEveryStateAndNothingElse)
{
    const std::vector<std::pair<int, std::string>> cases{
        {0, "Idle"}, {1, "Processing"}, {2, "Completed"}, {3, "Timeout"}, {4, "Error"}, {5, ""}, {-1, ""}};
    for (const auto& [value, text] : cases)
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(Command::getStatusString(static_cast<CommandState>(value)), text);
    }
}
} // namespace
