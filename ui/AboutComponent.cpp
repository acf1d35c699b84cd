/*
 * Fills four labels with white text once, in the constructor, and shows them over a picture that
 * is fetched again at each paint. The device is read only during construction, so later changes to
 * it do not reach the labels.
 */
#include "ui/AboutComponent.h"

#include "devicemodel/PX.h"
#include "ui/PedalyxApplication.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

AboutComponent::AboutComponent(PX& device)
{
    const std::pair<juce::Label*, juce::String> texts[] = {
        {&versionLabel,
         juce::String("Application Version: {version}").replace("{version}", PedalyxApplication::applicationVersion)},
        {&modelLabel, juce::String("Device Model: {version}")
                          .replace("{version}", juce::String::fromUTF8(device.getModelName().c_str()))},
        {&firmwareLabel, juce::String("Firmware Version: {version}")
                             .replace("{version}", juce::String::fromUTF8(device.getFirmwareVersion().c_str()))},
        {&legalLabel, juce::String(juce::CharPointer_UTF8("\xc2\xa9 DORQ Corporation. All rights reserved."))},
    };
    for (const auto& [label, text] : texts)
    {
        label->setText(text, juce::dontSendNotification);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setFont(getAppFont(juce::Font::plain, 14.0f));
        addAndMakeVisible(label);
    }
    // Comes last because setting the size runs resized(), which places the labels.
    setSize(width, height);
}

AboutComponent::~AboutComponent() = default;

void AboutComponent::paint(juce::Graphics& g)
{
    const auto background = getPicture("about_background");
    // The picture is drawn at half its pixel size, so an 800 pixel wide one covers 400. Without a
    // valid picture nothing is painted.
    if (background.isValid())
        g.drawImage(background, 0, 0, background.getWidth() / 2, background.getHeight() / 2, 0, 0,
                    background.getWidth(), background.getHeight());
}

void AboutComponent::resized()
{
    // Rows hang from the bottom edge: at height 400 the version line starts at y = 260.
    const int h = getHeight();
    versionLabel.setBounds(152, h - 140, 200, 16);
    modelLabel.setBounds(152, h - 120, 200, 16);
    firmwareLabel.setBounds(152, h - 100, 200, 16);
    legalLabel.setBounds(16, h - 32, 400, 16);
}
