#pragma once

#include "ui/TQImageButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PX;

// The content of the "Save Changes" dialog: the edited patch, and the slot it is to be stored into,
// stepped through with two arrow buttons. OK stores the edit buffer there and reloads it; the dialog's
// modal state ends with 1 after OK and 0 after Cancel. Message thread.
class SavePatchDialogComponent : public juce::Component, private juce::Button::Listener
{
public:
    SavePatchDialogComponent(PX& device, int sourceIndex);
    ~SavePatchDialogComponent() override;

    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;

    int getSourceIndex() const { return sourceIndex; }
    int getDestinationIndex() const { return destinationIndex; }
    juce::Button& getNextButton() { return nextButton; }
    juce::Button& getPrevButton() { return prevButton; }
    juce::Button& getOkButton() { return okButton; }
    juce::Button& getCancelButton() { return cancelButton; }

    // "PATCH " and the index + 1 in at least three digits.
    static juce::String patchTitle(int index);

private:
    void buttonClicked(juce::Button*) override;
    juce::String patchName(int index) const;

    PX& device;
    int sourceIndex;
    int destinationIndex;
    TQImageButton nextButton{"Next"};
    TQImageButton prevButton{"Prev"};
    juce::TextButton okButton;
    juce::TextButton cancelButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SavePatchDialogComponent)
};
