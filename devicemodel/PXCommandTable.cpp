/*
 * Describes the pedal protocol as a static table and turns each row into a command registered with
 * the device's command manager. A row gives template numbers, a handler kind and flags.
 * Registration resolves the numbers into messages, binds the handler to this PX object, adjusts
 * the flags and files the command as a request or a listener. Other code then refers to a command
 * by its id alone, so its row must be registered before the id is used. Parameter edits get extra
 * settings for merging and for pacing by the pedal's echo.
 */
#include "devicemodel/PX.h"

#include "devicelink/ProtocolTemplates.h"

#include <vector>

namespace
{
// Names the PX member that receives a command's replies. The table is static and knows no PX
// object, so it holds only this choice, and registerCommands() binds the real member function.
enum class Handler
{
    // No callback is bound. A caller that cares about the outcome reads the reply itself, as
    // executeChecked() does for the status of Enter Async mode.
    none,
    device,     // PX::commandReceived
    fileSystem, // PX::filesystemCommandReceived
    fx,         // PX::fxCommandReceived
    patch       // PX::patchCommandReceived
};

// Decides which of the manager's two lists a row joins. Listener rows have an empty request list
// because they only wait for messages the pedal sends unasked.
enum class List
{
    request,
    listener
};

// One command as plain data. The request and reply lists keep protocol order but need not be
// equally long: FX Param Info has two requests and three replies, Patch Get Selected one request
// and three replies.
struct Row
{
    // Callers pick a command by this value, so it must be unique even where rows send the same
    // template. Patch Param Scroll and Patch Param Change both send template 50 and differ only in
    // id, replies and flags.
    uint64_t id;
    // Ends up in error texts, for example "ERROR in command response : Patch Load - ...".
    const char* name;
    std::vector<int> requests; // template numbers
    std::vector<int> replies;
    Handler handler;
    List list;
    // Has an effect only on commands that expect a reply; the tuner rows, which expect none, keep
    // what their constructor chose.
    bool stepwise;
    int32_t reMatchIndex;
};

constexpr bool stepwise = true;
constexpr bool backToBack = false;
// Negative, so it can't collide with a real index. Handler::none is a scoped enumerator and stays
// distinct from this constant.
constexpr int32_t none = -1;
// Patch Param Edit and FX Display Param must carry the same number, since merging display requests
// past edits relies on both being in one group.
constexpr uint8_t editMergeGroup = 1;

// A parameter message from the pedal for the module and parameter that the edit sent:
// 52 dd 6E 64 03 origin module param value.
bool isEchoOfEdit(const juce::MidiMessage& sent, const juce::MidiMessage& heard)
{
    // JUCE's data size leaves out the F0 and F7 framing bytes, so eight bytes are just enough for
    // the highest index read below, 7.
    if (!sent.isSysEx() || !heard.isSysEx() || sent.getSysExDataSize() < 8 || heard.getSysExDataSize() < 8)
        return false;
    const auto* s = sent.getSysExData();
    const auto* h = heard.getSysExData();
    // The device byte h[1], the origin h[5] and the value bytes are left out on purpose. After an
    // edit of module 2, parameter 5, a message for 2 and 5 matches even with another value, while
    // one for 2 and 6 doesn't.
    return h[0] == s[0] && h[2] == s[2] && h[3] == 0x64 && h[4] == 0x03 && h[6] == s[6] && h[7] == s[7];
}

// The protocol's commands in registration order; listeners are tried in this order.
const std::vector<Row>& commandTable()
{
    namespace id = PXCommandId;
    // clang-format off
    static const std::vector<Row> rows{
        {id::identity, "Identity", {1}, {2}, Handler::device, List::request, stepwise, none},
        {id::enterAsyncMode, "Enter Async mode", {3}, {0}, Handler::none, List::request, stepwise, none},
        {id::enterSyncMode, "Enter Sync mode", {5}, {0}, Handler::none, List::request, stepwise, none},
        {id::exitAsyncMode, "Exit Async mode", {4}, {0}, Handler::none, List::request, stepwise, none},
        {id::exitSyncMode, "Exit Sync mode", {6}, {0}, Handler::none, List::request, stepwise, none},
        {id::enableAudio, "Enable Audio", {8}, {0}, Handler::none, List::request, stepwise, none},
        {id::disableAudio, "Disable Audio", {7}, {0}, Handler::none, List::request, stepwise, none},
        {id::supportVxm, "Support VXM", {11}, {12}, Handler::device, List::request, stepwise, none},
        {id::supportPatch, "Support Patch", {13}, {14}, Handler::device, List::request, stepwise, none},
        {id::enableUi, "Enable UI", {10}, {0}, Handler::none, List::request, stepwise, none},
        {id::disableUi, "Disable UI", {9}, {0}, Handler::none, List::request, stepwise, none},
        {id::ffsInfoRead, "FFS InfoRead", {18, 15}, {17, 16}, Handler::fileSystem, List::request, stepwise, none},
        {id::ffsGetDescriptor, "FFS GetDescriptor", {19, 15}, {17, 16}, Handler::fileSystem, List::request, stepwise,
         none},
        {id::ffsFind, "FFS Find", {20, 15, 21}, {17, 16, 16}, Handler::fileSystem, List::request, stepwise, 1},
        {id::ffsRead, "FFS Read", {22, 15, 23, 15, 25}, {17, 16, 17, 16, 16}, Handler::fileSystem, List::request,
         stepwise, 3},
        {id::ffsSpace, "FFS Space", {26, 15}, {17, 16}, Handler::fileSystem, List::request, stepwise, none},
        {id::ffsUnlink, "FFS Unlink", {27}, {16}, Handler::none, List::request, stepwise, none},
        {id::ffsWrite, "FFS Write", {22, 15, 24, 15, 25}, {17, 16, 17, 16, 16}, Handler::fileSystem, List::request,
         stepwise, 1},
        {id::ffsFlush, "FFS Flush", {28}, {15}, Handler::none, List::request, stepwise, none},
        {id::fxProductInfo, "FX Product Info", {29}, {30}, Handler::fx, List::request, stepwise, none},
        {id::fxParamInfo, "FX Param Info", {31, 33}, {0, 34, 32}, Handler::fx, List::request, stepwise, 2},
        {id::fxGlobalData, "FX Global Data", {35}, {36}, Handler::fx, List::request, stepwise, none},
        {id::fxEditPatchDump, "FX Edit Patch Dump", {37, 0}, {38}, Handler::fx, List::request, stepwise, none},
        {id::fxDisplayParam, "FX Display Param", {39}, {40}, Handler::fx, List::request, stepwise, none},
        {id::patchInfo, "Patch Info", {41}, {42}, Handler::patch, List::request, stepwise, none},
        {id::patchLoad, "Patch Load", {43}, {44}, Handler::patch, List::request, stepwise, none},
        {id::patchWrite, "Patch Write", {7, 44, 8}, {0, 0, 0}, Handler::patch, List::request, stepwise, 2},
        {id::patchWriteOnly, "Patch Write Only", {44}, {0}, Handler::patch, List::request, stepwise, none},
        {id::patchImportClipboard, "Patch Import Clipboard", {9, 44, 10}, {0, 0, 0}, Handler::patch, List::request,
         stepwise, none},
        {id::patchSelect, "Patch Select", {45}, {0}, Handler::none, List::request, stepwise, none},
        {id::patchGetSelected, "Patch Get Selected", {46}, {47, 48, 49}, Handler::patch, List::request, stepwise,
         none},
        {id::patchSelectEditor, "Patch Select Editor", {47, 48, 49}, {47, 48, 49}, Handler::patch, List::request,
         backToBack, none},
        {id::patchParamChange, "Patch Param Change", {50}, {38}, Handler::patch, List::request, stepwise, none},
        {id::patchParamChangeListen, "Patch Param Change Listen", {}, {50}, Handler::patch, List::listener, stepwise,
         none},
        {id::patchParamTypeChange, "Patch Param Type Change", {50, 50}, {38}, Handler::patch, List::request,
         backToBack, none},
        {id::patchParamScroll, "Patch Param Scroll", {50}, {50}, Handler::patch, List::request, stepwise, none},
        {id::patchParamEdit, "Patch Param Edit", {50, 50}, {}, Handler::patch, List::request, backToBack, none},
        {id::patchChangeListen, "Patch Change Listen", {}, {38}, Handler::patch, List::listener, stepwise, none},
        {id::patchSelectionListen, "Patch Selection Listen", {}, {47, 48, 49}, Handler::patch, List::listener,
         stepwise, none},
        {id::patchSave, "Patch Save", {51}, {44, 47, 48, 49}, Handler::patch, List::request, stepwise, none},
        {id::patchDump, "Patch Dump", {}, {44}, Handler::patch, List::listener, stepwise, none},
        {id::enterTuner, "Enter Tuner", {52}, {}, Handler::none, List::request, backToBack, none},
        {id::leaveTuner, "Leave Tuner", {53}, {}, Handler::none, List::request, backToBack, none},
        {id::enterTunerListener, "Enter Tuner Listener", {}, {52}, Handler::device, List::listener, stepwise, none},
        {id::leaveTunerListener, "Leave Tuner Listener", {}, {53}, Handler::device, List::listener, stepwise, none},
        {id::tunerDataLsb, "Tuner Data LSB", {}, {54}, Handler::device, List::listener, stepwise, none},
        {id::tunerDataMsb, "Tuner Data MSB", {}, {55}, Handler::device, List::listener, stepwise, none},
    };
    // clang-format on
    return rows;
}

// Keeps order and repeats, since position carries the sequence: {22, 15, 23, 15, 25} gives five
// messages with template 15 in it twice. An empty list gives an empty result.
std::vector<SysExMessage> templates(const std::vector<int>& numbers)
{
    std::vector<SysExMessage> result;
    result.reserve(numbers.size());
    for (int number : numbers)
        result.push_back(protocolTemplate(number));
    return result;
}
} // namespace

