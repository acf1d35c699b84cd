/*
 * Shows and edits the pedal's current patch: user actions become calls on the shared device model,
 * and the device's notifications come back to refresh the widgets. Notifications are turned into
 * reactions on the message thread, where updateFromDevice rebuilds the strip, tiles and labels for
 * the row selected in the patch list, while updatePedals only refreshes the tiles that exist. The
 * toggle states of the ADD, DELETE and CLIP buttons together with the strip's mode decide what a
 * click on the strip does, so both have to change together. The tuner takes the strip's place when
 * the device reports it, not when its button is pressed.
 */
#include "ui/EditorPageComponent.h"

#include "ui/CharacterRestrictionFilter.h"
#include "ui/PXDialogComponent.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

#include <cmath>
#include <thread>

namespace
{
const juce::Colour pageColour(26, 30, 36);
const juce::Colour labelColour(225, 248, 254);
const juce::Colour buttonTextColour(223, 248, 254);
const juce::Colour buttonDownColour(247, 170, 103);
const juce::Colour chainColour(40, 47, 57);
constexpr int bottomTop = 400;
// Tapped and typed tempos share these limits, both ends included; a value outside them is not sent
// to the device.
constexpr int minTempo = 40;
constexpr int maxTempo = 250;

juce::Image picture(const juce::String& name)
{
    return getPicture(name.toRawUTF8());
}
} // namespace

// The children are added hidden, and handleDeviceState shows them once the device reports
// Connected. The page registers with the device near the end, when the widgets its callbacks touch
// are already set up.
EditorPageComponent::EditorPageComponent(PX& deviceModel)
    : device(deviceModel), patchList(deviceModel, true), clipboard(deviceModel),
      overview([this] { return (int)device.getPatchSupport().count; }), tuner(deviceModel)
{
    // Negative sizes are fractions of the total width, positive ones are pixels. The patch list
    // may take 50 to 90 percent, which is 600 to 1080 pixels on a page 1200 wide, while the bar
    // stays at 4 and the clipboard at 430.
    layout.setItemLayout(0, -0.5, -0.9, -0.75);
    layout.setItemLayout(1, 4, 4, 4);
    layout.setItemLayout(2, 430, 430, 430);
    // The bar drags layout item 1, so it must also stand second in the array that resized() hands
    // to the layout.
    resizerBar = std::make_unique<juce::StretchableLayoutResizerBar>(&layout, 1, true);
    for (juce::Component* child : {(juce::Component*)&patchList, (juce::Component*)&clipboard,
                                   (juce::Component*)&overview, (juce::Component*)resizerBar.get()})
        addChildComponent(child);
    overview.addListener(this);

    for (auto* label : {&numberLabel, &nameLabel, &processorLabel, &tempoLabel})
    {
        label->setJustificationType(juce::Justification::topLeft);
        label->setBorderSize({});
        label->setEditable(false);
        label->setColour(juce::Label::textColourId, labelColour);
        label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    }
    numberLabel.setText("---", juce::dontSendNotification);
    numberLabel.setFont(getAppFont(juce::Font::bold, 24.0f));
    numberLabel.setText(juce::String(20).paddedLeft('0', 3), juce::dontSendNotification);

    nameLabel.setText("---", juce::dontSendNotification);
    nameLabel.setFont(getAppFont(juce::Font::bold, 24.0f));
    // Editing starts on a double click only, and losing the focus commits the text instead of
    // discarding it. A commit that changed the text arrives in labelTextChanged.
    nameLabel.setEditable(false, true, false);
    nameLabel.addListener(this);

    processorLabel.setText(juce::translate("Processor") + " 0%", juce::dontSendNotification);
    processorLabel.setFont(getAppFont(juce::Font::plain, 14.0f));

    tempoLabel.setText("120 " + juce::translate("BPM"), juce::dontSendNotification);
    tempoLabel.setFont(getAppFont(juce::Font::plain, 12.0f));
    tempoLabel.setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::white);
    tempoLabel.setColour(juce::Label::textWhenEditingColourId, juce::Colour(39, 45, 47));
    tempoLabel.setColour(juce::Label::outlineWhenEditingColourId, juce::Colour(52, 59, 61));
    tempoLabel.setJustificationType(juce::Justification::centredTop);
    tempoLabel.setEditable(false, true, false);
    tempoLabel.addListener(this);
    for (auto* label : {&numberLabel, &nameLabel, &processorLabel, &tempoLabel})
        addChildComponent(label);

    // The range has no negative values, which the casts to uint32_t in the slider callbacks rely
    // on.
    levelKnob.setRange(0.0, 120.0, 1.0);
    levelKnob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    levelKnob.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 30, 13);
    levelKnob.addListener(this);
    addChildComponent(levelKnob);

    setupButton(addButton, "ADD", "button_add_");
    setupButton(deleteButton, "DELETE", "button_delete_");
    setupButton(clipButton, "CLIP", "button_clip_");
    setupButton(saveButton, "SAVE", "button_save_");
    setupButton(tapButton, "TAP", "button_tap_");
    setupButton(tunerButton, "TUNER", "button_tuner_");
    // This has to follow setupButton, which turns the caption on for every button it prepares.
    tapButton.showText = false;
    // The click fires inside the base class's mouseDown, just after TapButton has stored the press
    // time, so takePressTime finds the time of that same press.
    tapButton.setTriggeredOnMouseDown(true);

    overview.setClipOfferSource(
        [](const juce::DragAndDropTarget::SourceDetails& details, EffectOverviewComponent::ClipOffer& offer)
        {
            // The source component is held weakly and may be gone in mid-drag; the cast then gives
            // null, as it does for a drag from anywhere but a clipboard, and the strip is told
            // there is no clip to offer.
            auto* source = dynamic_cast<ClipboardComponent*>(details.sourceComponent.get());
            if (source == nullptr)
                return false;
            offer.slots = source->getSelectedUsage();
            offer.totalUsage = source->getTotalUsage();
            offer.usable = source->isSelectedClipUsable();
            return true;
        });

    device.addListener(this);
    patchList.addChangeListener(this);
    // Twice a second the timer compares the SAVE button with the device's modified state, so it
    // also catches changes that came without a notification.
    startTimer(500);
}

