/*
 * Shows one effect of a patch as a pedal tile with four knobs, a footswitch and, except in mode 2,
 * a button that opens the effect picker. Modes 1 and 2 are the left and right tile of an effect
 * shown across two tiles. setPatch gathers names, switch states and one record per knob from the
 * patch, the effect and the device's display table; updateKnobs carries those records to the
 * sliders, and paint draws from them. Edits run the other way, from slider position through the
 * record's range to the device. After a new patch is set, updateKnobs has to follow, or the
 * sliders keep their old positions.
 */
#include "ui/EffectPedalComponent.h"

#include "ui/EffectPickerComponent.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

#include <cmath>
#include <cstdio>

namespace
{
const juce::Colour bodyColour(54, 66, 80);
const juce::Colour displayColour(216, 247, 255);
const juce::Colour pageColour(26, 30, 36);
const juce::Colour headerColour(203, 218, 222);
const juce::Colour textColour(52, 59, 61);
const juce::Colour pickerBackground(41, 47, 57);

constexpr uint32_t tempoTop = 250;
constexpr uint32_t tempoBottom = 40;
// On a parameter with this flag, the drawn level is measured against value3 instead of maxValue.
constexpr uint32_t levelBarTopFlag = 0x8;
constexpr uint32_t fourthKnobFlag = 0x8000;
constexpr uint32_t fourthKnobRightFlag = 0x10000;
constexpr uint32_t fourthKnobFlags = fourthKnobFlag | fourthKnobRightFlag;
// These bits include both fourth knob flags, so a parameter picked by such a flag is drawn as a
// knob even in a fader module.
constexpr uint32_t notFaderFlags = 0x78000;
constexpr uint32_t specialEffectId = 0x0BFFFFF0;
constexpr uint32_t doublePressMs = 500;
constexpr int holdDisplayMs = 2000;
constexpr int maxDragSensitivity = 250;

juce::Font bold(float height)
{
    return getAppFont(juce::Font::bold, height);
}

juce::Font plain(float height)
{
    return getAppFont(juce::Font::plain, height);
}

void fillBox(juce::Graphics& g, float x, float y, float w, float h)
{
    g.fillRect(juce::Rectangle<float>(x, y, w, h));
}

void outline(juce::Graphics& g, float x, float y, float w, float h, float thickness)
{
    g.drawRect(juce::Rectangle<float>(x, y, w, h), thickness);
}
} // namespace

EffectPedalComponent::EffectPedalComponent(DevicePatch& patch, int index, int tileSlot, int tileMode)
    : EffectPedalComponent(*PX::getInstance(), patch, index, tileSlot, tileMode)
{
}

EffectPedalComponent::EffectPedalComponent(PX& deviceModel, DevicePatch& patch, int index, int tileSlot, int tileMode)
    : device(deviceModel), effectIndex(index), slot(tileSlot), mode(tileMode),
      clock([] { return juce::Time::getMillisecondCounter(); })
{
    // The sliders work in positions from 0 to 1 whatever the parameter. updateKnobs sets the step
    // to suit its range, and valueForPosition turns a position back into a device value.
    for (auto* knob : {&knob1, &knob2, &knob3, &knob4})
    {
        knob->setRange(0.0, 1.0, 0.0);
        knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        knob->addListener(this);
        knob->setScrollWheelEnabled(false);
        addAndMakeVisible(*knob);
    }

    const auto up = getPicture("footswitch_up");
    const auto pressed = getPicture("footswitch_pressed");
    footswitch.setImages(up, up, pressed, up);
    // The first report must be a press, and buttonClicked flips this setting at each report from
    // then on.
    footswitch.setTriggeredOnMouseDown(true);
    footswitch.addListener(this);
    addAndMakeVisible(footswitch);

    if (mode != 2)
    {
        addAndMakeVisible(typeButton);
        typeButton.addListener(this);
    }

    setPatch(&patch);
    updateKnobs();
}

// The dialog owns the picker, which can therefore outlive the tile. Without the removal it would
// call back into a destroyed listener.
EffectPedalComponent::~EffectPedalComponent()
{
    stopTimer();
    if (auto* open = picker.getComponent())
        open->removeChangeListener(this);
}

void EffectPedalComponent::setClock(std::function<uint32_t()> newClock)
{
    clock = std::move(newClock);
}

juce::Slider& EffectPedalComponent::getKnob(int k)
{
    // The index is clamped, so 7 gives the fourth knob instead of reading past the array.
    juce::Slider* all[] = {&knob1, &knob2, &knob3, &knob4};
    return *all[juce::jlimit(0, knobCount - 1, k)];
}

