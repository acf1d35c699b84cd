/*
 * Drives an EffectOverviewComponent with synthetic mouse and drag events and checks what it
 * reports, paints and keeps as state. The fixture puts a 440 by 56 strip in a desktop window and
 * registers a listener that logs callbacks into vectors. A test fills the strip with items, may
 * choose a mode, then clicks, drags or drops at fixed x positions and compares the log or the
 * getters with a table. Fixture and listener live through a whole test, so table rows refill the
 * strip or clear the log they compare. Expected positions follow from the item widths and the
 * centring, so changing either shifts the coordinates throughout.
 */
#include "tests/ui/TileTestSupport.h"
#include "ui/EffectOverviewComponent.h"

#include <gtest/gtest.h>

namespace
{
using tiletest::mouseAt;

struct Recorder : EffectOverviewComponent::Listener
{
    void overviewChanged(EffectOverviewComponent*) override { ++changes; }
    void effectClicked(uint32_t id) override { clicked.push_back(id); }
    // The end is exclusive: a range over items 2 and 3 is logged as {2, 4}.
    void rangeSelected(int first, int end) override { ranges.push_back({first, end}); }
    void clipDropped(int index, uint32_t gap, EffectOverviewComponent::Item*) override
    {
        // The cast lets a table write the unsigned value for "no gap" as -1.
        drops.push_back({index, (int)gap});
    }
    void effectMoved(EffectOverviewComponent*, int from, int to) override { moves.push_back({from, to}); }

    int changes = 0;
    std::vector<uint32_t> clicked;
    std::vector<std::pair<int, int>> ranges, drops, moves;
};

// The tables fill this by position, so field order matters: {true} is a two-slot item and {false,
// true} a blocked one. Reordering the fields would silently change the chains under test.
struct ItemSpec
{
    bool wide = false;
    bool blocked = false;
    bool withImage = false;
    bool empty = false;
};

class StripTest : public uitest::LookAndFeelTest
{
protected:
    StripTest()
    {
        strip.setBounds(0, 0, 440, 56);
        // Whether the strip really contains a point is answered by its window on the screen.
        window.addAndMakeVisible(strip);
        window.setSize(440, 56);
        window.addToDesktop(0);
        window.setVisible(true);
        strip.addListener(&recorder);
    }

    ~StripTest() override { window.removeFromDesktop(); }

    // Replaces the strip's content. Ids are the position plus one, so id 0 never belongs to an
    // item and the order tests can read {2, 1, 3} as "second, first, third".
    void fill(const std::vector<ItemSpec>& specs)
    {
        strip.clear();
        juce::Image icon(juce::Image::ARGB, 32, 32, true);
        juce::Graphics(icon).fillAll(juce::Colours::white);
        for (size_t i = 0; i < specs.size(); ++i)
            strip.addEffect((uint32_t)i + 1, specs[i].withImage ? icon : juce::Image(), specs[i].wide, specs[i].blocked,
                            0, specs[i].empty, -1);
    }

    // Builds an event in the strip's coordinates. The press point is passed on only when downX is
    // given, and its y is fixed at 28, which suits click and drag because both press at that
    // height.
    juce::MouseEvent at(int x, int y = 28, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                        std::optional<int> downX = std::nullopt, bool dragged = false)
    {
        return mouseAt(strip, {(float)x, (float)y}, mods,
                       downX ? std::optional<juce::Point<float>>(juce::Point<float>((float)*downX, 28.0f))
                             : std::nullopt,
                       1, dragged);
    }

    // Sends hover, press and release in that order. The hover and the release carry no button
    // modifier; the release names x as its press point too, so nothing has moved.
    void click(int x)
    {
        strip.mouseMove(at(x, 28, {}));
        strip.mouseDown(at(x));
        strip.mouseUp(at(x, 28, {}, x));
    }

