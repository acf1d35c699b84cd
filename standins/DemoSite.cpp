#include "standins/DemoSite.h"

#include "common/Constants.h"
#include "standins/PedalModuleList.h"
#include "standins/VxmFixtures.h"

namespace demosite
{
namespace
{
juce::String hex(uint32_t value)
{
    return juce::String::toHexString((juce::int64)value).toUpperCase();
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        result->setProperty(name, value);
    return juce::var(result);
}

juce::String documentPath(const char* name)
{
    return juce::String("/") + constants::serverDocumentsFolder + name;
}
} // namespace

std::vector<pedalsetup::ModuleSpec> catalogueModules(bool withUpdate)
{
    auto modules = pedalsetup::demoModules();
    if (withUpdate)
        for (auto& module : modules)
            if (module.baseName == "OVERDRV")
                module.version = "1.20";

    auto more = [](uint32_t effectId, const char* baseName, const char* displayName, float dspLoad,
                   const char* explanation)
    {
        pedalsetup::ModuleSpec module;
        module.effectId = effectId;
        module.baseName = baseName;
        module.displayName = displayName;
        module.dspLoad = dspLoad;
        module.explanation = explanation;
        return module;
    };
    modules.push_back(more(0x01000012, "LIMITER", "Limiter", 6.0f, "Keeps peaks below a ceiling."));
    modules.push_back(more(0x02000022, "FUZZ", "Fuzz", 9.0f, "A thick, saturated fuzz."));
    modules.push_back(more(0x03000051, "AMPSIM", "AmpSim", 30.0f, "A clean amplifier with a warm top end."));
    modules.push_back(more(0x04000061, "AUTOWAH", "AutoWah", 11.0f, "A wah that follows the picking."));
    modules.push_back(more(0x05000071, "CHORUS", "Chorus", 14.0f, "A lush stereo chorus."));
    modules.push_back(more(0x05000072, "PHASER", "Phaser", 10.0f, "A four-stage phaser."));
    modules.push_back(more(0x06000032, "TAPEECHO", "TapeEcho", 18.0f, "A tape echo with wow and flutter."));
    modules.push_back(more(0x07000042, "SPRING", "Spring", 16.0f, "A spring reverb tank."));
    modules.push_back(more(0x08000081, "OCTAVE", "Octave", 22.0f, "Adds a note an octave below."));
    auto slicer = more(0x09000091, "SLICER", "Slicer", 8.0f, "Chops the sound in time with the tempo.");
    slicer.incompatible = true;
    modules.push_back(slicer);
    return modules;
}

std::vector<pedalsetup::ModuleSpec> rigPedalModules()
{
    auto modules = pedalsetup::demoModules();
    for (const auto& module : catalogueModules())
        if (module.baseName == "CHORUS")
        {
            auto removed = module;
            removed.present = false;
            modules.push_back(removed);
        }
    return modules;
}

void installRigModules(PedalState& state)
{
    const auto modules = rigPedalModules();
    state.flash.files[pedalmodules::listFileName] = pedalsetup::moduleListFile(modules);
    for (const auto& module : modules)
    {
        state.moduleInfo[module.fileName()] = pedalsetup::moduleInfo(module);
        if (!module.present)
            state.flash.files.erase(module.fileName());
    }
}

juce::String appVersionList(const std::string& applicationVersion)
{
    juce::Array<juce::var> apps;
    if (!applicationVersion.empty())
        apps.add(object({{"appName", constants::appVersionListName},
                         {"appVersionWin", juce::String(applicationVersion)},
                         {"appVersionMac", juce::String(applicationVersion)}}));
    return juce::JSON::toString(object({{"apps", apps}}));
}

juce::String modelVersionList(uint32_t modelId, const std::string& firmwareVersion)
{
    juce::Array<juce::var> models;
    models.add(object({{"modelId", hex(modelId)}, {"modelVersion", juce::String(firmwareVersion)}}));
    return juce::JSON::toString(object({{"models", models}}));
}

juce::String catalogue(const Contents& contents, const juce::String& baseUrl)
{
    juce::Array<juce::var> effects;
    for (const auto& module : contents.modules)
        effects.add(object({{"fileName", juce::String(module.baseName + ".vx2")},
                            {"typename", juce::String(module.displayName)},
                            {"version", juce::String(module.version)},
                            {"type", hex(module.effectId)}}));

    const juce::String picture =
        contents.modelPicture.isEmpty() ? juce::String() : baseUrl + juce::String(modelPicturePath).substring(1);
    juce::Array<juce::var> models;
    models.add(object({{"modelId", hex(contents.modelId)},
                       {"modelName", juce::String(contents.modelName)},
                       {"jpegImage", picture},
                       {"editor", contents.editor},
                       {"patch", contents.patch},
                       {"effects", effects}}));
    return juce::JSON::toString(object({{"vxm_url", juce::String()}, {"models", models}}));
}

juce::String newsIndex(const Contents& contents, const juce::String& baseUrl)
{
    juce::Array<juce::var> latest, creators, factory;
    latest.add(object({{"date", "2026-12-01"}, {"url", baseUrl + "pedalyx-news"}}));
    factory.add(object({{"name", "Demo Factory Set"}, {"url", baseUrl + "archive/VXMM/patches/DemoFactory.zip"}}));

    juce::Array<juce::var> models;
    models.add(object({{"modelId", hex(contents.modelId)},
                       {"modelName", juce::String(contents.modelName)},
                       {"LatestUpdate", latest},
                       {"CreatorPatches", creators},
                       {"FactoryPatches", factory}}));
    return juce::JSON::toString(object({{"models", models}}));
}

void publish(TestWebServer& server, const Contents& contents)
{
    const auto base = server.getBaseUrl();
    const juce::String json = "application/json";

    server.addDocument("/", "<html><body>Pedalyx demo service</body></html>", "text/html; charset=utf-8");
    server.addDocument("/pedalyx-news", "<html><body><h1>Pedalyx news</h1></body></html>", "text/html; charset=utf-8");
    server.addDocument(documentPath(constants::appVersionDocument), appVersionList(contents.applicationVersion), json);
    server.addDocument(documentPath(constants::modelVersionDocument),
                       modelVersionList(contents.modelId, contents.firmwareVersion), json);
    server.addDocument(documentPath(constants::moduleCatalogueDocument), catalogue(contents, base), json);
    server.addDocument(documentPath(constants::newsIndexDocumentEnglish), newsIndex(contents, base), json);
    server.addDocument(documentPath(constants::newsIndexDocumentJapanese), newsIndex(contents, base), json);

    for (const auto& module : contents.modules)
        server.addDocument(juce::String("/") + constants::serverModuleArchivesFolder + module.baseName + ".zip",
                           vxmfixtures::makeZip({{module.baseName + ".vx2", pedalsetup::moduleFile(module)}}),
                           "application/zip");

    if (!contents.modelPicture.isEmpty())
        server.addDocument(modelPicturePath, contents.modelPicture, "image/png");
}
} // namespace demosite
