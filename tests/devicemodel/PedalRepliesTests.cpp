#include "tests/devicemodel/DeviceReplyFixture.h"

#include "standins/PatchFixtures.h"
#include "standins/PedalModuleList.h"

#include <stdexcept>

// The same handlers against the simulated pedal's own protocol: its flash file system, capability
// records, module list, display texts, tuner and edit buffer.
namespace replytest
{
namespace
{
namespace id = PXCommandId;

struct PedalReplyTest : DeviceReplyTest
{
    MidiBytes storedFile(const std::string& name) const
    {
        const auto state = simulatedPedal->getState();
        const auto found = state.flash.files.find(name);
        return found == state.flash.files.end() ? MidiBytes{} : found->second;
    }

    Command* readFile(const std::string& name, uint32_t size)
    {
        CommandRequest read(id::ffsRead);
        read.data = {2};
        for (size_t i = 0; i < 13; ++i)
            read.data.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
        read.value1 = size;
        return run(read);
    }

    Command* writeFile(const std::string& name, std::shared_ptr<const juce::MemoryBlock> block)
    {
        auto& write = command(id::ffsWrite);
        write.request = CommandRequest(id::ffsWrite);

        CommandRequest queued(id::ffsWrite);
        queued.block = std::move(block);
        queued.data = {1};
        for (size_t i = 0; i < 13; ++i)
            queued.data.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
        return run(queued);
    }

