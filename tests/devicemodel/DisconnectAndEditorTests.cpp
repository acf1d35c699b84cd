/*
 * Takes a connected px through disconnects, unplugs, editor visits, repeated initialization and
 * checked commands, and judges each by what a simulated pedal received and which modes it was left
 * in. SetUp finishes a full connect and then empties the pedal's message log and the recorder, so
 * the counts and notices a test reads are its own. The recorder keeps the thread of a notice,
 * which lets tests tell the caller's thread from others. Two mode flags on the pedal tie the tests
 * together: a connect turns both on, the editor runs with sync alone, and an undisturbed
 * disconnect leaves both off.
 */
#include "tests/devicemodel/ConnectFixture.h"

#include "devicelink/RespondenceParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace connecttest;

// Starts each test connected and quiet. The order in SetUp matters: the waits come first and the
// clearing last, because a notice or message that arrived after the clearing would be counted as
// the test's own.
struct ConnectedFixture : ConnectFixture
{
    void SetUp() override
    {
        start();
        ASSERT_TRUE(waitForConnected());
        // Whatever follows the connect on its own threads has gone out: the state's and the usage
        // count's notices, and the messages on their way.
        ASSERT_TRUE(waitForHeard(DeviceState::Connected));
        ASSERT_TRUE(testkit::waitUntil([&] { return !recorder->threads("effectListChanged").empty(); }));
        ASSERT_TRUE(backend->waitUntilIdle());
        pedal->clearReceived();
        recorder->clear();
    }

    // Takes one snapshot of the pedal's state and compares both flags, so a match on one mode
    // alone is not enough. modes(false, true) is the editor's state, with async left and sync
    // still on.
    bool modes(bool async, bool sync) const
    {
        const auto state = pedal->getState();
        return state.asyncMode == async && state.syncMode == sync;
    }
};

using DisconnectTest = ConnectedFixture;