int EffectPedalComponent::knobIndexOf(const juce::Slider* slider) const
{
    const juce::Slider* all[] = {&knob1, &knob2, &knob3, &knob4};
    for (int k = 0; k < knobCount; ++k)
        if (all[k] == slider)
            return k;
    // knobMoved turns this value away, so a foreign slider has no effect.
    return -1;
}

EffectPickerComponent* EffectPedalComponent::getPicker() const
{
    return picker.getComponent();
}

// Copies what the tile shows, so that painting does not need the patch again. A null patch or an
// effect index outside the patch changes nothing. The order matters: the state bits and the page
// are worked out before the knob loop, which uses both to choose the parameters.
void EffectPedalComponent::setPatch(DevicePatch* patch)
{
    if (patch == nullptr)
        return;

    const auto effects = patch->getEffects(device);
    if (effectIndex < 0 || static_cast<size_t>(effectIndex) >= effects.size())
        return;

    const VxmEffect* effect = effects[static_cast<size_t>(effectIndex)];
    // A record still loading has no module fields yet; the invalid record stands in meanwhile.
    if (!effect->isLoaded() && effect != device.getBypassEffect())
        effect = device.getInvalidEffect();
    name = effect->getDisplayName(false);
    const auto fields = effect->getFields();
    effectId = fields.effectId;
    category = fields.category;

    if (static_cast<size_t>(effectIndex) >= patch->slots.size())
        return;
    const SlotEntry& entry = patch->slots[static_cast<size_t>(effectIndex)];
    on = entry.on;
    secondOn = entry.secondOn;

    const auto slotByte = static_cast<uint8_t>(slot & 0xFF);
    const auto& params = patch->params;
    state = 0;
    if (patch->isSlotEmpty(slotByte))
        state |= emptySlot;
    if (isSlotBitSet(slotByte, params[0]))
        state |= patchParam0Slot;
    if (isSlotBitSet(slotByte, params[1]))
        state |= patchParam1Slot;
    if (isSlotBitSet(slotByte, params[2]))
        state |= missingSlot;
    if (isSlotBitSet(slotByte, params[6]))
        state |= playSlot;
    if ((fields.infoFlags & 0x1) != 0)
        state |= faderModule;
    // The right tile also looks at the slot before its own, where the left tile sits: in mode 2,
    // slot 3 is a looper slot if the bit of slot 3 or of slot 2 is set.
    if (isSlotBitSet(slotByte, params[5]) ||
        (mode == 2 && slotByte > 0 && isSlotBitSet(static_cast<uint8_t>(slotByte - 1), params[5])))
        state |= looperSlot;
    if ((fields.infoFlags & 0x4) != 0)
        state |= pageBModule;
    if (patch->isCategory11SlotLocked(slotByte, device))
        state |= lockedSlot;
    if (effectId == specialEffectId)
        state |= specialEffect;

    const auto displayTable = device.getDisplayTableCopy();
    if (slot < 0 || static_cast<size_t>(slot) >= displayTable.size())
        return;
    pageA = secondOn == 0 ? 1 : 0;
    // The right tile reads the looper state from the left tile's entry, so both halves show the
    // same state.
    const int looperEntry = mode == 2 && slot > 0 ? slot - 1 : slot;
    looperState = displayTable[static_cast<size_t>(looperEntry)].looperState;
    // On a looper slot the lamp follows the looper and not the patch's switch: states 0, 1 and 8
    // leave it dark, the others light it.
    if ((state & looperSlot) != 0)
        on = (looperState != 0 && looperState != 1 && looperState != 8) ? 1 : 0;

    const auto& deviceParams = effect->deviceParams;
    // Gives the index of the first parameter that has at least one of the flags, or -1. Index 0 is
    // a valid hit, so callers compare with >= 0.
    const auto hasFlag = [&deviceParams](uint32_t flags)
    {
        for (size_t i = 0; i < deviceParams.size(); ++i)
            if ((deviceParams[i].flags & flags) != 0)
                return static_cast<int>(i);
        return -1;
    };
    const auto& displayParams = displayTable[static_cast<size_t>(slot)].params;

    knobs.clear();
    for (int k = 0; k < knobCount; ++k)
    {
        KnobRecord record;
        // The right tile continues where the left one stops, at parameter 4. Page B starts after
        // the parameters of page A: 4 further on for a single tile, 8 for a pair, and one less
        // when a parameter has a fourth knob flag. Knob 1 of the left tile on page B thus gets 1 +
        // 4 + 4 = 9, or 8 with such a flag.
        int p = k + (mode == 2 ? 4 : 0);
        if ((state & pageBModule) != 0 && pageA == 0)
        {
            p += 4;
            if (mode == 1 || mode == 2)
                p += 4;
            if (hasFlag(fourthKnobFlags) >= 0)
                p -= 1;
        }
        // A flagged parameter takes over the fourth knob on both pages and replaces the index
        // worked out above. The right tile looks for its own flag, the other modes for the plain
        // one.
        if (k == 3)
        {
            const int flagged = hasFlag(mode == 2 ? fourthKnobRightFlag : fourthKnobFlag);
            if (flagged >= 0)
                p = flagged;
        }
        record.paramIndex = static_cast<uint8_t>(p);

        // Labels and texts are looked up by knob number, values by parameter index. The two differ
        // on the right tile and on page B, so k and p must not be swapped here.
        if (static_cast<size_t>(k) < displayParams.size())
        {
            const DisplayParam& shown = displayParams[static_cast<size_t>(k)];
            record.label = shown.label;
            record.text = shown.text;
            record.noteCode = shown.noteCode;
            record.multiplier = shown.multiplier;
            record.flag1 = shown.flag1 ? 1 : 0;
            record.flag2 = shown.flag2 ? 1 : 0;
            record.flag3 = shown.flag3 ? 1 : 0;
        }

        record.isTempo = patch->findSlotWithMask(slotByte, static_cast<uint8_t>(p));
        if (static_cast<size_t>(p) >= deviceParams.size())
        {
            // This label marks a knob with no parameter behind it: updateKnobs hides its slider,
            // knobMoved ignores it and drawKnobCaptions skips it.
            record.label = dummyLabel;
        }
        else
        {
            record.paramInfo = deviceParams[static_cast<size_t>(p)];
            // A parameter tied to the tempo shows the device's tempo in place of the value stored
            // in the slot, and its text is replaced to match.
            if (record.isTempo)
            {
                record.value = device.getTempo();
                record.text = std::to_string(record.value);
            }
            else if (static_cast<size_t>(p) < entry.params.size())
            {
                record.value = entry.params[static_cast<size_t>(p)];
            }
        }
        knobs.push_back(std::move(record));
    }
}

