/*
 * Builds the demo service's documents from module and patch fixtures and puts them on a web
 * server. The publishing function reads the server's base address once and passes it to the JSON
 * and news builders, which turn absolute paths into full links. The same Contents value feeds the
 * catalogue, the module archives and the patch bundles, so names and versions agree between them.
 * The news runs from an index to a language's latest page, on to its creator or factory page, and
 * from there to a patch archive.
 */
#include "standins/DemoSite.h"

#include "common/Constants.h"
#include "standins/PatchFixtures.h"
#include "standins/PedalModuleList.h"
#include "standins/VxmFixtures.h"

namespace demosite
{
namespace
{
// Upper case, with no prefix and no leading zeros: 0x6E becomes "6E" and 0x01000012 becomes
// "1000012". The widening cast keeps ids with the top bit set positive.
juce::String hex(uint32_t value)
{
    return juce::String::toHexString((juce::int64)value).toUpperCase();
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The object is reference-counted and the returned var takes hold of it, so nothing has to
    // delete it.
    auto* result = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        result->setProperty(name, value);
    return juce::var(result);
}

juce::String documentPath(const char* name)
{
    // Folder and name are joined without a separator, so the folder constant has to bring its own
    // trailing slash.
    return juce::String("/") + constants::serverDocumentsFolder + name;
}
} // namespace

std::vector<pedalsetup::ModuleSpec> catalogueModules(bool withUpdate)
{
    auto modules = pedalsetup::demoModules();
    // Just the version changes. The base name stays the same, so the entry still refers to the
    // module the pedal holds.
    if (withUpdate)
        for (auto& module : modules)
            if (module.baseName == "OVERDRV")
                module.version = "1.20";

    // Fields not set here, such as the version and the presence flag, keep the defaults of
    // ModuleSpec.
    auto more =
        [](uint32_t effectId, const char* baseName, const char* displayName, float dspLoad, const char* explanation)
    {
        pedalsetup::ModuleSpec module;
        module.effectId = effectId;
        module.baseName = baseName;
        module.displayName = displayName;
        module.dspLoad = dspLoad;
        module.explanation = explanation;
        return module;
    };
    // Base names must stay unique across the whole list: they form the archive paths in publish,
    // where two equal names would claim the same address.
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
    // Set afterwards because the helper above has no parameter for it.
    slicer.incompatible = true;
    modules.push_back(slicer);
    return modules;
}

std::vector<pedalsetup::ModuleSpec> rigPedalModules()
{
    auto modules = pedalsetup::demoModules();
    // Taken from the catalogue without the update, so the entry has the same id, name and version
    // as the one the service offers. Copying it leaves the catalogue's own entry marked as
    // present.
    for (const auto& module : catalogueModules())
        if (module.baseName == "CHORUS")
        {
            auto removed = module;
            removed.present = false;
            modules.push_back(removed);
        }
    return modules;
}

// Changes a state that already holds the demo set-up: it writes the module list and the module
// details, but no module files, so the files of present modules must be there beforehand.
void installRigModules(PedalState& state)
{
    const auto modules = rigPedalModules();
    state.flash.files[pedalmodules::listFileName] = pedalsetup::moduleListFile(modules);
    for (const auto& module : modules)
    {
        state.moduleInfo[module.fileName()] = pedalsetup::moduleInfo(module);
        // A removed module keeps its list entry and its details and loses just its file, which is
        // how the pedal shows it as known but not installed.
        if (!module.present)
            state.flash.files.erase(module.fileName());
    }
}

juce::String appVersionList(const std::string& applicationVersion)
{
    juce::Array<juce::var> apps;
    // Without a version the document is still valid JSON, with an empty "apps" array.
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
    // The file name given here has to match the entry name inside the module's archive, which
    // publish also makes from the base name and ".vx2".
    for (const auto& module : contents.modules)
        effects.add(object({{"fileName", juce::String(module.baseName + ".vx2")},
                            {"typename", juce::String(module.displayName)},
                            {"version", juce::String(module.version)},
                            {"type", hex(module.effectId)}}));

    // The base address ends in "/" and the path starts with one, so the path's first character is
    // dropped to avoid a double slash. Without a picture no address is listed, in step with
    // publish, which then serves none.
    const juce::String picture =
        contents.modelPicture.isEmpty() ? juce::String() : baseUrl + juce::String(modelPicturePath).substring(1);
    juce::Array<juce::var> models;
    models.add(object({{"modelId", hex(contents.modelId)},
                       {"modelName", juce::String(contents.modelName)},
                       {"jpegImage", picture},
                       {"editor", contents.editor},
                       {"patch", contents.patch},
                       {"effects", effects}}));
    // The archive address is left empty, which makes VxmLoader fall back to its default module
    // address.
    return juce::JSON::toString(object({{"vxm_url", juce::String()}, {"models", models}}));
}

// The order matters: publishNews picks the bundles by index, 0 for the factory page, 1 and 2 for
// the creators page. The number of names in each must also agree with the patch counts written in
// the link texts.
std::vector<PatchBundle> patchBundles()
{
    return {
        {"/archive/VXMM/patches/DemoFactory.zip", {"FACTORY 1", "FACTORY 2", "FACTORY 3"}},
        {"/archive/VXMM/patches/Creator Lead.zip", {"LEAD"}},
        {"/archive/VXMM/patches/Creator Duo.zip", {"DUO A", "DUO B"}},
    };
}

juce::String bundleUrl(const PatchBundle& bundle, const juce::String& baseUrl)
{
    // Spaces are the only characters escaped, so "Creator Lead.zip" becomes "Creator%20Lead.zip".
    // A path with other reserved characters would need more than this.
    return baseUrl + bundle.path.substring(1).replace(" ", "%20");
}

juce::MemoryBlock bundleArchive(const PatchBundle& bundle, const Contents& contents)
{
    std::vector<vxmfixtures::ZipEntry> entries;
    for (size_t i = 0; i < bundle.patchNames.size(); ++i)
    {
        // The index restarts at 0 for each bundle, so "FACTORY 1", "LEAD" and "DUO A" come from
        // the same demo patch and differ in name and comment. Names have to fit the ten bytes that
        // the patch block reserves for them.
        auto patch = pedalsetup::demoPatch(i, contents.modules);
        patch.name = bundle.patchNames[i];
        patch.englishComment = "Patch " + bundle.patchNames[i] + " from the news";
        entries.push_back({bundle.patchNames[i] + ".dqpt", standins::buildPatchBlock(patch)});
    }
    return vxmfixtures::makeZip(entries);
}

juce::String newsPagePath(const juce::String& language, const juce::String& page)
{
    // For example, "ja" and "creators" give "/news/ja/creators.html".
    return "/news/" + language + "/" + page + ".html";
}

namespace
{
struct NewsLink
{
    juce::String text;
    juce::String url;
};

// The style has to agree with the layout constants in the header. The heading takes 16 + 40 + 16 =
// 72 px, the top of the first link; each link is 64 px high with a 12 px margin below, so the
// second starts at 72 + 76 = 148 px. Fixed heights and hidden overflow keep long texts from
// shifting this. Titles, texts and addresses are inserted without HTML escaping, so they must not
// contain markup characters.
juce::String newsPage(const juce::String& title, const std::vector<NewsLink>& links)
{
    juce::String html;
    html << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" << title << "</title><style>"
         << "body{margin:0;background:#ffffff;font-family:sans-serif;}"
         << "h1{margin:0;padding:16px 24px;height:40px;line-height:40px;font-size:24px;overflow:hidden;color:#1a1e24;}"
         << "a.bundle{display:block;box-sizing:border-box;height:" << newsPageLinkHeight << "px;margin:0 24px "
         << (newsPageLinkPitch - newsPageLinkHeight) << "px 24px;padding:0 20px;line-height:" << newsPageLinkHeight
         << "px;background:#4d6ccf;color:#ffffff;font-size:20px;text-decoration:none;overflow:hidden;}"
         << "</style></head><body><h1>" << title << "</h1>";
    for (const auto& link : links)
        html << "<a class=\"bundle\" href=\"" << link.url << "\">" << link.text << "</a>";
    html << "</body></html>";
    return html;
}

// The pointers refer to string literals, so they stay valid. The bytes are UTF-8 and have to go
// through String::fromUTF8, since the plain String constructor expects ASCII.
struct NewsTexts
{
    const char* latestTitle;
    const char* creatorTitle;
    const char* factoryTitle;
    const char* leadLink;
    const char* duoLink;
    const char* factoryLink;
    const char* creatorEntry;
    const char* factoryEntry;
};

// A language other than "ja" gets the English texts.
NewsTexts newsTexts(const juce::String& language)
{
    if (language == "ja")
        return {"Pedalyx \xe3\x83\x8b\xe3\x83\xa5\xe3\x83\xbc\xe3\x82\xb9",
                "\xe3\x82\xaf\xe3\x83\xaa\xe3\x82\xa8\xe3\x82\xa4\xe3\x82\xbf\xe3\x83\xbc "
                "\xe3\x83\x91\xe3\x83\x83\xe3\x83\x81",
                "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xaf\xe3\x83\x88\xe3\x83\xaa\xe3\x83\xbc "
                "\xe3\x83\x91\xe3\x83\x83\xe3\x83\x81",
                "Creator Lead (1 \xe3\x83\x91\xe3\x83\x83\xe3\x83\x81)",
                "Creator Duo (2 \xe3\x83\x91\xe3\x83\x83\xe3\x83\x81)",
                "Demo Factory (3 \xe3\x83\x91\xe3\x83\x83\xe3\x83\x81)",
                "\xe3\x82\xaf\xe3\x83\xaa\xe3\x82\xa8\xe3\x82\xa4\xe3\x82\xbf\xe3\x83\xbc "
                "\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88",
                "\xe3\x83\x87\xe3\x83\xa2 \xe3\x83\x95\xe3\x82\xa1\xe3\x82\xaf\xe3\x83\x88\xe3\x83\xaa\xe3\x83\xbc"};
    return {"Pedalyx news",           "Creator patches",         "Factory patches",
            "Creator Lead (1 patch)", "Creator Duo (2 patches)", "Demo Factory (3 patches)",
            "Demo Creator Sets",      "Demo Factory Set"};
}
} // namespace

juce::String newsIndex(const Contents& contents, const juce::String& baseUrl)
{
    return newsIndex(contents, baseUrl, "en");
}

juce::String newsIndex(const Contents& contents, const juce::String& baseUrl, const juce::String& language)
{
    const auto texts = newsTexts(language);
    // Gives the full address of one of this language's pages, without a doubled slash at the join.
    const auto page = [&](const char* name) { return baseUrl + newsPagePath(language, name).substring(1); };

    juce::Array<juce::var> latest, creators, factory;
    // The date is a constant, so the index text does not change from day to day.
    latest.add(object({{"date", "2026-12-01"}, {"url", page("latest")}}));
    creators.add(object({{"name", juce::String::fromUTF8(texts.creatorEntry)}, {"url", page("creators")}}));
    factory.add(object({{"name", juce::String::fromUTF8(texts.factoryEntry)}, {"url", page("factory")}}));

    juce::Array<juce::var> models;
    models.add(object({{"modelId", hex(contents.modelId)},
                       {"modelName", juce::String(contents.modelName)},
                       {"LatestUpdate", latest},
                       {"CreatorPatches", creators},
                       {"FactoryPatches", factory}}));
    return juce::JSON::toString(object({{"models", models}}));
}

namespace
{
void publishNews(TestWebServer& server, const Contents& contents, const juce::String& base)
{
    const juce::String html = "text/html; charset=utf-8";
    const auto bundles = patchBundles();
    // Bundles are stored under their unescaped paths, while the pages link them through bundleUrl
    // in escaped form. They do not depend on the language, so one copy serves both sets of pages.
    for (const auto& bundle : bundles)
        server.addDocument(bundle.path, bundleArchive(bundle, contents), "application/zip");

    // A language-neutral entry page whose two links lead to the latest page of each language.
    server.addDocument("/pedalyx-news",
                       newsPage("Pedalyx news", {{"English", base + newsPagePath("en", "latest").substring(1)},
                                                 {juce::String::fromUTF8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"),
                                                  base + newsPagePath("ja", "latest").substring(1)}}),
                       html);
    for (const juce::String language : {"en", "ja"})
    {
        const auto texts = newsTexts(language);
        const auto text = [](const char* utf8) { return juce::String::fromUTF8(utf8); };
        // This page links to further pages rather than to archives; the two pages below hold the
        // downloads.
        server.addDocument(
            newsPagePath(language, "latest"),
            newsPage(text(texts.latestTitle),
                     {{text(texts.creatorTitle), base + newsPagePath(language, "creators").substring(1)},
                      {text(texts.factoryTitle), base + newsPagePath(language, "factory").substring(1)}}),
            html);
        server.addDocument(newsPagePath(language, "creators"),
                           newsPage(text(texts.creatorTitle), {{text(texts.leadLink), bundleUrl(bundles[1], base)},
                                                               {text(texts.duoLink), bundleUrl(bundles[2], base)}}),
                           html);
        server.addDocument(newsPagePath(language, "factory"),
                           newsPage(text(texts.factoryTitle), {{text(texts.factoryLink), bundleUrl(bundles[0], base)}}),
                           html);
    }
}
} // namespace

// The server has to be started before this call, because its base address is written into the
// catalogue, the news indexes and the pages.
void publish(TestWebServer& server, const Contents& contents)
{
    const auto base = server.getBaseUrl();
    const juce::String json = "application/json";

    // Answers requests for the bare base address, which DemoRig also sets as the probe address.
    server.addDocument("/", "<html><body>Pedalyx demo service</body></html>", "text/html; charset=utf-8");
    server.addDocument(documentPath(constants::appVersionDocument), appVersionList(contents.applicationVersion), json);
    server.addDocument(documentPath(constants::modelVersionDocument),
                       modelVersionList(contents.modelId, contents.firmwareVersion), json);
    server.addDocument(documentPath(constants::moduleCatalogueDocument), catalogue(contents, base), json);
    server.addDocument(documentPath(constants::newsIndexDocumentEnglish), newsIndex(contents, base, "en"), json);
    server.addDocument(documentPath(constants::newsIndexDocumentJapanese), newsIndex(contents, base, "ja"), json);
    publishNews(server, contents, base);

    // Each archive holds one entry, so unzipping it through VxmLoader yields a single file rather
    // than a folder. The base name appears in both the archive path and the entry name.
    for (const auto& module : contents.modules)
        server.addDocument(juce::String("/") + constants::serverModuleArchivesFolder + module.baseName + ".zip",
                           vxmfixtures::makeZip({{module.baseName + ".vx2", pedalsetup::moduleFile(module)}}),
                           "application/zip");

    if (!contents.modelPicture.isEmpty())
        server.addDocument(modelPicturePath, contents.modelPicture, "image/png");
}
} // namespace demosite
