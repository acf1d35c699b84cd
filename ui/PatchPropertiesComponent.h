#pragma once

#include "devicemodel/DevicePatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PX;

// The "Patch Properties" dialog's content: edits one patch's name and comment under the character and
// length rules of the language, and lists its effect chain one line per slot of the pedal. Ends the
// dialog with 1 when OK changed the patch, else 0. Message thread only.
class PatchPropertiesComponent : public juce::Component, public juce::Button::Listener
{
public:
    // The patch is not owned and must outlive the dialog. The device gives the module names and the
    // pedal's largest slot count.
    explicit PatchPropertiesComponent(DevicePatch& patch);
    PatchPropertiesComponent(DevicePatch& patch, PX& device);
    ~PatchPropertiesComponent() override;

    // Copies the edited texts into the patch; true when something changed.
    bool applyChanges();

    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    juce::TextEditor& getNameEditor() { return nameEditor; }
    juce::TextEditor& getCommentEditor() { return commentEditor; }
    juce::TextEditor& getEffectList() { return effectList; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

    // The effect list's text for the patch on the device.
    static juce::String effectListText(const DevicePatch& patch, PX& device);

private:
    DevicePatch* patch;
    juce::Label nameCaption, commentCaption, effectCaption;
    juce::TextEditor nameEditor, commentEditor, effectList;
    juce::TextButton okButton, cancelButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchPropertiesComponent)
};
