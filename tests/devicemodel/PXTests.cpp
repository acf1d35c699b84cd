/*
 * Tests the device model's own state, notifications, threads and error lists, mostly with no pedal
 * connected. The fixture builds a model over an unplugged virtual MIDI backend, with a recorder
 * that notes each event and the thread it came on once a test adds it as a listener. Tests set
 * patches or state directly, then check what readers get back, or send a notification and check
 * who heard it and where. Two tests plug in a simulated pedal and let the model connect. The
 * process-wide model is tested in a child process.
 */
#include "devicemodel/PX.h"
#include "devicemodel/PXCommandIds.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Gives just enough of a patch for these tests. The one-letter names used with it let a reader
// spot a damaged string by its length.
DevicePatch namedPatch(uint32_t index, const std::string& name)
{
    DevicePatch patch;
    patch.index = index;
    patch.name = name;
    patch.effectIds = {0x01000001, 0, 0};
    patch.slots.resize(1);
    return patch;
}

std::vector<DevicePatch> namedPatches(const std::vector<std::string>& names)
{
    std::vector<DevicePatch> table;
    // The index is the position in the table: with the names A, B and C, selecting index 1 gives
    // B.
    for (size_t i = 0; i < names.size(); ++i)
        table.push_back(namedPatch(static_cast<uint32_t>(i), names[i]));
    return table;
}

struct PXTest : testing::Test
{
    // This body runs after the members are built, so the model exists before the unplug. Polling
    // starts with Initialize, so no connect can begin in between.
    PXTest() { backend->unplug(); }
    // Stop joins the connection worker, so no notification to the listener is still under way.
    ~PXTest() override
    {
        // The listener is declared after the model and so destroyed before it; it must be off the
        // model's list by then. Tests that never added it, or have already called Stop, end here
        // too, so both calls must be harmless when not needed.
        px.removeListener(&listener);
        px.Stop();
    }

    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    testkit::ModelUnderTest px{testkit::modelOptions(backend)};
    testkit::ModelRecorder listener{&px};
};

TEST_F(PXTest, StartsEmptyWithEveryValueAtItsInitialSetting)
{
    EXPECT_EQ(px.getState(), DeviceState::Offline);
    EXPECT_EQ(px.getModelId(), 0u);
    EXPECT_EQ(px.getFirmwareVersion(), "");
    // The selected index is 0, but with no patches there is no entry 0, so the result is null.
    EXPECT_EQ(px.getSelectedPatch(), nullptr);
    EXPECT_TRUE(px.isBroadcastEnabled());

    // Pairs of name and value let a failure say which getter was wrong; the values are widened so
    // that different types fit one table.
    const std::vector<std::pair<const char*, int64_t>> numbers{
        {"fsTotalBytes", px.getFsTotalBytes()},
        {"fsFreeBytes", px.getFsFreeBytes()},
        {"dspCapacity", px.getDspCapacity()},
        {"effectWindowWidth", px.getEffectWindowWidth()},
        {"productByte3", px.getProductByte3()},
        {"selectedIndex", px.getSelectedIndex()},
        {"patchCount", px.getPatchCount()},
        {"groupSize", px.getGroupSize()},
        {"bankSize", px.getBankSize()},
        {"patchDataSize", px.getPatchDataSize()},
        {"numberingMode", px.getNumberingMode()},
        {"tempo", px.getTempo()},
        {"tunerCalibration", px.getTunerCalibration()},
        {"tunerMode", px.getTunerMode()},
        {"tunerModeValue", px.getTunerModeValue()},
        {"tunerMeter", px.getTunerMeter()},
        {"tunerNote", px.getTunerNote()},
        {"patches", static_cast<int64_t>(px.getNumPatches())},
        {"effects", static_cast<int64_t>(px.getEffectsCopy().effects.size())},
        {"displayTable", static_cast<int64_t>(px.getDisplayTableCopy().size())},
        {"moduleListImage", static_cast<int64_t>(px.getModuleListImageCopy().getSize())},
    };
    for (const auto& [name, value] : numbers)
        EXPECT_EQ(value, 0) << name;

    for (int part = 0; part < 3; ++part)
    {
        EXPECT_EQ(px.getPartBase()[part], 0);
        EXPECT_EQ(px.getPartKind()[part], 0);
        EXPECT_EQ(px.getPartLength()[part], 0);
    }

    const std::vector<std::pair<const char*, bool>> flags{
        {"globalFlag1", px.getGlobalFlag1()},    {"globalFlag2", px.getGlobalFlag2()},
        {"noSavePrompt", px.getNoSavePrompt()},  {"modulesReadable", px.isModulesReadable()},
        {"reloadPending", px.isReloadPending()}, {"initialised", px.isInitialised()},
        {"editorMode", px.isEditorMode()},       {"fxParamInfoLoaded", px.isFxParamInfoLoaded()},
    };
    for (const auto& [name, value] : flags)
        EXPECT_FALSE(value) << name;
    // This and the library selection, like the broadcast flag above, do not start at zero or
    // false, so clearing every field to zero would break them.
    EXPECT_TRUE(px.isPatchesStable());
    EXPECT_EQ(px.getLibrarySelection(), -1);

    EXPECT_EQ(px.getVxmSupport(), CompatibilityInfo{});
    EXPECT_EQ(px.getPatchSupport(), CompatibilityInfo{});

    const DevicePatch editing = px.getEditingPatchCopy();
    EXPECT_EQ(editing.index, 0u);
    EXPECT_TRUE(editing.name.empty());
    EXPECT_TRUE(editing.effectIds.empty());
    EXPECT_EQ(editing.rawData, nullptr);
}

