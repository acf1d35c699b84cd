// Draws every picture of the user interface with JUCE's graphics and writes them as PNG files into the
// folder given on the command line (ui/pictures). Each picture is drawn at twice the size it is shown.
//
// The style: graphite surfaces lit from above, ice-white line work, amber for what is active or
// selected, a cool cyan for what is lit or online, and a muted slate for what is disabled.

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::PathStrokeType;
using Rect = juce::Rectangle<float>;

namespace palette
{
// The surfaces run from dark to light: page, panel, well, raised. Ink is darker than page and
// serves for rims, shadows and marks on bright fills. Drawing code derives further tones with
// brighter, darker and withAlpha, so a change here moves whole families of pictures at once.
const Colour page(26, 30, 36);
const Colour panel(28, 32, 38);
const Colour well(40, 47, 57);
const Colour raised(54, 66, 80);
const Colour edge(72, 86, 102);
const Colour ice(212, 236, 243);
const Colour iceBright(255, 255, 255);
// Amber and amberDeep are the top and bottom of the gradients for the ticked box and the lit star;
// the load button also turns amberDeep while pressed.
const Colour amber(247, 170, 103);
const Colour amberDeep(214, 122, 52);
const Colour cyan(110, 208, 236);
const Colour cyanDeep(40, 140, 186);
// Slate by itself is the disabled glyph colour; brightened, it draws outlines that must stay
// readable, such as the empty star and the offline cloud.
const Colour slate(78, 86, 98);
const Colour grey(166, 166, 166);
const Colour ink(20, 24, 30);
const Colour lcd(216, 247, 255);
const Colour red(226, 72, 56);
} // namespace palette

// The four looks of a button picture set.
enum class Look
{
    // Each value selects a colour in glyphColour and a file name ending in suffixFor, so a new
    // value needs a case in both and a place in the list that addLooks walks.
    normal,
    over,
    // Down also stands for the selected state: the tabs draw their amber bar and glow for this
    // look.
    down,
    disabled
};

