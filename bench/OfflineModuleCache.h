#pragma once

#include "library/VxmLoader.h"

#include <juce_core/juce_core.h>

#include <string>

// A fresh module cache folder and a loader that finds the web service in error, for the object's
// lifetime; the previous folder and settings come back afterwards.
class OfflineModuleCache
{
public:
    OfflineModuleCache()
        : previousCache(VxmLoader::getModuleCacheFolder()), previousSettings(VxmLoader::getShared().getSettings())
    {
        folder.getFile().createDirectory();
        VxmLoader::setModuleCacheFolder(folder.getFile().getFullPathName().toStdString() + "/");
        VxmLoader::Settings offline;
        offline.isServerInError = [] { return true; };
        VxmLoader::getShared().setSettings(offline);
    }

    ~OfflineModuleCache()
    {
        VxmLoader::getShared().cancelAndJoinLoads();
        VxmLoader::getShared().setSettings(previousSettings);
        VxmLoader::setModuleCacheFolder(previousCache);
    }

    juce::File get() const { return folder.getFile(); }

private:
    juce::TemporaryFile folder;
    std::string previousCache;
    VxmLoader::Settings previousSettings;
};
