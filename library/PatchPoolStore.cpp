/*
 * Keeps a tree of groups and patches, the patch files it names and the saved index in step.
 * Operations change the tree through the undo manager; the tree listener marks it as changed, and
 * savePool writes the whole tree and clears the mark. Undo and redo reach the disk through
 * changeListenerCallback, which saves only a marked tree. loadPool must run before anything that
 * saves, because a save replaces the index with whatever the tree holds at that moment.
 */
#include "library/PatchPoolStore.h"

#include "common/DebugLog.h"
#include "devicemodel/PatchData.h"
#include "library/AppUtils.h"
#include "library/PoolNames.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// These names are written into the index file, so changing one makes existing indexes unreadable
// or loses their values. The root type must also match the text in looksLikePoolIndex.
const juce::Identifier poolRootType("PoolRoot");
const juce::Identifier groupType("PatchGroup");
const juce::Identifier patchType("Patch");
const juce::Identifier nameId("name");
const juce::Identifier groupCountId("GroupCount");
const juce::Identifier isBackupId("isBackup");
const juce::Identifier filenameId("filename");

juce::ValueTree newPoolTree()
{
    juce::ValueTree root(poolRootType);
    root.setProperty(nameId, "root", nullptr);
    // The number the next unnamed group gets.
    root.setProperty(groupCountId, 1, nullptr);
    return root;
}

// Writes the bytes into a new file beside the target and renames it over the target only once they are
// all on disk; the target is never removed first.
bool replaceFileAtomically(const juce::File& target, const juce::MemoryBlock& bytes)
{
    // The temporary file sits in the target's own folder, so the final step is a rename within one
    // volume. Its destructor removes it on every early return.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the size check and the rename; some platforms
        // refuse to rename an open file.
        juce::FileOutputStream out(temporary.getFile(), 16384);
        if (out.failedToOpen() || !out.write(bytes.getData(), bytes.getSize()))
            return false;
        // The framework's flush also syncs the file to the disk, so the rename never exposes an empty
        // file after a power cut.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (temporary.getFile().getSize() != static_cast<juce::int64>(bytes.getSize()))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

bool looksLikePoolIndex(const juce::MemoryBlock& bytes)
{
    // A serialised tree starts with its type name and a terminating zero. sizeof counts that zero,
    // so 9 bytes are compared and a longer type name beginning with "PoolRoot" does not match. The
    // check keeps other data away from the tree reader.
    static const char magic[] = "PoolRoot";
    return bytes.getSize() > sizeof(magic) && std::memcmp(bytes.getData(), magic, sizeof(magic)) == 0;
}

bool isPatchNode(const juce::ValueTree& node)
{
    return node.hasType(patchType) && node.getNumChildren() == 0;
}
} // namespace

// The undo manager is not owned and must outlive the store, since the destructor unsubscribes from
// it.
PatchPoolStore::PatchPoolStore(PX& model, juce::UndoManager* undo)
    : device(model), undoManager(undo), poolTree(newPoolTree())
{
    jassert(undoManager != nullptr);
    poolTree.addListener(this);
    undoManager->addChangeListener(this);
}

PatchPoolStore::~PatchPoolStore()
{
    undoManager->removeChangeListener(this);
    poolTree.removeListener(this);
}

juce::File PatchPoolStore::getPatchesFolder()
{
    return PoolFolders::getPatchesFolder();
}

juce::File PatchPoolStore::getIndexFile()
{
    return getPatchesFolder().getChildFile("PatchPool.db");
}