// The word becomes the end of the picture's file name, for example "eject" with Look::down gives
// "eject_down". Changing a word therefore renames the files of each set built by addLooks.
const char* suffixFor(Look look)
{
    switch (look)
    {
    case Look::normal:
        return "normal";
    case Look::over:
        return "over";
    case Look::down:
        return "down";
    case Look::disabled:
        return "disabled";
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return "";
}

// Gives the line colour for glyphs whose shape stays the same in the four looks. The load button
// does not use it, because there the whole body changes colour.
Colour glyphColour(Look look)
{
    switch (look)
    {
    case Look::normal:
        return palette::ice;
    case Look::over:
        return palette::iceBright;
    case Look::down:
        return palette::amber;
    case Look::disabled:
        return palette::slate;
    }
    return palette::ice;
}

// The typeface is looked up by name among the fonts of the machine running the tool, so the
// lettering in the pictures depends on what is installed there. The height is in picture units,
// twice the size on screen.
juce::Font boldFont(float height)
{
    return juce::Font("Liberation Sans", height, juce::Font::bold);
}

// Rounded ends reach half the thickness past the first and last point, so a path needs that much
// room around it: a 3.6 wide tick extends 1.8 beyond its end points.
PathStrokeType roundStroke(float thickness)
{
    return PathStrokeType(thickness, PathStrokeType::curved, PathStrokeType::rounded);
}

// A graphite plate lit from above: gradient body, a darker rim and a thin highlight along the top.
void drawPlate(Graphics& g, Rect area, float corner, Colour base, float rim = 2.0f)
{
    // The gradient is anchored to the plate's own top and bottom, not to the picture, so a plate
    // of any height shows the full range from lighter to darker.
    g.setGradientFill(
        juce::ColourGradient::vertical(base.brighter(0.18f), area.getY(), base.darker(0.25f), area.getBottom()));
    g.fillRoundedRectangle(area, corner);
    g.setColour(palette::ink.withAlpha(0.8f));
    // A stroke is centred on its outline. Pulling the outline in by half the rim puts the outer
    // edge of the stroke on the edge of the area: a rim of 3 is inset by 1.5 and covers the
    // outermost 3 units.
    g.drawRoundedRectangle(area.reduced(rim * 0.5f), corner, rim);
    g.setColour(juce::Colours::white.withAlpha(0.10f));
    g.drawLine(area.getX() + corner, area.getY() + rim + 0.5f, area.getRight() - corner, area.getY() + rim + 0.5f,
               1.0f);
}

// Takes the path by value because it is transformed in place. The scale comes from the path's
// actual bounds, not from the unit box, so margins inside the glyph disappear and the shape fills
// the rectangle in one direction and is centred in the other. The caller sets the colour first.
void fillCentred(Graphics& g, Path path, Rect into)
{
    path.applyTransform(path.getTransformToScaleToFit(into, true));
    g.fillPath(path);
}

//==============================================================================
// Glyphs, drawn in a unit box (0..1) and placed by the callers.

Path ejectGlyph()
{
    // The shape is 0.92 wide and 0.84 high. Fitted into the 22 unit square of the eject picture it
    // is scaled by 22 / 0.92, about 23.9, which makes it 22 wide and about 20 high.
    Path p;
    p.addTriangle(0.5f, 0.08f, 0.96f, 0.6f, 0.04f, 0.6f);
    p.addRoundedRectangle(0.04f, 0.74f, 0.92f, 0.18f, 0.04f);
    return p;
}

// Returns an open arc that is meant to be stroked, not filled. The reload picture works out the
// place of its arrow head from the same centre, radius and end angle, so these numbers must be
// changed in both places together.
Path reloadGlyph()
{
    Path p;
    // JUCE measures these angles clockwise from twelve o'clock. The arc starts 0.5 radians past
    // the top and ends 0.2 radians before it, leaving a gap of 0.7 radians, about 40 degrees, for
    // the arrow head.
    p.addCentredArc(0.5f, 0.52f, 0.36f, 0.36f, 0.0f, 0.5f, juce::MathConstants<float>::twoPi - 0.2f, true);
    return p;
}

// Start angle 0 points one tip straight up. The two lowest tips then lie only about 0.81 of the
// outer radius below the centre, which is why the callers place the centre at 0.54 of the height
// instead of the middle.
Path starPath(float cx, float cy, float outer)
{
    Path p;
    p.addStar({cx, cy}, 5, outer * 0.45f, outer, 0.0f);
    return p;
}

//==============================================================================
struct Picture
{
    // The file name without its extension; main appends ".png".
    juce::String name;
    int width;
    int height;
    // Receives the size in floats so that drawing code can calculate with it. It is stored now and
    // run later from main, on a canvas that starts fully transparent.
    std::function<void(Graphics&, float, float)> draw;
};

// The one list shared by the registering functions and main. It is created on the first call and
// keeps the order of registration, which is also the order in which the files are written.
std::vector<Picture>& pictures()
{
    static std::vector<Picture> all;
    return all;
}

// Only registers the picture; nothing is drawn yet. By the time draw runs, the function that
// called add has returned, so a drawing function must capture local helpers and values by copy.
// Names must be unique, since a later picture of the same name replaces the file of the earlier
// one.
void add(const juce::String& name, int width, int height, std::function<void(Graphics&, float, float)> draw)
{
    pictures().push_back({name, width, height, std::move(draw)});
}

// Registers four pictures of the same size from one drawing function, named base_normal,
// base_over, base_down and base_disabled.
void addLooks(const juce::String& base, int width, int height, std::function<void(Graphics&, float, float, Look)> draw)
{
    // Each of the four stored functions keeps its own copy of draw together with its look. Draw is
    // needed again on the next pass, so it cannot be moved into the first one.
    for (auto look : {Look::normal, Look::over, Look::down, Look::disabled})
        add(base + "_" + suffixFor(look), width, height,
            [draw, look](Graphics& g, float w, float h) { draw(g, w, h, look); });
}

//==============================================================================
// Look and feel: check box, knob faces, star, the no-device picture.

void addLookAndFeelPictures()
{
    add("tick_off", 32, 32,
        [](Graphics& g, float w, float h)
        {
            // The ticked box uses the same rectangle, so the box keeps its place when the state
            // changes. The 2.5 wide outline reaches 1.25 outside it and ends 1.75 units from the
            // picture's edge.
            Rect box(3.0f, 3.0f, w - 6.0f, h - 6.0f);
            g.setColour(palette::panel);
            g.fillRoundedRectangle(box, 5.0f);
            g.setColour(palette::edge.brighter(0.3f));
            g.drawRoundedRectangle(box, 5.0f, 2.5f);
        });

    add("tick_on", 32, 32,
        [](Graphics& g, float w, float h)
        {
            Rect box(3.0f, 3.0f, w - 6.0f, h - 6.0f);
            g.setGradientFill(juce::ColourGradient::vertical(palette::amber.brighter(0.15f), box.getY(),
                                                             palette::amberDeep, box.getBottom()));
            g.fillRoundedRectangle(box, 5.0f);
            Path tick;
            // These points are fixed for a 32 by 32 picture and do not follow w and h; a different
            // size needs new coordinates.
            tick.startNewSubPath(8.5f, 16.5f);
            tick.lineTo(13.5f, 21.5f);
            tick.lineTo(23.5f, 10.0f);
            g.setColour(palette::ink);
            g.strokePath(tick, roundStroke(3.6f));
        });

    // Paints the knob from back to front: scale dots, shadow, body, knurling, cap, and then the
    // optional mark. The order matters, because each layer covers part of the one before. Neither
    // knob picture contains a pointer for the current position.
    auto knobFace = [](Graphics& g, float w, float h, bool withCentreMark)
    {
        const auto c = juce::Point<float>(w * 0.5f, h * 0.5f);
        // For the 108 unit picture r is 51, the outer limit of the scale. The body radius and the
        // cap radius are both derived from it.
        const float r = w * 0.5f - 3.0f;
        // Scale of eleven dots around the sweep of a rotary control (from 7 to 5 o'clock).
        g.setColour(palette::slate.brighter(0.3f));
        for (int i = 0; i <= 10; ++i)
        {
            // Angles run clockwise from the top. Dot 0 is at 1.2 pi, or 216 degrees; dot 10 is at
            // 2.8 pi, which is 144 degrees after a full turn. The dots are 28.8 degrees apart, and
            // dot 5 falls on exactly 2 pi, the top.
            const float angle = juce::MathConstants<float>::pi * (1.2f + 1.6f * (float)i / 10.0f);
            // A dot is 3 wide, so placing its centre 1.5 inside r makes its outer edge touch r.
            const auto dot = c.getPointOnCircumference(r - 1.5f, angle);
            g.fillEllipse(Rect(3.0f, 3.0f).withCentre(dot));
        }
        // With r at 51 the body radius is 42. Its shadow has radius 44 and is moved down by 2.5,
        // so it reaches 46.5 at most and stays inside the inner edge of the dots at 48.
        const float face = r - 9.0f;
        g.setColour(juce::Colours::black.withAlpha(0.45f));
        g.fillEllipse(Rect(face * 2.0f + 4.0f, face * 2.0f + 4.0f).withCentre(c.translated(0.0f, 2.5f)));
        // The last argument makes the gradient radial: it is centred on the first point, up and to
        // the left, and reaches its dark colour at the distance of the second point. This gives
        // the body light from the upper left.
        juce::ColourGradient body(palette::raised.brighter(0.35f), c.x - face * 0.4f, c.y - face * 0.8f,
                                  palette::well.darker(0.4f), c.x + face * 0.5f, c.y + face, true);
        g.setGradientFill(body);
        g.fillEllipse(Rect(face * 2.0f, face * 2.0f).withCentre(c));
        // Knurled rim.
        g.setColour(palette::ink.withAlpha(0.55f));
        // One ridge every 10 degrees, from radius 37 to 41.5, just inside the edge of the body at
        // 42.
        for (int i = 0; i < 36; ++i)
        {
            const float angle = juce::MathConstants<float>::twoPi * (float)i / 36.0f;
            g.drawLine(juce::Line<float>(c.getPointOnCircumference(face - 5.0f, angle),
                                         c.getPointOnCircumference(face - 0.5f, angle)),
                       1.2f);
        }
        // The cap has radius 34 and the ridges begin at 37, so a ring 3 wide of plain body stays
        // visible between them.
        const float cap = face - 8.0f;
        g.setGradientFill(juce::ColourGradient::vertical(palette::raised.brighter(0.2f), c.y - cap,
                                                         palette::well.darker(0.2f), c.y + cap));
        g.fillEllipse(Rect(cap * 2.0f, cap * 2.0f).withCentre(c));
        g.setColour(juce::Colours::white.withAlpha(0.12f));
        g.drawEllipse(Rect(cap * 2.0f, cap * 2.0f).withCentre(c), 1.0f);
        if (withCentreMark)
        {
            // The centre position a double click returns to.
            const auto top = c.getPointOnCircumference(r - 1.5f, 0.0f);
            // The mark is placed at the top dot of the scale, y 4.5. The triangle runs from y 1.5
            // down to 8.5 and covers that dot, with its tip pointing at the knob.
            Path mark;
            mark.addTriangle(top.x - 4.0f, top.y - 3.0f, top.x + 4.0f, top.y - 3.0f, top.x, top.y + 4.0f);
            g.setColour(palette::amber);
            g.fillPath(mark);
        }
    };
    add("knob_face", 108, 108, [knobFace](Graphics& g, float w, float h) { knobFace(g, w, h, false); });
    add("knob_face_return", 108, 108, [knobFace](Graphics& g, float w, float h) { knobFace(g, w, h, true); });

    add("star_on", 32, 32,
        [](Graphics& g, float w, float h)
        {
            // For a 32 unit picture the outer radius is 14.7 and the centre is at y 17.3. The top
            // tip is then at about 2.6 and the lower tips at about 29.2, leaving nearly equal
            // margins above and below.
            auto star = starPath(w * 0.5f, h * 0.54f, w * 0.46f);
            g.setGradientFill(
                juce::ColourGradient::vertical(palette::amber.brighter(0.2f), 2.0f, palette::amberDeep, h));
            g.fillPath(star);
            g.setColour(palette::ink.withAlpha(0.5f));
            g.strokePath(star, PathStrokeType(1.0f, PathStrokeType::curved));
        });
    add("star_off", 32, 32,
        [](Graphics& g, float w, float h)
        {
            // The radius is smaller than that of the lit star because the outline, 2 wide, adds 1
            // unit outside the path.
            auto star = starPath(w * 0.5f, h * 0.54f, w * 0.42f);
            g.setColour(palette::slate.brighter(0.35f));
            g.strokePath(star, PathStrokeType(2.0f, PathStrokeType::curved));
        });

    add("no_device", 198, 198,
        [](Graphics& g, float w, float h)
        {
            // The coordinates below are fixed for a picture of 198 by 198, with x 99 as the axis
            // that the pedal, the plug and the cable share.
            const Colour line = palette::grey;
            // A pedal seen from above, outlined, with its cable unplugged.
            Rect body(30.0f, 22.0f, 138.0f, 112.0f);
            g.setColour(palette::well.withAlpha(0.6f));
            g.fillRoundedRectangle(body, 14.0f);
            g.setColour(line);
            g.drawRoundedRectangle(body, 14.0f, 5.0f);
            g.drawRoundedRectangle(Rect(52.0f, 40.0f, 94.0f, 30.0f), 5.0f, 4.0f);
            // Three knobs spaced 33 apart around the centre line at 99.
            for (float x : {66.0f, 99.0f, 132.0f})
                g.drawEllipse(Rect(20.0f, 20.0f).withCentre({x, 104.0f}), 4.0f);
            // Socket on the pedal's bottom edge; the plug below it, pulled out.
            g.fillRoundedRectangle(Rect(88.0f, 132.0f, 22.0f, 8.0f), 2.0f);
            // The socket ends at y 140 and the tip of the plug starts at 150. These 10 empty units
            // are what make the plug look pulled out.
            g.fillRect(Rect(93.0f, 150.0f, 12.0f, 6.0f));
            g.fillRoundedRectangle(Rect(87.0f, 156.0f, 24.0f, 18.0f), 4.0f);
            Path cable;
            cable.startNewSubPath(99.0f, 174.0f);
            // The rounded end of the 6 wide line reaches y 200, past the bottom at 198, so the
            // cable appears to run out of the picture instead of ending in it.
            cable.lineTo(99.0f, 197.0f);
            g.strokePath(cable, roundStroke(6.0f));
            // Marks either side of the gap.
            g.setColour(palette::amber);
            // The two strokes mirror each other about x 99: 72 and 80 on the left correspond to
            // 126 and 118 on the right.
            g.drawLine(72.0f, 138.0f, 80.0f, 146.0f, 4.0f);
            g.drawLine(126.0f, 138.0f, 118.0f, 146.0f, 4.0f);
            juce::ignoreUnused(w, h);
        });
}

//==============================================================================
// Navigation bar: Eject and Reload, the four tabs, the tiled background, the logo, the status icons.

void drawTabIcon(Graphics& g, const juce::String& tab, Rect area, Colour colour)
{
    // The name decides the icon. A name other than "effect", "patch" or "editor" gets the
    // newspaper, so a new tab needs its own branch before the last one.
    g.setColour(colour);
    if (tab == "effect")
    {
        // A stomp box: body, a knob row and the footswitch.
        Rect body = area.withSizeKeepingCentre(area.getWidth() * 0.62f, area.getHeight());
        // The outline is 4 wide and centred on its path, so the inset of 2 keeps it inside the
        // body.
        g.drawRoundedRectangle(body.reduced(2.0f), 7.0f, 4.0f);
        // The knobs sit at 27, 50 and 73 percent of the body's width, symmetrical about its
        // middle.
        for (int i = 0; i < 3; ++i)
            g.fillEllipse(
                Rect(9.0f, 9.0f)
                    .withCentre({body.getX() + body.getWidth() * (0.27f + 0.23f * (float)i), body.getY() + 13.0f}));
        g.drawEllipse(Rect(18.0f, 18.0f).withCentre({body.getCentreX(), body.getBottom() - 16.0f}), 4.0f);
    }
    else if (tab == "patch")
    {
        // A list of patches, one of them picked out.
        for (int i = 0; i < 4; ++i)
        {
            // The rows are 7 high and start 11 apart, leaving gaps of 4. The fourth ends 44 below
            // the top of the area, inside the 50 units that the tab picture provides.
            Rect row(area.getX() + 4.0f, area.getY() + 4.0f + (float)i * 11.0f, area.getWidth() - 8.0f, 7.0f);
            // Each row is a small square followed by a bar. In an area 56 wide the row is 48 wide;
            // the second bar fills the remaining 36 units, and the others stop at 0.6 of the row,
            // 28.8.
            g.fillRoundedRectangle(row.withWidth(7.0f), 2.0f);
            g.fillRoundedRectangle(
                row.withTrimmedLeft(12.0f).withWidth(i == 1 ? row.getWidth() - 12.0f : row.getWidth() * 0.6f), 2.0f);
        }
    }
    else if (tab == "editor")
    {
        // Three faders with their caps at different heights.
        const float pitch = area.getWidth() / 3.0f;
        // Heights of the caps as fractions of the track, measured from the top, so 0.3 is the
        // highest fader.
        const float caps[] = {0.65f, 0.3f, 0.5f};
        for (int i = 0; i < 3; ++i)
        {
            // Each track stands in the middle of its third of the area. With a width of 56 the
            // tracks are about 18.7 apart, so the 16 wide caps do not touch each other.
            const float x = area.getX() + pitch * ((float)i + 0.5f);
            g.fillRoundedRectangle(Rect(x - 2.0f, area.getY(), 4.0f, area.getHeight()), 2.0f);
            g.fillRoundedRectangle(Rect(16.0f, 9.0f).withCentre({x, area.getY() + area.getHeight() * caps[i]}), 3.0f);
        }
    }
    else
    {
        // A folded newspaper.
        Rect sheet = area.reduced(2.0f, 0.0f);
        g.drawRoundedRectangle(sheet, 4.0f, 4.0f);
        // The filled block stands for the headline or photograph; the short lines to its right and
        // the full width lines below stand for columns of text.
        g.fillRect(Rect(sheet.getX() + 7.0f, sheet.getY() + 7.0f, sheet.getWidth() * 0.4f, 14.0f));
        for (int i = 0; i < 4; ++i)
        {
            const float y = sheet.getY() + 8.0f + (float)i * 7.5f;
            const float x0 = sheet.getX() + sheet.getWidth() * 0.5f + 4.0f;
            g.fillRect(Rect(x0, y, sheet.getRight() - 7.0f - x0, 3.0f));
        }
        for (int i = 0; i < 2; ++i)
            g.fillRect(
                Rect(sheet.getX() + 7.0f, sheet.getY() + 29.0f + (float)i * 7.5f, sheet.getWidth() - 14.0f, 3.0f));
    }
}

void addNavBarPictures()
{
    addLooks("eject", 28, 28,
             [](Graphics& g, float w, float h, Look look)
             {
                 g.setColour(glyphColour(look));
                 // The fitting uses the glyph's own bounds, so the margins in ejectGlyph do not
                 // make it smaller here.
                 fillCentred(g, ejectGlyph(), Rect(3.0f, 3.0f, w - 6.0f, h - 6.0f));
             });

    addLooks("reload", 28, 28,
             [](Graphics& g, float w, float h, Look look)
             {
                 const Rect box(2.0f, 2.0f, w - 4.0f, h - 4.0f);
                 g.setColour(glyphColour(look));
                 Path arc = reloadGlyph();
                 // The glyph is scaled before it is stroked. This keeps the line at 3 picture
                 // units; stroking first and scaling afterwards would enlarge the thickness along
                 // with the shape.
                 arc.applyTransform(
                     juce::AffineTransform::scale(box.getWidth(), box.getHeight()).translated(box.getX(), box.getY()));
                 g.strokePath(arc, roundStroke(3.0f));
                 // Arrow head at the arc's open end (just before twelve o'clock).
                 const float cx = box.getX() + 0.5f * box.getWidth(), r = 0.36f * box.getWidth();
                 const float cy = box.getY() + 0.52f * box.getHeight();
                 // This repeats the arc's end point: -0.2 radians is the same direction as two pi
                 // minus 0.2. The cosine is subtracted because y grows downwards. With a box 24
                 // wide the centre is (14, 14.48) and the radius 8.64, which gives a point at
                 // about (12.3, 6.0).
                 const juce::Point<float> tip(cx + r * std::sin(-0.2f), cy - r * std::cos(-0.2f));
                 Path head;
                 // The triangle points right, the direction in which the clockwise arc is moving
                 // as it nears the top. It spans 3 units behind the end point and 5 ahead of it,
                 // reaching into the gap.
                 head.addTriangle(tip.x + 5.0f, tip.y, tip.x - 3.0f, tip.y - 6.0f, tip.x - 3.0f, tip.y + 6.0f);
                 g.fillPath(head);
             });

    // The name is used three times: in the file name, in upper case as the caption, and in
    // drawTabIcon to pick the icon. The stored functions may keep the pointer because string
    // literals last for the whole run.
    for (auto tab : {"effect", "patch", "editor", "news"})
    {
        const juce::String caption = juce::String(tab).toUpperCase();
        addLooks(juce::String("tab_") + tab, 144, 144,
                 [tab, caption](Graphics& g, float w, float h, Look look)
                 {
                     const Rect plate(6.0f, 6.0f, w - 12.0f, h - 12.0f);
                     // The plate is darkened when disabled and lightest under the pointer. The
                     // selected tab uses the raised tone between the normal and the hover plate.
                     const Colour base = look == Look::disabled ? palette::well.darker(0.2f)
                                         : look == Look::over   ? palette::raised.brighter(0.12f)
                                         : look == Look::down   ? palette::raised
                                                                : palette::well;
                     drawPlate(g, plate, 16.0f, base, 3.0f);
                     if (look == Look::down)
                     {
                         // The selected tab: an amber bar along the bottom and a soft glow above it.
                         g.setGradientFill(
                             juce::ColourGradient::vertical(palette::amber.withAlpha(0.0f), plate.getBottom() - 50.0f,
                                                            palette::amber.withAlpha(0.22f), plate.getBottom() - 8.0f));
                         // The gradient is fully transparent down to 50 units above the plate's
                         // bottom, so only the lower part glows although the whole plate is
                         // filled. The inset of 3 equals the rim, which therefore keeps its
                         // colour.
                         g.fillRoundedRectangle(plate.reduced(3.0f), 14.0f);
                         g.setColour(palette::amber);
                         g.fillRoundedRectangle(
                             Rect(plate.getX() + 24.0f, plate.getBottom() - 11.0f, plate.getWidth() - 48.0f, 5.0f),
                             2.5f);
                     }
                     // The normal look uses ice at 78 percent instead of the full glyph colour, so
                     // a resting tab is quieter than a hovered or selected one. The icon and the
                     // caption share this colour.
                     const Colour colour = look == Look::normal ? palette::ice.withAlpha(0.78f) : glyphColour(look);
                     // The icon takes y 24 to 74 and the caption y 86 to 116, both centred across
                     // the 144 unit picture.
                     drawTabIcon(g, tab, Rect(44.0f, 24.0f, 56.0f, 50.0f), colour);
                     g.setColour(colour);
                     g.setFont(boldFont(22.0f));
                     g.drawText(juce::String(caption), Rect(10.0f, 86.0f, w - 20.0f, 30.0f),
                                juce::Justification::centred, false);
                 });
    }

    add("navbar_background", 196, 196,
        [](Graphics& g, float w, float h)
        {
            g.setGradientFill(juce::ColourGradient::vertical(Colour(44, 52, 64), 0.0f, palette::page, h));
            g.fillAll();
            // Fine vertical grain; the pitch divides the tile so that it repeats without a seam.
            for (float x = 0.0f; x < w; x += 4.0f)
            {
                g.setColour(juce::Colours::white.withAlpha(0.025f));
                g.fillRect(Rect(x, 0.0f, 1.0f, h));
            }
            // The light line at the top and the two bands at the bottom mark the edges of the bar,
            // so the tile is made to repeat sideways and not downwards.
            g.setColour(juce::Colours::white.withAlpha(0.08f));
            g.fillRect(Rect(0.0f, 0.0f, w, 2.0f));
            g.setColour(palette::ink);
            g.fillRect(Rect(0.0f, h - 4.0f, w, 4.0f));
            g.setColour(palette::raised);
            // This lighter band lies on the 2 units directly above the 4 unit dark edge, at y 190
            // to 192.
            g.fillRect(Rect(0.0f, h - 6.0f, w, 2.0f));
        });

    add("logo", 234, 34,
        [](Graphics& g, float w, float h)
        {
            // A stylised footswitch mark, then the word mark.
            g.setColour(palette::amber);
            g.drawEllipse(Rect(26.0f, 26.0f).withCentre({17.0f, h * 0.5f}), 4.0f);
            g.fillEllipse(Rect(10.0f, 10.0f).withCentre({17.0f, h * 0.5f}));
            g.setColour(palette::ice);
            // The extra spacing is a fraction of the font height, so it grows with the lettering
            // if the size is changed.
            g.setFont(boldFont(30.0f).withExtraKerningFactor(0.08f));
            g.drawText("PEDALYX", Rect(38.0f, 0.0f, w - 38.0f, h), juce::Justification::centredLeft, false);
        });

    // Builds the cloud from three ellipses and a flat base, measured in units of the area's height
    // from its left edge. The result is 1.6 times as wide as the height: an area 32 high needs
    // 51.2, which fits the 52 available in the online picture.
    auto cloud = [](Rect area)
    {
        Path p;
        const float u = area.getHeight();
        p.addEllipse(area.getX() + u * 0.05f, area.getY() + u * 0.38f, u * 0.62f, u * 0.56f);
        p.addEllipse(area.getX() + u * 0.38f, area.getY() + u * 0.06f, u * 0.8f, u * 0.8f);
        p.addEllipse(area.getX() + u * 0.98f, area.getY() + u * 0.32f, u * 0.62f, u * 0.62f);
        p.addRoundedRectangle(area.getX() + u * 0.32f, area.getY() + u * 0.56f, u * 1.0f, u * 0.38f, u * 0.1f);
        return p;
    };
    add("status_online", 60, 40,
        [cloud](Graphics& g, float w, float h)
        {
            g.setColour(palette::cyan);
            g.fillPath(cloud(Rect(4.0f, 4.0f, w - 8.0f, h - 8.0f)));
            Path tick;
            // The tick uses fixed points for the 60 by 40 picture and is drawn in ink after the
            // cloud, so it reads as cut into the cyan.
            tick.startNewSubPath(22.0f, 22.0f);
            tick.lineTo(28.0f, 28.0f);
            tick.lineTo(38.0f, 16.0f);
            g.setColour(palette::ink);
            g.strokePath(tick, roundStroke(4.0f));
        });
    add("status_offline", 60, 40,
        [cloud](Graphics& g, float w, float h)
        {
            g.setColour(palette::slate.brighter(0.4f));
            // The area is inset by 6, compared with 4 for the filled cloud, to leave room for the
            // outline.
            g.strokePath(cloud(Rect(6.0f, 6.0f, w - 12.0f, h - 12.0f)), PathStrokeType(3.0f));
            g.setColour(palette::red);
            // Drawn last so that the red stroke crosses over the cloud, from the lower left to the
            // upper right.
            g.drawLine(14.0f, h - 4.0f, w - 14.0f, 4.0f, 4.0f);
        });
}

//==============================================================================
// The pedal itself (the picture the demo catalogue points to) and the About background.

void drawPedal(Graphics& g, Rect body, bool withLabel)
{
    // Draws the pedal for both the device picture and the About background. Most measures are
    // fractions of the body, so it can be scaled, while the corners, the lamps and the margin
    // above the display are fixed. The shadow falls 5 units below the body, and the caller must
    // leave room for it.
    g.setColour(juce::Colours::black.withAlpha(0.4f));
    g.fillRoundedRectangle(body.translated(0.0f, 5.0f), 18.0f);
    drawPlate(g, body, 18.0f, Colour(62, 70, 82), 3.0f);
    // Display window.
    const Rect display(body.getX() + body.getWidth() * 0.38f, body.getY() + 18.0f, body.getWidth() * 0.24f,
                       body.getHeight() * 0.3f);
    g.setColour(palette::ink);
    // The display sits in an ink frame 3 units wider on each side, painted first so that only its
    // border remains visible. Starting at 38 percent and 24 percent wide, the display is centred
    // on the body.
    g.fillRoundedRectangle(display.expanded(3.0f), 5.0f);
    g.setGradientFill(juce::ColourGradient::vertical(palette::cyanDeep.darker(0.2f), display.getY(),
                                                     palette::cyanDeep.darker(0.8f), display.getBottom()));
    g.fillRoundedRectangle(display, 3.0f);
    g.setColour(palette::lcd.withAlpha(0.85f));
    g.setFont(boldFont(display.getHeight() * 0.5f));
    g.drawText("01", display, juce::Justification::centred, false);
    // Knob row on each side of the display.
    const float knob = body.getHeight() * 0.11f;
    for (int i = 0; i < 3; ++i)
    {
        // Each pass draws one knob on each side. The left ones are at 9, 18 and 27 percent of the
        // width and the right ones at 73, 82 and 91, which are the mirror images of the left ones
        // in reverse order.
        for (float x : {body.getX() + body.getWidth() * (0.09f + 0.09f * (float)i),
                        body.getX() + body.getWidth() * (0.73f + 0.09f * (float)i)})
        {
            const juce::Point<float> c(x, display.getCentreY());
            g.setColour(palette::ink);
            // The dark disc is slightly larger than the knob and sits 1.5 lower, so a rim shows
            // around the knob that is thicker at the bottom.
            g.fillEllipse(Rect(knob * 2.2f, knob * 2.2f).withCentre(c.translated(0.0f, 1.5f)));
            g.setGradientFill(
                juce::ColourGradient::vertical(Colour(96, 106, 120), c.y - knob, Colour(38, 44, 52), c.y + knob));
            g.fillEllipse(Rect(knob * 2.0f, knob * 2.0f).withCentre(c));
            g.setColour(palette::ice);
            // The pointer goes from the centre of the knob up and to the right. Its offset is a
            // fraction of the knob radius, so it stays inside the knob at any scale.
            g.drawLine(juce::Line<float>(c, c.translated(knob * 0.5f, -knob * 0.75f)), 2.0f);
        }
    }
    // Footswitches, each with its lamp.
    for (int i = 0; i < 3; ++i)
    {
        const juce::Point<float> c(body.getX() + body.getWidth() * (0.25f + 0.25f * (float)i),
                                   body.getBottom() - body.getHeight() * 0.28f);
        const float r = body.getHeight() * 0.14f;
        // Only the middle lamp is lit; the outer two use a dark red.
        g.setColour(i == 1 ? palette::red : palette::red.darker(1.5f));
        // The lamp centre is 11 units above the top of the metal cap. On the device picture the
        // cap radius is 21.8 and the dark ring reaches 4.4 further out, so about 3 units remain
        // between ring and lamp.
        g.fillEllipse(Rect(7.0f, 7.0f).withCentre(c.translated(0.0f, -r - 11.0f)));
        g.setColour(palette::ink);
        g.fillEllipse(Rect(r * 2.4f, r * 2.4f).withCentre(c));
        juce::ColourGradient metal(Colour(226, 232, 238), c.x - r * 0.5f, c.y - r, Colour(110, 118, 128),
                                   c.x + r * 0.4f, c.y + r, true);
        g.setGradientFill(metal);
        g.fillEllipse(Rect(r * 2.0f, r * 2.0f).withCentre(c));
    }
    if (withLabel)
    {
        g.setColour(palette::ice.withAlpha(0.6f));
        g.setFont(boldFont(body.getHeight() * 0.075f).withExtraKerningFactor(0.2f));
        g.drawText("HALO", Rect(body.getX() + 20.0f, body.getBottom() - 26.0f, 120.0f, 18.0f),
                   juce::Justification::centredLeft, false);
    }
}

void addDevicePictures()
{
    // The body has 6 units above it and 12 below; the larger space at the bottom takes the shadow,
    // which extends 5 units past the body.
    add("device_pedal", 510, 174,
        [](Graphics& g, float w, float h) { drawPedal(g, Rect(8.0f, 6.0f, w - 16.0f, h - 18.0f), true); });

    add("about_background", 1400, 800,
        [](Graphics& g, float w, float h)
        {
            // A radial gradient centred in the upper right, behind the pedal. Its radius reaches
            // the lower left corner, so the background fades to the page colour there.
            g.setGradientFill(
                juce::ColourGradient(Colour(38, 46, 58), w * 0.75f, h * 0.2f, palette::page, 0.0f, h, true));
            g.fillAll();
            // Wide, faint arcs behind everything.
            for (int i = 0; i < 7; ++i)
            {
                // The circles grow from 520 to 1240 in diameter while their opacity rises from
                // 0.035 to 0.095, so the outer ones are a little clearer. The larger ones run off
                // the picture and show as arcs.
                g.setColour(palette::cyan.withAlpha(0.035f + 0.01f * (float)i));
                g.drawEllipse(
                    Rect(520.0f + (float)i * 120.0f, 520.0f + (float)i * 120.0f).withCentre({w * 0.78f, h * 0.38f}),
                    2.0f);
            }
            // The height is derived from the width and not from h, so the pedal keeps its
            // proportions if the picture's height changes: 588 wide gives about 200 high.
            drawPedal(g, Rect(w * 0.52f, h * 0.16f, w * 0.42f, w * 0.42f * 0.34f), true);
            g.setColour(palette::amber);
            // The mark is centred at y 120, which is also the middle of the lettering box from y
            // 70 to 170.
            g.drawEllipse(Rect(60.0f, 60.0f).withCentre({88.0f, 120.0f}), 8.0f);
            g.fillEllipse(Rect(24.0f, 24.0f).withCentre({88.0f, 120.0f}));
            g.setColour(palette::ice);
            g.setFont(boldFont(88.0f).withExtraKerningFactor(0.06f));
            g.drawText("PEDALYX", Rect(136.0f, 70.0f, 700.0f, 100.0f), juce::Justification::centredLeft, false);
            g.setColour(palette::ice.withAlpha(0.55f));
            g.setFont(boldFont(30.0f).withExtraKerningFactor(0.25f));
            g.drawText("EDITOR  &  LIBRARIAN", Rect(140.0f, 168.0f, 700.0f, 40.0f), juce::Justification::centredLeft,
                       false);
            // A quiet panel behind the version labels (shown at x 152, from h - 140 to h - 84 at half size).
            Rect labels(280.0f, h - 300.0f, 460.0f, 136.0f);
            g.setColour(juce::Colours::black.withAlpha(0.25f));
            g.fillRoundedRectangle(labels, 16.0f);
            g.setColour(palette::amber);
            // The accent bar stands outside the panel: it is 6 wide and starts 22 to the left,
            // leaving a gap of 16.
            g.fillRoundedRectangle(Rect(labels.getX() - 22.0f, labels.getY() + 16.0f, 6.0f, labels.getHeight() - 32.0f),
                                   3.0f);
            g.setColour(palette::raised);
            g.fillRect(Rect(0.0f, h - 88.0f, w, 2.0f));
        });
}

//==============================================================================
// Pages: the first set (editor header and buttons, effect tile, chain strip, tuner, lists, dialogs).

void drawEditorButtonGlyph(Graphics& g, const juce::String& name, Rect area, Colour colour)
{
    // Chooses the drawing by name; a name that matches no branch draws nothing. The branches use
    // only the centre of the area, with fixed sizes in picture units, so a larger area moves the
    // glyph but does not enlarge it.
    g.setColour(colour);
    const auto c = area.getCentre();
    if (name == "add")
    {
        // The two bars overlap in the middle. The colours passed in are opaque, so the crossing
        // does not show as a darker square.
        g.fillRoundedRectangle(Rect(8.0f, 30.0f).withCentre(c), 3.0f);
        g.fillRoundedRectangle(Rect(30.0f, 8.0f).withCentre(c), 3.0f);
    }
    else if (name == "delete")
    {
        Rect bin(c.x - 12.0f, c.y - 9.0f, 24.0f, 26.0f);
        g.drawRoundedRectangle(bin, 3.0f, 3.5f);
        // The lid is wider than the bin and separate from it; the handle overlaps the lid by 1
        // unit, so those two read as one piece.
        g.fillRoundedRectangle(Rect(c.x - 16.0f, c.y - 16.0f, 32.0f, 4.0f), 2.0f);
        g.fillRoundedRectangle(Rect(c.x - 5.0f, c.y - 20.0f, 10.0f, 5.0f), 2.0f);
        for (float dx : {-5.0f, 0.0f, 5.0f})
            g.fillRect(Rect(c.x + dx - 1.0f, c.y - 4.0f, 2.0f, 16.0f));
    }
    else if (name == "clip")
    {
        // Scissors cutting a short chain of blocks.
        for (int i = 0; i < 3; ++i)
            g.drawRoundedRectangle(Rect(c.x - 19.0f + (float)i * 13.0f, c.y + 6.0f, 10.0f, 10.0f), 2.0f, 2.5f);
        g.drawEllipse(Rect(10.0f, 10.0f).withCentre({c.x - 8.0f, c.y - 12.0f}), 3.0f);
        g.drawEllipse(Rect(10.0f, 10.0f).withCentre({c.x + 8.0f, c.y - 12.0f}), 3.0f);
        // Each blade starts under one ring and crosses to the opposite side, ending just above the
        // row of blocks.
        g.drawLine(c.x - 4.0f, c.y - 8.0f, c.x + 10.0f, c.y + 3.0f, 3.0f);
        g.drawLine(c.x + 4.0f, c.y - 8.0f, c.x - 10.0f, c.y + 3.0f, 3.0f);
    }
    else if (name == "save")
    {
        Path arrow;
        // The arrow is 24 long and its head takes the last 12. The tip ends at 6 below the centre
        // while the sides of the tray begin at 4, so the arrow dips into the open tray.
        arrow.addArrow(juce::Line<float>(c.x, c.y - 18.0f, c.x, c.y + 6.0f), 6.0f, 18.0f, 12.0f);
        g.fillPath(arrow);
        Path tray;
        tray.startNewSubPath(c.x - 16.0f, c.y + 4.0f);
        tray.lineTo(c.x - 16.0f, c.y + 15.0f);
        tray.lineTo(c.x + 16.0f, c.y + 15.0f);
        tray.lineTo(c.x + 16.0f, c.y + 4.0f);
        g.strokePath(tray, roundStroke(3.5f));
    }
    else if (name == "tap")
    {
        // The ring is 44 wide, which is why the button centres this glyph at half its height, 34.
        // At the 0.62 used for the others it would sit at about 42 and its lower edge would reach
        // 64, onto the rim of the plate.
        g.drawEllipse(Rect(44.0f, 44.0f).withCentre(c), 3.0f);
        g.setFont(boldFont(17.0f));
        g.drawText("TAP", Rect(48.0f, 20.0f).withCentre(c), juce::Justification::centred, false);
    }
    else if (name == "tuner")
    {
        // A tuning fork.
        Path fork;
        // One continuous line down the left prong, round two quarter curves and up the right
        // prong. The handle starts 1 unit above the bottom of the curve, so the pieces join
        // without a gap.
        fork.startNewSubPath(c.x - 7.0f, c.y - 18.0f);
        fork.lineTo(c.x - 7.0f, c.y - 1.0f);
        fork.quadraticTo(c.x - 7.0f, c.y + 6.0f, c.x, c.y + 6.0f);
        fork.quadraticTo(c.x + 7.0f, c.y + 6.0f, c.x + 7.0f, c.y - 1.0f);
        fork.lineTo(c.x + 7.0f, c.y - 18.0f);
        g.strokePath(fork, roundStroke(3.5f));
        g.fillRoundedRectangle(Rect(c.x - 2.0f, c.y + 5.0f, 4.0f, 13.0f), 2.0f);
    }
}

void addEditorPictures()
{
    add("editor_header", 1656, 168,
        [](Graphics& g, float w, float h)
        {
            const Rect area(0.0f, 0.0f, w, h);
            // The plate is painted first, and the fields are then laid on it. The two side fields
            // and the window are separated by 16 units: 16 to 464, 480 to 1408 and 1424 to 1640.
            drawPlate(g, area.reduced(2.0f), 14.0f, palette::well, 3.0f);
            // Recessed fields: patch number, name and processor; the level. Between them the chain's
            // window, lit like a display, so that the chain drawn in the well colour stands out on it.
            auto recess = [&g](Rect r)
            {
                // A field looks sunken because it is darker than the plate and has its faint light
                // line at the bottom, the reverse of drawPlate, where the light is at the top. The
                // helper borrows g by reference and is used only while the picture is being drawn.
                g.setColour(palette::ink.withAlpha(0.55f));
                g.fillRoundedRectangle(r, 8.0f);
                g.setColour(juce::Colours::white.withAlpha(0.06f));
                g.drawLine(r.getX() + 8.0f, r.getBottom() - 1.0f, r.getRight() - 8.0f, r.getBottom() - 1.0f, 1.5f);
            };
            recess(Rect(16.0f, 18.0f, 448.0f, h - 36.0f));
            // The right field takes its width from w, while the window keeps a fixed 928 units. A
            // wider header therefore enlarges only this field, which keeps its margin of 16.
            recess(Rect(1424.0f, 18.0f, w - 1440.0f, h - 36.0f));
            const Rect window(480.0f, 18.0f, 928.0f, h - 36.0f);
            g.setGradientFill(juce::ColourGradient(Colour(160, 182, 194), 0.0f, window.getY(), Colour(124, 146, 160),
                                                   0.0f, window.getBottom(), false));
            g.fillRoundedRectangle(window, 8.0f);
            g.setColour(palette::ink.withAlpha(0.8f));
            g.drawRoundedRectangle(window.reduced(1.0f), 8.0f, 2.0f);
            g.setColour(palette::amber.withAlpha(0.7f));
            // The accent bar lies inside the left field, 12 units from its edge and 10 from its
            // top and bottom.
            g.fillRoundedRectangle(Rect(28.0f, 28.0f, 6.0f, h - 56.0f), 3.0f);
        });

    for (auto name : {"add", "delete", "clip", "save", "tap", "tuner"})
    {
        // The "add" button is wider than the other five. The glyphs follow because they are
        // centred on w * 0.5.
        const int width = juce::String(name) == "add" ? 82 : 68;
        // These buttons have their own set of four variants, separate from Look, and the variant
        // forms the last part of the file name. Six names with four variants give 24 pictures.
        for (auto variant : {"light", "orange", "white", "disabled"})
        {
            add(juce::String("button_") + name + "_" + variant, width, 68,
                [name, variant](Graphics& g, float w, float h)
                {
                    const juce::String v(variant);
                    // The last colour belongs to "disabled", which also gets the darker page tone
                    // for its plate, so glyph and plate stay close together.
                    const Colour colour = v == "light"    ? palette::ice
                                          : v == "orange" ? palette::amber
                                          : v == "white"  ? palette::iceBright
                                                          : Colour(42, 46, 54);
                    const Rect plate(2.0f, 2.0f, w - 4.0f, h - 4.0f);
                    drawPlate(g, plate, 10.0f, v == "disabled" ? palette::page : palette::well, 2.0f);
                    if (v == "orange")
                    {
                        // The selected variant differs by more than its glyph: a half transparent
                        // amber ring is drawn just inside the rim.
                        g.setColour(palette::amber.withAlpha(0.5f));
                        g.drawRoundedRectangle(plate.reduced(2.0f), 9.0f, 2.0f);
                    }
                    // Captions are drawn by the button along the top; the glyph sits below them.
                    drawEditorButtonGlyph(
                        g, name,
                        Rect(0.0f, 22.0f, w, h - 24.0f)
                            .withSizeKeepingCentre(44.0f, 44.0f)
                            .withCentre({w * 0.5f, juce::String(name) == "tap" ? h * 0.5f : h * 0.62f}),
                        colour);
                });
        }
    }
}

void addTilePictures()
{
    // Draws both positions of the switch on the same nut. When pressed, the cap is smaller, darker
    // and 2 units lower, while the nut and the shadow stay in place, so exchanging the two
    // pictures looks like a movement of the cap.
    auto footswitch = [](Graphics& g, float w, float h, bool pressed)
    {
        const auto c = juce::Point<float>(w * 0.5f, h * 0.5f);
        const float r = w * 0.5f - 4.0f;
        g.setColour(palette::ink);
        g.fillEllipse(Rect(r * 2.0f, r * 2.0f).withCentre(c.translated(0.0f, 2.0f)));
        // Hex nut, then the cap.
        Path nut;
        // The corners are at 30 degrees and every 60 degrees after that, so the nut has points at
        // the left and right and flat sides at the top and bottom. With corners at radius 46, its
        // flat sides are about 39.8 from the centre, outside the cap of 32.6.
        for (int i = 0; i < 6; ++i)
        {
            const auto p = c.getPointOnCircumference(r - 2.0f, juce::MathConstants<float>::pi / 6.0f +
                                                                   (float)i * juce::MathConstants<float>::pi / 3.0f);
            // The first corner opens the outline and the next five extend it; closing the sub-path
            // afterwards adds the sixth side.
            i == 0 ? nut.startNewSubPath(p) : nut.lineTo(p);
        }
        nut.closeSubPath();
        g.setGradientFill(juce::ColourGradient::vertical(Colour(150, 158, 168), c.y - r, Colour(70, 76, 86), c.y + r));
        g.fillPath(nut);
        const float cap = r * (pressed ? 0.6f : 0.68f);
        juce::ColourGradient metal(pressed ? Colour(170, 176, 184) : Colour(236, 240, 244), c.x - cap * 0.4f,
                                   c.y - cap * 0.7f, pressed ? Colour(80, 86, 96) : Colour(120, 128, 138),
                                   c.x + cap * 0.5f, c.y + cap, true);
        g.setGradientFill(metal);
        g.fillEllipse(Rect(cap * 2.0f, cap * 2.0f).withCentre(c.translated(0.0f, pressed ? 2.0f : 0.0f)));
        g.setColour(palette::ink.withAlpha(0.5f));
        g.drawEllipse(Rect(cap * 2.0f, cap * 2.0f).withCentre(c.translated(0.0f, pressed ? 2.0f : 0.0f)), 1.5f);
    };
    add("footswitch_up", 104, 104, [footswitch](Graphics& g, float w, float h) { footswitch(g, w, h, false); });
    add("footswitch_pressed", 104, 104, [footswitch](Graphics& g, float w, float h) { footswitch(g, w, h, true); });

    // The housing and the lens have the same size and place in both states; only the colours and
    // the glow differ.
    auto lamp = [](Graphics& g, float w, float h, bool lit)
    {
        const auto c = juce::Point<float>(w * 0.5f, h * 0.5f);
        if (lit)
        {
            // The glow fades from 55 percent to fully transparent at half the picture's width, so
            // it vanishes at the edge and shows no square border.
            g.setGradientFill(juce::ColourGradient(palette::red.withAlpha(0.55f), c.x, c.y,
                                                   palette::red.withAlpha(0.0f), c.x + w * 0.5f, c.y, true));
            g.fillEllipse(Rect(w, h));
        }
        g.setColour(palette::ink);
        // The housing is 22 wide and the lens 18, which leaves an ink ring of 2 units around the
        // lens.
        g.fillEllipse(Rect(22.0f, 22.0f).withCentre(c));
        juce::ColourGradient body(lit ? Colour(255, 170, 150) : Colour(110, 44, 40), c.x - 3.0f, c.y - 4.0f,
                                  lit ? palette::red : Colour(52, 22, 22), c.x + 6.0f, c.y + 8.0f, true);
        g.setGradientFill(body);
        g.fillEllipse(Rect(18.0f, 18.0f).withCentre(c));
    };
    add("lamp_on", 48, 48, [lamp](Graphics& g, float w, float h) { lamp(g, w, h, true); });
    add("lamp_off", 48, 48, [lamp](Graphics& g, float w, float h) { lamp(g, w, h, false); });

    add("special_effect", 23, 30,
        [](Graphics& g, float w, float h)
        {
            // The points are fixed and lie between x 3 and 20 and y 1 and 29, inside the picture
            // of 23 by 30.
            Path bolt;
            bolt.startNewSubPath(14.0f, 1.0f);
            bolt.lineTo(3.0f, 17.0f);
            bolt.lineTo(11.0f, 17.0f);
            bolt.lineTo(8.0f, 29.0f);
            bolt.lineTo(20.0f, 12.0f);
            bolt.lineTo(12.0f, 12.0f);
            bolt.closeSubPath();
            g.setColour(Colour(52, 59, 61));
            g.fillPath(bolt);
            juce::ignoreUnused(w, h);
        });

    // Left and right tell which ends are closed. A closed end is rounded and inset by 2; an open
    // end is square and runs to the picture's edge.
    auto plate = [](Graphics& g, float w, float h, bool left, bool right)
    {
        // The name plate on the tile's display; a half plate is open towards the tile it pairs with.
        Rect area(left ? 2.0f : 0.0f, 2.0f, w - (left ? 2.0f : 0.0f) - (right ? 2.0f : 0.0f), h - 4.0f);
        Path p;
        // The four flags are top left, top right, bottom left and bottom right, hence the repeated
        // pair. For the left half the plate covers x 2 to 240, so the right half placed next to it
        // continues without a gap.
        p.addRoundedRectangle(area.getX(), area.getY(), area.getWidth(), area.getHeight(), 6.0f, 6.0f, left, right,
                              left, right);
        g.setColour(Colour(52, 59, 61));
        g.fillPath(p);
        g.setColour(palette::lcd.withAlpha(0.25f));
        // The highlight stops 8 units before a rounded end and runs to the edge at an open one, so
        // it also continues across two halves.
        g.fillRect(Rect(area.getX() + (left ? 8.0f : 0.0f), area.getY() + 3.0f,
                        area.getWidth() - (left ? 8.0f : 0.0f) - (right ? 8.0f : 0.0f), 1.5f));
    };
    add("nameplate_full", 240, 32, [plate](Graphics& g, float w, float h) { plate(g, w, h, true, true); });
    add("nameplate_left", 240, 32, [plate](Graphics& g, float w, float h) { plate(g, w, h, true, false); });
    add("nameplate_right", 240, 32, [plate](Graphics& g, float w, float h) { plate(g, w, h, false, true); });

    // The centre is painted in the display colour, not left transparent, so the symbol is meant
    // for a background of that colour.
    auto looperSwitch = [](Graphics& g, Rect area)
    {
        g.setColour(Colour(52, 59, 61));
        g.fillEllipse(area);
        g.setColour(palette::lcd);
        g.fillEllipse(area.reduced(area.getWidth() * 0.28f));
    };
    add("looper_footswitch_arrow", 28, 48,
        [looperSwitch](Graphics& g, float w, float h)
        {
            Path arrow;
            // The arrow ends at y 22 and the switch circle below it covers y 24 to 46, leaving a
            // gap of 2.
            arrow.addArrow(juce::Line<float>(w * 0.5f, 2.0f, w * 0.5f, 22.0f), 4.0f, 14.0f, 9.0f);
            g.setColour(Colour(52, 59, 61));
            g.fillPath(arrow);
            looperSwitch(g, Rect(2.0f, h - 24.0f, 24.0f, 22.0f).withSizeKeepingCentre(22.0f, 22.0f));
        });
    add("looper_footswitch", 28, 26,
        [looperSwitch](Graphics& g, float w, float h)
        { looperSwitch(g, Rect(w, h).withSizeKeepingCentre(22.0f, 22.0f)); });

    struct Note
    {
        const char* name;
        // The flag count is shifted left by 4 so that it does not collide with the dot in bit 3.
        // For example, the dotted sixteenth is 1 + 2 + 32 + 8 = 43: a filled head, two flags and a
        // dot.
        int flags; // 1 = filled head, 2 = stem; number of flags in bits 4+, 8 = dot
    };
    const Note notes[] = {{"note_32nd", 1 | 2 | (3 << 4)},
                          {"note_16th", 1 | 2 | (2 << 4)},
                          {"note_8th", 1 | 2 | (1 << 4)},
                          {"note_quarter", 1 | 2},
                          {"note_half", 2},
                          {"note_16th_dotted", 1 | 2 | (2 << 4) | 8},
                          {"note_8th_dotted", 1 | 2 | (1 << 4) | 8},
                          {"note_quarter_dotted", 1 | 2 | 8},
                          {"note_half_dotted", 2 | 8}};
    for (const auto& note : notes)
    {
        // The stored function takes this copy, because the table is a local array that no longer
        // exists when the pictures are drawn.
        const int flags = note.flags;
        add(note.name, 46, 46,
            [flags](Graphics& g, float w, float h)
            {
                const Colour ink(52, 59, 61);
                g.setColour(ink);
                const juce::Point<float> head(16.0f, 36.0f);
                Path oval;
                // The oval is built around the origin, so the rotation tilts it about its own
                // centre; only then is it moved to the head's position. In the opposite order it
                // would swing around the picture's corner.
                oval.addEllipse(-7.0f, -5.0f, 14.0f, 10.0f);
                oval.applyTransform(juce::AffineTransform::rotation(-0.45f).translated(head));
                if ((flags & 1) != 0)
                    g.fillPath(oval);
                else
                    g.strokePath(oval, PathStrokeType(2.5f));
                // The stem stands at x 22, near the right side of the tilted head, and runs from y
                // 6 to 35, ending 1 unit above the centre of the head so that the two overlap.
                const float stemX = head.x + 6.0f;
                g.fillRect(Rect(stemX - 1.2f, 6.0f, 2.4f, head.y - 7.0f));
                for (int i = 0; i < ((flags >> 4) & 7); ++i)
                {
                    Path flag;
                    // The flags start 7 units apart from the top of the stem: three of them begin
                    // at y 6, 13 and 20. Each hangs down 15 units, so the last one ends at 35.
                    const float y = 6.0f + (float)i * 7.0f;
                    flag.startNewSubPath(stemX, y);
                    flag.cubicTo(stemX + 3.0f, y + 5.0f, stemX + 12.0f, y + 6.0f, stemX + 8.0f, y + 15.0f);
                    g.strokePath(flag, roundStroke(2.6f));
                }
                if ((flags & 8) != 0)
                    g.fillEllipse(Rect(5.0f, 5.0f).withCentre({head.x + 12.0f, head.y + 2.0f}));
                juce::ignoreUnused(w, h);
            });
    }

    add("empty_slot", 406, 48,
        [](Graphics& g, float w, float h)
        {
            const Rect area(3.0f, 3.0f, w - 6.0f, h - 6.0f);
            Path outline;
            outline.addRoundedRectangle(area, 8.0f);
            Path dashed;
            const float dashes[] = {10.0f, 7.0f};
            // The lengths alternate between drawn and empty: 10 units of line, then a gap of 7.
            // The result is already the outline of the dashes at a thickness of 3, so it is filled
            // and not stroked again.
            PathStrokeType(3.0f).createDashedStroke(dashed, outline, dashes, 2);
            g.setColour(Colour(52, 59, 61).withAlpha(0.7f));
            g.fillPath(dashed);
            g.setFont(boldFont(24.0f).withExtraKerningFactor(0.3f));
            g.drawText("EMPTY", area, juce::Justification::centred, false);
        });

    add("question_mark", 58, 58,
        [](Graphics& g, float w, float h)
        {
            const Colour ink(52, 59, 61);
            g.setColour(ink);
            g.drawEllipse(Rect(3.0f, 3.0f, w - 6.0f, h - 6.0f), 4.0f);
            g.setFont(boldFont(40.0f));
            g.drawText("?", Rect(w, h).translated(0.0f, 1.0f), juce::Justification::centred, false);
        });

    // The bar, the dot and the corner radius are fractions of the area, so the same function
    // serves both the large triangle and the smaller one for a blocked chain.
    auto warningTriangle = [](Graphics& g, Rect area, Colour fill)
    {
        Path tri;
        tri.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                        area.getBottom());
        tri = tri.createPathWithRoundedCorners(area.getWidth() * 0.08f);
        g.setColour(fill);
        g.fillPath(tri);
        g.setColour(palette::ink);
        const float cx = area.getCentreX();
        // The bar covers 34 to 70 percent of the height and the dot is centred at 82 percent, in
        // the lower part where the triangle is wide enough for them.
        g.fillRoundedRectangle(Rect(cx - area.getWidth() * 0.05f, area.getY() + area.getHeight() * 0.34f,
                                    area.getWidth() * 0.1f, area.getHeight() * 0.36f),
                               area.getWidth() * 0.04f);
        g.fillEllipse(Rect(area.getWidth() * 0.12f, area.getWidth() * 0.12f)
                          .withCentre({cx, area.getY() + area.getHeight() * 0.82f}));
    };
    add("warning_triangle", 87, 91,
        [warningTriangle](Graphics& g, float w, float h)
        { warningTriangle(g, Rect(4.0f, 8.0f, w - 8.0f, h - 16.0f), palette::amber); });
    add("chain_blocked", 60, 64,
        [warningTriangle](Graphics& g, float w, float h)
        { warningTriangle(g, Rect(3.0f, 6.0f, w - 6.0f, h - 12.0f), palette::amber); });

    add("missing_module", 87, 91,
        [](Graphics& g, float w, float h)
        {
            // An empty pedal: the outline only, dashed, without controls.
            Path body;
            body.addRoundedRectangle(Rect(8.0f, 6.0f, w - 16.0f, h - 12.0f), 10.0f);
            Path dashed;
            const float dashes[] = {7.0f, 5.0f};
            PathStrokeType(3.0f).createDashedStroke(dashed, body, dashes, 2);
            g.setColour(palette::slate.brighter(0.3f));
            g.fillPath(dashed);
            // The ring and the frame are solid lines, unlike the dashed body, and both are placed
            // from the picture's edges.
            g.drawEllipse(Rect(26.0f, 26.0f).withCentre({w * 0.5f, h - 28.0f}), 3.0f);
            g.drawRoundedRectangle(Rect(20.0f, 18.0f, w - 40.0f, 18.0f), 3.0f, 2.5f);
        });
}

