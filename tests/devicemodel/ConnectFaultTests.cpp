#include "tests/devicemodel/ConnectFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace
{
using namespace connecttest;

enum class FaultKind
{
    errorReply,
    lostReply,
    shortReply,
    stall,
    unplug
};

std::string kindName(FaultKind kind)
{
    switch (kind)
    {
    case FaultKind::errorReply:
        return "ErrorReply";
    case FaultKind::lostReply:
        return "LostReply";
    case FaultKind::shortReply:
        return "ShortReply";
    case FaultKind::stall:
        return "Stall";
    case FaultKind::unplug:
        return "Unplug";
    }
    return "Unknown";
}

// One request of the connect sequence, and which of its occurrences the fault hits.
struct Step
{
    std::string name;
    MessagePattern request;
    int occurrence = 1;
    // Reading one module fails: the pedal connects without it and the editor stays unavailable.
    bool moduleRead = false;
    // Faults that leave the load intact.
    std::set<FaultKind> harmless = {};
};

const std::vector<Step>& steps()
{
    static const std::vector<Step> all = {
        {"Identity", pedalwire::identityRequest()},
        {"EnterAsyncMode", commandRequest({0x52})},
        {"EnterSyncMode", commandRequest({0x50})},
        {"PatchInfo", commandRequest({0x44})},
        // A refused first description request still lets the descriptions come.
        {"FxParamInfo", commandRequest({0x64, 0x04}), 1, false, {FaultKind::errorReply}},
        {"FirstPatchLoad", commandRequest({0x46})},
        {"LastPatchLoad", commandRequest({0x46}), 10},
        {"FfsInfoRead", commandRequest({0x60, 0x11})},
        {"FfsGetDescriptor", commandRequest({0x60, 0x02})},
        {"FfsSpace", commandRequest({0x60, 0x29})},
        {"FxProductInfo", commandRequest({0x64, 0x11})},
        {"ModuleListFind", commandRequest({0x60, 0x25})},
        {"ModuleListRead", commandRequest({0x60, 0x22})},
        {"ModuleFileFind", commandRequest({0x60, 0x25}), 2, true},
        {"ModuleFileRead", commandRequest({0x60, 0x22}), 4, true},
        {"FxGlobalData", commandRequest({0x64, 0x0A})},
        {"SupportVxm", commandRequest({0x55})},
        {"SupportPatch", commandRequest({0x48})},
        {"PatchGetSelected", commandRequest({0x33})},
        {"EnableAudio", commandRequest({0x57})},
    };
    return all;
}

Fault makeFault(FaultKind kind, const Step& step)
{
    Fault fault;
    switch (kind)
    {
    case FaultKind::errorReply:
        fault = Fault::answeringError(step.request, 1);
        break;
    case FaultKind::lostReply:
        fault = Fault::droppingReplies(step.request);
        break;
    // Cut into the payload, not only the check sum.
    case FaultKind::shortReply:
        fault = Fault::shorteningReplies(step.request, 12);
        break;
    case FaultKind::stall:
        fault = Fault::stalling(step.request);
        break;
    case FaultKind::unplug:
        fault = Fault::unplugging(step.request);
        break;
    }
    return fault.atRequest(step.occurrence);
}

struct FaultCase
{
    size_t step;
    FaultKind kind;
};

class ConnectFaultTest : public ConnectFixture, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(ConnectFaultTest, EndsInErrorWithinTheLimitsAndTheNextPollConnects)
{
    const Step& step = steps()[GetParam().step];
    const FaultKind kind = GetParam().kind;

    PedalState state = unseenSetup();
    ASSERT_GE(state.patches.size(), 10u);
    pedal = std::make_unique<SimulatedPedal>(*backend, state);
    const int id = pedal->addFault(makeFault(kind, step));

    px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
    px->setModuleLoadTimeoutMs(3000);
    recorder = std::make_unique<testkit::ModelRecorder>(px.get());
    // What the first attempt left behind, taken before the next attempt clears it.
    // The hook may still run as the fixture goes, after this body's locals: what it fills is shared.
    struct FirstOutcome
    {
        std::mutex mutex;
        std::optional<DeviceState> outcome;
        std::vector<std::string> errors;
    };
    const auto first = std::make_shared<FirstOutcome>();
    recorder->setStateHook(
        [first, device = px.get()](DeviceState heard)
        {
            std::lock_guard<std::mutex> lock(first->mutex);
            if (first->outcome || (heard != DeviceState::Error && heard != DeviceState::Connected))
                return;
            first->outcome = heard;
            first->errors = device->getErrors();
            for (const auto& text : device->getCommandManager().getErrors())
                first->errors.push_back(text);
        });
    px->addListener(recorder.get());

    const auto started = std::chrono::steady_clock::now();
    px->Initialize();

    const auto firstOutcome = [&]
    {
        std::lock_guard<std::mutex> lock(first->mutex);
        return first->outcome;
    };
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return firstOutcome().has_value(); }, 10000))
        << "the connect never ended";
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(pedal->getFaultHits(id), 1) << "the fault never came into play";

    const bool leavesModuleOut = step.moduleRead && kind != FaultKind::stall && kind != FaultKind::unplug;
    // A reply cut short may still read whole when only padding and its check sum were lost.
    const bool mayConnect = kind == FaultKind::shortReply && *firstOutcome() == DeviceState::Connected;
    if (leavesModuleOut || step.harmless.count(kind) != 0 || mayConnect)
    {
        ASSERT_EQ(*firstOutcome(), DeviceState::Connected);
        EXPECT_EQ(px->isModulesReadable(), !leavesModuleOut);
        // At least the module whose read failed is missing (a transfer cut off may upset the next one).
        const size_t listed = px->getEffectsCopy().effects.size();
        if (leavesModuleOut)
            EXPECT_LT(listed, state.moduleInfo.size());
        else
            EXPECT_EQ(listed, state.moduleInfo.size());
        EXPECT_EQ(px->getNumPatches(), state.patches.size());
        if (!leavesModuleOut)
            return;
        // The next connect reads the module again.
        px->Disconnect();
        px->resetErrors();
    }
    else
    {
        EXPECT_EQ(*firstOutcome(), DeviceState::Error);
        // The command's limit, once or twice, and the sequence up to the step: far below the real limits.
        EXPECT_LT(elapsed, std::chrono::seconds(5));
        std::lock_guard<std::mutex> lock(first->mutex);
        EXPECT_FALSE(first->errors.empty()) << "a failure leaves its text in an error list";
    }

    if (kind == FaultKind::stall)
        pedal->resume();
    if (kind == FaultKind::unplug)
    {
        ASSERT_FALSE(backend->isPlugged());
        testkit::pumpMessagesFor(50);
        EXPECT_EQ(px->getState(), DeviceState::Error) << "nothing connects while unplugged";
        backend->plug();
    }

    ASSERT_TRUE(waitForConnected()) << px->getLastError();
    EXPECT_EQ(px->getNumPatches(), state.patches.size());
    EXPECT_TRUE(px->isModulesReadable());
    const auto pedalState = pedal->getState();
    EXPECT_TRUE(pedalState.asyncMode);
    EXPECT_TRUE(pedalState.syncMode);
    EXPECT_TRUE(pedalState.audioEnabled);
}

std::vector<FaultCase> allCases()
{
    std::vector<FaultCase> cases;
    for (size_t s = 0; s < steps().size(); ++s)
        for (auto kind :
             {FaultKind::errorReply, FaultKind::lostReply, FaultKind::shortReply, FaultKind::stall, FaultKind::unplug})
            cases.push_back({s, kind});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ConnectFaultTest, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<FaultCase>& info)
                         { return steps()[info.param.step].name + kindName(info.param.kind); });
} // namespace
