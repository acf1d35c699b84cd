#pragma once

#include "devicemodel/PX.h"
#include "ui/EffectPickerComponent.h"
#include "ui/PXTransparentButton.h"
#include "ui/TQImageButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One tile of the editor page's tile row: one effect slot of the patch being edited, drawn as a small
// pedal with its slot number, the "TYPE" button that opens the effect picker, name plate and category, a
// display (warning, looper, "PLAY" or four parameter captions), four knobs and a footswitch with its
// lamp. A two-slot effect has a left (mode 1) and a right (mode 2) tile; mode 0 is a one-slot effect.
// Every coordinate of the drawing is in units of width / 240. Message thread.
class EffectPedalComponent : public juce::Component,
                             public juce::Button::Listener,
                             public juce::Slider::Listener,
                             public juce::Timer,
                             public juce::ChangeListener
{
public:
    static constexpr int unitWidth = 240;
    static constexpr int unitHeight = 260;
    static constexpr int knobCount = 4;

    // What one knob shows and controls: the display fields of the slot's display entry, the module's
    // parameter record, the value, and which parameter (or the global tempo) it changes.
    struct KnobRecord
    {
        std::string label;
        std::string text;
        uint32_t noteCode = 0;
        uint8_t multiplier = 0;
        uint8_t flag1 = 0;
        uint8_t flag2 = 0;
        uint8_t flag3 = 0;
        VxmDeviceParam paramInfo;
        uint32_t value = 0;
        uint8_t paramIndex = 0;
        bool isTempo = false;
    };

    // The label of a knob without a parameter behind it: hidden, and it sends nothing.
    static constexpr const char* dummyLabel = "Dummy";

    // State bits.
    enum StateBit : uint32_t
    {
        emptySlot = 1u << 0,
        patchParam0Slot = 1u << 2,
        patchParam1Slot = 1u << 3,
        missingSlot = 1u << 4,
        playSlot = 1u << 5,
        faderModule = 1u << 6,
        looperSlot = 1u << 7,
        pageBModule = 1u << 8,
        lockedSlot = 1u << 9,
        specialEffect = 1u << 10,
        warningMask = 0x21D,
    };

    // With the process-wide device model.
    EffectPedalComponent(DevicePatch& patch, int effectIndex, int slot, int mode);
    EffectPedalComponent(PX& device, DevicePatch& patch, int effectIndex, int slot, int mode);
    ~EffectPedalComponent() override;

    // Re-reads the tile's data from the patch (the device model's selected patch).
    void setPatch(DevicePatch* patch);
    // Applies the knob records to the four knobs (positions without sending) and repaints.
    void updateKnobs();
    // Ends a knob drag in progress as a real release would.
    void releaseKnobs();

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    // The tile's effect picker is open; the page reads it from its notification handlers.
    std::atomic<bool> pickerOpen{false};

    // The knob's top and bottom: 250 and 40 for the tempo, else the parameter's maximum and 0.
    static void knobRange(const KnobRecord& record, uint32_t& top, uint32_t& bottom);
    // The value a knob position (0 to 1) stands for, rounded half away from zero.
    static uint32_t valueForPosition(const KnobRecord& record, double position);

    // For tests and the page.
    int getEffectIndex() const { return effectIndex; }
    int getSlot() const { return slot; }
    int getMode() const { return mode; }
    uint32_t getState() const { return state; }
    uint32_t getEffectId() const { return effectId; }
    uint32_t getLooperState() const { return looperState; }
    uint8_t isOn() const { return on; }
    bool isPageA() const { return pageA != 0; }
    bool isDisplayHeld() const { return holdDisplay; }
    bool isDragging() const { return dragging; }
    const std::string& getName() const { return name; }
    const std::string& getCategory() const { return category; }
    const std::vector<KnobRecord>& getKnobs() const { return knobs; }
    juce::Slider& getKnob(int k);
    TQImageButton& getFootswitch() { return footswitch; }
    PXTransparentButton& getTypeButton() { return typeButton; }
    EffectPickerComponent* getPicker() const;
    // The name part the tile shows: whole, first half (rounded up) or the rest.
    static std::string namePart(const std::string& name, int mode);
    // The looper text of modes 0 and 1.
    static juce::String looperText(uint32_t looperState, int mode);
    // The picture of a tempo-note code; nullptr for a code outside the table.
    static const char* notePicture(uint32_t noteCode);

    // Where the footswitch's press times come from (juce::Time::getMillisecondCounter by default).
    void setClock(std::function<uint32_t()> clock);

private:
    void knobMoved(int k);
    int knobIndexOf(const juce::Slider* slider) const;
    void openPicker();

    void drawSlotWarning(juce::Graphics&);
    void drawLooper(juce::Graphics&);
    void drawPlay(juce::Graphics&);
    void drawKnobCaptions(juce::Graphics&);
    void drawParamBar(juce::Graphics&, const KnobRecord&);
    void drawNoteValue(juce::Graphics&, const KnobRecord&);
    void drawPictureHalf(juce::Graphics&, const char* name, float x, float y);
    float knobFraction(const KnobRecord&, bool levelBarTop) const;

    PX& device;

    int effectIndex;
    int slot;
    double scale = 1.0;
    std::string name;
    std::string category;
    uint8_t on = 0;
    uint8_t secondOn = 0;
    uint8_t pageA = 1;
    uint32_t state = 0;
    uint32_t effectId = 0;
    uint32_t looperState = 0;
    std::vector<KnobRecord> knobs;
    int mode;
    juce::Slider knob1, knob2, knob3, knob4;
    TQImageButton footswitch{"footswitch"};
    PXTransparentButton typeButton;
    std::atomic<bool> dragging{false};
    uint32_t lastPressTime = 0;
    bool holdDisplay = false;

    juce::Component::SafePointer<EffectPickerComponent> picker;
    std::function<uint32_t()> clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectPedalComponent)
};
