/*
 * Draws the source and destination patches side by side and lets the arrow buttons move the
 * destination. Titles and names are looked up in paint, so a step only changes the index and
 * repaints. Return and Escape click the OK and Cancel buttons, so keys and mouse end in the same
 * branches of buttonClicked. The destination starts equal to the source, so an immediate OK stores
 * into the patch's own slot.
 */
#include "ui/SavePatchDialogComponent.h"

#include "devicemodel/PX.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"
#include "ui/PropertiesDialogParts.h"

SavePatchDialogComponent::SavePatchDialogComponent(PX& deviceModel, int source)
    : device(deviceModel), sourceIndex(source), destinationIndex(source)
{
    struct Step
    {
        TQImageButton& button;
        const char* pictures;
        int y;
    };
    for (const auto& step : {Step{nextButton, "step_next_", 48}, Step{prevButton, "step_prev_", 32}})
    {
        const juce::String base(step.pictures);
        const auto normal = getPicture((base + "normal").toRawUTF8());
        step.button.setImages(normal, getPicture((base + "over").toRawUTF8()), getPicture((base + "down").toRawUTF8()),
                              getPicture((base + "disabled").toRawUTF8()));
        // The pictures are twice the shown size, so a 40 pixel wide one gives a 20 pixel wide
        // button. The button's size comes from the normal picture alone.
        step.button.setBounds(300, step.y, normal.getWidth() / 2, normal.getHeight() / 2);
        // A held arrow repeats after 500 ms, then every 250 ms, speeding up to one click per 100
        // ms. Each repeat arrives in buttonClicked like a single click.
        step.button.setRepeatSpeed(500, 250, 100);
        step.button.addListener(this);
        addAndMakeVisible(step.button);
    }

    okButton.setButtonText(juce::translate("OK"));
    cancelButton.setButtonText(juce::translate("Cancel"));
    for (auto* button : {&okButton, &cancelButton})
    {
        button->addListener(this);
        addAndMakeVisible(button);
    }
}

SavePatchDialogComponent::~SavePatchDialogComponent()
{
    // The casts give the list one element type, as the step buttons and the text buttons are
    // different classes.
    for (juce::Button* button : {(juce::Button*)&nextButton, (juce::Button*)&prevButton, (juce::Button*)&okButton,
                                 (juce::Button*)&cancelButton})
        button->removeListener(this);
}

juce::String SavePatchDialogComponent::patchTitle(int index)
{
    // Index 4 gives "PATCH 005"; index 999 gives "PATCH 1000", as padding never shortens a number.
    return "PATCH " + juce::String(index + 1).paddedLeft('0', 3);
}

juce::String SavePatchDialogComponent::patchName(int index) const
{
    // The list may have shrunk while the dialog was open: an index past it has no name.
    const auto patches = device.getPatchesCopy();
    if (index < 0 || index >= (int)patches.size())
        return {};
    // Trailing blanks would push the visible text away from the right edge it is aligned to in
    // paint.
    return juce::String::fromUTF8(patches[(size_t)index].name.c_str()).trimEnd();
}

void SavePatchDialogComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(28, 32, 38));
    g.setFont(getAppFont(juce::Font::bold, 15.0f));
    g.setColour(juce::Colours::white);

    const auto topRight = juce::Justification::topRight;
    g.drawText(patchTitle(sourceIndex), 32, 28, 90, 15, topRight, false);
    g.drawText(patchName(sourceIndex), 32, 43, 90, 15, topRight, false);
    g.drawText(patchTitle(destinationIndex), 200, 28, 90, 15, topRight, false);
    g.drawText(patchName(destinationIndex), 200, 43, 90, 15, topRight, false);

    const auto arrow = getPicture("save_arrow");
    g.drawImage(arrow, 160, 32, arrow.getWidth() / 2, arrow.getHeight() / 2, 0, 0, arrow.getWidth(), arrow.getHeight());
}

void SavePatchDialogComponent::resized()
{
    okButton.setBounds(108, getHeight() - 42, 44, 26);
    cancelButton.setBounds(198, getHeight() - 42, 80, 26);
}

bool SavePatchDialogComponent::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        // triggerClick posts the click, so buttonClicked runs after this handler has returned.
        cancelButton.triggerClick();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        okButton.triggerClick();
        return true;
    }
    return juce::Component::keyPressed(key);
}

void SavePatchDialogComponent::buttonClicked(juce::Button* button)
{
    // Read afresh at each click, so the wrap-around follows the list's present length.
    const int count = (int)device.getNumPatches();
    if (button == &nextButton)
    {
        // Wraps at the end: with 3 patches, 0 goes to 1 and 2 goes back to 0. An empty list also
        // gives 0.
        destinationIndex = destinationIndex + 1 < count ? destinationIndex + 1 : 0;
        repaint();
    }
    else if (button == &prevButton)
    {
        // With no patches at all there is nowhere to step to.
        if (count == 0)
            return;
        // Wraps at the start: with 3 patches, index 0 is first raised to 3 and then lowered to 2.
        if (destinationIndex < 1)
            destinationIndex = count;
        --destinationIndex;
        repaint();
    }
    else if (button == &okButton)
    {
        // The modal state ends asynchronously, so this component still exists for the two calls
        // below. Both use the same index, and the store has to come first so that the reload
        // follows the new contents.
        PropertiesDialogParts::endDialog(*this, 1);
        device.Save(PX::Store, destinationIndex);
        device.Save(PX::Reload, destinationIndex);
    }
    else if (button == &cancelButton)
    {
        PropertiesDialogParts::endDialog(*this, 0);
    }
}