void PatchPoolStore::loadPool()
{
    const juce::File file = getIndexFile();
    juce::ValueTree loaded;
    bool damaged = false;
    if (file.exists())
    {
        juce::MemoryBlock bytes;
        if (file.existsAsFile() && file.loadFileAsData(bytes) && looksLikePoolIndex(bytes))
        {
            juce::MemoryInputStream in(bytes, false);
            loaded = juce::ValueTree::readFromStream(in);
        }
        // A missing file is not damage and simply leads to an empty pool. A file that exists but
        // is empty, unreadable or of another kind leaves loaded invalid and counts as damaged, as
        // does a folder of that name.
        damaged = !loaded.hasType(poolRootType);
    }

    if (damaged)
    {
        // Kept for the user under another name; the next save must not overwrite it.
        const juce::File aside = file.getSiblingFile("PatchPool.damaged.db").getNonexistentSibling(false);
        const bool moved = file.moveFileTo(aside);
        debugLog("Patch pool index does not hold a pool tree; set aside: %s", moved ? "yes" : "no");
        loaded = {};
        reportProblem(moved ? juce::String(TRANS("The patch pool's index could not be read. It was kept as "
                                                 "\"%s\" and an empty patch pool was started."))
                                  .replace("%s", aside.getFileName())
                            : TRANS("The patch pool's index could not be read, nor set aside. The patch pool "
                                    "is empty and will not be saved until the index is readable or removed."));
        // Makes savePool refuse to write for as long as something exists at this path.
        if (!moved)
            failedIndex = file;
    }

    if (!loaded.isValid())
        loaded = newPoolTree();
    // Without the property the counter would read as 0, and the next unnamed group would get that
    // number.
    if (!loaded.hasProperty(groupCountId))
        loaded.setProperty(groupCountId, 1, nullptr);

    // The listener is off during the swap and the mark is cleared after it, so loading does not
    // count as a change to be saved.
    poolTree.removeListener(this);
    poolTree = loaded;
    poolTree.addListener(this);
    treeChanged = false;
    poolTreeLoaded();
}

bool PatchPoolStore::savePool()
{
    const juce::File file = getIndexFile();
    // Once the unreadable index is gone from the disk, the block is lifted and this save writes a
    // new one. A save that fails leaves treeChanged as it was, so a pending change is tried again
    // at the undo manager's next message.
    if (failedIndex == file && file.exists())
        return false;
    failedIndex = juce::File();

    juce::MemoryOutputStream stream;
    poolTree.writeToStream(stream);
    if (file.getParentDirectory().createDirectory().failed() || !replaceFileAtomically(file, stream.getMemoryBlock()))
    {
        debugLog("Patch pool index could not be written: %s", file.getFullPathName().toRawUTF8());
        reportProblem(TRANS("The patch pool could not be saved. The previous state of the pool is kept on disk."));
        return false;
    }
    treeChanged = false;
    return true;
}

// Operations that have already saved have cleared the mark, so the message that follows them
// causes no second write.
void PatchPoolStore::changeListenerCallback(juce::ChangeBroadcaster*)
{
    if (treeChanged)
        savePool();
}

