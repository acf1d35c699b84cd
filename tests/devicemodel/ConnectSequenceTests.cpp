/*
 * Runs a device model through its connect sequence against a simulated pedal and compares what the
 * model's getters return with the state the pedal was built from. A test usually shapes a
 * PedalState first and hands it to start(), which initializes the model, so later changes to that
 * local state do not reach the pedal. It then pumps messages until a wanted state shows, and reads
 * the model, the recorder's states or the requests the pedal received.
 */
#include "tests/devicemodel/ConnectFixture.h"

#include "common/VersionNumber.h"
#include "standins/PedalSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace
{
using namespace connecttest;

void expectSameCapability(const CompatibilityInfo& model, const PedalCapability& pedal, bool withLevels)
{
    EXPECT_EQ(model.mask32, pedal.mask32);
    EXPECT_EQ(model.mask64, pedal.mask64);
    EXPECT_EQ(model.count, pedal.count);
    if (withLevels)
    {
        EXPECT_EQ(model.levels, pedal.levels);
    }
}

std::vector<std::string> patchNames(const std::vector<DevicePatch>& patches)
{
    std::vector<std::string> names;
    for (const auto& patch : patches)
        names.push_back(patch.name);
    return names;
}

// Generated again from the specs the pedal was built with, so the lists compare equal only if the
// model holds every patch in pedal order.
std::vector<std::string> expectedPatchNames(size_t count, const std::vector<pedalsetup::ModuleSpec>& modules)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back(pedalsetup::demoPatch(i, modules).name);
    return names;
}

using ConnectSequenceTest = ConnectFixture;

TEST_F(ConnectSequenceTest, LoadsEveryPatchModuleAndRecordReadingUnknownModulesFromThePedal)
{
    pedalsetup::Options options;
    // Counted from zero, so this is the patch "DEMO 04" awaited below. The follow-ups checked
    // there depend on it differing from the selection the model starts with.
    options.selectedIndex = 3;
    options.modules = unseenModules();
    for (const auto& spec : options.modules)
        ASSERT_FALSE(poolKnows(spec.fileName())) << "no module may be known beforehand";
    start(pedalsetup::build(options));
    ASSERT_TRUE(waitForConnected());
    // Listeners hear of the state after the step that set it has let go of its locks.
    ASSERT_TRUE(waitForHeard(DeviceState::Connected));
    // The whole list is compared, so an Error or a second Loading on the way fails the test even
    // if the model ends up connected.
    EXPECT_EQ(recorder->states(), (std::vector<DeviceState>{DeviceState::Loading, DeviceState::Connected}));

    // Taken after the connect, so the three modes show how the sequence left the pedal.
    const PedalState pedalState = pedal->getState();
    EXPECT_TRUE(pedalState.asyncMode);
    EXPECT_TRUE(pedalState.syncMode);
    EXPECT_TRUE(pedalState.audioEnabled);

    EXPECT_EQ(px->getModelId(), pedalState.modelId);
    EXPECT_EQ(px->getFirmwareVersion(), pedalState.firmwareVersion);
    EXPECT_EQ(px->getPatchCount(), options.patchCount);
    EXPECT_EQ(patchNames(px->getPatchesCopy()), expectedPatchNames(options.patchCount, options.modules));
    EXPECT_EQ(px->getSelectedIndex(), 3u);
    // A selection other than the model's own is followed up on a thread of its own.
    EXPECT_TRUE(testkit::waitUntil([&] { return px->getEditingPatchCopy().name == "DEMO 04"; }));

    expectSameCapability(px->getVxmSupport(), pedalState.moduleSupport, true);
    expectSameCapability(px->getPatchSupport(), pedalState.patchSupport, false);
    EXPECT_EQ(px->getFsTotalBytes(), pedalState.flash.totalBytes);
    EXPECT_EQ(px->getFsFreeBytes(), pedalState.flash.freeBytes());
    EXPECT_EQ(px->getDspCapacity(), pedalState.product.dspCapacity);
    EXPECT_EQ(px->getEffectWindowWidth(), pedalState.product.effectWindowWidth);
    EXPECT_EQ(px->getTempo(), pedalState.globals.tempo);
    EXPECT_EQ(px->getTunerCalibration(), pedalState.globals.tunerCalibration);
    EXPECT_TRUE(px->isModulesReadable());

    const auto effects = px->getEffectsCopy();
    // Stops on a wrong count, since the loop indexes both lists with the same i. The model must
    // also keep the order of options.modules.
    ASSERT_EQ(effects.effects.size(), options.modules.size());
    for (size_t i = 0; i < options.modules.size(); ++i)
    {
        const auto& spec = options.modules[i];
        const VxmEffect* module = effects.effects[i];
        SCOPED_TRACE(spec.baseName);
        EXPECT_EQ(module->effectId, spec.effectId);
        EXPECT_EQ(module->loadState.load(), VxmEffect::Loaded);
        EXPECT_EQ(module->deviceStatus, VxmEffect::OnDevice);
        EXPECT_EQ(module->getDisplayName(true), spec.displayName);
        EXPECT_EQ(module->parameters.size(), static_cast<size_t>(spec.parameterCount));
        const juce::File cached(VxmLoader::getVxmCacheFilePath(spec.baseName, versionToNumber(spec.version)));
        EXPECT_TRUE(cached.existsAsFile()) << cached.getFullPathName();
        EXPECT_TRUE(cached.isAChildOf(cache.get()));
    }
    // One find of the list and one of each module.
    EXPECT_EQ(countSent(bytes::ffsFind), 1 + options.modules.size());

    // The pedal selected another patch than the model had: its display texts follow on their own thread.
    EXPECT_TRUE(testkit::waitUntil(
        [&]
        {
            // The check for an empty table has to come before table[0]: the size check alone would
            // let one through for a patch without slots.
            const auto table = px->getDisplayTableCopy();
            return table.size() >= px->getSelectedPatch()->slotCount && !table.empty() && !table[0].params.empty();
        }));
}

