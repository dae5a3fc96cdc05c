// Brushes of the XPS markup and the per-package cache of decoded images.
// A brush paints the area of a path; it is parsed once and read-only after.
#pragma once

#include "XpsObjects.h"
#include "XpsSyntax.h"

#include <QColor>
#include <QGradient>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class CXPSPathGeometry;

class CXPSBrush : public CXPSObject {
public:
    enum Kind { Solid = 1, Image = 2, Visual = 3, LinearGradient = 4, RadialGradient = 5 };
    virtual int GetKind() const = 0;
    virtual bool Parse(const xmlNode* element, const CXPSParseContext& context) = 0;
    // Paints the area of path (in the painter's current coordinates).
    virtual void FillPath(QPainter& painter, const QPainterPath& path, CXPSRenderContext& context) const = 0;
    void FillGeometry(QPainter& painter, CXPSPathGeometry& geometry, CXPSRenderContext& context) const;
};

class CXPSSolidColorBrush final : public CXPSBrush {
public:
    int GetKind() const override { return Solid; }
    bool Parse(const xmlNode* element, const CXPSParseContext& context) override;
    void FillPath(QPainter& painter, const QPainterPath& path, CXPSRenderContext& context) const override;
    void SetColor(uint32_t argb);
    bool IsTransparent() const { return m_transparent; }
    uint32_t GetColor() const { return m_argb; }

private:
    uint32_t m_argb = 0;
    bool m_transparent = true;
};

struct CXPSGradientStop {
    float offset;
    uint32_t argb;
};

namespace XPS {
// The GradientStop children of a GradientStops element, sorted by offset
// (equal offsets keep document order) and normalised to span 0..1.
std::vector<CXPSGradientStop> ParseGradientStops(const xmlNode* stopsElement);
void NormalizeGradientStops(std::vector<CXPSGradientStop>& stops);
// The stops as Qt takes them, equal offsets kept apart.
QGradientStops ToQtStops(const std::vector<CXPSGradientStop>& stops);
// "{ColorConvertedBitmap uri profile}" names the image by its first URI.
std::string ImageSourceUri(std::string_view text);
} // namespace XPS

class CXPSLinearGradientBrush final : public CXPSBrush {
public:
    int GetKind() const override { return LinearGradient; }
    bool Parse(const xmlNode* element, const CXPSParseContext& context) override;
    void FillPath(QPainter& painter, const QPainterPath& path, CXPSRenderContext& context) const override;
    const std::vector<CXPSGradientStop>& Stops() const { return m_stops; }
    XPS::SpreadMethod Spread() const { return m_spread; }

private:
    bool m_invisible = false;
    XPS::SpreadMethod m_spread = XPS::SpreadMethod::Pad;
    QPointF m_start, m_end;
    QTransform m_transform;
    std::vector<CXPSGradientStop> m_stops;
};

// Accepted wherever a brush may stand; paints nothing.
class CXPSRadialGradientBrush final : public CXPSBrush {
public:
    int GetKind() const override { return RadialGradient; }
    bool Parse(const xmlNode* element, const CXPSParseContext& context) override;
    void FillPath(QPainter&, const QPainterPath&, CXPSRenderContext&) const override {}
};

// Shared part of the image and visual brushes: Viewbox, Viewport, tiling.
class CXPSTileBrush : public CXPSBrush {
public:
    void FillPath(QPainter& painter, const QPainterPath& path, CXPSRenderContext& context) const override;

protected:
    bool ParseTileAttributes(const xmlNode* element, const CXPSParseContext& context, const char* transformElement);
    // Content size of the Viewbox's unit (image pixels per unit for images).
    virtual bool Prepare(CXPSRenderContext& context) const = 0;
    // Draws the Viewbox content into target, scaled so that the Viewbox
    // fills the rectangle target.
    virtual void DrawContent(QPainter& painter, const QRectF& target, CXPSRenderContext& context) const = 0;
    virtual double MinViewport() const = 0;

    bool m_invisible = false;
    float m_opacity = 1.0f;
    QTransform m_transform;
    QRectF m_viewbox, m_viewport;
    XPS::TileMode m_tileMode = XPS::TileMode::None;
};

class CXPSImageBrush final : public CXPSTileBrush {
public:
    int GetKind() const override { return Image; }
    bool Parse(const xmlNode* element, const CXPSParseContext& context) override;
    const std::string& ImagePart() const { return m_imagePart; }

protected:
    bool Prepare(CXPSRenderContext& context) const override;
    void DrawContent(QPainter& painter, const QRectF& target, CXPSRenderContext& context) const override;
    double MinViewport() const override { return 0.01; }

private:
    IXPSPartSource* m_package = nullptr;
    std::string m_imagePart;
    mutable QImage m_image;
    mutable bool m_loaded = false;
};

class CXPSVisualBrush final : public CXPSTileBrush {
public:
    int GetKind() const override { return Visual; }
    bool Parse(const xmlNode* element, const CXPSParseContext& context) override;
    const std::vector<CRefPtr<CXPSElement>>& Visuals() const { return m_visuals; }

protected:
    bool Prepare(CXPSRenderContext& context) const override;
    void DrawContent(QPainter& painter, const QRectF& target, CXPSRenderContext& context) const override;
    double MinViewport() const override { return 0.1; }

private:
    std::vector<CRefPtr<CXPSElement>> m_visuals;
};

namespace XPS {
// A brush element by its local name; none for unknown names or failed parses.
CRefPtr<CXPSBrush> CreateBrush(const xmlNode* element, const CXPSParseContext& context);
// A brush from colour text.
CRefPtr<CXPSBrush> CreateColorBrush(std::string_view colorText);
} // namespace XPS

// Decoded images of one package, shared by brushes and pages, holding at most
// 100 MiB of pixels besides the images still in use.
class CXPSImageCache {
public:
    static constexpr qsizetype kLimit = 100 * 1024 * 1024;
    static constexpr int kAllocationLimitMiB = 256;

    explicit CXPSImageCache(IXPSPartSource* source) : m_source(source) {}
    QImage GetImage(const std::string& partName);
    qsizetype TotalBytes() const { return m_total; }

private:
    void Trim();

    struct Entry {
        QImage image;
        int uses = 0;
    };
    IXPSPartSource* m_source;
    std::map<std::string, Entry> m_entries;
    std::deque<std::string> m_useList;
    std::set<std::string> m_failed;
    qsizetype m_total = 0;
};

namespace XPS {
// Set on a decoded image that states no resolution of its own (96 dpi).
inline const QString kNoResolutionKey = QStringLiteral("XpsNoResolution");
// Decodes image bytes with an explicit allocation limit.
QImage DecodeImage(const uint8_t* data, size_t size);
// Whether a PNG, JPEG or TIFF states its resolution.
bool ImageHasResolution(const uint8_t* data, size_t size);
} // namespace XPS
