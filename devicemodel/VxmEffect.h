#pragma once

#include "devicemodel/CompatibilityInfo.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace juce
{
class Image;
}

// One parameter description from a module file's parameter block.
struct VxmEffectParameter
{
    std::string name;
    std::string explanation;
    bool blackback = false;
    bool pedal = false;
};

// One parameter record of a module as the pedal reports it.
struct VxmDeviceParam
{
    uint16_t maxValue = 0; // the parameter's maximum value
    uint16_t value2 = 0;
    uint16_t value3 = 0; // the level bar's top when flag bit 3 is set
    uint32_t flags = 0;
};

// One effect module. Pooled records are shared by every list (see VxmEffectList); the fields that come
// from the module file are written only by the record's loader while loadState is Loading, so readers
// wait for isLoaded() before they use them. A catalogue pass and a version reload may still change a
// record that readers already treat as loaded: they put whole new values in under the record's lock
// (lockFields), and the accessors below read under it.
class VxmEffect
{
public:
    enum DeviceStatus : uint32_t
    {
        OnDevice = 0,
        Removed = 1,
        New = 2,
        Incompatible = 3
    };

    enum LoadState : uint32_t
    {
        Idle = 0,
        Loading = 1,
        Loaded = 2,
        Failed = 3
    };

    VxmEffect();
    ~VxmEffect();

    VxmEffect(const VxmEffect&) = delete;
    VxmEffect& operator=(const VxmEffect&) = delete;

    std::string fileName;
    std::string localPath;
    std::string name;
    std::string category;
    uint32_t expectedId = 0;
    uint32_t effectId = 0;
    uint64_t version = 0;
    std::string versionText;
    std::array<uint8_t, 16> deviceInfo{};
    uint8_t deviceInfoByte = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    std::shared_ptr<uint8_t[]> iconBytes;
    size_t iconSize = 0;
    std::shared_ptr<juce::Image> iconImage;
    std::string explanation;
    uint32_t infoFlags = 0;
    float dspLoad = 0.0f;
    uint32_t usageCount = 0;
    DeviceStatus deviceStatus = New;
    bool favourite = false;
    CompatibilityInfo compatibility;
    std::vector<VxmDeviceParam> deviceParams;
    std::vector<VxmEffectParameter> parameters;
    std::atomic<LoadState> loadState{Idle};

    // The version whose module file the fields above came from, so that a catalogue announcing another
    // version makes startLoading read the new file instead of leaving the old one under the new label.
    bool hasLoadedFile = false;
    uint64_t loadedVersion = 0;
    std::string loadedVersionText;
    // The version the last load was started for; a failed version is not tried again.
    bool loadAttempted = false;
    uint64_t attemptedVersion = 0;

    std::string getDisplayName(bool trim) const;
    std::string getBaseName(const std::string& text) const;
    std::string getLocalFileName() const;
    // Copies, taken under the record's lock.
    std::string getFileName() const;
    std::string getVersionText() const;
    uint64_t getVersion() const;
    uint32_t getEffectId() const;
    std::vector<VxmEffectParameter> getParameters() const;

    // The fields a catalogue pass or a version reload may replace, copied together under the record's lock.
    struct Fields
    {
        uint32_t effectId = 0;
        std::string category;
        std::string versionText;
        std::string explanation;
        uint8_t red = 0;
        uint8_t green = 0;
        uint8_t blue = 0;
        uint32_t infoFlags = 0;
        float dspLoad = 0.0f;
        CompatibilityInfo compatibility;
    };
    Fields getFields() const;

    // The record's lock: held by every writer that changes a loaded record, and by the accessors.
    std::unique_lock<std::mutex> lockFields() const { return std::unique_lock<std::mutex>(fieldsMutex); }

    // Starts the record's load thread when it has not been loaded, or when its version is no longer the
    // one whose file it holds (or last failed to load). Never runs two loads of one record at once.
    void startLoading();
    bool isLoaded() const;

    // The decoded icon, made on first use and kept; empty when there is no usable icon. Message thread.
    std::shared_ptr<juce::Image> getIcon();

    // Replaces the icon bytes (and drops the decoded image) under the icon lock.
    void setIconBytes(std::shared_ptr<uint8_t[]> bytes, size_t size);

    // The text before the last "." (the whole text when it has none).
    static std::string baseNameOf(const std::string& text);

    // True for a name that is safe to use as one file name in a folder and in an address: not empty,
    // not "." or "..", and without separators, drive or query characters or control characters.
    static bool isPlainFileName(const std::string& text);

private:
    std::mutex iconMutex;
    mutable std::mutex fieldsMutex;
};

// A list of pointers into the one process-wide pool of records. Lists never own their records; the pool
// keeps every record until the last live list is destroyed.
class VxmEffectList
{
public:
    VxmEffectList();
    VxmEffectList(const VxmEffectList& other);
    VxmEffectList& operator=(const VxmEffectList& other) = default;
    ~VxmEffectList();

    VxmEffect* findOrCreate(const std::string& name, uint64_t version, bool* created = nullptr);
    VxmEffect* findByName(const std::string& name, uint64_t version);
    VxmEffect* findById(uint32_t effectId, uint64_t version);
    VxmEffect* findLocal(uint32_t effectId);

    std::vector<VxmEffect*> effects;

    // Pool inspection for tests and diagnostics.
    static size_t getPoolSize();
    static size_t getPoolCapacity();
    static int getLiveListCount();

private:
    static std::vector<VxmEffect*> pool;
    static std::atomic<int> liveLists;
    static std::mutex poolMutex;

    static bool matchesName(const VxmEffect& effect, const std::string& baseName, uint64_t version);
    static bool matchesId(const VxmEffect& effect, uint32_t effectId, uint64_t version);
    void appendIfMissing(VxmEffect* effect);
};