EditorPageComponent::~EditorPageComponent()
{
    // Reactions still queued hold their own reference to this flag, so they can read it after the
    // page is gone and skip their work.
    alive->store(false);
    stopTimer();
    device.removeListener(this);
    patchList.removeChangeListener(this);
    // The page owns the tiles through raw pointers, so each must be detached and deleted here, as
    // in updateFromDevice.
    for (auto* pedal : pedals)
    {
        removeChildComponent(pedal);
        delete pedal;
    }
    pedals.clear();
}

// The pictures argument is a prefix completed by four suffixes: "button_add_" loads
// "button_add_light", "button_add_white", "button_add_orange" and "button_add_disabled". The text
// colours below are set for the same four states.
void EditorPageComponent::setupButton(TQImageButton& button, const char* caption, const char* pictures)
{
    const juce::String base(pictures);
    button.setButtonText(juce::translate(caption));
    button.showText = true;
    button.setImages(picture(base + "light"), picture(base + "white"), picture(base + "orange"),
                     picture(base + "disabled"));
    button.setColour(TQImageButton::textColourId, buttonTextColour);
    button.setColour(TQImageButton::textColourOverId, juce::Colours::white);
    button.setColour(TQImageButton::textColourDownId, buttonDownColour);
    button.setColour(TQImageButton::textColourDisabledId, juce::Colour(42, 46, 54));
    addChildComponent(button);
    button.addListener(this);
}

// The reaction is always posted, even from the message thread, so it runs after the caller has
// returned. Anything that must reflect the moment of the notification has to be captured by value.
// The liveness flag is captured as a shared pointer and tested before the reaction touches the
// page.
template <typename Reaction> void EditorPageComponent::onMessageThread(Reaction&& reaction)
{
    juce::MessageManager::callAsync(
        [this, alive = alive, reaction = std::forward<Reaction>(reaction)]() mutable
        {
            if (alive->load())
                reaction();
        });
}

// Whatever is modal at the moment, a tile's picker included, is cancelled first so that the error
// does not stack on top of it.
void EditorPageComponent::showError(const juce::String& message)
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    launchDialog(new PXDialogComponent(message, true, false), juce::translate("Error"), 352, 124);
}

juce::String EditorPageComponent::tempoText(int value) const
{
    return juce::String(value) + " " + juce::translate("BPM");
}

void EditorPageComponent::selectCurrentPatch(bool keepClicked)
{
    patchList.syncSelectionWithDevice(keepClicked);
}

void EditorPageComponent::clearPatchSelection()
{
    patchList.deselectAll();
}

//==============================================================================
void EditorPageComponent::tileGeometry(int w, int n, int& firstX, int& tileWidth)
{
    // Each tile occupies its width plus 16 pixels, 8 on either side, and the row is centred. With
    // w = 1200 and n = 5 the width is 1200 / 5 - 16 = 224 and the first x is 8. With n = 3 the
    // width 384 is capped at 256, so the first x is (1200 - 816) / 2 + 8 = 200. No tiles give zero
    // for both and avoid the division.
    tileWidth = n > 0 ? std::min(w / n - 16, 256) : 0;
    firstX = n > 0 ? (int)((w - n * (tileWidth + 16)) * 0.5 + 8) : 0;
}

