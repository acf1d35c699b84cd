#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace juce
{
class MemoryBlock;
}

class VxmEffect;

// What the device model and its module records need from the library above them: the module loader
// (reading, loading and caching module files) and the web service's lists of modules per model. The
// device model never reaches the library itself; the application installs the library's services once
// at start, before the first module record is loaded. Until then loads fail and no model is listed.
class ModuleServices
{
public:
    virtual ~ModuleServices() = default;

    // Loads the record's module file (cache, else download) on a thread of the loader's own, which marks
    // the record Loaded or Failed.
    virtual void startLoadThread(VxmEffect* effect) = 0;
    // Ends running downloads early and joins every load thread.
    virtual void cancelAndJoinLoads() = 0;
    // Fills the record from a module file's bytes; throws std::runtime_error when the file is rejected.
    virtual void parseVxm(const juce::MemoryBlock& data, VxmEffect* effect) = 0;
    // The module cache's file for a base name and version; empty when the name is no plain file name.
    virtual std::string getVxmCacheFilePath(const std::string& baseName, uint64_t version) = 0;

    // The web service's modules of a model, and its name for the model; nullopt for a model it does not list.
    virtual std::optional<std::vector<VxmEffect*>> findServerModules(uint32_t modelId) = 0;
    virtual std::optional<std::string> findServerModelName(uint32_t modelId) = 0;

    // The installed services must outlive every module record and device model that uses them.
    static void install(ModuleServices* services);
    static ModuleServices* getInstalled();
};
