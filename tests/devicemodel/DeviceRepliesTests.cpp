/*
 * Checks how the model turns the pedal's messages into its own values. Most tests script the
 * simulated pedal's answer to one request, run the matching command and read the model's getters;
 * the script has to be in place before run(). The tuner test instead has the pedal send messages
 * unasked, and the last test cuts replies short to see that the model keeps its values.
 */
#include "tests/devicemodel/DeviceReplyFixture.h"

#include <functional>
#include <stdexcept>

namespace replytest
{
namespace
{
namespace id = PXCommandId;

struct CapabilityReplyTest : DeviceReplyTest
{
    // The order is command byte, 32-bit mask, 64-bit mask, level stream, count. The stream's
    // length is up to the caller: 64 levels of 8 bits are 512 bits, which at 7 bits a byte need 74
    // bytes.
    MidiBytes vxmSupportReply(uint32_t mask32, uint64_t mask64, const MidiBytes& stream, uint8_t count)
    {
        MidiBytes command{0x54};
        appendU32(command, mask32);
        appendU64(command, mask64);
        command.insert(command.end(), stream.begin(), stream.end());
        command.push_back(count);
        return pedal(command);
    }
};

TEST_F(DeviceReplyTest, IdentityStoresModelAndFirmwareAndTellsListenersOnTheInputThread)
{
    // No reply is scripted here: the pedal answers from its own state, which is therefore edited
    // before the command runs.
    simulatedPedal->editState(
        [](PedalState& state)
        {
            state.modelId = 0x0012346E;
            state.firmwareVersion = "2.31";
        });

    run(CommandRequest(id::identity));

    EXPECT_EQ(model->getModelId(), 0x0012346Eu);
    EXPECT_EQ(model->getFirmwareVersion(), "2.31");
    const auto events = delegate.events("deviceInfoReceived");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].thread, inputThread());
}

TEST_F(CapabilityReplyTest, LevelStreamCarriesBitSevenOfTheFirstLevelInTheSecondByte)
{
    // Levels are packed low bit first, with stream bit n in byte n / 7 at bit n % 7. Bit 7 of
    // level 0 is thus bit 0 of byte 1, and setting it alone must give 0x80 there and 0 elsewhere.
    MidiBytes stream(74, 0);
    stream[1] = 0x01;
    simulatedPedal->replyTo(request({0x55}), {vxmSupportReply(0x5, 0x3, stream, 4)});

    run(CommandRequest(id::supportVxm));

    const auto support = model->getVxmSupport();
    EXPECT_EQ(support.levels[0], 0x80);
    for (size_t i = 1; i < support.levels.size(); ++i)
        EXPECT_EQ(support.levels[i], 0) << "level " << i;
    EXPECT_EQ(support.mask32, 0x5u);
    EXPECT_EQ(support.mask64, 0x3u);
    EXPECT_EQ(support.count, 4);
}

TEST_F(CapabilityReplyTest, LevelStreamDecodesAllSixtyFourLevels)
{
    std::array<uint8_t, 64> levels{};
    // The step is odd, so these values are all different modulo 256 and a misplaced level shows:
    // 0x81, then 0x9E, with level 5 wrapping to 0x12.
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<uint8_t>(i * 29 + 0x81);
    // The last level fills stream bits 504 to 511. Bit 511 sits alone in the 74th byte, so 0xFF
    // shows a reader that stops one byte early.
    levels[63] = 0xFF;
    simulatedPedal->replyTo(request({0x55}),
                            {vxmSupportReply(0x0FFFFFFF, 0x8000000000000001ull, levelStream(levels), 9)});

    run(CommandRequest(id::supportVxm));

    const auto support = model->getVxmSupport();
    EXPECT_EQ(support.levels, levels);
    EXPECT_EQ(support.mask64, 0x8000000000000001ull);
    EXPECT_EQ(support.mask32, 0x0FFFFFFFu);
    EXPECT_EQ(support.count, 9);
}

TEST_F(CapabilityReplyTest, ASecondReplyReplacesTheLevelsOfTheFirst)
{
    // 0xF0 and 0x01 share no bit: levels merged into the old ones would read 0xF1.
    std::array<uint8_t, 64> high{};
    high.fill(0xF0);
    std::array<uint8_t, 64> low{};
    low.fill(0x01);
    simulatedPedal->replyTo(request({0x55}), {vxmSupportReply(1, 1, levelStream(high), 1)}, 0, 1);
    run(CommandRequest(id::supportVxm));
    simulatedPedal->replyTo(request({0x55}), {vxmSupportReply(1, 1, levelStream(low), 1)}, 0, 1);
    run(CommandRequest(id::supportVxm));

    EXPECT_EQ(model->getVxmSupport().levels, low);
}

