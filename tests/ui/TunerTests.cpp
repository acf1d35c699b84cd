/*
 * Checks that the tuner view shows what the device model holds, first from values set straight
 * into the model, then from messages sent by the test's pedal. meterLamps() turns the component's
 * own layout into names, pictures and places, and litLamps() samples a snapshot at those places.
 * The tests compare the whole set of lit names, so a lamp lit by mistake fails just as a dark one
 * does. Texts are read through the component's getters, not from pixels.
 */
#include "tests/ui/TileTestSupport.h"
#include "ui/Pictures.h"
#include "ui/TunerComponent.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace tiletest;

// The lamps of the meter by name, each with its picture and place.
struct Lamp
{
    std::string name;
    std::string picture;
    int x;
    int y;
};

// Places are in picture pixels, two to each component pixel. Outer lamps are numbered by the meter
// value that lights them, so the right-hand group starts at 9: meter 10 is j = 1, "outer10". Meter
// values 6, 7 and 8 belong to the three centre lamps.
std::vector<Lamp> meterLamps()
{
    const auto layout = TunerComponent::meterLayout();
    std::vector<Lamp> lamps;
    for (int i = 0; i < 6; ++i)
        lamps.push_back({"outer" + std::to_string(i), "tuner_lamp", layout.outerLeftX[i], 0});
    lamps.push_back({"leftCentre", "tuner_left_centre", layout.leftCentreX, 0});
    lamps.push_back({"middle", "tuner_middle", layout.middleX, 0});
    lamps.push_back({"rightCentre", "tuner_right_centre", layout.rightCentreX, 0});
    for (int j = 0; j < 6; ++j)
        lamps.push_back({"outer" + std::to_string(9 + j), "tuner_lamp", layout.outerRightX[j], 0});
    lamps.push_back({"rightArrow", "tuner_arrow_right", layout.leftCentreX, 60});
    lamps.push_back({"leftArrow", "tuner_arrow_left", layout.leftTriangleX, 60});
    return lamps;
}

// The lamps that show lit in a picture of the tuner: the lamp's centre has its lit picture's colour.
std::set<std::string> litLamps(const juce::Image& image)
{
    std::set<std::string> lit;
    for (const auto& lamp : meterLamps())
    {
        const auto picture = getPicture((lamp.picture + "_lit").c_str());
        const int cx = picture.getWidth() / 2;
        const int cy = picture.getHeight() / 2;
        // Samples the lamp's middle, halved into component pixels: a lamp at x 100 with a picture
        // 20 wide is read at (100 + 10) / 2 = 55.
        const auto shown = image.getPixelAt((lamp.x + cx) / 2, (lamp.y + cy) / 2);
        if (uitest::near(shown, picture.getPixelAt(cx, cy), 24))
            lit.insert(lamp.name);
    }
    return lit;
}

class TunerTest : public ModelTest
{
};

TEST_F(TunerTest, LampsAndTextsFollowTheMeterNoteAndMode)
{
    struct Case
    {
        const char* what;
        // Calibration counts up from 435, so 0 gives "435", 5 gives "440" and 7 gives "442". With
        // mode 1 the note's name depends on the product: note 1 is "1" for product 0, "HC" for
        // product 1 and "__" for product 7.
        uint8_t meter, note, mode, modeValue, calibration;
        uint32_t product;
        std::set<std::string> lit;
        const char* noteText;
        const char* pitch;
        const char* modeText;
        bool flat;
    };
    const std::vector<Case> cases{
        {"in tune on C", 7, 3, 0, 0, 5, 0, {"middle"}, "C", "440", "", false},
        {"no note: outer lamps dark", 2, 12, 0, 0, 5, 0, {}, "__", "440", "", false},
        {"no note: the centre still follows", 6, 12, 0, 0, 5, 0, {"leftCentre"}, "__", "440", "", false},
        {"flat", 2, 0, 0, 0, 0, 0, {"outer2", "rightArrow"}, "A", "435", "", false},
        {"sharp", 10, 7, 0, 0, 7, 0, {"outer10", "leftArrow"}, "E", "442", "", false},
        {"right centre", 8, 9, 0, 0, 5, 0, {"rightCentre", "leftArrow"}, "F#", "440", "", false},
        {"strings of the first set", 7, 1, 1, 2, 5, 0, {"middle"}, "1", "440", "x2", true},
        {"strings of the second set", 7, 1, 1, 3, 5, 1, {"middle"}, "HC", "440", "x3", true},
        {"a note past the table is none", 3, 40, 0, 0, 5, 0, {}, "__", "440", "", false},
        {"a product without string names", 7, 1, 1, 1, 5, 7, {"middle"}, "__", "440", "x1", true},
    };

    TunerComponent tuner(device);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One component serves every row, so each row also shows that the lamps of the row before
        // went out. The meter comes before the note here, while sendTunerData() takes the note
        // first.
        device.setTuner(c.meter, c.note, c.mode, c.modeValue, c.calibration, c.product);
        const auto image = uitest::snapshot(tuner);
        EXPECT_EQ(litLamps(image), c.lit);
        EXPECT_EQ(tuner.getNoteText(), c.noteText);
        EXPECT_EQ(tuner.getCalibrationText(), c.pitch);
        EXPECT_EQ(tuner.getModeValueText(), c.modeText);

        const auto flat = getPicture("tuner_flat");
        const auto layout = TunerComponent::meterLayout();
        const auto flatArea = juce::Rectangle<int>(layout.flatX / 2, 27, flat.getWidth() / 2, flat.getHeight() / 2);
        // Any pixel that is not fully transparent counts as the flat sign, so this check relies on
        // nothing else being drawn in that area.
        EXPECT_EQ(!uitest::findPixels(image, flatArea, [](juce::Colour p) { return p.getAlpha() > 0; }).isEmpty(),
                  c.flat);
    }
}

class TunerFlowTest : public ConnectedTest
{
};

TEST_F(TunerFlowTest, TunerDataFromThePedalLightsItsLamp)
{
    connectAndEdit();
    TunerComponent tuner(device);
    tuner.addToDesktop(0);
    tuner.setVisible(true);
    pedal.enterTunerOnPedal();

    pedal.sendTunerData(3, 7);
    ASSERT_TRUE(
        testkit::pumpMessagesUntil([&] { return device.getTunerMeter() == 7 && device.getTunerNote() == 3; }, 3000));
    settle();
    EXPECT_EQ(litLamps(uitest::snapshot(tuner)), std::set<std::string>{"middle"});
    EXPECT_EQ(tuner.getNoteText(), "C");

    pedal.sendTunerData(12, 10);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getTunerMeter() == 10; }, 3000));
    // Note 12 is no note, so "outer10" stays dark although the meter is 10; only the arrow is
    // left.
    EXPECT_EQ(litLamps(uitest::snapshot(tuner)), std::set<std::string>{"leftArrow"});
    saveArtefact(uitest::snapshot(tuner), "tuner.png");
    tuner.removeFromDesktop();
}
} // namespace
