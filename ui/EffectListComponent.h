#pragma once

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "ui/EffectPoolComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// One listed module of the pedal, as the effect list shows it.
struct EffectRow
{
    int32_t category = 0;
    std::string categoryText;
    std::string name;
    std::string explanation;
    float dspLoad = 0.0f;
    int32_t usageCount = 0;
    bool favourite = false;
    uint32_t deviceState = 0; // 0 on the pedal, 1 listed but not on it, 2 new, 3 incompatible
    uint32_t effectId = 0;
    juce::Colour colour;
    juce::Image icon;
};

// The table of the pedal's modules: category, name and icon, processor load, explanation, uses and
// favourite mark. It sorts by five columns, toggles favourites, loads a module that is not on the pedal,
// deletes one after a confirmation, opens a module's properties and takes modules dragged from the pool.
// Device notifications are handed to the message thread and run only while the table lives.
class EffectListComponent : public juce::TableListBox,
                            public juce::TableListBoxModel,
                            public juce::DragAndDropTarget,
                            public PedalyxDeviceDelegate
{
public:
    enum ColumnIds
    {
        categoryColumn = 1,
        effectColumn = 2,
        powerColumn = 3,
        commentColumn = 4,
        useColumn = 5,
        favColumn = 6
    };

    enum MenuIds
    {
        favouriteItem = 1,
        loadItem = 2,
        deleteItem = 3,
        propertiesItem = 4
    };

    EffectListComponent(EffectPoolComponent* effectPool, ServerConnection& server, PX& device);
    ~EffectListComponent() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;
    void cellClicked(int rowNumber, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked(int rowNumber, int columnId, const juce::MouseEvent&) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&);
    void selectedRowsChanged(int) override {}
    void listWasScrolled() override {}
    void paintOverChildren(juce::Graphics&) override;

    void showPopupMenu(int row);
    static void menuCallback(int result, EffectListComponent* list, int row);
    void menuItemChosen(int result, int row);
    void showEffectProperties();

    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override {}
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;

    void deviceStateChanged() override;
    void effectListChanged() override;
    // Message thread.
    void updateEffectList();
    void handleDeviceState(DeviceState state);

    // The rows in a column's order; the tie-breaks apply in both directions.
    static void sortRows(std::vector<EffectRow>& rows, int columnId, bool forwards);
    // The delete confirmation's message.
    static juce::String deleteQuestion(const juce::String& name, uint32_t usageCount, bool english);
    // The share of the pedal's processor a load takes, within [0, 1]; 0 without a capacity.
    static float powerRatio(float dspLoad, uint16_t dspCapacity);

    const std::vector<EffectRow>& getRows() const { return rows; }
    int getClickedRow() const { return clickedRow; }
    bool isDragOver() const { return dragOver; }
    // The message of the last delete confirmation asked.
    const juce::String& getLastQuestion() const { return lastQuestion; }

private:
    void paintCategory(juce::Graphics&, const EffectRow&, int width, int height);
    void paintEffect(juce::Graphics&, const EffectRow&, int width, int height);
    void paintPower(juce::Graphics&, const EffectRow&, int width, int height);
    VxmEffect* findListed(uint32_t effectId);
    void toggleFavourite(int row);
    void confirmDelete(uint32_t effectId);

    EffectPoolComponent* effectPool;
    ServerConnection& server;
    PX& device;
    int32_t clickedRow = -1;
    std::vector<EffectRow> rows;
    bool dragOver = false;
    juce::String lastQuestion;

    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectListComponent)
};
