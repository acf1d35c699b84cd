/*
 * Holds the clip list as a value tree in memory and mirrors it to an index file. load() fills the
 * tree; each edit changes it and then calls save(), which writes the whole index anew. A row is a
 * child position in the tree, so a removal or a move changes which clip a row number means. When a
 * save fails the edit answers false, but its change stays in memory and goes out with the next
 * save that succeeds.
 */
#include "library/ClipboardStore.h"

#include "devicemodel/VxmEffect.h"
#include "library/AppUtils.h"

namespace
{
constexpr int writeBufferSize = 16384;
constexpr const char* damagedSuffix = ".damaged";
} // namespace

juce::File ClipboardStore::getDefaultFolder()
{
    return AppUtils::GetDocumentsFolder().getChildFile("Clipboard");
}

ClipboardStore::ClipboardStore(juce::File clipboardFolder) : folder(std::move(clipboardFolder))
{
}

bool ClipboardStore::load()
{
    // Emptied before reading, so a second load adds no row twice and a failed one leaves none from
    // before.
    root = juce::ValueTree(rootType);
    const juce::File index = getIndexFile();
    if (!index.existsAsFile())
        return save();

    juce::FileInputStream stream(index);
    juce::ValueTree read;
    if (stream.openedOk())
        read = juce::ValueTree::readFromStream(stream);
    // A file that could not be opened leaves the tree invalid, so it is handled like one with
    // damaged content or another root type.
    if (!read.isValid() || !read.hasType(rootType))
    {
        addError("ERROR reading clipboard index " + index.getFullPathName().toStdString() +
                 ": the file is damaged; it is kept as " + index.getFileName().toStdString() + damagedSuffix);
        // The extension ".db" becomes ".db.damaged". This is a copy: the index itself stays in
        // place until the next save replaces it.
        index.copyFileTo(index.withFileExtension(index.getFileExtension() + damagedSuffix));
        return false;
    }

    // Only clip entries are rows; anything else in a damaged index is left out.
    for (int i = 0; i < read.getNumChildren(); ++i)
        if (read.getChild(i).hasType(itemType))
            root.appendChild(read.getChild(i).createCopy(), nullptr);
    return true;
}

bool ClipboardStore::save()
{
    const juce::File index = getIndexFile();
    if (!folder.createDirectory().wasOk())
    {
        addError("ERROR writing clipboard index " + index.getFullPathName().toStdString() +
                 ": the folder cannot be made");
        return false;
    }

    // Deletes its file when it goes out of scope, so the early returns below leave nothing behind.
    juce::TemporaryFile temporary(index);
    {
        // Has its own scope because the stream must be closed before its file is moved over the
        // index.
        juce::FileOutputStream stream(temporary.getFile(), writeBufferSize);
        if (!stream.openedOk())
        {
            addError("ERROR writing clipboard index " + index.getFullPathName().toStdString());
            return false;
        }
        root.writeToStream(stream);
        // Pushes the buffered bytes out, so that a failure such as a full disk shows in the status
        // checked next.
        stream.flush();
        if (!stream.getStatus().wasOk())
        {
            addError("ERROR writing clipboard index " + index.getFullPathName().toStdString());
            return false;
        }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        addError("ERROR writing clipboard index " + index.getFullPathName().toStdString());
        return false;
    }
    return true;
}

juce::String ClipboardStore::getFilename(int row) const
{
    if (row < 0 || row >= root.getNumChildren())
        return {};
    return root.getChild(row).getProperty(filenameProperty).toString();
}

int ClipboardStore::getUsage(int row) const
{
    if (row < 0 || row >= root.getNumChildren())
        return 0;
    return static_cast<int>(root.getChild(row).getProperty(usageProperty, 0));
}

juce::File ClipboardStore::fileInFolder(const juce::String& name) const
{
    // remove() deletes the file found through here, so this check also keeps a name in the index
    // from leading a deletion out of the folder.
    if (!VxmEffect::isPlainFileName(name.toStdString()))
        return {};
    return folder.getChildFile(name);
}

juce::File ClipboardStore::getClipFile(int row) const
{
    if (row < 0 || row >= root.getNumChildren() || !root.getChild(row).hasProperty(filenameProperty))
        return {};
    return fileInFolder(getFilename(row));
}

bool ClipboardStore::append(const juce::String& filename, int usage)
{
    juce::ValueTree item(itemType);
    item.setProperty(filenameProperty, filename, nullptr);
    item.setProperty(usageProperty, usage, nullptr);
    root.appendChild(item, nullptr);
    return save();
}

bool ClipboardStore::remove(int row)
{
    if (row < 0 || row >= root.getNumChildren())
        return false;
    // Looked up before the child is removed, as afterwards the row would mean the next clip.
    const juce::File clipFile = getClipFile(row);
    if (clipFile.existsAsFile())
        clipFile.deleteFile();
    root.removeChild(row, nullptr);
    return save();
}

bool ClipboardStore::move(int from, int to)
{
    const int count = root.getNumChildren();
    if (from < 0 || from >= count || to < 0 || to >= count)
        return false;
    // With clips A, B, C, moving 0 to 2 gives B, C, A.
    root.moveChild(from, to, nullptr);
    return save();
}
