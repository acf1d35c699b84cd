/*
 * Shows a borrowed DevicePatch in text editors and writes the name and comment back only on OK.
 * The constructor fills the editors and the slot listing once; after that the patch stays
 * untouched until buttonClicked calls applyChanges, whose result becomes the dialog's return
 * value. Escape is turned into a click on Cancel, so both leave by the same path and save nothing.
 */
#include "ui/PatchPropertiesComponent.h"

#include "devicemodel/PX.h"
#include "devicemodel/VxmEffect.h"
#include "library/AppSettings.h"
#include "library/PoolNames.h"
#include "ui/CharacterRestrictionFilter.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/PropertiesDialogParts.h"

namespace
{
constexpr int commentLength = 200;

juce::String bracketed(const juce::String& text)
{
    return "(" + text + ")\n";
}
} // namespace

PatchPropertiesComponent::PatchPropertiesComponent(DevicePatch& edited)
    : PatchPropertiesComponent(edited, *PX::getInstance())
{
}

PatchPropertiesComponent::PatchPropertiesComponent(DevicePatch& edited, PX& device) : patch(&edited)
{
    PropertiesDialogParts::styleCaption(nameCaption, TRANS("Patch Name"), 14.0f);
    PropertiesDialogParts::styleCaption(commentCaption, TRANS("Comment"), 14.0f);
    PropertiesDialogParts::styleCaption(effectCaption, TRANS("Effect"), 14.0f);
    for (auto* caption : {&nameCaption, &commentCaption, &effectCaption})
        addAndMakeVisible(caption);

    // Escape and Return are passed on by this editor instead of being swallowed, so keyPressed
    // below still gets Escape while the name is being typed. The false given to setText keeps the
    // initial fill from being reported as an edit.
    nameEditor.setSelectAllWhenFocused(true);
    nameEditor.setEscapeAndReturnKeysConsumed(false);
    nameEditor.setText(textFromPatchBytes(patch->name), false);
    nameEditor.setInputRestrictions(CharacterRestrictionFilter::patchNameLength,
                                    CharacterRestrictionFilter::patchNameCharacters);
    addAndMakeVisible(nameEditor);

    commentEditor.setMultiLine(true, true);
    commentEditor.setReturnKeyStartsNewLine(true);
    commentEditor.setSelectAllWhenFocused(true);
    commentEditor.setText(textFromPatchBytes(patch->comment), false);
    // With no language stored, the default "en" picks the English character set. The trailing true
    // hands the filter to the editor, which deletes it.
    if (AppSettings::getLanguage("en") == "en")
        commentEditor.setInputFilter(
            new CharacterRestrictionFilter(CharacterRestrictionFilter::englishCommentCharacters, commentLength, false),
            true);
    else
        commentEditor.setInputFilter(new CharacterRestrictionFilter({}, commentLength, true), true);
    addAndMakeVisible(commentEditor);

    effectList.setMultiLine(true, true);
    effectList.setText(effectListText(*patch, device), false);
    effectList.setReadOnly(true);
    addAndMakeVisible(effectList);

    okButton.setButtonText(TRANS("OK"));
    cancelButton.setButtonText(TRANS("Cancel"));
    okButton.addListener(this);
    cancelButton.addListener(this);
    addAndMakeVisible(okButton);
    addAndMakeVisible(cancelButton);
}

PatchPropertiesComponent::~PatchPropertiesComponent() = default;

juce::String PatchPropertiesComponent::effectListText(const DevicePatch& patch, PX& device)
{
    // Two counters run side by side: slot is a position on the pedal, i an entry of the patch.
    // They drift apart because a module with an extra slot takes two positions. With five slots
    // and the modules A, B (extra slot) and one of id 0, the lines are A, B, (B), (4), (5).
    const std::vector<VxmEffect*> effects = patch.getEffects(device);
    const int slotCount = device.getPatchSupport().count;
    juce::String text;
    size_t i = 0;
    for (int slot = 0; slot < slotCount;)
    {
        if (i >= effects.size())
        {
            text << bracketed(juce::String(slot + 1));
            ++slot;
            continue;
        }
        const VxmEffect* module = effects[i];
        const juce::String name = juce::String::fromUTF8(module->getDisplayName(true).c_str());
        text << (module->getEffectId() != 0 ? name + "\n" : bracketed(juce::String(slot + 1)));
        if (i < patch.slots.size() && patch.slots[i].extraSlot != 0)
        {
            text << bracketed(name);
            slot += 2;
        }
        else
            ++slot;
        ++i;
    }
    return text;
}

bool PatchPropertiesComponent::applyChanges()
{
    bool changed = false;
    const std::string name = nameEditor.getText().toStdString();
    // The comparison is made on decoded text, so the stored bytes stay as they are when the editor
    // shows the same text as before. The name and the comment are checked separately, and only the
    // one that differs is written.
    if (textFromPatchBytes(patch->name) != nameEditor.getText())
    {
        patch->name = name;
        changed = true;
    }
    if (textFromPatchBytes(patch->comment) != commentEditor.getText())
    {
        patch->comment = commentEditor.getText().toStdString();
        changed = true;
    }
    return changed;
}

void PatchPropertiesComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(28, 32, 38));
}

bool PatchPropertiesComponent::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // triggerClick posts the click, so buttonClicked runs after this key event has been
        // handled.
        cancelButton.triggerClick();
        return true;
    }
    return Component::keyPressed(key);
}

void PatchPropertiesComponent::resized()
{
    nameCaption.setBounds(16, 26, 80, 14);
    commentCaption.setBounds(16, 66, 80, 14);
    effectCaption.setBounds(16, 148, 80, 14);
    nameEditor.setBounds(108, 21, 208, 26);
    commentEditor.setBounds(108, 61, 208, 68);
    effectList.setBounds(108, 143, 208, 145);
    PropertiesDialogParts::placeButtons(*this, okButton, cancelButton);
}

void PatchPropertiesComponent::buttonClicked(juce::Button* button)
{
    // applyChanges runs while the argument is worked out, so the patch is already updated when the
    // dialog ends.
    if (button == &okButton)
        PropertiesDialogParts::endDialog(*this, applyChanges() ? 1 : 0);
    else if (button == &cancelButton)
        PropertiesDialogParts::endDialog(*this, 0);
}