void EditorPageComponent::resized()
{
    const int w = getWidth();
    const int c = w / 2;

    addButton.setBounds(c - 557, 36, 41, 54);
    deleteButton.setBounds(c - 508, 36, 34, 54);
    clipButton.setBounds(c - 461, 36, 34, 54);
    numberLabel.setBounds(c - 390, 32, 32, 24);
    nameLabel.setBounds(c - 350, 32, 128, 24);
    processorLabel.setBounds(c - 390, 72, 64, 20);
    overview.setBounds(c - 160, 34, 440, 56);
    // The tuner covers the strip's place, a little wider and lower in height: the strip's 440 by
    // 56 gives 448 by 52. Changing the strip's bounds moves the tuner with it.
    const auto strip = overview.getBounds();
    tuner.setBounds(strip.getX() - 4, strip.getY() + 2, std::max(strip.getWidth() + 8, 0),
                    std::max(strip.getHeight() - 4, 0));
    levelKnob.setBounds(c + 330, 36, 54, 64);
    saveButton.setBounds(c + 430, 36, 34, 54);
    tempoLabel.setBounds(c + 471, 38, 44, 14);
    tapButton.setBounds(c + 476, 56, 34, 34);
    tunerButton.setBounds(c + 520, 36, 34, 54);

    // The order must match the item indices given to the layout in the constructor. A page shorter
    // than bottomTop gets a bottom area of height 0, not a negative one.
    juce::Component* bottom[] = {&patchList, resizerBar.get(), &clipboard};
    layout.layOutComponents(bottom, 3, 0, bottomTop, w, std::max(getHeight() - bottomTop, 0), false, true);

    const int n = (int)pedals.size();
    if (n == 0)
        return;
    int x = 0, tw = 0;
    tileGeometry(w, n, x, tw);
    // The order in the vector is the order on screen, left to right. A tile 224 wide becomes 246
    // high.
    for (auto* pedal : pedals)
    {
        pedal->setBounds(x, 120, tw, (int)(tw * 1.1));
        x += tw + 16;
    }
}

void EditorPageComponent::paint(juce::Graphics& g)
{
    g.fillAll(pageColour);
    // Without a connection only the status message is painted; handleDeviceState hides the child
    // widgets, so they do not cover it.
    if (!device.isConnected())
    {
        drawDeviceStatusMessage(g, getWidth(), getHeight(), (int)device.getState());
        return;
    }

    const int c = getWidth() / 2;
    const auto header = getPicture("editor_header");
    // The header is drawn at half its pixel size, so the picture carries twice the resolution of
    // its place on the page.
    g.drawImage(header, c - 414, 20, header.getWidth() / 2, header.getHeight() / 2, 0, 0, header.getWidth(),
                header.getHeight());

    g.setFont(getAppFont(juce::Font::bold, 12.0f));
    g.setColour(buttonTextColour);
    g.drawText(juce::translate("LEVEL"), c + 330, 26, 54, 14, juce::Justification::centred, false);

    const int x0 = processorLabel.getRight() + 12;
    // Only the bar is capped at full. The usage itself may exceed 1, and the label then reads, for
    // example, 125%. At a usage of 0.5 the bar fills 41 of its 82 pixels.
    const float f = std::min(processorUsage, 1.0f);
    const int used = (int)(f * 82);
    g.setColour(juce::Colour(33, 145, 175));
    g.fillRect(x0, 75, used, 7);
    g.setColour(juce::Colour(30, 97, 134));
    g.fillRect(x0 + used, 75, (int)((1.0f - f) * 82), 7);

    if (overview.isVisible())
    {
        g.setColour(chainColour);
        // One triangle stands on each side of the strip, which spans c - 160 to c + 280: the first
        // covers c - 176 to c - 168, the second c + 286 to c + 294. They vanish with the strip
        // when the tuner takes its place.
        for (int dx : {0, 462})
        {
            juce::Path triangle;
            triangle.addTriangle((float)(c - 176 + dx), 56.0f, (float)(c - 168 + dx), 62.0f, (float)(c - 176 + dx),
                                 70.0f);
            g.fillPath(triangle);
        }
    }
}

//==============================================================================
void EditorPageComponent::cancelEditMode()
{
    // The click is posted, not run at once, so the mode is still on when this returns;
    // buttonClicked later finds the button toggled and sets the strip back to normal. One click is
    // enough because buttonClicked leaves at most one of the three toggled.
    for (auto* button : {&addButton, &deleteButton, &clipButton})
        if (button->getToggleState())
        {
            button->triggerClick();
            return;
        }
}

