/*
 * Turns XPS brush elements into objects that paint the area of a path with QPainter, and decodes
 * and caches the pictures they need. CreateBrush picks a class from the element's local name and
 * lets it parse itself. A parse that returns false yields no brush, while one that returns true
 * may still give a brush that paints nothing. Image and visual brushes share one tiling routine,
 * which calls Prepare before DrawContent and keeps rendered tiles in the render context. Image
 * brushes fetch their pixels on the first fill from the package's image cache. The decoder there
 * marks pictures without a stated resolution, and the drawing code reads that mark to scale the
 * Viewbox.
 */
#include "XpsBrush.h"

#include "XpsGeometry.h"
#include "XpsResources.h"
#include "XpsXml.h"

#include <QBuffer>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Offsets closer than this count as equal, both when stops are sorted and when they are tested
// against 0 and 1.
constexpr float kStopEpsilon = 1e-6f;
// One rendered tile stays below 16 MiB of pixels.
constexpr int kMaxTileSide = 2048;
constexpr qint64 kMaxTilePixels = 4 * 1024 * 1024;
// Turned tiles up to this many are drawn one by one, not as a texture.
constexpr double kMaxSingleTiles = 16;

// Blends two ARGB colours one byte at a time, alpha included, and drops the fraction: 0x00 to 0xFF
// at t = 0.5 gives 127.5, stored as 127. The channels are signed ints because cb - ca is negative
// when a channel falls.
uint32_t Lerp(uint32_t a, uint32_t b, double t) {
    // std::clamp lets NaN through, and converting NaN to int is undefined, so a non-finite t falls
    // back to colour a.
    if (!std::isfinite(t)) t = 0;
    t = std::clamp(t, 0.0, 1.0);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = int(a >> shift & 0xFF), cb = int(b >> shift & 0xFF);
        const int c = std::clamp(int(ca + t * (cb - ca)), 0, 255);
        out |= uint32_t(c) << shift;
    }
    return out;
}

// Moves the origin to the other edge when a side is negative, so the same area is kept: x = 10
// with width -4 becomes x = 6 with width 4. A zero side stays zero.
QRectF NormalizedRect(QRectF r) {
    if (r.width() < 0) r = QRectF(r.x() + r.width(), r.y(), -r.width(), r.height());
    if (r.height() < 0) r = QRectF(r.x(), r.y() + r.height(), r.width(), -r.height());
    return r;
}

} // namespace

void CXPSBrush::FillGeometry(QPainter& painter, CXPSPathGeometry& geometry, CXPSRenderContext& context) const {
    FillPath(painter, geometry.GetFillPath(), context);
}

// ---- solid colour -------------------------------------------------------

void CXPSSolidColorBrush::SetColor(uint32_t argb) {
    m_argb = argb;
    // Below 0x01000000 the alpha byte is zero, whatever the colour bytes hold. FillPath relies on
    // this flag to skip the fill.
    m_transparent = argb < 0x01000000u;
}

bool CXPSSolidColorBrush::Parse(const xmlNode* element, const CXPSParseContext&) {
    SetKey(XPS::GetXmlAttribute(element, "x:Key"));
    const uint32_t color = XPS::ParseColor(XPS::GetXmlAttribute(element, "Color"));
    const float opacity = XPS::ParseOpacity(XPS::GetXmlAttribute(element, "Opacity", "1.0"));
    // Opacity is folded into the colour's alpha here, so painting needs no separate opacity. The
    // product is truncated: alpha 255 at opacity 0.5 becomes 127.
    const uint32_t alpha = uint32_t(float(color >> 24) * opacity);
    SetColor((alpha << 24) | (color & 0xFFFFFFu));
    return true;
}

namespace {
// The rectangle a path of one axis-aligned four-sided figure encloses.
// Text drawn as bitmaps comes as thousands of them, and Qt fills a
// rectangle by coverage without building a scanline outline.
std::optional<QRectF> AxisAlignedRect(const QPainterPath& path) {
    const int n = path.elementCount();
    // Four elements are a move and three lines, which a fill closes by itself. Five include the
    // line back to the start.
    if (n != 4 && n != 5) return std::nullopt;
    QPointF p[5];
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        // A curve, or a second move that starts another figure, sends the path to the general
        // fill.
        if (i == 0 ? !e.isMoveTo() : !e.isLineTo()) return std::nullopt;
        p[i] = QPointF(e.x, e.y);
    }
    // A fifth point only closes the figure.
    if (n == 5 && p[4] != p[0]) return std::nullopt;
    // The corners may run either way round, so both orders are tried. (0,0) (0,5) (8,5) (8,0)
    // starts with a vertical edge and matches here. The comparison is exact, so a slightly turned
    // rectangle does not match.
    const bool verticalFirst =
        p[0].x() == p[1].x() && p[1].y() == p[2].y() && p[2].x() == p[3].x() && p[3].y() == p[0].y();
    const bool horizontalFirst =
        p[0].y() == p[1].y() && p[1].x() == p[2].x() && p[2].y() == p[3].y() && p[3].x() == p[0].x();
    if (!verticalFirst && !horizontalFirst) return std::nullopt;
    // Points 0 and 2 are opposite corners. Their order depends on where the figure starts, hence
    // normalized().
    return QRectF(p[0], p[2]).normalized();
}
} // namespace

