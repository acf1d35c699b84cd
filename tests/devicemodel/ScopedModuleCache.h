#pragma once

#include "library/VxmLoader.h"
#include "tests/support/TestSupport.h"

// Points the shared module loader at a temporary module cache and at a web address nothing listens on,
// so a module download fails at once and never leaves this machine; puts back what the loader had when
// the object goes.
class ScopedModuleCache
{
public:
    enum class Server
    {
        inError,    // fresh settings that report the server in error
        unreachable // the loader's own settings, only the address changed
    };

    explicit ScopedModuleCache(Server server)
    {
        auto& loader = VxmLoader::getShared();
        loader.cancelAndJoinLoads();
        previousSettings = loader.getSettings();

        auto settings = server == Server::inError ? VxmLoader::Settings{} : previousSettings;
        if (server == Server::inError)
            settings.isServerInError = [] { return true; };
        settings.serverBaseUrl = "http://127.0.0.1:9/";
        loader.setSettings(settings);

        previousFolder = VxmLoader::getModuleCacheFolder();
        VxmLoader::setModuleCacheFolder(folder.get().getFullPathName().toStdString() + "/");
    }

    ~ScopedModuleCache()
    {
        auto& loader = VxmLoader::getShared();
        loader.cancelAndJoinLoads();
        loader.setSettings(previousSettings);
        VxmLoader::setModuleCacheFolder(previousFolder);
    }

    juce::File get() const { return folder.get(); }

private:
    testkit::ScopedTempFolder folder;
    VxmLoader::Settings previousSettings;
    std::string previousFolder;
};
