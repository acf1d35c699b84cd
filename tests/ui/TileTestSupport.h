#pragma once

#include "standins/PedalPatchBlock.h"
#include "standins/PedalSetup.h"
#include "tests/devicemodel/EditingFixture.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/EffectPedalComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tiletest
{
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

// A synthesized mouse event of the main mouse source on the component, as its own handlers get it.
inline juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position,
                                juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                                std::optional<juce::Point<float>> downPosition = std::nullopt, int clicks = 1,
                                bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now,
                            downPosition.value_or(position), now, clicks, dragged);
}

inline juce::Point<float> centreOf(const juce::Component& component)
{
    return component.getLocalBounds().getCentre().toFloat();
}

// Presses, drags in steps and releases, through the component's own handlers.
inline void drag(juce::Component& component, juce::Point<float> offset, int steps)
{
    const auto start = centreOf(component);
    component.mouseDown(mouseAt(component, start));
    for (int i = 1; i <= steps; ++i)
        component.mouseDrag(mouseAt(component, start + offset * (static_cast<float>(i) / static_cast<float>(steps)),
                                    juce::ModifierKeys::leftButtonModifier, start, 1, true));
    component.mouseUp(mouseAt(component, start + offset, juce::ModifierKeys(), start, 1, true));
}

inline void click(juce::Component& component, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto at = centreOf(component);
    component.mouseDown(mouseAt(component, at, modifiers));
    component.mouseUp(mouseAt(component, at, modifiers, at));
}

// The list's own row component of a row that is on screen (the list box hands out only custom ones).
inline juce::Component* rowComponent(juce::ListBox& list, int row)
{
    list.scrollToEnsureRowIsOnscreen(row);
    auto* content = list.getViewport()->getViewedComponent();
    const auto centre = list.getRowPosition(row, true).getCentre();
    auto* found = content->getComponentAt(content->getLocalPoint(&list, centre));
    return found == content ? nullptr : found;
}

using editingtest::anyParamMessage;
using editingtest::paramMessage;

inline juce::File artefactFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile("test-artefacts");
}

inline void saveArtefact(const juce::Image& image, const juce::String& fileName)
{
    const auto folder = artefactFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile(fileName);
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat().writeImageToStream(image, stream);
}

// The tiles of the device model's selected patch side by side, refreshed the way the editor page does:
// every notification that the patch or its display texts changed re-reads the selected patch on the
// message thread, while the row lives.
class TileRow : public juce::Component, public PedalyxDeviceDelegate
{
public:
    static constexpr int tileWidth = 240;

    explicit TileRow(PX& deviceModel) : device(deviceModel)
    {
        rebuild();
        device.addListener(this);
    }

    ~TileRow() override
    {
        alive->store(false);
        device.removeListener(this);
    }

    void rebuild()
    {
        tiles.clear();
        const auto selected = device.getSelectedPatch();
        if (selected == nullptr)
            return;
        DevicePatch patch = *selected;
        for (size_t i = 0; i < patch.slots.size(); ++i)
        {
            const int slot = patch.effectIndexToSlot(static_cast<uint8_t>(i));
            const bool twoSlots = patch.slots[i].extraSlot != 0;
            tiles.push_back(
                std::make_unique<EffectPedalComponent>(device, patch, static_cast<int>(i), slot, twoSlots ? 1 : 0));
            if (twoSlots)
                tiles.push_back(
                    std::make_unique<EffectPedalComponent>(device, patch, static_cast<int>(i), slot + 1, 2));
        }
        for (auto& tile : tiles)
            addAndMakeVisible(*tile);
        setSize(std::max<int>(1, static_cast<int>(tiles.size())) * tileWidth, EffectPedalComponent::unitHeight);
        resized();
    }

    void refresh()
    {
        const auto selected = device.getSelectedPatch();
        if (selected == nullptr)
            return;
        DevicePatch patch = *selected;
        for (auto& tile : tiles)
        {
            tile->setPatch(&patch);
            tile->updateKnobs();
        }
        ++refreshes;
    }

    void resized() override
    {
        for (size_t i = 0; i < tiles.size(); ++i)
            tiles[i]->setBounds(static_cast<int>(i) * tileWidth, 0, tileWidth, EffectPedalComponent::unitHeight);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(26, 30, 36)); }

    void displayParamsChanged(DevicePatch*) override { post(); }
    void patchParamChanged(uint32_t) override { post(); }
    void editingPatchChanged() override { post(); }

    EffectPedalComponent& tile(size_t i) { return *tiles.at(i); }
    size_t size() const { return tiles.size(); }
    std::atomic<int> refreshes{0};

private:
    void post()
    {
        juce::MessageManager::callAsync(
            [this, alive = alive]
            {
                if (alive->load())
                    refresh();
            });
    }

    PX& device;
    std::vector<std::unique_ptr<EffectPedalComponent>> tiles;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

// A device model without a pedal behind it, whose data the test sets, under the application's look.
class ModelTest : public uitest::LookAndFeelTest
{
protected:
    ModelTest() : device(testkit::modelOptions(backend)) {}
    ~ModelTest() override { device.Stop(); }

    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>(PX::portName);
    testkit::ModelUnderTest device;
};

// The pedal's patch at index replaced before the connection (and its edit buffer, when it is selected).
inline void putPatch(PedalState& state, uint32_t index, const standins::PatchDescription& description)
{
    state.patches.at(index) = editingtest::bytesOf(standins::buildPatchBlock(description));
    state.patches[index].resize(state.layout.patchDataSize, 0);
    if (index == state.selectedIndex)
        state.editBuffer = state.patches[index];
}

// The shell's pedal and device model, connected for real and in the editor, with the selected patch's
// display texts read.
class ConnectedTest : public shelltest::ShellTest
{
protected:
    // Replaces the pedal's memory before the connection.
    void setPedal(PedalState state) { pedal.setState(std::move(state)); }

    void connectAndEdit()
    {
        device.Initialize();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 10000));
        device.EnterEditorPage();
        ASSERT_TRUE(device.isEditorMode());
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !device.getDisplayTableCopy().empty(); }, 3000));
        backend->waitUntilIdle();
        settle();
        pedal.clearReceived();
    }

    // Keeps the command worker busy for a while: a global-data request whose reply the pedal holds back.
    void holdWorker(int ms)
    {
        pedal.addFault(SimulatedPedal::Fault::delayingReplies(pedalwire::commandRequest({0x64, 0x0A}), ms));
        device.sendCommandAsync(CommandRequest(PXCommandId::fxGlobalData));
        ASSERT_TRUE(pedal.waitForMessage(pedalwire::commandRequest({0x64, 0x0A})).has_value());
    }

    std::vector<MidiBytes> receivedMatching(const MessagePattern& pattern) const
    {
        std::vector<MidiBytes> matching;
        for (const auto& m : pedal.getReceived())
            if (pattern.matches(m))
                matching.push_back(m);
        return matching;
    }

    standins::PatchFixture pedalEditBuffer() const
    {
        auto fixture = pedalpatch::parseBlock(pedal.getState().editBuffer);
        EXPECT_TRUE(fixture.has_value());
        return fixture.value_or(standins::PatchFixture{});
    }
};
} // namespace tiletest