void CXPSSolidColorBrush::FillPath(QPainter& painter, const QPainterPath& path, CXPSRenderContext&) const {
    if (m_transparent) return;
    if (const auto rect = AxisAlignedRect(path)) {
        // A rectangle without area paints nothing, and the return below keeps it from reaching
        // fillPath as well.
        if (!rect->isEmpty()) painter.fillRect(*rect, QColor::fromRgba(m_argb));
        return;
    }
    painter.fillPath(path, QColor::fromRgba(m_argb));
}

// ---- gradients -------------------------------------------------------------

namespace XPS {

std::vector<CXPSGradientStop> ParseGradientStops(const xmlNode* stopsElement) {
    std::vector<CXPSGradientStop> stops;
    for (const xmlNode* child = FirstElementChild(stopsElement); child; child = NextElementSibling(child)) {
        if (LocalName(child) != "GradientStop") continue;
        // A stop without an Offset goes to the far end, at 1.
        const CXPSGradientStop stop{ParseNumber(GetXmlAttribute(child, "Offset", "1.0")),
                                    ParseColor(GetXmlAttribute(child, "Color"))};
        // Finds the first stop that lies clearly after the new one. Inserting before it keeps the
        // list sorted and puts a stop of equal offset behind those already read, which preserves
        // the two sides of a hard colour change.
        auto at = std::find_if(stops.begin(), stops.end(),
                               [&](const CXPSGradientStop& s) { return s.offset > stop.offset + kStopEpsilon; });
        stops.insert(at, stop);
    }
    // With no stops at all the gradient is opaque white from end to end, so callers can count on
    // at least two stops.
    if (stops.empty()) return {{0.0f, 0xFFFFFFFFu}, {1.0f, 0xFFFFFFFFu}};
    NormalizeGradientStops(stops);
    return stops;
}

// Expects stops sorted by offset and rewrites them in place so that they begin at about 0 and end
// at about 1. An empty list is left empty.
void NormalizeGradientStops(std::vector<CXPSGradientStop>& s) {
    if (s.empty()) return;
    // Of three or more stops at one offset, just the first and last can be seen, so the middle
    // ones go: colours A, B, C at 0.5 become A, C. The index stays put after an erase because the
    // next stop may share the offset too. Writing i + 2 < size avoids wrapping below zero on short
    // lists.
    for (size_t i = 0; i + 2 < s.size();) {
        if (std::fabs(s[i].offset - s[i + 2].offset) <= kStopEpsilon)
            s.erase(s.begin() + long(i) + 1);
        else
            ++i;
    }
    // A single stop gives one flat colour over the whole range.
    if (s.size() == 1) s = {{0.0f, s[0].argb}, {1.0f, s[0].argb}};
    // Lower end.
    size_t i = 0;
    while (i < s.size() && !(s[i].offset > -kStopEpsilon)) ++i;
    // No stop reaches 0, so the range lies wholly past the last one and takes its colour.
    if (i == s.size()) {
        const uint32_t c = s.back().argb;
        s = {{0.0f, c}, {1.0f, c}};
    } else if (i == 0) {
        // The first stop lies inside the range, so its colour is extended back to 0.
        if (s[0].offset > kStopEpsilon) s.insert(s.begin(), {0.0f, s[0].argb});
    } else {
        // Stop i - 1 lies before 0 and stop i is the first at or after it. The colour at 0 is
        // blended between them: offsets -0.5 and 0.5 give t = 0.5. The stops before 0 are then
        // replaced by one at 0.
        const double t = -double(s[i - 1].offset) / (double(s[i].offset) - s[i - 1].offset);
        const uint32_t c = Lerp(s[i - 1].argb, s[i].argb, t);
        s.erase(s.begin(), s.begin() + long(i));
        s.insert(s.begin(), {0.0f, c});
    }
    // Upper end.
    size_t j = s.size();
    while (j > 0 && !(s[j - 1].offset < 1.0f + kStopEpsilon)) --j;
    if (j == 0) return;
    --j;
    // Nothing lies beyond 1, so the last colour is extended to 1 if it stops short.
    if (j + 1 == s.size()) {
        if (s[j].offset < 1.0f - kStopEpsilon) s.push_back({1.0f, s[j].argb});
    } else {
        // The colour at exactly 1 is blended between the last stop inside and the first one
        // outside: offsets 0.5 and 1.5 give t = 0.5. The blend must be computed before the erase
        // removes the outer stop.
        const double t = (1.0 - s[j].offset) / (double(s[j + 1].offset) - s[j].offset);
        const uint32_t c = Lerp(s[j].argb, s[j + 1].argb, t);
        s.erase(s.begin() + long(j) + 1, s.end());
        s.push_back({1.0f, c});
    }
}

QGradientStops ToQtStops(const std::vector<CXPSGradientStop>& stops) {
    // Qt keeps one stop per position, so the second of two equal offsets (a
    // hard stop) moves just past the first; at 1 the first moves back.
    constexpr double kNudge = 1e-6;
    QGradientStops out;
    out.reserve(qsizetype(stops.size()));
    for (const auto& stop : stops) {
        double at = std::clamp(double(stop.offset), 0.0, 1.0);
        // Catches equal offsets and also a stop that an earlier nudge has overtaken. Two stops at
        // 0.5 leave here as 0.5 and 0.500001.
        if (!out.isEmpty() && at <= out.back().first) {
            if (out.back().first + kNudge <= 1.0) {
                at = out.back().first + kNudge;
            } else {
                at = 1.0;
                // There is no room after 1, so two stops at 1 become 0.999999 and 1. The loop
                // below pushes earlier stops back as well wherever this move has caught up with
                // them.
                out.back().first = 1.0 - kNudge;
                for (qsizetype i = out.size() - 1; i > 0 && out[i - 1].first >= out[i].first; --i)
                    out[i - 1].first = out[i].first - kNudge;
            }
        }
        out.append({at, QColor::fromRgba(stop.argb)});
    }
    return out;
}

// Text without the prefix is returned unchanged. "{ColorConvertedBitmap a.jpg b.icc}" gives
// "a.jpg", and the profile is ignored.
std::string ImageSourceUri(std::string_view text) {
    static constexpr std::string_view kConverted = "{ColorConvertedBitmap ";
    if (text.substr(0, kConverted.size()) != kConverted) return std::string(text);
    text.remove_prefix(kConverted.size());
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // The URI ends at a space or at the closing brace. If neither is found, end is npos and substr
    // takes the rest.
    const size_t end = text.find_first_of(" }");
    return std::string(text.substr(0, end));
}

} // namespace XPS

