#pragma once

#include "devicemodel/PX.h"
#include "library/ClipboardStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

class ClipboardComponent;

// The clipboard's header: one title bar, "Clipboard", over a dark bottom band.
class ClipboardHeaderComponent : public juce::TableHeaderComponent
{
public:
    void paint(juce::Graphics&) override;
};

// The in-place editor of a clip's name: opens on double click, takes at most 10 characters of the
// patch-name set, and hands the edited text to its clipboard.
class ClipboardLabelCellComponent : public juce::Label
{
public:
    static constexpr int maxLength = 10;
    // The characters a clip name may hold.
    static const char* const allowedCharacters;

    explicit ClipboardLabelCellComponent(ClipboardComponent& owner);

    void setRowAndColumn(int newRow, int newColumn);
    int getRow() const { return row; }

    void textWasEdited() override;
    void editorAboutToBeHidden(juce::TextEditor*) override;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

protected:
    juce::TextEditor* createEditorComponent() override;

private:
    void passToRow(const juce::MouseEvent&, void (juce::Component::*handler)(const juce::MouseEvent&));

    ClipboardComponent& owner;
    int row = -1;
    int column = -1;
};

// The editor page's list of saved effect-chain clips: number, name with processor load, and a strip of
// the clip's module icons. Rename (double click on the name), delete (right or control click), reorder
// (drag a row), and a dropped ".dqcp" file is copied in as the last clip. Rows, "Clips.db" and the clip
// files always match. Drags out of it are "ClipboardItem" drags. Notifications from the device model
// are handed to the message thread and run only while the component lives.
class ClipboardComponent : public juce::TableListBox,
                           public juce::TableListBoxModel,
                           public juce::DragAndDropTarget,
                           public juce::FileDragAndDropTarget,
                           public PedalyxDeviceDelegate
{
public:
    static constexpr int rowHeight = 67;
    static constexpr int headerHeight = 35;
    static constexpr const char* dragDescription = "ClipboardItem";

    enum ColumnIds
    {
        numberColumn = 1,
        nameColumn = 2,
        iconsColumn = 3
    };

    // With the process-wide device model.
    ClipboardComponent();
    explicit ClipboardComponent(PX& device);
    ~ClipboardComponent() override;

    static juce::File getClipboardFolder();

    // Appends a clip whose file lies in the clipboard folder; false, nothing changed, for a file
    // elsewhere or one that is not there.
    bool addClip(const juce::File& clipFile);
    juce::String getSelectedFilename() const;
    // The selected row's clip file in the clipboard folder; none without a selection, and for a name
    // in "Clips.db" that would lead out of the folder.
    juce::File getSelectedFile() const;
    juce::String getSelectedClipName() const;
    int getSelectedUsage() const;
    bool isSelectedClipUsable() const;
    float getTotalUsage() const;
    void setCurrentUsage(float fraction);
    // The clip of the selected row; none when no row is selected.
    const ClipData* getSelectedClip() const;
    int getSelectedClipRow() const;

    void loadClipboard();
    void saveClipboard();
    void reloadClips();
    // The Icons column's picture of the clip's modules.
    juce::Image renderClipImage(const ClipData& clip);

    // Rows: rename and delete, as the name editor and the pop-up menu do them.
    void renameClip(int row, const juce::String& newName);
    void deleteClip(int row);

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void cellClicked(int rowNumber, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked(int rowNumber, int columnId, const juce::MouseEvent&) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& currentlySelectedRows) override;
    void selectedRowsChanged(int) override {}
    void listWasScrolled() override {}

    void paintOverChildren(juce::Graphics&) override;

    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void deviceStateChanged() override;
    void effectListChanged() override;

    // For tests.
    ClipboardStore& getStore() { return store; }
    ClipboardLabelCellComponent& getNameEditor() { return *nameEditor; }
    int getInsertionRow() const { return insertionRow; }
    bool isItemDragOver() const { return itemDrag; }
    bool isFileDragOver() const { return fileDrag; }
    const std::vector<ClipData>& getClips() const { return clips; }
    const std::vector<juce::Image>& getIconStrips() const { return iconStrips; }

private:
    bool isRow(int row) const { return row >= 0 && row < static_cast<int>(clips.size()); }
    void showRowMenu(int row);
    void postToMessageThread(std::function<void()> reaction);

    PX& device;
    std::vector<juce::Image> iconStrips;
    std::vector<ClipData> clips;
    int selectedRow = -1;
    ClipboardStore store;
    bool itemDrag = false;
    bool fileDrag = false;
    int insertionRow = -1;
    float currentUsage = 0.0f;
    std::unique_ptr<ClipboardLabelCellComponent> nameEditor;
    int fileDragRow = -1;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClipboardComponent)
};
