/*
 * Gives the program its look: colours, fonts, and the drawing of buttons, editors, knobs, title
 * bars and table headers. Font choice runs in two stages: getAppFont picks a typeface name from
 * the current language, and getTypefaceForFont later swaps that name for an installed family when
 * the framework needs the real typeface. The language comes from a replaceable callback shared
 * under a lock, so it has to be installed before fonts are chosen for the right language. Window
 * buttons are created here with unscaled shapes, which PedalyxWindowButton fits to its own size
 * when painting.
 */
#include "ui/PedalyxLookAndFeel.h"

#include "ui/Pictures.h"

#include <mutex>

namespace
{
// Reported while no source is installed; as it differs from "ja", getAppFont then uses Arial.
constexpr const char* missingLanguage = "<nonexist>";

std::mutex languageSourceLock;

// A static inside the function is built on first use, so callers do not depend on the order in
// which other statics are initialised. Callers hold languageSourceLock while using the reference.
AppLanguageSource& languageSource()
{
    static AppLanguageSource source;
    return source;
}

// The installed families, listed once: the font folders do not change while the program runs.
const juce::StringArray& installedFamilies()
{
    static const juce::StringArray families = juce::Font::findAllTypefaceNames();
    return families;
}

// The candidate lists are only views of arrays. Brace-initialising the table at namespace scope
// keeps those arrays alive for the whole run; an entry built and copied some other way could be
// left pointing at a dead array.
struct TypefaceStandIn
{
    const char* requested;
    std::initializer_list<const char*> candidates;
};

// Metric-compatible or closest families from the distribution's font packages, best first.
const TypefaceStandIn typefaceStandIns[] = {
    {"Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
    {"Arial Unicode MS", {"Noto Sans CJK JP", "Noto Sans JP", "Droid Sans Fallback", "DejaVu Sans"}},
    {"Lucida Grande", {"DejaVu Sans", "Liberation Sans"}},
    {"Times New Roman", {"Liberation Serif", "Tinos", "DejaVu Serif"}},
    {"Menlo", {"DejaVu Sans Mono", "Liberation Mono", "Cousine"}},
};

const juce::Colour pageTextColour(166, 166, 166);
} // namespace

//==============================================================================
void setAppLanguageSource(AppLanguageSource source)
{
    const std::lock_guard<std::mutex> guard(languageSourceLock);
    languageSource() = std::move(source);
}

juce::String getAppLanguage()
{
    // The callback is copied under the lock but called after it is released. The mutex is not
    // recursive, so a source that itself called setAppLanguageSource or getAppLanguage would
    // otherwise block for ever.
    AppLanguageSource source;
    {
        const std::lock_guard<std::mutex> guard(languageSourceLock);
        source = languageSource();
    }
    return source ? source() : juce::String(missingLanguage);
}

juce::Font getAppFont(int styleFlags, float height)
{
    const char* typeface = getAppLanguage() == "ja" ? "Arial Unicode MS" : "Arial";
    return juce::Font(typeface, height, styleFlags);
}

// An installed family wins under its own name; otherwise the first installed candidate does.
// "Menlo" on a system with just Liberation Mono and Cousine gives "Liberation Mono". When nothing
// matches, the name comes back unchanged and the framework does its own substitution. The
// comparison is case-sensitive.
juce::String resolveTypefaceName(const juce::String& requestedName)
{
    const auto& families = installedFamilies();
    if (families.contains(requestedName))
        return requestedName;

    for (const auto& standIn : typefaceStandIns)
    {
        if (requestedName != standIn.requested)
            continue;
        for (const char* candidate : standIn.candidates)
            if (families.contains(candidate))
                return candidate;
    }
    return requestedName;
}

void drawDeviceStatusMessage(juce::Graphics& g, int width, int height, int state)
{
    // The states that have a message. For any other value the font and colour are set but nothing
    // is drawn.
    constexpr int offline = 0, loading = 1, disconnected = 4, error = 6;

    // Centres a block of at most 720 pixels and leaves 120 at its left for the picture. A width of
    // 1000 gives off 140, x 260 and w 740; a width of 600 gives off 0, x 120 and w 480.
    const int off = (width - juce::jmin(width, 720)) / 2;
    const int x = off + 120;
    const int w = width - x;
    const int y = height / 2 - 40;

    g.setFont(getAppFont(juce::Font::bold, 32.0f));
    g.setColour(pageTextColour);

    auto drawLine = [&g](const juce::String& text, int lineX, int lineY, int lineW, int lineH)
    { g.drawText(text, lineX, lineY, lineW, lineH, juce::Justification::topLeft, true); };

    if (state == offline || state == disconnected)
    {
        drawLine(juce::translate("No Device Found"), x, y, w, 60);
        g.setFont(getAppFont(juce::Font::bold, 16.0f));
        drawLine(juce::translate(
                     "1. Please check that a compatible DORQ device is connected to this computer via USB cable."),
                 x, height / 2, w, 20);
        drawLine(juce::translate("2. Please turn the DORQ device OFF and then ON"), x, height / 2 + 25, w, 20);
        const auto picture = getPicture("no_device");
        // The picture is drawn at half its pixel size, in the column left free beside the text.
        g.drawImage(picture, off, height / 2 - 50, picture.getWidth() / 2, picture.getHeight() / 2, 0, 0,
                    picture.getWidth(), picture.getHeight());
    }
    else if (state == loading)
    {
        drawLine(juce::translate("Device Found, Loading..."), x, y, w, 60);
    }
    else if (state == error)
    {
        drawLine(juce::translate("Error"), x, y, w, 60);
    }
}

//==============================================================================
PedalyxLookAndFeel::PedalyxLookAndFeel()
{
    using juce::Colour;
    // The ids belong to different enums, hence the plain int in the pair. Ids that are not listed
    // keep the colours of the base look and feel.
    const std::pair<int, Colour> colours[] = {
        {juce::PopupMenu::backgroundColourId, Colour(28, 32, 38)},
        {juce::PopupMenu::textColourId, Colour(223, 248, 255)},
        {juce::PopupMenu::highlightedTextColourId, Colour(223, 248, 255)},
        {juce::PopupMenu::highlightedBackgroundColourId, Colour(54, 66, 88)},
        {juce::TextEditor::backgroundColourId, Colour(28, 32, 38)},
        {juce::TextEditor::outlineColourId, Colour(54, 66, 80)},
        {juce::TextEditor::textColourId, Colour(255, 255, 255)},
        {juce::TextEditor::highlightColourId, Colour(212, 236, 243)},
        {juce::TextEditor::highlightedTextColourId, Colour(0, 0, 0)},
        {juce::TextEditor::focusedOutlineColourId, Colour(247, 170, 103)},
        {juce::CaretComponent::caretColourId, Colour(140, 140, 140)},
        {juce::TextButton::buttonColourId, Colour(40, 47, 57)},
        {juce::TextButton::textColourOffId, Colour(212, 236, 243)},
        {juce::ComboBox::buttonColourId, Colour(40, 47, 57)},
        {juce::ComboBox::textColourId, Colour(140, 140, 140)},
        {juce::ComboBox::arrowColourId, Colour(140, 140, 140)},
        {juce::ComboBox::outlineColourId, Colour(92, 92, 92)},
        {juce::AlertWindow::backgroundColourId, Colour(28, 32, 38)},
        {juce::AlertWindow::textColourId, Colour(212, 236, 243)},
        {juce::AlertWindow::outlineColourId, Colour(54, 66, 80)},
        {juce::DocumentWindow::textColourId, Colour(212, 236, 243)},
        {juce::ResizableWindow::backgroundColourId, Colour(28, 32, 38)},
        {juce::ProgressBar::backgroundColourId, Colour(40, 47, 57)},
        {juce::ProgressBar::foregroundColourId, Colour(140, 140, 140)},
        {juce::BubbleComponent::backgroundColourId, Colour(61, 82, 125)},
        {juce::TooltipWindow::textColourId, Colour(230, 250, 255)},
        {juce::ListBox::backgroundColourId, Colour(40, 47, 57)},
        {juce::Slider::rotarySliderFillColourId, Colour(143, 159, 167)},
        {juce::Slider::rotarySliderOutlineColourId, Colour(143, 159, 167)},
    };
    for (const auto& [id, colour] : colours)
        setColour(id, colour);
}

void PedalyxLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool isMouseOver, bool isDown)
{
    // A transparent background colour is the way to get a button with no frame at all.
    if (backgroundColour.isTransparent())
        return;

    auto colour = backgroundColour;
    // The pressed shade appears only while the mouse is over the button. Otherwise hovering moves
    // the colour away from its own end of the scale: the default button colour, with brightness
    // 57/255, gets lighter, while one above 0.5 gets darker.
    if (isMouseOver)
    {
        if (isDown)
            colour = colour.brighter(0.4f);
        else
            colour = colour.getBrightness() > 0.5f ? colour.darker(0.1f) : colour.brighter(0.1f);
    }

    const int width = button.getWidth(), height = button.getHeight();
    // The smaller of the two rounded tenths, so flat buttons keep tight corners: 100 by 24 gives
    // 10 and 2, and the radius is 2. Only the outline is drawn; the inside shows what lies
    // beneath.
    const auto corner =
        (float)juce::jmin(juce::roundToInt(0.1f * (float)width), juce::roundToInt(0.1f * (float)height));
    g.setColour(colour);
    g.drawRoundedRectangle(2.0f, 2.0f, (float)(width - 4), (float)(height - 4), corner, 2.0f);
}

void PedalyxLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto tick = getPicture(button.getToggleState() ? "tick_on" : "tick_off");
    g.drawImage(tick, 4, 4, tick.getWidth() / 2, tick.getHeight() / 2, 0, 0, tick.getWidth(), tick.getHeight());

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    // The text height follows the button up to a limit of 15: a height of 16 gives 12, a height of
    // 24 would give 18 and is cut to 15.
    g.setFont(g.getCurrentFont().withHeight(juce::jmin(0.75f * (float)button.getHeight(), 15.0f)));
    // Has to follow setColour, which would replace the faded colour. The tick is already drawn by
    // now, so only the text fades.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    g.drawFittedText(button.getButtonText(), 28, 0, button.getWidth() - 30, button.getHeight(),
                     juce::Justification::centredLeft, 10, 0.0f);
}

void PedalyxLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                      juce::TextLayout& textLayout)
{
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    // The band along the top stands in for a title bar; the text is laid over it and the
    // background last.
    g.fillRect(0, 0, alert.getWidth(), 30);
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    textLayout.draw(g, textArea.toFloat());
}

int PedalyxLookAndFeel::getAlertBoxWindowFlags()
{
    // No title-bar flag is given, so the system adds no title bar and the band from drawAlertBox
    // is what the user sees.
    return juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow;
}