TEST_F(PXTest, BuiltInRecordsStandForAnEmptySlotAndAnUnknownId)
{
    EXPECT_EQ(px.getBypassEffect()->name, "Bypass");
    // The two ids are the ends of the 32-bit range, 0 and 0xFFFFFFFF, well apart from an id such
    // as 0x01000001.
    EXPECT_EQ(px.getBypassEffect()->effectId, 0u);
    EXPECT_EQ(px.getInvalidEffect()->name, "Invalid");
    EXPECT_EQ(px.getInvalidEffect()->effectId, 0xFFFFFFFFu);
}

TEST_F(PXTest, SelectedPatchIsACopyOfTheEntryAtTheSelectedIndex)
{
    EXPECT_EQ(px.getSelectedPatch(), nullptr);

    px.setPatches(namedPatches({"A", "B", "C"}), 1);
    auto selected = px.getSelectedPatch();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->name, "B");

    // The model may drop its patches at any time (a disconnect); a reader's copy stays whole.
    px.clearPatches();
    EXPECT_EQ(selected->name, "B");
    EXPECT_EQ(px.getSelectedPatch(), nullptr);

    // Three patches allow the indexes 0 to 2. Index 3 is accepted when set but yields null when
    // read, so callers must be ready for null even with a full table.
    px.setPatches(namedPatches({"A", "B", "C"}), 3);
    EXPECT_EQ(px.getSelectedPatch(), nullptr);
}

TEST_F(PXTest, ReadersGetCopiesTheModelNeverChangesUnderThem)
{
    px.setPatches(namedPatches({"A", "B"}), 0);
    px.setDisplaySlots(2);

    // Both copies are taken before the model's data is dropped; a result that still referred to
    // that data would not keep its two entries.
    auto patches = px.getPatchesCopy();
    auto table = px.getDisplayTableCopy();
    px.clearPatches();
    px.setDisplaySlots(0);

    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[1].name, "B");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(px.getNumPatches(), 0u);
    EXPECT_TRUE(px.getDisplayTableCopy().empty());
}

TEST_F(PXTest, RevertingTheEditingPatchCopiesTheSelectedOne)
{
    // With no selected patch there is nothing to copy, and the editing patch stays empty.
    px.revertEditingPatch();
    EXPECT_TRUE(px.getEditingPatchCopy().name.empty());

    px.setPatches(namedPatches({"A", "B"}), 1);
    px.revertEditingPatch();
    EXPECT_EQ(px.getEditingPatchCopy().name, "B");

    // A later change of the selected patch leaves the editing patch as it was.
    EXPECT_TRUE(px.withSelectedPatch([](DevicePatch& patch) { patch.name = "B2"; }));
    EXPECT_EQ(px.getEditingPatchCopy().name, "B");
    // withSelectedPatch works on the model's own entry, not on a copy, so the change shows in the
    // next read.
    EXPECT_EQ(px.getSelectedPatch()->name, "B2");
}

