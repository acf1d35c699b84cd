#pragma once

#include "devicemodel/VxmEffect.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The web service's documents: the application-version list, the firmware-version list, the module
// catalogue and the news index, and the records the server connection keeps of them. The parsers only
// read texts; CatalogueModuleLoad puts a catalogue's modules into the shared pool and loads them.

struct AppVersionInfo
{
    std::string appName;
    std::string appVersionWin;
    std::string appVersionMac;
};

struct ModelVersionInfo
{
    uint32_t modelId = 0;
    std::string modelVersion;
};

// One pedal model of the catalogue. Copies share the module records: the list holds pool pointers.
struct ServerModelInfo
{
    uint32_t modelId = 0;
    std::string modelName;
    std::string jpegImage;
    bool editor = false;
    bool patch = false;
    VxmEffectList effects;
};

// A document that is empty, is not JSON, lacks its top-level array or holds a model id that is no
// hexadecimal number. The tables built from an earlier copy stay as they are.
class ServerDocumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One module entry of the catalogue, as written there.
struct CatalogueModule
{
    std::string fileName;
    std::string typeName;
    std::string versionText;
    uint64_t version = 0;
    std::optional<uint32_t> expectedId; // empty when "type" is no hexadecimal number
};

struct CatalogueModel
{
    uint32_t modelId = 0;
    std::string modelName;
    std::string jpegImage;
    bool editor = false;
    bool patch = false;
    std::vector<CatalogueModule> modules;
};

struct Catalogue
{
    std::string vxmUrl;
    std::vector<CatalogueModel> models;
    // Module entries left out because their file name could leave the module cache or change the
    // archive's address; one text per entry, for the error list.
    std::vector<std::string> rejectedModules;
};

// The catalogue's models with their module records from the process-wide pool. Making it gives each
// record what the catalogue says of it and starts its load; a record loaded from another version's
// file is read again. A record whose load is under way (the pedal's module list or an earlier catalogue
// started it) gets the catalogue's fields only once that load ended, so its new version is read from
// its own file instead of relabelling the old one; poll() does that and never blocks.
class CatalogueModuleLoad
{
public:
    explicit CatalogueModuleLoad(const Catalogue& catalogue);

    // True once every listed module has loaded or failed.
    bool poll();

    const std::vector<ServerModelInfo>& getModels() const { return models; }

private:
    struct ListedModule
    {
        VxmEffect* record = nullptr;
        std::vector<CatalogueModule> entries; // every entry naming the record, in catalogue order
        bool started = false;
    };

    static void start(ListedModule& module);

    std::vector<ServerModelInfo> models;
    std::vector<ListedModule> listed;
};

namespace ServerDocuments
{
// Each gives the whole table (the news index as the news page's tree) or throws ServerDocumentError.
std::vector<AppVersionInfo> parseAppVersions(const juce::String& text);
std::vector<ModelVersionInfo> parseModelVersions(const juce::String& text);
Catalogue parseCatalogue(const juce::String& text);
juce::ValueTree parseNews(const juce::String& text);

// The record of this application, else the first one, else three empty texts.
AppVersionInfo selectAppVersion(const std::vector<AppVersionInfo>& table);

// The newest firmware of the model, empty when the model is not listed.
std::string findModelVersion(const std::vector<ModelVersionInfo>& table, uint32_t modelId);

// The hexadecimal number at the start of the text: leading blanks skipped, an optional 0x prefix,
// the low 32 bits kept. Empty when no hexadecimal digit follows.
std::optional<uint32_t> parseLeadingHex(const juce::String& text);

// The value of every hexadecimal digit of the text in order, other characters skipped.
int hexDigitsValue(const juce::String& text);

// A catalogue file name that names one module: a plain file name (VxmEffect::isPlainFileName) whose
// base name is not empty, so it can neither leave the module cache nor stand for another record.
bool isUsableModuleFileName(const std::string& name);
} // namespace ServerDocuments
