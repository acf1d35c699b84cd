/*
 * Paints a message with up to two buttons, and opens components in modal dialog windows. The box
 * finds its window by searching its parents when a button is clicked, so it works in any
 * juce::DialogWindow and does nothing outside one. The result it sets there ends the modal state.
 */
#include "ui/PXDialogComponent.h"

#include "ui/PedalyxLookAndFeel.h"

namespace
{
const juce::Colour panelColour(28, 32, 38);
const juce::Colour messageColour(212, 236, 243);
} // namespace

PXDialogComponent::PXDialogComponent(const juce::String& text, bool showOk, bool showCancel) : message(text)
{
    // A button that is not wanted never gets a parent; resized relies on this.
    if (showOk)
    {
        okButton.setButtonText(juce::translate("OK"));
        addAndMakeVisible(okButton);
        okButton.addListener(this);
    }
    if (showCancel)
    {
        cancelButton.setButtonText(juce::translate("Cancel"));
        addAndMakeVisible(cancelButton);
        cancelButton.addListener(this);
    }
}

void PXDialogComponent::paint(juce::Graphics& g)
{
    g.fillAll(panelColour);

    // Every line centred within the width; a long message runs on downwards, under the buttons if need be.
    juce::GlyphArrangement lines;
    // The 32 is the baseline of the first line, not its top; 8 px stay free on either side.
    lines.addJustifiedText(getAppFont(juce::Font::bold, 15.0f), message, 8.0f, 32.0f, (float)getWidth() - 16.0f,
                           juce::Justification::horizontallyCentred);
    g.setColour(messageColour);
    lines.draw(g);
}

void PXDialogComponent::resized()
{
    const bool withCancel = cancelButton.getParentComponent() == this && cancelButton.isVisible();
    // Beside Cancel, OK stands at 108; alone it is centred, at a width of 352 at (352 - 44) / 2 =
    // 154.
    okButton.setBounds(withCancel ? 108 : (getWidth() - 44) / 2, getHeight() - 42, 44, 26);
    cancelButton.setBounds(208, getHeight() - 42, 59, 26);
}

void PXDialogComponent::buttonClicked(juce::Button* button)
{
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(button == &okButton ? 1 : 0);
}

juce::DialogWindow* launchDialog(juce::Component* content, const juce::String& title, int width, int height)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.dialogBackgroundColour = panelColour;
    // The window takes its first size from the content, so the content is sized before the launch.
    content->setSize(width, height);
    options.content.setOwned(content);
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = nullptr;

    auto* dialog = options.launchAsync();
    if (dialog != nullptr)
    {
        dialog->setTitleBarHeight(24);
        // The window was sized for the default title bar; keep the content at the size asked for.
        dialog->setContentComponentSize(width, height);
        if (auto* close = dialog->getCloseButton())
            close->setVisible(false);
    }
    return dialog;
}
