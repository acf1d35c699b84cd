/*
 * Fills VxmEffect records from module files, normally on load threads that the loader owns. A load
 * looks in the versioned cache, downloads and unpacks the archive if the file is missing, then
 * decodes the bytes into a separate DecodedModule and commits that under the record's lock.
 * Failures are put in the error list and thrown as ReportedError; loadVxmModule catches them and
 * settles the record's state. Settings are copied out under their own mutex, and raising
 * cancelGeneration makes downloads in progress give up so that their threads can be joined.
 */
#include "library/VxmLoader.h"

#include "common/DebugLog.h"
#include "devicemodel/VxmEffect.h"
#include "library/OutsideText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace
{
constexpr int streamBufferSize = 32768;
// Also the delay with which a finished, stalled or cancelled download is noticed.
constexpr int downloadPollMs = 40;
// The icon's length is the last header field, bytes 132 to 135, and the icon itself starts at 136.
constexpr size_t headerSize = 136;
constexpr size_t textFieldSize = 11;

// A module file is a header, a small icon and a few text chunks, and a patch bundle a handful of patch
// blocks: archives and entries far larger than that are refused before they fill memory or the disk.
constexpr juce::int64 maxArchiveBytes = 16 * 1024 * 1024;
constexpr juce::int64 maxEntryBytes = 8 * 1024 * 1024;
// Limits the sum over an archive: three entries of 6 MiB each pass the entry limit, but their 18
// MiB are refused.
constexpr juce::int64 maxUnpackedBytes = 16 * 1024 * 1024;

// A failure whose text is already in the error list.
struct ReportedError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Little-endian, put together byte by byte so that neither alignment nor the host's byte order
// matters: 01 02 00 00 gives 1 + 2 * 256 = 513.
uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The low word comes first.
uint64_t readU64(const uint8_t* p)
{
    return static_cast<uint64_t>(readU32(p)) | (static_cast<uint64_t>(readU32(p + 4)) << 32);
}

// A field may fill its whole width without a terminating zero; then all `size` bytes are text.
std::string readTextField(const uint8_t* p, size_t size)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, size));
    return std::string(reinterpret_cast<const char*>(p), end != nullptr ? static_cast<size_t>(end - p) : size);
}

// A chunk found by its tag: the payload's offset and how many of its bytes lie inside the file.
struct ChunkView
{
    size_t payloadOffset = 0;
    size_t available = 0;
};

// First chunk with the tag at or after `from` whose length field lies inside the file.
bool findChunkFrom(const uint8_t* data, size_t size, size_t from, const char* tag, ChunkView& chunk)
{
    // Moves on by one byte at a time, so chunks need no alignment. The bound leaves room for the
    // tag and its length field.
    for (size_t i = from; i + 8 <= size; ++i)
    {
        if (std::memcmp(data + i, tag, 4) != 0)
            continue;
        const uint64_t length = readU32(data + i + 4);
        chunk.payloadOffset = i + 8;
        // A length reaching past the file is cut: in a file of 100 bytes, a tag at 80 with length
        // 50 gives payload offset 88 and 12 available bytes.
        chunk.available = static_cast<size_t>(std::min<uint64_t>(length, size - chunk.payloadOffset));
        return true;
    }
    return false;
}

// The first brace-balanced group inside the payload, decoded as UTF-8 (byte for byte when it is not
// valid UTF-8). A group still open at the end of the payload gives what was collected.
juce::String extractJsonGroup(const uint8_t* payload, size_t size)
{
    size_t start = 0;
    while (start < size && payload[start] != '{')
        ++start;
    if (start == size)
        return {};

    int depth = 0;
    size_t end = start;
    // `end` is exclusive: for x{a{b}}y the group starts at 1, depth returns to 0 at index 6, and
    // `end` becomes 7, giving the 6 bytes {a{b}}.
    for (; end < size; ++end)
    {
        if (payload[end] == '{')
            ++depth;
        else if (payload[end] == '}' && --depth == 0)
        {
            ++end;
            break;
        }
    }

    const auto* text = reinterpret_cast<const char*>(payload + start);
    const auto length = static_cast<int>(end - start);
    if (juce::CharPointer_UTF8::isValidString(text, length))
        return juce::String::fromUTF8(text, length);

    // Each byte becomes the character with the same number, so no byte is lost or rejected. Such
    // characters need at most two bytes in UTF-8, hence the doubled preallocation.
    juce::String latin;
    latin.preallocateBytes(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; ++i)
        latin += static_cast<juce::juce_wchar>(static_cast<uint8_t>(text[i]));
    return latin;
}