juce::File PatchPoolStore::writePatchFile(const DevicePatch& patch, const juce::File& folder, bool appendTime,
                                          const juce::String& prefix)
{
    // A patch without data is refused before the disk is touched.
    if (patch.rawData == nullptr || patch.rawData->getSize() == 0)
        return {};
    // The folder may have gone while the application runs.
    if (!folder.isDirectory() && folder.createDirectory().failed())
        return {};
    juce::String name = legalFileNameComponent(prefix + textFromPatchBytes(patch.name));
    // The time is added after the name was made legal and shortened, so it can never be cut off:
    // "Lead" becomes "Lead-1700000000000.dqpt". Two patches of one name in the same millisecond
    // are told apart by getNonexistentSibling.
    if (appendTime)
        name << "-" << juce::String(juce::Time::currentTimeMillis());
    const juce::File file = folder.getChildFile(name + ".dqpt").getNonexistentSibling(false);

    bool written = false;
    {
        juce::FileOutputStream out(file, 32768);
        written = !out.failedToOpen() && out.write(patch.rawData->getData(), patch.rawData->getSize());
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    // The stream is closed by now, so the size is that of the finished file. A partial file is
    // deleted rather than left in the folder as a patch.
    if (!written || file.getSize() != static_cast<juce::int64>(patch.rawData->getSize()))
    {
        file.deleteFile();
        return {};
    }
    return file;
}

// The node stays untouched when the file does not parse. It holds the bare file name, not the
// path, which is the form fileOf accepts. The properties bypass the undo manager, as addPatchNode
// calls this before the node joins a tree.
bool PatchPoolStore::fillPatchNode(const juce::File& file, juce::ValueTree& node)
{
    DevicePatch patch;
    if (!loadPatchFile(file, &patch))
        return false;
    node.setProperty(nameId, textFromPatchBytes(patch.name), nullptr);
    node.setProperty(filenameId, file.getFileName(), nullptr);
    return true;
}

bool PatchPoolStore::addPatchNode(DevicePatch& patch, juce::ValueTree& parent, int index)
{
    const juce::File file = writePatchFile(patch, getPatchesFolder(), true, {});
    if (file == juce::File())
        return false;
    // The file is recorded before its node, in the same transaction, so an undo takes the node out
    // of the tree first and then reverts the file action. The undo manager owns the action.
    undoManager->perform(new DummyFileCreateUndoAction(file));

    juce::ValueTree node(patchType);
    // The node is filled by reading the new file back, so a patch is indexed only if its stored
    // form parses.
    if (!fillPatchNode(file, node))
        return false;
    parent.addChild(node, index, undoManager);
    return true;
}

std::vector<bool> PatchPoolStore::addPatches(std::vector<DevicePatch*> patches, int index, bool isBackup,
                                             juce::String name)
{
    // Null pointers are dropped first, so the answers match the remaining patches and not the
    // positions in the caller's list.
    patches.erase(std::remove(patches.begin(), patches.end(), nullptr), patches.end());
    undoManager->beginNewTransaction();
    const std::vector<juce::ValueTree> selection = getSelectedNodes();
    std::vector<bool> stored;

    // A single patch joins an existing parent, and name and isBackup play no part. An empty list
    // takes the other branch and makes an empty group.
    if (patches.size() == 1)
    {
        juce::ValueTree parent = poolTree;
        // The first selected node decides the place. If it is the third patch of a group, the new
        // patch goes into that group at index 2 and pushes it to 3; if it is a group, the patch
        // goes before it at the top level.
        if (!selection.empty() && selection.front().getParent().isValid())
        {
            parent = selection.front().getParent();
            if (index == -1)
                index = parent.indexOf(selection.front());
        }
        stored.push_back(addPatchNode(*patches.front(), parent, index));
    }
    else
    {
        juce::ValueTree group(groupType);
        if (isBackup)
        {
            if (name.isEmpty())
                name = "Backup_" + juce::String(device.getModelName()) + "_" +
                       juce::Time::getCurrentTime().formatted("%Y%m%d_%H_%M");
            group.setProperty(nameId, name, nullptr);
            group.setProperty(isBackupId, 1, nullptr);
        }
        else
        {
            if (name.isEmpty())
            {
                const int number = poolTree[groupCountId];
                // The counter is raised outside the undo manager, so undoing the group does not
                // free its number: with a count of 3 the group is "New Patch Group 3" and the next
                // one gets 4.
                poolTree.setProperty(groupCountId, number + 1, nullptr);
                name = "New Patch Group " + juce::String(number);
            }
            group.setProperty(nameId, name, nullptr);
        }

        const int total = static_cast<int>(patches.size());
        const juce::String message = isBackup ? TRANS("Backing up patches...") : TRANS("Adding patches...");
        for (DevicePatch* patch : patches)
        {
            // The patches are collected in the group while it is still outside the pool, so the
            // pool's listeners hear of one added group. Progress counts failed patches too, so it
            // always reaches total.
            stored.push_back(addPatchNode(*patch, group, -1));
            if (total >= progressThreshold)
                progressChanged(message, static_cast<int>(stored.size()), total);
        }

        // Groups exist at the top level only, so a selected patch inside a group stands for that
        // group's position. A backup given -1 goes to the end, whatever is selected.
        if (index == -1 && !selection.empty() && !isBackup)
        {
            const juce::ValueTree& first = selection.front();
            index = first.getParent() == poolTree ? poolTree.indexOf(first) : poolTree.indexOf(first.getParent());
        }
        poolTree.addChild(group, index, undoManager);
    }

    savePool();
    const auto failed = static_cast<int>(std::count(stored.begin(), stored.end(), false));
    // The first replacement matches only the leading "%d of", which leaves the second number for
    // the next one: 2 failures among 12 give "2 of 12 patches".
    if (failed > 0)
        reportProblem(juce::String(TRANS("%d of %d patches could not be stored in the patch pool."))
                          .replace("%d of", juce::String(failed) + " of")
                          .replace("%d", juce::String(static_cast<int>(stored.size()))));
    return stored;
}

juce::StringArray PatchPoolStore::importPatchFiles(const juce::StringArray& paths, juce::String name, bool isBackup)
{
    juce::StringArray sorted(paths);
    sorted.sortNatural();

    // parsed owns the patches until addPatches has returned. parsedPaths grows in step with it, so
    // one index serves both.
    std::vector<std::unique_ptr<DevicePatch>> parsed;
    juce::StringArray parsedPaths;
    const int total = sorted.size();
    for (int i = 0; i < total; ++i)
    {
        const juce::File file(sorted[i]);
        auto patch = std::make_unique<DevicePatch>();
        if (file.hasFileExtension(".dqpt") && loadPatchFile(file, patch.get()))
        {
            parsed.push_back(std::move(patch));
            parsedPaths.add(sorted[i]);
        }
        if (total >= progressThreshold)
            progressChanged(TRANS("Reading patch files..."), i + 1, total);
    }
    // Stops here because addPatches would make an empty group out of an empty list.
    if (parsed.empty())
        return {};

    std::vector<DevicePatch*> patches;
    for (auto& patch : parsed)
        patches.push_back(patch.get());
    // An explicit end index is passed because -1 would place the patches by the selection. No
    // pointer is null, so stored lines up with parsedPaths.
    const std::vector<bool> stored = addPatches(patches, poolTree.getNumChildren(), isBackup, name);

    juce::StringArray imported;
    for (size_t i = 0; i < stored.size() && i < static_cast<size_t>(parsedPaths.size()); ++i)
        if (stored[i])
            imported.add(parsedPaths[static_cast<int>(i)]);
    return imported;
}

namespace
{
// The folder's entries (not recursive, names beginning with "." left out), in natural order.
juce::Array<juce::File> visibleEntries(const juce::File& folder, int whatToFind)
{
    // The whole listing is gathered before it is returned, so callers may delete entries while
    // they loop over it. Natural order puts "2" before "10".
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", whatToFind))
        if (!entry.getFile().getFileName().startsWithChar('.'))
            paths.add(entry.getFile().getFullPathName());
    paths.sortNatural();
    juce::Array<juce::File> files;
    for (const auto& path : paths)
        files.add(juce::File(path));
    return files;
}

juce::StringArray filePaths(const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& file : visibleEntries(folder, juce::File::findFiles))
        paths.add(file.getFullPathName());
    return paths;
}

void deleteImported(const juce::StringArray& imported)
{
    for (const auto& path : imported)
        juce::File(path).deleteFile();
}

// Removes the folder when nothing but hidden entries is left in it.
void removeIfEmpty(const juce::File& folder)
{
    if (visibleEntries(folder, juce::File::findFilesAndDirectories).isEmpty())
        folder.deleteRecursively();
}
} // namespace