TEST_F(PXTest, ReadsWhileAnotherThreadRewritesThePatchesStayConsistent)
{
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            for (int round = 0; !stop; ++round)
            {
                // Five indexes for four patches: round 4 selects index 4, which does not exist, so
                // readers also meet a null selection beside a full table.
                px.setPatches(namedPatches({"A", "B", "C", "D"}), static_cast<uint32_t>(round % 5));
                px.setDisplaySlots(static_cast<size_t>(round % 9));
                px.clearPatches();
            }
        });

    // The checks in this loop must not return early: leaving the test while the writer is still
    // joinable would end the process.
    for (int i = 0; i < 2000; ++i)
    {
        const auto patches = px.getPatchesCopy();
        // A copy holds none or all four; a size from 1 to 3 would mean the table was read while it
        // was being filled.
        EXPECT_TRUE(patches.empty() || patches.size() == 4u);
        for (const auto& patch : patches)
            EXPECT_EQ(patch.name.size(), 1u);
        // This is a separate read, so it may belong to another round than the patches above, and
        // the two cannot be compared.
        if (auto selected = px.getSelectedPatch())
        {
            EXPECT_EQ(selected->name.size(), 1u);
        }
        for (const auto& slot : px.getDisplayTableCopy())
            EXPECT_LT(slot.params.size(), 9u);
    }
    // The writer uses this test's locals by reference, so it has to end before they go out of
    // scope.
    stop = true;
    writer.join();
}

TEST_F(PXTest, StateChangesReachListenersOnTheCallingThread)
{
    px.addListener(&listener);
    std::thread::id caller;
    // The thread is joined at once, so caller can be read without a lock. The event is there
    // without a wait because setState calls the listeners before it returns.
    std::thread(
        [&]
        {
            caller = std::this_thread::get_id();
            px.setState(DeviceState::Error);
        })
        .join();

    const auto events = listener.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].state, DeviceState::Error);
    EXPECT_EQ(events[0].thread, caller);
}

TEST_F(PXTest, StateSetWhileStoppingIsStoredButAnnouncedToNobody)
{
    px.addListener(&listener);
    px.Stop();
    // Counted after Stop, so the checks separate what Stop announces, which must be nothing, from
    // what the later setState does.
    const size_t afterStop = listener.count();

    px.setState(DeviceState::Connected);
    EXPECT_EQ(px.getState(), DeviceState::Connected);
    EXPECT_EQ(listener.count(), afterStop);
    EXPECT_EQ(afterStop, 0u);
}

TEST_F(PXTest, RemovedListenerHearsNothingThatStartsAfterItsRemoval)
{
    // A listener that stays shows that the notices really went out; without it, silence would
    // prove nothing.
    testkit::ModelRecorder staying(&px);
    px.addListener(&listener);
    px.addListener(&staying);
    px.removeListener(&listener);

    px.setState(DeviceState::Error);
    px.callOnNewThread([](PedalyxDeviceDelegate*& l) { l->patchListChanged(); });
    px.setPatches(namedPatches({"A"}), 0);
    px.notifyDisplayParamsChanged();

    // The three are the state change, the patch list notice from its own thread and the display
    // parameters; setPatches adds none. The removed listener is checked after this wait because
    // the threaded notice may come last.
    ASSERT_TRUE(testkit::waitUntil([&] { return staying.count() == 3; }));
    EXPECT_EQ(listener.count(), 0u);
    // This recorder is a local and is destroyed before the fixture's model, so it has to be taken
    // off here.
    px.removeListener(&staying);
}

TEST_F(PXTest, NewThreadNotificationsArriveOnAThreadOfTheirOwn)
{
    px.addListener(&listener);
    px.callOnNewThread([](PedalyxDeviceDelegate*& l) { l->effectListChanged(); });
    px.callOnNewThread([](PedalyxDeviceDelegate*& l) { l->effectListChanged(); });
    // callOnNewThread may return before a listener has been called, so the events are waited for.
    ASSERT_TRUE(testkit::waitUntil([&] { return listener.count() == 2; }));

    for (const auto& event : listener.events())
    {
        EXPECT_EQ(event.what, "effectListChanged");
        EXPECT_NE(event.thread, std::this_thread::get_id());
    }
}

