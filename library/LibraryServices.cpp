#include "library/LibraryServices.h"

#include "devicemodel/PatchData.h"
#include "devicemodel/ShiftJis.h"
#include "library/ServerConnection.h"
#include "library/VxmLoader.h"

void LibraryModuleServices::startLoadThread(VxmEffect* effect)
{
    VxmLoader::getShared().startLoadThread(effect);
}

void LibraryModuleServices::cancelAndJoinLoads()
{
    VxmLoader::getShared().cancelAndJoinLoads();
}

void LibraryModuleServices::parseVxm(const juce::MemoryBlock& data, VxmEffect* effect)
{
    VxmLoader::getShared().parseVxm(data, effect);
}

std::string LibraryModuleServices::getVxmCacheFilePath(const std::string& baseName, uint64_t version)
{
    return VxmLoader::getVxmCacheFilePath(baseName, version);
}

std::optional<std::vector<VxmEffect*>> LibraryModuleServices::findServerModules(uint32_t modelId)
{
    const auto model = ServerConnection::getInstance().findModelInfo(modelId);
    if (model == nullptr)
        return std::nullopt;
    return model->effects.effects;
}

std::optional<std::string> LibraryModuleServices::findServerModelName(uint32_t modelId)
{
    const auto model = ServerConnection::getInstance().findModelInfo(modelId);
    if (model == nullptr)
        return std::nullopt;
    return model->modelName;
}

void connectLibraryToDeviceModel()
{
    // Never destroyed: module records and load threads may still reach it while statics go away at exit.
    static auto* services = new LibraryModuleServices();
    ModuleServices::install(services);

    // Patch comments follow the application's language, as module descriptions do; English until the
    // process-wide connection is made (asking does not make it).
    setPatchLanguageProvider(
        []
        {
            auto* connection = ServerConnection::findInstance();
            return connection == nullptr || connection->IsEnglish();
        });

    auto& loader = VxmLoader::getShared();
    auto settings = loader.getSettings();
    settings.convertFromShiftJis = [](const std::string& text) { return convertShiftJis(text, true); };
    loader.setSettings(settings);
}
