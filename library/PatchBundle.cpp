/*
 * Fetches a ZIP archive over the network into memory and spreads its files flat into one folder.
 * The download passes its body straight to the unpacking step, which walks the archive's directory
 * twice: first to check names, count and total size, then to write. The target folder has to be
 * chosen beforehand, for instance with makeUnpackFolder. Every failure raised here goes through
 * fail as an Error, and no state is kept between calls.
 */
#include "library/PatchBundle.h"

#include "common/DebugLog.h"
#include "library/PoolNames.h"

#include <memory>

namespace PatchBundle
{
namespace
{
[[noreturn]] void fail(const juce::String& text)
{
    throw Error(text.toStdString());
}

// The address's path, without query and fragment.
juce::String pathOf(const juce::String& address)
{
    auto rest = address.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    if (rest.contains("://"))
        rest = rest.fromFirstOccurrenceOf("://", false, false);
    return rest.fromFirstOccurrenceOf("/", true, false);
}

// An entry name that stays inside the folder it is unpacked to: relative, no ".." element, no drive.
bool staysInside(const juce::String& entryName)
{
    if (entryName.startsWithChar('/') || entryName.startsWithChar('\\') || entryName.containsChar(':') ||
        entryName.containsChar(0))
        return false;
    // Both separators split the name, and only a whole element counts: "a/../b" is refused,
    // "a/..b" passes.
    for (const auto& element : juce::StringArray::fromTokens(entryName, "/\\", ""))
        if (element == "..")
            return false;
    return true;
}

// A folder entry such as "sub/" gives an empty name, which unpack uses to skip it.
juce::String lastElement(const juce::String& entryName)
{
    return entryName.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
}
} // namespace

juce::String groupNameFromAddress(const juce::String& address)
{
    auto name = pathOf(address).fromLastOccurrenceOf("/", false, false);
    if (name.endsWithIgnoreCase(".zip"))
        name = name.dropLastCharacters(4);
    // Decoding comes after the split, so an escaped slash cannot change which element is taken:
    // "a%2Fb.zip" is cut to "a%2Fb", decoded to "a/b" and made "a_b".
    return legalFileNameComponent(juce::URL::removeEscapeChars(name));
}

juce::File makeUnpackFolder(const juce::File& parent)
{
    if (!parent.createDirectory())
        fail(TRANS("Unable to create the folder") + " " + parent.getFullPathName());
    const auto folder = parent.getNonexistentChildFile("bundle", "", false);
    if (!folder.createDirectory())
        fail(TRANS("Unable to create the folder") + " " + folder.getFullPathName());
    return folder;
}

juce::StringArray unpack(const juce::MemoryBlock& archive, const juce::File& folder, const Limits& limits)
{
    // The stream reads the caller's block without copying it, so the block must outlive zip; zip
    // owns the stream. Data that is no archive shows up as zero entries.
    juce::ZipFile zip(new juce::MemoryInputStream(archive, false), true);
    const int count = zip.getNumEntries();
    if (count == 0)
        fail(TRANS("The patch bundle is not a ZIP archive or holds no files."));
    if (count > limits.maxEntries)
        fail(TRANS("The patch bundle holds too many files."));

    // Every entry is checked before anything is written.
    juce::int64 total = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry(i);
        if (!staysInside(entry->filename))
            fail(TRANS("The patch bundle holds a file name that leaves its folder:") + " " + entry->filename);
        total += entry->uncompressedSize;
    }
    // The sum uses the sizes the archive declares. With the default limit, exactly 16777216 bytes
    // still pass.
    if (total > limits.maxUnpackedBytes)
        fail(TRANS("The patch bundle is larger than a patch bundle can be."));

    juce::StringArray written;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry(i);
        const auto name = lastElement(entry->filename);
        // Entries skipped here have already counted towards the entry and size limits.
        if (entry->uncompressedSize == 0 || name.isEmpty() || name.startsWithChar('.') || !isSingleFileName(name))
            continue;

        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
        if (in == nullptr)
            fail(TRANS("The patch bundle is damaged."));

        // Two entries of one name in different sub-folders both survive.
        const auto wanted = folder.getChildFile(juce::File::createLegalFileName(name));
        const auto target =
            folder.getNonexistentChildFile(wanted.getFileNameWithoutExtension(), wanted.getFileExtension(), false);
        juce::FileOutputStream out(target);
        if (out.failedToOpen())
            fail(TRANS("Unable to write the file") + " " + target.getFullPathName());
        // Copying stops at the declared size, so an entry cannot write more than was counted in
        // total; fewer bytes mean a truncated entry. The flush comes before the status check so
        // that errors in buffered writes show.
        const auto copied = out.writeFromInputStream(*in, entry->uncompressedSize);
        out.flush();
        if (copied != entry->uncompressedSize)
            fail(TRANS("The patch bundle is damaged."));
        if (!out.getStatus().wasOk())
            fail(TRANS("Unable to write the file") + " " + target.getFullPathName());
        written.add(target.getFullPathName());
        debugLog("Wrote local file: %s", target.getFullPathName().toRawUTF8());
    }
    return written;
}

juce::StringArray downloadAndUnpack(HttpFetcher& fetcher, const juce::String& address, const juce::File& folder,
                                    const Limits& limits)
{
    HttpFetcher::Request request;
    request.url = juce::URL(address);
    request.timeoutMs = limits.timeoutMs;
    request.maxBodyBytes = limits.maxDownloadBytes;
    const auto result = fetcher.get(request);

    // The first matching cause decides the message, so a stall or an oversized body is named
    // before the general failures.
    if (result.timedOut)
        fail(TRANS("The download of the patch bundle stalled and was stopped."));
    if (result.tooLong)
        fail(TRANS("The patch bundle is larger than a patch bundle can be."));
    if (!result.connected)
        fail(TRANS("Unable to reach the server of the patch bundle."));
    if (result.statusCode != 200)
        fail(TRANS("The server did not send the patch bundle (status") + " " + juce::String(result.statusCode) + ").");
    if (!result.complete)
        fail(TRANS("The download of the patch bundle was cut off."));

    return unpack(result.body, folder, limits);
}
} // namespace PatchBundle