TEST_F(ConnectSequenceTest, APedalWithoutPatchesConnectsWithAnEmptyList)
{
    pedalsetup::Options options;
    options.patchCount = 0;
    options.modules = unseenModules();
    start(pedalsetup::build(options));
    ASSERT_TRUE(waitForConnected());
    EXPECT_EQ(px->getNumPatches(), 0u);
    EXPECT_EQ(px->getSelectedPatch(), nullptr);
    EXPECT_EQ(countSent(bytes::patchLoad), 0u);
}

TEST_F(ConnectSequenceTest, ALayoutThatCannotAddressPatchesLoadsNone)
{
    // A patch's position is worked out from both sizes, so a zero in either leaves none. The model
    // must skip the loads and still connect.
    for (const auto& [groupSize, bankSize] : std::vector<std::pair<uint16_t, uint16_t>>{{0, 10}, {50, 0}})
    {
        SCOPED_TRACE(testing::Message() << "group " << groupSize << ", bank " << bankSize);
        pedalsetup::Options options;
        options.patchCount = 5;
        options.modules = unseenModules();
        PedalState state = pedalsetup::build(options);
        state.layout.groupSize = groupSize;
        state.layout.bankSize = bankSize;

        start(state);
        ASSERT_TRUE(waitForConnected());
        EXPECT_EQ(px->getNumPatches(), 0u);
        EXPECT_EQ(countSent(bytes::patchLoad), 0u);
        // Takes the case down in the destructor's order: listener, model, pedal. start() builds
        // its new pedal before it replaces the old model, so what is left of the last case must be
        // gone by then.
        px->removeListener(recorder.get());
        px.reset();
        pedal.reset();
    }
}

TEST_F(ConnectSequenceTest, EveryPatchLoadNamesItsPositionInSevenBitPairs)
{
    pedalsetup::Options options;
    options.patchCount = 3;
    options.modules = unseenModules();
    // Two banks to a group and one patch to a bank: index 1 gives group 0, bank 1, and index 2
    // moves on to group 1, bank 0. The program stays 0, as any index modulo 1 is 0.
    options.groupSize = 2;
    options.bankSize = 1;
    PedalState state = pedalsetup::build(options);
    start(state);
    ASSERT_TRUE(waitForConnected());

    std::vector<MidiBytes> loads;
    for (const auto& message : pedal->getReceived())
        if (commandRequest(bytes::patchLoad).matches(message))
            loads.push_back(message);
    // Index 2 with groups of 2 and banks of 1: group 1, bank 0, program 0.
    const std::vector<MidiBytes> expected = {
        {0xF0, 0x52, 0x00, 0x6E, 0x46, 0, 0, 0, 0, 0, 0, 0xF7},
        {0xF0, 0x52, 0x00, 0x6E, 0x46, 0, 0, 1, 0, 0, 0, 0xF7},
        {0xF0, 0x52, 0x00, 0x6E, 0x46, 1, 0, 0, 0, 0, 0, 0xF7},
    };
    // Checks number, order and bytes of the loads at once. Each value takes two bytes, low one
    // first, so group 1 goes out as 1, 0.
    EXPECT_EQ(loads, expected);
    EXPECT_EQ(px->getNumPatches(), 3u);
}