// Unlike cancelEditMode this takes effect at once, with no posted click, so callers can go
// straight on to a device edit with the strip already in normal mode.
void EditorPageComponent::modesOff()
{
    for (auto* button : {&tunerButton, &addButton, &deleteButton, &clipButton})
        button->setToggleState(false, juce::dontSendNotification);
    overview.setMode(EffectOverviewComponent::normalMode);
}

std::pair<int, std::vector<uint32_t>> EditorPageComponent::chainOnDevice() const
{
    // The row is checked against a copy of the patch list, because the list widget and the device
    // may disagree for a moment. No valid row gives -1 and an empty chain, the same value
    // shownChain starts with.
    const int row = patchList.getLastRowSelected();
    const auto patches = device.getPatchesCopy();
    if (row < 0 || row >= (int)patches.size())
        return {-1, {}};
    return {row, patches[(size_t)row].effectIds};
}

// Rebuilds everything from the selected row and must run on the message thread. All tiles are
// deleted and made anew, so pointers taken from getPedals() do not survive this call.
void EditorPageComponent::updateFromDevice()
{
    // A late report of the chain already shown (the pedal's answer to the last edit) must not undo
    // a mode the user chose since.
    const auto chain = chainOnDevice();
    if (chain != shownChain)
        cancelEditMode();
    shownChain = chain;
    const int row = patchList.getLastRowSelected();

    overview.clear();
    for (auto* pedal : pedals)
    {
        removeChildComponent(pedal);
        delete pedal;
    }
    pedals.clear();

    auto patches = device.getPatchesCopy();
    if (row < 0 || row >= (int)patches.size())
    {
        numberLabel.setText({}, juce::dontSendNotification);
        nameLabel.setText("---", juce::dontSendNotification);
        levelKnob.setValue(0.0, juce::dontSendNotification);
        processorLabel.setText(juce::translate("Processor") + " 0%", juce::dontSendNotification);
        processorUsage = 0.0f;
    }
    else
    {
        DevicePatch& patch = patches[(size_t)row];
        const auto effects = patch.getEffects(device);
        float load = 0.0f;
        // s counts tiles while i counts effects. An effect with an extra slot gets two tiles,
        // marked 1 and 2, and others get one marked 0. For a normal, a wide and a normal effect, s
        // is 0, then 1 and 2, then 3.
        int s = 0;
        for (size_t i = 0; i < effects.size(); ++i)
        {
            VxmEffect* effect = effects[i];
            // The slots list may be shorter than the effects list, so the index is checked before
            // it is read; an effect with no slot entry counts as one tile.
            const bool wide = i < patch.slots.size() && patch.slots[i].extraSlot != 0;
            const uint8_t slot = patch.effectIndexToSlot((uint8_t)i);
            // Any one of three bit masks or the category lock blocks the slot. A blocked effect is
            // still shown, but its load is left out of the processor usage.
            const bool blocked = isSlotBitSet(slot, patch.params[0]) || isSlotBitSet(slot, patch.params[1]) ||
                                 patch.isCategory11SlotLocked(slot, device) || isSlotBitSet(slot, patch.params[2]);
            const auto fields = effect->getFields();
            if (!blocked)
                load += fields.dspLoad;
            const bool ext = isSlotBitSet(slot, patch.params[4]);
            const bool empty = fields.effectId == 0;
            const auto icon = effect->getIcon();
            // The strip's id is the effect index plus one, which effectClicked undoes when it
            // deletes. An effect without an icon gets an empty image.
            overview.addEffect((uint32_t)i + 1, icon != nullptr ? *icon : juce::Image(), wide, blocked, ext, empty, -1);

            const int tiles = wide ? 2 : 1;
            for (int t = 0; t < tiles; ++t)
            {
                auto* pedal = new EffectPedalComponent(device, patch, (int)i, s + t, wide ? 1 + t : 0);
                pedals.push_back(pedal);
                addAndMakeVisible(pedal);
            }
            s += tiles;
        }

        const auto capacity = device.getDspCapacity();
        // A pedal that reported no capacity shows no usage rather than dividing by zero.
        processorUsage = capacity > 0 ? load / (float)capacity : 0.0f;
        clipboard.setCurrentUsage(processorUsage);
        // The percentage is cut, not rounded. A load of 150 on a capacity of 200 gives 0.75 and
        // shows 75%.
        processorLabel.setText(juce::translate("Processor") + " " + juce::String((int)(processorUsage * 100)) + "%",
                               juce::dontSendNotification);

        numberLabel.setText(juce::String(row + 1).paddedLeft('0', 3), juce::dontSendNotification);
        nameLabel.setText(juce::String::fromUTF8(patch.name.c_str()), juce::dontSendNotification);
        levelKnob.setValue((double)patch.params[7], juce::dontSendNotification);
        tempoLabel.setText(tempoText(device.getTempo()), juce::dontSendNotification);
    }

    updateSaveButton();
    repaint();
    // The page's own size has not changed, so JUCE would not call this by itself, and the new
    // tiles would stay without bounds.
    resized();
}