void addChainPictures()
{
    // The tip lies at (2, 2) in the three cursor pictures, so the pointing position does not
    // change between them. Black mitred edges around the white body keep its corners sharp.
    auto arrowCursor = [](Graphics& g)
    {
        Path arrow;
        arrow.startNewSubPath(2.0f, 2.0f);
        arrow.lineTo(2.0f, 40.0f);
        arrow.lineTo(11.0f, 31.0f);
        arrow.lineTo(18.0f, 46.0f);
        arrow.lineTo(24.0f, 43.0f);
        arrow.lineTo(17.0f, 28.0f);
        arrow.lineTo(29.0f, 28.0f);
        arrow.closeSubPath();
        g.setColour(juce::Colours::white);
        g.fillPath(arrow);
        g.setColour(juce::Colours::black);
        g.strokePath(arrow, PathStrokeType(2.0f, PathStrokeType::mitered));
    };
    // The disc covers 32 to 62 in both directions and is centred on (47, 47), where the symbols
    // are placed. Its black border, 2 units wide, reaches exactly to the picture's edge at 64. It
    // is drawn after the arrow and covers it where they meet.
    auto badge = [](Graphics& g, Colour colour)
    {
        const Rect circle(32.0f, 32.0f, 30.0f, 30.0f);
        g.setColour(juce::Colours::black);
        g.fillEllipse(circle.expanded(2.0f));
        g.setColour(colour);
        g.fillEllipse(circle);
    };
    add("cursor_add", 64, 64,
        [arrowCursor, badge](Graphics& g, float, float)
        {
            arrowCursor(g);
            badge(g, palette::cyanDeep);
            g.setColour(juce::Colours::white);
            g.fillRoundedRectangle(Rect(4.0f, 18.0f).withCentre({47.0f, 47.0f}), 1.5f);
            g.fillRoundedRectangle(Rect(18.0f, 4.0f).withCentre({47.0f, 47.0f}), 1.5f);
        });
    add("cursor_delete", 64, 64,
        [arrowCursor, badge](Graphics& g, float, float)
        {
            arrowCursor(g);
            badge(g, palette::red);
            g.setColour(juce::Colours::white);
            g.drawRoundedRectangle(Rect(40.0f, 43.0f, 14.0f, 13.0f), 1.5f, 2.0f);
            g.fillRect(Rect(38.0f, 39.0f, 18.0f, 2.5f));
            // The bin's parts are stacked from y 36.5: handle, lid and then the body from 43, with
            // a small gap under the lid.
            g.fillRect(Rect(44.0f, 36.5f, 6.0f, 2.5f));
        });
    add("cursor_full", 64, 64,
        [arrowCursor, badge](Graphics& g, float, float)
        {
            arrowCursor(g);
            badge(g, palette::red);
            g.setColour(juce::Colours::white);
            g.fillRoundedRectangle(Rect(18.0f, 5.0f).withCentre({47.0f, 47.0f}), 2.0f);
        });

    add("scissors", 60, 60,
        [](Graphics& g, float w, float h)
        {
            g.setColour(palette::ice);
            g.drawEllipse(Rect(14.0f, 14.0f).withCentre({16.0f, 44.0f}), 4.0f);
            g.drawEllipse(Rect(14.0f, 14.0f).withCentre({44.0f, 44.0f}), 4.0f);
            Path blades;
            blades.startNewSubPath(21.0f, 38.0f);
            blades.lineTo(44.0f, 6.0f);
            blades.startNewSubPath(39.0f, 38.0f);
            blades.lineTo(16.0f, 6.0f);
            g.strokePath(blades, roundStroke(4.5f));
            g.setColour(palette::ink);
            // The pivot is where the blades cross. Both meet at x 30, which is 9/23 of the way up
            // the blades: 38 - 32 * 9/23 is about 25.5.
            g.fillEllipse(Rect(4.0f, 4.0f).withCentre({30.0f, 25.5f}));
            juce::ignoreUnused(w, h);
        });

    add("insert_marker", 26, 114,
        [](Graphics& g, float w, float h)
        {
            g.setColour(palette::amber);
            // The bar runs from y 10 to h - 10 and the tips of the triangles reach 13 and h - 13,
            // so they overlap by 3 units and join without a gap.
            g.fillRoundedRectangle(Rect(w * 0.5f - 2.5f, 10.0f, 5.0f, h - 20.0f), 2.5f);
            Path top, bottom;
            top.addTriangle(1.0f, 1.0f, w - 1.0f, 1.0f, w * 0.5f, 13.0f);
            bottom.addTriangle(1.0f, h - 1.0f, w - 1.0f, h - 1.0f, w * 0.5f, h - 13.0f);
            g.fillPath(top);
            g.fillPath(bottom);
        });
}