bool CXPSLinearGradientBrush::Parse(const xmlNode* element, const CXPSParseContext& context) {
    SetKey(XPS::GetXmlAttribute(element, "x:Key"));
    float opacity = XPS::ParseNumber(XPS::GetXmlAttribute(element, "Opacity", "1.0"));
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    // Below this opacity even an opaque stop would keep an alpha of 1 at most. The early return
    // leaves the points and stops unset, so FillPath has to test m_invisible before using them.
    if (opacity < 0.004f) {
        m_invisible = true;
        return true;
    }
    m_start = XPS::ParsePoint(XPS::GetXmlAttribute(element, "StartPoint"));
    m_end = XPS::ParsePoint(XPS::GetXmlAttribute(element, "EndPoint"));
    const xmlNode* stopsElement = XPS::ChildElement(element, "LinearGradientBrush.GradientStops");
    if (!stopsElement) return false;
    m_stops = XPS::ParseGradientStops(stopsElement);
    // Opacity is multiplied into the alpha of each stop, since FillPath applies none of its own.
    // From 0.99 upwards the stops stay as parsed.
    if (opacity < 0.99f) {
        for (auto& stop : m_stops)
            stop.argb = (uint32_t(opacity * float(stop.argb >> 24)) << 24) | (stop.argb & 0xFFFFFFu);
    }
    m_spread = XPS::ParseSpreadMethod(XPS::GetXmlAttribute(element, "SpreadMethod"));
    // Equal end points give the gradient no direction, so the parse fails and CreateBrush returns
    // no brush.
    if (m_start == m_end) return false;
    if (const auto t = XPS::ResolveTransform(element, "Transform", "LinearGradientBrush.Transform", context))
        m_transform = *t;
    return true;
}