// Tempo runs from 40 to 250 and other parameters from 0 to their maximum. The bottom does not
// exceed the top in either case, which the unsigned subtraction in valueForPosition relies on.
void EffectPedalComponent::knobRange(const KnobRecord& record, uint32_t& top, uint32_t& bottom)
{
    if (record.isTempo)
    {
        top = tempoTop;
        bottom = tempoBottom;
        return;
    }
    top = record.paramInfo.maxValue;
    bottom = 0;
}

uint32_t EffectPedalComponent::valueForPosition(const KnobRecord& record, double position)
{
    uint32_t top = 0;
    uint32_t bottom = 0;
    knobRange(record, top, bottom);
    // A tempo knob at 0.5 gives 210 * 0.5 + 40 = 145. Halves round away from zero, so 0.5 on a
    // maximum of 5 gives 3. The lower limit of 0 keeps a negative result from wrapping to a huge
    // unsigned number.
    const float value = static_cast<float>(top - bottom) * static_cast<float>(position) + static_cast<float>(bottom);
    return static_cast<uint32_t>(std::max(0L, std::lround(value)));
}

void EffectPedalComponent::updateKnobs()
{
    // During a drag the slider belongs to the user's hand. Setting its value now would pull it
    // back to the recorded one, so just the drawing is refreshed.
    if (dragging)
    {
        repaint();
        return;
    }

    for (size_t k = 0; k < knobs.size() && k < static_cast<size_t>(knobCount); ++k)
    {
        const KnobRecord& record = knobs[k];
        juce::Slider& knob = getKnob(static_cast<int>(k));
        uint32_t top = 0;
        uint32_t bottom = 0;
        knobRange(record, top, bottom);
        const int range = static_cast<int>(top) - static_cast<int>(bottom);

        // One step of the slider is one unit of the parameter: a tempo range of 210 gives steps of
        // 1 / 210. A parameter with no range gets no step, which avoids a division by zero.
        knob.setRange(0.0, 1.0, range != 0 ? 1.0 / range : 0.0);
        knob.setVisible(record.label != dummyLabel);
        const bool fader = (state & faderModule) != 0 && (record.paramInfo.flags & notFaderFlags) == 0;
        // A double click sends a fader to its maximum; on other knobs it is switched off.
        knob.setDoubleClickReturnValue(fader, 1.0);
        // The sensitivity is the number of pixels for the full travel: 10 for each step, up to
        // 250. A range of 5 needs 50 pixels, a range of 100 needs 250. A range of 0 would give 0
        // pixels, so it gets the maximum instead.
        knob.setMouseDragSensitivity(range == 0 ? maxDragSensitivity : std::min(range * 10, maxDragSensitivity));

        // The tempo is read again because it belongs to the whole device and can have changed
        // since the record was made.
        const uint32_t value = record.isTempo ? device.getTempo() : record.value;
        const float position =
            range != 0 ? static_cast<float>(static_cast<int>(value) - static_cast<int>(bottom)) / range : 0.0f;
        // Without a notification: otherwise a refresh would come back through sliderValueChanged
        // and be sent to the device as an edit.
        knob.setValue(position, juce::dontSendNotification);
    }
    repaint();
}

