// The element tree of a FixedPage (Canvas, Path, Glyphs), its rendering with
// QPainter, bounds, text extraction, and the page content loaded on demand.
#pragma once

#include "XpsElementProperties.h"
#include "XpsFont.h"
#include "XpsXml.h"

#include "text/PageText.h"

#include <QImage>
#include <QPainter>
#include <QRectF>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CXPSVisual;

// Parse-time and draw-time problems of single elements; the page goes on.
struct CXPSPageErrors {
    static constexpr size_t kMax = 64;
    std::vector<std::string> messages;
    size_t dropped = 0;
    void Add(std::string message) {
        if (messages.size() < kMax)
            messages.push_back(std::move(message));
        else
            ++dropped;
    }
};

// Saves the painter state for one element and restores it in every outcome;
// refuses once the nesting cap is reached.
class CXPSRenderState {
public:
    CXPSRenderState(QPainter& painter, CXPSRenderContext& context);
    ~CXPSRenderState();
    CXPSRenderState(const CXPSRenderState&) = delete;
    CXPSRenderState& operator=(const CXPSRenderState&) = delete;
    bool Entered() const { return m_entered; }

private:
    QPainter& m_painter;
    CXPSRenderContext& m_context;
    bool m_entered = false;
};

// What Canvas, Path and Glyphs share.
class CXPSVisual : public CXPSElement {
public:
    void SetParent(CXPSVisual* parent) { m_parent = parent; }
    CXPSVisual* GetParent() const { return m_parent; }
    const std::string& GetName() const { return m_name.str(); }
    const std::string& GetNavigateUri() const { return m_navigateUri.str(); }
    float GetOpacity() const { return m_opacity; }
    // In page units at zoom 1, through this element's and every enclosing
    // Canvas's transform; empty when the element has no extent.
    QRectF GetBounds();
    // The element's transform followed by the enclosing Canvases'.
    QTransform WorldTransform() const;
    virtual void ExtractText(CPageText& text, int depth = 0) {
        (void)text;
        (void)depth;
    }
    // Children of a Canvas; empty otherwise.
    virtual const std::vector<CRefPtr<CXPSVisual>>* Children() const { return nullptr; }
    // About how much memory the element holds, its children included.
    virtual size_t EstimatedBytes() const { return kElementBytes; }
    // Device pixels the element may paint when the painter's transform
    // (before this element's own) is device; none when not known.
    virtual std::optional<QRectF> PaintBounds(const QTransform& device) {
        (void)device;
        return std::nullopt;
    }
    // An element with its geometry objects and Qt's path data, as measured
    // on a page of a million small Paths.
    static constexpr size_t kElementBytes = 512;

protected:
    // Bounds in the element's own coordinates (before its transform).
    virtual QRectF LocalBounds() = 0;
    // Page bounds; by default the local bounds through WorldTransform.
    virtual QRectF ComputeBounds();
    // Transform and clip of the element applied on the painter.
    void ApplyFrame(QPainter& painter) const;
    // The transform in force inside the element, and local bounds through
    // it narrowed by the clip.
    QTransform Inside(const QTransform& device) const { return m_transform ? *m_transform * device : device; }
    QRectF ClippedToDevice(QRectF local, const QTransform& inside);
    // Takes what Canvas and Path properties share: key, name, link,
    // opacity, transform and clip.
    template <class Properties>
    void TakeShared(Properties& props) {
        SetKey(props.key);
        m_name = std::move(props.name);
        m_navigateUri = std::move(props.navigateUri);
        m_opacity = props.opacity;
        m_transform = props.renderTransform;
        m_clip = std::move(props.clip);
    }

    CXPSVisual* m_parent = nullptr;
    CSparseString m_name, m_navigateUri;
    float m_opacity = 1.0f;
    CSparseTransform m_transform;
    CRefPtr<CXPSPathGeometry> m_clip;

private:
    std::optional<QRectF> m_bounds;
};

class CXPSPathElement final : public CXPSVisual {
public:
    Kind GetKind() const override { return Kind::Path; }
    bool Parse(const xmlNode* node, const CXPSParseContext& context);
    void Render(QPainter& painter, CXPSRenderContext& context) override;
    size_t EstimatedBytes() const override;
    std::optional<QRectF> PaintBounds(const QTransform& device) override;

protected:
    QRectF LocalBounds() override;

private:
    CRefPtr<CXPSBrush> m_fill, m_stroke;
    CRefPtr<CXPSPathGeometry> m_data;
    QPainterPath m_strokeOutline;
};

