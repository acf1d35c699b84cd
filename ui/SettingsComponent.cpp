/*
 * Builds the preferences page from the stored settings and writes each click straight back through
 * buttonClicked. The initial states are set without notification, because the listeners are
 * already attached and would otherwise save the values again and show the restart notice. A
 * language change also swaps the active translations at once, but the texts already set on this
 * page stay as they were built.
 */
#include "ui/SettingsComponent.h"

#include "library/AppSettings.h"
#include "ui/PedalyxApplication.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

namespace
{
const juce::Colour textColour(212, 236, 243);
// Any shared nonzero number makes the two language buttons exclusive; zero would mean no group.
constexpr int languageGroup = 1234;

void setUpLabel(juce::Label& label, const juce::String& text, float fontHeight)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getAppFont(juce::Font::plain, fontHeight));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false);
    label.setColour(juce::Label::textColourId, textColour);
}
} // namespace

SettingsComponent::SettingsComponent()
{
    setUpLabel(languageHeading, juce::translate("LANGUAGE"), 17.0f);
    setUpLabel(optionsHeading, juce::translate("OPTIONS"), 17.0f);

    englishButton.setButtonText("English");
    japaneseButton.setButtonText(juce::translate("Japanese"));
    for (auto* button : {&englishButton, &japaneseButton})
    {
        button->setRadioGroupId(languageGroup);
        button->setColour(juce::ToggleButton::textColourId, textColour);
        button->addListener(this);
    }
    // Anything but exactly "ja" selects English, so one of the two buttons is on from the start.
    const bool japanese = AppSettings::getLanguage("en") == "ja";
    (japanese ? japaneseButton : englishButton).setToggleState(true, juce::dontSendNotification);

    const auto off = getPicture("tick_off"), on = getPicture("tick_on");
    const std::pair<TQImageButton*, bool> boxes[] = {{&notifyAppBox, AppSettings::isNotifyNewAppOn()},
                                                     {&notifyFirmwareBox, AppSettings::isNotifyNewFirmwareOn()}};
    for (const auto& [box, isOn] : boxes)
    {
        // The order is normal, over, down, disabled, as for the arrow buttons of the save dialog.
        // Passing the same picture for the first two means hovering changes nothing.
        box->setImages(off, off, on, on);
        // Makes the button flip its state before the listener is called, so buttonClicked reads
        // the new value.
        box->setClickingTogglesState(true);
        box->setToggleState(isOn, juce::dontSendNotification);
        box->addListener(this);
    }

    setUpLabel(notifyAppLabel, juce::translate("Notify me when a new version of Pedalyx is available"), 15.0f);
    setUpLabel(notifyFirmwareLabel, juce::translate("Notify me when a new version of firmware is available"), 15.0f);

    // The element type is spelled out because the children are of different classes. Later
    // children lie in front, which matters for the two language buttons, whose bounds overlap.
    for (auto* child : std::initializer_list<juce::Component*>{&optionsHeading, &notifyAppBox, &notifyAppLabel,
                                                               &notifyFirmwareBox, &notifyFirmwareLabel,
                                                               &languageHeading, &englishButton, &japaneseButton})
        addAndMakeVisible(child);

    // Comes last because it calls resized, which positions the children at fixed coordinates.
    setSize(width, height);
}

SettingsComponent::~SettingsComponent() = default;

void SettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(28, 32, 38));
}

void SettingsComponent::resized()
{
    optionsHeading.setBounds(54, 35, 200, 20);
    notifyAppBox.setBounds(68, 71, 18, 18);
    notifyAppLabel.setBounds(88, 70, 320, 20);
    notifyFirmwareBox.setBounds(68, 115, 18, 18);
    notifyFirmwareLabel.setBounds(88, 114, 320, 20);
    languageHeading.setBounds(54, 170, 320, 20);
    englishButton.setBounds(68, 215, 160, 22);
    // Starts at x 198 while the English button reaches to 228. This button was added later, so
    // clicks in the shared 30 pixels go to it.
    japaneseButton.setBounds(198, 215, 160, 22);
}

void SettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == &notifyAppBox)
    {
        AppSettings::setNotifyNewApp(notifyAppBox.getToggleState());
    }
    else if (button == &notifyFirmwareBox)
    {
        AppSettings::setNotifyNewFirmware(notifyFirmwareBox.getToggleState());
    }
    else if (button == &englishButton && englishButton.getToggleState())
    {
        AppSettings::setLanguage("en");
        // With no mappings, translate returns its key, which is the English text. This precedes
        // the notice so that the notice appears in the language just chosen.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        showRestartNotice();
    }
    else if (button == &japaneseButton && japaneseButton.getToggleState())
    {
        AppSettings::setLanguage("ja");
        // Installed before the notice is built, so its texts can already come out in Japanese.
        PedalyxApplication::installJapaneseTranslations();
        showRestartNotice();
    }
}

void SettingsComponent::showRestartNotice()
{
    // On the message thread the lock is gained at once. The box is asynchronous, so the click
    // handler returns without waiting for the user.
    const juce::MessageManagerLock lock;
    if (lock.lockWasGained())
        juce::NativeMessageBox::showMessageBoxAsync(
            juce::MessageBoxIconType::InfoIcon, juce::translate("Language"),
            juce::translate("Changing language requires application restart to take "
                            "affect"));
}
