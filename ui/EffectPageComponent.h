#pragma once

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "ui/EffectListComponent.h"
#include "ui/EffectPoolComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The Effect page: the pedal's modules beside the catalogue's pool, with a resizer bar between them,
// the "Used Memory" gauge of the pedal's flash and, while modules go to the pedal, how far each and
// the whole load have come.
class EffectPageComponent : public juce::Component,
                            public juce::DragAndDropContainer,
                            public PedalyxDeviceDelegate,
                            private juce::Timer
{
public:
    EffectPageComponent(ServerConnection& server, PX& device);
    ~EffectPageComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void deviceStateChanged() override;

    // The share of the flash in use, within [0, 1]; 0 without a total.
    static double usedFraction(uint32_t freeBytes, uint32_t totalBytes);
    // 100 x used to the nearest integer, an exact half to the even neighbour.
    static int usedPercent(double used);

    EffectListComponent& getEffectList() { return effectList; }
    EffectPoolComponent& getEffectPool() { return effectPool; }
    juce::Label& getUsedMemoryLabel() { return usedMemoryLabel; }
    // The load progress the page shows now; inactive when none.
    const VxmWriteProgress& getShownProgress() const { return shownProgress; }
    // Where the progress is drawn while a load runs.
    juce::Rectangle<int> getProgressArea() const;

private:
    void timerCallback() override;
    void paintProgress(juce::Graphics&);

    PX& device;
    EffectPoolComponent effectPool;
    EffectListComponent effectList;
    juce::StretchableLayoutManager layout;
    std::unique_ptr<juce::StretchableLayoutResizerBar> resizerBar;
    juce::Label usedMemoryLabel;
    VxmWriteProgress shownProgress;

    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectPageComponent)
};
