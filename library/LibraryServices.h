#pragma once

#include "devicemodel/ModuleServices.h"

// The library's side of ModuleServices: the shared module loader and the process-wide server connection,
// each reached only when asked for.
class LibraryModuleServices : public ModuleServices
{
public:
    void startLoadThread(VxmEffect* effect) override;
    void cancelAndJoinLoads() override;
    void parseVxm(const juce::MemoryBlock& data, VxmEffect* effect) override;
    std::string getVxmCacheFilePath(const std::string& baseName, uint64_t version) override;
    std::optional<std::vector<VxmEffect*>> findServerModules(uint32_t modelId) override;
    std::optional<std::string> findServerModelName(uint32_t modelId) override;
};

// Wires the library into the device model below it, which cannot reach it by itself: installs the
// library's module services, makes patch comments follow the server connection's language, and gives
// the shared module loader the Shift-JIS converter for module descriptions. The application calls it
// once at start, before the first pedal is connected or module loaded; calling it again changes nothing.
void connectLibraryToDeviceModel();
