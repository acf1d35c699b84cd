/*
 * Draws the tuner from device values read afresh on each paint; the component keeps no copy of
 * them. A data report from the model only posts a repaint to the message thread, and paint then
 * fetches meter, note and mode. Lamps are placed by meterLayout in double-size coordinates, texts
 * in the component's own pixels. The device model must outlive the component, whose destructor
 * still calls it.
 */
#include "ui/TunerComponent.h"

#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

namespace
{
constexpr int noteColumns = 13;
constexpr int nameRows = 3;
constexpr int inTune = 7;
constexpr int lampWidth = 60;
constexpr int lampPitch = lampWidth + 1;
constexpr int centreGap = 4;
constexpr int leftCentreWidth = 60;
constexpr int middleWidth = 34;
constexpr int rightCentreWidth = 60;
constexpr int triangleWidth = 23;
constexpr int triangleY = 60;

const char* const noteNames[nameRows][noteColumns] = {
    {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "__"},
    {"", "1", "2", "3", "4", "5", "6", "7", "", "", "", "", "__"},
    {"", "HC", "1", "2", "3", "4", "LB", "", "", "", "", "", "__"},
};

const juce::Colour textColour(52, 59, 61);

void drawPicture(juce::Graphics& g, const char* name, int x, int y)
{
    const auto picture = getPicture(name);
    g.drawImageAt(picture, x, y);
}

void drawLamp(juce::Graphics& g, const char* baseName, bool lit, int x, int y)
{
    const juce::String name = juce::String(baseName) + (lit ? "_lit" : "_unlit");
    drawPicture(g, name.toRawUTF8(), x, y);
}
} // namespace

TunerComponent::TunerComponent() : TunerComponent(*PX::getInstance())
{
}

TunerComponent::TunerComponent(PX& deviceModel) : device(deviceModel)
{
    setSize(preferredWidth, preferredHeight);
    device.addListener(this);
}

TunerComponent::~TunerComponent()
{
    // Cleared first, so a repaint already queued finds the flag false and leaves the dead
    // component alone.
    alive->store(false);
    device.removeListener(this);
}

juce::String TunerComponent::noteName(int row, int note)
{
    // Checked before indexing, so the -1 from nameRow ends up as the no-note text instead of
    // reading outside the table.
    if (row < 0 || row >= nameRows || note < 0 || note >= noteColumns)
        return noteNames[0][PX::tunerNoNote];
    return noteNames[row][note];
}

// Outside mode 0 the product byte picks the string names, shifted by one past the chromatic row:
// byte 0 gives row 1, where note 7 reads "7".
int TunerComponent::nameRow(uint8_t tunerMode, uint32_t productByte3)
{
    if (tunerMode == 0)
        return 0;
    // A product byte the table has no string names for shows no name rather than another row's.
    return productByte3 > PX::maxProductByte3 ? -1 : static_cast<int>(productByte3) + 1;
}

TunerComponent::MeterLayout TunerComponent::meterLayout()
{
    // Built left to right, each x from the ones before: left centre 366, middle 430, right centre
    // 468, right-hand lamps from 529. The last lamp ends at 834 + 60 = 894, which halves to 447
    // and so fits preferredWidth.
    MeterLayout layout{};
    for (int i = 0; i < 6; ++i)
        layout.outerLeftX[i] = i * lampPitch;
    layout.leftCentreX = 6 * lampPitch;
    layout.middleX = layout.leftCentreX + leftCentreWidth + centreGap;
    layout.rightCentreX = layout.middleX + middleWidth + centreGap;
    const int end = layout.rightCentreX + rightCentreWidth + 1;
    layout.leftTriangleX = end - triangleWidth;
    for (int j = 0; j < 6; ++j)
        layout.outerRightX[j] = end + j * lampPitch;
    layout.flatX = end + 5 * lampPitch + lampPitch - 90;
    return layout;
}

void TunerComponent::tunerChanged(int change)
{
    if (change != TunerChange::data)
        return;
    // The lambda shares ownership of the flag, so it can be read after the component is gone. The
    // check holds only if the component is destroyed on the message thread, where the lambda runs
    // too.
    juce::MessageManager::callAsync(
        [this, alive = alive]
        {
            if (alive->load())
                repaint();
        });
}

juce::String TunerComponent::getNoteText() const
{
    return noteName(nameRow(device.getTunerMode(), device.getProductByte3()), device.getTunerNote());
}

juce::String TunerComponent::getCalibrationText() const
{
    // The model holds the pitch as an offset from 435: a value of 5 shows 440.
    return juce::String(device.getTunerCalibration() + 435);
}

juce::String TunerComponent::getModeValueText() const
{
    return device.getTunerMode() == 0 ? juce::String() : "x" + juce::String(device.getTunerModeValue());
}

void TunerComponent::paint(juce::Graphics& g)
{
    const int meter = device.getTunerMeter();
    // A note past the table is no note.
    const int note = std::min<int>(device.getTunerNote(), PX::tunerNoNote);
    const bool hasNote = note != PX::tunerNoNote;
    const uint8_t mode = device.getTunerMode();
    const auto layout = meterLayout();

    {
        // Confines the half scale to the meter; the texts below need the unscaled context.
        juce::Graphics::ScopedSaveState halfSize(g);
        g.addTransform(juce::AffineTransform::scale(0.5f));
        // Meter values 0 to 5 belong to the left lamps, 6 to 8 to the centre, 9 to 14 to the
        // right.
        for (int i = 0; i < 6; ++i)
            drawLamp(g, "tuner_lamp", hasNote && meter == i, layout.outerLeftX[i], 0);
        drawLamp(g, "tuner_left_centre", meter == 6, layout.leftCentreX, 0);
        drawLamp(g, "tuner_arrow_right", hasNote && meter < inTune, layout.leftCentreX, triangleY);
        drawLamp(g, "tuner_middle", meter == inTune, layout.middleX, 0);
        drawLamp(g, "tuner_right_centre", meter == 8, layout.rightCentreX, 0);
        drawLamp(g, "tuner_arrow_left", meter > inTune, layout.leftTriangleX, triangleY);
        for (int j = 0; j < 6; ++j)
            drawLamp(g, "tuner_lamp", hasNote && meter == 9 + j, layout.outerRightX[j], 0);
        if (mode != 0)
            drawPicture(g, "tuner_flat", layout.flatX, 54);
    }

    const int width = getWidth();
    g.setColour(textColour);
    g.setFont(getAppFont(juce::Font::bold, 24.0f));
    g.drawText(getNoteText(), width / 2 - 20, 28, 40, 24, juce::Justification::centred, false);

    g.setFont(getAppFont(juce::Font::bold, 14.0f));
    g.drawText(getCalibrationText(), width - 110, 32, 24, 16, juce::Justification::centred, false);
    if (mode != 0)
        g.drawText(getModeValueText(), width - 36, 32, 16, 16, juce::Justification::centred, false);
}