    // Press at x0, move in steps of a few pixels to (x1, y1), release there.
    void drag(int x0, int x1, int y1 = 28)
    {
        strip.mouseMove(at(x0, 28, {}));
        strip.mouseDown(at(x0));
        const int steps = 12;
        // Multiplying before dividing makes the last step land exactly on (x1, y1), while the
        // earlier ones are truncated to whole pixels. From 170 to 222 the first step is 170 + 52 /
        // 12 = 174.
        for (int i = 1; i <= steps; ++i)
            strip.mouseDrag(at(x0 + (x1 - x0) * i / steps, 28 + (y1 - 28) * i / steps,
                               juce::ModifierKeys::leftButtonModifier, x0, true));
        strip.mouseUp(at(x1, y1, {}, x0, true));
    }

    juce::Component window;
    EffectOverviewComponent strip{[this] { return maxSlots; }};
    Recorder recorder;
    // Slot limit the strip asks for through its callback. The add-mode and drop tables count
    // against this 9, so their rows must change with it.
    int maxSlots = 9;
};

TEST_F(StripTest, ItemsAreCentredAndAddModeGapsSitAtTheirEdges)
{
    // Widths 48 + 36 + 60 make 144, so the items start at (440 - 144) / 2 = 148 and the gaps lie
    // at 148, 196, 232 and 292.
    fill({{false, false, false}, {false, true, false}, {false, false, true}});
    EXPECT_EQ(strip.getItemsX(), 148);
    EXPECT_EQ(strip.itemRight(2) - strip.itemLeft(0), 144) << "widths 48, 36 (blocked) and 60 (a 32 px icon)";

    strip.setMode(EffectOverviewComponent::addMode);
    ASSERT_EQ(strip.getMode(), EffectOverviewComponent::addMode);
    struct Case
    {
        int x;
        std::vector<uint32_t> reported;
    };
    // In add mode the reported number is the gap index, not an effect id. A click 8 px from a gap
    // still counts (300 for 292), while 170 and 260, at least 22 px from the nearest gap, report
    // nothing.
    const std::vector<Case> cases = {{148, {0}}, {152, {0}}, {196, {1}}, {190, {1}}, {232, {2}},
                                     {292, {3}}, {300, {3}}, {170, {}},  {260, {}},  {439, {}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        recorder.clicked.clear();
        click(c.x);
        EXPECT_EQ(recorder.clicked, c.reported);
    }
}

TEST_F(StripTest, AnEmptyStripOffersOnlyTheGapAtItsCentre)
{
    // With no items the start is simply the middle, 440 / 2 = 220, and the single gap there has
    // index 0. The click at 225 hits it and the one at 100 adds nothing to the log.
    fill({});
    EXPECT_EQ(strip.getItemsX(), 220);
    strip.setMode(EffectOverviewComponent::addMode);
    EXPECT_EQ(strip.getMode(), EffectOverviewComponent::addMode) << "nothing used, so adding is allowed";
    click(225);
    click(100);
    EXPECT_EQ(recorder.clicked, std::vector<uint32_t>{0});

    // The line spans the whole width.
    auto image = uitest::canvas(440, 56);
    {
        // The inner scope ends the Graphics before the pixels are examined.
        juce::Graphics g(image);
        strip.setMode(EffectOverviewComponent::normalMode);
        strip.paintEntireComponent(g, false);
    }
    // The line is 6 px high and vertically centred: (56 - 6) / 2 = 25.
    EXPECT_EQ(uitest::findPixels(image, {0, 0, 440, 56},
                                 [](juce::Colour c) { return uitest::near(c, juce::Colour(40, 47, 57), 2); }),
              juce::Rectangle<int>(0, 25, 440, 6));
}

TEST_F(StripTest, AddModeInAFullChainFallsBackToNormal)
{
    struct Case
    {
        std::vector<ItemSpec> items;
        int expectedMode;
    };
    const ItemSpec one, wide{true};
    // Slots are counted, not items. Four two-slot effects plus one single use 4 * 2 + 1 = 9 and
    // leave no room, though they are only five items; three plus one use 7, so adding stays
    // possible.
    const std::vector<Case> cases = {
        {{one, one, one, one, one, one, one, one}, EffectOverviewComponent::addMode},
        {{one, one, one, one, one, one, one, one, one}, EffectOverviewComponent::normalMode},
        {{wide, wide, wide, wide, one}, EffectOverviewComponent::normalMode},
        {{wide, wide, wide, one}, EffectOverviewComponent::addMode},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        fill(cases[i].items);
        strip.setMode(EffectOverviewComponent::addMode);
        EXPECT_EQ(strip.getMode(), cases[i].expectedMode);
    }
}

TEST_F(StripTest, ClipRangesFollowTheirRules)
{
    // A, B (two slots), C, D, E (blocked): lefts 106, 154, 202, 250, 298; E ends at 334. An edge is grabbed
    // just left of it, where the item it ends is still under the mouse.
    const std::vector<ItemSpec> chain = {{}, {true}, {}, {}, {false, true}};
    struct Step
    {
        char kind; // 'c' click at a, 'd' drag from a to b
        int a, b;
    };
    // State expected after the last step. Start -1 with length 0 stands for no range, and selected
    // lists the ranges reported on the way, which stays empty while a range is merely picked,
    // resized or moved.
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int start, length;
        std::vector<std::pair<int, int>> selected;
    };
    // Traced for the second and third rows: the click at 130 picks A, whose right edge is 154.
    // Dragging that edge from 151 to 226 reaches C, giving 1 + 2 + 1 = 4 slots in three items.
    // Pulling on from 247 to 274 would add D as a fifth slot, so the length stays 3.
    const std::vector<Case> cases = {
        {"a click picks one item", {{'c', 130, 0}}, 0, 1, {}},
        {"the right edge takes in a two-slot effect up to four slots", {{'c', 130, 0}, {'d', 151, 226}}, 0, 3, {}},
        {"a fifth slot is refused", {{'c', 130, 0}, {'d', 151, 226}, {'d', 247, 274}}, 0, 3, {}},
        {"a click on a blocked item makes no range", {{'c', 316, 0}}, -1, 0, {}},
        {"a click right of every item makes no range", {{'c', 400, 0}}, -1, 0, {}},
        {"the right edge stops before a blocked item", {{'c', 274, 0}, {'d', 295, 316}}, 3, 1, {}},
        {"the left edge widens the range", {{'c', 226, 0}, {'d', 202, 178}}, 1, 2, {}},
        {"a moved range may not end on a blocked item", {{'c', 226, 0}, {'d', 247, 274}, {'d', 226, 274}}, 2, 2, {}},
        {"a one-item range follows the mouse", {{'c', 130, 0}, {'d', 130, 226}}, 2, 1, {}},
        {"a click inside the range reports it", {{'c', 226, 0}, {'d', 247, 274}, {'c', 240, 0}}, 2, 2, {{2, 4}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fill(chain);
        strip.setMode(EffectOverviewComponent::clipMode);
        // Cleared after filling and switching mode, so that only reports caused by the steps are
        // compared.
        recorder.ranges.clear();
        for (const auto& step : c.steps)
        {
            if (step.kind == 'c')
                click(step.a);
            else
                drag(step.a, step.b);
        }
        EXPECT_EQ(strip.getRangeStart(), c.start);
        EXPECT_EQ(strip.getRangeLength(), c.length);
        EXPECT_EQ(recorder.ranges, c.selected);
    }
}

TEST_F(StripTest, ItemDragsMoveLiveAndReportWhereTheyEnded)
{
    struct Case
    {
        const char* name;
        int from, to, y;
        std::pair<int, int> move;
        std::vector<uint32_t> order;
    };
    // Three items of 48 px from 148: A 148-196, B 196-244, C 244-292.
    const std::vector<Case> cases = {
        {"A dropped past B", 170, 222, 28, {0, 1}, {2, 1, 3}},
        {"C dragged to the front", 268, 160, 28, {2, 0}, {3, 1, 2}},
        {"60 px below the strip it goes back", 170, 222, 116, {0, 0}, {1, 2, 3}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fill({{}, {}, {}});
        recorder.moves.clear();
        drag(c.from, c.to, c.y);
        ASSERT_FALSE(recorder.moves.empty());
        // Only the last report is compared, because a drag may report several moves while it is
        // under way.
        EXPECT_EQ(recorder.moves.back(), c.move);
        std::vector<uint32_t> order;
        for (int i = 0; i < strip.getNumItems(); ++i)
            order.push_back(strip.getItem(i).id);
        EXPECT_EQ(order, c.order);
        // Id 0 means that nothing is being dragged, so the release must have ended the drag.
        EXPECT_EQ(strip.getDraggedId(), 0u);
    }
}

TEST_F(StripTest, ClipDropsAreAcceptedWhileTheChainHasRoom)
{
    struct Case
    {
        const char* name;
        int usedOneSlot, emptyOnes, clipSlots;
        float totalUsage;
        bool usable, accepted;
    };
    // Room is used slots plus clip slots against 9: 7 + 2 just fits and 8 + 2 does not. An empty
    // item adds nothing to the sum, and a usage of exactly 100 is still accepted.
    const std::vector<Case> cases = {
        {"2 slots onto 7 used of 9", 7, 0, 2, 50.0f, true, true},
        {"2 slots onto 8 used of 9", 8, 0, 2, 50.0f, true, false},
        {"empty slots do not count", 7, 1, 2, 50.0f, true, true},
        {"usage over 100", 1, 0, 1, 101.0f, true, false},
        {"usage of exactly 100", 1, 0, 1, 100.0f, true, true},
        {"a clip the pedal cannot use", 1, 0, 1, 10.0f, false, false},
    };
    juce::Component source;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ItemSpec> items(c.usedOneSlot);
        for (int i = 0; i < c.emptyOnes; ++i)
            items.push_back({false, false, false, true});
        fill(items);
        // The callback refers to the current row, so each pass installs its own before asking the
        // strip.
        strip.setClipOfferSource(
            [&c](const juce::DragAndDropTarget::SourceDetails&, EffectOverviewComponent::ClipOffer& offer)
            {
                offer = {c.clipSlots, c.totalUsage, c.usable};
                return true;
            });
        const juce::DragAndDropTarget::SourceDetails details("ClipboardItem", &source, {});
        EXPECT_EQ(strip.isInterestedInDragSource(details), c.accepted);
        // The same offer is still installed here, so in the accepted rows only the description
        // string can cause the refusal.
        const juce::DragAndDropTarget::SourceDetails other("PatchPoolItem", &source, {});
        EXPECT_FALSE(strip.isInterestedInDragSource(other));
    }
}

TEST_F(StripTest, ADropReportsTheGapUnderThePointer)
{
    fill({{}, {}, {}}); // gaps at 148, 196, 244, 292
    juce::Component source;
    struct Case
    {
        int x;
        std::pair<int, int> reported;
    };
    // The pair holds the index of the item left of the gap, then the gap itself, so gap 0 comes
    // with -1. At 170 no gap is near enough, yet the drop is still reported once, with -1 for
    // both.
    for (const auto& c : std::vector<Case>{{150, {-1, 0}}, {198, {0, 1}}, {290, {2, 3}}, {170, {-1, -1}}})
    {
        SCOPED_TRACE(c.x);
        recorder.drops.clear();
        const juce::DragAndDropTarget::SourceDetails details("ClipboardItem", &source, {c.x, 28});
        // The enter has to come before the drop: it makes the drop state active, and the drop must
        // end it again.
        strip.itemDragEnter(details);
        EXPECT_TRUE(strip.isDropActive());
        strip.itemDropped(details);
        EXPECT_FALSE(strip.isDropActive());
        ASSERT_EQ(recorder.drops.size(), 1u);
        EXPECT_EQ(recorder.drops[0], c.reported);
    }
}
} // namespace