    std::vector<size_t> writtenChunkLengths() const
    {
        std::vector<size_t> lengths;
        for (const auto& m : received(request({0x60, 0x23})))
        {
            size_t pos = 11;
            lengths.push_back(readU32(m, pos));
        }
        return lengths;
    }
};

TEST_F(PedalReplyTest, TheModelTakesThePedalsCapabilitiesGlobalsProductAndSpace)
{
    std::array<uint8_t, 64> levels{};
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<uint8_t>(0x80 | (i * 7));
    simulatedPedal->editState(
        [&](PedalState& s)
        {
            s.modelId = 0x0000016E;
            s.firmwareVersion = "1.20";
            s.moduleSupport = {0x3, 0x8000000000000010ull, levels, 5};
            s.patchSupport = {0x7, 0x1, {}, 9};
            s.globals = {133, 1, 1, 4, 1, 2, 0};
            s.product = {480, 0, 4, 1};
            s.flash.totalBytes = 100000;
            s.flash.files.clear();
            s.flash.files["A.VX2"] = fileBytes(3000);
        });

    for (const auto command : {id::identity, id::supportVxm, id::supportPatch, id::fxGlobalData, id::fxProductInfo,
                               id::ffsInfoRead, id::ffsGetDescriptor, id::ffsSpace})
        run(CommandRequest(command));

    EXPECT_EQ(model->getModelId(), 0x0000016Eu);
    EXPECT_EQ(model->getFirmwareVersion(), "1.20");
    const auto vxm = model->getVxmSupport();
    EXPECT_EQ(vxm.levels, levels);
    EXPECT_EQ(vxm.mask32, 0x3u);
    EXPECT_EQ(vxm.mask64, 0x8000000000000010ull);
    EXPECT_EQ(vxm.count, 5);
    const auto patch = model->getPatchSupport();
    EXPECT_EQ(patch.mask32, 0x7u);
    EXPECT_EQ(patch.count, 9);
    EXPECT_EQ(model->getTempo(), 133);
    EXPECT_TRUE(model->getGlobalFlag1());
    EXPECT_TRUE(model->getGlobalFlag2());
    EXPECT_EQ(model->getTunerCalibration(), 4);
    EXPECT_EQ(model->getTunerModeValue(), 2);
    EXPECT_EQ(model->getDspCapacity(), 480);
    EXPECT_EQ(model->getEffectWindowWidth(), 4);
    EXPECT_EQ(model->getProductByte3(), 1u);
    EXPECT_EQ(model->getFsTotalBytes(), 100000u);
    EXPECT_EQ(model->getFsFreeBytes(), 97000u);
}

TEST_F(PedalReplyTest, FindAndReadA1500ByteFile)
{
    const auto file = fileBytes(1500);
    simulatedPedal->editState([&](PedalState& s) { s.flash.files["DELAY.VX2"] = file; });

    CommandRequest find(id::ffsFind);
    find.text = "DELAY.VX2";
    auto* found = run(find);
    ASSERT_EQ(found->replyText, "DELAY.VX2");
    ASSERT_EQ(found->replyValue, 1500u);

    auto* read = readFile(found->replyText, found->replyValue);

    const MidiBytes got(static_cast<const uint8_t*>(read->replyData.getData()),
                        static_cast<const uint8_t*>(read->replyData.getData()) + read->replyData.getSize());
    EXPECT_EQ(got, file);
    EXPECT_EQ(simulatedPedal->countReceived(request({0x60, 0x22})), 2u) << "1400 bytes, then the last 100";
    EXPECT_TRUE(simulatedPedal->getState().flash.handles.empty()) << "the file was closed";
}

TEST_F(PedalReplyTest, WriteA1500ByteFileIn760And740ByteChunks)
{
    const auto file = fileBytes(1500);
    auto block = std::make_shared<const juce::MemoryBlock>(file.data(), file.size());
    const std::weak_ptr<const juce::MemoryBlock> watched = block;

    auto* write = writeFile("CHORUS.VX2", std::move(block));

    EXPECT_EQ(write->getStatus(), CommandState::Completed);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(storedFile("CHORUS.VX2"), file);
    EXPECT_EQ(writtenChunkLengths(), (std::vector<size_t>{760, 740}));
}

TEST_F(PedalReplyTest, AWriteRefusedForLackOfSpaceReportsOnceClosesAndEndsInError)
{
    simulatedPedal->editState(
        [](PedalState& s)
        {
            s.flash.totalBytes = 1000;
            s.flash.files.clear();
            s.flash.files["FLST_SEQ.VT2"] = fileBytes(100);
        });
    const auto file = fileBytes(1500);
    auto block = std::make_shared<const juce::MemoryBlock>(file.data(), file.size());
    const std::weak_ptr<const juce::MemoryBlock> watched = block;

    EXPECT_THROW(writeFile("BIG.VX2", std::move(block)), std::runtime_error);

    EXPECT_EQ(command(id::ffsWrite).getStatus(), CommandState::Error);
    EXPECT_TRUE(watched.expired());
    ASSERT_TRUE(delegate.waitFor("fileSystemResult", 1));
    testkit::pumpMessagesFor(50);
    const auto results = delegate.events("fileSystemResult");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value, 0);
    EXPECT_TRUE(isNewThread(results[0].thread));
    EXPECT_EQ(simulatedPedal->countReceived(request({0x60, 0x21})), 1u) << "the file is closed";
    EXPECT_EQ(writtenChunkLengths(), (std::vector<size_t>{760, 740}));
    EXPECT_TRUE(simulatedPedal->getState().flash.handles.empty());
}

TEST_F(PedalReplyTest, ModuleDescriptionsOfThreeModulesAskForTheNextFourTimes)
{
    auto* delay = model->addModuleOnDevice("PDELAY.VX2", 0x05000011);
    auto* chorus = model->addModuleOnDevice("PCHORUS.VX2", 0x06000022);
    const size_t poolBefore = VxmEffectList::getPoolSize();
    simulatedPedal->editState(
        [](PedalState& s)
        {
            s.flash.files[pedalmodules::listFileName] = pedalmodules::buildListFile(
                {{"PDELAY.VX2", "1.00", false, true, 0x05000011}, {"PCHORUS.VX2", "1.00", false, true, 0x06000022}});
            s.flash.files["PDELAY.VX2"] = fileBytes(10);
            s.flash.files["PCHORUS.VX2"] = fileBytes(10);
            PedalModuleInfo info;
            info.deviceInfo.fill(0x21);
            info.deviceInfoByte = 7;
            info.parameters = {{"TIME", 2000, 300, 2000, 0x8000}, {"MIX", 100, 50, 100, 0}};
            s.moduleInfo["PDELAY.VX2"] = info;
            s.reportsBypassModule = true;
        });

    run(CommandRequest(id::fxParamInfo));

    EXPECT_EQ(simulatedPedal->countReceived(request({0x64, 0x05})), 4u);
    EXPECT_EQ(VxmEffectList::getPoolSize(), poolBefore) << "the bypass description makes no record";
    model->withModel(
        [&]
        {
            EXPECT_EQ(delay->deviceInfo[3], 0x21);
            EXPECT_EQ(delay->deviceInfoByte, 7);
            ASSERT_EQ(delay->deviceParams.size(), 2u);
            EXPECT_EQ(delay->deviceParams[0].maxValue, 2000);
            EXPECT_EQ(delay->deviceParams[0].value2, 300);
            EXPECT_EQ(delay->deviceParams[0].flags, 0x8000u);
            EXPECT_EQ(delay->deviceParams[1].maxValue, 100);
            EXPECT_EQ(chorus->deviceParams.size(), 4u) << "the pedal's plain description";
        });
}

TEST_F(PedalReplyTest, DisplayTextsCarryNoteCodesMultipliersAndLooperStates)
{
    DevicePatch selected;
    selected.name = "LOOPS";
    selected.slotCount = 3;
    selected.effectIds = {0x01000001, 0x02000002, 0x03000003};
    selected.slots.resize(3);
    selected.params[5] = 1u << 2;
    model->setPatches({selected}, 0);
    simulatedPedal->editState(
        [](PedalState& s)
        {
            s.displayTexts[0] = {{2, 0, std::string{23, 'x', '3'}}, {3, 1, "RATE"}, {0, 0, "1"}};
            s.displayTexts[1] = {{2, 0, std::string{22}}, {0, 0, "0"}};
            s.displayTexts[2] = {{0, 0, "REC"}};
        });

    model->refreshDisplayParams(PX::allSlots);

    auto table = model->getDisplayTableCopy();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].params.at(0).noteCode, 23u);
    EXPECT_EQ(table[0].params.at(0).multiplier, 3);
    EXPECT_EQ(table[0].params.at(1).label, "RATE");
    EXPECT_EQ(table[1].params.at(0).noteCode, 22u);
    EXPECT_EQ(table[2].looperState, 3u);
    EXPECT_EQ(model->getSelectedPatch()->slots[0].on, 1);
    EXPECT_TRUE(delegate.events("displayParamsChanged").empty());

    simulatedPedal->editState([](PedalState& s) { s.displayTexts[2] = {{0, 0, "STOP"}}; });
    model->refreshDisplayParams(2);
    ASSERT_TRUE(delegate.waitFor("displayParamsChanged", 1));
    ASSERT_TRUE(testkit::waitUntil([&] { return model->getDisplayTableCopy().at(2).looperState == 8; }));
    EXPECT_EQ(delegate.events("displayParamsChanged")[0].thread, inputThread());
}