void CXPSLinearGradientBrush::FillPath(QPainter& painter, const QPainterPath& path, CXPSRenderContext&) const {
    if (m_invisible) return;
    QLinearGradient gradient(m_start, m_end);
    gradient.setStops(XPS::ToQtStops(m_stops));
    // Stops blend in straight (not premultiplied) ARGB.
    gradient.setInterpolationMode(QGradient::ComponentInterpolation);
    // The table is indexed by the numeric value of m_spread, so its order has to follow the
    // SpreadMethod enumeration.
    static constexpr QGradient::Spread kSpreads[] = {QGradient::PadSpread, QGradient::ReflectSpread,
                                                     QGradient::RepeatSpread};
    gradient.setSpread(kSpreads[int(m_spread)]);
    QBrush brush(gradient);
    // The end points are in the brush's own space, and this transform carries them into the space
    // of the path.
    brush.setTransform(m_transform);
    painter.fillPath(path, brush);
}

// Reads just the key and reports success, so that CreateBrush returns an object instead of an
// empty pointer.
bool CXPSRadialGradientBrush::Parse(const xmlNode* element, const CXPSParseContext&) {
    SetKey(XPS::GetXmlAttribute(element, "x:Key"));
    return true;
}

// ---- image and visual brushes ---------------------------------------------

bool CXPSTileBrush::ParseTileAttributes(const xmlNode* element, const CXPSParseContext& context,
                                        const char* transformElement) {
    if (const auto t = XPS::ResolveTransform(element, "Transform", transformElement, context)) m_transform = *t;
    // Sides are made non-negative here, because the size tests and tile counts at painting time
    // assume it.
    m_viewbox = NormalizedRect(XPS::ParseRect(XPS::GetXmlAttribute(element, "Viewbox")));
    m_viewport = NormalizedRect(XPS::ParseRect(XPS::GetXmlAttribute(element, "Viewport")));
    m_tileMode = XPS::ParseTileMode(XPS::GetXmlAttribute(element, "TileMode"));
    return true;
}

