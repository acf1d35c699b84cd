/*
 * Draws a chain of effects as icons on a line and reports clicks, reordering, drops and range
 * selections to its listeners. Items lie side by side from itemsX, so positions are found by
 * adding up widths. hoveredId is shared by the modes: it names an item, or in add mode and during
 * a drop the gap after that item, with 0 for the gap at the front. Changes to the chain pass
 * through changedItems, which recentres, repaints and queues one notification. A press must come
 * before a drag or release, because it sets the grab offset and the range edge that later steps
 * use.
 */
#include "ui/EffectOverviewComponent.h"

#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

#include <algorithm>
#include <cstdlib>

namespace
{
const juce::Colour chainColour(40, 47, 57);
// An edge is hit at a distance of up to 8 pixels on either side, since the comparisons are strict.
constexpr int edgeReach = 9;
// How far above or below the component a drag may stray before dragStep cancels it.
constexpr int dragBand = 50;
constexpr int maxRangeSlots = 4;

juce::MouseCursor pictureCursor(const char* name)
{
    const auto picture = getPicture(name);
    if (!picture.isValid())
        return juce::MouseCursor::NormalCursor;
    // The scale of 2 makes the picture appear at half its pixel size, with the hot spot in its top
    // left corner.
    return juce::MouseCursor(juce::ScaledImage(picture, 2.0), {0, 0});
}
} // namespace

// The extra 12 pixels are the 6 pixel pieces of line that paint draws on either side of the icon.
// These widths drive both the layout and the hit tests, so a change here must be matched in paint.
int EffectOverviewComponent::Item::width() const
{
    if (isBlocked())
        return 36;
    return image.isValid() ? image.getWidth() + 12 : 48;
}

EffectOverviewComponent::EffectOverviewComponent(std::function<int()> maxSlotCount)
    : maxSlots(std::move(maxSlotCount)), modeCursor(juce::MouseCursor::NormalCursor)
{
}

EffectOverviewComponent::~EffectOverviewComponent()
{
    // Withdraws a notification that changedItems may still have queued, as JUCE expects no update
    // to be pending when an AsyncUpdater is destroyed.
    cancelPendingUpdate();
}

//==============================================================================
void EffectOverviewComponent::addEffect(uint32_t id, const juce::Image& icon, uint8_t wide, uint8_t blocked,
                                        uint8_t ext, uint8_t empty, int index)
{
    auto item = std::make_unique<Item>();
    item->id = id;
    // Nonzero arguments each set one bit and bit 0 is set for each item: a wide, blocked item gets
    // 1 + 2 + 4 = 7.
    item->flags =
        1u | (wide != 0 ? 2u : 0u) | (blocked != 0 ? 4u : 0u) | (ext != 0 ? 8u : 0u) | (empty != 0 ? 16u : 0u);
    // The icon is enlarged once here, so width and paint work with the final size. A 40 pixel icon
    // becomes 60 wide and its item 72; fractions are cut, so 41 gives 61.
    if (icon.isValid())
        item->image = icon.rescaled((int)(icon.getWidth() * 1.5), (int)(icon.getHeight() * 1.5),
                                    juce::Graphics::mediumResamplingQuality);

    // A negative index, or one at or past the end, appends the item.
    if (index < 0 || index >= (int)items.size())
        items.push_back(std::move(item));
    else
        items.insert(items.begin() + index, std::move(item));
    changedItems();
}

void EffectOverviewComponent::clear()
{
    items.clear();
    changedItems();
}

// newIndex is the place the item has after the move. In A, B, C, moving A to 2 first leaves B, C
// and then gives B, C, A. An unknown id does nothing, which also covers an empty chain, where the
// clamp would have no valid range.
void EffectOverviewComponent::moveEffect(uint32_t id, int newIndex)
{
    const int from = indexOfId(id);
    if (from < 0)
        return;
    const int to = std::clamp(newIndex, 0, (int)items.size() - 1);
    if (from == to)
        return;
    auto item = std::move(items[(size_t)from]);
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, std::move(item));
    changedItems();
}

void EffectOverviewComponent::changedItems()
{
    centreItems();
    repaint();
    // Several changes before the message loop runs again lead to a single overviewChanged call, as
    // the update is queued only once.
    changed = true;
    triggerAsyncUpdate();
}

