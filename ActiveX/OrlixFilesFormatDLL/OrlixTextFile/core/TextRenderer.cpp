/*
 * Draws a laid-out page into a BGRA bitmap: background first, then for each font run its glyphs
 * and after them its underlines and strikeouts. Glyph outlines come from FreeType, are rasterised
 * into coverage maps relative to their origin pixel and blended in the run's colour. Layout
 * coordinates are unzoomed page pixels, and the zoom is applied only here. The font face is shared
 * state whose size and glyph slot change while drawing, so its lock is held for all the glyph work
 * of a run.
 */
#include "core/TextRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

// The member order follows the byte order of a BGRA pixel.
struct SColour {
    uint8_t b, g, r;
};

// COLORREF has red in the low byte, so 0x0000FF becomes b 0, g 0, r 255.
SColour FromColorRef(uint32_t c) { return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }

void Blend(uint8_t* px, const SColour& c, unsigned coverage) {
    if (coverage == 0) return;
    if (coverage >= 255) {
        px[0] = c.b, px[1] = c.g, px[2] = c.r, px[3] = 255;
        return;
    }
    const unsigned inv = 255 - coverage;
    // Adding 127 rounds to the nearest value instead of down. Black at coverage 128 over white
    // gives (255 * 127 + 127) / 255 = 127.
    px[0] = uint8_t((px[0] * inv + c.b * coverage + 127) / 255);
    px[1] = uint8_t((px[1] * inv + c.g * coverage + 127) / 255);
    px[2] = uint8_t((px[2] * inv + c.r * coverage + 127) / 255);
    px[3] = 255;
}

// Coverage of one glyph at one sub-pixel phase, placed relative to the
// integer pixel of its origin.
struct SGlyphCoverage {
    // left and top are offsets from the origin pixel, often negative. A glyph without an outline
    // keeps zero size and draws nothing.
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> alpha;
};

// FreeType calls this with horizontal runs of equal coverage. The outline is already flipped, so y
// grows downwards and y - top is the row. Spans are cut to the map before writing.
void CoverageSpans(int y, int count, const FT_Span* spans, void* user) {
    auto* g = static_cast<SGlyphCoverage*>(user);
    const int row = y - g->top;
    if (row < 0 || row >= g->height) return;
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max(0, spans[i].x - g->left);
        const int x1 = std::min(g->width, spans[i].x + spans[i].len - g->left);
        for (int x = x0; x < x1; ++x) g->alpha[size_t(row) * size_t(g->width) + size_t(x)] = spans[i].coverage;
    }
}

// Anti-aliased rectangle: edge pixels get their covered fraction.
void FillRect(CPageBitmap& bmp, double x0, double y0, double x1, double y1, const SColour& c) {
    // The negated comparisons also turn away NaN edges, which would otherwise reach the integer
    // casts.
    if (!(x1 > x0) || !(y1 > y0)) return;
    const int ya = std::max(0, int(std::floor(y0))), yb = std::min(bmp.height, int(std::ceil(y1)));
    const int xa = std::max(0, int(std::floor(x0))), xb = std::min(bmp.width, int(std::ceil(x1)));
    for (int y = ya; y < yb; ++y) {
        // Height of the overlap between this pixel row and the rectangle; its product with the
        // column's overlap is the coverage. A bar from y 2.25 to 2.75 covers half of row 2, so its
        // inner pixels blend at 128 of 255.
        const double cy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        uint8_t* row = bmp.row(y);
        for (int x = xa; x < xb; ++x) {
            const double cx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            Blend(row + 4 * x, c, unsigned(std::lround(std::clamp(cx * cy, 0.0, 1.0) * 255)));
        }
    }
}

// Draws glyphs of one font run. Origins are rounded to a quarter pixel so
// that each glyph is rasterised once per phase and then copied.
class CGlyphPainter {
public:
    // The cache key gives each phase four bits and the 26.6 shift divides 64 by this number, so a
    // new value has to suit both.
    static constexpr int kPhases = 4;

    CGlyphPainter(CPageBitmap& bmp, const SFontRun& run, FT_Face face, float zoom)
        : m_bmp(bmp), m_run(run), m_face(face), m_zoom(zoom), m_colour(FromColorRef(run.colour)) {}

    // Must succeed before Draw, as it sets the size on the shared face and works out the synthetic
    // styles. False means the run's glyphs are not drawn.
    bool Prepare() {
        const double px = double(m_run.size) * m_zoom;
        if (!(px > 0) || px > 16384) return false;
        // At 72 dpi a point equals a pixel, so the pixel size can be passed directly in 1/64
        // units. The zero width means the same as the height.
        if (FT_Set_Char_Size(m_face, 0, FT_F26Dot6(std::lround(px * 64)), 72, 72) != 0) return false;
        // Emboldening grows with the size: 36 pixels give 64 units, which is one pixel.
        m_strength = FT_Pos(std::lround(px * 64 / 36));
        m_slant = (m_run.style & kStyleItalic) && !(m_face->style_flags & FT_STYLE_FLAG_ITALIC);
        return true;
    }