void EffectPedalComponent::knobMoved(int k)
{
    // A knob without a record, or without a parameter behind it, has nothing to send.
    if (k < 0 || static_cast<size_t>(k) >= knobs.size() || knobs[static_cast<size_t>(k)].label == dummyLabel)
        return;

    KnobRecord& record = knobs[static_cast<size_t>(k)];
    const uint32_t value = valueForPosition(record, getKnob(k).getValue());
    if (record.isTempo)
    {
        // The tempo is a global setting, so other knobs of this tile may show it too. updateKnobs
        // moves them along, though during a drag it just repaints and they follow when the drag
        // ends.
        device.SetGlobalParam(PX::Tempo, value);
        record.text = std::to_string(value);
        updateKnobs();
    }
    else
    {
        // Queued: a fast drag's edits of one parameter coalesce to the newest in the command queue.
        device.setEffectParam(static_cast<uint8_t>(effectIndex), record.paramIndex, value);
        // Kept here so that the drawn level follows the knob at once. The caption's text stays as
        // it was until setPatch reads the display table again.
        record.value = value;
    }

    // These tiles normally cover the knob captions with a looper or play display. Moving a knob
    // uncovers them, and each further move restarts the two seconds.
    if ((state & looperSlot) != 0 || ((state & playSlot) != 0 && on != 0))
    {
        holdDisplay = true;
        startTimer(holdDisplayMs);
    }
    repaint();
}

void EffectPedalComponent::sliderValueChanged(juce::Slider* slider)
{
    knobMoved(knobIndexOf(slider));
}

void EffectPedalComponent::sliderDragStarted(juce::Slider*)
{
    dragging = true;
}

void EffectPedalComponent::sliderDragEnded(juce::Slider* slider)
{
    // The flag must drop before knobMoved, so that the updateKnobs call for a tempo knob reaches
    // the sliders again.
    dragging = false;
    knobMoved(knobIndexOf(slider));
}

// Ends a drag from the program's side. Each knob is handed a made-up mouse release with no buttons
// held, so a slider in mid-drag finishes as if the user had let go.
void EffectPedalComponent::releaseKnobs()
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto modifiers = juce::ModifierKeys::getCurrentModifiers().withoutMouseButtons();
    const juce::MouseEvent release(source, {}, modifiers, juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                   juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, this,
                                   this, now, {}, now, 1, false);
    for (auto* knob : {&knob1, &knob2, &knob3, &knob4})
        knob->mouseUp(release);
}

void EffectPedalComponent::timerCallback()
{
    // Timers repeat until stopped, and this one should fire once for each hold.
    stopTimer();
    holdDisplay = false;
    repaint();
}

void EffectPedalComponent::buttonClicked(juce::Button* button)
{
    if (button == &typeButton)
    {
        openPicker();
        return;
    }
    if (button != &footswitch)
        return;

    // The footswitch reports its press and then its release, one trigger setting at a time. The setting
    // tells which of the two this report is: the button's own state cannot, as a click released before
    // the button was painted down flashes it down during the release's report.
    const bool pressed = footswitch.getTriggeredOnMouseDown();
    // Flipped before the double press can return early, so that presses and releases stay in step.
    footswitch.setTriggeredOnMouseDown(!pressed);

    const uint32_t now = clock();
    const uint32_t slotByte = static_cast<uint32_t>(slot) & 0xFF;
    // The unsigned difference stays right when the millisecond counter wraps: 100 now and 100
    // before the wrap is 200 ms apart. A second press within 500 ms sends 2 and does not renew
    // lastPressTime. With presses at 1000, 1300 and 1600 the second is a double press, while the
    // third lies 600 ms after the first and counts as a plain one.
    if (pressed && now - lastPressTime < doublePressMs)
    {
        device.setEffectOnOff(slotByte, 2);
        return;
    }
    device.setEffectOnOff(slotByte, pressed ? 1 : 0);
    repaint();
    if (pressed)
        lastPressTime = now;
}

