#include "standins/DemoRig.h"

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"

DemoRig::Options DemoRig::parse(const juce::StringArray& arguments)
{
    Options options;
    options.simulatedPedal = arguments.contains(simulatedPedalOption) || arguments.contains(demoOption);
    options.webService = arguments.contains(webServiceOption) || arguments.contains(demoOption);
    return options;
}

DemoRig::DemoRig(Options options, const juce::MemoryBlock& modelPicture)
{
    if (options.simulatedPedal)
    {
        backend = std::make_shared<VirtualMidiBackend>(PX::portName);
        pedal = std::make_unique<SimulatedPedal>(*backend);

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
            service = nullptr;
        }
    }
}

DemoRig::~DemoRig()
{
    if (service != nullptr)
        service->stop();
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
