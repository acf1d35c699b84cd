#pragma once

#include "common/ErrorReporter.h"

#include <juce_data_structures/juce_data_structures.h>

// The clipboard's index "Clips.db" in the clipboard folder: a value tree in the framework's binary
// stream form, root "root" with one "ClipboardItem" child per clip in list order, each with the clip
// file's name ("filename") and the number of slot ids it needs ("usage"). Every change is written at
// once, through a temporary file renamed over the index, so a failed write never loses the old one.
// Message thread.
class ClipboardStore : public ErrorReporter
{
public:
    static constexpr const char* indexFileName = "Clips.db";
    static constexpr const char* rootType = "root";
    static constexpr const char* itemType = "ClipboardItem";
    static constexpr const char* filenameProperty = "filename";
    static constexpr const char* usageProperty = "usage";

    // The documents folder's "Clipboard".
    static juce::File getDefaultFolder();

    explicit ClipboardStore(juce::File folder = getDefaultFolder());

    // Reads the index, or creates it (with its folders) holding no clip. An index that cannot be read
    // is kept aside as "Clips.db.damaged" and the list starts empty; false then.
    bool load();
    bool save();

    juce::File getFolder() const { return folder; }
    juce::File getIndexFile() const { return folder.getChildFile(indexFileName); }
    juce::ValueTree& getRoot() { return root; }

    int getNumItems() const { return root.getNumChildren(); }
    juce::String getFilename(int row) const;
    // 0 for a row that does not exist or has no usage.
    int getUsage(int row) const;
    // The row's clip file inside the folder; none for a missing row, a row without a file name, or a
    // name that would lead out of the folder.
    juce::File getClipFile(int row) const;
    // A file of that name inside the folder; none for a name that is not one plain file name.
    juce::File fileInFolder(const juce::String& name) const;

    // Each edit saves the index. Rows out of range change nothing and answer false.
    bool append(const juce::String& filename, int usage);
    // Also deletes the row's clip file when it has one.
    bool remove(int row);
    // The row goes to position to (counted after it was taken out).
    bool move(int from, int to);

private:
    juce::File folder;
    juce::ValueTree root{rootType};
};