void addTunerPictures()
{
    // Lamps in the centre group light up green and the others amber; unlit ones share one dark
    // tone. The functions below capture these colours and the shape helpers by copy, since they
    // run after this function has returned.
    const Colour lit = palette::amber;
    const Colour litCentre(120, 226, 150);
    const Colour unlit = Colour(52, 59, 61);
    // A lit lamp is filled and an unlit one is the outline of the same shape, so the two pictures
    // of a pair line up. The shapes keep 3 units from the edge, enough for the 1.5 that the
    // outline adds.
    auto lamp = [](Graphics& g, Path shape, Colour colour, bool filled)
    {
        g.setColour(colour);
        if (filled)
            g.fillPath(shape);
        else
            g.strokePath(shape, PathStrokeType(3.0f, PathStrokeType::curved));
    };
    auto rectangle = [](float w, float h)
    {
        Path p;
        p.addRoundedRectangle(Rect(3.0f, 3.0f, w - 6.0f, h - 6.0f), 4.0f);
        return p;
    };
    auto pentagon = [](float w, float h, bool pointsRight)
    {
        Path p;
        // The point takes up 30 percent of the width: at 60 wide the sides turn inwards at x 42
        // and meet at 57. The other direction is the mirror image, turning at 18 and meeting at 3.
        const float tip = w * 0.3f;
        if (pointsRight)
        {
            p.startNewSubPath(3.0f, 3.0f);
            p.lineTo(w - tip, 3.0f);
            p.lineTo(w - 3.0f, h * 0.5f);
            p.lineTo(w - tip, h - 3.0f);
            p.lineTo(3.0f, h - 3.0f);
        }
        else
        {
            p.startNewSubPath(w - 3.0f, 3.0f);
            p.lineTo(tip, 3.0f);
            p.lineTo(3.0f, h * 0.5f);
            p.lineTo(tip, h - 3.0f);
            p.lineTo(w - 3.0f, h - 3.0f);
        }
        p.closeSubPath();
        return p.createPathWithRoundedCorners(3.0f);
    };
    auto shield = [](float w, float h)
    {
        Path p;
        p.startNewSubPath(3.0f, 3.0f);
        p.lineTo(w - 3.0f, 3.0f);
        // The sides are vertical for the upper 55 percent and then run together to a point in the
        // middle of the bottom.
        p.lineTo(w - 3.0f, h * 0.55f);
        p.lineTo(w * 0.5f, h - 3.0f);
        p.lineTo(3.0f, h * 0.55f);
        p.closeSubPath();
        return p.createPathWithRoundedCorners(3.0f);
    };
    auto triangle = [](float w, float h, bool pointsRight)
    {
        Path p;
        if (pointsRight)
            p.addTriangle(3.0f, 3.0f, w - 3.0f, h * 0.5f, 3.0f, h - 3.0f);
        else
            p.addTriangle(w - 3.0f, 3.0f, 3.0f, h * 0.5f, w - 3.0f, h - 3.0f);
        return p;
    };

    add("tuner_lamp_lit", 60, 40, [=](Graphics& g, float w, float h) { lamp(g, rectangle(w, h), lit, true); });
    add("tuner_lamp_unlit", 60, 40, [=](Graphics& g, float w, float h) { lamp(g, rectangle(w, h), unlit, false); });
    // The lamp to the left of the middle points right and its counterpart points left, so both aim
    // at the shield between them.
    add("tuner_left_centre_lit", 60, 40,
        [=](Graphics& g, float w, float h) { lamp(g, pentagon(w, h, true), litCentre, true); });
    add("tuner_left_centre_unlit", 60, 40,
        [=](Graphics& g, float w, float h) { lamp(g, pentagon(w, h, true), unlit, false); });
    add("tuner_middle_lit", 34, 42, [=](Graphics& g, float w, float h) { lamp(g, shield(w, h), litCentre, true); });
    add("tuner_middle_unlit", 34, 42, [=](Graphics& g, float w, float h) { lamp(g, shield(w, h), unlit, false); });
    add("tuner_right_centre_lit", 60, 40,
        [=](Graphics& g, float w, float h) { lamp(g, pentagon(w, h, false), litCentre, true); });
    add("tuner_right_centre_unlit", 60, 40,
        [=](Graphics& g, float w, float h) { lamp(g, pentagon(w, h, false), unlit, false); });
    add("tuner_arrow_right_lit", 23, 34,
        [=](Graphics& g, float w, float h) { lamp(g, triangle(w, h, true), lit, true); });
    add("tuner_arrow_right_unlit", 23, 34,
        [=](Graphics& g, float w, float h) { lamp(g, triangle(w, h, true), unlit, false); });
    add("tuner_arrow_left_lit", 23, 34,
        [=](Graphics& g, float w, float h) { lamp(g, triangle(w, h, false), lit, true); });
    add("tuner_arrow_left_unlit", 23, 34,
        [=](Graphics& g, float w, float h) { lamp(g, triangle(w, h, false), unlit, false); });
    add("tuner_flat", 12, 36,
        [=](Graphics& g, float w, float h)
        {
            Path flat;
            // One line draws the whole sign: down the stem, out along the belly and back to the
            // stem 11 units above its foot. The vertical positions count from the bottom, so a
            // taller picture lengthens only the stem.
            flat.startNewSubPath(2.5f, 2.0f);
            flat.lineTo(2.5f, h - 3.0f);
            flat.cubicTo(7.0f, h - 7.0f, w - 1.0f, h - 12.0f, w - 2.0f, h - 16.0f);
            flat.cubicTo(w - 3.0f, h - 20.0f, 5.0f, h - 19.0f, 2.5f, h - 14.0f);
            g.setColour(unlit);
            g.strokePath(flat, roundStroke(2.5f));
        });
}