// A block that the JSON reader must not be given yields no parameters, and why goes to problem.
std::vector<VxmEffectParameter> parseParameterBlock(const juce::String& json, const char*& problem)
{
    std::vector<VxmEffectParameter> result;
    problem = nullptr;
    // No text means a module without parameters, which is not reported as a problem.
    if (json.isEmpty())
        return result;
    problem = outsidetext::jsonReaderProblem(json);
    if (problem != nullptr)
        return result;

    // The framework's JSON objects pool their keys behind one priority-inheritance lock, which thrashes
    // when a catalogue's worth of load threads parse at once; taking turns here is many times faster.
    static std::mutex parseMutex;
    const std::lock_guard<std::mutex> lock(parseMutex);

    juce::var root;
    outsidetext::parseJson(json, root);
    // A missing or non-array "Parameters" gives null here and so an empty list, with `problem`
    // still null.
    const auto* list = root["Parameters"].getArray();
    if (list == nullptr)
        return result;

    for (const auto& entry : *list)
    {
        // Keys missing from an entry turn into empty text or false, so the entry still counts and
        // the positions in the list match the file.
        VxmEffectParameter parameter;
        parameter.name = entry["name"].toString().toStdString();
        parameter.explanation = entry["explanation"].toString().toStdString();
        parameter.blackback = static_cast<bool>(entry["blackback"]);
        parameter.pedal = static_cast<bool>(entry["pedal"]);
        result.push_back(std::move(parameter));
    }
    return result;
}

// Everything a module file gives its record, decoded before any field of the record changes.
struct DecodedModule
{
    // The defaults below stand for whatever the file does not supply, so a reload also clears
    // values that came from chunks the new file lacks.
    CompatibilityInfo compatibility;
    uint32_t effectId = 0;
    std::string name;
    std::string category;
    uint8_t red = 0, green = 0, blue = 0;
    std::shared_ptr<uint8_t[]> iconBytes;
    size_t iconSize = 0;
    std::string explanation;
    uint32_t infoFlags = 0;
    float dspLoad = 0.0f;
    std::vector<VxmEffectParameter> parameters;
};

// Every value was decoded before: the record's lock is held only while whole values are put in.
void commit(DecodedModule&& decoded, VxmEffect& effect)
{
    // Held until the function returns, so a reader that takes the same lock sees either the old
    // file's values or the new one's, not a mixture.
    const auto lock = effect.lockFields();
    effect.compatibility = decoded.compatibility;
    effect.effectId = decoded.effectId;
    // A name the record already has wins over the one in the file.
    if (effect.name.empty())
        effect.name = decoded.name;
    effect.category = decoded.category;
    effect.red = decoded.red;
    effect.green = decoded.green;
    effect.blue = decoded.blue;
    effect.setIconBytes(std::move(decoded.iconBytes), decoded.iconSize);
    effect.explanation = std::move(decoded.explanation);
    effect.infoFlags = decoded.infoFlags;
    effect.dspLoad = decoded.dspLoad;
    effect.parameters = std::move(decoded.parameters);

    effect.hasLoadedFile = true;
    // Remembers which version these fields belong to. loadVxmModule returns to this label when a
    // later version cannot be read.
    effect.loadedVersion = effect.version;
    effect.loadedVersionText = effect.versionText;
}

bool isAbsolute(const std::string& path)
{
    // juce::File expects absolute paths, so callers test here before constructing one.
    return !path.empty() && juce::File::isAbsolutePath(path);
}