// Each sub-folder is imported in one call under its own name, and loose files in "Pool" one at a
// time. An original is deleted only after importPatchFiles has listed it as stored, so files that
// did not parse stay, keep their folder alive and are tried again on the next call.
void PatchPoolStore::importLegacyPool()
{
    const juce::File legacy = AppUtils::GetLegacyAppFolder().getChildFile("Patch");
    const juce::File poolDir = legacy.getChildFile("Pool");
    if (poolDir.isDirectory())
    {
        for (const auto& entry : visibleEntries(poolDir, juce::File::findFilesAndDirectories))
        {
            if (entry.isDirectory())
            {
                const juce::StringArray files = filePaths(entry);
                if (!files.isEmpty())
                    deleteImported(importPatchFiles(files, entry.getFileNameWithoutExtension(), false));
                removeIfEmpty(entry);
            }
            else
                deleteImported(importPatchFiles(juce::StringArray(entry.getFullPathName()), {}, false));
        }
        removeIfEmpty(poolDir);
    }

    const juce::File backupDir = legacy.getChildFile("Backup");
    if (backupDir.isDirectory())
    {
        for (const auto& folder : visibleEntries(backupDir, juce::File::findDirectories))
        {
            const juce::StringArray files = filePaths(folder);
            if (!files.isEmpty())
                deleteImported(importPatchFiles(files, folder.getFileNameWithoutExtension(), true));
            removeIfEmpty(folder);
        }
        removeIfEmpty(backupDir);
    }
}

// With a group of P1 and P2 selected together with P1, the group yields both patches and P1 is
// skipped because its parent is selected, which gives two trees and not three. An empty group
// yields itself, which lets deleteSelection remove it.
std::vector<juce::ValueTree> PatchPoolStore::selectedPatchTrees(const std::vector<juce::ValueTree>& selected)
{
    std::vector<juce::ValueTree> trees;
    for (const auto& node : selected)
    {
        if (node.getNumChildren() > 0)
        {
            for (const auto& child : node)
                trees.push_back(child);
        }
        else if (std::find(selected.begin(), selected.end(), node.getParent()) == selected.end())
            trees.push_back(node);
    }
    return trees;
}