void CXPSTileBrush::FillPath(QPainter& painter, const QPainterPath& path, CXPSRenderContext& context) const {
    // Prepare comes last because it may decode an image, which an invisible brush or an empty path
    // does not need.
    if (m_invisible || path.isEmpty() || !Prepare(context)) return;
    if (m_tileMode == XPS::TileMode::None) {
        painter.save();
        // The path is in the painter's current coordinates, so the clip must be set before the
        // brush transform is added. The content drawn afterwards is in brush coordinates.
        painter.setClipPath(path, Qt::IntersectClip);
        painter.setTransform(m_transform, true);
        painter.setOpacity(painter.opacity() * m_opacity);
        DrawContent(painter, m_viewport, context);
        painter.restore();
        return;
    }
    // Besides skipping tiles too small to matter, this keeps zero out of the divisions by the
    // Viewport's width and height below.
    if (m_viewport.width() < MinViewport() || m_viewport.height() < MinViewport()) return;
    // Qt applies the left factor first: brush space to path space, then path space to device
    // pixels.
    const QTransform device = m_transform * painter.combinedTransform();
    const bool flipX = m_tileMode == XPS::TileMode::FlipX || m_tileMode == XPS::TileMode::FlipXY;
    const bool flipY = m_tileMode == XPS::TileMode::FlipY || m_tileMode == XPS::TileMode::FlipXY;
    // A turned or sheared tile would be resampled a second time when laid
    // as a texture; a few such tiles are drawn one by one instead.
    bool invertible = false;
    const QTransform toBrush = m_transform.inverted(&invertible);
    // An inverse is needed to find which tiles the path touches. Non-zero off-diagonal terms mean
    // the tile is turned or sheared on the device. Brushes met while a visual brush is drawing
    // take the texture route instead.
    if (invertible && context.visualDepth == 0 && (std::abs(device.m12()) > 1e-9 || std::abs(device.m21()) > 1e-9)) {
        const QRectF b = toBrush.map(path).boundingRect();
        const double vx = m_viewport.x(), vy = m_viewport.y(), vw = m_viewport.width(), vh = m_viewport.height();
        // Tiles are numbered from the Viewport, which is column 0 and row 0. With x = 0, width 10
        // and bounds from 5 to 27, c0 is 0 and c1 is 3, so columns 0, 1 and 2 are drawn. Numbers
        // may be negative to the left or above.
        const double c0 = std::floor((b.left() - vx) / vw), c1 = std::ceil((b.right() - vx) / vw);
        const double r0 = std::floor((b.top() - vy) / vh), r1 = std::ceil((b.bottom() - vy) / vh);
        const double count = (c1 - c0) * (r1 - r0);
        // A count that is not finite, or is too large, falls through to the texture below.
        if (std::isfinite(count) && count >= 1 && count <= kMaxSingleTiles) {
            painter.save();
            painter.setClipPath(path, Qt::IntersectClip);
            painter.setTransform(m_transform, true);
            painter.setOpacity(painter.opacity() * m_opacity);
            for (double r = r0; r < r1; ++r) {
                for (double c = c0; c < c1; ++c) {
                    const QRectF target(vx + c * vw, vy + r * vh, vw, vh);
                    // Odd tiles are mirrored. The absolute value matters because fmod(-1, 2) is
                    // -1, which would leave tile -1 unmirrored.
                    const bool mirrorX = flipX && std::fmod(std::abs(c), 2.0) == 1.0;
                    const bool mirrorY = flipY && std::fmod(std::abs(r), 2.0) == 1.0;
                    painter.save();
                    if (mirrorX || mirrorY) {
                        // Together with the negative scale this maps x to 2 * left + width - x,
                        // which mirrors the tile inside its own rectangle. For left = 10 and width
                        // = 10 the shift is 30, so 10 goes to 20 and 20 to 10.
                        painter.translate(mirrorX ? 2 * target.x() + target.width() : 0.0,
                                          mirrorY ? 2 * target.y() + target.height() : 0.0);
                        painter.scale(mirrorX ? -1 : 1, mirrorY ? -1 : 1);
                    }
                    DrawContent(painter, target, context);
                    painter.restore();
                }
            }
            painter.restore();
            return;
        }
    }
    // One tile is rendered at device resolution and repeated by a texture
    // brush, so a tiny Viewport costs no more than a large one.
    const double sx = std::hypot(device.m11(), device.m12()), sy = std::hypot(device.m21(), device.m22());
    const auto side = [](double length) {
        const double pixels = std::ceil(length);
        // The clamp is done in double before the conversion, since an out-of-range double cannot
        // be converted to int. At least one pixel is kept.
        return std::isfinite(pixels) ? int(std::clamp(pixels, 1.0, double(kMaxTileSide))) : 1;
    };
    int tw = side(m_viewport.width() * sx);
    int th = side(m_viewport.height() * sy);
    if (qint64(tw) * th > kMaxTilePixels) {
        const double shrink = std::sqrt(double(kMaxTilePixels) / (double(tw) * th));
        tw = std::max(1, int(tw * shrink));
        th = std::max(1, int(th * shrink));
    }
    // The same brush at another zoom needs another tile size and gets its own entry. The address
    // can stand for the brush because the cached entry holds a reference to it, so it cannot be
    // reused by another brush while the entry exists.
    const auto key = std::make_tuple(static_cast<const void*>(this), tw, th);
    QImage tile;
    if (const auto cached = context.tiles.find(key); cached != context.tiles.end()) {
        tile = cached->second.image;
    } else {
        // A flipping mode stores the tile and its mirror side by side, so that plain texture
        // repetition yields the alternating pattern.
        tile = QImage(tw * (flipX ? 2 : 1), th * (flipY ? 2 : 1), QImage::Format_ARGB32_Premultiplied);
        if (tile.isNull()) return;
        tile.fill(Qt::transparent);
        {
            // This painter must end before the image is stored or used as a texture, which is why
            // it has its own block.
            QPainter tp(&tile);
            tp.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            for (int row = 0; row < (flipY ? 2 : 1); ++row) {
                for (int col = 0; col < (flipX ? 2 : 1); ++col) {
                    tp.save();
                    // Mirrors the second copy into the second half: for tw = 100, x = 0 lands on
                    // 200 and x = 100 on 100, so the copies meet at the same edge.
                    tp.translate(col ? 2.0 * tw : 0.0, row ? 2.0 * th : 0.0);
                    tp.scale(col ? -1 : 1, row ? -1 : 1);
                    DrawContent(tp, QRectF(0, 0, tw, th), context);
                    tp.restore();
                }
            }
        }
        // A tile that would exceed the budget is still used for this fill, just not kept. The
        // brush's opacity is not part of the stored pixels.
        if (context.tileBytes + tile.sizeInBytes() <= CXPSRenderContext::kTileCacheBytes) {
            context.tileBytes += tile.sizeInBytes();
            auto* self = const_cast<CXPSTileBrush*>(this);
            context.tiles.emplace(key, CXPSRenderContext::Tile{tile, CRefPtr<CBaseObject>::share(self)});
        }
    }
    QBrush brush(tile);
    // Maps tile pixels to Viewport units, moves them to the Viewport's corner, then applies the
    // brush transform. A Viewport 50 wide drawn with 200 pixels is scaled by 0.25. The divisor is
    // tw and not the doubled image width, so a mirrored pair covers two Viewports.
    brush.setTransform(QTransform::fromScale(m_viewport.width() / tw, m_viewport.height() / th) *
                       QTransform::fromTranslate(m_viewport.x(), m_viewport.y()) * m_transform);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * m_opacity);
    painter.fillPath(path, brush);
    painter.restore();
}

