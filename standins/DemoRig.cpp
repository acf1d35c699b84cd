/*
 * Reads the demo options from the command line and builds what they ask for: a pedal on a virtual
 * MIDI backend, a local web service, or both. The pedal comes first because its state supplies the
 * model id and firmware version that the service publishes. The service must be running before its
 * base address is read, and its documents are in place before the server connection is pointed at
 * it. A service that fails to start is dropped, and the accessors then report it as absent.
 */
#include "standins/DemoRig.h"

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "library/ServerEndpoints.h"

DemoRig::Options DemoRig::parse(const juce::StringArray& arguments)
{
    Options options;
    // Arguments are matched whole and case-sensitively, and the demo option switches on both
    // parts.
    options.simulatedPedal = arguments.contains(simulatedPedalOption) || arguments.contains(demoOption);
    options.webService = arguments.contains(webServiceOption) || arguments.contains(demoOption);
    return options;
}

juce::String DemoRig::refusal(const juce::StringArray& arguments)
{
    if (!parse(arguments).webService)
        return {};

    juce::StringArray given;
    // Walking the options outside and the arguments inside lists each option once, in this fixed
    // order, however often and in whatever order it was given. The dropped character is the
    // trailing "=".
    for (const auto* option : {ServerEndpoints::serverUrlOption, ServerEndpoints::probeUrlOption})
        for (const auto& argument : arguments)
            if (argument.startsWith(option))
                given.addIfNotAlreadyThere(juce::String(option).dropLastCharacters(1));
    if (given.isEmpty())
        return {};

    const auto demo = arguments.contains(demoOption) ? juce::String(demoOption) : juce::String(webServiceOption);
    return given.joinIntoString(" and ") + " cannot be used with " + demo +
           ": the demo runs its own web service on 127.0.0.1. Leave them out, or use " + simulatedPedalOption +
           " to run the simulated pedal with the service they name.";
}

DemoRig::DemoRig(Options options, const juce::MemoryBlock& modelPicture)
{
    if (options.simulatedPedal)
    {
        // The pedal is built on this backend, so the backend has to exist first.
        backend = std::make_shared<VirtualMidiBackend>(PX::portName);
        pedal = std::make_unique<SimulatedPedal>(*backend);
        pedal->editState(
            [](PedalState& state)
            {
                demosite::installRigModules(state);
                // A small flash, so that the memory gauge shows its use and a pedal can be filled.
                state.flash.totalBytes = 16u * 1024u;
            });

        DeviceOptions device;
        device.backend = backend;
        PX::configure(device);
    }

    if (options.webService)
    {
        service = std::make_unique<TestWebServer>();
        if (service->start(0))
        {
            demosite::Contents contents;
            contents.modelPicture = modelPicture;
            contents.modules = demosite::catalogueModules(true);
            // Without a pedal the defaults of Contents stay. With one, the listed firmware equals
            // the pedal's own, so none newer is on offer.
            if (pedal != nullptr)
            {
                const auto state = pedal->getState();
                contents.modelId = state.modelId;
                contents.firmwareVersion = state.firmwareVersion;
            }
            demosite::publish(*service, contents);

            auto connection = ServerConnection::defaultOptions();
            connection.endpoints.serverBaseUrl = service->getBaseUrl();
            connection.endpoints.probeUrl = service->getBaseUrl();
            connection.endpoints.makerSiteUrl = service->getBaseUrl();
            ServerConnection::getInstance().setOptions(connection);
        }
        else
        {
            // The connection's options are left untouched here, and a pedal that was asked for
            // still runs.
            service = nullptr;
        }
    }
}

DemoRig::~DemoRig()
{
    if (service != nullptr)
        service->stop();
    // Released before the backend it was built on.
    pedal = nullptr;
}

std::optional<PedalState> DemoRig::getPedalState() const
{
    if (pedal == nullptr)
        return std::nullopt;
    return pedal->getState();
}

juce::String DemoRig::getServiceUrl() const
{
    return service != nullptr ? service->getBaseUrl() : juce::String();
}

juce::String DemoRig::describe() const
{
    juce::StringArray parts;
    if (pedal != nullptr)
        parts.add("the simulated pedal");
    if (service != nullptr)
        parts.add("the demo web service at " + service->getBaseUrl());
    if (parts.isEmpty())
        parts.add("nothing simulated (the demo web service did not start)");
    return "DORQ Pedalyx demo is up with " + parts.joinIntoString(" and ") +
           ". Close the window to quit (or press Ctrl+C here).";
}
