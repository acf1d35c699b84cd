/*
 * Turns the web service's JSON texts into version tables, a module catalogue and a news tree, and
 * loads the modules a catalogue lists. The parsers enter through one shared check that throws when
 * the text lacks its top-level array, and they fill local results, so a throw hands the caller
 * nothing half built. A parsed Catalogue then goes to CatalogueModuleLoad, whose constructor
 * gathers the entries by module record and starts each record that is not already loading. Its
 * owner has to keep calling poll() until it answers true, since that is where records that were
 * busy get started.
 */
#include "library/ServerDocuments.h"

#include "common/Constants.h"
#include "common/DebugLog.h"
#include "common/VersionNumber.h"
#include "library/OutsideText.h"

#include <algorithm>

namespace
{
// The document's top-level array, or a ServerDocumentError naming what was wrong with it.
juce::var readTopLevelArray(const juce::String& text, const char* arrayKey, const char* warning, juce::var& root)
{
    if (text.isEmpty())
        throw ServerDocumentError("Empty server document");

    if (!outsidetext::parseJson(text, root) || !root.isObject())
    {
        debugLog("WARNING: %s", warning);
        throw ServerDocumentError(warning);
    }

    const auto array = root.getProperty(arrayKey, {});
    if (!array.isArray())
    {
        debugLog("WARNING: %s", warning);
        throw ServerDocumentError(warning);
    }

    return array;
}

// A missing key, or a value that is not an object, yields a void var and so an empty text; callers
// cannot tell an absent field from an empty one.
std::string textOf(const juce::var& object, const char* key)
{
    return object.getProperty(key, {}).toString().toStdString();
}

bool flagOf(const juce::var& object, const char* key)
{
    return static_cast<bool>(object.getProperty(key, {}));
}

// The text is read as hexadecimal even without a prefix: "10" gives 16. A missing id reads as
// empty text and throws too, which makes the parser give up the whole document, not just this
// entry.
uint32_t modelIdOf(const juce::var& entry)
{
    const auto text = entry.getProperty("modelId", {}).toString();
    const auto id = ServerDocuments::parseLeadingHex(text);
    if (!id)
        throw ServerDocumentError("Invalid model id in server document: \"" + text.toStdString() + "\"");
    return *id;
}

juce::ValueTree patchesNode(const juce::var& entries, const juce::String& heading)
{
    juce::ValueTree node("CreatorPatchesTree");
    node.setProperty("name", heading, nullptr);

    for (const auto& entry : *entries.getArray())
    {
        juce::ValueTree patch("Patch");
        patch.setProperty("name", entry.getProperty("name", {}).toString(), nullptr);
        patch.setProperty("url", entry.getProperty("url", {}).toString(), nullptr);
        node.appendChild(patch, nullptr);
    }

    return node;
}

// Readers may already treat the record as loaded: only values that change are put in, whole, under the
// record's lock, so a catalogue read again touches nothing.
void applyCatalogueEntry(VxmEffect& record, const CatalogueModule& entry)
{
    const auto lock = record.lockFields();
    if (record.version != entry.version)
        record.version = entry.version;
    if (record.versionText != entry.versionText)
        record.versionText = entry.versionText;
    if (record.fileName != entry.fileName)
        record.fileName = entry.fileName;
    // An unreadable type or an empty type name leaves the record's present value alone, whereas
    // the three fields above are taken over even when empty or 0.
    if (entry.expectedId && record.expectedId != *entry.expectedId)
        record.expectedId = *entry.expectedId;
    if (!entry.typeName.empty() && record.name != entry.typeName)
        record.name = entry.typeName;
}
} // namespace