TEST_F(DeviceReplyTest, PatchCapabilityKeepsItsLevelsAtZero)
{
    // This reply has no level stream; the count follows the masks directly.
    MidiBytes command{0x47};
    appendU32(command, 0x22);
    appendU64(command, 0x4000000000000000ull);
    command.push_back(9);
    simulatedPedal->replyTo(request({0x48}), {pedal(command)});

    run(CommandRequest(id::supportPatch));

    const auto support = model->getPatchSupport();
    EXPECT_EQ(support.mask32, 0x22u);
    EXPECT_EQ(support.mask64, 0x4000000000000000ull);
    EXPECT_EQ(support.count, 9);
    EXPECT_EQ(support.levels, (std::array<uint8_t, 64>{}));
}

TEST_F(DeviceReplyTest, GlobalDataFillsTempoGlobalFlagsAndTunerSettings)
{
    // After the tempo come the two flags, calibration, tuner mode, its value and the save prompt
    // flag. 250 is 1 * 128 + 122, so it needs both tempo bytes, and the flags differ so that a
    // swap would show.
    MidiBytes command{0x64, 0x09};
    appendU14(command, 250);
    command.insert(command.end(), {1, 0, 5, 1, 3, 1});
    simulatedPedal->replyTo(request({0x64, 0x0A}), {pedal(command)});

    run(CommandRequest(id::fxGlobalData));

    EXPECT_EQ(model->getTempo(), 250);
    EXPECT_TRUE(model->getGlobalFlag1());
    EXPECT_FALSE(model->getGlobalFlag2());
    EXPECT_EQ(model->getTunerCalibration(), 5);
    EXPECT_EQ(model->getTunerMode(), 1);
    EXPECT_EQ(model->getTunerModeValue(), 3);
    EXPECT_TRUE(model->getNoSavePrompt());
}

TEST_F(DeviceReplyTest, ProductInfoFillsCapacityAndWindowAndKeepsTheTunerRowInItsTable)
{
    // 0 and 1 are kept as sent, while 2 and 0x7F are both brought down to 1.
    struct Case
    {
        uint8_t byte3;
        uint32_t stored;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {2, 1}, {0x7F, 1}})
    {
        SCOPED_TRACE("byte " + std::to_string(c.byte3));
        MidiBytes command{0x64, 0x10};
        appendU14(command, 1000);
        command.insert(command.end(), {9, 4, c.byte3});
        const int script = simulatedPedal->replyTo(request({0x64, 0x11}), {pedal(command)});

        run(CommandRequest(id::fxProductInfo));

        EXPECT_EQ(model->getDspCapacity(), 1000);
        EXPECT_EQ(model->getEffectWindowWidth(), 4);
        EXPECT_EQ(model->getProductByte3(), c.stored);
        // Removed so that the next case's answer to the same request is the one used.
        simulatedPedal->removeScript(script);
    }
}

TEST_F(DeviceReplyTest, TunerMessagesFillTheTunerAndNotifyOnTheirThreads)
{
    const MidiBytes enter = pedal({0x64, 0x0B});
    const MidiBytes leave = pedal({0x64, 0x0C});

    // The note is stored without a notification, so it goes before the meter byte that sets one
    // off. Entering and one meter byte make the two events awaited first; the second meter byte
    // and leaving bring them to four.
    simulatedPedal->sendUnsolicited(enter);
    simulatedPedal->sendUnsolicited({0xB0, 0x62, 3});
    simulatedPedal->sendUnsolicited({0xB0, 0x63, 9});
    // Waiting here keeps the second round from overwriting note 3 and meter 9 before they are
    // checked.
    ASSERT_TRUE(delegate.waitFor("tunerChanged", 2));
    EXPECT_EQ(model->getTunerNote(), 3);
    EXPECT_EQ(model->getTunerMeter(), 9);

    // The listeners match again after each message.
    simulatedPedal->sendUnsolicited({0xB0, 0x62, 0x40});
    simulatedPedal->sendUnsolicited({0xB0, 0x63, 7});
    simulatedPedal->sendUnsolicited(leave);
    ASSERT_TRUE(delegate.waitFor("tunerChanged", 4));
    EXPECT_EQ(model->getTunerNote(), PX::tunerNoNote) << "a note past the name table shows no note";
    EXPECT_EQ(model->getTunerMeter(), 7);

    const auto events = delegate.events("tunerChanged");
    ASSERT_EQ(events.size(), 4u);
    // Meter events come from threads of their own, so their order against the others is not fixed;
    // they are sorted by kind and counted.
    std::vector<int> entered, data, left;
    for (const auto& e : events)
    {
        if (e.value == TunerChange::data)
            EXPECT_TRUE(isNewThread(e.thread)) << "meter data goes out on a thread of its own";
        else
            EXPECT_EQ(e.thread, inputThread());
        (e.value == TunerChange::entered ? entered : e.value == TunerChange::left ? left : data).push_back(e.value);
    }
    EXPECT_EQ(entered.size(), 1u);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(data.size(), 2u) << "only the meter byte notifies, not the note";
}