TEST_F(PedalReplyTest, TheTunerOfThePedalReachesTheModel)
{
    simulatedPedal->enterTunerOnPedal();
    simulatedPedal->sendTunerData(4, 7);
    simulatedPedal->leaveTunerOnPedal();

    ASSERT_TRUE(delegate.waitFor("tunerChanged", 3));
    EXPECT_EQ(model->getTunerNote(), 4);
    EXPECT_EQ(model->getTunerMeter(), 7);
    for (const auto& e : delegate.events("tunerChanged"))
        EXPECT_EQ(e.thread == inputThread(), e.value != TunerChange::data) << "change " << e.value;
}

TEST_F(PedalReplyTest, TheEditBufferDumpReplacesTheSelectedPatch)
{
    DevicePatch selected;
    selected.name = "OLD";
    model->setPatches({selected}, 0);
    standins::PatchDescription description;
    description.name = "EDITED";
    description.effectIds = {0x01000001, 0x02000002};
    const auto block = standins::buildPatchBlock(description);
    simulatedPedal->editState(
        [&](PedalState& s)
        {
            s.editBuffer.assign(static_cast<const uint8_t*>(block.getData()),
                                static_cast<const uint8_t*>(block.getData()) + block.getSize());
            s.editDumpFlag = 1;
        });

    run(CommandRequest(id::fxEditPatchDump));

    EXPECT_EQ(model->getSelectedPatch()->name, "EDITED");
    ASSERT_TRUE(testkit::waitUntil([&] { return model->getEditingPatchCopy().name == "EDITED"; }));
    ASSERT_TRUE(testkit::waitUntil([&] { return simulatedPedal->countReceived(request({0x64, 0x02})) == 2; }));
}
} // namespace
} // namespace replytest