TEST_F(PXTest, DisplayParamsGoOutOnTheCallingThreadWithACopyOfTheSelectedPatch)
{
    px.addListener(&listener);
    px.notifyDisplayParamsChanged();
    EXPECT_EQ(listener.count(), 0u) << "no selected patch, no notification";

    px.setPatches(namedPatches({"A", "B"}), 1);
    px.notifyDisplayParamsChanged();
    // No wait is needed here: delivery is finished when the call returns, unlike with
    // callOnNewThread.
    const auto events = listener.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].patchName, "B");
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(px.getSelectedPatch()->name, "B");
}

TEST_F(PXTest, DestructionWaitsForTheModelsOwnThreads)
{
    auto model = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
    // The threads count into this local, so it must outlive them. That holds because destroying
    // the model waits for them.
    std::atomic<int> finished{0};
    for (int i = 0; i < 4; ++i)
        model->runOnNewThread(
            [&]
            {
                // The pause makes it likely that the threads are still running when the model is
                // destroyed; a destructor that did not wait would then leave fewer than 4.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
    model.reset();
    EXPECT_EQ(finished, 4);
}

TEST_F(PXTest, InitializeStartsPollingOnlyOnce)
{
    px.Initialize();
    EXPECT_TRUE(px.isInitialised());
    EXPECT_TRUE(px.isTimerRunning());
    px.Initialize();
    // The second call must not register with the MIDI manager again, or messages would be handled
    // twice.
    EXPECT_EQ(px.getMidiManager().getNumListeners(), 1u);
}

TEST_F(PXTest, ConnectingAndUnpluggingAnnounceTheStatesOnTheWorkersThread)
{
    // The connect runs the whole load sequence, so a pedal must answer it.
    SimulatedPedal pedal(*backend);
    // Added before polling starts, so that the first state, Loading, cannot be missed.
    px.addListener(&listener);
    px.Initialize();
    // The waits that follow pump messages instead of merely sleeping, because the polling that
    // notices the plug runs from a timer.
    backend->plug();
    // The state is stored before the listeners hear of it: wait for what they heard.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return listener.states().size() == 2; }));

    // The load sequence's own notices (the module list, say) come between: look at the state changes.
    const auto stateEvents = [&]
    {
        std::vector<testkit::ModelRecorder::Event> result;
        for (const auto& e : listener.events())
            if (e.what == "deviceStateChanged")
                result.push_back(e);
        return result;
    };
    auto events = stateEvents();
    ASSERT_EQ(listener.states(), (std::vector<DeviceState>{DeviceState::Loading, DeviceState::Connected}));
    // The assertion above guarantees that there are two state events, so these indexes are in
    // range.
    const auto connectThread = events[0].thread;
    EXPECT_NE(connectThread, std::this_thread::get_id());
    EXPECT_EQ(events[1].thread, connectThread);
    EXPECT_TRUE(px.getMidiManager().isOutputOpen());

    backend->unplug();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return listener.states().size() == 3; }));
    events = stateEvents();
    ASSERT_EQ(listener.states(),
              (std::vector<DeviceState>{DeviceState::Loading, DeviceState::Connected, DeviceState::Disconnected}));
    // This thread is ruled out, but nothing is said of whether the disconnect comes on the same
    // thread as the connect.
    EXPECT_NE(events[2].thread, std::this_thread::get_id());
    EXPECT_FALSE(px.getMidiManager().isOutputOpen());
}

