#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The editing patch's effect chain as a row of icons joined by a line. The user picks a gap to add an
// effect at, an effect to delete, a range of effects to cut into a clip, drags effects to reorder them
// and drops clips from the clipboard into the chain. It reports every decision to its listeners and
// never asks the device model for anything but the pedal's largest slot count. Message thread only.
class EffectOverviewComponent : public juce::Component, private juce::AsyncUpdater, public juce::DragAndDropTarget
{
public:
    enum Mode
    {
        normalMode = 0,
        addMode = 1,
        deleteMode = 2,
        clipMode = 3
    };

    static constexpr uint32_t noGap = 0xFFFFFFFF;

    struct Item
    {
        uint32_t id = 0;
        uint32_t flags = 0;
        juce::Image image;

        bool isWide() const { return (flags & 2) != 0; }
        bool isBlocked() const { return (flags & 4) != 0; }
        bool isExt() const { return (flags & 8) != 0; }
        bool isEmpty() const { return (flags & 16) != 0; }
        int slots() const { return isWide() ? 2 : 1; }
        int width() const;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void overviewChanged(EffectOverviewComponent*) = 0;
        virtual void effectClicked(uint32_t) {}
        virtual void rangeSelected(int, int) {}
        virtual void clipDropped(int, uint32_t, Item*) {}
        virtual void effectDragStarted(EffectOverviewComponent*, int, Item*) {}
        virtual void effectMoved(EffectOverviewComponent*, int, int) {}
    };

    // What a clipboard drag offers: the slots its clip takes, the clipboard's total usage in percent
    // and whether the clip may go into the selected patch. Answers nothing for a source that is not
    // the clipboard.
    struct ClipOffer
    {
        int slots = 0;
        float totalUsage = 0.0f;
        bool usable = false;
    };
    using ClipOfferSource = std::function<bool(const SourceDetails&, ClipOffer&)>;

    // maxSlots gives the pedal's largest slot count.
    explicit EffectOverviewComponent(std::function<int()> maxSlots);
    ~EffectOverviewComponent() override;

    // Set once by the owner; without it every drop is refused.
    void setClipOfferSource(ClipOfferSource source) { clipOfferSource = std::move(source); }

    void addEffect(uint32_t id, const juce::Image& icon, uint8_t wide, uint8_t blocked, uint8_t ext, uint8_t empty,
                   int index);
    void clear();
    void moveEffect(uint32_t id, int newIndex);
    void setMode(int newMode);
    int getMode() const { return mode; }
    void addListener(Listener* listener);
    virtual void notifyEffectClicked(uint32_t id);

    int getNumItems() const { return (int)items.size(); }
    const Item& getItem(int index) const { return *items[(size_t)index]; }
    int getItemsX() const { return itemsX; }
    int itemLeft(int index) const;
    int itemRight(int index) const;
    int getRangeStart() const { return rangeStart; }
    int getRangeLength() const { return rangeLength; }
    uint32_t getHoveredId() const { return hoveredId; }
    bool isDropActive() const { return dropActive; }
    uint32_t getDraggedId() const { return draggedId; }
    juce::Component* getDragOverlay() const { return dragOverlay.get(); }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override;
    void paint(juce::Graphics&) override;
    void resized() override {}

    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;
    bool shouldDrawDragImageWhenOver() override { return false; }

private:
    class DragOverlayComp : public juce::Component
    {
    public:
        explicit DragOverlayComp(juce::Image picture) : image(std::move(picture)) {}
        void paint(juce::Graphics& g) override { g.drawImageAt(image, 0, 0); }
        juce::Image image;
    };

    void handleAsyncUpdate() override;
    void changedItems();
    void centreItems();
    int indexOfId(uint32_t id) const;
    int slotsOf(int first, int last) const;
    bool anyBlocked(int first, int last) const;
    uint32_t itemAt(int x, bool contained) const;
    uint32_t gapAt(int x) const;
    void updateHover(juce::Point<int> position, bool buttonDown);
    void updateSelectionRange(uint32_t previousHoveredId);
    void updateRangeRect();
    void dragStep(const juce::MouseEvent&);
    bool isNearRangeEdge(int x) const;
    template <typename Call> void callListeners(Call&& call);

    std::function<int()> maxSlots;
    ClipOfferSource clipOfferSource;

    int mode = normalMode;
    std::vector<std::unique_ptr<Item>> items;
    std::vector<Listener*> listeners;
    std::unique_ptr<DragOverlayComp> dragOverlay;
    bool changed = false;
    uint32_t draggedId = 0;
    uint32_t hoveredId = noGap;
    int grabOffset = 0;
    int dragStartIndex = 0;
    int itemsX = 4;
    int rangeEdge = 0;
    int rangeStart = -1;
    int rangeLength = 0;
    juce::Rectangle<int> rangeRect;
    bool dropActive = false;
    juce::MouseCursor modeCursor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectOverviewComponent)
};