CatalogueModuleLoad::CatalogueModuleLoad(const Catalogue& catalogue)
{
    models.reserve(catalogue.models.size());

    for (const auto& model : catalogue.models)
    {
        ServerModelInfo info;
        info.modelId = model.modelId;
        info.modelName = model.modelName;
        info.jpegImage = model.jpegImage;
        info.editor = model.editor;
        info.patch = model.patch;

        for (const auto& entry : model.modules)
        {
            auto* record = info.effects.findOrCreate(entry.fileName, 0);
            // Records are matched by address, so entries of several models that lead to one record
            // share a single ListedModule and the module is started once.
            auto known = std::find_if(listed.begin(), listed.end(),
                                      [record](const ListedModule& m) { return m.record == record; });
            if (known == listed.end())
                known = listed.insert(listed.end(), ListedModule{record, {}, false});
            known->entries.push_back(entry);
        }

        models.push_back(std::move(info));
    }

    // Starting waits until all models are read, so that a record gets every entry that names it
    // before its load begins. A record in the Loading state stays unstarted and is left to poll().
    for (auto& module : listed)
        if (module.record->loadState.load() != VxmEffect::Loading)
            start(module);
}

// The record must not be loading when this runs. Entries are applied in catalogue order before the
// load starts, so with versions 1.0 and then 1.1 for one record the load sees 1.1.
void CatalogueModuleLoad::start(ListedModule& module)
{
    for (const auto& entry : module.entries)
        applyCatalogueEntry(*module.record, entry);
    module.record->startLoading();
    module.started = true;
}

bool CatalogueModuleLoad::poll()
{
    bool allLoaded = true;
    for (auto& module : listed)
    {
        // An unstarted record was busy with a load begun elsewhere; once that ends, the
        // catalogue's fields can go in and the record is loaded again.
        if (!module.started && module.record->isLoaded())
            start(module);
        // The record is asked again after start(), so a load still running keeps the answer false
        // until a later call. The loop has no early exit, because every waiting record must get
        // its chance to start; an empty list answers true at once.
        allLoaded = allLoaded && module.started && module.record->isLoaded();
    }
    return allLoaded;
}