bool CXPSImageBrush::Parse(const xmlNode* element, const CXPSParseContext& context) {
    SetKey(XPS::GetXmlAttribute(element, "x:Key"));
    m_package = context.package;
    m_opacity = XPS::ParseOpacity(XPS::GetXmlAttribute(element, "Opacity", "1.0"));
    if (m_opacity <= 0.0f) {
        m_invisible = true;
        return true;
    }
    if (m_opacity >= 0.999f) m_opacity = 1.0f;
    ParseTileAttributes(element, context, "ImageBrush.Transform");
    const std::string source = XPS::ImageSourceUri(XPS::GetXmlAttribute(element, "ImageSource"));
    // The reference is resolved against the part that holds the markup. Without a source the brush
    // still parses, but Prepare then finds no image and nothing is painted.
    if (!source.empty()) m_imagePart = XPS::ResolveReference(context.partName, source);
    return true;
}

bool CXPSImageBrush::Prepare(CXPSRenderContext&) const {
    if (!m_loaded && m_package && m_package->GetImageCache() && !m_imagePart.empty())
        m_image = m_package->GetImageCache()->GetImage(m_imagePart);
    // Set after a failed attempt too, so each brush asks the cache once. The brush's own QImage
    // shares the pixels, which therefore survive when the cache drops its entry.
    m_loaded = true;
    return !m_image.isNull();
}

void CXPSImageBrush::DrawContent(QPainter& painter, const QRectF& target, CXPSRenderContext&) const {
    // The Viewbox is in 1/96 inch of the image: scale by its resolution.
    const bool stated = m_image.text(XPS::kNoResolutionKey).isEmpty();
    // Converts dots per metre to dots per inch: 11811 gives about 300, so a Viewbox 96 units wide
    // covers about 300 image pixels. A missing resolution counts as 96 dpi, where units and pixels
    // agree.
    const double dpiX = stated && m_image.dotsPerMeterX() > 0 ? m_image.dotsPerMeterX() * 0.0254 : 96.0;
    const double dpiY = stated && m_image.dotsPerMeterY() > 0 ? m_image.dotsPerMeterY() * 0.0254 : 96.0;
    const QRectF source(m_viewbox.x() * dpiX / 96, m_viewbox.y() * dpiY / 96, m_viewbox.width() * dpiX / 96,
                        m_viewbox.height() * dpiY / 96);
    if (source.width() <= 0 || source.height() <= 0 || target.isEmpty()) return;
    painter.drawImage(target, m_image, source);
}

bool CXPSVisualBrush::Parse(const xmlNode* element, const CXPSParseContext& context) {
    SetKey(XPS::GetXmlAttribute(element, "x:Key"));
    if (XPS::ParseOpacity(XPS::GetXmlAttribute(element, "Opacity", "1.0")) <= 0.0f) {
        m_invisible = true;
        return true;
    }
    ParseTileAttributes(element, context, "VisualBrush.Transform");
    const std::string visual = XPS::GetXmlAttribute(element, "Visual");
    if (!visual.empty()) {
        bool isReference = false;
        const auto key = XPS::StaticResourceKey(visual, isReference);
        // The Visual attribute takes precedence over child elements. A key that is not found
        // leaves the list empty, and Prepare then keeps the brush from painting.
        if (key && context.dictionary) {
            if (auto found = context.dictionary->FindVisual(*key)) m_visuals.push_back(found);
        }
        return true;
    }
    const xmlNode* property = XPS::ChildElement(element, "VisualBrush.Visual");
    // A brush can hold elements that hold brushes again, so the depth limit bounds the recursion.
    // Reaching it leaves this brush without content but does not fail the parse.
    if (!property || !context.createElement || context.depth >= XPS::kMaxXmlDepth) return true;
    const CXPSParseContext inner = context.Nested();
    for (const xmlNode* child = XPS::FirstElementChild(property); child; child = XPS::NextElementSibling(child)) {
        if (auto created = context.createElement(child, inner)) m_visuals.push_back(created);
    }
    return true;
}