// Replies cut short: the readers refuse to read past the message, the model keeps its values and the
// command records why.
TEST_F(DeviceReplyTest, ShortRepliesRaiseTheRangeErrorAndChangeNothing)
{
    // One model serves all the cases, which works because each predicate looks only at values its
    // own command fills.
    struct Case
    {
        std::string name;
        uint64_t command;
        MidiBytes requestBytes;
        MidiBytes reply;
        std::function<bool(const testkit::ModelUnderTest&)> unchanged;
    };

    // The masks and all 74 stream bytes are there and differ from the defaults, so storing them
    // before the whole reply has been read would show.
    MidiBytes shortVxm{0x54};
    appendU32(shortVxm, 1);
    appendU64(shortVxm, 1);
    shortVxm.insert(shortVxm.end(), 74, 0x7F); // the count byte is missing

    MidiBytes shortPatch{0x47};
    appendU32(shortPatch, 1);
    appendU64(shortPatch, 1); // no count

    MidiBytes shortGlobal{0x64, 0x09};
    appendU14(shortGlobal, 200);
    shortGlobal.insert(shortGlobal.end(), {1, 1, 5, 1, 3}); // one byte short

    // In the product info reply capacity and width are complete and only the last byte is missing,
    // yet neither may be stored.
    const std::vector<Case> cases{
        {"Support VXM",
         id::supportVxm,
         {0x55},
         pedal(shortVxm),
         [](const testkit::ModelUnderTest& m) { return m.getVxmSupport() == CompatibilityInfo{}; }},
        {"Support Patch",
         id::supportPatch,
         {0x48},
         pedal(shortPatch),
         [](const testkit::ModelUnderTest& m) { return m.getPatchSupport() == CompatibilityInfo{}; }},
        {"FX Global Data",
         id::fxGlobalData,
         {0x64, 0x0A},
         pedal(shortGlobal),
         [](const testkit::ModelUnderTest& m) { return m.getTempo() == 0 && !m.getGlobalFlag1(); }},
        {"FX Product Info",
         id::fxProductInfo,
         {0x64, 0x11},
         pedal({0x64, 0x10, 0x10, 0x07, 9, 4}),
         [](const testkit::ModelUnderTest& m) { return m.getDspCapacity() == 0 && m.getEffectWindowWidth() == 0; }},
        {"FFS Space",
         id::ffsSpace,
         {0x60, 0x29},
         fileData(0x29, {0, 0, 1, 2, 3, 4, 5, 6, 7}),
         [](const testkit::ModelUnderTest& m) { return m.getFsTotalBytes() == 0 && m.getFsFreeBytes() == 0; }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int script = simulatedPedal->replyTo(request(c.requestBytes), {c.reply});
        const int status = simulatedPedal->replyTo(request({0x60, 0x05}), {fileStatus(0)});
        // Clears what earlier runs left, so the last error read below belongs to this run.
        command(c.command).clearErrors();

        try
        {
            run(CommandRequest(c.command));
        }
        catch (const std::runtime_error&)
        {
            // Whether the command ends in Error is the handler's to say; the model must be untouched.
        }

        EXPECT_TRUE(c.unchanged(*model));
        const auto errors = command(c.command).getErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("ERROR: Fetching"), std::string::npos) << errors.back();
        simulatedPedal->removeScript(script);
        simulatedPedal->removeScript(status);
    }
}
} // namespace
} // namespace replytest