void EffectPedalComponent::openPicker()
{
    // One picker at a time is listened to; one still open would outlive the tile's listening otherwise.
    if (auto* open = picker.getComponent())
        open->removeChangeListener(this);
    pickerOpen = true;
    auto* content = new EffectPickerComponent(device, effectId, static_cast<uint32_t>(slot));
    content->setSize(EffectPickerComponent::width, EffectPickerComponent::height);
    content->addChangeListener(this);
    picker = content;

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = juce::translate("Effect Type List");
    options.dialogBackgroundColour = pickerBackground;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.escapeKeyTriggersCloseButton = true;
    // The dialog takes ownership here and deletes the picker when it closes. The tile keeps a
    // pointer that turns null by itself, and must not delete the content.
    options.content.setOwned(content);
    if (auto* window = options.launchAsync())
    {
        window->setTitleBarHeight(24);
        // Set after the title bar's height, because the window's outer size is worked out from
        // both.
        window->setContentComponentSize(EffectPickerComponent::width, EffectPickerComponent::height);
    }
}

void EffectPedalComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // A message from an older picker does not clear the flag while a newer one is open. If no
    // picker is left, the source no longer matters.
    if (source == picker.getComponent() || picker.getComponent() == nullptr)
        pickerOpen = false;
}

void EffectPedalComponent::resized()
{
    // The tile is laid out in units of unitWidth across its width. paint uses the same scale, so
    // the sliders stay over the drawn parts at any size. Positions are cut to whole pixels.
    scale = static_cast<double>(getWidth()) / unitWidth;
    const auto px = [this](double units) { return static_cast<int>(units * scale); };
    const int x0 = px(8);
    const int q = (getWidth() - x0) / 4;
    for (int k = 0; k < knobCount; ++k)
        getKnob(k).setBounds(x0 + k * q, px(104), px(54), px(54));
    footswitch.setBounds(getWidth() / 2 - px(26), px(206), px(52), px(52));
    typeButton.setBounds(px(100), px(3), px(60), px(16));
}

std::string EffectPedalComponent::namePart(const std::string& text, int tileMode)
{
    // With an odd length the left tile gets the extra character: "CHORUS1" splits into "CHOR" and
    // "US1". A single character goes to the left tile and leaves the right one empty.
    const size_t half = (text.size() + 1) / 2;
    if (tileMode == 1)
        return text.substr(0, half);
    if (tileMode == 2)
        return text.substr(half);
    return text;
}

juce::String EffectPedalComponent::looperText(uint32_t looper, int tileMode)
{
    switch (looper)
    {
    case 4:
        return "PLAY";
    case 5:
        return "OVERDUB";
    case 6:
        return "FINISH";
    case 7:
        return "FADE OUT";
    case 8:
        // The left tile offers PLAY here because its partner on the right already shows the STOP
        // and CLEAR prompts.
        return tileMode == 1 ? "PLAY" : "STOPPED";
    default:
        return "REC";
    }
}

// Codes ending in 2E have dotted pictures. Those ending in 33 share the plain picture, and
// drawNoteValue writes a 3 beside it. An unknown code gives null, which the caller must check.
const char* EffectPedalComponent::notePicture(uint32_t noteCode)
{
    switch (noteCode)
    {
    case 0x16:
        return "note_32nd";
    case 0x17:
        return "note_16th";
    case 0x18:
        return "note_8th";
    case 0x19:
    case 0x1933:
        return "note_quarter";
    case 0x1A:
    case 0x1A33:
        return "note_half";
    case 0x172E:
        return "note_16th_dotted";
    case 0x182E:
        return "note_8th_dotted";
    case 0x192E:
        return "note_quarter_dotted";
    case 0x1A2E:
        return "note_half_dotted";
    default:
        return nullptr;
    }
}

void EffectPedalComponent::drawPictureHalf(juce::Graphics& g, const char* pictureName, float x, float y)
{
    const auto picture = getPicture(pictureName);
    if (!picture.isValid())
        return;
    // Pictures are drawn at half their pixel size, so one 80 pixels wide covers 40 units. This
    // keeps them sharp on tiles drawn larger than one pixel per unit.
    g.drawImage(picture, juce::Rectangle<float>(x, y, picture.getWidth() * 0.5f, picture.getHeight() * 0.5f));
}