bool CXPSVisualBrush::Prepare(CXPSRenderContext& context) const {
    return !m_visuals.empty() && context.visualDepth < CXPSRenderContext::kMaxVisualDepth && context.elementsLeft > 0;
}

void CXPSVisualBrush::DrawContent(QPainter& painter, const QRectF& target, CXPSRenderContext& context) const {
    if (m_viewbox.width() <= 0 || m_viewbox.height() <= 0 || target.isEmpty()) return;
    if (context.visualDepth >= CXPSRenderContext::kMaxVisualDepth) return;
    // Counts the nesting of visual brushes while their content is drawn. It must be lowered again
    // on leaving, so there is no return between here and the end.
    ++context.visualDepth;
    painter.save();
    const double sx = target.width() / m_viewbox.width(), sy = target.height() / m_viewbox.height();
    // Scales and shifts the Viewbox onto target. With a Viewbox at x = 20, width 10, and a target
    // at x = 100, width 50, the scale is 5 and the shift 0, so 20 goes to 100 and 30 to 150.
    painter.setTransform(QTransform(sx, 0, 0, sy, target.x() - m_viewbox.x() * sx, target.y() - m_viewbox.y() * sy),
                         true);
    // Set after the transform, so the clip is given in Viewbox coordinates and content outside the
    // Viewbox stays hidden.
    painter.setClipRect(m_viewbox, Qt::IntersectClip);
    for (const auto& element : m_visuals) {
        // Leaves the loop instead of the method when the element budget is used up, so the painter
        // state and the depth are still restored.
        if (!context.Spend()) break;
        element->Render(painter, context);
    }
    painter.restore();
    --context.visualDepth;
}

// ---- factory ---------------------------------------------------------------

namespace XPS {

CRefPtr<CXPSBrush> CreateBrush(const xmlNode* element, const CXPSParseContext& context) {
    if (!IsElement(element) || context.depth >= kMaxXmlDepth) return {};
    const std::string_view name = LocalName(element);
    CRefPtr<CXPSBrush> brush;
    if (name == "SolidColorBrush")
        brush = CRefPtr<CXPSBrush>(new CXPSSolidColorBrush);
    else if (name == "ImageBrush")
        brush = CRefPtr<CXPSBrush>(new CXPSImageBrush);
    else if (name == "VisualBrush")
        brush = CRefPtr<CXPSBrush>(new CXPSVisualBrush);
    else if (name == "LinearGradientBrush")
        brush = CRefPtr<CXPSBrush>(new CXPSLinearGradientBrush);
    else if (name == "RadialGradientBrush")
        brush = CRefPtr<CXPSBrush>(new CXPSRadialGradientBrush);
    if (!brush || !brush->Parse(element, context.Nested())) return {};
    return brush;
}

CRefPtr<CXPSBrush> CreateColorBrush(std::string_view colorText) {
    auto* brush = new CXPSSolidColorBrush;
    // The colour's own alpha is the whole transparency here. No element is parsed, so no key or
    // Opacity is read.
    brush->SetColor(ParseColor(colorText));
    return CRefPtr<CXPSBrush>(brush);
}

namespace {

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Big16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// PNG: a pHYs chunk in metres before the image data.
bool PngHasResolution(const uint8_t* data, size_t size) {
    // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data
    // and a 4-byte checksum.
    size_t at = 8;
    while (at + 8 <= size) {
        const uint32_t length = Big32(data + at);
        const uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
        if (std::memcmp(type, "pHYs", 4) == 0)
            return length >= 9 && at + 17 <= size && data[at + 16] == 1 && Big32(data + at + 8) > 0 &&
                   Big32(data + at + 12) > 0;
        // Comparing with the bytes left, instead of adding to at, rejects a chunk that runs past
        // the end without risking overflow.
        if (length > size - at - 8) return false;
        // The 12 covers length, type and checksum. A 13-byte header chunk at 8 puts the next one
        // at 33.
        at += 12 + size_t(length);
    }
    return false;
}

// JPEG: a JFIF header with densities in inches or centimetres.
bool JpegHasResolution(const uint8_t* data, size_t size) {
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        const uint8_t marker = data[at + 1];
        // Scan data or the end of the image has been reached, so no header segment follows.
        if (marker == 0xDA || marker == 0xD9) return false;
        // The length counts its own two bytes but not the marker, so a value below 2 is malformed.
        const size_t length = Big16(data + at + 2);
        if (length < 2 || length > size - at - 2) return false;
        if (marker == 0xE0 && length >= 14 && std::memcmp(data + at + 4, "JFIF\0", 5) == 0) {
            const uint8_t* jfif = data + at + 4;
            // Unit 0 would mean the two densities give just an aspect ratio, so it does not count
            // as a resolution.
            return (jfif[7] == 1 || jfif[7] == 2) && Big16(jfif + 8) > 0 && Big16(jfif + 10) > 0;
        }
        at += 2 + length;
    }
    return false;
}

// TIFF: both resolutions in the first directory, in a real unit.
bool TiffHasResolution(const uint8_t* data, size_t size) {
    const bool little = data[0] == 'I';
    const auto u16 = [&](size_t at) { return little ? uint16_t(data[at] | data[at + 1] << 8) : Big16(data + at); };
    const auto u32 = [&](size_t at) {
        return little ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                            uint32_t(data[at + 3]) << 24
                      : Big32(data + at);
    };
    // Reading bytes 4 to 7 is within bounds because ImageHasResolution requires at least 8 bytes.
    const size_t ifd = u32(4);
    if (ifd > size || size - ifd < 2) return false;
    const size_t count = u16(ifd);
    bool x = false, y = false, unitless = false;
    // Each 12-byte entry must fit completely, so a truncated directory ends the loop early.
    for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= size; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint16_t tag = u16(entry);
        if (tag == 282) x = true;
        if (tag == 283) y = true;
        // Unit 1 means no absolute unit. If the entry is absent, unitless stays false and the
        // resolutions count, as TIFF defaults to inches.
        if (tag == 296) unitless = u16(entry + 8) == 1;
    }
    return x && y && !unitless;
}

} // namespace