    void Draw(uint16_t glyph, float x, float y) {
        const double px = double(x) * m_zoom, py = double(y) * m_zoom;
        // Rejects NaN and values too large for the conversions to long below.
        if (!(std::fabs(px) < 1e9 && std::fabs(py) < 1e9)) return;
        long ix = std::lround(std::floor(px)), iy = std::lround(std::floor(py));
        int fx = int(std::lround((px - double(ix)) * kPhases)), fy = int(std::lround((py - double(iy)) * kPhases));
        // Rounding can reach a whole pixel: at 10.9 the phase is 0.9 * 4, rounded to 4, so the
        // glyph moves to pixel 11 with phase 0. At 10.3 it stays on pixel 10 with phase 1.
        if (fx == kPhases) ++ix, fx = 0;
        if (fy == kPhases) ++iy, fy = 0;
        const SGlyphCoverage& g = Coverage(glyph, fx, fy);
        const SColour c = m_colour;
        for (int row = 0; row < g.height; ++row) {
            const long by = iy + g.top + row;
            if (by < 0 || by >= m_bmp.height) continue;
            uint8_t* dst = m_bmp.row(int32_t(by));
            const uint8_t* a = g.alpha.data() + size_t(row) * size_t(g.width);
            for (int col = 0; col < g.width; ++col) {
                const long bx = ix + g.left + col;
                if (bx >= 0 && bx < m_bmp.width) Blend(dst + 4 * bx, c, a[col]);
            }
        }
    }

private:
    const SGlyphCoverage& Coverage(uint16_t glyph, int fx, int fy) {
        // The phases are below 4 and the glyph has 16 bits, so the parts of the key cannot
        // overlap.
        const uint32_t key = (uint32_t(glyph) << 8) | uint32_t(fx << 4) | uint32_t(fy);
        auto [it, fresh] = m_cache.try_emplace(key);
        // The entry exists before rasterising, so a glyph that fails to load stays cached as empty
        // and is not tried again.
        if (fresh) Rasterise(glyph, fx, fy, it->second);
        return it->second;
    }