void PedalyxLookAndFeel::drawTreeviewPlusMinusBox(juce::Graphics& g, const juce::Rectangle<float>& area,
                                                  juce::Colour backgroundColour, bool isOpen, bool isMouseOver)
{
    // The triangle is laid out in a unit square, pointing down when open and right when closed,
    // then scaled to the box.
    juce::Path triangle;
    if (isOpen)
        triangle.addTriangle(0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        triangle.addTriangle(0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    // Leaves a margin of 6 on each side, so a 20 by 20 area holds an 8 by 8 box. The lower limit
    // of 0 keeps areas under 12 from giving a negative size.
    const juce::Rectangle<float> into(area.getX() + 6.0f, area.getY() + 6.0f, juce::jmax(area.getWidth() - 12.0f, 0.0f),
                                      juce::jmax(area.getHeight() - 12.0f, 0.0f));
    g.setColour(backgroundColour.withAlpha(isMouseOver ? 0.7f : 0.5f));
    g.fillPath(triangle, triangle.getTransformToScaleToFit(into, true));
}

void PedalyxLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (editor.isEnabled())
    {
        // Focus in a child of the editor counts too. A read-only editor keeps the plain outline
        // even when focused, as typing in it has no effect.
        const bool focused = editor.hasKeyboardFocus(true) && !editor.isReadOnly();
        g.setColour(
            editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    }
    else
    {
        // A disabled editor keeps its outline, faded.
        g.setColour(editor.findColour(juce::TextEditor::outlineColourId).withMultipliedAlpha(0.5f));
    }
    g.drawRect(0, 0, width, height, 2);
}

void PedalyxLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                          juce::Slider& slider)
{
    // The face tells the user whether a double click returns the knob to a set value.
    const auto face = getPicture(slider.isDoubleClickReturnEnabled() ? "knob_face_return" : "knob_face");
    g.drawImageWithin(face, x, y, width, height, juce::RectanglePlacement::centred);

    if (!slider.isEnabled())
        g.setColour(juce::Colour(128, 128, 128).withAlpha((juce::uint8)0x80));
    else
        g.setColour(slider.findColour(juce::Slider::rotarySliderFillColourId)
                        .withAlpha(slider.isMouseOverOrDragging() ? 1.0f : 0.7f));

    // Sizes are relative to a knob 54 high. At 54 by 54, t is 1 and the pointer runs from 2 to
    // 10.8 above the centre; at 27 by 27 it runs from 1 to 5.4.
    const float t = (float)height / 54.0f;
    // Linear between the two end angles, so a position of 0.5 lies exactly midway.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    juce::Path pointer;
    // Built around the origin pointing up, so that the rotation turns it about the knob's centre;
    // the move into place must come after the rotation. The segment is already an outline 2t thick
    // and is stroked with another 2t, which makes the pointer about 4t wide.
    pointer.addLineSegment(juce::Line<float>(0.0f, -2.0f * t, 0.0f, (float)juce::jmin(width, height) / -5.0f),
                           2.0f * t);
    g.strokePath(pointer, juce::PathStrokeType(2.0f * t),
                 juce::AffineTransform::rotation(angle).translated((float)x + (float)width / 2.0f,
                                                                   (float)y + (float)height / 2.0f));
}

juce::Label* PedalyxLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    // The slider that asks for the label takes ownership of it.
    auto* label = new juce::Label();
    if (slider.getSliderStyle() == juce::Slider::LinearBarVertical)
    {
        // In a vertical bar the number grows with the slider up to 28: a height of 20 gives 18, a
        // height of 40 gives 28.
        label->setFont(getAppFont(juce::Font::plain, juce::jmin(0.9f * (float)slider.getHeight(), 28.0f)));
        label->setJustificationType(juce::Justification::centredRight);
    }
    else
    {
        label->setFont(getAppFont(juce::Font::plain, 13.0f));
        label->setJustificationType(juce::Justification::centredTop);
    }

    // Only a colour set on the slider itself counts here; one set in the look and feel does not
    // replace the default grey-blue.
    const auto textColour = slider.isColourSpecified(juce::Label::textColourId)
                                ? slider.findColour(juce::Label::textColourId)
                                : juce::Colour(169, 187, 203);
    label->setKeyboardType(juce::TextInputTarget::decimalKeyboard);
    label->setColour(juce::Label::textColourId, textColour);
    // The TextEditor colours are set on the label because it hands them to the editor it opens for
    // typing. Without them, editing would show the framed box of an ordinary text editor.
    label->setColour(juce::TextEditor::textColourId, textColour);
    for (int id : {(int)juce::Label::backgroundColourId, (int)juce::Label::outlineColourId,
                   (int)juce::TextEditor::backgroundColourId, (int)juce::TextEditor::outlineColourId,
                   (int)juce::TextEditor::focusedOutlineColourId})
        label->setColour(id, juce::Colours::transparentBlack);
    return label;
}

void PedalyxLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int width,
                                                    int height, int titleSpaceX, int titleSpaceWidth,
                                                    const juce::Image* icon, bool drawTitleTextOnLeft)
{
    if (width * height == 0)
        return;

    const bool isActive = window.isActiveWindow();
    g.fillAll(juce::Colour(54, 66, 80));

    const auto font = getAppFont(juce::Font::bold, 14.0f);
    g.setFont(font);

    int textW = font.getStringWidth(window.getName());
    int iconW = 0, iconH = 0;
    if (icon != nullptr)
    {
        iconH = (int)font.getHeight();
        // Scales the icon to the height of the title font, keeping its proportions, and adds a gap
        // of 4: a 32 by 32 icon with a font height of 14 takes 18.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    textW = juce::jmin(titleSpaceWidth, textW + iconW);
    // Centres on the whole window, not on the title space, then pulls the text back if it runs
    // past the end of that space. With width 400, space from 8 to 328 and a title 300 wide, 50
    // would end at 350, so the text starts at 28.
    int textX = drawTitleTextOnLeft ? titleSpaceX : juce::jmax(titleSpaceX, (width - textW) / 2);
    if (textX + textW > titleSpaceX + titleSpaceWidth)
        textX = titleSpaceX + titleSpaceWidth - textW;

    if (icon != nullptr)
    {
        g.setOpacity(isActive ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, textX, (height - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        textX += iconW;
        textW -= iconW;
    }

    // Setting the colour also ends the reduced opacity used for an inactive window's icon, so the
    // title text is drawn alike in both states.
    g.setColour(window.findColour(juce::DocumentWindow::textColourId));
    g.drawText(window.getName(), textX, 0, textW, height, juce::Justification::centredLeft, true);
}

juce::Button* PedalyxLookAndFeel::createDocumentWindowButton(int buttonType)
{
    // The shapes use any convenient units, since paintButton scales them to fit. The caller owns
    // the returned button; an unknown type gives null.
    juce::Path shape;
    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        shape.addLineSegment({0.0f, 0.5f, 1.0f, 0.5f}, 0.25f);
        return new PedalyxWindowButton("minimise", juce::Colour(170, 136, 17), shape, shape);
    }
    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        shape.addLineSegment({0.5f, 0.0f, 0.5f, 1.0f}, 0.25f);
        shape.addLineSegment({0.0f, 0.5f, 1.0f, 0.5f}, 0.25f);

        // Two overlapping windows: an open outline for the one behind, broken off where the square
        // in front covers it.
        juce::Path restore;
        restore.startNewSubPath(45.0f, 100.0f);
        restore.lineTo(0.0f, 100.0f);
        restore.lineTo(0.0f, 0.0f);
        restore.lineTo(100.0f, 0.0f);
        restore.lineTo(100.0f, 45.0f);
        restore.addRectangle(45.0f, 45.0f, 100.0f, 100.0f);
        // paintButton fills its shapes, so the lines must first be turned into a filled outline.
        juce::PathStrokeType(30.0f).createStrokedPath(restore, restore);
        return new PedalyxWindowButton("maximise", juce::Colour(17, 153, 17), shape, restore);
    }
    if (buttonType == juce::DocumentWindow::closeButton)
    {
        shape.addLineSegment({0.0f, 0.0f, 1.0f, 1.0f}, 0.35f);
        shape.addLineSegment({1.0f, 0.0f, 0.0f, 1.0f}, 0.35f);
        return new PedalyxWindowButton("close", juce::Colour(221, 17, 0), shape, shape);
    }
    return nullptr;
}

void PedalyxLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto area = header.getLocalBounds();
    g.setColour(juce::Colour(54, 66, 79));
    g.fillRect(area);

    g.setColour(juce::Colour(40, 47, 57));
    // Draws the line under the header and, in the loop, the gap at the right of each visible
    // column. The jmin calls keep the strips inside a header or column smaller than they are.
    g.fillRect(area.withTop(area.getBottom() - juce::jmin(area.getHeight(), 5)));
    for (int i = header.getNumColumns(true); --i >= 0;)
    {
        auto column = header.getColumnPosition(i);
        g.fillRect(column.removeFromRight(juce::jmin(column.getWidth(), 4)));
    }
}

void PedalyxLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&,
                                               const juce::String& columnName, int, int width, int height,
                                               bool isMouseOver, bool, int columnFlags)
{
    // Takes 4 off each side, the right one being the column gap from drawTableHeaderBackground: in
    // a column 100 wide the text gets 92, from 4 to 96.
    int w = juce::jmax(width - 8, 0);
    const int h = juce::jmax(height - 2, 0);

    const bool sortedForwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool sorted = sortedForwards || (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    const bool sortable = (columnFlags & juce::TableHeaderComponent::sortable) != 0;
    if (sorted || (sortable && isMouseOver))
    {
        // The arrow takes its room from the right before the title is placed. At 100 by 30, a is
        // 15, the arrow box starts at 77 and is 7 wide, and 77 is left for the title.
        const int a = juce::jmin(height / 2, w);
        juce::Path arrow;
        // Forwards points up, anything else down, so a sortable column that is not sorted yet
        // shows the downward arrow while the mouse is over it.
        arrow.addTriangle(0.0f, 0.0f, 0.5f, sortedForwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        const juce::Rectangle<float> into((float)(w - a), 4.0f, (float)juce::jmax(a - 8, 0),
                                          (float)juce::jmax(h - 8, 0));
        g.setColour(juce::Colour(128, 128, 128));
        g.fillPath(arrow, arrow.getTransformToScaleToFit(into, true));
        w -= a;
    }

    // Matched by the exact title, so a column under any other title, a translated one included,
    // gets text. Coming after the arrow, the star still shows the sort order beside it.
    if (columnName == "Fav")
    {
        const auto star = getPicture("star_on");
        g.drawImage(star, (w - 16) / 2, 6, 16, 16, 0, 0, star.getWidth(), star.getHeight());
        return;
    }

    g.setColour(juce::Colour(169, 169, 169));
    g.setFont(getAppFont(juce::Font::bold, 16.0f));
    g.drawFittedText(columnName, 4, 0, w, h, juce::Justification::centred, 1);
}

void PedalyxLookAndFeel::setDefaultTypefaceNames(const juce::String& sansSerif, const juce::String& serif,
                                                 const juce::String& monospaced)
{
    defaultSansSerifName = sansSerif;
    defaultSerifName = serif;
    defaultMonospacedName = monospaced;
    // Typefaces cached so far may have been found under the former names, so they are dropped and
    // looked up again.
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr PedalyxLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    // The framework's default names are placeholders, replaced here by the stored ones; an empty
    // stored name leaves the placeholder alone. The sans-serif default may thus become "Lucida
    // Grande" and, where that is not installed but DejaVu Sans is, "DejaVu Sans".
    auto requested = font.getTypefaceName();
    if (requested == juce::Font::getDefaultSansSerifFontName() && defaultSansSerifName.isNotEmpty())
        requested = defaultSansSerifName;
    else if (requested == juce::Font::getDefaultSerifFontName() && defaultSerifName.isNotEmpty())
        requested = defaultSerifName;
    else if (requested == juce::Font::getDefaultMonospacedFontName() && defaultMonospacedName.isNotEmpty())
        requested = defaultMonospacedName;

    const auto resolved = resolveTypefaceName(requested);
    if (resolved == font.getTypefaceName())
        return juce::LookAndFeel_V3::getTypefaceForFont(font);

    // Only the name changes on the copy; height and style stay. The base class is called directly,
    // because going through this method again would repeat the lookup.
    juce::Font standIn(font);
    standIn.setTypefaceName(resolved);
    return juce::LookAndFeel_V3::getTypefaceForFont(standIn);
}

//==============================================================================
PedalyxWindowButton::PedalyxWindowButton(const juce::String& name, juce::Colour buttonColour, const juce::Path& normal,
                                         const juce::Path& toggled)
    : juce::Button(name), colour(buttonColour), normalShape(normal), toggledShape(toggled)
{
}

void PedalyxWindowButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isDown)
{
    // The shape shrinks a little while pressed. At 30 by 20 the smaller half is 10, so the square
    // is 11.7 wide normally and 10.8 when pressed.
    const float k = isDown ? 0.6f : 0.65f;

    auto fill = colour;
    // Being disabled outranks hovering, so a disabled button does not light up.
    if (!isEnabled())
        fill = colour.withAlpha(0.6f);
    else if (isMouseOver)
        fill = colour.brighter(0.4f);

    const float w = (float)getWidth(), h = (float)getHeight();
    const float r = k * juce::jmin(w / 2.0f, h / 2.0f);
    const juce::Rectangle<float> square(w / 2.0f - 0.9f * r, h / 2.0f - 0.9f * r, 1.8f * r, 1.8f * r);
    // The toggled shape matters for the maximise button, which DocumentWindow switches on while
    // the window is full screen; the other two buttons get the same shape twice.
    const auto& shape = getToggleState() ? toggledShape : normalShape;

    g.setColour(fill);
    g.fillPath(shape, shape.getTransformToScaleToFit(square, true));
}