void EffectOverviewComponent::centreItems()
{
    int total = 0;
    for (const auto& item : items)
        total += item->width();
    // In a width of 400, items of 72 and 48 start at (400 - 120) / 2 = 140. A chain wider than the
    // component gets a negative start and is cut at both ends.
    itemsX = items.empty() ? getWidth() / 2 : (getWidth() - total) / 2;
}

void EffectOverviewComponent::setMode(int newMode)
{
    // A mode change discards the selected range and any edge being pulled.
    mode = newMode;
    rangeEdge = 0;
    rangeStart = -1;
    rangeLength = 0;

    if (newMode == addMode)
    {
        int used = 0;
        for (const auto& item : items)
            used += item->slots();
        // With no free slot, add mode is refused: the full cursor is shown, but the component
        // behaves as in normal mode.
        if (used >= maxSlots())
        {
            modeCursor = pictureCursor("cursor_full");
            mode = normalMode;
        }
        else
        {
            modeCursor = pictureCursor("cursor_add");
        }
    }
    else if (newMode == deleteMode)
    {
        modeCursor = pictureCursor("cursor_delete");
    }
    else
    {
        modeCursor = juce::MouseCursor::NormalCursor;
    }
    setMouseCursor(modeCursor);
    repaint();
}

void EffectOverviewComponent::addListener(Listener* listener)
{
    // A listener added twice would be told everything twice, so duplicates are ignored.
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

template <typename Call> void EffectOverviewComponent::callListeners(Call&& call)
{
    // Newest first; a listener that goes away during its call neither repeats nor overruns the walk.
    for (int i = (int)listeners.size(); --i >= 0;)
    {
        call(listeners[(size_t)i]);
        // With three listeners, i is 2 during the first call. If that call removes two of them, i
        // drops to 1 and the walk goes on at 0.
        i = std::min(i, (int)listeners.size());
    }
}

void EffectOverviewComponent::notifyEffectClicked(uint32_t id)
{
    callListeners([id](Listener* l) { l->effectClicked(id); });
}

void EffectOverviewComponent::handleAsyncUpdate()
{
    if (!changed)
        return;
    // Cleared before the calls, so a listener that changes the chain again sets it anew and gets
    // another round.
    changed = false;
    callListeners([this](Listener* l) { l->overviewChanged(this); });
}

//==============================================================================
int EffectOverviewComponent::indexOfId(uint32_t id) const
{
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k]->id == id)
            return (int)k;
    return -1;
}

// An index equal to the number of items gives the right end of the chain.
int EffectOverviewComponent::itemLeft(int index) const
{
    int x = itemsX;
    for (int k = 0; k < index && k < (int)items.size(); ++k)
        x += items[(size_t)k]->width();
    return x;
}

// The index must be valid, since the item itself is read for its width.
int EffectOverviewComponent::itemRight(int index) const
{
    return itemLeft(index) + items[(size_t)index]->width();
}

// Both ends are included and out-of-range parts are ignored. If last is below first the sum is 0,
// which lets updateSelectionRange shrink a range to nothing.
int EffectOverviewComponent::slotsOf(int first, int last) const
{
    int sum = 0;
    for (int k = std::max(first, 0); k <= last && k < (int)items.size(); ++k)
        sum += items[(size_t)k]->slots();
    return sum;
}

bool EffectOverviewComponent::anyBlocked(int first, int last) const
{
    for (int k = std::max(first, 0); k <= last && k < (int)items.size(); ++k)
        if (items[(size_t)k]->isBlocked())
            return true;
    return false;
}

uint32_t EffectOverviewComponent::itemAt(int x, bool contained) const
{
    // 0 stands for no item, so an item with id 0 could not be told from a miss.
    if (!contained || x < 0 || items.empty())
        return 0;
    int right = itemsX;
    for (const auto& item : items)
    {
        right += item->width();
        if (right > x)
            return item->id;
    }
    return 0;
}

// Returns the id of the item to the left of the gap, 0 for the gap before the first item and noGap
// elsewhere. With itemsX at 140 and widths 72 and 48, the gaps lie at 140, 212 and 260: x = 205
// gives the first item's id, and x = 170 gives noGap.
uint32_t EffectOverviewComponent::gapAt(int x) const
{
    if (x >= getWidth())
        return noGap;
    if (std::abs(x - itemsX) < edgeReach)
        return 0;
    int right = itemsX;
    for (const auto& item : items)
    {
        right += item->width();
        if (std::abs(x - right) < edgeReach)
            return item->id;
    }
    return noGap;
}

