/*
 * Fills a small form from a patch group's node and writes the name back on OK. Return and Escape
 * trigger the buttons, so keys and clicks both end in buttonClicked, which alone changes the group
 * and ends the dialog. The node is read for display once, in the constructor, so a change made
 * elsewhere does not show while the form is open.
 */
#include "ui/PatchGroupPropertiesComponent.h"

#include "library/SharedUndo.h"
#include "ui/BlockCharsEditorFilter.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/PropertiesDialogParts.h"

juce::UndoManager* PatchGroupPropertiesComponent::defaultUndoManager()
{
    return SharedUndo::getUndoManager();
}

// The member is a ValueTree of its own that refers to the caller's node, so setting a property on
// it changes the caller's data.
PatchGroupPropertiesComponent::PatchGroupPropertiesComponent(juce::ValueTree& groupNode, juce::UndoManager* undo)
    : group(groupNode), undoManager(undo)
{
    PropertiesDialogParts::styleCaption(nameCaption, TRANS("Group Name"), 13.0f);
    PropertiesDialogParts::styleCaption(countCaption, TRANS("# Patches"), 13.0f);
    addAndMakeVisible(nameCaption);
    addAndMakeVisible(countCaption);

    nameEditor.setText(group["name"].toString(), false);
    nameEditor.setSelectAllWhenFocused(true);
    // Lets Return and Escape pass through the editor, so that keyPressed gets them while the name
    // is being typed.
    nameEditor.setEscapeAndReturnKeysConsumed(false);
    // The true hands the filter over to the editor, which deletes it.
    nameEditor.setInputFilter(new BlockCharsEditorFilter, true);
    addAndMakeVisible(nameEditor);

    countLabel.setText(juce::String(group.getNumChildren()), juce::dontSendNotification);
    countLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(countLabel);

    // Without the property the row gets no parent, which is what hasDeviceRow tests.
    if (group.hasProperty("device"))
    {
        PropertiesDialogParts::styleCaption(deviceCaption, TRANS("Device"), 13.0f);
        deviceLabel.setText(group["device"].toString(), juce::dontSendNotification);
        deviceLabel.setColour(juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible(deviceCaption);
        addAndMakeVisible(deviceLabel);
    }

    okButton.setButtonText(TRANS("OK"));
    cancelButton.setButtonText(TRANS("Cancel"));
    okButton.addListener(this);
    cancelButton.addListener(this);
    addAndMakeVisible(okButton);
    addAndMakeVisible(cancelButton);
}

PatchGroupPropertiesComponent::~PatchGroupPropertiesComponent() = default;

void PatchGroupPropertiesComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(28, 32, 38));
}

bool PatchGroupPropertiesComponent::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        // triggerClick only posts the click, so buttonClicked runs after this method has returned.
        cancelButton.triggerClick();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        okButton.triggerClick();
        return true;
    }
    return Component::keyPressed(key);
}

void PatchGroupPropertiesComponent::resized()
{
    // The device row gets its bounds even when it was not added; without a parent it is not drawn.
    nameCaption.setBounds(6, 26, 90, 14);
    countCaption.setBounds(6, 66, 90, 14);
    deviceCaption.setBounds(6, 106, 90, 14);
    nameEditor.setBounds(108, 21, 208, 26);
    countLabel.setBounds(108, 66, 208, 14);
    deviceLabel.setBounds(108, 106, 208, 14);
    PropertiesDialogParts::placeButtons(*this, okButton, cancelButton);
}

void PatchGroupPropertiesComponent::buttonClicked(juce::Button* button)
{
    if (button == &okButton)
    {
        const juce::String name = nameEditor.getText();
        // With the name unchanged no transaction is begun, so OK alone leaves the undo history as
        // it was. A rename needs an undo manager that is not null.
        if (group.isValid() && name != group["name"].toString())
        {
            // A rename of its own: undoing it must not take an earlier change with it.
            undoManager->beginNewTransaction();
            group.setProperty("name", name, undoManager);
        }
        // The result is 1 whether or not the name was changed.
        PropertiesDialogParts::endDialog(*this, 1);
    }
    else if (button == &cancelButton)
        PropertiesDialogParts::endDialog(*this, 0);
}