void PatchPoolStore::deleteSelection()
{
    const std::vector<juce::ValueTree> trees = selectedPatchTrees(getSelectedNodes());
    if (trees.empty())
        return;
    undoManager->beginNewTransaction();
    // As the first action of the transaction it is undone last, when the removed nodes are back in
    // the tree.
    undoManager->perform(new SerializePatchPoolAction(this));
    for (auto it = trees.rbegin(); it != trees.rend(); ++it)
    {
        juce::ValueTree node = *it;
        juce::ValueTree parent = node.getParent();
        if (!parent.isValid())
            continue;
        parent.removeChild(node, undoManager);
        undoManager->perform(new DeletePoolItemUndoAction(&node, this));
    }
    // Runs inside the same transaction, so one undo brings back a group emptied here and then its
    // patches.
    removeEmptyGroups();
    savePool();
}

void PatchPoolStore::removeEmptyGroups()
{
    // Counting down keeps the indexes still to be visited valid after a removal. Every empty group
    // goes, selected or not.
    for (int i = poolTree.getNumChildren(); --i >= 0;)
    {
        const juce::ValueTree child = poolTree.getChild(i);
        if (child.hasType(groupType) && child.getNumChildren() == 0)
            poolTree.removeChild(i, undoManager);
    }
}

juce::File PatchPoolStore::fileOf(const juce::ValueTree& patchNode) const
{
    const juce::String name = patchNode[filenameId].toString();
    // A missing or empty "filename", or one with a path separator, gives an empty File, so a node
    // can only point to an entry directly in the patches folder.
    return isSingleFileName(name) ? getPatchesFolder().getChildFile(name) : juce::File();
}

void PatchPoolStore::copySelectionToDevice(int firstSlot)
{
    const std::vector<juce::ValueTree> trees = selectedPatchTrees(getSelectedNodes());
    undoManager->beginNewTransaction();
    const int slots = static_cast<int>(device.getNumPatches()) - std::max(firstSlot, 0);
    // Patches past the last slot are left out: with 100 slots, firstSlot 95 and 10 patches, 5 are
    // written. A firstSlot beyond the end makes n negative, and nothing happens.
    const int n = std::min(static_cast<int>(trees.size()), slots);
    std::vector<juce::File> files;
    // Empty groups can be among the trees; they have no file name and drop out here.
    for (int i = 0; i < n; ++i)
        if (trees[static_cast<size_t>(i)].getNumChildren() == 0)
            if (const juce::File file = fileOf(trees[static_cast<size_t>(i)]); file != juce::File())
                files.push_back(file);
    if (files.empty())
        return;

    if (!undoManager->perform(new WritePatchesToDeviceUndoAction(files, firstSlot, device)))
        reportProblem(TRANS("The patches could not be written to the pedal. Is it connected?"));
}

void PatchPoolStore::restoreBackup()
{
    const std::vector<juce::ValueTree> selection = getSelectedNodes();
    if (selection.size() != 1)
        return;
    const juce::ValueTree group = selection.front();
    // Only a group with patches and the backup mark set to 1 is accepted; anything else is ignored
    // without a message.
    if (group.getNumChildren() == 0 || !group.hasProperty(isBackupId) || static_cast<int>(group[isBackupId]) != 1)
        return;

    undoManager->beginNewTransaction();
    const int n = std::min(group.getNumChildren(), static_cast<int>(device.getNumPatches()));
    std::vector<juce::File> files;
    for (int i = 0; i < n; ++i)
        if (isPatchNode(group.getChild(i)))
            if (const juce::File file = fileOf(group.getChild(i)); file != juce::File())
                files.push_back(file);

    // The error count and the flag are set before the writes start, because those run on other
    // threads and could add an error or finish before this method goes on.
    errorsBeforeRestore = device.getErrors().size();
    restoreInProgress = true;
    if (files.empty() || !undoManager->perform(new WritePatchesToDeviceUndoAction(files, 0, device)))
    {
        restoreInProgress = false;
        reportProblem(TRANS("The backup could not be restored: the pedal is not connected or has no patches."));
        return;
    }
    restoreStarted(static_cast<int>(files.size()));
}

// Compares the number of device errors with the count taken by restoreBackup: 3 before and 3 now
// means success, while 4 now reports the newest one.
juce::String PatchPoolStore::finishRestore()
{
    restoreInProgress = false;
    const std::vector<std::string> errors = device.getErrors();
    if (errors.size() <= errorsBeforeRestore)
        return {};
    return TRANS("Restoring the backup failed:") + "\n" + juce::String(errors.back());
}