namespace ServerDocuments
{
std::vector<AppVersionInfo> parseAppVersions(const juce::String& text)
{
    juce::var root;
    const auto apps = readTopLevelArray(text, "apps", "Unable to parse app version JSON!", root);

    std::vector<AppVersionInfo> table;
    for (const auto& entry : *apps.getArray())
        table.push_back({textOf(entry, "appName"), textOf(entry, "appVersionWin"), textOf(entry, "appVersionMac")});
    return table;
}

std::vector<ModelVersionInfo> parseModelVersions(const juce::String& text)
{
    juce::var root;
    const auto models = readTopLevelArray(text, "models", "Unable to parse model version JSON!", root);

    std::vector<ModelVersionInfo> table;
    for (const auto& entry : *models.getArray())
        table.push_back({modelIdOf(entry), textOf(entry, "modelVersion")});
    return table;
}

Catalogue parseCatalogue(const juce::String& text)
{
    juce::var root;
    const auto models = readTopLevelArray(text, "models", "Unable to parse module catalogue JSON!", root);

    Catalogue catalogue;
    catalogue.vxmUrl = textOf(root, "vxm_url");

    for (const auto& entry : *models.getArray())
    {
        CatalogueModel model;
        model.modelId = modelIdOf(entry);
        model.modelName = textOf(entry, "modelName");
        model.jpegImage = textOf(entry, "jpegImage");
        model.editor = flagOf(entry, "editor");
        model.patch = flagOf(entry, "patch");

        const auto effects = entry.getProperty("effects", {});
        // A model without an effects array is kept, with no modules.
        if (effects.isArray())
        {
            for (const auto& effect : *effects.getArray())
            {
                CatalogueModule module;
                module.fileName = textOf(effect, "fileName");
                // An unusable file name costs only this entry and leaves a text for the error
                // list, unlike a bad model id, which fails the document.
                if (!isUsableModuleFileName(module.fileName))
                {
                    catalogue.rejectedModules.push_back(
                        "Module catalogue entry with an unusable file name skipped: \"" + module.fileName + "\"");
                    continue;
                }

                const auto version = effect.getProperty("version", {}).toString();
                module.typeName = textOf(effect, "typename");
                module.versionText = version.toStdString();
                module.version = versionToNumber(version);
                module.expectedId = parseLeadingHex(effect.getProperty("type", {}).toString());
                model.modules.push_back(std::move(module));
            }
        }

        catalogue.models.push_back(std::move(model));
    }

    return catalogue;
}

juce::ValueTree parseNews(const juce::String& text)
{
    juce::var root;
    const auto models = readTopLevelArray(text, "models", "Unable to parse news JSON!", root);

    juce::ValueTree tree("root");
    tree.setProperty("name", "root", nullptr);

    for (const auto& entry : *models.getArray())
    {
        juce::ValueTree model("ModelTree");
        // hexDigitsValue never fails, so a news entry whose id has no hexadecimal digits stays in
        // the tree with 0 instead of throwing as modelIdOf does.
        model.setProperty("modelid", hexDigitsValue(entry.getProperty("modelId", {}).toString()), nullptr);
        model.setProperty("name", entry.getProperty("modelName", {}).toString(), nullptr);

        const auto latest = entry.getProperty("LatestUpdate", {});
        if (latest.isArray())
        {
            // Only the first update is used. An empty array has no element 0, so a void var takes
            // its place, and the url and date below become empty texts.
            const auto first = latest.getArray()->isEmpty() ? juce::var() : latest[0];
            const auto url = first.getProperty("url", {}).toString();
            model.setProperty("defaultUrl", url, nullptr);

            juce::ValueTree update("LatestUpdate");
            update.setProperty("name", juce::translate("LATEST UPDATE"), nullptr);
            juce::ValueTree date("UpdateDate");
            date.setProperty("name", first.getProperty("date", {}).toString(), nullptr);
            date.setProperty("url", url, nullptr);
            update.appendChild(date, nullptr);
            model.appendChild(update, nullptr);
        }

        const auto creator = entry.getProperty("CreatorPatches", {});
        if (creator.isArray())
            model.appendChild(patchesNode(creator, juce::translate("CREATOR PATCHES")), nullptr);

        const auto factory = entry.getProperty("FactoryPatches", {});
        if (factory.isArray())
            model.appendChild(patchesNode(factory, juce::translate("DORQ FACTORY PATCHES")), nullptr);

        tree.appendChild(model, nullptr);
    }

    return tree;
}

AppVersionInfo selectAppVersion(const std::vector<AppVersionInfo>& table)
{
    if (table.empty())
        return {};

    for (const auto& record : table)
        if (record.appName == constants::appVersionListName)
            return record;

    return table.front();
}

std::string findModelVersion(const std::vector<ModelVersionInfo>& table, uint32_t modelId)
{
    for (const auto& record : table)
        if (record.modelId == modelId)
            return record.modelVersion;
    return {};
}

// For example, " 0x1F-2" skips the blank and the prefix, reads 1 and F, stops at the dash and
// gives 31; "x12" does not begin with a digit and gives nothing.
std::optional<uint32_t> parseLeadingHex(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    bool sawDigit = false;
    if (*p == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        // "0x" with nothing after it still reads the 0.
        sawDigit = true;
        p += 2;
    }

    uint32_t value = 0;
    for (;; ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue(*p);
        if (digit < 0)
            break;
        // Each digit shifts the earlier ones up by four bits, and a ninth pushes the first out:
        // "123456789" gives 0x23456789.
        value = (value << 4) | static_cast<uint32_t>(digit);
        sawDigit = true;
    }

    if (!sawDigit)
        return std::nullopt;
    return value;
}

// Digits are collected wherever they stand, so letters of ordinary words count too: "id 2A" reads
// d, 2 and A and gives 0xD2A, 3370. "0x1F" gives 31 because the x is skipped and the leading 0
// adds nothing.
int hexDigitsValue(const juce::String& text)
{
    uint32_t value = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue(p.getAndAdvance());
        if (digit >= 0)
            value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return static_cast<int>(value);
}

bool isUsableModuleFileName(const std::string& name)
{
    return VxmEffect::isPlainFileName(name) && name.front() != '.';
}
} // namespace ServerDocuments
