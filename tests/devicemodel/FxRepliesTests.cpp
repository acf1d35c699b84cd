/*
 * Scripts the simulated pedal with replies to 0x64 requests, sends the matching command and checks
 * what the device model stored. Three groups share this pattern: display texts, module parameter
 * descriptions and the dump of the edited patch. Replies are built byte by byte with small
 * helpers, so a test states the wire content and the expected model state side by side. A script
 * has to be in place before run() sends the request it answers. Effects that arrive after run()
 * returns, such as a module load or a text refresh, are waited for.
 */
#include "tests/devicemodel/DeviceReplyFixture.h"

#include "devicemodel/PatchData.h"
#include "standins/PatchFixtures.h"

#include <stdexcept>

namespace replytest
{
namespace
{
namespace id = PXCommandId;

// Shared by the tests that script display texts and by those that count how often texts were asked
// for. It matches whichever slot the request names: slot 0 and slot 4 are both answered through
// it.
const MessagePattern displayRequest = request({0x64, 0x02});

// One entry of a display reply. On the wire it takes 14 bytes: slot, param, flags, a zero byte and
// ten text bytes.
struct DisplayEntryBytes
{
    uint8_t slot;
    uint8_t param;
    uint8_t flags;
    MidiBytes text; // up to 10 bytes
};

// Joins the entries behind the command bytes 0x64 0x01 in the order given, without a count. Two
// entries make 2 + 2 * 14 = 30 bytes before pedal() wraps them.
MidiBytes displayReply(const std::vector<DisplayEntryBytes>& entries)
{
    MidiBytes command{0x64, 0x01};
    for (const auto& e : entries)
    {
        command.insert(command.end(), {e.slot, e.param, e.flags, 0});
        MidiBytes text = e.text;
        // The text field has a fixed width, so a short text is filled with zeros: "GAIN" becomes
        // four letters and six zeros. A text over ten bytes would lose its end here.
        text.resize(10, 0);
        command.insert(command.end(), text.begin(), text.end());
    }
    return pedal(command);
}

// Copies the characters without a terminator. An empty string gives no bytes, which displayReply
// turns into ten zeros.
MidiBytes text(const std::string& s)
{
    return MidiBytes(s.begin(), s.end());
}

// Names the same slot in both parameters, so one slot is requested. The scripted replies may still
// hold entries for other slots, because the model files each entry under the slot in the entry
// itself.
CommandRequest displayRequestFor(uint8_t slot)
{
    CommandRequest r(id::fxDisplayParam);
    r.params[1] = slot;
    r.params[2] = slot;
    r.noCoalesce = true;
    return r;
}

// Effects A (two slots), B and C in slots 0 to 3; slot 4 holds the looper (patch parameter 5).
DevicePatch patchWithLooper(const std::string& name)
{
    DevicePatch patch;
    patch.name = name;
    patch.slotCount = 5;
    patch.effectIds = {0x01000010, 1, 0x02000020, 0x03000030, 0x04000040};
    // Five ids but four slot records: the first effect covers ids 0 and 1 through extraSlot. From
    // there on the record index is one behind the pedal's slot number, so pedal slot 2 is
    // slots[1].
    patch.slots.resize(4);
    patch.slots[0].effectId = 0x01000010;
    patch.slots[0].extraSlot = 1;
    patch.slots[1].effectId = 0x02000020;
    patch.slots[1].on = 1;
    patch.slots[2].effectId = 0x03000030;
    patch.slots[3].effectId = 0x04000040;
    // A bit mask by slot: bit 4 is set, value 16, which marks slot 4 as the looper.
    patch.params[5] = 1u << 4;
    return patch;
}

// Covers how one text is split into label, value text, note code and multiplier. Slot 0 holds the
// label and the entries that are dropped; slot 1 holds one entry per case.
TEST_F(DeviceReplyTest, DisplayTextsFillLabelsValuesAndTempoNotes)
{
    struct Case
    {
        std::string name;
        MidiBytes bytes;
        uint32_t noteCode;
        uint8_t multiplier;
    };
    // The note code folds the leading bytes in base 256 up to the multiplier: {24, 'A', 'B'} gives
    // (24 * 256 + 65) * 256 + 66 = 1589570. At most four bytes are folded. The digits after 'x'
    // form the multiplier with blanks skipped, so "x3 9" reads as 39, and it is kept in one byte,
    // so 300 becomes 300 - 256 = 44. A text that starts with a digit has no note code.
    const std::vector<Case> cases{
        {"plain number", text("12"), 0, 0},
        {"note alone", {22}, 22, 0},
        {"note times three", {23, 'x', '3'}, 23, 3},
        {"note of three characters", {24, 'A', 'B'}, (24u * 256 + 'A') * 256 + 'B', 0},
        {"blank before the multiplier", {25, ' ', 'x', '1', '2'}, 25, 12},
        {"blank inside the multiplier", {23, 'x', '3', ' ', '9'}, 23, 39},
        {"character then multiplier", {23, 'A', 'x', '4', ' '}, 23u * 256 + 'A', 4},
        {"multiplier cut to a byte", {26, 'x', '3', '0', '0'}, 26, static_cast<uint8_t>(300)},
        {"fifth byte ends on x", {26, 'B', 'C', 'D', 'x', 'E'}, ((26u * 256 + 'B') * 256 + 'C') * 256 + 'D', 0},
    };

    // Flags 0x0B has bits 0, 1 and 3 set. Its text is stored as the label and leaves the value
    // text empty, while the entries with flags 0 in slot 1 are stored as value text.
    std::vector<DisplayEntryBytes> entries{{0, 2, 0x0B, text("GAIN")}, {0, 1, 0, text("IGNORED")}, {0, 9, 0, {}}};
    // Numbering starts at 2 because parameter 0 carries the on/off or looper text and parameter 1
    // is dropped. The nine cases take parameters 2 to 10.
    for (size_t i = 0; i < cases.size(); ++i)
        entries.push_back({1, static_cast<uint8_t>(2 + i), 0, cases[i].bytes});
    simulatedPedal->replyTo(displayRequest, {displayReply(entries)});

    run(displayRequestFor(0));

    const auto table = model->getDisplayTableCopy();
    // The table reaches to the highest slot in the reply, so slot 1 gives two rows although the
    // request named slot 0.
    ASSERT_EQ(table.size(), 2u);
    ASSERT_EQ(table[0].params.size(), 1u) << "parameter 1 and an empty text store nothing";
    EXPECT_EQ(table[0].params[0].label, "GAIN");
    EXPECT_EQ(table[0].params[0].text, "");
    EXPECT_TRUE(table[0].params[0].flag1);
    EXPECT_FALSE(table[0].params[0].flag2);
    EXPECT_TRUE(table[0].params[0].flag3);

    ASSERT_EQ(table[1].params.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const auto& param = table[1].params[i];
        // The stored text keeps the note byte and a trailing blank but not the zero padding, so it
        // equals the case's bytes as they were before displayReply padded them.
        auto expectedText = std::string(cases[i].bytes.begin(), cases[i].bytes.end());
        EXPECT_EQ(param.text, expectedText);
        EXPECT_EQ(param.noteCode, cases[i].noteCode);
        EXPECT_EQ(param.multiplier, cases[i].multiplier);
        // The entries of slot 1 are sent with flags 0, so here flag1 comes from the note code and
        // not from the flags byte.
        EXPECT_EQ(param.flag1, cases[i].noteCode != 0);
        EXPECT_EQ(param.label, "");
    }
    EXPECT_TRUE(delegate.events("displayParamsChanged").empty()) << "this request did not ask to notify";
}

// Parameter 0 of the looper slot is read as a state name instead of an on/off switch. The patch
// must be selected first, since its looper mask is what tells the two apart.
TEST_F(DeviceReplyTest, LooperTextsSetTheLooperState)
{
    model->setPatches({patchWithLooper("LOOP")}, 0);
    struct Case
    {
        std::string text;
        uint32_t state;
    };
    // The order matters. "BOGUS" follows "STOP" and expects the same 8, which shows that an
    // unknown text leaves the state alone. The blank and the empty text come after 3 and 4 and
    // expect 1, so they do set a state.
    const std::vector<Case> cases{{"REC", 3},    {" ", 1},        {"PLAY", 4},   {"", 1},
                                  {"ODUB", 5},   {"STOP", 8},     {"BOGUS", 8},  {"PRECOUNT", 2},
                                  {"FINISH", 6}, {"FADE OUT", 7}, {"NO_DATA", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("text '" + c.text + "'");
        const int script = simulatedPedal->replyTo(displayRequest, {displayReply({{4, 0, 0, text(c.text)}})});
        run(displayRequestFor(4));
        const auto table = model->getDisplayTableCopy();
        ASSERT_GT(table.size(), 4u);
        EXPECT_EQ(table[4].looperState, c.state);
        // Each case adds its own reply to the same request, so the old one is taken away before
        // the next is added.
        simulatedPedal->removeScript(script);
    }
}

// Maps pedal slots to slot records: 0 and 1 go to the two switches of slots[0], 2 to slots[1], 3
// to slots[2]. slots[1] starts switched on, so its "0" is a visible change, and "7" shows that a
// number other than 1 also counts as on.
TEST_F(DeviceReplyTest, OnOffTextsSwitchTheSelectedPatchsEffects)
{
    model->setPatches({patchWithLooper("LIVE")}, 0);
    simulatedPedal->replyTo(displayRequest, {displayReply({{0, 0, 0, text("1")},
                                                           {1, 0, 0, text("1")},
                                                           {2, 0, 0, text("0")},
                                                           {3, 0, 0, text("7")},
                                                           {8, 0, 0, text("1")}})});

    run(displayRequestFor(0));

    const auto patch = model->getSelectedPatch();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->slots[0].on, 1);
    EXPECT_EQ(patch->slots[0].secondOn, 1) << "slot 1 is the second slot of the first effect";
    EXPECT_EQ(patch->slots[1].on, 0);
    EXPECT_EQ(patch->slots[2].on, 1);
    EXPECT_EQ(patch->slots[3].on, 0) << "slot 8 lies outside the patch's ids";
    EXPECT_TRUE(model->isPatchesStable());
}

TEST_F(DeviceReplyTest, OnOffTextsWithoutASelectedPatchChangeNothing)
{
    // Index 3 with a single patch in the list leaves no patch selected. Without one there is no
    // looper mask either, so "STOP" for slot 4 leaves the state at 0, though the table still grows
    // to hold that slot.
    model->setPatches({patchWithLooper("LIVE")}, 3);
    simulatedPedal->replyTo(displayRequest, {displayReply({{1, 0, 0, text("1")}, {4, 0, 0, text("STOP")}})});

    run(displayRequestFor(0));

    const auto patches = model->getPatchesCopy();
    EXPECT_EQ(patches[0].slots[0].secondOn, 0);
    const auto table = model->getDisplayTableCopy();
    ASSERT_GT(table.size(), 4u);
    EXPECT_EQ(table[4].looperState, 0u);
}

// Adds the replies of the parameter description exchange: the pedal acknowledges 0x64 0x04, then
// answers each 0x64 0x05 with one module until 0x64 0x07 ends the series.
struct ParamInfoTest : DeviceReplyTest
{
    // Builds one module description: a 14-byte name, 16 info bytes, one more info byte and then a
    // record of four numbers per entry of maxima. The numbers are derived from the index, so a
    // shifted or swapped field shows up in the checks.
    static MidiBytes description(const std::string& name, uint8_t infoSeed, const std::vector<uint32_t>& maxima)
    {
        MidiBytes command{0x64, 0x06};
        MidiBytes field(name.begin(), name.end());
        field.resize(14, 0);
        command.insert(command.end(), field.begin(), field.end());
        // Counts up from the seed, so seed 10 gives 10 to 25. The mask keeps the bytes within the
        // seven bits allowed inside a SysEx message; the seed itself is appended unmasked below
        // and has to stay under 0x80.
        for (uint8_t i = 0; i < 16; ++i)
            command.push_back(static_cast<uint8_t>((infoSeed + i) & 0x7F));
        command.push_back(infoSeed);
        for (size_t i = 0; i < maxima.size(); ++i)
        {
            appendU14(command, maxima[i]);
            appendU14(command, static_cast<uint32_t>(i));
            appendU14(command, maxima[i] / 2);
            // Passes 16 bits from the second index on: index 1 gives 0x8000, index 3 gives
            // 0x18000. A reader that dropped the high part would fail on the latter.
            appendU32(command, 0x8000u * static_cast<uint32_t>(i));
        }
        return pedal(command);
    }

