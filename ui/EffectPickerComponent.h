#pragma once

#include "devicemodel/PX.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

// The effect types of the shown category: name, share of the pedal's processing budget, greyed when the
// device model would not place the type in the picker's slot. Choosing an enabled row remembers it and
// sends a change message; a greyed row changes nothing.
class EffectTypeModel : public juce::ListBoxModel, public juce::ChangeBroadcaster
{
public:
    int getNumRows() override;
    void paintListBoxItem(int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged(int lastRowSelected) override;

    // The category node shown; invalid for none.
    juce::ValueTree tree;
    // The last enabled row the user chose; -1 for none.
    int32_t chosenRow = -1;
};

// The categories of the modules on the pedal, with the "Effects" tree of every type under them (built
// once). Selecting a category hands its node to the type model and sends a change message.
class EffectCategoryModel : public juce::ListBoxModel, public juce::ChangeBroadcaster
{
public:
    EffectCategoryModel(PX& device, EffectTypeModel* typeModel, uint32_t slot);

    void rebuild(uint32_t slot);

    int getNumRows() override;
    void paintListBoxItem(int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged(int lastRowSelected) override;

    juce::ValueTree tree{"Effects"};
    EffectTypeModel* typeModel;

private:
    PX& device;
};

// The content of the "Effect Type List" dialog an effect tile opens for one slot of the patch being
// edited: categories on the left, their types on the right; choosing an allowed type puts it into the
// slot at once. Closes its dialog once the slot is gone from the selected patch or has become the
// second half of a two-slot effect. Its change listeners hear, synchronously and before it is gone,
// that it is being destroyed. Message thread.
class EffectPickerComponent : public juce::Component,
                              public juce::ChangeListener,
                              public juce::ChangeBroadcaster,
                              public juce::Timer
{
public:
    static constexpr int width = 409;
    static constexpr int height = 233;

    // With the process-wide device model.
    EffectPickerComponent(uint32_t effectId, uint32_t slot);
    EffectPickerComponent(PX& device, uint32_t effectId, uint32_t slot);
    ~EffectPickerComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;
    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    // The first type whose id matches, scanning categories in order and types within each; false with
    // both rows 0 when none does.
    bool findEffectRow(uint32_t effectId, int& categoryRow, int& typeRow) const;

    juce::ListBox& getCategoryList() { return categoryList; }
    juce::ListBox& getTypeList() { return typeList; }
    EffectCategoryModel& getCategoryModel() { return *categoryModel; }
    EffectTypeModel& getTypeModel() { return *typeModel; }
    uint32_t getSlot() const { return slot; }

private:
    PX& device;
    uint32_t slot;
    juce::ListBox categoryList;
    juce::ListBox typeList;
    std::unique_ptr<EffectCategoryModel> categoryModel;
    std::unique_ptr<EffectTypeModel> typeModel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectPickerComponent)
};