// The last state shown is remembered, so the frequent calls from the timer, the patch list and the
// rebuild load pictures only when the state flips. The initial false matches the look setupButton
// gives the button.
void EditorPageComponent::updateSaveButton()
{
    const bool modified = device.isEditingPatchModified();
    if (modified == saveShowsModified)
        return;
    saveShowsModified = modified;
    saveButton.setColour(TQImageButton::textColourId, modified ? buttonDownColour : buttonTextColour);
    saveButton.setImages(picture(modified ? "button_save_orange" : "button_save_light"), picture("button_save_white"),
                         picture("button_save_disabled"), picture("button_save_disabled"));
}

void EditorPageComponent::hideTuner()
{
    removeChildComponent(&tuner);
    tuner.setVisible(false);
    overview.setVisible(true);
    tunerButton.setToggleState(false, juce::dontSendNotification);
    repaint();
}

void EditorPageComponent::showTuner(bool show)
{
    if (show)
    {
        // Any edit mode ends first, since its strip is about to be hidden. modesOff also clears
        // the tuner button, which is why that toggle is set after it.
        modesOff();
        overview.setVisible(false);
        addAndMakeVisible(tuner);
    }
    else
    {
        removeChildComponent(&tuner);
        tuner.setVisible(false);
        overview.setVisible(true);
    }
    overview.setVisible(!show);
    tuner.setVisible(show);
    tunerButton.setToggleState(show, juce::dontSendNotification);
    repaint();
}

void EditorPageComponent::timerCallback()
{
    updateSaveButton();
}

void EditorPageComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    updateSaveButton();
}

//==============================================================================
void EditorPageComponent::deviceStateChanged()
{
    // The state is read now and carried along, so that several quick changes are each handled with
    // the state read at their own notification, not with the latest one.
    const auto state = device.getState();
    onMessageThread([this, state] { handleDeviceState(state); });
}

void EditorPageComponent::handleDeviceState(DeviceState state)
{
    if (state == DeviceState::Disconnected)
    {
        // hideTuner makes the strip visible again, so it must come before the loop below, which
        // hides the strip along with the other widgets when the state is not Connected.
        hideTuner();
        cancelEditMode();
        updateFromDevice();
    }
    else if (state == DeviceState::Loading)
    {
        repaint();
    }

    const bool connected = state == DeviceState::Connected;
    for (juce::Component* child :
         {(juce::Component*)&patchList, (juce::Component*)&clipboard, (juce::Component*)resizerBar.get(),
          (juce::Component*)&overview, (juce::Component*)&addButton, (juce::Component*)&deleteButton,
          (juce::Component*)&clipButton, (juce::Component*)&saveButton, (juce::Component*)&tapButton,
          (juce::Component*)&tunerButton, (juce::Component*)&tempoLabel, (juce::Component*)&numberLabel,
          (juce::Component*)&nameLabel, (juce::Component*)&processorLabel, (juce::Component*)&levelKnob})
        child->setVisible(connected);
    // The strip's place belongs to the tuner while it shows.
    if (connected && tuner.isVisible())
        overview.setVisible(false);
    repaint();
}

void EditorPageComponent::editingPatchChanged()
{
    onMessageThread(
        [this]
        {
            // A picker is closed before the rebuild deletes its tile when the chain no longer
            // reaches that tile, or when the effect id there is now 1. One cancel closes every
            // modal component, so the search can stop.
            if (const auto selected = device.getSelectedPatch())
                for (size_t i = 0; i < pedals.size(); ++i)
                    if (pedals[i]->pickerOpen && (i >= selected->effectIds.size() || selected->effectIds[i] == 1))
                    {
                        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
                        break;
                    }
            // Clip mode is ended at once here when the row or chain has changed. The
            // cancelEditMode inside updateFromDevice then finds no toggled button and posts no
            // click.
            if (overview.getMode() == EffectOverviewComponent::clipMode && chainOnDevice() != shownChain)
                modesOff();
            updateFromDevice();
        });
}

// Pushes new values into the existing tiles without replacing them, so this is the light path for
// parameter changes, while updateFromDevice handles changes of the chain.
void EditorPageComponent::updatePedals(const DevicePatch& patch)
{
    DevicePatch copy = patch;
    for (auto* pedal : pedals)
    {
        pedal->setPatch(&copy);
        pedal->updateKnobs();
    }
}