    void scriptDescriptions(const std::vector<MidiBytes>& descriptions)
    {
        simulatedPedal->replyTo(request({0x64, 0x04}), {pedalwire::acknowledge(0)});
        simulatedPedal->replyTo(request({0x64, 0x05}), {pedal({0x64, 0x07})}, 0, 1);
        // The script added last answers first, and each answers once. Adding the end marker first
        // and the descriptions backwards makes the pedal send them in the order of the argument,
        // then the end.
        for (auto d = descriptions.rbegin(); d != descriptions.rend(); ++d)
            simulatedPedal->replyTo(request({0x64, 0x05}), {*d}, 0, 1);
    }

    size_t countInEffects(const std::string& baseName)
    {
        size_t count = 0;
        for (auto* e : model->getEffectsCopy().effects)
            if (VxmEffect::baseNameOf(e->fileName) == baseName)
                ++count;
        return count;
    }
};

TEST_F(ParamInfoTest, DescriptionsOfThreeModulesFillTheKnownOnesAndSkipTheBypass)
{
    auto* delay = model->addModuleOnDevice("PIDELAY.VX2", 0x05000001);
    auto* chorus = model->addModuleOnDevice("PICHORUS.VX2", 0x06000002);
    // Both counts are taken after the two known modules were added, so a record made for the
    // bypass would show as a difference.
    const size_t poolBefore = VxmEffectList::getPoolSize();
    const size_t effectsBefore = model->getEffectsCopy().effects.size();

    scriptDescriptions({description("BYPASS.VX2", 1, {1, 2}), description("PIDELAY.VX2", 10, {9, 100, 200, 300}),
                        description("PICHORUS.VX2", 20, {9, 50})});

    run(CommandRequest(id::fxParamInfo));

    // Three descriptions and the end marker take four requests.
    EXPECT_EQ(simulatedPedal->countReceived(request({0x64, 0x05})), 4u);
    EXPECT_EQ(VxmEffectList::getPoolSize(), poolBefore) << "no record for the bypass";
    EXPECT_EQ(model->getEffectsCopy().effects.size(), effectsBefore);

    model->withModel(
        [&]
        {
            EXPECT_EQ(delay->deviceInfo[0], 10);
            EXPECT_EQ(delay->deviceInfo[15], 25);
            EXPECT_EQ(delay->deviceInfoByte, 10);
            // Four maxima were sent and the first is skipped, so deviceParams[0] holds index 1:
            // maximum 100, value2 1, value3 100 / 2 = 50.
            ASSERT_EQ(delay->deviceParams.size(), 3u) << "the first record is not a parameter";
            EXPECT_EQ(delay->deviceParams[0].maxValue, 100);
            EXPECT_EQ(delay->deviceParams[0].value2, 1);
            EXPECT_EQ(delay->deviceParams[0].value3, 50);
            EXPECT_EQ(delay->deviceParams[0].flags, 0x8000u);
            EXPECT_EQ(delay->deviceParams[2].maxValue, 300);
            EXPECT_EQ(delay->deviceParams[2].flags, 0x18000u);
            ASSERT_EQ(chorus->deviceParams.size(), 1u);
            EXPECT_EQ(chorus->deviceParams[0].maxValue, 50);
            EXPECT_EQ(chorus->deviceInfoByte, 20);
        });
}

// A description of a module the model does not know creates a record and starts its load.
// Describing it again, or finding it later with a version, must return to that same record and not
// add a second.
TEST_F(ParamInfoTest, AnUnknownModuleGetsOneRecordThatTheModuleListTakesOver)
{
    scriptDescriptions({description("PINEWFX.VX2", 3, {1, 2, 3})});
    run(CommandRequest(id::fxParamInfo));

    ASSERT_EQ(countInEffects("PINEWFX"), 1u);
    VxmEffect* made = nullptr;
    for (auto* e : model->getEffectsCopy().effects)
        if (e->fileName == "PINEWFX.VX2")
            made = e;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->deviceStatus, VxmEffect::OnDevice);
    ASSERT_TRUE(testkit::waitUntil([&] { return made->isLoaded(); }, 5000)) << "its load was started";

