/*
 * Places the effect list and the effect pool side by side above a 40 pixel footer, and draws the
 * memory gauge and the load progress into that footer. Two sources drive the repaints: a timer
 * that polls the device's write progress, and a device callback that posts a repaint to the
 * message thread. The timer keeps its last answer in shownProgress, and paint draws from that
 * copy, while the memory figures are read from the device at each paint.
 */
#include "ui/EffectPageComponent.h"

#include "ui/PedalyxLookAndFeel.h"

#include <cmath>

namespace
{
const juce::Colour pageColour(26, 30, 36);
const juce::Colour usedColour(33, 145, 175);
const juce::Colour freeColour(30, 97, 134);
const juce::Colour labelColour(225, 248, 254);

constexpr int gaugeWidth = 120;
constexpr int progressBarWidth = 200;
constexpr int progressPollMs = 40;

// A bar of the gauge's colours, its first fraction of the width used.
void drawBar(juce::Graphics& g, int x, int y, int width, double fraction)
{
    // Both widths are cut to whole pixels, so the two parts can end a pixel short of the full
    // width: 120 at a fraction of 0.333 gives 39 and 80.
    const int used = static_cast<int>(width * fraction);
    g.setColour(usedColour);
    g.fillRect(x, y, used, 7);
    g.setColour(freeColour);
    g.fillRect(x + used, y, static_cast<int>((1.0 - fraction) * width), 7);
}
} // namespace

EffectPageComponent::EffectPageComponent(ServerConnection& serverConnection, PX& deviceModel)
    : juce::Component("Effect"), device(deviceModel), effectPool(serverConnection, deviceModel),
      effectList(&effectPool, serverConnection, deviceModel), alive(std::make_shared<std::atomic<bool>>(true))
{
    setOpaque(true);
    addAndMakeVisible(effectList);
    addAndMakeVisible(effectPool);
    // Negative sizes are shares of the total width and positive ones are pixels, in the order
    // minimum, maximum, preferred. The list takes 50 to 90 percent, the bar a fixed 4 pixels and
    // the pool 256 to 360.
    layout.setItemLayout(0, -0.5, -0.9, -0.75);
    layout.setItemLayout(1, 4, 4, 4);
    layout.setItemLayout(2, 256, 360, 256);
    resizerBar = std::make_unique<juce::StretchableLayoutResizerBar>(&layout, 1, true);
    addAndMakeVisible(*resizerBar);

    usedMemoryLabel.setJustificationType(juce::Justification::topLeft);
    usedMemoryLabel.setEditable(false);
    usedMemoryLabel.setColour(juce::Label::textColourId, labelColour);
    usedMemoryLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    usedMemoryLabel.setFont(getAppFont(juce::Font::plain, 13.0f));
    usedMemoryLabel.setBorderSize({});
    addAndMakeVisible(usedMemoryLabel);

    device.addListener(this);
    startTimer(progressPollMs);
}

EffectPageComponent::~EffectPageComponent()
{
    // Cleared first, so that a repaint still waiting in the message queue finds the flag down and
    // leaves the destroyed page alone.
    alive->store(false);
    stopTimer();
    device.removeListener(this);
}

double EffectPageComponent::usedFraction(uint32_t freeBytes, uint32_t totalBytes)
{
    if (totalBytes == 0)
        return 0.0;
    // 25 free bytes of 100 give 0.75. More free than total bytes would give a negative share,
    // which the limit turns into 0.
    return juce::jlimit(0.0, 1.0, 1.0 - static_cast<double>(freeBytes) / static_cast<double>(totalBytes));
}

int EffectPageComponent::usedPercent(double used)
{
    // A share of 0.125 is 12.5 percent and shows as 12.
    return static_cast<int>(std::nearbyint(100.0 * used));
}

