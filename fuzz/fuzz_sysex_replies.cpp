// Replies and notifications from the pedal, through the device model's reply handlers. Each input is a
// run of records split at 0xF7: the record's first byte chooses the command that is waiting for the
// reply (or, past the table, routing through the command manager as an unsolicited message, and with
// the top bit set a channel message), the rest is the message's data. One device model takes every input,
// as one takes every message from the pedal while the program runs: a fresh one per input would spend
// nearly all the time building and joining its threads.
#include "devicelink/MidiPortBackend.h"
#include "devicemodel/PX.h"
#include "fuzz/SysExReplyInput.h"

#include <memory>
#include <vector>

namespace
{
class NoMidiPorts : public MidiPortBackend
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {}; }
    std::vector<std::string> getOutputDeviceNames() override { return {}; }
    std::unique_ptr<MidiInputPort> openInput(int, juce::MidiInputCallback*) override { return nullptr; }
    std::unique_ptr<MidiOutputPort> openOutput(int) override { return nullptr; }
};

using sysexreplyinput::repliedCommands;

DeviceOptions quickOptions()
{
    DeviceOptions options;
    options.backend = std::make_shared<NoMidiPorts>();
    // Requests that handlers queue go nowhere; let them end quickly.
    options.timing.idleWaitMs = 5;
    options.timing.commandTimeoutMs = 5;
    options.timing.syncTimeoutMs = 5;
    return options;
}

juce::MidiMessage messageOf(bool channel, const std::vector<uint8_t>& bytes)
{
    if (channel)
    {
        const uint8_t status = static_cast<uint8_t>(0x80 | (bytes.empty() ? 0x30 : bytes[0]));
        const uint8_t first = bytes.size() > 1 ? bytes[1] & 0x7F : 0;
        const uint8_t second = bytes.size() > 2 ? bytes[2] & 0x7F : 0;
        if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0)
            return juce::MidiMessage(status, first);
        if (status >= 0xF0)
            return juce::MidiMessage(0xB0, first, second);
        return juce::MidiMessage(status, first, second);
    }
    std::vector<uint8_t> data;
    data.reserve(bytes.size());
    for (auto b : bytes)
        data.push_back(b & 0x7F); // the MIDI input never delivers other bytes inside a system-exclusive message
    return juce::MidiMessage::createSysExMessage(data.data(), static_cast<int>(data.size()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PX px(quickOptions());
    auto& manager = px.getCommandManager();

    std::unique_ptr<Command> waiting;
    size_t waitingIndex = repliedCommands.size();

    size_t start = 0;
    while (start < size)
    {
        size_t end = start;
        while (end < size && data[end] != 0xF7)
            ++end;
        if (end > start)
        {
            const uint8_t selector = data[start];
            const bool channel = (selector & sysexreplyinput::channelMessage) != 0;
            const size_t index = selector & ~sysexreplyinput::channelMessage & 0xFF;
            const auto message = messageOf(channel, std::vector<uint8_t>(data + start + 1, data + end));

            if (index < repliedCommands.size())
            {
                // A reply to the command begun last, or the first reply to a command begun now.
                if (waiting == nullptr || waitingIndex != index || waiting->getStatus() != CommandState::Processing)
                {
                    const auto* registered = manager.findCommand(repliedCommands[index]);
                    waiting = std::make_unique<Command>(*registered);
                    waitingIndex = index;
                    CommandRequest request(repliedCommands[index]);
                    waiting->begin(request);
                }
                bool done = false;
                waiting->handleMessage(message, done);
            }
            else
            {
                manager.handleIncomingMidiMessage(nullptr, message);
            }
        }
        start = end + 1;
    }
    return 0;
}