void EditorPageComponent::displayParamsChanged(DevicePatch* patch)
{
    if (patch == nullptr)
        return;
    // On the message thread the patch is applied directly. From other threads it is copied and
    // posted, because the reaction runs after this call has returned.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        updatePedals(*patch);
        return;
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        // Only the report that finds the place empty posts a reaction; later ones just replace the
        // stored patch. Three reports before the message thread gets its turn lead to one update,
        // with the third patch.
        post = pendingDisplayPatch == nullptr;
        pendingDisplayPatch = std::make_unique<DevicePatch>(*patch);
    }
    if (post)
        onMessageThread(
            [this]
            {
                std::unique_ptr<DevicePatch> latest;
                {
                    // Moving the patch out leaves the place empty, so the next report posts again.
                    // The tiles are updated after the lock is released, so reporting threads do
                    // not wait for the interface.
                    std::lock_guard<std::mutex> lock(pendingMutex);
                    latest = std::move(pendingDisplayPatch);
                }
                if (latest != nullptr)
                    updatePedals(*latest);
            });
}

void EditorPageComponent::patchParamChanged(uint32_t kind)
{
    if (kind == PatchParamKind::dumpInEditor)
        return;

    onMessageThread(
        [this, kind]
        {
            // Any reported parameter change ends clip mode, including kinds the switch below does
            // not handle.
            if (overview.getMode() == EffectOverviewComponent::clipMode)
                modesOff();

            switch (kind)
            {
            case PatchParamKind::effectParam:
                // The pedal reports every edit back, the page's own among them: ending a drag on such a
                // report would end each knob drag after its first edit. The hand on the knob wins; its
                // tile shows the pedal's value once the drag ends.
                for (auto* pedal : pedals)
                    if (!pedal->isDragging())
                        pedal->releaseKnobs();
                break;
            case PatchParamKind::patchLevel:
                // Set without notification, so the value that came from the device is not sent
                // back to it through sliderValueChanged. With no selected patch the knob keeps its
                // value.
                if (const auto selected = device.getSelectedPatch())
                    levelKnob.setValue((double)selected->params[7], juce::dontSendNotification);
                break;
            case PatchParamKind::tempo:
                if (const auto selected = device.getSelectedPatch())
                    updatePedals(*selected);
                tempoLabel.setText(tempoText(device.getTempo()), juce::dontSendNotification);
                break;
            case PatchParamKind::globalFlags:
            case PatchParamKind::patchResent:
                // Every modal component goes, the tiles' pickers among them.
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
                updateFromDevice();
                break;
            case PatchParamKind::patchSelected:
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
                patchList.syncSelectionWithDevice(false);
                break;
            case PatchParamKind::patchName:
                if (const auto selected = device.getSelectedPatch())
                    nameLabel.setText(juce::String::fromUTF8(selected->name.c_str()), juce::dontSendNotification);
                break;
            default:
                break;
            }
        });
}

void EditorPageComponent::patchListChanged()
{
    onMessageThread(
        [this]
        {
            const int row = patchList.getLastRowSelected();
            const auto patches = device.getPatchesCopy();
            if (row >= 0 && row < (int)patches.size())
                nameLabel.setText(juce::String::fromUTF8(patches[(size_t)row].name.c_str()),
                                  juce::dontSendNotification);
        });
}

void EditorPageComponent::tunerChanged(int change)
{
    // Only entering and leaving matter here; other tuner changes are dropped before anything is
    // posted.
    if (change != TunerChange::entered && change != TunerChange::left)
        return;
    onMessageThread(
        [this, change]
        {
            if (change == TunerChange::entered)
                showTuner(true);
            else
                hideTuner();
        });
}

//==============================================================================
void EditorPageComponent::mouseDown(const juce::MouseEvent& e)
{
    // Only a press on the bare page counts, not one reported on behalf of another component.
    if (e.eventComponent == this)
        cancelEditMode();
}

// Returns true when the caller may go on: nothing is modified, the edits were stored without
// asking because prompts are turned off, or the dialog returned true. On false the caller must
// leave the patch as it is.
bool EditorPageComponent::offerToSaveEdits()
{
    if (!device.isEditingPatchModified())
        return true;
    if (device.getNoSavePrompt())
    {
        device.Save(PX::Store, -1);
        return true;
    }
    return patchList.showSaveChangesDialog();
}

