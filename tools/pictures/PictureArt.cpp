#include "PictureArt.h"

#include <algorithm>
#include <cmath>

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"

namespace OMVELA::pictures {

namespace {

using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::Rectangle;

const Colour kDark(0xff333333);
const Colour kBlack(0xff1e1e1e);
const Colour kMid(0xff6f6f6f);
const Colour kGrey(0xffb2b2b2);
const Colour kLight(0xffdadada);
const Colour kAccent(0xffe1fa61); // the GUI accent; a literal, not another file's table, so it is set before use

// Draws one frame into the rectangle r (frame coordinates start at r's corner).
using FrameArt = std::function<void(Graphics&, Rectangle<float> r, int frame)>;

juce::Image strip(int width, int height, int frames, const FrameArt& art)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    const int fh = height / frames;
    for (int f = 0; f < frames; ++f) {
        Graphics g(image);
        g.reduceClipRegion(0, f * fh, width, fh);
        g.setImageResamplingQuality(Graphics::highResamplingQuality);
        art(g, Rectangle<float>(0.0f, float(f * fh), float(width), float(fh)), f);
    }
    return image;
}

// Keeps the centre pixel of a frame free of what is drawn next, so the body
// colour shows there (the "lit" mark of an on frame).
void keepCentre(Graphics& g, Rectangle<float> r)
{
    const int cx = int(r.getX() + r.getWidth() / 2.0f);
    const int cy = int(r.getY() + r.getHeight() / 2.0f);
    g.excludeClipRegion({cx, cy, 1, 1});
}

void text(Graphics& g, const juce::String& s, Rectangle<float> r, float height, Colour c, bool bold = true)
{
    g.setColour(c);
    g.setFont(bold ? StreloFonts::bold(height) : StreloFonts::regular(height));
    g.drawText(s, r, juce::Justification::centred, false);
}

// ---- glyphs: each draws into a square box in one colour ----

using Glyph = std::function<void(Graphics&, Rectangle<float> box, Colour c)>;

Glyph letter(const juce::String& s, float scale = 0.62f)
{
    return [s, scale](Graphics& g, Rectangle<float> box, Colour c) {
        text(g, s, box.translated(0.0f, 0.5f), box.getHeight() * scale, c);
    };
}

void cross(Graphics& g, Rectangle<float> b, Colour c, float thick)
{
    g.setColour(c);
    g.drawLine(b.getX(), b.getY(), b.getRight(), b.getBottom(), thick);
    g.drawLine(b.getRight(), b.getY(), b.getX(), b.getBottom(), thick);
}

void triangle(Graphics& g, float x1, float y1, float x2, float y2, float x3, float y3, Colour c)
{
    Path p;
    p.addTriangle(x1, y1, x2, y2, x3, y3);
    g.setColour(c);
    g.fillPath(p);
}

void sheet(Graphics& g, Rectangle<float> b, Colour c)
{
    // A page with a folded corner.
    const auto page = b.reduced(b.getWidth() * 0.22f, b.getHeight() * 0.12f);
    const float fold = page.getWidth() * 0.35f;
    Path p;
    p.startNewSubPath(page.getX(), page.getY());
    p.lineTo(page.getRight() - fold, page.getY());
    p.lineTo(page.getRight(), page.getY() + fold);
    p.lineTo(page.getRight(), page.getBottom());
    p.lineTo(page.getX(), page.getBottom());
    p.closeSubPath();
    g.setColour(c);
    g.strokePath(p, juce::PathStrokeType(1.3f));
    g.drawLine(page.getRight() - fold, page.getY(), page.getRight() - fold, page.getY() + fold, 1.0f);
    g.drawLine(page.getRight() - fold, page.getY() + fold, page.getRight(), page.getY() + fold, 1.0f);
}

void disk(Graphics& g, Rectangle<float> b, Colour c)
{
    // A floppy disk: body, shutter and label.
    const auto body = b.reduced(b.getWidth() * 0.2f);
    g.setColour(c);
    g.drawRoundedRectangle(body, 1.5f, 1.3f);
    const float w = body.getWidth();
    g.fillRect(body.getX() + w * 0.25f, body.getY(), w * 0.5f, body.getHeight() * 0.3f);
    g.drawRect(body.getX() + w * 0.2f, body.getY() + body.getHeight() * 0.55f, w * 0.6f, body.getHeight() * 0.45f, 1.0f);
}

void arrowInto(Graphics& g, Rectangle<float> b, Colour c, bool outwards)
{
    // A tray with an arrow going into it (import) or out of it (export).
    const auto box = b.reduced(b.getWidth() * 0.18f, b.getHeight() * 0.18f);
    g.setColour(c);
    const float trayY = box.getY() + box.getHeight() * 0.6f;
    g.drawLine(box.getX(), trayY, box.getX(), box.getBottom(), 1.3f);
    g.drawLine(box.getX(), box.getBottom(), box.getRight(), box.getBottom(), 1.3f);
    g.drawLine(box.getRight(), trayY, box.getRight(), box.getBottom(), 1.3f);
    const float cx = box.getCentreX();
    const float top = box.getY();
    const float low = box.getBottom() - box.getHeight() * 0.25f;
    g.drawLine(cx, top, cx, low, 1.5f);
    if (outwards)
        triangle(g, cx - 3.5f, top + 3.5f, cx + 3.5f, top + 3.5f, cx, top - 1.0f, c);
    else
        triangle(g, cx - 3.5f, low - 3.0f, cx + 3.5f, low - 3.0f, cx, low + 1.5f, c);
}

void plot(Graphics& g, Rectangle<float> b, Colour c, const std::function<float(float)>& f, int steps = 48,
          float thick = 1.3f)
{
    Path p;
    for (int i = 0; i <= steps; ++i) {
        const float x = float(i) / float(steps);
        const float px = b.getX() + x * b.getWidth();
        const float py = b.getBottom() - juce::jlimit(0.0f, 1.0f, f(x)) * b.getHeight();
        if (i == 0)
            p.startNewSubPath(px, py);
        else
            p.lineTo(px, py);
    }
    g.setColour(c);
    g.strokePath(p, juce::PathStrokeType(thick, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

Glyph toolGlyph(int tool)
{
    return [tool](Graphics& g, Rectangle<float> b, Colour c) {
        const auto in = b.reduced(b.getWidth() * 0.24f);
        g.setColour(c);
        switch (tool) {
        case 0: { // pencil: free drawing
            Path p;
            p.startNewSubPath(in.getX() + 1.0f, in.getBottom() - 1.0f);
            p.lineTo(in.getX() + 2.5f, in.getBottom() - 4.5f);
            p.lineTo(in.getRight() - 2.0f, in.getY());
            p.lineTo(in.getRight(), in.getY() + 2.0f);
            p.lineTo(in.getX() + 4.5f, in.getBottom() - 2.5f);
            p.closeSubPath();
            g.fillPath(p);
            break;
        }
        case 1: { // eraser
            Path p;
            p.addRoundedRectangle(in.getX(), in.getCentreY() - 3.0f, in.getWidth(), 6.0f, 1.5f);
            p.applyTransform(juce::AffineTransform::rotation(-0.6f, in.getCentreX(), in.getCentreY()));
            g.strokePath(p, juce::PathStrokeType(1.3f));
            g.drawLine(in.getX(), in.getBottom(), in.getRight(), in.getBottom(), 1.0f);
            break;
        }
        case 2: // straight line with its two end points
            g.drawLine(in.getX() + 1.0f, in.getBottom() - 1.0f, in.getRight() - 1.0f, in.getY() + 1.0f, 1.4f);
            g.fillEllipse(in.getX() - 0.5f, in.getBottom() - 2.5f, 3.0f, 3.0f);
            g.fillEllipse(in.getRight() - 2.5f, in.getY() - 0.5f, 3.0f, 3.0f);
            break;
        case 3: // parable
            plot(g, in, c, [](float x) { return 1.0f - 4.0f * (x - 0.5f) * (x - 0.5f); });
            break;
        case 4: { // noise
            const float ys[] = {0.5f, 0.9f, 0.2f, 0.7f, 0.05f, 0.65f, 0.35f, 0.95f, 0.45f};
            plot(g, in, c, [&ys](float x) { return ys[juce::jlimit(0, 8, int(std::lround(x * 8.0f)))]; }, 8, 1.1f);
            break;
        }
        case 5: // sine
            plot(g, in, c, [](float x) { return 0.5f + 0.5f * std::sin(x * juce::MathConstants<float>::twoPi); });
            break;
        default: // square wave
            plot(g, in, c, [](float x) { return (x < 0.25f || (x >= 0.5f && x < 0.75f)) ? 0.9f : 0.1f; }, 400, 1.2f);
            break;
        }
    };
}

// ---- strips ----

// Two frames: off (dark body, light glyph) and on (accent body, dark glyph,
// the centre left lit).
juce::Image roundTwoFrame(int w, int h, const Glyph& glyph, bool pill = false)
{
    return strip(w, h, 2, [&](Graphics& g, Rectangle<float> r, int f) {
        const auto body = r.reduced(1.0f);
        const float corner = pill ? body.getHeight() / 2.0f : body.getHeight() / 2.0f;
        g.setColour(f == 0 ? kDark : kAccent);
        g.fillRoundedRectangle(body, corner);
        g.setColour(f == 0 ? kMid : kDark.withAlpha(0.6f));
        g.drawRoundedRectangle(body.reduced(0.5f), corner, 1.0f);
        if (f == 1)
            keepCentre(g, r);
        const auto box = pill ? r.withSizeKeepingCentre(r.getHeight(), r.getHeight()) : r;
        glyph(g, box, f == 0 ? kLight : kDark);
    });
}

// Four frames: plain off, plain on, highlighted off, highlighted on. The
// highlighted frames add an accent ring around the body.
juce::Image fourFrame(int w, int h, const Glyph& glyph)
{
    return strip(w, h, 4, [&](Graphics& g, Rectangle<float> r, int f) {
        const bool on = (f & 1) != 0;
        const bool lit = f >= 2;
        const auto body = r.reduced(3.0f);
        const float corner = juce::jmin(body.getWidth(), body.getHeight()) * 0.3f;
        g.setColour(on ? kAccent : kDark);
        g.fillRoundedRectangle(body, corner);
        if (lit) {
            g.setColour(kAccent);
            g.drawRoundedRectangle(r.reduced(1.5f), corner + 1.5f, 2.0f);
        }
        const auto box = r.withSizeKeepingCentre(r.getHeight(), r.getHeight());
        glyph(g, box, on ? kDark : kLight);
    });
}

// Two-position bullets of check boxes.
juce::Image checkBullet(int size, Colour rim)
{
    return strip(size, 2 * size, 2, [&](Graphics& g, Rectangle<float> r, int f) {
        const auto disc = r.reduced(2.5f);
        g.setColour(kBlack);
        g.fillEllipse(disc);
        g.setColour(rim);
        g.drawEllipse(disc, 1.5f);
        if (f == 1) {
            g.setColour(kAccent);
            g.fillEllipse(disc.reduced(disc.getWidth() * 0.22f));
        }
    });
}

juce::Image comboArrow()
{
    return strip(17, 34, 2, [](Graphics& g, Rectangle<float> r, int f) {
        const auto disc = r.reduced(1.5f);
        g.setColour(f == 0 ? kBlack : kAccent);
        g.fillEllipse(disc);
        const float cx = disc.getCentreX();
        const float cy = disc.getCentreY();
        if (f == 0)
            triangle(g, cx - 3.5f, cy - 1.5f, cx + 3.5f, cy - 1.5f, cx, cy + 2.5f, kLight);
        else {
            keepCentre(g, r);
            g.setColour(kDark);
            g.drawLine(cx - 3.5f, cy + 2.0f, cx, cy - 2.0f, 1.4f);
            g.drawLine(cx, cy - 2.0f, cx + 3.5f, cy + 2.0f, 1.4f);
        }
    });
}

juce::Image led()
{
    return strip(25, 52, 2, [](Graphics& g, Rectangle<float> r, int f) {
        const auto disc = r.withSizeKeepingCentre(17.0f, 17.0f);
        if (f == 1) {
            juce::ColourGradient glow(kAccent.withAlpha(0.55f), disc.getCentreX(), disc.getCentreY(),
                                      kAccent.withAlpha(0.0f), disc.getCentreX() + 12.0f, disc.getCentreY(), true);
            g.setGradientFill(glow);
            g.fillEllipse(r.reduced(0.5f));
        }
        g.setColour(kBlack);
        g.fillEllipse(disc);
        g.setColour(f == 1 ? kAccent : Colour(0xff4a4a4a));
        g.fillEllipse(disc.reduced(2.0f));
        g.setColour(juce::Colours::white.withAlpha(f == 1 ? 0.7f : 0.18f));
        g.fillEllipse(disc.getX() + 5.0f, disc.getY() + 3.5f, 4.0f, 3.0f);
    });
}

// Mouthpiece and mute pickers: frame 0 (the chosen look) dark drawing on
// light, frame 1 accent drawing on dark. Each silhouette covers the centre.
juce::Image picker(const std::function<Path(Rectangle<float>)>& silhouette)
{
    return strip(60, 120, 2, [&](Graphics& g, Rectangle<float> r, int f) {
        const auto body = r.reduced(2.0f);
        g.setColour(f == 0 ? kLight : kDark);
        g.fillRoundedRectangle(body, 8.0f);
        g.setColour(f == 0 ? kGrey : kMid);
        g.drawRoundedRectangle(body.reduced(0.5f), 8.0f, 1.0f);
        g.setColour(f == 0 ? kDark : kAccent);
        g.fillPath(silhouette(body.reduced(8.0f)));
    });
}

Path mouthpiece(Rectangle<float> b, bool jazz)
{
    // Seen from the side, tip to the left: tip rail, body, shank.
    Path p;
    const float cy = b.getCentreY();
    const float x0 = b.getX() + 1.0f;
    const float x1 = b.getRight() - 1.0f;
    const float tipH = jazz ? 9.0f : 7.0f;
    const float bodyH = jazz ? 20.0f : 15.0f;
    p.startNewSubPath(x0, cy - tipH / 2.0f);
    p.quadraticTo(x0 + 12.0f, cy - bodyH / 2.0f - (jazz ? 3.0f : 1.0f), x0 + 24.0f, cy - bodyH / 2.0f);
    p.lineTo(x1 - 8.0f, cy - bodyH / 2.0f);
    p.lineTo(x1 - 8.0f, cy - 6.0f);
    p.lineTo(x1, cy - 6.0f);
    p.lineTo(x1, cy + 6.0f);
    p.lineTo(x1 - 8.0f, cy + 6.0f);
    p.lineTo(x1 - 8.0f, cy + bodyH / 2.0f);
    p.lineTo(x0 + 18.0f, cy + bodyH / 2.0f);
    p.lineTo(x0, cy + tipH / 2.0f - 2.0f);
    p.closeSubPath();
    return p;
}

Path mute(Rectangle<float> b, int kind)
{
    // Mutes seen from the side, bell end to the right.
    Path p;
    const float cx = b.getCentreX();
    const float cy = b.getCentreY();
    switch (kind) {
    case 0: { // no mute: a struck-through ring
        p.addEllipse(b.withSizeKeepingCentre(30.0f, 30.0f));
        p.addEllipse(b.withSizeKeepingCentre(22.0f, 22.0f));
        p.setUsingNonZeroWinding(false);
        Path bar;
        bar.addRectangle(-17.0f, -2.0f, 34.0f, 4.0f);
        bar.applyTransform(juce::AffineTransform::rotation(-0.785f).translated(cx, cy));
        p.addPath(bar);
        break;
    }
    case 1: // straight mute: a cone with corks
        p.addTriangle(cx - 18.0f, cy, cx + 16.0f, cy - 14.0f, cx + 16.0f, cy + 14.0f);
        p.addRectangle(cx - 20.0f, cy - 2.0f, 6.0f, 4.0f);
        break;
    case 2: // cup mute: a cone with a cup at the wide end
        p.addTriangle(cx - 18.0f, cy, cx + 8.0f, cy - 10.0f, cx + 8.0f, cy + 10.0f);
        p.addRoundedRectangle(cx + 6.0f, cy - 15.0f, 12.0f, 30.0f, 4.0f);
        break;
    case 3: // harmon: a bulb with a stem
        p.addEllipse(cx - 8.0f, cy - 14.0f, 24.0f, 28.0f);
        p.addRectangle(cx - 20.0f, cy - 2.5f, 14.0f, 5.0f);
        p.addRectangle(cx - 21.0f, cy - 6.0f, 3.0f, 12.0f);
        break;
    case 4: // plunger: a dome
        p.addPieSegment(cx - 6.0f, cy - 16.0f, 32.0f, 32.0f, juce::MathConstants<float>::pi,
                        juce::MathConstants<float>::twoPi, 0.0f);
        p.addRectangle(cx - 4.0f, cy - 2.0f, 8.0f, 4.0f);
        break;
    default: // bucket: a cylinder
        p.addRoundedRectangle(cx - 10.0f, cy - 14.0f, 26.0f, 28.0f, 3.0f);
        p.addRectangle(cx - 18.0f, cy - 2.0f, 10.0f, 4.0f);
        break;
    }
    return p;
}

juce::Image tab(const juce::String& label)
{
    return strip(148, 19, 1, [&](Graphics& g, Rectangle<float> r, int) {
        const auto body = r.reduced(0.5f);
        g.setColour(kDark);
        g.fillRoundedRectangle(body, body.getHeight() / 2.0f);
        g.setColour(kAccent);
        g.fillEllipse(r.getX() + 6.0f, r.getCentreY() - 3.0f, 6.0f, 6.0f);
        text(g, label, r.withTrimmedLeft(14.0f), 10.5f, kLight);
    });
}

juce::Image arrowStrip(int w, int h, bool up)
{
    return strip(w, h, 2, [&](Graphics& g, Rectangle<float> r, int f) {
        const auto b = r.withSizeKeepingCentre(float(w) - 4.0f, float(h / 2) - 6.0f);
        const Colour c = f == 0 ? kLight : kAccent;
        if (up)
            triangle(g, b.getX(), b.getBottom(), b.getRight(), b.getBottom(), b.getCentreX(), b.getY(), c);
        else
            triangle(g, b.getX(), b.getY(), b.getRight(), b.getY(), b.getCentreX(), b.getBottom(), c);
    });
}

// Small dots centred in 21 x 21 frames.
void smallDot(Graphics& g, Rectangle<float> r, Colour c)
{
    const auto disc = r.withSizeKeepingCentre(11.0f, 11.0f);
    g.setColour(c.darker(0.6f));
    g.fillEllipse(disc);
    g.setColour(c);
    g.fillEllipse(disc.reduced(1.0f));
}

juce::Image dot(Colour c)
{
    return strip(21, 21, 1, [&](Graphics& g, Rectangle<float> r, int) { smallDot(g, r, c); });
}

// Four dots of one palette family, frame 0 lightest (shade 3) to frame 3 darkest.
juce::Image bullets(int family)
{
    return strip(21, 84, 4, [&](Graphics& g, Rectangle<float> r, int f) {
        smallDot(g, r, COLOUR_PALETTE[(3 - f) + 4 * family]);
    });
}

// Connection curves: five rising shapes, then the same turned upside down.
juce::Image curve(int index)
{
    static const float powers[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
    const float power = powers[index % 5];
    const bool falling = index >= 5;
    return strip(19, 19, 1, [&](Graphics& g, Rectangle<float> r, int) {
        const auto box = r.reduced(2.5f);
        g.setColour(kMid);
        g.drawRect(box.expanded(0.5f), 1.0f);
        plot(g, box, kLight, [&](float x) {
            const float y = std::pow(x, power);
            return falling ? 1.0f - y : y;
        });
    });
}

juce::Image scrollSegment(bool vertical, int segment)
{
    // Thumb ends are 6 long, the middle 1; 10 across.
    const int along = segment == 2 ? 1 : 6;
    const int w = vertical ? 10 : along;
    const int h = vertical ? along : 10;
    return strip(w, h, 1, [&](Graphics& g, Rectangle<float> r, int) {
        g.setColour(kMid);
        if (segment == 2) {
            g.fillRect(vertical ? r.reduced(1.0f, 0.0f) : r.reduced(0.0f, 1.0f));
            return;
        }
        // A half-capsule: round on the outer end, square on the inner one.
        const auto across = vertical ? r.reduced(1.0f, 0.0f) : r.reduced(0.0f, 1.0f);
        const float d = vertical ? across.getWidth() : across.getHeight();
        Rectangle<float> capsule = across;
        if (vertical)
            capsule = segment == 1 ? across.withHeight(d).withY(across.getY()) : across.withTop(across.getBottom() - d);
        else
            capsule = segment == 1 ? across.withWidth(d) : across.withLeft(across.getRight() - d);
        g.fillEllipse(capsule);
        if (vertical)
            g.fillRect(segment == 1 ? across.withTop(across.getY() + d / 2.0f) : across.withBottom(across.getBottom() - d / 2.0f));
        else
            g.fillRect(segment == 1 ? across.withLeft(across.getX() + d / 2.0f) : across.withRight(across.getRight() - d / 2.0f));
    });
}

// The wheel: 64 frames of 21 x 82; a light-grey slot (columns 2..17, rows
// 9..72) with ridges that turn with it, and an acid-green marker climbing
// from the bottom (frame 0) to the top (frame 63).
juce::Image wheelStrip()
{
    return strip(21, 5248, 64, [](Graphics& g, Rectangle<float> r, int f) {
        const Rectangle<float> slot(r.getX() + 2.0f, r.getY() + 9.0f, 16.0f, 64.0f);
        g.setColour(Colour(179, 179, 179));
        g.fillRoundedRectangle(slot, 7.0f);
        {
            Graphics::ScopedSaveState save(g);
            Path clip;
            clip.addRoundedRectangle(slot, 7.0f);
            g.reduceClipRegion(clip);
            g.setColour(Colour(150, 150, 150));
            const float offset = std::fmod(float(f) * 0.75f, 6.0f);
            for (float y = slot.getY() - 6.0f + offset; y < slot.getBottom() + 6.0f; y += 6.0f)
                g.fillRect(slot.getX(), y, slot.getWidth(), 1.0f);
            juce::ColourGradient shade(juce::Colours::black.withAlpha(0.25f), 0.0f, slot.getY(),
                                       juce::Colours::transparentBlack, 0.0f, slot.getCentreY(), false);
            shade.addColour(1.0, juce::Colours::black.withAlpha(0.25f));
            shade.point2 = {0.0f, slot.getBottom()};
            g.setGradientFill(shade);
            g.fillRect(slot);
        }
        const float travel = slot.getHeight() - 12.0f;
        const float markerY = slot.getBottom() - 8.0f - travel * float(f) / 63.0f;
        g.setColour(Colour(226, 251, 97));
        g.fillRoundedRectangle(slot.getX() + 1.0f, markerY, slot.getWidth() - 2.0f, 4.0f, 1.5f);
    });
}

juce::Image capsule()
{
    return strip(73, 15, 1, [](Graphics& g, Rectangle<float> r, int) {
        g.setColour(kGrey);
        g.drawRoundedRectangle(r.reduced(1.0f), 6.5f, 1.5f);
    });
}

// ---- editor backgrounds, key strips and the split display's bands ----

// One page background, 900 x 640, opaque: the tab panel's page area with its
// left column, centre panel and right column, a dark band under the tabs'
// page, and the product name in the About spot.
// Captions and troughs of a settings page, drawn in the page's own
// coordinates (the centre panel's corner is at 179, 81 in the editor).
using PageArt = std::function<void(Graphics&)>;

void caption(Graphics& g, const juce::String& s, Rectangle<float> r, juce::Justification j = juce::Justification::centred)
{
    g.setColour(kGrey);
    g.setFont(StreloFonts::bold(8.0f));
    g.drawText(s, r, j, false);
}

void trough(Graphics& g, Rectangle<float> r)
{
    g.setColour(kBlack);
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(kMid.withAlpha(0.5f));
    g.drawRoundedRectangle(r.reduced(0.5f), 3.0f, 1.0f);
}

// The instrument page: the humanisation's track, the boxes' names.
void instrumentPageArt(Graphics& g)
{
    caption(g, "HUMANIZATION", {21.0f, 282.0f, 169.0f, 12.0f}, juce::Justification::centredLeft);
    trough(g, {21.0f, 299.0f, 169.0f, 8.0f});
    const std::pair<float, const char*> boxes[] = {{250.0f, "MATERIAL"}, {273.0f, "INSTRUMENTS"}, {296.0f, "ATTACK"}};
    for (const auto& [y, name] : boxes)
        caption(g, name, {326.0f, y, 90.0f, 17.0f}, juce::Justification::centredRight);
}

// The spatialisation page: the room's and the volumes' groups, the bars' troughs and names.
void spatialisationPageArt(Graphics& g)
{
    g.setColour(Colour(0xff3a3d36));
    g.fillRoundedRectangle(18.0f, 58.0f, 196.0f, 72.0f, 7.0f);
    g.fillRoundedRectangle(224.0f, 58.0f, 290.0f, 72.0f, 7.0f);
    caption(g, "AMBIENCE", {18.0f, 116.0f, 76.0f, 10.0f});
    const std::pair<float, const char*> bars[] = {{125.0f, "SIZE"},  {179.0f, "COLOUR"}, {240.0f, "VOL 1"},
                                                  {294.0f, "VOL 2"}, {348.0f, "VOL 3"},  {402.0f, "VOL 4"},
                                                  {476.0f, "MASTER"}};
    for (const auto& [x, name] : bars) {
        trough(g, {x - 1.0f, 67.0f, 19.0f, 48.0f});
        caption(g, name, {x - 22.0f, 117.0f, 61.0f, 10.0f});
    }
}

juce::Image background(const juce::String& pageTitle, bool riff, const PageArt& pageArt = {})
{
    juce::Image image(juce::Image::RGB, 900, 640, true, juce::SoftwareImageType());
    Graphics g(image);
    g.setImageResamplingQuality(Graphics::highResamplingQuality);
    g.setGradientFill(juce::ColourGradient(Colour(0xff3a3a3a), 0.0f, 0.0f, Colour(0xff262626), 0.0f, 512.0f, false));
    g.fillRect(0, 0, 900, 512);
    // Panels where the pages put their widgets (page origin at 5, 81).
    const Colour panel(0xff454545);
    const Colour centre(riff ? Colour(0xff3d4147) : Colour(0xff41443c));
    g.setColour(panel);
    g.fillRoundedRectangle(6.0f, 83.0f, 177.0f, 426.0f, 8.0f);
    g.fillRoundedRectangle(744.0f, 83.0f, 149.0f, 426.0f, 8.0f);
    g.setColour(centre);
    g.fillRoundedRectangle(179.0f, 81.0f, 544.0f, 430.0f, 8.0f);
    g.setColour(kMid.withAlpha(0.6f));
    g.drawRoundedRectangle(179.5f, 81.5f, 543.0f, 429.0f, 8.0f, 1.0f);
    // The band under the pages holds the wheels, the keyboard and the split display.
    g.setColour(kBlack);
    g.fillRect(0, 512, 900, 128);
    g.setColour(kDark);
    g.fillRoundedRectangle(40.0f, 522.0f, 90.0f, 108.0f, 6.0f);
    g.fillRoundedRectangle(178.0f, 508.0f, 546.0f, 108.0f, 6.0f);
    g.setColour(kAccent.withAlpha(0.5f));
    g.fillRect(0, 512, 900, 1);
    // Product name in the About spot (330, 2, 260, 65).
    text(g, "STRELO 2", Rectangle<float>(330.0f, 6.0f, 260.0f, 40.0f), 30.0f, kLight);
    text(g, "brass and reeds", Rectangle<float>(330.0f, 44.0f, 260.0f, 18.0f), 11.0f, kAccent, false);
    // The page's name, small, in the centre panel's lower corner.
    g.setColour(kMid);
    g.setFont(StreloFonts::bold(10.0f));
    g.drawText(pageTitle, Rectangle<float>(190.0f, 492.0f, 520.0f, 14.0f), juce::Justification::centredRight, false);
    if (pageArt) {
        const Graphics::ScopedSaveState save(g);
        g.setOrigin(179, 81);
        pageArt(g);
    }
    return image;
}

// What the harmonisation page needs of its background (page origin at 179,
// 81): a light box under the comment (its text is dark) and the captions of
// the keyboard split and of the chords' source, accidentals and spacing,
// whose controls the page draws without a caption.
void harmonyPanels(juce::Image& image)
{
    Graphics g(image);
    g.setImageResamplingQuality(Graphics::highResamplingQuality);
    const float x0 = 179.0f, y0 = 81.0f;
    g.setColour(kLight);
    g.fillRoundedRectangle(x0 + 8.0f, y0 + 250.0f, 355.0f, 69.0f, 10.0f);
    g.setColour(kDark.withAlpha(0.7f));
    g.fillRoundedRectangle(x0 + 8.0f, y0 + 336.0f, 524.0f, 60.0f, 10.0f);
    g.setColour(kGrey);
    g.setFont(StreloFonts::bold(9.0f));
    const auto caption = [&](const char* t, float x, float y, float w, float h, juce::Justification j) {
        g.drawText(t, Rectangle<float>(x0 + x, y0 + y, w, h), j, false);
    };
    caption("KEYBOARD SPLIT", 60.0f, 48.0f, 200.0f, 12.0f, juce::Justification::centredLeft);
    caption("CHORDS FROM CHANNEL", 18.0f, 346.0f, 124.0f, 17.0f, juce::Justification::centredRight);
    caption("PROPAGATE ACCIDENTALS", 276.0f, 347.0f, 154.0f, 21.0f, juce::Justification::centredRight);
    caption("MIN. NOTE SPACING", 276.0f, 371.0f, 142.0f, 19.0f, juce::Justification::centredRight);
}

// The MIDI control page's own panel, 540 x 405, drawn over the page
// background at (1, 0): a light band for the controller and level choice
// (its captions are black), a grey band under the four slot buttons, the
// preset chooser's band, the frame of the connection table, a light box
// under the comment (its text is dark) and a dark box behind the preset
// buttons (their captions are light). Outside its rounded corners it is
// see-through.
juce::Image midiControlPanel()
{
    juce::Image image(juce::Image::ARGB, 540, 405, true, juce::SoftwareImageType());
    Graphics g(image);
    g.setImageResamplingQuality(Graphics::highResamplingQuality);
    g.setGradientFill(juce::ColourGradient(Colour(0xff4a4d44), 0.0f, 0.0f, Colour(0xff3a3c36), 0.0f, 405.0f, false));
    g.fillRoundedRectangle(0.0f, 0.0f, 540.0f, 405.0f, 8.0f);
    // Controller and level.
    g.setColour(kGrey);
    g.fillRoundedRectangle(8.0f, 31.0f, 524.0f, 28.0f, 8.0f);
    // Slot buttons.
    g.setColour(kMid);
    g.fillRoundedRectangle(24.0f, 60.0f, 476.0f, 21.0f, 10.0f);
    // Preset chooser.
    g.setColour(kDark);
    g.fillRoundedRectangle(120.0f, 101.0f, 300.0f, 36.0f, 10.0f);
    text(g, "PRESET", Rectangle<float>(128.0f, 110.0f, 70.0f, 18.0f), 10.0f, kGrey);
    // Connection table.
    g.fillRoundedRectangle(7.0f, 148.0f, 530.0f, 128.0f, 10.0f);
    g.setColour(kAccent.withAlpha(0.5f));
    g.drawRoundedRectangle(7.5f, 148.5f, 529.0f, 127.0f, 10.0f, 1.0f);
    // Comment.
    g.setColour(kLight);
    g.fillRoundedRectangle(8.0f, 305.0f, 344.0f, 94.0f, 10.0f);
    // Preset buttons.
    g.setColour(kDark);
    g.fillRoundedRectangle(376.0f, 302.0f, 156.0f, 97.0f, 10.0f);
    return image;
}

// Frame colours of the key strips, frames 0..13 (red, green, blue, alpha).
juce::Colour keyFrameColour(int frame, bool black)
{
    static const juce::uint32 colours[14] = {
        0x804d4d4d, 0xff333333, 0xffffd9aa, 0xfffab561, 0xffdf7a1c, 0xff663700, 0xffffaaaa,
        0xfffa6161, 0xffdf1c29, 0xff660001, 0xffbfe5f6, 0xff70c6eb, 0xff258ea2, 0xff0a445c};
    if (black && frame == 0)
        return juce::Colours::transparentBlack;
    if (black && frame == 1)
        return Colour(0xff4d4d4d);
    return Colour(colours[frame]);
}

// A white key strip: 14 frames of 73 rows, each the key's shape in one flat
// colour: full width from row 46 down, above that the part its black
// neighbours leave free (with a one-pixel gap to them).
juce::Image whiteKeyStrip(int width, int freeFrom, int freeTo)
{
    juce::Image image(juce::Image::ARGB, width, 14 * 73, true, juce::SoftwareImageType());
    for (int f = 0; f < 14; ++f) {
        const Colour c = keyFrameColour(f, false);
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < width; ++x) {
                const bool free = y >= 46 || (x >= freeFrom && x < freeTo);
                // The last column and row stay clear: the gap between keys.
                if (free && x < width - 1)
                    image.setPixelAt(x, f * 73 + y, c);
            }
    }
    return image;
}

// The black key strip: an 8-pixel bar over rows 1 to 44, clear below.
juce::Image blackKeyStrip()
{
    juce::Image image(juce::Image::ARGB, 8, 14 * 73, true, juce::SoftwareImageType());
    for (int f = 0; f < 14; ++f) {
        const Colour c = keyFrameColour(f, true);
        for (int y = 1; y <= 44; ++y)
            for (int x = 0; x < 8; ++x)
                image.setPixelAt(x, f * 73 + y, c);
    }
    return image;
}

// The labelled bands of the split display's riff view.
juce::Image bandLabel(int width, const juce::String& label)
{
    return strip(width, 17, 1, [&](Graphics& g, Rectangle<float> r, int) {
        g.setColour(kDark);
        g.fillRoundedRectangle(r.withTrimmedBottom(5.0f).withTrimmedTop(0.5f), 5.0f);
        g.setColour(kAccent);
        g.fillRect(r.getX(), r.getY(), r.getWidth(), 1.0f);
        text(g, label, r.withHeight(12.0f), 8.5f, kAccent);
    });
}

juce::Image bandClose()
{
    return strip(10, 17, 1, [](Graphics& g, Rectangle<float> r, int) {
        g.setColour(kDark);
        g.fillRoundedRectangle(r.withTrimmedBottom(5.0f).withTrimmedTop(0.5f).withTrimmedLeft(-6.0f), 5.0f);
        g.setColour(kAccent);
        g.fillRect(r.getX(), r.getY(), r.getWidth() - 4.0f, 1.0f);
    });
}

juce::Image bandFlat()
{
    juce::Image image(juce::Image::ARGB, 1, 18, true, juce::SoftwareImageType());
    image.setPixelAt(0, 0, kAccent);
    for (int y = 1; y < 12; ++y)
        image.setPixelAt(0, y, kDark);
    return image;
}

// ---- the instrument settings button's pictures ----

Rectangle<int> opaqueBounds(const juce::Image& image);

// One instrument seen from the side in its own proportions, on an 800 x 800
// canvas, transparent around it, in its palette family (0 trumpet, 1
// saxophone, 2 trombone): light body, darkest outline. Trumpet and trombone
// show mute kind 0..5 in the bell (0: none); the saxophone shows its
// mouthpiece (0 classic, 1 jazz) large at the neck.
juce::Image instrumentArt(int family, int variant)
{
    juce::Image image(juce::Image::ARGB, 800, 800, true, juce::SoftwareImageType());
    Graphics g(image);
    const Colour body = COLOUR_PALETTE[2 + 4 * family];
    const Colour edge = COLOUR_PALETTE[4 * family];
    const Colour shine = COLOUR_PALETTE[3 + 4 * family];
    const juce::PathStrokeType tube(34.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType rim(6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    Path shape;
    const auto addTube = [&](const Path& centreLine) {
        Path outline;
        tube.createStrokedPath(outline, centreLine);
        shape.addPath(outline);
    };
    const auto bell = [&](float x0, float cy, float length, float mouth) {
        Path p;
        p.startNewSubPath(x0, cy - 17.0f);
        p.cubicTo(x0 + length * 0.6f, cy - 20.0f, x0 + length * 0.85f, cy - mouth * 0.3f, x0 + length, cy - mouth);
        p.lineTo(x0 + length, cy + mouth);
        p.cubicTo(x0 + length * 0.85f, cy + mouth * 0.3f, x0 + length * 0.6f, cy + 20.0f, x0, cy + 17.0f);
        p.closeSubPath();
        shape.addPath(p);
    };
    juce::Point<float> bellMouth;
    if (family == 0) { // trumpet: lead pipe, three valves, the loop under them, bell
        Path lead;
        lead.startNewSubPath(70.0f, 360.0f);
        lead.lineTo(520.0f, 360.0f);
        addTube(lead);
        Path loop;
        loop.addRoundedRectangle(240.0f, 360.0f, 300.0f, 130.0f, 60.0f);
        addTube(loop);
        for (int v = 0; v < 3; ++v)
            shape.addRoundedRectangle(300.0f + 62.0f * (float) v, 290.0f, 40.0f, 230.0f, 10.0f);
        shape.addRectangle(40.0f, 348.0f, 40.0f, 24.0f);
        bell(500.0f, 360.0f, 250.0f, 130.0f);
        bellMouth = {750.0f, 360.0f};
    } else if (family == 2) { // trombone: the slide's two tubes and their bow, bell above
        Path slide;
        slide.startNewSubPath(470.0f, 440.0f);
        slide.lineTo(90.0f, 440.0f);
        slide.quadraticTo(40.0f, 490.0f, 90.0f, 540.0f);
        slide.lineTo(470.0f, 540.0f);
        addTube(slide);
        Path back;
        back.startNewSubPath(470.0f, 440.0f);
        back.quadraticTo(560.0f, 330.0f, 470.0f, 300.0f);
        back.lineTo(300.0f, 300.0f);
        addTube(back);
        shape.addRectangle(455.0f, 525.0f, 60.0f, 30.0f);
        Path toBell;
        toBell.startNewSubPath(300.0f, 300.0f);
        toBell.lineTo(520.0f, 300.0f);
        addTube(toBell);
        bell(500.0f, 300.0f, 260.0f, 140.0f);
        bellMouth = {760.0f, 300.0f};
    } else { // saxophone: neck, straight body, bow and bell upwards
        Path line;
        line.startNewSubPath(250.0f, 150.0f);
        line.quadraticTo(330.0f, 110.0f, 360.0f, 200.0f);
        line.lineTo(360.0f, 560.0f);
        line.quadraticTo(380.0f, 680.0f, 480.0f, 660.0f);
        line.quadraticTo(560.0f, 640.0f, 560.0f, 520.0f);
        juce::PathStrokeType wide(70.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        Path outline;
        wide.createStrokedPath(outline, line);
        shape.addPath(outline);
        Path flare;
        flare.startNewSubPath(525.0f, 540.0f);
        flare.lineTo(470.0f, 360.0f);
        flare.lineTo(680.0f, 360.0f);
        flare.lineTo(595.0f, 540.0f);
        flare.closeSubPath();
        shape.addPath(flare);
    }
    g.setColour(body);
    g.fillPath(shape);
    g.setColour(edge);
    g.strokePath(shape, rim);
    g.setColour(shine);
    if (family == 1) {
        for (int k = 0; k < 6; ++k) // the keys along the body
            g.fillEllipse(395.0f, 230.0f + 52.0f * (float) k, 30.0f, 30.0f);
        // The mouthpiece, drawn four times its picker size, tip to the left.
        Path m = mouthpiece(Rectangle<float>(0.0f, 0.0f, 44.0f, 44.0f), variant == 1);
        m.applyTransform(juce::AffineTransform::scale(4.0f).translated(70.0f, 60.0f));
        g.setColour(variant == 1 ? kBlack : edge);
        g.fillPath(m);
    } else if (variant > 0) {
        // The mute in the bell, three times its picker size, its wide end in the mouth.
        Path m = mute(Rectangle<float>(0.0f, 0.0f, 44.0f, 44.0f), variant);
        m.applyTransform(juce::AffineTransform::scale(3.2f).translated(bellMouth.x - 120.0f, bellMouth.y - 70.0f));
        g.setColour(kDark);
        g.fillPath(m);
        g.setColour(kLight);
        g.strokePath(m, juce::PathStrokeType(4.0f));
    }
    return image;
}

// The instrument's picture, 800 x 800: the art fitted, in its proportions,
// into the band of rows 205..475 across the width, where the parameter
// cards show it above their sliders (they draw rows 200 and below) and the
// settings button shows it in the middle.
juce::Image instrumentPicture(int family, int variant)
{
    const juce::Image art = instrumentArt(family, variant);
    juce::Image image(juce::Image::ARGB, 800, 800, true, juce::SoftwareImageType());
    const Rectangle<int> source = opaqueBounds(art);
    if (source.isEmpty())
        return image;
    const Rectangle<float> band(40.0f, 205.0f, 720.0f, 270.0f);
    const float scale = std::min(band.getWidth() / float(source.getWidth()), band.getHeight() / float(source.getHeight()));
    const int w = juce::roundToInt(float(source.getWidth()) * scale);
    const int h = juce::roundToInt(float(source.getHeight()) * scale);
    Graphics g(image);
    g.setImageResamplingQuality(Graphics::highResamplingQuality);
    g.drawImage(art, juce::roundToInt(band.getCentreX()) - w / 2, juce::roundToInt(band.getCentreY()) - h / 2, w, h,
                source.getX(), source.getY(), source.getWidth(), source.getHeight());
    return image;
}

// The white tab behind the instrument settings button's title.
juce::Image titleTab()
{
    return strip(107, 15, 1, [](Graphics& g, Rectangle<float> r, int) {
        g.setColour(kLight);
        g.fillRoundedRectangle(r.withTrimmedRight(-8.0f).reduced(0.5f), 6.0f);
    });
}

// The smallest rectangle holding every pixel that is not fully transparent.
Rectangle<int> opaqueBounds(const juce::Image& image)
{
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (bits.getPixelColour(x, y).getAlpha() != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < left)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// One frame (26..35) of the instrument page's picture, 527 x 216: the
// instrument (its plain look, from the settings button's picture) coming into
// view from the right, growing and fading in; frame 35 shows it at rest,
// centred. The instrument is drawn once per family and reused for its frames.
juce::Image instrumentEntrance(const juce::Image& instrument, int frame)
{
    constexpr int kWidth = 527, kHeight = 216;
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    const Rectangle<int> source = opaqueBounds(instrument);
    if (source.isEmpty())
        return image;
    const float t = float(juce::jlimit(26, 35, frame) - 26) / 9.0f;
    const float ease = 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t);
    const float fit = std::min(float(kWidth - 24) / float(source.getWidth()),
                               float(kHeight - 16) / float(source.getHeight()));
    const float scale = fit * (0.8f + 0.2f * ease);
    const float w = float(source.getWidth()) * scale;
    const float h = float(source.getHeight()) * scale;
    const float x = (float(kWidth) - w) / 2.0f + (1.0f - ease) * 240.0f;
    const float y = (float(kHeight) - h) / 2.0f;
    Graphics g(image);
    g.setImageResamplingQuality(Graphics::highResamplingQuality);
    g.setOpacity(0.15f + 0.85f * ease);
    g.drawImage(instrument, juce::roundToInt(x), juce::roundToInt(y), juce::roundToInt(w), juce::roundToInt(h),
                source.getX(), source.getY(), source.getWidth(), source.getHeight());
    return image;
}

// The automation page's background, 546 x 427, transparent where the editor's
// own background shows: a panel behind the switches and sliders with their
// captions, the curve's dark field (the curve editor covers 64..531 x
// 130..332) framed with its rulers' places, and the tool row's tray.
// The piano-roll page's automation editing, over the riff page's own
// background: the tray of the curve kind, its switch and the quantise
// button, the tray of the seven curve tools and the curve's field.
juce::Image riffAutomationBackground()
{
    juce::Image image(juce::Image::ARGB, 544, 429, true, juce::SoftwareImageType());
    Graphics g(image);
    g.setColour(Colour(0xff9a9c96)); // light: the "ACTIVATE" caption is black
    g.fillRoundedRectangle(6.0f, 212.0f, 284.0f, 34.0f, 7.0f);
    g.setColour(Colour(0xff3a3d36));
    g.fillRoundedRectangle(6.0f, 250.0f, 118.0f, 30.0f, 7.0f);
    g.setColour(Colour(0xff2b2d28));
    g.fillRoundedRectangle(300.0f, 211.0f, 232.0f, 34.0f, 7.0f);
    g.setColour(Colour(0xff1b1c19));
    g.fillRoundedRectangle(127.0f, 244.0f, 393.0f, 138.0f, 6.0f);
    g.setColour(kMid);
    for (const auto r : {Rectangle<float>(6.5f, 212.5f, 283.0f, 33.0f), Rectangle<float>(300.5f, 211.5f, 231.0f, 33.0f),
                         Rectangle<float>(127.5f, 244.5f, 392.0f, 137.0f)})
        g.drawRoundedRectangle(r, 6.0f, 1.0f);
    return image;
}

juce::Image automationBackground()
{
    juce::Image image(juce::Image::ARGB, 546, 427, true, juce::SoftwareImageType());
    Graphics g(image);
    g.setImageResamplingQuality(Graphics::highResamplingQuality);
    // Switches and sliders.
    g.setColour(Colour(0xff3a3d36));
    g.fillRoundedRectangle(140.0f, 36.0f, 394.0f, 80.0f, 8.0f);
    g.setColour(kMid.withAlpha(0.7f));
    g.drawRoundedRectangle(140.5f, 36.5f, 393.0f, 79.0f, 8.0f, 1.0f);
    const auto caption = [&g](const juce::String& s, Rectangle<float> r, juce::Justification j) {
        g.setColour(kLight);
        g.setFont(StreloFonts::bold(8.5f));
        g.drawText(s, r, j, false);
    };
    caption("ON", {150.0f, 60.0f, 62.0f, 12.0f}, juce::Justification::centredRight);
    caption("LOOP", {150.0f, 77.0f, 62.0f, 12.0f}, juce::Justification::centredRight);
    caption("SYNC", {150.0f, 93.0f, 62.0f, 12.0f}, juce::Justification::centredRight);
    const std::pair<float, const char*> sliders[] = {{333.0f, "DELAY"}, {387.0f, "SPEED"}, {441.0f, "AMP"}};
    for (const auto& [x, name] : sliders) {
        g.setColour(kBlack);
        g.fillRoundedRectangle(x - 1.0f, 54.0f, 20.0f, 50.0f, 3.0f);
        caption(name, {x - 22.0f, 104.0f, 62.0f, 11.0f}, juce::Justification::centred);
    }
    // The curve's field and the rulers' places.
    g.setColour(Colour(0xff1b1c19));
    g.fillRoundedRectangle(60.0f, 126.0f, 475.0f, 210.0f, 6.0f);
    g.setColour(kMid);
    g.drawRoundedRectangle(60.5f, 126.5f, 474.0f, 209.0f, 6.0f, 1.0f);
    g.setColour(kMid.withAlpha(0.45f));
    for (int i = 1; i < 4; ++i) { // quarter lines of the cycle
        const float x = 64.0f + 467.0f * float(i) / 4.0f;
        g.drawLine(x, 131.0f, x, 331.0f, 1.0f);
    }
    g.setColour(kMid.withAlpha(0.8f));
    g.drawLine(64.0f, 231.0f, 531.0f, 231.0f, 1.0f); // the zero line
    g.setColour(Colour(0xff2b2d28));
    g.fillRoundedRectangle(13.0f, 126.0f, 46.0f, 212.0f, 5.0f);
    g.fillRoundedRectangle(58.0f, 337.0f, 477.0f, 22.0f, 5.0f);
    // The tools' tray (seven tools of 26 from x 354).
    g.setColour(Colour(0xff2b2d28));
    g.fillRoundedRectangle(348.0f, 365.0f, 194.0f, 34.0f, 8.0f);
    caption("TOOLS", {280.0f, 376.0f, 62.0f, 12.0f}, juce::Justification::centredRight);
    return image;
}

// The white label frame behind the title of the current slot's card.
juce::Image panelHeaderCurrent()
{
    return strip(107, 15, 1, [](Graphics& g, Rectangle<float> r, int) {
        g.setColour(juce::Colours::white);
        g.fillRoundedRectangle(r.reduced(0.5f), 6.0f);
        g.setColour(kGrey);
        g.drawRoundedRectangle(r.reduced(0.5f), 6.0f, 1.0f);
    });
}

// The grey bar behind the titles of the other cards.
juce::Image panelHeaderOther()
{
    return strip(168, 19, 1, [](Graphics& g, Rectangle<float> r, int) {
        g.setColour(kGrey);
        g.fillRoundedRectangle(r.reduced(0.5f), 8.0f);
        g.setColour(kMid);
        g.drawRoundedRectangle(r.reduced(0.5f), 8.0f, 1.0f);
    });
}

void add(std::vector<Picture>& out, const juce::String& name, juce::Image image, bool builtIn = false)
{
    out.push_back(Picture{name + ".png", builtIn, std::move(image)});
}

} // namespace

std::vector<Picture> drawAll()
{
    std::vector<Picture> out;
    add(out, "A_automation", roundTwoFrame(25, 50, letter("A", 0.6f)));
    add(out, "CLOSE_25x25", roundTwoFrame(25, 50, [](Graphics& g, Rectangle<float> b, Colour c) {
            cross(g, b.reduced(8.0f), c, 1.8f);
        }));
    add(out, "MUTE", roundTwoFrame(25, 50, letter("M", 0.55f)));
    add(out, "puce_21x21_2pos_noir_acide", checkBullet(21, kMid));
    add(out, "puce_21x21_2pos_noir_blc", checkBullet(21, juce::Colours::white));
    add(out, "PUCE_2pos_17x17_acide", comboArrow());
    add(out, "LED_25x26", led());

    add(out, "BEC_00_ok", picker([](Rectangle<float> b) { return mouthpiece(b, false); }));
    add(out, "BEC_01_ok", picker([](Rectangle<float> b) { return mouthpiece(b, true); }));
    add(out, "SOURDINES06_oknomute", picker([](Rectangle<float> b) { return mute(b, 0); }));
    for (int i = 1; i <= 5; ++i)
        add(out, "SOURDINE0" + juce::String(i) + "_ok", picker([i](Rectangle<float> b) { return mute(b, i); }));

    add(out, "NEW_26x26", fourFrame(26, 104, sheet));
    add(out, "DELETE_26x26", fourFrame(26, 104, [](Graphics& g, Rectangle<float> b, Colour c) {
            cross(g, b.reduced(9.0f), c, 1.8f);
        }));
    add(out, "SAVE_26x26", fourFrame(26, 104, disk));
    add(out, "SAVE_as_26x26", fourFrame(26, 104, [](Graphics& g, Rectangle<float> b, Colour c) {
            disk(g, b.translated(-1.5f, 0.0f), c);
            g.setColour(c);
            g.fillRect(b.getRight() - 7.0f, b.getY() + 4.0f, 1.5f, 5.0f);
            g.fillRect(b.getRight() - 9.0f, b.getY() + 5.75f, 5.5f, 1.5f);
        }));
    for (int t = 0; t <= 6; ++t)
        add(out, "OUTILS_armonisation_0" + juce::String(t), fourFrame(26, 104, toolGlyph(t)));
    add(out, "IMPORT_31x26", fourFrame(31, 104, [](Graphics& g, Rectangle<float> b, Colour c) { arrowInto(g, b, c, false); }));
    add(out, "EXPORT_33x26", fourFrame(33, 104, [](Graphics& g, Rectangle<float> b, Colour c) { arrowInto(g, b, c, true); }));
    add(out, "plus", fourFrame(25, 100, [](Graphics& g, Rectangle<float> b, Colour c) {
            g.setColour(c);
            const auto in = b.reduced(8.5f);
            g.fillRect(in.withSizeKeepingCentre(in.getWidth(), 2.0f));
            g.fillRect(in.withSizeKeepingCentre(2.0f, in.getHeight()));
        }));
    add(out, "moins", fourFrame(25, 100, [](Graphics& g, Rectangle<float> b, Colour c) {
            g.setColour(c);
            const auto in = b.reduced(8.5f);
            g.fillRect(in.withSizeKeepingCentre(in.getWidth(), 2.0f));
        }));

    const std::pair<const char*, const char*> tabs[] = {
        {"CONFIG_148x19", "CONFIGURATION"},        {"SPACIAL_148x19_copie", "SPATIALIZATION"},
        {"KIT_148x19", "KIT"},                     {"HARMO_148x19", "HARMONIZATION"},
        {"MIDI_preset_148x19_copie", "MIDI CONTROL"}, {"MIDI_setup_148x19", "MIDI SETUP"},
        {"PRESET_148x19", "PRESET"},               {"FILE_148x19", "FILE"}};
    for (const auto& [name, label] : tabs)
        add(out, name, tab(label));

    add(out, "play_46x26", roundTwoFrame(46, 52, [](Graphics& g, Rectangle<float> b, Colour c) {
            const float cx = b.getCentreX();
            const float cy = b.getCentreY();
            triangle(g, cx - 4.0f, cy - 6.0f, cx - 4.0f, cy + 6.0f, cx + 6.0f, cy, c);
        }, true));
    add(out, "boucle_46x26", roundTwoFrame(46, 52, [](Graphics& g, Rectangle<float> b, Colour c) {
            g.setColour(c);
            const float cy = b.getCentreY();
            g.drawEllipse(b.getCentreX() - 11.0f, cy - 5.0f, 10.0f, 10.0f, 1.6f);
            g.drawEllipse(b.getCentreX() + 1.0f, cy - 5.0f, 10.0f, 10.0f, 1.6f);
        }, true));
    add(out, "EDIT_46x26", roundTwoFrame(46, 52, letter("EDIT", 0.42f), true));
    add(out, "close_46x26", roundTwoFrame(46, 52, [](Graphics& g, Rectangle<float> b, Colour c) {
            cross(g, b.reduced(8.0f), c, 1.8f);
        }, true));
    add(out, "Q_46x26", roundTwoFrame(46, 52, letter("Q", 0.55f), true));

    add(out, "fleche_up_23x18", arrowStrip(16, 36, true));
    add(out, "FLECHE_DOWN_24x18", arrowStrip(18, 36, false));
    add(out, "PUCE_21x21_vert_acide", dot(kAccent));
    add(out, "puces_21x21_orange", bullets(0));
    add(out, "puces_21x21_rouge", bullets(1));
    add(out, "puces_21x21_bleu", bullets(2));
    for (int i = 0; i < 10; ++i)
        add(out, juce::String("CBES") + (i < 9 ? "0" : "") + juce::String(i + 1), curve(i));
    for (int segment = 1; segment <= 3; ++segment) {
        add(out, "scroll_horiz_" + juce::String(segment), scrollSegment(false, segment));
        add(out, "scroll_vert_" + juce::String(segment), scrollSegment(true, segment));
    }

    const std::pair<const char*, const char*> backgrounds[] = {
        {"FOND_MAIN", "LIVE"},         {"FOND_RIFF2", "RIFF"},        {"FOND_CONFIG", "CONFIGURATION"},
        {"FOND_SPACIALISATION", "SPATIALIZATION"}, {"FOND_HARMONY", "HARMONIZATION"},
        {"FOND_RIFF4", "RIFF SETUP"}, {"FOND_MIDI_CTRL", "MIDI CONTROL"}};
    for (const auto& [name, title] : backgrounds) {
        const juce::String n(name);
        const PageArt art = n == "FOND_CONFIG" ? PageArt(instrumentPageArt)
                            : n == "FOND_SPACIALISATION" ? PageArt(spatialisationPageArt)
                                                         : PageArt();
        juce::Image image = background(title, n.contains("RIFF"), art);
        if (n == "FOND_HARMONY")
            harmonyPanels(image);
        add(out, name, image);
    }
    add(out, "FOND_MIDI_CTRL1_small", midiControlPanel());
    add(out, "CHORD_CLAVIER_48x17", bandLabel(48, "CHORD"));
    add(out, "CHORD_CLOSE_PO_CLAVIER10x17", bandClose());
    add(out, "CHORD_FLAT_PO_CLAVIER_1x18", bandFlat());
    add(out, "RIFF_CLAVIER_26x17", bandLabel(26, "RIFF"));

    for (int i = 0; i < 6; ++i)
        add(out, "TROMPETTE0" + juce::String(i), instrumentPicture(0, i));
    for (int i = 0; i < 2; ++i)
        add(out, "SAXO0" + juce::String(i), instrumentPicture(1, i));
    for (int i = 0; i < 6; ++i)
        add(out, "TROMBONE0" + juce::String(i), instrumentPicture(2, i));
    add(out, "ONGLET_blc_pour_txt_107x15", titleTab());
    // The instrument page's entrance, frames 26..35 of each instrument.
    const char* const entranceStems[3] = {"TROMPETTE_", "SAX_", "TROMB_"};
    for (int family = 0; family < 3; ++family) {
        const juce::Image instrument = instrumentPicture(family, 0);
        for (int frame = 26; frame <= 35; ++frame)
            add(out, entranceStems[family] + juce::String(frame).paddedLeft('0', 5),
                instrumentEntrance(instrument, frame));
    }
    add(out, "FOND_automation", automationBackground());
    add(out, "FOND_RIFF_automation", riffAutomationBackground());
    add(out, "PANEL_HEADER_CURRENT", panelHeaderCurrent());
    add(out, "PANEL_HEADER_OTHER", panelHeaderOther());

    add(out, "wheel_strip", wheelStrip(), true);
    // Key strips: C D E F G A (15 wide), B (14), black (8); the free parts
    // above row 46 follow the key starts of a 15-pixel key width.
    const struct { const char* name; int width, from, to; } keys[] = {
        {"key_C", 15, 0, 8}, {"key_D", 15, 5, 11}, {"key_E", 15, 8, 15}, {"key_F", 15, 0, 8},
        {"key_G", 15, 5, 10}, {"key_A", 15, 7, 11}, {"key_B", 14, 8, 14}};
    for (const auto& k : keys)
        add(out, k.name, whiteKeyStrip(k.width, k.from, k.to), true);
    add(out, "key_black", blackKeyStrip(), true);
    add(out, "slider_capsule", capsule(), true);
    return out;
}

juce::MemoryBlock encodePng(const juce::Image& image)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream(block, false);
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, stream))
        return {};
    stream.flush();
    return block;
}

} // namespace OMVELA::pictures
