#pragma once

#include "devicemodel/PX.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The pedal's tuner while it is on: a 15-lamp meter (7 in tune), the note or string name, the reference
// pitch and, in the alternative mode, a flat sign and its value. Reads the device model's tuner values
// and repaints, on the message thread, when the model reports new tuner data.
class TunerComponent : public juce::Component, public PedalyxDeviceDelegate
{
public:
    static constexpr int preferredWidth = 448;
    static constexpr int preferredHeight = 56;

    // With the process-wide device model.
    TunerComponent();
    explicit TunerComponent(PX& device);
    ~TunerComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override {}

    void tunerChanged(int change) override;

    // The name of a note column in a row of the name table (0 chromatic, 1 and 2 strings); "__" for no
    // note and for anything the table does not hold.
    static juce::String noteName(int row, int note);
    // The row the display uses for the tuner mode and the product byte.
    static int nameRow(uint8_t tunerMode, uint32_t productByte3);

    // The texts the display shows now: the note or string, the reference pitch in hertz, and the
    // alternative mode's value (empty outside that mode).
    juce::String getNoteText() const;
    juce::String getCalibrationText() const;
    juce::String getModeValueText() const;

    // Where the meter lamps go, in the meter's own coordinates (drawn at half size).
    struct MeterLayout
    {
        int outerLeftX[6];
        int leftCentreX;
        int middleX;
        int rightCentreX;
        int leftTriangleX;
        int outerRightX[6];
        int flatX;
    };
    static MeterLayout meterLayout();

private:
    PX& device;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TunerComponent)
};