TEST_F(PXTest, DestroyingTheModelWhileThePedalTalksIsSafe)
{
    SimulatedPedal pedal(*backend);
    // A model of its own instead of the fixture's, so that the test picks the moment of
    // destruction. The pedal is declared first and outlives it.
    auto model = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
    backend->plug();
    model->Initialize();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return model->isConnected(); }));

    // Tuner data and parameter changes the listener commands take, still arriving as the model goes.
    for (int i = 0; i < 200; ++i)
    {
        // The mask keeps the last byte within 0 to 127, the range of a MIDI data byte: i = 128
        // gives 0 again.
        pedal.sendUnsolicited({0xB0, 0x62, static_cast<uint8_t>(i & 0x7F)});
        pedal.sendUnsolicited(pedalwire::pedalMessage({0x64, 0x03, 0x00, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}));
    }
    model.reset();
    // The input must be closed by the time the destructor returns, as a message arriving later
    // would have no model to go to.
    EXPECT_EQ(backend->getNumOpenInputs(), 0);
}

// Error lists keep only their newest entries, and resetting the model's errors empties every list of the
// device link: the command manager's, each command's and the MIDI manager's.
TEST(PXErrors, ListsAreBoundedAndResetClearsEveryOne)
{
    PX px(testkit::modelOptions(std::make_shared<VirtualMidiBackend>()));
    auto& manager = px.getCommandManager();
    auto* identity = manager.findCommand(PXCommandId::identity);
    auto* listener = manager.findCommand(PXCommandId::patchDump);
    ASSERT_NE(identity, nullptr);
    ASSERT_NE(listener, nullptr);

    // Fifty more than fit, so the oldest fifty drop out: of the entries 0 to maxErrors + 49, the
    // first one kept is 50.
    for (size_t i = 0; i < ErrorReporter::maxErrors + 50; ++i)
    {
        manager.addError("manager " + std::to_string(i));
        identity->addError("command " + std::to_string(i));
    }
    // One entry is enough here, since these lists only need something for the reset to clear.
    listener->addError("listener");
    px.getMidiManager().addError("midi");
    px.addError("model");

    const auto kept = manager.getErrors();
    ASSERT_EQ(kept.size(), ErrorReporter::maxErrors);
    EXPECT_EQ(kept.front(), "manager 50");
    EXPECT_EQ(kept.back(), "manager " + std::to_string(ErrorReporter::maxErrors + 49));
    EXPECT_EQ(identity->getErrors().size(), ErrorReporter::maxErrors);

    px.resetErrors();
    EXPECT_TRUE(px.getErrors().empty());
    EXPECT_TRUE(manager.getErrors().empty());
    EXPECT_TRUE(identity->getErrors().empty());
    EXPECT_TRUE(listener->getErrors().empty());
    EXPECT_TRUE(px.getMidiManager().getErrors().empty());
}

// The process-wide model is built once per process, so the test runs in a child process of its own
// (which also lets it run again under --gtest_repeat).
TEST(PXInstance, TheProcessWideModelIsBuiltOnceWithTheConfiguredOptions)
{
    // In this style the child starts the test program afresh instead of going on from a fork, so
    // no model exists yet when configure is called.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order inside matters: configure comes before the first getInstance, which builds the
    // model; after that another configure is refused and the period stays 1234. The line on stderr
    // shows which of the four results failed. std::_Exit runs no destructors or exit handlers, so
    // tearing down the model cannot change the exit code.
    EXPECT_EXIT(
        {
            auto backend = std::make_shared<VirtualMidiBackend>();
            backend->unplug();
            DeviceOptions options = testkit::modelOptions(backend);
            options.pollPeriodMs = 1234;
            const bool configuredFirst = PX::configure(options);

            PX* first = PX::getInstance();
            const bool builtOnce = first != nullptr && first == PX::getInstance();
            const bool optionsTaken =
                first != nullptr && first->getPollPeriodMs() == 1234 &&
                first->getCommandManager().getTiming().syncTimeoutMs == testkit::ModelLimits::syncTimeoutMs &&
                first->getCommandManager().getNumRequestCommands() == 39u;
            const bool laterRefused =
                !PX::configure(testkit::modelOptions(backend)) && first->getPollPeriodMs() == 1234;
            std::fprintf(stderr, "configured %d built once %d options %d later refused %d\n", configuredFirst,
                         builtOnce, optionsTaken, laterRefused);
            std::_Exit(configuredFirst && builtOnce && optionsTaken && laterRefused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "configured 1 built once 1 options 1 later refused 1");
}
} // namespace