TEST_F(DisconnectTest, LeavesBothModesClearsTheModelAndStaysDisconnected)
{
    px->Disconnect();

    EXPECT_EQ(px->getState(), DeviceState::Disconnected);
    // Comparing the whole list shows that Disconnected was announced once and that no other state
    // was announced on the way.
    EXPECT_EQ(recorder->states(), std::vector<DeviceState>{DeviceState::Disconnected});
    // A single entry with this thread's id means one notice, delivered while Disconnect was still
    // running.
    EXPECT_EQ(recorder->threads("editingEnded"), std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_TRUE(modes(false, false));
    // The flags would also be off after repeated requests; the counts rule out a second exit from
    // either mode.
    EXPECT_EQ(countSent(bytes::exitAsync), 1u);
    EXPECT_EQ(countSent(bytes::exitSync), 1u);

    EXPECT_EQ(px->getNumPatches(), 0u);
    EXPECT_TRUE(px->getEffectsCopy().effects.empty());
    EXPECT_EQ(px->getModelId(), 0u);
    EXPECT_EQ(px->getFirmwareVersion(), "");
    EXPECT_EQ(backend->getNumOpenInputs(), 0);

    // The user's disconnect: polls leave the pedal alone.
    testkit::pumpMessagesFor(100);
    EXPECT_EQ(px->getState(), DeviceState::Disconnected);
}

TEST_F(DisconnectTest, WaitsForQueuedRequestsBeforeLeavingTheModes)
{
    // The requests differ in their slot and set noCoalesce, since the final count needs four
    // separate messages. Nothing waits for them here, so Disconnect may find some still queued.
    for (uint8_t slot = 0; slot < 4; ++slot)
    {
        CommandRequest request(PXCommandId::fxDisplayParam);
        request.params = {0, slot, slot, 0};
        request.noCoalesce = true;
        px->sendCommandAsync(request);
    }
    px->Disconnect();

    // The last message settles the order: if it is the exit from sync mode and four display
    // requests are counted, all four went out before it.
    const auto received = pedal->getReceived();
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(commandRequest(bytes::exitSync).matches(received.back()));
    EXPECT_EQ(countSent(bytes::displayParam), 4u);
}

TEST_F(DisconnectTest, InEditorModeOnlySyncModeIsLeft)
{
    px->EnterEditorPage();
    ASSERT_TRUE(px->isEditorMode());
    ASSERT_TRUE(modes(false, true));
    // Entering the editor already sent an exit from async mode. Without this clearing it would be
    // counted below, where none is expected.
    pedal->clearReceived();

    px->Disconnect();
    EXPECT_EQ(countSent(bytes::exitAsync), 0u);
    EXPECT_EQ(countSent(bytes::exitSync), 1u);
    EXPECT_TRUE(modes(false, false));
    EXPECT_TRUE(px->isEditorMode()) << "the page is still shown";
}

TEST_F(DisconnectTest, AFailedExitAsyncSkipsExitSyncButStillDisconnects)
{
    // The pedal answers the exit from async mode with code 1, which is taken as a failure.
    // Disconnect then gives up on the exit from sync mode, yet still closes the input and changes
    // the state.
    pedal->addFault(Fault::answeringError(commandRequest(bytes::exitAsync), 1));
    px->Disconnect();

    EXPECT_EQ(countSent(bytes::exitAsync), 1u);
    EXPECT_EQ(countSent(bytes::exitSync), 0u);
    EXPECT_EQ(px->getState(), DeviceState::Disconnected);
    EXPECT_EQ(backend->getNumOpenInputs(), 0);
    // rfind with a start position of 0 can match only at the beginning, so a result of 0 means the
    // error starts with this text. What follows the dash is left open.
    EXPECT_EQ(px->getLastError().rfind("ERROR in command response : Exit Async mode - ", 0), 0u) << px->getLastError();
}

TEST_F(DisconnectTest, UnpluggingSendsNothingAndReconnectingEntersTheModesAgain)
{
    backend->unplug();
    ASSERT_TRUE(waitForHeard(DeviceState::Disconnected));
    EXPECT_EQ(recorder->states(), std::vector<DeviceState>{DeviceState::Disconnected}) << "no Unloading";
    EXPECT_TRUE(recorder->threads("editingEnded").empty());
    // The counts are unsigned, so a sum of zero means that neither exit was sent.
    EXPECT_EQ(countSent(bytes::exitAsync) + countSent(bytes::exitSync), 0u);

    backend->plug();
    ASSERT_TRUE(waitForConnected());
    EXPECT_TRUE(modes(true, true));
}

// Guards against an editor flag that outlives its connection. Disconnect skips the exit from async
// mode while the editor is active, so a flag left over from before the unplug would make the last
// check fail with async mode still on.
TEST_F(DisconnectTest, AConnectAfterAnUnplugInTheEditorLeavesAsyncModeAtTheNextDisconnect)
{
    px->EnterEditorPage();
    ASSERT_TRUE(px->isEditorMode());
    backend->unplug();
    ASSERT_TRUE(waitForHeard(DeviceState::Disconnected));
    backend->plug();
    ASSERT_TRUE(waitForConnected());
    EXPECT_FALSE(px->isEditorMode()) << "the connect entered async mode";

    px->Disconnect();
    EXPECT_TRUE(modes(false, false));
}

TEST_F(DisconnectTest, QuitLeavesTheModesAndTellsNobody)
{
    px->Stop();
    EXPECT_TRUE(modes(false, false));
    EXPECT_EQ(px->getState(), DeviceState::Disconnected);
    // Stop reaches the same end as Disconnect, with the modes left and the input closed, but
    // listeners get no Disconnected notice.
    EXPECT_TRUE(recorder->states().empty());
    EXPECT_EQ(backend->getNumOpenInputs(), 0);
}

// Sets up a circular wait that Stop has to avoid. One thread is inside Disconnect, held in a
// listener until the message thread serves its call, while the message thread is inside Stop. If
// Stop waited for that Disconnect to finish, neither could go on.
TEST_F(DisconnectTest, QuitWhileAnotherDisconnectWaitsForTheMessageThreadFinishes)
{
    // A listener that moves to the message thread with a blocking call, as the user interface does.
    std::atomic<bool> blocking{false};
    recorder->setStateHook(
        [&](DeviceState state)
        {
            // On the message thread the call below would run at once and block nobody, so the hook
            // acts only on the other thread's notice.
            if (state != DeviceState::Disconnected || juce::MessageManager::getInstance()->isThisTheMessageThread())
                return;
            // Set before the blocking call, because nothing after that call runs until messages
            // are pumped again.
            blocking = true;
            juce::MessageManager::getInstance()->callFunctionOnMessageThread([](void*) -> void* { return nullptr; },
                                                                             nullptr);
        });

    std::thread ejecting([&] { px->Disconnect(); });
    // The message thread is busy quitting and does not pump while the other thread waits for it.
    ASSERT_TRUE(testkit::waitUntil([&] { return blocking.load(); }));
    px->Stop();
    EXPECT_EQ(px->getState(), DeviceState::Disconnected);

    // Pumping has to come before the join, since it runs the function the other thread is waiting
    // for. Joining first would hang: this thread is the one that serves the call.
    testkit::pumpMessagesFor(50);
    ejecting.join();
    EXPECT_TRUE(modes(false, false));
}

using EditorTest = ConnectedFixture;

TEST_F(EditorTest, EnteringLeavesAsyncModeAndReadsTheEditBufferAndEveryDisplayText)
{
    px->EnterEditorPage();

    EXPECT_TRUE(px->isEditorMode());
    EXPECT_TRUE(px->isFxParamInfoLoaded());
    EXPECT_TRUE(modes(false, true));
    EXPECT_EQ(countSent(bytes::fxParamInfo), 1u);
    EXPECT_EQ(countSent(bytes::editPatchDump), 1u);

    // The selected patch gives both the name the edit buffer must carry and the number of display
    // requests due: with three slots, at least three.
    const auto selected = px->getSelectedPatch();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(px->getEditingPatchCopy().name, selected->name);
    // The dump's own follow-up may ask for them once more.
    EXPECT_GE(countSent(bytes::displayParam), selected->slotCount);
    // The dump's follow-up empties the table for its own refresh: wait for that to have filled it.
    EXPECT_TRUE(testkit::waitUntil(
        [&]
        {
            // Each try takes a fresh copy. The size is tested before row 0 is read, so for a patch
            // with slots a table that has just been emptied gives false and leads to another try.
            const auto table = px->getDisplayTableCopy();
            return table.size() >= selected->slotCount && !table[0].params.empty();
        }));

    // The descriptions now reach the modules the model knows.
    for (const VxmEffect* module : px->getEffectsCopy().effects)
        EXPECT_FALSE(module->deviceParams.empty()) << module->fileName;
}

TEST_F(EditorTest, LeavingEntersAsyncModeAgainAndASecondEntrySkipsTheDescriptions)
{
    px->EnterEditorPage();
    px->LeaveEditorPage();
    EXPECT_FALSE(px->isEditorMode());
    EXPECT_TRUE(modes(true, true));
    EXPECT_EQ(recorder->threads("editingEnded"), std::vector<std::thread::id>{std::this_thread::get_id()});

    px->EnterEditorPage();
    EXPECT_TRUE(px->isEditorMode());
    // The log is not cleared between the two entries, so one request in all means the second entry
    // sent none.
    EXPECT_EQ(countSent(bytes::fxParamInfo), 1u);
}

TEST_F(EditorTest, AFailedEntryLeavesEditorModeAloneAndThrowsNothing)
{
    struct Case
    {
        const char* what;
        Fault fault;
    };
    // The faults hit different steps: in the first case the pedal refuses to leave async mode, in
    // the second the request for the edit buffer arrives but its reply is lost.
    const std::vector<Case> cases = {
        {"async mode refused", Fault::answeringError(commandRequest(bytes::exitAsync), 1)},
        {"edit buffer lost", Fault::droppingReplies(commandRequest(bytes::editPatchDump))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        pedal->addFault(c.fault);
        EXPECT_NO_THROW(px->EnterEditorPage());
        EXPECT_FALSE(px->isEditorMode());
        px->LeaveEditorPage();
        // Removes this case's fault so that it cannot reach into the next one.
        pedal->clearFaults();
    }
}

using InitializeTest = ConnectedFixture;

TEST_F(InitializeTest, ALaterCallReadsTheModuleListAgainAndTellsListenersOnTheCallingThread)
{
    // Written on the server thread and read here after the join, which orders the two accesses, so
    // no lock is needed.
    std::thread::id caller;
    std::thread server(
        [&]
        {
            caller = std::this_thread::get_id();
            px->Initialize();
        });
    server.join();

    EXPECT_EQ(countSent(bytes::ffsFind), 1u) << "the list is known: only its own find";
    EXPECT_EQ(recorder->threads("effectListChanged"), std::vector<std::thread::id>{caller});
    // Four is also a check against doubling: reading the list again does not append a second set
    // of modules.
    EXPECT_EQ(px->getEffectsCopy().effects.size(), 4u);
    EXPECT_EQ(px->getState(), DeviceState::Connected);
}

TEST_F(InitializeTest, ALaterCallWhileNotConnectedDoesNothing)
{
    px->Disconnect();
    // Disconnect itself sends the mode exits, so the log is emptied after it; a message counted
    // from here on would come from Initialize.
    pedal->clearReceived();
    recorder->clear();

    px->Initialize();
    EXPECT_EQ(pedal->getNumReceived(), 0u);
    EXPECT_TRUE(recorder->threads("effectListChanged").empty());
}

TEST_F(InitializeTest, AFailedListReadOnTheServersThreadIsRecordedNotThrown)
{
    pedal->addFault(Fault::answeringError(commandRequest(bytes::ffsFind), -6));
    px->clearErrors();

    // The check sits inside the thread because an exception escaping a std::thread's function
    // would end the whole program instead of failing the test.
    std::thread server([&] { EXPECT_NO_THROW(px->Initialize()); });
    server.join();

    EXPECT_FALSE(px->getErrors().empty());
    EXPECT_EQ(px->getState(), DeviceState::Connected);
}

using ExecuteCheckedTest = ConnectedFixture;

// Walks executeChecked through its outcomes: it returns a command when the last reply carries a
// good code, and throws std::runtime_error when the code is bad, the command has no reply or the
// reply is lost.
TEST_F(ExecuteCheckedTest, ReadsTheLastReplyAsAnAcknowledge)
{
    struct Case
    {
        const char* what;
        uint64_t command;
        std::optional<Fault> fault;
        std::string errorStart; // empty: it succeeds
    };
    const std::vector<Case> cases = {
        {"good code", PXCommandId::enterSyncMode, std::nullopt, ""},
        {"bad code", PXCommandId::enterSyncMode, Fault::answeringError(commandRequest(bytes::enterSync), 1),
         "ERROR in command response : Enter Sync mode - "},
        // Commands without replies complete when sent.
        {"no reply", PXCommandId::leaveTuner, std::nullopt,
         "ERROR executing command, no reply received : Leave Tuner - Completed"},
        {"lost reply", PXCommandId::enterSyncMode, Fault::droppingReplies(commandRequest(bytes::enterSync)),
         "ERROR executing command : Enter Sync mode - "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.fault)
            pedal->addFault(*c.fault);
        // Errors left from an earlier case would otherwise disturb the checks on the error list.
        px->clearErrors();
        CommandRequest request(c.command);
        if (c.errorStart.empty())
        {
            EXPECT_NE(px->executeChecked(request), nullptr);
            EXPECT_TRUE(px->getErrors().empty());
            // The succeeding case has no fault, so it can skip the clearing at the end of the
            // loop.
            continue;
        }
        try
        {
            px->executeChecked(request);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()).rfind(c.errorStart, 0), 0u) << e.what();
            // For a bad code or a command without replies, the recorded error equals the
            // exception's text. For a lost reply only the start of the exception is compared.
            if (std::string(c.what) != "lost reply") // recorded by the command manager then
            {
                EXPECT_EQ(px->getLastError(), e.what());
            }
        }
        pedal->clearFaults();
    }
}
} // namespace
