#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The one font factory of the user interface: "Arial" with the given style flags and height, or
// "Arial Unicode MS" while the language is "ja". The language is read at every call.
juce::Font getAppFont(int styleFlags, float height);

// Where getAppFont reads the "language" setting from. The default source answers "<nonexist>" (no
// settings); the application points it at its settings object at start-up.
using AppLanguageSource = std::function<juce::String()>;
void setAppLanguageSource(AppLanguageSource source);
juce::String getAppLanguage();

// The typeface names the user interface asks for ("Arial", "Arial Unicode MS", "Lucida Grande",
// "Times New Roman", "Menlo") are not installed under those names on every system. This gives the
// installed family that stands in for a name, or the name itself when it is installed or unknown.
juce::String resolveTypefaceName(const juce::String& requestedName);

// Paints the placeholder of a page while no pedal is usable. state is the device state's value
// (0 Offline, 1 Loading, 4 Disconnected and 6 Error draw something; the other states nothing).
void drawDeviceStatusMessage(juce::Graphics& g, int width, int height, int state);

// The application's dark look: a colour table and its own drawing of buttons, check boxes, alerts,
// tree-view openers, text-editor outlines, rotary sliders and their text boxes, window title bars and
// their buttons, and table headers.
class PedalyxLookAndFeel : public juce::LookAndFeel_V3
{
public:
    PedalyxLookAndFeel();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOver,
                              bool isDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isMouseOver, bool isDown) override;
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    int getAlertBoxWindowFlags() override;
    void drawTreeviewPlusMinusBox(juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                                  bool isOpen, bool isMouseOver) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int width, int height, int titleSpaceX,
                                    int titleSpaceWidth, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;

    // Every font drawn while this is the default look and feel resolves through resolveTypefaceName; the
    // framework's default sans-serif, serif and monospaced fonts first become the names set here (an empty
    // name keeps the framework's own choice). Set once at start-up: fonts already made keep their face.
    void setDefaultTypefaceNames(const juce::String& sansSerif, const juce::String& serif,
                                 const juce::String& monospaced);
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;

private:
    juce::String defaultSansSerifName, defaultSerifName, defaultMonospacedName;
};

// A title-bar button drawn as a coloured shape.
class PedalyxWindowButton : public juce::Button
{
public:
    PedalyxWindowButton(const juce::String& name, juce::Colour colour, const juce::Path& normalShape,
                        const juce::Path& toggledShape);

    void paintButton(juce::Graphics&, bool isMouseOver, bool isDown) override;

private:
    juce::Colour colour;
    juce::Path normalShape;
    juce::Path toggledShape;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PedalyxWindowButton)
};
