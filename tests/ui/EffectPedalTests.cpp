#include "tests/ui/TileTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace tiletest;

class TileFlowTest : public ConnectedTest
{
protected:
    void SetUp() override
    {
        connectAndEdit();
        row = std::make_unique<TileRow>(device);
        window.addAndMakeVisible(*row);
        window.setSize(row->getWidth(), row->getHeight());
        window.addToDesktop(0);
        window.setVisible(true);
    }

    void TearDown() override
    {
        row = nullptr;
        window.removeFromDesktop();
    }

    juce::Component window;
    std::unique_ptr<TileRow> row;
};

TEST_F(TileFlowTest, ARowOfTilesForTheLoadedPatch)
{
    ASSERT_GE(row->size(), 3u);
    settle();
    const auto image = uitest::snapshot(*row);
    saveArtefact(image, "tiles.png");
    EXPECT_EQ(row->tile(0).getName(), "Comp");
}

TEST_F(TileFlowTest, AFastKnobDragReachesThePedalsEditBufferOnceWithItsLastValue)
{
    auto& tile = row->tile(1);
    auto& knob = tile.getKnob(0);
    ASSERT_TRUE(knob.isVisible());
    ASSERT_EQ(tile.getKnobs()[0].paramInfo.maxValue, 100u);
    const double startPosition = knob.getValue();

    // The worker is busy while the drag runs, so its edits pile up in the queue and coalesce.
    holdWorker(200);
    pedal.clearReceived();
    const float distance = 66.0f;
    drag(knob, {distance, 0.0f}, 30);
    EXPECT_FALSE(tile.isDragging());

    const auto expected = EffectPedalComponent::valueForPosition(tile.getKnobs()[0], knob.getValue());
    EXPECT_NEAR(knob.getValue(), startPosition + distance / 250.0, 1.0 / 100);
    ASSERT_TRUE(testkit::waitUntil([&] { return pedalpatch::slotField(pedalEditBuffer(), 1, 2) == expected; }, 3000));
    backend->waitUntilIdle();
    const auto sent = receivedMatching(anyParamMessage);
    EXPECT_EQ(sent, std::vector<MidiBytes>{paramMessage(1, 2, expected)}) << "one edit for the whole drag";
}
} // namespace
