#pragma once

#include "devicemodel/PX.h"
#include "ui/ClipboardComponent.h"
#include "ui/EffectOverviewComponent.h"
#include "ui/EffectPedalComponent.h"
#include "ui/PatchListComponent.h"
#include "ui/TQImageButton.h"
#include "ui/TunerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The Editor page: the patch the pedal plays, with its number and name, the processor usage, the mode
// buttons ADD, DELETE and CLIP, the effect chain strip (or the tuner in its place), SAVE, TAP and TUNER,
// the tempo and the level knob, one tile per effect slot, and at the bottom the pedal's patch list
// beside the clipboard. It rebuilds itself from the device model and follows the pedal's notifications,
// each handed to the message thread and run only while the page lives.
class EditorPageComponent : public juce::Component,
                            public juce::Button::Listener,
                            public juce::Label::Listener,
                            public juce::Slider::Listener,
                            public juce::ChangeListener,
                            public juce::DragAndDropContainer,
                            public EffectOverviewComponent::Listener,
                            public PedalyxDeviceDelegate,
                            public juce::Timer
{
public:
    // A TAP button that keeps the time of the press that triggered it.
    class TapButton : public TQImageButton
    {
    public:
        using TQImageButton::TQImageButton;
        void mouseDown(const juce::MouseEvent& e) override
        {
            pressTime = e.eventTime.toMilliseconds();
            TQImageButton::mouseDown(e);
        }
        // The press time when a press triggered it, else the clock's time.
        juce::int64 takePressTime()
        {
            const auto t = pressTime;
            pressTime = 0;
            return t != 0 ? t : juce::Time::currentTimeMillis();
        }

    private:
        juce::int64 pressTime = 0;
    };

    explicit EditorPageComponent(PX& device);
    ~EditorPageComponent() override;

    void selectCurrentPatch(bool keepClicked);
    void clearPatchSelection();

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;

    void buttonClicked(juce::Button*) override;
    void labelTextChanged(juce::Label*) override;
    void editorShown(juce::Label*, juce::TextEditor&) override;
    void editorHidden(juce::Label*, juce::TextEditor&) override {}
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&, juce::StringArray& files,
                                              bool& canMoveFiles) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void overviewChanged(EffectOverviewComponent*) override {}
    void effectClicked(uint32_t id) override;
    void rangeSelected(int first, int end) override;
    void clipDropped(int index, uint32_t id, EffectOverviewComponent::Item*) override;
    void effectMoved(EffectOverviewComponent*, int from, int to) override;

    void deviceStateChanged() override;
    void editingPatchChanged() override;
    void displayParamsChanged(DevicePatch* patch) override;
    void patchParamChanged(uint32_t kind) override;
    void patchListChanged() override;
    void tunerChanged(int change) override;

    void updateFromDevice();
    void updateSaveButton();
    void showTuner(bool show);
    void cancelEditMode();

    // The first tile's x and the tile width for n tiles on a page w wide.
    static void tileGeometry(int w, int n, int& firstX, int& tileWidth);

    juce::Slider& getLevelKnob() { return levelKnob; }
    PatchListComponent& getPatchList() { return patchList; }
    ClipboardComponent& getClipboard() { return clipboard; }
    EffectOverviewComponent& getOverview() { return overview; }
    TunerComponent& getTuner() { return tuner; }
    const std::vector<EffectPedalComponent*>& getPedals() const { return pedals; }
    TQImageButton& getAddButton() { return addButton; }
    TQImageButton& getDeleteButton() { return deleteButton; }
    TQImageButton& getClipButton() { return clipButton; }
    TQImageButton& getSaveButton() { return saveButton; }
    TapButton& getTapButton() { return tapButton; }
    TQImageButton& getTunerButton() { return tunerButton; }
    juce::Label& getTempoLabel() { return tempoLabel; }
    juce::Label& getNumberLabel() { return numberLabel; }
    juce::Label& getNameLabel() { return nameLabel; }
    juce::Label& getProcessorLabel() { return processorLabel; }
    float getProcessorUsage() const { return processorUsage; }
    bool isSaveShownModified() const { return saveShowsModified; }

private:
    void setupButton(TQImageButton& button, const char* caption, const char* pictures);
    void handleDeviceState(DeviceState state);
    void modesOff();
    std::pair<int, std::vector<uint32_t>> chainOnDevice() const;
    void hideTuner();
    void reactToPatch(const DevicePatch& patch);
    void updatePedals(const DevicePatch& patch);
    bool offerToSaveEdits();
    juce::String tempoText(int value) const;
    template <typename Reaction> void onMessageThread(Reaction&& reaction);
    void showError(const juce::String& message);

    PX& device;

    juce::Slider levelKnob;
    PatchListComponent patchList;
    ClipboardComponent clipboard;
    juce::StretchableLayoutManager layout;
    std::unique_ptr<juce::StretchableLayoutResizerBar> resizerBar;
    std::vector<EffectPedalComponent*> pedals;
    EffectOverviewComponent overview;
    TunerComponent tuner;
    TQImageButton addButton{"ADD"};
    TQImageButton deleteButton{"DELETE"};
    TQImageButton clipButton{"CLIP"};
    TQImageButton saveButton{"SAVE"};
    TapButton tapButton{"TAP"};
    TQImageButton tunerButton{"TUNER"};
    juce::Label tempoLabel;
    juce::Label numberLabel;
    juce::Label nameLabel;
    juce::Label processorLabel;
    juce::int64 lastTapTime = 0;
    float processorUsage = 0.0f;
    // The row and chain the strip shows: a report of them unchanged leaves the user's mode alone.
    std::pair<int, std::vector<uint32_t>> shownChain{-1, {}};
    bool saveShowsModified = false;

    // The newest patch of the display notifications not yet applied to the tiles; a burst of them
    // makes one update on the message thread.
    std::mutex pendingMutex;
    std::unique_ptr<DevicePatch> pendingDisplayPatch;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorPageComponent)
};