void EffectOverviewComponent::updateHover(juce::Point<int> position, bool buttonDown)
{
    const bool contained = reallyContains(position, false);
    uint32_t hovered = 0;
    if (mode == addMode)
        hovered = contained ? gapAt(position.x) : 0;
    else
        hovered = itemAt(position.x, contained);

    // Nothing is repainted or reselected while the pointer stays on the same item or gap.
    if (hovered == hoveredId)
        return;
    const uint32_t previous = hoveredId;
    hoveredId = hovered;
    // The previous id is passed on because shifting a longer range needs the distance between the
    // old and the new item.
    if (mode == clipMode && buttonDown)
        updateSelectionRange(previous);
    repaint();
}

void EffectOverviewComponent::mouseMove(const juce::MouseEvent& e)
{
    updateHover(e.getPosition(), e.mods.isAnyMouseButtonDown());
}

void EffectOverviewComponent::mouseEnter(const juce::MouseEvent& e)
{
    updateHover(e.getPosition(), e.mods.isAnyMouseButtonDown());
}

void EffectOverviewComponent::mouseExit(const juce::MouseEvent& e)
{
    if (hoveredId == 0)
        return;
    const uint32_t previous = hoveredId;
    hoveredId = 0;
    if (mode == clipMode && e.mods.isAnyMouseButtonDown())
        updateSelectionRange(previous);
    repaint();
}

void EffectOverviewComponent::mouseDown(const juce::MouseEvent& e)
{
    const int x = e.x;
    if (mode == clipMode)
    {
        rangeEdge = 0;
        if (x < getWidth())
        {
            if (std::abs(x - itemsX) < edgeReach)
            {
                // 1 means the left edge of the range is being pulled and 2 the right edge; 0, set
                // above, means neither.
                rangeEdge = rangeStart == 0 ? 1 : 2;
            }
            else
            {
                for (int k = 0; k < (int)items.size(); ++k)
                    if (std::abs(x - itemRight(k)) < edgeReach)
                    {
                        // Compares an id with an index. It finds the left edge where ids count
                        // from 1 along the chain: a range starting at index 2 is bordered by the
                        // item with id 2, at index 1.
                        rangeEdge = (int)items[(size_t)k]->id == rangeStart ? 1 : 2;
                        break;
                    }
            }
        }
    }

    repaint();
    draggedId = 0;
    const int hovered = indexOfId(hoveredId);
    // How far into the item it was grabbed, so the overlay keeps that point under the pointer.
    // Pressing at 160 on an item that starts at 140 gives 20.
    if (hovered >= 0)
        grabOffset = x - itemLeft(hovered);
}

void EffectOverviewComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (mode == clipMode)
    {
        // In clip mode a drag changes the range instead of moving an item.
        updateHover(e.getPosition(), true);
        return;
    }
    if (mode != normalMode)
        return;
    dragStep(e);
}

