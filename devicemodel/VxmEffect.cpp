/*
 * Keeps effect records in one shared pool and lets lists point into it, so a module found through
 * two lists is the same record. A search of the pool takes poolMutex first and a record's field
 * lock second; code holding a field lock must not start such a search. A load is claimed by moving
 * loadState to Loading under the field lock, and ModuleServices then runs it. Icon bytes have
 * their own lock and are decoded on request. The count of live lists decides when the records are
 * deleted.
 */
#include "devicemodel/VxmEffect.h"

#include "devicemodel/ModuleServices.h"
#include "devicemodel/VxmIconDecoder.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <string_view>

namespace
{
constexpr size_t initialPoolCapacity = 500;
} // namespace

//==============================================================================
VxmEffect::VxmEffect() = default;
VxmEffect::~VxmEffect() = default;

std::string VxmEffect::baseNameOf(const std::string& text)
{
    // Only the last dot counts: "A.B.VX2" gives "A.B", and a text whose only dot comes first gives
    // "".
    const auto dot = text.rfind('.');
    return dot == std::string::npos ? text : text.substr(0, dot);
}

bool VxmEffect::isPlainFileName(const std::string& text)
{
    if (text.empty() || text == "." || text == "..")
        return false;

    for (const char c : text)
    {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could be negative
        // and be refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        if (std::string_view("/\\:?#*\"<>|").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

std::string VxmEffect::getDisplayName(bool trim) const
{
    // The lambda returns a copy and drops the lock, so trimming works on text no writer can
    // change.
    auto result = [this]
    {
        const auto lock = lockFields();
        return name.empty() ? baseNameOf(fileName) : name;
    }();
    if (!trim)
        return result;

    // The C locale's space class.
    const auto isBlank = [](char c) { return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos; };
    const auto first = std::find_if_not(result.begin(), result.end(), isBlank);
    const auto last = std::find_if_not(result.rbegin(), result.rend(), isBlank).base();
    // For "  ab " first is at 2 and last at 4. In an all-blank text first is the end and last the
    // beginning, hence the comparison.
    return first < last ? std::string(first, last) : std::string();
}

std::string VxmEffect::getBaseName(const std::string& text) const
{
    // getFileName takes the field lock, which is not recursive, so the caller must not hold it.
    return baseNameOf(text.empty() ? getFileName() : text);
}

std::string VxmEffect::getLocalFileName() const
{
    return baseNameOf(getFileName()) + ".VX2";
}

std::string VxmEffect::getFileName() const
{
    const auto lock = lockFields();
    return fileName;
}

std::string VxmEffect::getVersionText() const
{
    const auto lock = lockFields();
    return versionText;
}

uint64_t VxmEffect::getVersion() const
{
    const auto lock = lockFields();
    return version;
}

uint32_t VxmEffect::getEffectId() const
{
    const auto lock = lockFields();
    return effectId;
}

std::vector<VxmEffectParameter> VxmEffect::getParameters() const
{
    const auto lock = lockFields();
    return parameters;
}

VxmEffect::Fields VxmEffect::getFields() const
{
    const auto lock = lockFields();
    Fields fields;
    fields.effectId = effectId;
    fields.category = category;
    fields.versionText = versionText;
    fields.explanation = explanation;
    fields.red = red;
    fields.green = green;
    fields.blue = blue;
    fields.infoFlags = infoFlags;
    fields.dspLoad = dspLoad;
    fields.compatibility = compatibility;
    return fields;
}

void VxmEffect::startLoading()
{
    auto* services = ModuleServices::getInstalled();
    {
        const auto lock = lockFields();
        auto state = loadState.load();
        for (;;)
        {
            // A record at Loading never qualifies. Loaded from version 5 and now labelled 6, it
            // loads again; failed at 6 and still labelled 6, it does not.
            const bool wanted = state == Idle || (state == Loaded && hasLoadedFile && version != loadedVersion) ||
                                (state == Failed && loadAttempted && version != attemptedVersion);
            if (!wanted)
                return;
            // A failed exchange puts the current value into state, so the next round judges the
            // condition afresh.
            if (loadState.compare_exchange_weak(state, Loading))
                break;
        }

        // Stored under the same lock as the test above, so a version announced during the load
        // still differs from this one afterwards.
        attemptedVersion = version;
        loadAttempted = true;
        // Without a loader there is nothing to wait for.
        if (services == nullptr)
        {
            loadState = Failed;
            return;
        }
    }
    // The field lock is already released here, while Loading keeps a second caller from starting
    // another thread.
    services->startLoadThread(this);
}

bool VxmEffect::isLoaded() const
{
    // Failed counts as finished too: true means that waiting can end, not that the module's fields
    // were filled.
    const auto state = loadState.load();
    return state == Loaded || state == Failed;
}

std::shared_ptr<juce::Image> VxmEffect::getIcon()
{
    std::shared_ptr<uint8_t[]> bytes;
    size_t size = 0;
    {
        const std::lock_guard<std::mutex> lock(iconMutex);
        if (iconImage != nullptr)
            return iconImage;
        // Sharing ownership keeps these bytes alive during the decode outside the lock, even if
        // setIconBytes replaces them.
        bytes = iconBytes;
        size = iconSize;
    }

    if (bytes == nullptr || size == 0)
        return {};

    auto image = decodeVxmIcon(bytes.get(), size);
    if (image == nullptr)
        return {};

    const std::lock_guard<std::mutex> lock(iconMutex);
    // Bytes replaced meanwhile by a reload: the next call decodes the new ones.
    if (iconBytes == bytes)
        iconImage = image;
    return image;
}

void VxmEffect::setIconBytes(std::shared_ptr<uint8_t[]> bytes, size_t size)
{
    const std::lock_guard<std::mutex> lock(iconMutex);
    iconBytes = std::move(bytes);
    // Tests the member because the argument has been moved from; null bytes force the size to 0.
    iconSize = iconBytes != nullptr ? size : 0;
    iconImage.reset();
}

//==============================================================================
std::vector<VxmEffect*> VxmEffectList::pool;
std::atomic<int> VxmEffectList::liveLists{0};
std::mutex VxmEffectList::poolMutex;

VxmEffectList::VxmEffectList()
{
    // fetch_add gives the old count, so 0 marks the first live list, which reserves room for the
    // pool's pointers.
    if (liveLists.fetch_add(1) == 0)
    {
        const std::lock_guard<std::mutex> lock(poolMutex);
        if (pool.capacity() < initialPoolCapacity)
            pool.reserve(initialPoolCapacity);
    }
}

// Copies pointers, not records. The copy must be counted, since its destructor subtracts one.
VxmEffectList::VxmEffectList(const VxmEffectList& other) : effects(other.effects)
{
    liveLists.fetch_add(1);
}

VxmEffectList::~VxmEffectList()
{
    if (liveLists.fetch_sub(1) != 1)
        return;

    // Load threads still write into pooled records: end them before the records go.
    if (auto* services = ModuleServices::getInstalled())
        services->cancelAndJoinLoads();

    // Taken after the join, because a load thread waiting for this mutex could otherwise never
    // finish.
    const std::lock_guard<std::mutex> lock(poolMutex);
    if (liveLists.load() != 0)
        return; // a new list appeared meanwhile and keeps the pool
    for (auto* effect : pool)
        delete effect;
    pool.clear();
}

bool VxmEffectList::matchesName(const VxmEffect& effect, const std::string& name, uint64_t version)
{
    const auto lock = effect.lockFields();
    const auto own = VxmEffect::baseNameOf(effect.fileName);
    // An empty name matches any record and version 0 any version. Extensions are ignored, so
    // "ECHO.VX2" matches "ECHO", but case counts.
    return own == (name.empty() ? own : VxmEffect::baseNameOf(name)) && (version == 0 || effect.version == version);
}

bool VxmEffectList::matchesId(const VxmEffect& effect, uint32_t effectId, uint64_t version)
{
    const auto lock = effect.lockFields();
    return effect.effectId == effectId && (version == 0 || effect.version == version);
}

void VxmEffectList::appendIfMissing(VxmEffect* effect)
{
    if (std::find(effects.begin(), effects.end(), effect) == effects.end())
        effects.push_back(effect);
}

VxmEffect* VxmEffectList::findOrCreate(const std::string& name, uint64_t version, bool* created)
{
    // Held across search and insertion, so two threads asking for the same new name cannot both
    // miss it in the pool.
    const std::lock_guard<std::mutex> lock(poolMutex);
    if (created != nullptr)
        *created = false;

    for (auto* effect : pool)
    {
        if (matchesName(*effect, name, version))
        {
            appendIfMissing(effect);
            return effect;
        }
    }

    auto effect = std::make_unique<VxmEffect>();
    // The version stays 0 until a caller stores one; before that, a search for a nonzero version
    // does not match this record.
    effect->fileName = name;
    pool.push_back(effect.get());
    // Ownership is given up only after push_back succeeded; had it thrown, the unique_ptr would
    // have freed the record.
    auto* raw = effect.release();
    effects.push_back(raw);
    if (created != nullptr)
        *created = true;
    return raw;
}

VxmEffect* VxmEffectList::findByName(const std::string& name, uint64_t version)
{
    const std::lock_guard<std::mutex> lock(poolMutex);
    // This list's entries come first, so with version 0 a version already listed wins over another
    // one in the pool.
    for (auto* effect : effects)
        if (matchesName(*effect, name, version))
            return effect;

    for (auto* effect : pool)
    {
        if (matchesName(*effect, name, version))
        {
            effects.push_back(effect);
            return effect;
        }
    }
    return nullptr;
}

VxmEffect* VxmEffectList::findById(uint32_t effectId, uint64_t version)
{
    const std::lock_guard<std::mutex> lock(poolMutex);
    for (auto* effect : effects)
        if (matchesId(*effect, effectId, version))
            return effect;

    for (auto* effect : pool)
    {
        if (matchesId(*effect, effectId, version))
        {
            // A hit from the pool joins this list, so a lookup can lengthen effects and invalidate
            // iterators into it.
            effects.push_back(effect);
            return effect;
        }
    }
    return nullptr;
}

VxmEffect* VxmEffectList::findLocal(uint32_t effectId)
{
    // Unlike findById, this neither looks in the pool nor adds to the list.
    for (auto* effect : effects)
        if (effect->effectId == effectId)
            return effect;
    return nullptr;
}

size_t VxmEffectList::getPoolSize()
{
    const std::lock_guard<std::mutex> lock(poolMutex);
    return pool.size();
}

size_t VxmEffectList::getPoolCapacity()
{
    const std::lock_guard<std::mutex> lock(poolMutex);
    return pool.capacity();
}

int VxmEffectList::getLiveListCount()
{
    return liveLists.load();
}