TEST_F(ConnectSequenceTest, APatchThatCannotBeDecodedKeepsItsPlaceAndThePedalConnects)
{
    PedalState state = unseenSetup();
    // Keeps the block's size, so the reply is complete and only its content cannot be decoded.
    std::fill(state.patches[3].begin(), state.patches[3].end(), 0x5A);
    start(state);
    ASSERT_TRUE(waitForConnected()) << px->getLastError();

    const auto patches = px->getPatchesCopy();
    ASSERT_EQ(patches.size(), state.patches.size());
    for (uint32_t i = 0; i < patches.size(); ++i)
        EXPECT_EQ(patches[i].index, i);
    EXPECT_NE(patches[3].name, "DEMO 04") << "the block was damaged";
    EXPECT_EQ(patches[4].name, "DEMO 05");
}

TEST_F(ConnectSequenceTest, APatchReplyThatCannotBeReadFailsTheConnectRatherThanLeaveAGap)
{
    PedalState state = unseenSetup();
    // Built by hand instead of through start(), because the fault has to be in place before
    // Initialize().
    pedal = std::make_unique<SimulatedPedal>(*backend, state);
    // Only the position's first bytes are left of the fourth patch's reply.
    const int fault = pedal->addFault(Fault::shorteningReplies(commandRequest(bytes::patchLoad), 595).atRequest(4));
    px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
    recorder = std::make_unique<testkit::ModelRecorder>(px.get());
    px->addListener(recorder.get());
    px->Initialize();

    // Searches the recorded states, as the next attempt may already have replaced Error as the
    // current one.
    ASSERT_TRUE(waitForEverHeard(DeviceState::Error));
    // Only one load was cut, so the retry gets whole replies and no patch is missing in the end.
    EXPECT_EQ(pedal->getFaultHits(fault), 1);
    ASSERT_TRUE(waitForConnected());
    EXPECT_EQ(px->getNumPatches(), state.patches.size());
}

TEST_F(ConnectSequenceTest, TheOutcomeWaitsForEveryModuleToLoadAndTheWaitIsBounded)
{
    start();
    ASSERT_TRUE(waitForConnected());
    ASSERT_TRUE(waitForHeard(DeviceState::Connected));
    px->Disconnect();
    // After Disconnect() alone the model would not connect again, as the last test shows. Clearing
    // the recorder then leaves only the second connect in its list.
    px->resetErrors();
    recorder->clear();

    // The hook may still run as the fixture goes, after this body's locals: what it fills is shared.
    struct Heard
    {
        std::mutex mutex;
        std::string errorText;
    };
    const auto heard = std::make_shared<Heard>();
    // Keeps the first error text, read as the state is reported, because a later attempt could
    // replace it. The mutex lets the hook run on another thread than the test body.
    recorder->setStateHook(
        [heard, device = px.get()](DeviceState state)
        {
            std::lock_guard<std::mutex> lock(heard->mutex);
            if (state == DeviceState::Error && heard->errorText.empty())
                heard->errorText = device->getLastError();
        });

    VxmEffect* stuck = px->addModuleStuckLoading("STUCK.VX2");
    px->setModuleLoadTimeoutMs(600);
    // Everything else is answered by now; only the module keeps the outcome back.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return countSent(bytes::enableAudio) == 2; }));
    // 300 ms is half of the 600 ms limit, so the model must still be waiting and no outcome may
    // have been reported.
    testkit::pumpMessagesFor(300);
    EXPECT_EQ(recorder->states(), std::vector<DeviceState>{DeviceState::Loading});

    ASSERT_TRUE(waitForEverHeard(DeviceState::Error, 5000));
    {
        std::lock_guard<std::mutex> lock(heard->mutex);
        EXPECT_NE(heard->errorText.find("STUCK"), std::string::npos) << heard->errorText;
    }

    // Once the load has ended (failed, here) the next poll connects.
    stuck->loadState = VxmEffect::Failed;
    // A failed load counts as ended: a module still loading holds the connect back, one that could
    // not be loaded does not.
    ASSERT_TRUE(waitForConnected());
}

TEST_F(ConnectSequenceTest, AConnectThatIsNotRetriedWhileTheUserHasDisconnected)
{
    start();
    ASSERT_TRUE(waitForConnected());
    px->Disconnect();
    // Counted after Disconnect(), so an equal count later means no poll has gone out since.
    const size_t identities = pedal->countReceived(pedalwire::identityRequest());
    testkit::pumpMessagesFor(100);
    EXPECT_EQ(px->getState(), DeviceState::Disconnected);
    EXPECT_EQ(pedal->countReceived(pedalwire::identityRequest()), identities);

    // Unplugged after the user's disconnect: Offline, and plugging in again connects.
    backend->unplug();
    ASSERT_TRUE(waitForState(DeviceState::Offline));
    backend->plug();
    // No resetErrors() is needed here: passing through Offline has lifted the hold of the user's
    // disconnect.
    ASSERT_TRUE(waitForConnected());
}
} // namespace