void PX::registerCommands()
{
    auto& manager = getCommandManager();

    for (const auto& row : commandTable())
    {
        // Stays empty for Handler::none, and the command is then built with that empty handler.
        Command::Handler handler;
        // There is no default case, so a new Handler value needs its own case here or its commands
        // are registered without a callback.
        switch (row.handler)
        {
        case Handler::none:
            break;
        case Handler::device:
            handler = bindHandler(&PX::commandReceived);
            break;
        case Handler::fileSystem:
            handler = bindHandler(&PX::filesystemCommandReceived);
            break;
        case Handler::fx:
            handler = bindHandler(&PX::fxCommandReceived);
            break;
        case Handler::patch:
            handler = bindHandler(&PX::patchCommandReceived);
            break;
        }

        // False for two or more requests and also for none, so listener rows always take the list
        // constructor below.
        const bool single = row.requests.size() == 1;
        // Three shapes. Identity, one request and one reply, takes the first; Enter Tuner, one
        // request and no reply, the second. Everything else passes lists: Patch Get Selected with
        // three replies, Patch Param Edit with two requests and no reply, and the listeners with
        // no request.
        auto command = single && row.replies.size() == 1 ? Command(row.name, row.id, protocolTemplate(row.requests[0]),
                                                                   protocolTemplate(row.replies[0]), handler)
                       : single && row.replies.empty()
                           ? Command(row.name, row.id, protocolTemplate(row.requests[0]), handler)
                           : Command(row.name, row.id, templates(row.requests), templates(row.replies), handler);

        // Only the two back-to-back commands that do expect replies need their flag changed; the
        // constructors already settle the commands without replies.
        if (!command.noReplyExpected)
            command.stepwise = row.stepwise;
        // Set for every row, unlike the flag above, so rows without an index explicitly get -1.
        command.reMatchIndex = row.reMatchIndex;

        // The module and parameter are what an edit targets; only the five value bytes differ between
        // edits that supersede one another.
        if (row.id == PXCommandId::patchParamEdit)
        {
            // Binary 11111000: bits 3 to 7 mark the five value bytes, while bits 0 to 2 stay clear
            // for the origin, module and parameter ahead of them. Edits of different parameters
            // therefore don't replace each other.
            command.coalesceValueParams = 0xF8;
            // The pedal echoes an edit once it took it: a sweep goes out at the pedal's pace.
            command.paceAnswer = isEchoOfEdit;
        }
        // The display texts an echo asks for merge past the edits that follow it, and wait for them.
        if (row.id == PXCommandId::patchParamEdit || row.id == PXCommandId::fxDisplayParam)
            command.mergeGroup = editMergeGroup;

        // Some templates serve both lists: 38 answers FX Edit Patch Dump and is also what Patch
        // Change Listen waits for. The row's list, not the message, tells the two uses apart.
        // Adding in table order is what gives listeners their order of trial.
        if (row.list == List::request)
            manager.addCommand(command);
        else
            manager.addListenerCommand(command);
    }
}