    // The next editor entry describes it again; the list read then finds it with its version.
    scriptDescriptions({description("PINEWFX.VX2", 3, {1, 2, 3})});
    run(CommandRequest(id::fxParamInfo));
    EXPECT_EQ(countInEffects("PINEWFX"), 1u);

    // The record made from the description is reused by pointer, and the call fills in its
    // version.
    EXPECT_EQ(model->findOrCreateModule("PINEWFX.VX2", 10203), made);
    EXPECT_EQ(made->version, 10203u);
    EXPECT_EQ(countInEffects("PINEWFX"), 1u);
}

// A name with a path in it and an empty name are both refused, yet the series goes on: two
// descriptions and the end marker still make three requests.
TEST_F(ParamInfoTest, AModuleNameThatIsNoPlainFileNameMakesNoRecord)
{
    const size_t poolBefore = VxmEffectList::getPoolSize();
    scriptDescriptions({description("../UP.VX2", 3, {1}), description("", 3, {1})});

    run(CommandRequest(id::fxParamInfo));

    EXPECT_EQ(VxmEffectList::getPoolSize(), poolBefore);
    EXPECT_EQ(simulatedPedal->countReceived(request({0x64, 0x05})), 3u);
}

// Starts each test with a selected two-slot patch named OLDNAME and an answer for display
// requests, so a dump can be told from the old state by name and by slot count.
struct EditDumpTest : DeviceReplyTest
{
    // The length and the checksum are taken over the raw block, not over the packed bytes sent
    // between them. The flag decides whether the editing patch follows the dump.
    static MidiBytes dump(uint8_t flag, const juce::MemoryBlock& block)
    {
        const MidiBytes raw(static_cast<const uint8_t*>(block.getData()),
                            static_cast<const uint8_t*>(block.getData()) + block.getSize());
        MidiBytes command{0x64, 0x12, flag};
        appendU14(command, static_cast<uint32_t>(raw.size()));
        const auto packed = pack(raw);
        command.insert(command.end(), packed.begin(), packed.end());
        appendU32(command, crc(raw));
        return pedal(command);
    }