void EffectPageComponent::paint(juce::Graphics& g)
{
    g.fillAll(pageColour);

    double used = 0.0;
    if (device.isConnected())
        used = usedFraction(device.getFsFreeBytes(), device.getFsTotalBytes());
    if (std::isnan(used))
        return;

    // Children paint after their parent, so the label shows this text in the same pass. No
    // notification is sent, since nobody edited it.
    usedMemoryLabel.setText(juce::translate("Used Memory") + " " + juce::String(usedPercent(used)) + "%",
                            juce::dontSendNotification);
    drawBar(g, usedMemoryLabel.getX(), usedMemoryLabel.getBottom() + 4, gaugeWidth, used);

    if (shownProgress.active)
        paintProgress(g);
}

juce::Rectangle<int> EffectPageComponent::getProgressArea() const
{
    // The width is the name column, a gap, the bar and room for the figures, 516 pixels in all. It
    // has to cover whatever paintProgress draws, because the timer repaints no more than this
    // area.
    return {16, getHeight() - 38, 80 + 16 + progressBarWidth + 220, 34};
}

void EffectPageComponent::paintProgress(juce::Graphics& g)
{
    const auto area = getProgressArea();
    const auto& p = shownProgress;
    const double module = p.bytesTotal == 0 ? 0.0 : juce::jlimit(0.0, 1.0, (double)p.bytesSent / (double)p.bytesTotal);
    // The running module counts by its own share: index 1 of 4 with half its bytes sent gives 1.5
    // / 4 = 0.375, which fills 75 of the bar's 200 pixels.
    const double overall =
        p.moduleCount == 0 ? 0.0 : juce::jlimit(0.0, 1.0, ((double)p.moduleIndex + module) / (double)p.moduleCount);

    g.setFont(getAppFont(juce::Font::plain, 13.0f));
    g.setColour(labelColour);
    const int textWidth = 80;
    const int barX = area.getX() + textWidth + 16;
    const auto name = juce::String::fromUTF8(p.moduleName.c_str());
    g.drawText(name, area.getX(), area.getY(), textWidth, 14, juce::Justification::centredLeft, true);
    drawBar(g, barX, area.getY() + 4, progressBarWidth, module);
    g.drawText(juce::String(static_cast<int>(module * 100.0)) + "%", barX + progressBarWidth + 8, area.getY(), 200, 14,
               juce::Justification::centredLeft, false);

    g.drawText(juce::translate("Load to Device"), area.getX(), area.getY() + 18, textWidth, 14,
               juce::Justification::centredLeft, true);
    drawBar(g, barX, area.getY() + 22, progressBarWidth, overall);
    // The index counts from 0, so module 1 of 4 reads "2 / 4".
    g.drawText(juce::String(static_cast<int>(p.moduleIndex) + 1) + " / " +
                   juce::String(static_cast<int>(p.moduleCount)),
               barX + progressBarWidth + 8, area.getY() + 18, 200, 14, juce::Justification::centredLeft, false);
}

void EffectPageComponent::timerCallback()
{
    const auto progress = device.getVxmWriteProgress();
    // The comparison keeps an idle page from being repainted at every poll. The end of a load
    // counts as a change too, and that last repaint wipes the bars.
    const bool changed = progress.active != shownProgress.active || progress.moduleIndex != shownProgress.moduleIndex ||
                         progress.moduleCount != shownProgress.moduleCount ||
                         progress.bytesSent != shownProgress.bytesSent ||
                         progress.bytesTotal != shownProgress.bytesTotal;
    if (!changed)
        return;
    shownProgress = progress;
    repaint(getProgressArea());
}

void EffectPageComponent::resized()
{
    // The order must match the item numbers given to the layout in the constructor: 0 list, 1 bar,
    // 2 pool.
    juce::Component* items[] = {&effectList, resizerBar.get(), &effectPool};
    layout.layOutComponents(items, 3, 0, 0, getWidth(), getHeight() - 40, false, true);
    usedMemoryLabel.setBounds(getWidth() - 150, getHeight() - 32, 120, 13);
}

void EffectPageComponent::deviceStateChanged()
{
    const auto state = device.getState();
    if (state != DeviceState::Connected && state != DeviceState::Disconnected)
        return;
    // The lambda holds its own share of the flag, so the flag can still be read after the page is
    // gone. It must be tested before anything of the page is touched.
    juce::MessageManager::callAsync(
        [this, alive = alive]
        {
            if (alive->load())
                repaint();
        });
}