void addListAndDialogPictures()
{
    add("warning_diamond", 32, 32,
        [](Graphics& g, float w, float h)
        {
            Path diamond;
            diamond.addQuadrilateral(w * 0.5f, 1.0f, w - 1.0f, h * 0.5f, w * 0.5f, h - 1.0f, 1.0f, h * 0.5f);
            // Rounding returns a new path, so it is assigned back before filling.
            diamond = diamond.createPathWithRoundedCorners(3.0f);
            g.setColour(palette::amber);
            g.fillPath(diamond);
            g.setColour(palette::ink);
            g.fillRoundedRectangle(Rect(w * 0.5f - 1.8f, 8.0f, 3.6f, 10.0f), 1.5f);
            g.fillEllipse(Rect(4.0f, 4.0f).withCentre({w * 0.5f, 22.5f}));
        });

    add("badge_missing", 72, 72,
        [](Graphics& g, float w, float h)
        {
            const Rect circle(4.0f, 4.0f, w - 8.0f, h - 8.0f);
            g.setColour(palette::ink);
            // The dark ring is a larger disc beneath the red one; expanded by 3, it leaves 1 unit
            // to the picture's edge.
            g.fillEllipse(circle.expanded(3.0f));
            g.setGradientFill(juce::ColourGradient::vertical(palette::red.brighter(0.2f), circle.getY(),
                                                             palette::red.darker(0.4f), circle.getBottom()));
            g.fillEllipse(circle);
            // Download arrow: the module is in the pool but not on the pedal.
            Path arrow;
            // The arrow ends at y 48 and the bar below it starts at 52, which keeps them apart as
            // two shapes.
            arrow.addArrow(juce::Line<float>(w * 0.5f, 16.0f, w * 0.5f, 48.0f), 8.0f, 24.0f, 14.0f);
            g.setColour(juce::Colours::white);
            g.fillPath(arrow);
            g.fillRoundedRectangle(Rect(22.0f, 52.0f, w - 44.0f, 5.0f), 2.5f);
        });

    // The picture is an empty button without a caption. The look changes the body itself, so it
    // has its own choice of colours.
    addLooks("load_button", 254, 46,
             [](Graphics& g, float w, float h, Look look)
             {
                 const Colour base = look == Look::disabled ? Colour(120, 128, 136)
                                     : look == Look::over   ? palette::amber.brighter(0.2f)
                                     : look == Look::down   ? palette::amberDeep
                                                            : palette::amber;
                 const Rect area(2.0f, 2.0f, w - 4.0f, h - 4.0f);
                 g.setGradientFill(juce::ColourGradient::vertical(base.brighter(0.15f), area.getY(), base.darker(0.15f),
                                                                  area.getBottom()));
                 // A corner radius of half the height turns the ends into semicircles: 42 high
                 // gives a radius of 21.
                 g.fillRoundedRectangle(area, area.getHeight() * 0.5f);
                 g.setColour(palette::ink.withAlpha(0.6f));
                 g.drawRoundedRectangle(area, area.getHeight() * 0.5f, 2.0f);
                 // The highlight almost disappears while the button is pressed, which makes it
                 // look lower.
                 g.setColour(juce::Colours::white.withAlpha(look == Look::down ? 0.05f : 0.25f));
                 g.drawLine(area.getX() + 20.0f, area.getY() + 4.0f, area.getRight() - 20.0f, area.getY() + 4.0f, 1.5f);
             });

    // Backup and restore arrows beside the two buttons of the patch page: bent arrows.
    auto bentArrow = [](Graphics& g, juce::Point<float> from, juce::Point<float> corner, juce::Point<float> to)
    {
        Path shaft;
        shaft.startNewSubPath(from);
        shaft.lineTo(corner);
        // A vector of length 1 along the last leg. The corner and the end must be different
        // points, because their distance is the divisor.
        const auto direction = (to - corner) / to.getDistanceFrom(corner);
        // The shaft stops 9 units before the tip so that its blunt end does not show beside the
        // point. The base of the head lies another 2 units back and covers that end.
        const auto shaftEnd = to - direction * 9.0f;
        shaft.lineTo(shaftEnd);
        g.setColour(palette::ice.withAlpha(0.8f));
        g.strokePath(shaft.createPathWithRoundedCorners(8.0f),
                     PathStrokeType(4.0f, PathStrokeType::curved, PathStrokeType::butt));
        Path head;
        // The direction turned by 90 degrees. Stepping 8 units along it to either side gives a
        // head 16 wide for an arrow in any direction.
        const juce::Point<float> normal(-direction.y, direction.x);
        head.addTriangle(to, shaftEnd - direction * 2.0f + normal * 8.0f, shaftEnd - direction * 2.0f - normal * 8.0f);
        g.fillPath(head);
    };
    add("arrow_down_right", 38, 36,
        [bentArrow](Graphics& g, float w, float h) {
            // Here the last leg runs from (6, 26) to (37, 26), so the direction is (1, 0), the
            // shaft ends at x 28 and the head spans x 26 to 37 and y 18 to 34.
            bentArrow(g, {6.0f, 2.0f}, {6.0f, h - 10.0f}, {w - 1.0f, h - 10.0f});
        });
    // The arrow starts at the left, runs right and then turns up: the name gives the starting side
    // first and the final direction second.
    add("arrow_left_up", 40, 32,
        [bentArrow](Graphics& g, float w, float h) {
            bentArrow(g, {2.0f, h - 6.0f}, {w - 10.0f, h - 6.0f}, {w - 10.0f, 1.0f});
        });
    add("arrow_right_up", 40, 32,
        [bentArrow](Graphics& g, float w, float h) {
            bentArrow(g, {w - 2.0f, h - 6.0f}, {10.0f, h - 6.0f}, {10.0f, 1.0f});
        });
    add("arrow_down_left", 38, 36,
        [bentArrow](Graphics& g, float w, float h) {
            bentArrow(g, {w - 6.0f, 2.0f}, {w - 6.0f, h - 10.0f}, {1.0f, h - 10.0f});
        });

    for (auto direction : {"next", "prev"})
    {
        // "next" points down and "prev" points up, as for steps through a list. Only this flag is
        // captured, so the drawing does not compare names.
        const bool down = juce::String(direction) == "next";
        addLooks(juce::String("step_") + direction, 20, 12,
                 [down](Graphics& g, float w, float h, Look look)
                 {
                     Path tri;
                     if (down)
                         tri.addTriangle(2.0f, 2.0f, w - 2.0f, 2.0f, w * 0.5f, h - 1.0f);
                     else
                         tri.addTriangle(2.0f, h - 2.0f, w - 2.0f, h - 2.0f, w * 0.5f, 1.0f);
                     g.setColour(glyphColour(look));
                     g.fillPath(tri);
                 });
    }

    add("save_arrow", 70, 50,
        [](Graphics& g, float w, float h)
        {
            Path arrow;
            arrow.addArrow(juce::Line<float>(4.0f, h * 0.5f, w - 3.0f, h * 0.5f), 12.0f, 34.0f, 22.0f);
            // The gradient runs along the arrow, from slate at the tail to amber at the tip.
            g.setGradientFill(juce::ColourGradient::horizontal(palette::slate, 0.0f, palette::amber, w));
            g.fillPath(arrow);
        });
}