void EffectOverviewComponent::dragStep(const juce::MouseEvent& e)
{
    const bool inBand = e.y >= -dragBand && e.y < getHeight() + dragBand;

    if (draggedId == 0 && inBand && e.mouseWasDraggedSinceMouseDown())
    {
        // The old overlay is a child and would show up in the snapshot taken below, so it goes
        // first.
        dragOverlay = nullptr;
        const auto pressed = e.getMouseDownPosition();
        // Uses the place of the press, since the pointer may have reached another item by the time
        // the drag is recognised.
        const uint32_t id = itemAt(pressed.x, reallyContains(pressed, false));
        const int index = indexOfId(id);
        if (index < 0)
            return;

        dragStartIndex = index;
        const juce::Rectangle<int> area(itemLeft(index), 0, items[(size_t)index]->width(), getHeight());
        auto picture = createComponentSnapshot(area, true, 1.0f);
        picture.multiplyAllAlphas(0.8f);
        dragOverlay = std::make_unique<DragOverlayComp>(picture);
        // The overlay lies under the pointer. If it took mouse events, reallyContains would see a
        // child there and the hover tests would fail.
        dragOverlay->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*dragOverlay);
        dragOverlay->toFront(false);
        dragOverlay->setBounds(area);
        // Set after the snapshot: from here on paint leaves this item out and the overlay stands
        // in for it.
        draggedId = id;
        Item* item = items[(size_t)index].get();
        callListeners([this, index, item](Listener* l) { l->effectDragStarted(this, index, item); });
    }

    if (draggedId == 0)
        return;

    if (!inBand)
    {
        // Leaving the band puts the item back and reports a move with equal indices. If the
        // pointer comes back with the button still down, a new drag starts from the original
        // press.
        moveEffect(draggedId, dragStartIndex);
        draggedId = 0;
        if (dragOverlay != nullptr)
            dragOverlay->setVisible(false);
        repaint();
        callListeners([this](Listener* l) { l->effectMoved(this, dragStartIndex, dragStartIndex); });
        return;
    }

    if (dragOverlay == nullptr)
        return;
    const int ow = dragOverlay->getWidth();
    // The inner maximum keeps the upper limit at 0 or more when the overlay is wider than the
    // component, as std::clamp needs an ordered range.
    const int ox = std::clamp(e.x - grabOffset, 0, std::max(getWidth() - ow, 0));
    dragOverlay->setBounds(ox, 0, ow, getHeight());

    const int count = (int)items.size();
    // Swaps with neighbours until the item lies where the overlay is. The step limit ends the loop
    // even if two positions keep preferring each other.
    for (int step = 0; step < count - 1; ++step)
    {
        // Looked up on each pass because moveEffect changes the order.
        const int k = indexOfId(draggedId);
        if (k < 0)
            break;
        // Compares the overlay's left edge with the previous item's left and its right edge with
        // the item's own right. For items 72 wide starting at 100 and 172, an overlay at 130 gives
        // 30 < 42 and moves left; at 140 it gives 40 < 32 and stays.
        if (k > 0 && std::abs(ox - itemLeft(k - 1)) < std::abs(ox + ow - itemRight(k)))
            moveEffect(draggedId, k - 1);
        else if (k < count - 1 && std::abs(ox - itemLeft(k)) > std::abs(ox + ow - itemRight(k + 1)))
            moveEffect(draggedId, k + 1);
        else
            break;
    }
}

void EffectOverviewComponent::mouseUp(const juce::MouseEvent& e)
{
    // Applies the final position first. If this leaves the band, the drag is cancelled here and
    // draggedId is 0, so the move is not reported twice.
    mouseDrag(e);
    repaint();

    if (draggedId != 0)
    {
        // A rebuild during the drag may have taken the item away: then there is no move to report.
        const int index = indexOfId(draggedId);
        draggedId = 0;
        if (index >= 0)
        {
            repaint();
            callListeners([this, index](Listener* l) { l->effectMoved(this, dragStartIndex, index); });
        }
    }

    // Passed as released, so the hover is refreshed without changing the range.
    updateHover(e.getPosition(), false);

    // A release after a drag, or away from any gap in add mode, is not a click.
    if (hoveredId == noGap || e.mouseWasDraggedSinceMouseDown())
    {
        dragOverlay = nullptr;
        return;
    }

    if (mode == clipMode)
    {
        if (rangeStart >= 0 && rangeLength > 0 && rangeRect.contains(e.getPosition()))
        {
            // The end is exclusive: a range of 3 items from index 2 is reported as 2 and 5.
            const int first = rangeStart, end = rangeStart + rangeLength;
            callListeners([first, end](Listener* l) { l->rangeSelected(first, end); });
        }
        else
        {
            // Set before the call, because updateSelectionRange moves the start to the hovered
            // item only for a range of one item or none.
            rangeLength = 1;
            updateSelectionRange(hoveredId);
            // A click that found no item to start at leaves no range.
            if (rangeStart < 0)
                rangeLength = 0;
            repaint();
        }
    }

    // Listeners get 0 for a click on no item, and in add mode for the gap at the front.
    notifyEffectClicked(hoveredId);
    dragOverlay = nullptr;
}