void EffectPedalComponent::paint(juce::Graphics& g)
{
    const float width = static_cast<float>(getWidth());
    const float s = static_cast<float>(scale);
    const float centre = unitWidth * 0.5f;

    g.setColour(bodyColour);
    g.fillRoundedRectangle(0.0f, 0.0f, width, 168.0f * s, 4.0f);
    g.fillRoundedRectangle(25.0f * s, 204.0f * s, 190.0f * s, 48.0f * s, 4.0f * s);
    g.setColour(displayColour);
    g.fillRoundedRectangle(10.0f * s, 36.0f * s, 220.0f * s, 66.0f * s, 4.0f);
    g.setColour(pageColour);
    g.fillRect(0.0f, 22.0f * s - 1.5f, width, 3.0f);

    // From here on coordinates are in tile units. The shapes above are multiplied by the scale by
    // hand, and would be scaled twice if moved below this line.
    g.addTransform(juce::AffineTransform::scale(s));

    g.setColour(headerColour);
    g.setFont(bold(15.0f));
    g.drawText(juce::String(slot + 1), 8, 3, 16, 16, juce::Justification::centred, false);
    if (mode != 2)
    {
        // Divided by the scale so that the lines come out one pixel thick at any tile size.
        const float line = 1.0f / s;
        g.drawLine(32.0f, 10.0f, 92.0f, 10.0f, line);
        g.drawText(juce::translate("TYPE"), 100, 3, 40, 16, juce::Justification::centred, false);
        g.drawLine(164.0f, 10.0f, 220.0f, 10.0f, line);
        for (float y : {8.0f, 10.0f, 12.0f, 14.0f})
            g.drawLine(144.0f, y, 156.0f, y, line);
    }

    // The right tile's lamp shows the second switch, the other modes show the first.
    const bool lampLit = (mode == 2 ? secondOn : on) != 0;
    drawPictureHalf(g, lampLit ? "lamp_on" : "lamp_off", centre - 12.0f, 174.0f);

    // A warning takes the place of the name, the category and the knob captions, so nothing more
    // is drawn after it.
    if ((state & warningMask) != 0)
    {
        drawSlotWarning(g);
        return;
    }

    g.setColour(textColour);
    if ((state & specialEffect) != 0)
    {
        g.drawImageAt(getPicture("special_effect"), 40, 56);
        g.setFont(bold(24.0f));
        g.drawText(juce::String(name), 48, 60, 164, 24, juce::Justification::centred, false);
        return;
    }

    const char* plate = mode == 0 ? "nameplate_full" : mode == 1 ? "nameplate_left" : "nameplate_right";
    drawPictureHalf(g, plate, mode == 2 ? 16.0f : 104.0f, 42.0f);
    g.setFont(bold(15.0f));
    if (mode == 2 && (state & pageBModule) != 0)
        g.drawText(pageA != 0 ? "A" : "B", 190, 42, 20, 16, juce::Justification::centred, false);

    g.setColour(displayColour);
    g.drawText(juce::String(namePart(name, mode)), mode == 2 ? 32 : 110, 42, 96, 16, juce::Justification::centred,
               false);

    g.setColour(textColour);
    if (mode != 2)
    {
        g.setFont(bold(14.0f));
        g.drawText("[" + juce::String(category) + "]", 10, 42, 96, 15, juce::Justification::centred, false);
    }

    // The looper display comes before the play display, and the captions are what remains. A left
    // tile shows the looper in any state, the other modes from state 3 on: in state 1 the left
    // tile reads REC while the right one still shows its knobs. A knob moved a moment ago brings
    // the captions back on both displays.
    if ((state & looperSlot) != 0 && (looperState >= 3 || mode == 1) && !holdDisplay)
        drawLooper(g);
    else if ((state & playSlot) != 0 && on != 0 && !holdDisplay)
        drawPlay(g);
    else
        drawKnobCaptions(g);
}

void EffectPedalComponent::drawPlay(juce::Graphics& g)
{
    g.setFont(bold(30.0f));
    g.drawText("PLAY", 40, 62, 164, 37, juce::Justification::centred, false);
    outline(g, 40, 62, 164, 37, 4.0f);
}

