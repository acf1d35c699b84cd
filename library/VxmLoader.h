#pragma once

#include "common/ErrorReporter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class VxmEffect;

// Reads module files into VxmEffect records, keeps the module cache and downloads module archives.
// These are the server connection's module operations; the connection hands in what they need from it
// (its error list, its language, its status and the archive address) through Settings.
class VxmLoader
{
public:
    struct Settings
    {
        // Where failure texts go; the loader's own list when null.
        ErrorReporter* errors = nullptr;
        // English texts are read unless this answers false.
        std::function<bool()> isEnglish;
        // Downloads are refused while this answers true (the connection is in its server-error state).
        std::function<bool()> isServerInError;
        // The catalogue's "vxm_url"; the default module address is used when this is missing or empty.
        std::function<std::string()> catalogueArchiveUrl;
        // The web service's base address, ending in "/".
        std::string serverBaseUrl;
        // Shift-JIS to UTF-8 for module descriptions; the bytes are taken as they are when missing.
        std::function<std::string(const std::string&)> convertFromShiftJis;
        // A download that receives nothing for this long ends as failed.
        int stallTimeoutMs = 30000;
        // A download that has not ended this long after it started ends as failed.
        int transferTimeoutMs = 120000;
    };

    // How a server connection reaches the loader it was given: the loader clears it when it is destroyed
    // first, so the connection never calls into a loader that is gone. Hold the mutex while using it.
    struct Hook
    {
        std::mutex mutex;
        VxmLoader* loader = nullptr;
    };

    VxmLoader();
    explicit VxmLoader(Settings settings);
    // Unhooks itself from its server connection, then ends and joins its loads.
    ~VxmLoader();

    std::shared_ptr<Hook> getHook() const { return hook; }

    VxmLoader(const VxmLoader&) = delete;
    VxmLoader& operator=(const VxmLoader&) = delete;

    // The loader that VxmEffect::startLoading uses. Configure it before the first load.
    static VxmLoader& getShared();

    void setSettings(Settings settings);
    Settings getSettings() const;

    // The error list in use (the configured one or the loader's own).
    ErrorReporter& getErrorReporter();

    // Fills the record from a module file's bytes and marks it Loaded; throws std::runtime_error (after
    // adding the same text to the error list) when the file is rejected. The record is left unchanged then.
    void parseVxm(const juce::MemoryBlock& data, VxmEffect* effect);

    // Reads the file at the record's localPath and parses it.
    void readVxmFile(VxmEffect* effect);

    // Cache, or download and unzip, then read; marks the record Loaded or Failed. Never throws.
    bool loadVxmModule(VxmEffect* effect);

    // Downloads a ZIP archive and writes its entries under outputPath (the file itself for a one-entry
    // archive, else a folder, to which "/" is appended). Returns the written files' full paths in archive
    // order. Throws std::runtime_error (after adding the text to the error list) on failure.
    juce::StringArray downloadAndUnzip(const std::string& url, std::string& outputPath);

    // The unzip step of downloadAndUnzip on an archive already on disk; url names it in failure texts.
    juce::StringArray unzipArchive(const juce::File& archive, const std::string& url, std::string& outputPath);

    // The module archive address: the catalogue's when it gives one, else the default one.
    std::string getArchiveAddress() const;
    static std::string getDefaultArchiveAddress(const std::string& serverBaseUrl);

    // The module cache: cache file of a base name and numeric version; empty for a base name that is not
    // a plain file name.
    static std::string getVxmCacheFilePath(const std::string& baseName, uint64_t version);

    // The folder that holds the module cache, ending in "/". Defaults to the local data folder.
    static std::string getModuleCacheFolder();
    static void setModuleCacheFolder(const std::string& folder);

    // Runs loadVxmModule for the record on a load thread of its own.
    void startLoadThread(VxmEffect* effect);

    // Ends every running download early and joins every load thread; later loads run as usual.
    void cancelAndJoinLoads();

    // Number of load threads not yet finished.
    int getRunningLoadCount() const;

private:
    struct LoadThread
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    [[noreturn]] void fail(const std::string& text);
    void reapFinishedLoads();
    juce::MemoryBlock readModuleBytes(const std::string& path);
    void downloadToFile(const std::string& url, const juce::File& target);

    std::shared_ptr<Hook> hook = std::make_shared<Hook>();

    mutable std::mutex settingsMutex;
    Settings settings;
    ErrorReporter ownErrors;

    mutable std::mutex threadsMutex;
    std::list<std::unique_ptr<LoadThread>> loadThreads;
    std::atomic<int> cancelGeneration{0};
};