bool ImageHasResolution(const uint8_t* data, size_t size) {
    if (!data || size < 8) return false;
    if (std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return PngHasResolution(data, size);
    if (data[0] == 0xFF && data[1] == 0xD8) return JpegHasResolution(data, size);
    if (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0) return TiffHasResolution(data, size);
    // Other formats are reported as stating none, so DecodeImage marks them for 96 dpi.
    return false;
}

QImage DecodeImage(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > size_t(std::numeric_limits<int>::max())) return {};
    // Wraps the bytes without copying them, so data has to stay valid until the read below is
    // finished.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(CXPSImageCache::kAllocationLimitMiB);
    QImage image = reader.read();
    // Without a stated resolution Qt fills in the screen's, but an image
    // without one is 96 dpi.
    if (!image.isNull() && !ImageHasResolution(data, size)) image.setText(kNoResolutionKey, QStringLiteral("1"));
    return image;
}

} // namespace XPS

QImage CXPSImageCache::GetImage(const std::string& partName) {
    auto it = m_entries.find(partName);
    // An entry whose image Trim has released is still in the map with a null image, and falls
    // through to be decoded again.
    if (it != m_entries.end() && !it->second.image.isNull()) {
        ++it->second.uses;
        // Each use adds one to the entry's counter and one name to the list. Trim depends on the
        // two staying in step.
        m_useList.push_back(partName);
        return it->second.image;
    }
    // A part that did not decode is not inflated again for every fill.
    if (!m_source || m_failed.count(partName)) return {};
    CRefPtr<MemoryWork::IMemoryBlock> block = m_source->OpenPart(partName, IXPSPartSource::PartKind::Image);
    QImage image;
    if (block && block->IsValid()) image = XPS::DecodeImage(block->GetData(), block->GetSize());
    if (image.isNull()) {
        m_failed.insert(partName);
        return {};
    }
    Entry& entry = m_entries[partName];
    if (!entry.image.isNull()) m_total -= entry.image.sizeInBytes();
    entry.image = image;
    ++entry.uses;
    m_useList.push_back(partName);
    m_total += image.sizeInBytes();
    // May release the image just added if it alone reaches the limit. The local copy still holds
    // the pixels for the caller.
    Trim();
    return image;
}

// Drops the least recently used images. It walks the use list from the oldest entry and takes back
// one use per name, so an image goes when its latest use is passed. For uses A, B, A, the first
// step leaves A with one use, the second releases B, and A goes at the third if the total is still
// too high.
void CXPSImageCache::Trim() {
    size_t walked = 0;
    while (m_total >= kLimit && walked < m_useList.size()) {
        auto it = m_entries.find(m_useList[walked++]);
        if (it == m_entries.end()) continue;
        if (--it->second.uses <= 0 && !it->second.image.isNull()) {
            m_total -= it->second.image.sizeInBytes();
            it->second.image = QImage();
            it->second.uses = 0;
        }
    }
    if (m_total >= kLimit)
        m_useList.clear();
    else
        m_useList.erase(m_useList.begin(), m_useList.begin() + long(walked));
}
