#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The "Patch Group Properties" dialog's content: renames a pool group (through the undo manager, in a
// transaction of its own) and shows how many patches it holds. Ends the dialog with 1 after OK, 0 after
// Cancel. Message thread only.
class PatchGroupPropertiesComponent : public juce::Component, public juce::Button::Listener
{
public:
    // The group's node must outlive the dialog's OK; the pool keeps its nodes while it lives.
    explicit PatchGroupPropertiesComponent(juce::ValueTree& group,
                                           juce::UndoManager* undoManager = defaultUndoManager());
    ~PatchGroupPropertiesComponent() override;

    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    juce::TextEditor& getNameEditor() { return nameEditor; }
    juce::Label& getCountLabel() { return countLabel; }
    bool hasDeviceRow() const { return deviceLabel.getParentComponent() != nullptr; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    static juce::UndoManager* defaultUndoManager();

    juce::ValueTree group;
    juce::UndoManager* undoManager;
    juce::Label nameCaption, countCaption, deviceCaption;
    juce::TextEditor nameEditor;
    juce::Label countLabel, deviceLabel;
    juce::TextButton okButton, cancelButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchGroupPropertiesComponent)
};