    void Rasterise(uint16_t glyph, int fx, int fy, SGlyphCoverage& g) {
        // Embedded bitmaps are refused because the steps below need an outline, and hinting is off
        // so that shapes are not snapped to the pixel grid before the sub-pixel shift.
        if (FT_Load_Glyph(m_face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return;
        FT_GlyphSlot slot = m_face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
        FT_Outline* outline = &slot->outline;
        if (m_run.emboldened) FT_Outline_Embolden(outline, m_strength);
        // Synthetic italic for faces without an italic design, then flip to
        // y-down rows and move by the sub-pixel phase.
        FT_Matrix m{0x10000, m_slant ? FT_Fixed(0x3666) : 0, 0, -0x10000};
        FT_Outline_Transform(outline, &m);
        // Outline units are 1/64 pixel, so phase 1 moves the glyph by 16. This comes before the
        // box is measured, as the shift can add a column or row.
        FT_Outline_Translate(outline, FT_Pos(fx * 64 / kPhases), FT_Pos(fy * 64 / kPhases));
        FT_BBox box;
        FT_Outline_Get_CBox(outline, &box);
        // The box is widened to whole pixels: the shift floors, also below zero, and adding 63
        // first rounds up. From -10 to 70 units gives left -1 and width 3.
        g.left = int(box.xMin >> 6);
        g.top = int(box.yMin >> 6);
        g.width = int(((box.xMax + 63) >> 6) - g.left);
        g.height = int(((box.yMax + 63) >> 6) - g.top);
        // Empty boxes, such as that of a space, and maps above 2^26 pixels become empty glyphs
        // before memory is taken.
        if (g.width <= 0 || g.height <= 0 || int64_t(g.width) * g.height > (int64_t(1) << 26)) {
            g.width = g.height = 0;
            return;
        }
        // Spans report only covered pixels, so the rest must start at zero.
        g.alpha.assign(size_t(g.width) * size_t(g.height), 0);
        FT_Raster_Params params{};
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = CoverageSpans;
        params.user = &g;
        // The clip box is in whole pixels, unlike the outline, and matches the extent of the alpha
        // map.
        params.clip_box = {box.xMin >> 6, box.yMin >> 6, (box.xMax + 63) >> 6, (box.yMax + 63) >> 6};
        FT_Outline_Render(slot->library, outline, &params);
    }

    CPageBitmap& m_bmp;
    const SFontRun& m_run;
    FT_Face m_face;
    float m_zoom;
    SColour m_colour;
    FT_Pos m_strength = 0;
    bool m_slant = false;
    std::unordered_map<uint32_t, SGlyphCoverage> m_cache;
};

// Finds the last line that starts at or before the index: with starts 0, 10 and 20, index 12 gives
// the line at 10. Null when the index precedes the first line.
const STextLine* LineOf(const CLinesStore& store, int32_t index) {
    auto it = std::upper_bound(store.lines.begin(), store.lines.end(), index,
                               [](int32_t i, const STextLine& l) { return i < l.first; });
    if (it == store.lines.begin()) return nullptr;
    return &*(it - 1);
}

// Underline and strikeout under the characters of one range, cut where the
// baseline changes.
void DrawDecorations(CPageBitmap& bmp, const CLinesStore& store, const SFontRun& run, const SCharRange& range,
                     float z) {
    const bool under = run.style & kStyleUnderline, strike = run.style & kStyleStrikeout;
    if (!under && !strike) return;
    const bool both = under && strike;
    // With both styles set, a missing thickness for either one suppresses both.
    if (both && !(run.underlineThickness > 0 && run.strikeoutSize > 0)) return;
    const SColour c = FromColorRef(run.colour);
    const auto& pos = store.positions;
    const int32_t end = std::min<int32_t>(range.first + range.count, store.CharCount());
    int32_t s = std::max(range.first, 0);
    while (s < end) {
        int32_t e = s + 1;
        while (e < end && std::fabs(pos[size_t(e)].y - pos[size_t(s)].y) < 0.01f) ++e;
        const STextLine* line = LineOf(store, e - 1);
        const bool endsLine = line && e - 1 == line->first + line->count - 1;
        const float x0 = pos[size_t(s)].x;
        // At the end of a line the next character's origin lies on another line, so the bar ends
        // at the line's endX.
        const float x1 = (endsLine || e >= store.CharCount()) && line ? line->endX : pos[size_t(e)].x;
        const float base = pos[size_t(s)].y;
        if (strike && run.strikeoutSize > 0) {
            // The position is the bar's top edge, measured upwards from the baseline, and yc is
            // its middle. Baseline 100, position 5 and size 1 fill 95 to 96.
            const float yc = base - (run.strikeoutPosition - run.strikeoutSize * 0.5f);
            FillRect(bmp, x0 * z, (yc - run.strikeoutSize * 0.5f) * z, x1 * z, (yc + run.strikeoutSize * 0.5f) * z, c);
        }
        if (under && run.underlineThickness > 0) {
            // Same geometry, with a negative position below the baseline: -2 and thickness 1 at
            // baseline 100 fill 102 to 103.
            const float yc = base - (run.underlinePosition - run.underlineThickness * 0.5f);
            FillRect(bmp, x0 * z, (yc - run.underlineThickness * 0.5f) * z, x1 * z,
                     (yc + run.underlineThickness * 0.5f) * z, c);
        }
        s = e;
    }
}

} // namespace

bool RenderTextPage(const CTextPage& page, float zoom, CPageBitmap& out) {
    if (!(zoom > 0) || !std::isfinite(zoom)) return false;
    const double w = std::trunc(double(page.width) * zoom), h = std::trunc(double(page.height) * zoom);
    // Checked while still double, because converting an out-of-range value to int32_t is
    // undefined. Pages under one pixel either way are refused.
    if (!(w >= 1 && h >= 1 && w <= INT32_MAX && h <= INT32_MAX)) return false;
    if (!out.allocate(CPageBitmap::BGRA, int32_t(w), int32_t(h))) return false;
    const SColour bg = FromColorRef(page.background);
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t* row = out.row(y);
        for (int32_t x = 0; x < out.width; ++x)
            row[4 * x] = bg.b, row[4 * x + 1] = bg.g, row[4 * x + 2] = bg.r, row[4 * x + 3] = 255;
    }
    const CLinesStore& store = page.store;
    for (const SFontRunRanges& run : store.runs) {
        if (run.run.metrics) {
            // Held until the painter is gone, since another user of this face could change its
            // size or glyph slot between two glyphs.
            std::scoped_lock lock(run.run.metrics->FaceLock());
            if (FT_Face face = run.run.metrics->Face()) {
                CGlyphPainter painter(out, run.run, face, zoom);
                if (painter.Prepare())
                    for (const SCharRange& r : run.ranges)
                        for (int32_t i = std::max(r.first, 0); i < r.first + r.count && i < store.CharCount(); ++i)
                            painter.Draw(store.glyphs[size_t(i)], store.positions[size_t(i)].x,
                                         store.positions[size_t(i)].y);
            }
        }
        // Needs no face, so it runs after the lock is released and also for a run without metrics.
        // The bars lie over the run's own glyphs.
        for (const SCharRange& r : run.ranges) DrawDecorations(out, store, run.run, r, zoom);
    }
    return true;
}