    void SetUp() override
    {
        DeviceReplyTest::SetUp();
        DevicePatch selected;
        selected.name = "OLDNAME";
        selected.slotCount = 2;
        model->setPatches({selected}, 0);
        simulatedPedal->replyTo(displayRequest, {displayReply({{0, 2, 0, text("5")}})});
    }

    juce::MemoryBlock newBlock()
    {
        standins::PatchDescription description;
        description.name = "NEWNAME";
        description.englishComment = "fresh";
        // Three effects against the old patch's two slots: three text requests afterwards prove
        // that the refresh went by the new patch.
        description.effectIds = {0x01000010, 0x02000020, 0x03000030};
        return standins::buildPatchBlock(description);
    }
};

TEST_F(EditDumpTest, TheDumpReplacesTheSelectedPatchThenRefreshesTextsAndRevertsTheEditor)
{
    simulatedPedal->replyTo(request({0x64, 0x13}), {dump(1, newBlock())});

    run(CommandRequest(id::fxEditPatchDump));

    EXPECT_EQ(model->getSelectedPatch()->name, "NEWNAME");
    EXPECT_EQ(model->getSelectedPatch()->slotCount, 3u);
    // The pedal is told the dump arrived, then asked for the texts of every slot of the new patch.
    ASSERT_TRUE(simulatedPedal->waitForMessage(MessagePattern::exactly(pedalwire::acknowledge(0))).has_value());
    // The refresh goes on after run() returns, so the test waits for one request per slot of the
    // new patch.
    ASSERT_TRUE(testkit::waitUntil([&] { return received(displayRequest).size() == 3; }));
    ASSERT_TRUE(testkit::waitUntil([&] { return model->getEditingPatchCopy().name == "NEWNAME"; }));
    EXPECT_TRUE(delegate.events("displayParamsChanged").empty());
}

// With flag 0 the selected patch is still replaced and its texts are still fetched, but the
// editing patch keeps its empty name.
TEST_F(EditDumpTest, AFlagOfZeroLeavesTheEditingPatch)
{
    simulatedPedal->replyTo(request({0x64, 0x13}), {dump(0, newBlock())});

    run(CommandRequest(id::fxEditPatchDump));

    ASSERT_TRUE(testkit::waitUntil([&] { return received(displayRequest).size() == 3; }));
    EXPECT_EQ(model->getSelectedPatch()->name, "NEWNAME");
    EXPECT_EQ(model->getEditingPatchCopy().name, "");
}

TEST_F(EditDumpTest, ADumpCutBeforeItsChecksumLeavesThePatch)
{
    // After the length field come two bytes and no checksum, so the block cannot be complete.
    simulatedPedal->replyTo(request({0x64, 0x13}), {pedal({0x64, 0x12, 1, 0x10, 0x00, 0x01, 0x02})});

    run(CommandRequest(id::fxEditPatchDump));

    EXPECT_EQ(model->getSelectedPatch()->name, "OLDNAME");
    const auto errors = command(id::fxEditPatchDump).getErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("ERROR: Fetching DATA"), std::string::npos);
    // Gives a refresh that was started by mistake 50 ms to show up before its absence is checked.
    testkit::pumpMessagesFor(50);
    EXPECT_TRUE(received(displayRequest).empty());
}
} // namespace
} // namespace replytest
