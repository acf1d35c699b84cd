#pragma once

#include "ui/TQImageButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The Preferences window's content: the two notices of new versions and the language. Every change is
// written to the settings at once; there is nothing to confirm.
class SettingsComponent : public juce::Component, private juce::Button::Listener, private juce::TextEditor::Listener
{
public:
    SettingsComponent();
    ~SettingsComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // Tells that a language change takes effect at the next start.
    static void showRestartNotice();

    TQImageButton& getNotifyAppBox() { return notifyAppBox; }
    TQImageButton& getNotifyFirmwareBox() { return notifyFirmwareBox; }
    juce::ToggleButton& getEnglishButton() { return englishButton; }
    juce::ToggleButton& getJapaneseButton() { return japaneseButton; }
    juce::Label& getLanguageHeading() { return languageHeading; }

    static constexpr int width = 535;
    static constexpr int height = 350;

private:
    void buttonClicked(juce::Button*) override;

    TQImageButton notifyAppBox{"notifyApp"};
    TQImageButton notifyFirmwareBox{"notifyFirmware"};
    juce::Label notifyAppLabel, notifyFirmwareLabel, languageHeading, optionsHeading;
    juce::ToggleButton englishButton, japaneseButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsComponent)
};