void EffectPedalComponent::drawLooper(juce::Graphics& g)
{
    const auto holdBox = [&g](float x, float y, float w, float h)
    {
        g.setColour(textColour);
        fillBox(g, x, y, w, h);
        g.setColour(displayColour);
        g.setFont(plain(10.0f));
        g.drawFittedText("HOLD", juce::Rectangle<float>(x, y, w, h).toNearestInt(), juce::Justification::centred, 1);
        // The text colour is put back because the callers go on drawing with it.
        g.setColour(textColour);
    };

    if (mode == 2)
    {
        g.setFont(bold(24.0f));
        g.drawText("STOP", 42, 72, 80, 20, juce::Justification::centredLeft, false);
        g.drawText("CLEAR", 146, 72, 80, 20, juce::Justification::centredLeft, false);
        drawPictureHalf(g, "looper_footswitch_arrow", 16, 74);
        drawPictureHalf(g, "looper_footswitch", 120, 85);
        holdBox(114, 68, 26, 12);
        return;
    }

    const float textX = mode == 0 ? 16.0f : 40.0f;
    g.setFont(bold(30.0f));
    g.drawText(looperText(looperState, mode), juce::Rectangle<float>(textX, 62, 164, 37), juce::Justification::centred,
               false);
    // The arrow marks a prompt to press the switch, the frame a state that is running. paint lets
    // a single tile in from state 3 on, so the arrow branch is reached by the left tile alone.
    if (looperState < 3 || (looperState == 8 && mode == 1))
        drawPictureHalf(g, "looper_footswitch_arrow", 70, 68);
    else
        outline(g, textX, 62, 164, 37, 4.0f);

    // A pair of tiles has its STOP and CLEAR prompts on the right one, so just the single tile has
    // to fit them in beside the state.
    if (mode != 0)
        return;
    drawPictureHalf(g, "looper_footswitch_arrow", 192, 74);
    g.setFont(plain(13.0f));
    if (looperState == 8)
    {
        g.drawText("CLEAR", 188, 62, 40, 12, juce::Justification::centred, false);
        holdBox(208, 80, 20, 12);
    }
    else
    {
        g.drawText("STOP", 188, 62, 40, 12, juce::Justification::centred, false);
        drawPictureHalf(g, "looper_footswitch_arrow", 212, 74);
    }
}

// Gives the level to draw, from 0 to 1. With value3 at 100, a value of 120 fills the bar
// completely instead of running past it. Both numbers become floats before the subtraction, so a
// value below the bottom gives a negative share that is limited to 0 and does not wrap.
float EffectPedalComponent::knobFraction(const KnobRecord& record, bool levelBarTop) const
{
    uint32_t top = 0;
    uint32_t bottom = 0;
    knobRange(record, top, bottom);
    if (levelBarTop && !record.isTempo && (record.paramInfo.flags & levelBarTopFlag) != 0)
        top = record.paramInfo.value3;
    const uint32_t value = record.isTempo ? device.getTempo() : record.value;
    if (top == bottom)
        return 0.0f;
    const float f = (static_cast<float>(value) - static_cast<float>(bottom)) /
                    (static_cast<float>(top) - static_cast<float>(bottom));
    return juce::jlimit(0.0f, 1.0f, f);
}

void EffectPedalComponent::drawKnobCaptions(juce::Graphics& g)
{
    for (size_t k = 0; k < knobs.size() && k < static_cast<size_t>(knobCount); ++k)
    {
        const KnobRecord& record = knobs[k];
        if (record.label == dummyLabel)
            continue;

        // Puts the origin and the colour back at the end of each pass, also on continue. Without
        // it each knob's offset would add to the one before.
        juce::Graphics::ScopedSaveState knobOrigin(g);
        g.setOrigin(juce::Point<float>(16.0f + static_cast<float>(k) * (unitWidth - 16.0f) / 4.0f, 0.0f).toInt());
        g.setColour(textColour);

        const bool fader = (state & faderModule) != 0 && (record.paramInfo.flags & notFaderFlags) == 0;
        if (fader)
        {
            drawParamBar(g, record);
            g.setFont(plain(13.0f));
            // 0.7 * 42 is cut to 29 units, so the texts end just before the fader's handle, which
            // starts at 30.
            const int fitted = static_cast<int>(0.7f * 42.0f);
            g.drawFittedText(juce::String(record.label), 0, 61, fitted, 11, juce::Justification::centredRight, 1);
            g.drawFittedText(juce::String(record.text), 0, 88, fitted, 11, juce::Justification::centredRight, 1);
            continue;
        }

        // A note code wins over the other forms, then flag1 shows the text alone, and the
        // remaining knobs get a level bar with their text below it.
        if (record.noteCode != 0)
        {
            drawNoteValue(g, record);
        }
        else if (record.flag1 != 0)
        {
            g.setFont(bold(14.0f));
            g.drawFittedText(juce::String(record.text), 0, 88, 42, 11, juce::Justification::centred, 1, 0.6f);
        }
        else
        {
            outline(g, 0, 74, 42, 10, 1.0f);
            // The frame is 42 units wide, so a level of 0.5 fills 21 of them.
            fillBox(g, 0, 74, 42.0f * knobFraction(record, true), 10);
            g.setFont(plain(13.0f));
            g.drawFittedText(juce::String(record.text), 0, 88, 42, 11, juce::Justification::centred, 1, 0.6f);
        }

        if (record.flag3 != 0)
        {
            fillBox(g, 0, 60, 10, 11);
            g.setColour(displayColour);
            g.setFont(plain(13.0f));
            g.drawText("P", 0, 61, 10, 11, juce::Justification::centred, false);
            g.setColour(textColour);
        }
        // Shows the label inverted, light on a filled box. The box has to be drawn before the
        // label, and the light colour stays set for the label below.
        if (record.flag2 != 0)
        {
            fillBox(g, 0, 60, 42, 11);
            g.setColour(displayColour);
        }
        g.setFont(plain(13.0f));
        if (record.flag3 != 0)
            g.drawFittedText(juce::String(record.label), 10, 61, 32, 11, juce::Justification::centred, 1, 0.6f);
        else
            g.drawFittedText(juce::String(record.label), 0, 61, 42, 11, juce::Justification::centred, 1, 0.6f);
    }
}