//==============================================================================
void EffectOverviewComponent::updateSelectionRange(uint32_t previousHoveredId)
{
    const int n = (int)items.size();
    const int h = indexOfId(hoveredId);

    // The right edge follows the hovered item: from start 2, hovering index 4 gives a length of 3,
    // and hovering index 1 gives 0. A step that would pass four slots or take in a blocked item
    // leaves the range as it was.
    if (rangeEdge == 2)
    {
        if (rangeStart >= 0 && h >= 0 && h < n && h >= rangeStart - 1 && slotsOf(rangeStart, h) <= maxRangeSlots &&
            !anyBlocked(rangeStart, h))
            rangeLength = h - rangeStart + 1;
    }
    else if (rangeEdge == 1)
    {
        // The end stays fixed while the start moves: with the end at 5, hovering index 3 gives
        // start 3 and length 2.
        const int end = rangeStart + rangeLength;
        if (rangeStart >= 0 && h >= 0 && end <= n && end - h >= 0 && slotsOf(h, end - 1) <= maxRangeSlots &&
            !anyBlocked(h, end - 1))
        {
            rangeStart = h;
            rangeLength = end - h;
        }
    }
    else if ((rangeStart == -1 || rangeLength == 1) && h >= 0)
    {
        if (!items[(size_t)h]->isBlocked())
            rangeStart = h;
    }
    else if (h >= 0 && rangeLength >= 1)
    {
        const int p = indexOfId(previousHoveredId);
        // Shifts the whole range by the distance the hover moved: start 2, going from index 3 to
        // 4, becomes 3.
        const int start = std::max(rangeStart + h - p, 0);
        const int last = start + rangeLength - 1;
        if (start + rangeLength <= n && start < n && slotsOf(start, last) <= maxRangeSlots &&
            !items[(size_t)start]->isBlocked() && !items[(size_t)last]->isBlocked())
            rangeStart = start;
    }

    updateRangeRect();
}

void EffectOverviewComponent::updateRangeRect()
{
    // The old rectangle stays in place for an empty range, so paint and mouseUp test the range
    // before they use it.
    if (rangeLength <= 0 || rangeStart < 0 || rangeStart + rangeLength > (int)items.size())
        return;
    const int left = itemLeft(rangeStart);
    rangeRect = {left, 0, itemRight(rangeStart + rangeLength - 1) - left, getHeight()};
}

bool EffectOverviewComponent::isNearRangeEdge(int x) const
{
    // The left edge is the gap before the range's first item: right of the item whose id is rangeStart.
    const int leftIndex = indexOfId((uint32_t)rangeStart);
    if (rangeStart == 0 ? std::abs(x - itemsX) < edgeReach
                        : leftIndex >= 0 && std::abs(x - itemRight(leftIndex)) < edgeReach)
        return true;
    // The same numbering gives the last item: a range of 2 from index 2 ends with the item whose
    // id is 4.
    const int rightIndex = indexOfId((uint32_t)(rangeStart + rangeLength));
    return rightIndex >= 0 && std::abs(x - itemRight(rightIndex)) < edgeReach;
}

juce::MouseCursor EffectOverviewComponent::getMouseCursor()
{
    // While a button is down the mode's cursor stays, even over an edge.
    if (mode == clipMode && rangeStart >= 0 && rangeLength > 0 &&
        !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() && isNearRangeEdge(getMouseXYRelative().x))
        return juce::MouseCursor::LeftRightResizeCursor;
    return modeCursor;
}

//==============================================================================
bool EffectOverviewComponent::isInterestedInDragSource(const SourceDetails& details)
{
    if (details.description.toString() != "ClipboardItem" || !clipOfferSource)
        return false;
    ClipOffer offer;
    // The callback fills in the offer, and a refusal from it rejects the drag.
    if (!clipOfferSource(details, offer))
        return false;
    int used = 0;
    for (const auto& item : items)
        if (!item->isEmpty())
            used += item->slots();
    // Items flagged empty do not use up slots here. With 5 slots in use, an offer of 3 fits a
    // limit of 8 but not one of 7.
    return used + offer.slots <= maxSlots() && offer.totalUsage <= 100.0f && offer.usable;
}

void EffectOverviewComponent::itemDragEnter(const SourceDetails& details)
{
    dropActive = true;
    itemDragMove(details);
}

void EffectOverviewComponent::itemDragMove(const SourceDetails& details)
{
    // A drop targets gaps in each mode, so hoveredId holds a gap here even when the mode works
    // with items.
    const uint32_t gap = gapAt(details.localPosition.x);
    if (gap != hoveredId)
    {
        hoveredId = gap;
        repaint();
    }
}

void EffectOverviewComponent::itemDragExit(const SourceDetails&)
{
    dropActive = false;
    hoveredId = 0;
    repaint();
}