// True for an archive entry path that is not valid UTF-8 (the framework's string operations would run
// past its end) or that could leave the folder it is unpacked into. Byte by byte: the archive's name
// bytes are taken as they are.
bool isUnsafeEntryPath(const std::string& path)
{
    if (!outsidetext::isValidUtf8(path.data(), path.size()) || path.find('\0') != std::string::npos)
        return true;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
    // A drive prefix such as C: would replace the output folder instead of extending it.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return true;

    size_t start = 0;
    // Compares whole components: a/../b is refused because its second part is "..", while a..b
    // passes. After the last component `start` becomes size + 1, which ends the loop before
    // compare could be given a position past the end.
    while (start <= path.size())
    {
        const auto end = std::min(path.find_first_of("/\\", start), path.size());
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The entry's name bytes (the framework keeps them as they are in the archive).
std::string entryPathBytes(const juce::ZipFile::ZipEntry& entry)
{
    const auto* raw = entry.filename.toRawUTF8();
    return std::string(raw, std::strlen(raw));
}

juce::String lastPathComponent(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    // A path ending in a slash gives an empty name, which unzipArchive skips when unpacking into a
    // folder.
    return juce::String::fromUTF8(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
}

// Reads one download on its own thread, so the caller can give up on a stalled connection.
class DownloadWorker : public juce::Thread
{
public:
    DownloadWorker(const juce::URL& url, juce::OutputStream& output, int timeoutMs)
        : juce::Thread("VXM download"), stream(url, false), out(output)
    {
        stream.withConnectionTimeout(timeoutMs);
    }

    // The thread uses the members, so it has to end before they are destroyed.
    ~DownloadWorker() override { abort(); }

    // The order matters: the exit flag stops the loop, cancel releases a blocked read, and only
    // then does stopThread wait, without a time limit. Calling it again after the thread has ended
    // is harmless, as happens when downloadToFile aborts and the destructor follows.
    void abort()
    {
        signalThreadShouldExit();
        stream.cancel();
        stopThread(-1);
    }

    void run() override
    {
        // A connection that never got an HTTP answer has no status code.
        if (!stream.connect(nullptr) || stream.getStatusCode() == 0)
        {
            connectFailed = true;
            finished = true;
            return;
        }

        // `finished` is set last on each way out, so whoever sees it true finds the other flags
        // settled.
        statusCode = stream.getStatusCode();
        const auto totalLength = stream.getTotalLength();
        // An unknown length is reported as -1 and passes this test; the count inside the loop then
        // enforces the limit.
        if (totalLength > maxArchiveBytes)
        {
            tooLarge = true;
            failed = true;
            finished = true;
            return;
        }
        juce::HeapBlock<char> buffer(streamBufferSize);

        while (!threadShouldExit() && !stream.isExhausted())
        {
            const int count = stream.read(buffer.get(), streamBufferSize);
            if (count < 0 || stream.isError())
            {
                failed = true;
                break;
            }
            if (count == 0)
                break;
            // Tested before writing, so the output does not grow past the limit. Exactly
            // maxArchiveBytes is still accepted.
            if (received.load() + count > maxArchiveBytes)
            {
                tooLarge = true;
                failed = true;
                break;
            }
            if (!out.write(buffer.get(), static_cast<size_t>(count)))
            {
                failed = true;
                break;
            }
            received += count;
        }

        // A connection that closes early can look like a normal end: 600 bytes received of 1000
        // announced is a failure. Without an announced length this cannot be told.
        if (threadShouldExit() || stream.isError() || (totalLength > 0 && received.load() < totalLength))
            failed = true;
        finished = true;
    }

    juce::WebInputStream stream;
    // Belongs to the caller and must outlive the thread.
    juce::OutputStream& out;
    // Doubles as the sign of life by which downloadToFile recognises a stall.
    std::atomic<juce::int64> received{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> connectFailed{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> tooLarge{false};
    std::atomic<int> statusCode{0};
};

// A function-local static is created at its first use, so the order in which other statics are
// initialised does not matter.
std::mutex& cacheFolderMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& cacheFolderOverride()
{
    static std::string folder;
    return folder;
}
} // namespace

//==============================================================================
VxmLoader::VxmLoader()
{
    hook->loader = this;
}

VxmLoader::VxmLoader(Settings s) : settings(std::move(s))
{
    hook->loader = this;
}

VxmLoader::~VxmLoader()
{
    {
        // Waits for a call of the server connection in progress.
        const std::lock_guard<std::mutex> lock(hook->mutex);
        // Cleared under the hook's mutex, so a caller holding that mutex sees either a live loader
        // or null. Loads are joined afterwards because their threads still use this object.
        hook->loader = nullptr;
    }
    cancelAndJoinLoads();
}

VxmLoader& VxmLoader::getShared()
{
    // Never destroyed: lists and load threads may still reach it while other statics go away at exit.
    static auto* shared = new VxmLoader();
    return *shared;
}

void VxmLoader::setSettings(Settings s)
{
    const std::lock_guard<std::mutex> lock(settingsMutex);
    settings = std::move(s);
}

VxmLoader::Settings VxmLoader::getSettings() const
{
    // Returns a copy, so callbacks can be called without holding the mutex, and a download keeps
    // the timeouts it started with.
    const std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

ErrorReporter& VxmLoader::getErrorReporter()
{
    const std::lock_guard<std::mutex> lock(settingsMutex);
    // The reference is used after the mutex is released, so a reporter passed in the settings has
    // to outlive the work that reports to it.
    return settings.errors != nullptr ? *settings.errors : ownErrors;
}

void VxmLoader::fail(const std::string& text)
{
    // Reported before the throw: the exception's type tells loadVxmModule that the text is already
    // listed. This method does not return.
    getErrorReporter().addError(text);
    throw ReportedError(text);
}

//==============================================================================
std::string VxmLoader::getModuleCacheFolder()
{
    const std::lock_guard<std::mutex> lock(cacheFolderMutex());
    // An empty override selects the default folder below.
    if (!cacheFolderOverride().empty())
        return cacheFolderOverride();
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getFullPathName().toStdString() +
           "/PX3/";
}

void VxmLoader::setModuleCacheFolder(const std::string& folder)
{
    const std::lock_guard<std::mutex> lock(cacheFolderMutex());
    auto& stored = cacheFolderOverride();
    stored = folder;
    // File names are appended directly, so the slash is needed. An empty folder stays empty, since
    // that restores the default.
    if (!stored.empty() && stored.back() != '/')
        stored += '/';
}

std::string VxmLoader::getVxmCacheFilePath(const std::string& baseName, uint64_t version)
{
    // A name that is not a plain file name gives an empty path. Otherwise name ABC with version 12
    // gives ABC_12.vx2 in the cache folder, so a new version misses the old file and is
    // downloaded.
    if (!VxmEffect::isPlainFileName(baseName))
        return {};
    return getModuleCacheFolder() + baseName + "_" + std::to_string(version) + ".vx2";
}

std::string VxmLoader::getDefaultArchiveAddress(const std::string& serverBaseUrl)
{
    return serverBaseUrl + "archive/VXMM/VXMF3/";
}

std::string VxmLoader::getArchiveAddress() const
{
    const auto s = getSettings();
    const auto fromCatalogue = s.catalogueArchiveUrl ? s.catalogueArchiveUrl() : std::string();
    // The catalogue's address takes precedence. loadVxmModule appends the file name directly, so
    // either address must end with a slash.
    return fromCatalogue.empty() ? getDefaultArchiveAddress(s.serverBaseUrl) : fromCatalogue;
}

//==============================================================================
void VxmLoader::parseVxm(const juce::MemoryBlock& block, VxmEffect* effect)
{
    // Checks and decoding come before commit, so a file that fails leaves the record's decoded
    // fields as they were.
    const auto* data = static_cast<const uint8_t*>(block.getData());
    const size_t size = block.getSize();
    std::string where, fileName;
    uint32_t expectedId = 0;
    {
        // Copied once, so the messages below need no lock and the lock is not held while decoding.
        const auto lock = effect->lockFields();
        where = effect->localPath + " (" + effect->fileName + ")";
        fileName = effect->fileName;
        expectedId = effect->expectedId;
    }

    if (size < 4 || std::memcmp(data, "VXMF", 4) != 0)
        fail("Invalid VXM file: " + where);

    const auto s = getSettings();
    // Without a callback the English chunks are used.
    const bool english = !s.isEnglish || s.isEnglish();

    // Must precede the reads at fixed offsets below, the highest of which ends at byte 135.
    if (size < headerSize)
        fail("Truncated VXM file: " + where);
    const uint64_t iconSize = readU32(data + 132);
    // Added in 64 bits: an icon length of 4294967295 gives 4294967431, which fails the size test,
    // where a 32-bit sum would wrap to 135 and pass. A sum equal to the file size is valid and
    // means there are no chunks.
    const uint64_t chunksStart = headerSize + iconSize;
    if (chunksStart > size)
        fail("Truncated VXM file: " + where);

    DecodedModule decoded;

    // The header and the icon hold no chunks, so every search starts behind them.
    ChunkView chunk;
    if (findChunkFrom(data, size, chunksStart, english ? "PRME" : "PRMJ", chunk))
    {
        const char* problem = nullptr;
        decoded.parameters =
            parseParameterBlock(extractJsonGroup(data + chunk.payloadOffset, chunk.available), problem);
        // A bad parameter block is reported but does not fail the module.
        if (problem != nullptr)
            getErrorReporter().addError("Parameter block of VXM file " + where + " " + problem +
                                        "; the module has no parameters");
    }

    decoded.compatibility.mask32 = readU32(data + 12);
    decoded.compatibility.mask64 = readU64(data + 16);
    std::memcpy(decoded.compatibility.levels.data(), data + 24, decoded.compatibility.levels.size());
    decoded.compatibility.count = data[88];

    decoded.effectId = readU32(data + 96);
    // An expected ID of 0 means the record accepts whatever ID the file carries.
    if (expectedId != 0 && expectedId != decoded.effectId)
        fail("Invalid VXM effect ID of " + fileName);

    // The fields are adjacent: the name takes bytes 100 to 110, the category 111 to 121, and the
    // colour starts at 122.
    decoded.name = readTextField(data + 100, textFieldSize);
    decoded.category = readTextField(data + 111, textFieldSize);
    decoded.red = data[122];
    decoded.green = data[123];
    decoded.blue = data[124];

    decoded.iconSize = static_cast<size_t>(iconSize);
    if (iconSize > 0)
    {
        // A copy of its own, because the file's memory block goes away after parsing. Without an
        // icon the pointer stays null and the size 0.
        decoded.iconBytes = std::shared_ptr<uint8_t[]>(new uint8_t[decoded.iconSize]);
        std::memcpy(decoded.iconBytes.get(), data + headerSize, decoded.iconSize);
    }

    if (findChunkFrom(data, size, chunksStart, english ? "TXE1" : "TXJ1", chunk))
    {
        // The text ends at its first zero byte or at the end of the chunk. Without a converter the
        // bytes are kept as they are.
        const auto text = readTextField(data + chunk.payloadOffset, chunk.available);
        decoded.explanation = s.convertFromShiftJis ? s.convertFromShiftJis(text) : text;
    }

    // An INFO chunk below 4 bytes is ignored. The load value occupies payload bytes 16 to 19, so
    // it needs at least 20; a shorter chunk gives flags only.
    if (findChunkFrom(data, size, chunksStart, "INFO", chunk) && chunk.available >= 4)
    {
        decoded.infoFlags = readU32(data + chunk.payloadOffset);
        if (chunk.available >= 20)
        {
            const uint32_t bits = readU32(data + chunk.payloadOffset + 16);
            // Copies the bit pattern instead of converting the number: 0x3F000000 becomes 0.5, not
            // 1056964608.
            std::memcpy(&decoded.dspLoad, &bits, sizeof(float));
        }
    }

    commit(std::move(decoded), *effect);
    // Set after commit, so the state does not announce Loaded before the fields are in place.
    effect->loadState = VxmEffect::Loaded;
}

juce::MemoryBlock VxmLoader::readModuleBytes(const std::string& path)
{
    // A path that is not absolute becomes an empty File, which the next test turns into the usual
    // error.
    const juce::File file(isAbsolute(path) ? juce::File(path) : juce::File());
    if (file == juce::File() || !file.existsAsFile())
        fail("Unable to open VXM file: " + path);

    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        fail("Unable to open VXM file: " + path);
    if (bytes.getSize() == 0)
        fail("VXM file: " + path + " - zero length!");
    return bytes;
}

void VxmLoader::readVxmFile(VxmEffect* effect)
{
    // Reads the file the record already points at, without cache or download. Failures reach the
    // caller as exceptions, unlike in loadVxmModule.
    parseVxm(readModuleBytes(effect->localPath), effect);
}

bool VxmLoader::loadVxmModule(VxmEffect* effect)
{
    const auto baseName = effect->getBaseName({});
    // Declared outside the try block for the clean-up below. It stays empty when the file name is
    // refused, and then no file is deleted.
    std::string cachePath;

    try
    {
        if (!VxmEffect::isPlainFileName(baseName))
            fail("Invalid VXM file name: " + effect->getFileName());

        cachePath = getVxmCacheFilePath(baseName, effect->getVersion());
        std::string path = cachePath;

        if (!juce::File(cachePath).existsAsFile())
        {
            const auto url = getArchiveAddress() + baseName + ".zip";
            std::string outputPath = cachePath;
            // The cache path normally names no folder, so a single entry is written under exactly
            // that name. If nothing was written, `path` is still the cache path and
            // readModuleBytes reports it as missing.
            const auto written = downloadAndUnzip(url, outputPath);
            if (written.isEmpty())
                debugLog("WARNING: no files found in: %s", url.c_str());
            else
                path = written[written.size() - 1].toStdString();
        }

        // Read before the record is touched, so a missing or empty file changes nothing in it.
        const auto bytes = readModuleBytes(path);
        // A reload keeps the record's current file until the new one has been read.
        std::string previousPath;
        {
            const auto lock = effect->lockFields();
            previousPath = effect->localPath;
            // Set before parsing because parseVxm quotes it in its messages; the inner catch puts
            // the old path back.
            effect->localPath = path;
        }
        try
        {
            parseVxm(bytes, effect);
        }
        catch (...)
        {
            const auto lock = effect->lockFields();
            effect->localPath = previousPath;
            throw;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        // Other exceptions, such as a failed allocation, have not been listed yet; this keeps each
        // failure to one entry.
        if (dynamic_cast<const ReportedError*>(&e) == nullptr)
            getErrorReporter().addError(e.what());
    }

    if (!cachePath.empty())
    {
        const juce::File cacheFile(cachePath);
        // A file that could not be used is removed, otherwise the next attempt would find it in
        // the cache and fail the same way without downloading.
        if (cacheFile.existsAsFile())
            cacheFile.deleteFile();
    }

    const auto lock = effect->lockFields();
    // With version 3 loaded and version 5 failing, the record returns to 3 and counts as Loaded,
    // though the result is still false. A first load, or a reload of the same version, ends as
    // Failed.
    if (effect->hasLoadedFile && effect->loadedVersion != effect->version)
    {
        // The new version could not be read: the record goes on with the file it has, under its own label.
        effect->version = effect->loadedVersion;
        effect->versionText = effect->loadedVersionText;
        effect->loadState = VxmEffect::Loaded;
    }
    else
    {
        effect->loadState = VxmEffect::Failed;
    }
    return false;
}

//==============================================================================
void VxmLoader::downloadToFile(const std::string& url, const juce::File& target)
{
    const auto s = getSettings();
    // Remembered at the start: a later cancel changes the counter and ends this download, while
    // downloads begun after the cancel carry on.
    const auto generation = cancelGeneration.load();

    auto out = target.createOutputStream(streamBufferSize);
    if (out == nullptr)
        fail("Unable to download file: " + url);

    // Declared after the output stream, so on any exit the thread is stopped before the stream it
    // writes to is destroyed.
    DownloadWorker worker(juce::URL(url), *out, s.stallTimeoutMs);
    worker.startThread();

    auto lastReceived = worker.received.load();
    const auto started = std::chrono::steady_clock::now();
    auto lastProgress = started;
    bool gaveUp = false;
    bool overDeadline = false;
    // Two limits apply. With a stall limit of 5000 ms, a server sending a few bytes every 4
    // seconds never counts as stalled, so the limit on total time has to end it.
    while (!worker.finished)
    {
        juce::Thread::sleep(downloadPollMs);
        const auto now = std::chrono::steady_clock::now();
        const auto received = worker.received.load();
        if (received != lastReceived)
        {
            lastReceived = received;
            lastProgress = now;
        }
        const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
        const auto totalMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
        overDeadline = totalMs >= s.transferTimeoutMs;
        if (idleMs >= s.stallTimeoutMs || overDeadline || cancelGeneration.load() != generation)
        {
            gaveUp = true;
            break;
        }
    }
    // Once this returns the thread has ended, so its flags are final and the output can be used
    // from here.
    worker.abort();

    // Aborting can itself make the connection attempt fail, so the flag counts only if the loop
    // ended by itself.
    if (!gaveUp && worker.connectFailed)
        fail("Unable to download - no connection");

    out->flush();
    // The status must be read before the stream is destroyed; reset then closes the file so that
    // the archive can be opened.
    const bool written = out->getStatus().wasOk();
    out.reset();

    // The specific causes come first, since `tooLarge` also sets `failed` and a passed deadline
    // also sets `gaveUp`. What remains covers stalls, cancels, write errors and HTTP error codes.
    if (worker.tooLarge)
        fail("Unable to download file: " + url + " - larger than " + std::to_string(maxArchiveBytes) + " bytes");
    if (overDeadline)
        fail("Unable to download file: " + url + " - not complete after " + std::to_string(s.transferTimeoutMs) +
             " ms");
    if (gaveUp || worker.failed || !written || worker.statusCode >= 400)
        fail("Unable to download file: " + url);
}

juce::StringArray VxmLoader::downloadAndUnzip(const std::string& url, std::string& outputPath)
{
    const auto s = getSettings();
    if (s.isServerInError && s.isServerInError())
        fail("Unable to download - server is in an error state");

    // Addresses come from the service's documents; only web addresses are fetched.
    const juce::URL address(url);
    if (!address.isWellFormed() ||
        !(juce::String(url).startsWithIgnoreCase("http://") || juce::String(url).startsWithIgnoreCase("https://")))
        fail("Unable to download file: " + url);

    // Deletes its file when it goes out of scope, also when an exception leaves this method.
    juce::TemporaryFile download;
    downloadToFile(url, download.getFile());
    return unzipArchive(download.getFile(), url, outputPath);
}

juce::StringArray VxmLoader::unzipArchive(const juce::File& archive, const std::string& url, std::string& outputPath)
{
    juce::ZipFile zip(archive);
    // A file that is not a zip archive also shows up as one with no entries.
    const int count = zip.getNumEntries();
    if (count == 0)
        fail("Unknown format of " + url + " - 0 zip file entries: " + std::to_string(count));

    const juce::File output(isAbsolute(outputPath) ? juce::File(outputPath) : juce::File());
    if (output == juce::File())
        fail("Unable to save uncompressed data to file: " + outputPath);

    // A single entry can take the name of the output file, but several need a folder to keep their
    // own names.
    if (count >= 2 && !output.isDirectory())
        fail("Multiple (" + std::to_string(count) + ") entries in " + url + ". But input path (" + outputPath +
             ") isn't a directory!");

    const bool intoFolder = output.isDirectory();
    // The caller's string is changed, so it comes back with the separator in place.
    if (intoFolder && !outputPath.empty() && outputPath.back() != '/' && outputPath.back() != '\\')
        outputPath += "/";

    juce::int64 unpacked = 0;
    // The whole directory is checked before the first write, so an archive refused here leaves no
    // files behind.
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry(i);
        const auto entryPath = entryPathBytes(*entry);
        if (isUnsafeEntryPath(entryPath))
            fail("Unsafe entry name in " + url + ": " + outsidetext::printable(entryPath.data(), entryPath.size()));
        if (entry->uncompressedSize > maxEntryBytes)
            fail("Entry too large in " + url + ": " + outsidetext::printable(entryPath.data(), entryPath.size()) +
                 " unpacks to " + std::to_string(entry->uncompressedSize) + " bytes");
        unpacked += entry->uncompressedSize;
    }
    if (unpacked > maxUnpackedBytes)
        fail("Archive too large: " + url + " unpacks to " + std::to_string(unpacked) + " bytes");

    juce::StringArray result;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry(i);
        // Folders inside the archive are dropped: a/b/c.vx2 is written as c.vx2 directly in the
        // output folder.
        const auto entryName = lastPathComponent(entryPathBytes(*entry));
        const auto target = intoFolder ? output.getChildFile(entryName) : output;
        const auto targetName = intoFolder ? entryName : output.getFileName();

        // Skips folder entries and other empty ones, and hidden names. For a single output file
        // the name tested is the output's, not the entry's.
        if (entry->uncompressedSize == 0 || targetName.isEmpty() || targetName.startsWithChar('.'))
            continue;

        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
        if (in == nullptr)
            fail("Unable to uncompress " + url);

        const auto targetPath = target.getFullPathName().toStdString();
        if (!target.getParentDirectory().createDirectory())
            fail("Unable to save uncompressed data to file: " + targetPath);

        // Written beside the target and moved over it, so a failed unzip leaves the old file as it was.
        juce::TemporaryFile temp(target);
        {
            // The inner scope closes the file before it is moved over the target.
            juce::FileOutputStream stream(temp.getFile(), streamBufferSize);
            if (stream.failedToOpen())
                fail("Unable to save uncompressed data to file: " + targetPath);

            // Copies no more than the declared size, which the limits above were checked against;
            // a shorter result means damaged data.
            const auto copied = stream.writeFromInputStream(*in, entry->uncompressedSize);
            if (copied != entry->uncompressedSize)
                fail("Unable to uncompress " + url);
            stream.flush();
            if (!stream.getStatus().wasOk())
                fail("Unable to save uncompressed data to file: " + targetPath);
        }
        if (!temp.overwriteTargetFileWithTemporary())
            fail("Unable to save uncompressed data to file: " + targetPath);

        // Kept in archive order; loadVxmModule takes the last one.
        result.add(target.getFullPathName());
        debugLog("Wrote local file: %s", targetPath.c_str());
    }
    return result;
}

//==============================================================================
void VxmLoader::startLoadThread(VxmEffect* effect)
{
    // Clears out finished threads so they do not pile up. It takes threadsMutex itself, so it must
    // run before the lock below.
    reapFinishedLoads();

    // Held until the thread has been stored in its entry, so reaping or cancelling cannot pick up
    // an entry whose thread is not there yet.
    const std::lock_guard<std::mutex> lock(threadsMutex);
    auto entry = std::make_unique<LoadThread>();
    // The list owns the entry through a pointer, so this address stays valid when the list changes
    // or the entry is spliced elsewhere. The record passed in must likewise live until its load
    // has ended.
    auto* load = entry.get();
    loadThreads.push_back(std::move(entry));
    load->thread = std::thread(
        [this, effect, load]
        {
            juce::Thread::setCurrentThreadName("VXM load");
            loadVxmModule(effect);
            load->done = true;
        });
}

void VxmLoader::reapFinishedLoads()
{
    // Finished entries are moved out under the lock and joined without it. `done` is the last
    // thing a load sets, so these joins are short.
    std::list<std::unique_ptr<LoadThread>> finished;
    {
        const std::lock_guard<std::mutex> lock(threadsMutex);
        for (auto it = loadThreads.begin(); it != loadThreads.end();)
        {
            // Fetched first, because splicing moves the node into the other list and its successor
            // there is a different one.
            auto next = std::next(it);
            if ((*it)->done)
                finished.splice(finished.end(), loadThreads, it);
            it = next;
        }
    }
    for (auto& load : finished)
        load->thread.join();
}

void VxmLoader::cancelAndJoinLoads()
{
    // Raised before joining: downloads see the change at their next poll, otherwise a join could
    // last until their timeouts.
    ++cancelGeneration;

    std::list<std::unique_ptr<LoadThread>> running;
    {
        const std::lock_guard<std::mutex> lock(threadsMutex);
        // The list is taken over in one step and joined without the lock, so a load that needs
        // threadsMutex can still finish.
        running.swap(loadThreads);
    }
    for (auto it = running.begin(); it != running.end();)
    {
        auto next = std::next(it);
        if ((*it)->thread.get_id() == std::this_thread::get_id())
        {
            // A load thread cannot join itself; it stays listed and is joined later.
            const std::lock_guard<std::mutex> lock(threadsMutex);
            loadThreads.splice(loadThreads.end(), running, it);
        }
        else
        {
            (*it)->thread.join();
        }
        it = next;
    }
}

int VxmLoader::getRunningLoadCount() const
{
    const std::lock_guard<std::mutex> lock(threadsMutex);
    // Loads that are done but not yet joined are left out, so this can be less than the length of
    // the list.
    return static_cast<int>(
        std::count_if(loadThreads.begin(), loadThreads.end(), [](const auto& load) { return !load->done; }));
}