void EffectPedalComponent::drawParamBar(juce::Graphics& g, const KnobRecord& record)
{
    fillBox(g, 32, 62, 6, 35);
    for (int i = 0; i <= 4; ++i)
    {
        const float y = 62.0f + static_cast<float>(i) * 35.0f / 4.0f;
        g.drawLine(31.0f, y, 39.0f, y, 2.0f);
    }
    const float f = knobFraction(record, true);
    // The handle is 6 units high, so it travels 29 of the track's 35 units: a level of 1 puts its
    // top at 62, 0.5 at 76.5 and 0 at 91, where its lower edge meets the end of the track.
    const juce::Rectangle<float> handle(30.0f, 62.0f + (35.0f - 6.0f) * (1.0f - f), 10.0f, 6.0f);
    g.drawRect(handle, 1.0f);
    g.setColour(displayColour);
    const auto inner = handle.reduced(1.0f);
    g.drawRect(inner.withSize(std::max(0.0f, inner.getWidth()), std::max(0.0f, inner.getHeight())), 1.0f);
    // The caller writes the label and the value next and expects the text colour.
    g.setColour(textColour);
}

void EffectPedalComponent::drawNoteValue(juce::Graphics& g, const KnobRecord& record)
{
    const char* picture = notePicture(record.noteCode);
    // An unknown code leaves the space empty after the warning. The caller still draws the knob's
    // label.
    if (picture == nullptr)
    {
        std::printf("Warning: Unknown note value (0x%X)!\n", static_cast<unsigned>(record.noteCode));
        return;
    }
    drawPictureHalf(g, picture, 12, 74);
    g.setFont(plain(16.0f));
    // The factor is written beside the plain quarter note alone, and 0 means there is none: a
    // multiplier of 2 reads "x2".
    if (record.noteCode == 0x19 && record.multiplier != 0)
        g.drawText("x" + juce::String(record.multiplier), 28, 78, 30, 16, juce::Justification::centredLeft, false);
    else if (record.noteCode == 0x1933 || record.noteCode == 0x1A33)
        g.drawText("3", 28, 78, 16, 16, juce::Justification::centred, false);
}

void EffectPedalComponent::drawSlotWarning(juce::Graphics& g)
{
    // The order decides when several bits are set: an empty slot comes first, then a missing
    // effect, and whatever else warningMask lets through is shown as a process overflow with the
    // effect's name.
    if ((state & emptySlot) != 0)
    {
        drawPictureHalf(g, "empty_slot", 18, 56);
        return;
    }
    g.setColour(textColour);
    outline(g, 14, 40, 212, 58, 4.0f);
    g.setFont(bold(15.0f));
    if ((state & missingSlot) != 0)
    {
        drawPictureHalf(g, "question_mark", 26, 54);
        g.drawFittedText(juce::translate("MISSING EFFECT\nNOT FOUND"), 52, 54, 160, 30, juce::Justification::centred,
                         2);
        return;
    }
    drawPictureHalf(g, "warning_triangle", 20, 48);
    g.drawText(juce::String(name), 52, 48, 160, 16, juce::Justification::centred, false);
    g.drawFittedText(juce::translate("PROCESS OVERFLOW CHANGE EFFECT"), 52, 64, 160, 30, juce::Justification::centred,
                     2);
}