void EditorPageComponent::buttonClicked(juce::Button* button)
{
    // While the tuner shows, every button does nothing but ask the device to leave tuner mode, TAP
    // and SAVE included. The tuner disappears only when the device's report reaches tunerChanged.
    if (tuner.isVisible())
    {
        device.setTunerMode(1);
        return;
    }

    if (button == &addButton || button == &deleteButton)
    {
        auto& self = *static_cast<TQImageButton*>(button);
        auto& other = button == &addButton ? deleteButton : addButton;
        // This is the state before the click, and the flip is made by hand below. A button that
        // was on therefore leads back to normal mode.
        const bool on = self.getToggleState();
        tunerButton.setToggleState(false, juce::dontSendNotification);
        self.setToggleState(!on, juce::dontSendNotification);
        other.setToggleState(false, juce::dontSendNotification);
        clipButton.setToggleState(false, juce::dontSendNotification);
        overview.setMode(on                     ? EffectOverviewComponent::normalMode
                         : button == &addButton ? EffectOverviewComponent::addMode
                                                : EffectOverviewComponent::deleteMode);
    }
    else if (button == &clipButton)
    {
        const bool on = clipButton.getToggleState();
        // The question comes only when clip mode is being turned on, and refusing it leaves the
        // mode off. With prompts turned off nothing is saved yet; rangeSelected does that through
        // offerToSaveEdits once a range is chosen.
        if (!on && !device.getNoSavePrompt() && device.isEditingPatchModified() && !patchList.showSaveChangesDialog())
        {
            clipButton.setToggleState(false, juce::dontSendNotification);
            return;
        }
        for (auto* other : {&tunerButton, &addButton, &deleteButton})
            other->setToggleState(false, juce::dontSendNotification);
        clipButton.setToggleState(!on, juce::dontSendNotification);
        overview.setMode(on ? EffectOverviewComponent::normalMode : EffectOverviewComponent::clipMode);
    }
    else if (button == &saveButton)
    {
        patchList.showSaveChangesDialog();
    }
    else if (button == &tapButton)
    {
        // Using the press time keeps delays on the message thread out of the tempo. Presses 500 ms
        // apart give 120 BPM, while 200 ms gives 300 and is ignored. The first tap measures from
        // time 0 and gives almost 0 BPM, and two equal times give infinity; the range check
        // rejects both.
        const juce::int64 now = tapButton.takePressTime();
        const double bpm = 60000.0 / (double)(now - lastTapTime);
        if (bpm >= minTempo && bpm <= maxTempo)
        {
            tempoLabel.setText(tempoText((int)bpm), juce::dontSendNotification);
            device.SetGlobalParam(PX::Tempo, (uint32_t)bpm);
        }
        // A rejected tap is stored too, so that the next one is measured from it and a pause
        // simply starts a new count.
        lastTapTime = now;
    }
    else if (button == &tunerButton)
    {
        // This only sends the request. The toggle and the view change in showTuner, when the
        // device reports that the tuner was entered.
        if (!tunerButton.getToggleState())
            device.setTunerMode(0);
        repaint();
    }
}

void EditorPageComponent::editorShown(juce::Label* label, juce::TextEditor& editor)
{
    if (label == &tempoLabel)
    {
        auto text = editor.getText();
        // Built from the same translated word as in tempoText, so the suffix is found in any
        // language and the user edits just the number.
        const juce::String suffix = " " + juce::translate("BPM");
        if (text.endsWith(suffix))
            text = text.dropLastCharacters(suffix.length());
        editor.setText(text, true);
        editor.selectAll();
    }
    else if (label == &nameLabel)
    {
        // The final true hands the filter to the editor, which deletes it.
        editor.setInputFilter(new CharacterRestrictionFilter(CharacterRestrictionFilter::patchNameCharacters,
                                                             CharacterRestrictionFilter::patchNameLength, false),
                              true);
    }
}

void EditorPageComponent::labelTextChanged(juce::Label* label)
{
    if (label == &nameLabel)
    {
        const int row = patchList.getLastRowSelected();
        auto patches = device.getPatchesCopy();
        if (row < 0 || row >= (int)patches.size())
            return;
        // The new name goes into a copy of the patch, and the device does the writing. A failed
        // write is reported to the user whether it comes as false or as an exception.
        DevicePatch patch = patches[(size_t)row];
        patch.name = nameLabel.getText().toStdString();
        try
        {
            if (!device.writePatchToDevice(&patch, true, true))
                showError(juce::translate("The patch name could not be written to the pedal."));
        }
        catch (const std::exception& e)
        {
            showError(juce::String::fromUTF8(e.what()));
        }
    }
    else if (label == &tempoLabel)
    {
        // Reading stops after the leading number, so "120" and "120 BPM" both give 120. Text
        // without a number gives 0, falls below the minimum and brings the device's tempo back.
        // The range is tested before rounding: 250.4 is rejected, not rounded to 250.
        const double typed = tempoLabel.getText().getDoubleValue();
        if (typed >= minTempo && typed <= maxTempo)
        {
            // One rounding for what is shown and what is sent.
            const int tempo = juce::roundToInt(typed);
            tempoLabel.setText(tempoText(tempo), juce::dontSendNotification);
            device.SetGlobalParam(PX::Tempo, (uint32_t)tempo);
        }
        else
        {
            tempoLabel.setText(tempoText(device.getTempo()), juce::dontSendNotification);
        }
    }
}

void EditorPageComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider == &levelKnob)
        device.SetGlobalParam(PX::PatchLevel, (uint32_t)levelKnob.getValue());
}

void EditorPageComponent::sliderDragEnded(juce::Slider* slider)
{
    // Sends the level once more when the knob is let go, so a drag ends with the resting value.
    if (slider == &levelKnob)
        device.SetGlobalParam(PX::PatchLevel, (uint32_t)levelKnob.getValue());
}

//==============================================================================
void EditorPageComponent::effectClicked(uint32_t id)
{
    // The mode is ended before the device call, so each click on ADD or DELETE allows one edit.
    // Deleting turns the strip's id back into an index, so id 3 deletes effect 2, and id 0 deletes
    // nothing. Without either mode a click has no effect.
    if (deleteButton.getToggleState())
    {
        modesOff();
        if (id > 0)
            device.deleteEffect((uint8_t)(id - 1));
    }
    else if (addButton.getToggleState())
    {
        modesOff();
        device.insertEffect((uint8_t)id);
    }
}

void EditorPageComponent::effectMoved(EffectOverviewComponent*, int from, int to)
{
    device.moveEffect((uint8_t)from, (uint8_t)to);
}

void EditorPageComponent::rangeSelected(int first, int end)
{
    // Clip mode ends first, so declining to save also leaves the page in normal mode.
    modesOff();
    if (!offerToSaveEdits())
        return;

    const auto folder = ClipboardComponent::getClipboardFolder();
    // The visible name comes from the row count and can repeat after clips are removed: three rows
    // always give "Clip 4". The time in milliseconds in the file name keeps such clips in separate
    // files.
    const juce::String name = "Clip " + juce::String(clipboard.getNumRows() + 1);
    const auto planned = folder.getChildFile(name + "_" + juce::String(juce::Time::currentTimeMillis()) + ".dqcp");
    try
    {
        const auto written = device.createClip(planned, name.toStdString(), (uint8_t)first, (uint8_t)end);
        // Only a clip that reached its file gets a row.
        if (written != juce::File() && written.existsAsFile())
            clipboard.addClip(written);
    }
    catch (const std::exception& e)
    {
        showError(juce::String::fromUTF8(e.what()));
    }
}

void EditorPageComponent::clipDropped(int index, uint32_t, EffectOverviewComponent::Item*)
{
    if (!offerToSaveEdits())
        return;

    const auto file = ClipboardComponent::getClipboardFolder().getChildFile(clipboard.getSelectedFilename());
    ClipData clip;
    try
    {
        // The file is read completely before the device is asked to insert, so an exception while
        // reading leaves the chain untouched.
        device.readClipFile(file, clip);
        device.insertClip(clip, (uint8_t)index);
    }
    catch (const std::exception& e)
    {
        showError(juce::String::fromUTF8(e.what()));
    }
}

bool EditorPageComponent::shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&,
                                                               juce::StringArray& files, bool& canMoveFiles)
{
    const auto folder = ClipboardComponent::getClipboardFolder();
    const auto source = folder.getChildFile(clipboard.getSelectedFilename());
    if (clipboard.getSelectedFilename().isEmpty() || !source.existsAsFile())
        return false;
    // The drag hands out a copy from this subfolder, because the receiver is allowed to move the
    // file; the clipboard's own file stays in place.
    const auto temp = folder.getChildFile("Temp");
    if (!temp.isDirectory() && !temp.createDirectory())
        return false;

    // The clip's name comes from a file: it must stay one plain file name inside the folder.
    auto name = juce::File::createLegalFileName(clipboard.getSelectedClipName()).trim();
    if (name.isEmpty() || name == "." || name == "..")
        name = "Clip";
    // If an earlier drag left a file of that name, a number is added to the new one, so the older
    // copy is not overwritten.
    const auto target = temp.getNonexistentChildFile(name, ".dqcp", false);
    if (!source.copyFileTo(target))
        return false;
    files.add(target.getFullPathName());
    canMoveFiles = true;
    return true;
}