void EffectOverviewComponent::itemDropped(const SourceDetails&)
{
    // The index is -1 and the item null for both the front gap and noGap; the gap value passed
    // along tells them apart.
    const int index = indexOfId(hoveredId);
    Item* item = index >= 0 ? items[(size_t)index].get() : nullptr;
    const uint32_t gap = hoveredId;
    callListeners([index, gap, item](Listener* l) { l->clipDropped(index, gap, item); });
    dropActive = false;
    hoveredId = 0;
    repaint();
}

//==============================================================================
void EffectOverviewComponent::paint(juce::Graphics& g)
{
    const int height = getHeight();
    const int y0 = (height - 6) / 2;
    // Items left of the clip area are skipped and the loop stops at its right edge, so a small
    // repaint does not draw the whole chain.
    const auto clip = g.getClipBounds();
    const bool showMarker = mode == addMode || dropActive;
    const bool overlayShown = dragOverlay != nullptr && dragOverlay->isVisible();

    g.setColour(chainColour);
    g.fillRect(0, y0, itemsX, 6);

    int x = itemsX;
    int drawnEnd = itemsX;
    // Starts at the front, which is the right place when hoveredId is 0 and no item matches.
    int marker = itemsX;
    for (const auto& item : items)
    {
        const int w = item->width();
        const int left = x;
        x += w;
        if (showMarker && item->id == hoveredId)
            marker = left + w;
        if (left + w <= clip.getX())
        {
            drawnEnd = left + w;
            continue;
        }
        drawnEnd = left + w;

        // The dragged item's place stays blank while its overlay is visible.
        if (!(overlayShown && item->id == draggedId))
        {
            juce::Graphics::ScopedSaveState state(g);
            // The origin moves down by 2, which is why the pieces of line inside an item are drawn
            // at y0 - 2 to meet the main line at y0.
            g.setOrigin(left, 2);
            g.reduceClipRegion(0, 0, w, height);
            g.setColour(chainColour);
            if (item->isBlocked())
            {
                const auto warning = getPicture("chain_blocked");
                g.drawImage(warning, (w - 30) / 2, 9, 30, 32, 0, 0, warning.getWidth(), warning.getHeight());
                // At a width of 36 the picture starts at 3 and p is 10, so the line runs from 0 to
                // 10 and from 26 to 36.
                const int p = (int)((w - 30) / 2 + 7);
                g.fillRect(0, y0 - 2, p, 6);
                g.fillRect(w - p, y0 - 2, p, 6);
            }
            else if (item->image.isValid())
            {
                g.drawImageAt(item->image, 6, 3, true);
                if (item->isExt())
                {
                    g.fillRect(10, 3, w - 20, 10);
                    g.setColour(juce::Colour(216, 247, 255));
                    g.setFont(getAppFont(juce::Font::bold, 9.0f));
                    g.drawText("EXT", 8, 4, w - 16, 8, juce::Justification::centred, false);
                    g.setColour(chainColour);
                }
                g.fillRect(0, y0 - 2, 6, 6);
                g.fillRect(w - 6, y0 - 2, 6, 6);
            }
            else
            {
                g.fillRect(0, y0 - 2, w, 6);
            }
            if (mode == deleteMode && item->id == hoveredId)
            {
                g.setColour(juce::Colours::red.withAlpha(0.3f));
                g.fillRect(2, 0, w - 4, height - 4);
                g.setColour(juce::Colours::red);
                g.drawRect(2, 0, w - 4, height - 4, 1);
            }
        }
        if (left + w >= clip.getRight())
            break;
    }

    if (mode == clipMode && rangeStart >= 0 && rangeLength > 0)
    {
        g.setColour(juce::Colour(30, 97, 134).withAlpha(0.66f));
        g.fillRect(rangeRect);
        const auto scissors = getPicture("scissors");
        const auto centre = rangeRect.getCentre();
        g.drawImage(scissors, centre.x - 16, centre.y - 16, 30, 30, 0, 0, scissors.getWidth(), scissors.getHeight());
    }

    g.setColour(chainColour);
    // Continues the line from the last item reached to the right border; the maximum avoids a
    // negative width when the chain runs past it.
    g.fillRect(drawnEnd, y0, std::max(getWidth() - drawnEnd, 0), 6);

    if (showMarker && hoveredId != noGap)
    {
        const auto picture = getPicture("insert_marker");
        // The marker is 13 wide and starts 6 to the left, which centres it on the gap.
        g.drawImage(picture, marker - 6, 0, 13, 57, 0, 0, picture.getWidth(), picture.getHeight());
    }
}
