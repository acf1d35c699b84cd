/*
 * Adapts JUCE's MIDI inputs and outputs to the port interfaces. The name lists keep JUCE's order,
 * so a position in them serves as the index for opening, which lists the devices again and turns
 * the index into an identifier.
 */
#include "devicelink/JuceMidiBackend.h"

namespace
{
class JuceInputPort : public MidiInputPort
{
public:
    explicit JuceInputPort(std::unique_ptr<juce::MidiInput> in) : input(std::move(in)) {}
    // Stops deliveries before the member's own destruction deletes the JUCE input.
    ~JuceInputPort() override { input->stop(); }

    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    std::unique_ptr<juce::MidiInput> input;
};

class JuceOutputPort : public MidiOutputPort
{
public:
    explicit JuceOutputPort(std::unique_ptr<juce::MidiOutput> out) : output(std::move(out)) {}

    void sendMessageNow(const juce::MidiMessage& message) override { output->sendMessageNow(message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

std::vector<std::string> namesOf(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(devices.size()));
    for (const auto& device : devices)
        names.push_back(device.name.toStdString());
    return names;
}
} // namespace

std::vector<std::string> JuceMidiBackend::getInputDeviceNames()
{
    return namesOf(juce::MidiInput::getAvailableDevices());
}

std::vector<std::string> JuceMidiBackend::getOutputDeviceNames()
{
    return namesOf(juce::MidiOutput::getAvailableDevices());
}

std::unique_ptr<MidiInputPort> JuceMidiBackend::openInput(int index, juce::MidiInputCallback* callback)
{
    const auto devices = juce::MidiInput::getAvailableDevices();
    // A name that was not found arrives as -1 and ends here as a null port. With three devices
    // listed, 0 to 2 pass and 3 is refused, as can happen when a device vanished after the index
    // was looked up.
    if (index < 0 || index >= devices.size() || callback == nullptr)
        return nullptr;

    // The input comes back opened but not started; messages flow only after start is called on the
    // port.
    auto input = juce::MidiInput::openDevice(devices[index].identifier, callback);
    if (input == nullptr)
        return nullptr;
    return std::make_unique<JuceInputPort>(std::move(input));
}

std::unique_ptr<MidiOutputPort> JuceMidiBackend::openOutput(int index)
{
    const auto devices = juce::MidiOutput::getAvailableDevices();
    if (index < 0 || index >= devices.size())
        return nullptr;

    auto output = juce::MidiOutput::openDevice(devices[index].identifier);
    if (output == nullptr)
        return nullptr;
    return std::make_unique<JuceOutputPort>(std::move(output));
}