// Returns false when the file cannot be opened or the image cannot be encoded. The caller reports
// the failure.
bool writePng(const juce::Image& image, const juce::File& file)
{
    // A FileOutputStream on an existing file continues at its end. Without the deletion, a second
    // run would add the new PNG after the old data.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}
} // namespace

// Exit codes: 2 for a wrong number of arguments, 1 when the folder or at least one picture could
// not be written, 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: pedalyx_picturegen <output folder>\n";
        return 2;
    }
    // Starts the JUCE services that fonts and drawing rely on, and shuts them down when main
    // returns, so it must come before the first drawing. The variable shares its name with the
    // namespace; juce:: still works below, because a name before :: is not looked up among
    // variables.
    juce::ScopedJuceInitialiser_GUI juce;

    // A relative argument is resolved against the current directory, while an absolute path is
    // taken as it is.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    // An existing folder counts as success, so the tool can be run again on the same output.
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // These calls only fill the list; the drawing happens in the loop below. Their order
    // determines the order of writing and nothing else.
    addLookAndFeelPictures();
    addNavBarPictures();
    addDevicePictures();
    addEditorPictures();
    addTilePictures();
    addChainPictures();
    addTunerPictures();
    addListAndDialogPictures();

    int failures = 0;
    // A failed picture is reported and counted, and the loop goes on, so one run names each file
    // that could not be written.
    for (const auto& picture : pictures())
    {
        // The final argument clears the image, so whatever a picture leaves unpainted stays
        // transparent.
        juce::Image image(juce::Image::ARGB, picture.width, picture.height, true);
        {
            // The inner block ends the life of the graphics context before the image is encoded,
            // so that its drawing is complete by then.
            juce::Graphics g(image);
            picture.draw(g, (float)picture.width, (float)picture.height);
        }
        const auto file = folder.getChildFile(picture.name + ".png");
        if (!writePng(image, file))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            ++failures;
        }
    }
    std::cout << pictures().size() << " pictures written to " << folder.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}
