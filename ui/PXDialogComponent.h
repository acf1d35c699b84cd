#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's message box: a dark panel with a message and optional OK and Cancel buttons. Shown in
// a dialog window by launchDialog; OK ends the dialog's modal state with 1, Cancel with 0.
class PXDialogComponent : public juce::Component, private juce::Button::Listener
{
public:
    PXDialogComponent(const juce::String& message, bool showOk, bool showCancel);

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    const juce::String& getMessage() const { return message; }

private:
    void buttonClicked(juce::Button*) override;

    juce::TextButton okButton;
    juce::TextButton cancelButton;
    juce::String message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PXDialogComponent)
};

// Shows the content (which the dialog takes over and deletes) in a modal dialog with the look and feel's
// 24 px title bar and no close button, centred on the screen; returns at once. Escape closes it.
// Returns the dialog window, which deletes itself when it closes: hold it in a SafePointer.
juce::DialogWindow* launchDialog(juce::Component* content, const juce::String& title, int width, int height);