class CXPSCanvasElement final : public CXPSVisual {
public:
    Kind GetKind() const override { return Kind::Canvas; }
    bool Parse(const xmlNode* node, const CXPSParseContext& context);
    // The canvas as a stream gives it: its attributes and property elements
    // (with the scope of its resources open), then each built child.
    void ParseProperties(const xmlNode* node, const CXPSParseContext& context);
    void AddChild(CRefPtr<CXPSElement> child);
    void Render(QPainter& painter, CXPSRenderContext& context) override;
    // Whether the children may be drawn one by one as they are read: a
    // canvas that must compose them as a group needs them all first.
    bool StreamsChildren() const { return m_opacity >= 1.0f; }
    // Transform and clip for children drawn one by one.
    void ApplyStreamedFrame(QPainter& painter) const { ApplyFrame(painter); }
    void ExtractText(CPageText& text, int depth = 0) override;
    const std::vector<CRefPtr<CXPSVisual>>* Children() const override { return &m_children; }
    size_t EstimatedBytes() const override;
    std::optional<QRectF> PaintBounds(const QTransform& device) override;

protected:
    QRectF LocalBounds() override { return {}; }
    QRectF ComputeBounds() override;

private:
    void RenderChildren(QPainter& painter, CXPSRenderContext& context);
    std::vector<CRefPtr<CXPSVisual>> m_children;
};

namespace XPS {
// Canvas, Path or Glyphs from a node; none for other names or failed parses.
CRefPtr<CXPSElement> CreateElement(const xmlNode* node, const CXPSParseContext& context);
} // namespace XPS

// Told about the elements of a page read again from its part, in page
// order, each dropped after its visit. Canvases whose children are drawn one
// by one are entered before and left after them; the others come whole.
class IXPSPageVisitor {
public:
    virtual ~IXPSPageVisitor() = default;
    virtual void Enter(CXPSCanvasElement& canvas) = 0;
    virtual void Visit(CXPSVisual& element) = 0;
    virtual void Leave(CXPSCanvasElement& canvas) = 0;
};

// The loaded content of one FixedPage part. A page whose elements would hold
// more than kKeptPageBytes keeps none: it is read again from the part and
// drawn as it is read, so that memory does not grow with the page.
class CXPSPageContent final : public CBaseObject {
public:
    // Largest page image, per side and in pixels.
    static constexpr int kMaxSide = 32767;
    static constexpr int64_t kMaxPixels = int64_t(1) << 26;
    // Elements kept with a loaded page up to about this much (some 2,000
    // small paths); larger pages are streamed. Drawing as the part is read
    // is also the faster way for them: nothing is built to be freed again.
    static constexpr size_t kKeptPageBytes = size_t(1) << 20;
    // A streamed page holds a canvas drawn as a group (and its children)
    // until its end; past this much the page is not drawn.
    static constexpr size_t kMaxPageBytes = size_t(192) << 20;

    // False when the part is missing, not well-formed or has no FixedPage.
    // The source must outlive a streamed page.
    bool Load(IXPSPartSource* package, const std::string& partName);
    bool IsComplete() const { return m_complete; }
    // The elements are not kept: Elements() is empty and Stream visits them.
    bool IsStreamed() const { return m_streamed; }
    double Width() const { return m_width; }
    double Height() const { return m_height; }
    const std::string& Name() const { return m_name; }
    const QRectF& BleedBox() const { return m_bleedBox; }
    const QRectF& ContentBox() const { return m_contentBox; }
    const std::vector<CRefPtr<CXPSVisual>>& Elements() const { return m_elements; }
    const CXPSPageErrors& Errors() const { return m_errors; }

    // Reads a streamed page's part again, visiting every element; false
    // when the part could not be read whole or a bound was reached.
    bool Stream(IXPSPageVisitor& visitor);
    // Draws the page onto painter whose transform maps page units to pixels;
    // false when not all of it could be drawn (a bound was reached).
    bool Render(QPainter& painter);
    // The page at zoom (pixels per page unit) on white; a null image for a
    // zoom that is not finite and positive or a size beyond the limits, and
    // for a page that could not be drawn whole (incomplete then tells so).
    QImage RenderImage(double zoom, bool* incomplete = nullptr);
    // Built on first use and kept with the content.
    CPageText* GetPageText();
    // About how much memory the loaded content holds.
    size_t EstimatedBytes() const;

private:
    friend class CXPSPageBuilder;
    void ReadBoxes(const xmlNode* root);
    enum class Pass { Complete, Full, Failed };
    // One read of the part: keeping elements holding up to keep bytes
    // without visitor.
    Pass Read(const CXPSParseContext& context, IXPSPageVisitor* visitor, size_t keep);

    CRefPtr<CXPSResourceDictionary> m_dictionary;
    std::vector<CRefPtr<CXPSVisual>> m_elements;
    CRefPtr<CPageText> m_text;
    CXPSPageErrors m_errors;
    double m_width = 0, m_height = 0;
    QRectF m_bleedBox, m_contentBox;
    std::string m_name, m_partName;
    IXPSPartSource* m_package = nullptr;
    bool m_complete = false;
    bool m_streamed = false;
    bool m_thinned = false; // the part has an attribute flood: read whole, thinned
};
