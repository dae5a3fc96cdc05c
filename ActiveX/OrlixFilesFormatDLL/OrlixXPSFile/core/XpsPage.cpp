/*
 * Builds the Canvas, Path and Glyphs tree of one page from its markup, draws it with QPainter,
 * measures it and extracts its text. CXPSPageContent::Load runs the part through CXPSPageBuilder,
 * an XML sink that makes elements as their end tags arrive; a page within the budget stays in
 * m_elements, a larger one is dropped and marked streamed. Render and GetPageText then walk the
 * kept elements or, through Stream, read the part again and hand its elements to a visitor. One
 * CXPSRenderContext goes through a whole drawing pass with the depth, layer count and budget, so
 * each increment needs its decrement. Load must succeed before drawing or streaming gives a
 * result.
 */
#include "XpsPage.h"

#include "XpsGlyphs.h"
#include "XpsSyntax.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Depth is tested before anything is saved or counted, so a refused state leaves nothing to undo.
// Callers must ask Entered() and draw nothing when it is false.
CXPSRenderState::CXPSRenderState(QPainter& painter, CXPSRenderContext& context)
    : m_painter(painter), m_context(context) {
    if (context.depth >= XPS::kMaxXmlDepth) return;
    painter.save();
    ++context.depth;
    m_entered = true;
}

CXPSRenderState::~CXPSRenderState() {
    if (!m_entered) return;
    --m_context.depth;
    m_painter.restore();
}

// Matrices multiply in the order they act: the element's own first, then each Canvas outward. With
// an element moved by 10 inside a Canvas scaled by 2, x = 1 becomes (1 + 10) * 2 = 22. Parents are
// plain pointers and must still be alive here; the guard bounds the walk whatever the chain looks
// like.
QTransform CXPSVisual::WorldTransform() const {
    QTransform world = m_transform.value_or(QTransform());
    int guard = 0;
    for (const CXPSVisual* p = m_parent; p && guard < XPS::kMaxXmlDepth; p = p->m_parent, ++guard)
        if (p->m_transform) world = world * *p->m_transform;
    return world;
}

QRectF CXPSVisual::ComputeBounds() {
    const QRectF local = LocalBounds();
    // isNull needs both width and height to be zero, so a flat line passes on to the transform;
    // isEmpty would drop it.
    if (local.isNull()) return {};
    return WorldTransform().mapRect(local);
}

QRectF CXPSVisual::GetBounds() {
    // The first result is kept and not computed again, so parents and transforms must be in place
    // before the first call.
    if (!m_bounds) m_bounds = ComputeBounds();
    return *m_bounds;
}

void CXPSVisual::ApplyFrame(QPainter& painter) const {
    // The transform goes first because the clip path below is given in the element's own
    // coordinates and QPainter maps it with the transform in force at that moment.
    if (m_transform && !m_transform->isIdentity()) painter.setTransform(*m_transform, true);
    // A clip narrows the clip of the enclosing Canvases.
    if (m_clip) {
        painter.setClipPath(m_clip->GetFillPath(), Qt::IntersectClip);
        m_clip->DropDrawCaches();
    }
}

bool CXPSPathElement::Parse(const xmlNode* node, const CXPSParseContext& context) {
    CXPSPathProperties props;
    // On false the element is unfinished and CreateElement discards it.
    if (!props.Parse(node, context)) return false;
    // Only what drawing needs stays with the element.
    TakeShared(props);
    m_fill = std::move(props.fill);
    m_stroke = std::move(props.stroke);
    m_data = std::move(props.data);
    m_strokeOutline = std::move(props.strokeOutline);
    return true;
}

void CXPSPathElement::Render(QPainter& painter, CXPSRenderContext& context) {
    // Spend stands last so that invisible elements and those without geometry cost nothing of the
    // drawing budget.
    if (m_opacity <= 0.0f || !m_data || !context.Spend()) return;
    // Most paths of real pages are plain solid fills: they change no painter
    // state, so the save and restore are left out.
    if (!m_transform && !m_clip && m_opacity >= 1.0f && !m_stroke && m_fill && m_fill->GetKind() == CXPSBrush::Solid) {
        m_fill->FillGeometry(painter, *m_data, context);
        m_data->DropDrawCaches();
        return;
    }
    // Destroyed on every way out of this function, which takes back the transform, clip and
    // opacity set below.
    CXPSRenderState state(painter, context);
    if (!state.Entered()) return;
    ApplyFrame(painter);
    // Opacity multiplies with what the painter already has: 0.5 inside 0.5 draws at 0.25.
    painter.setOpacity(painter.opacity() * m_opacity);
    // Fill before stroke, so that the stroke lies on top where the two overlap.
    if (m_fill) m_fill->FillGeometry(painter, *m_data, context);
    if (m_stroke && !m_strokeOutline.isEmpty()) m_stroke->FillPath(painter, m_strokeOutline, context);
    m_data->DropDrawCaches();
    XPS::DropDrawCache(m_strokeOutline);
}

// Measures the figures' paths without the stroke outline, so line width does not widen the bounds.
// The fallback is reached when no figure's rectangle has a width or a height; the first figure
// with a non-empty path then gives a square of 0.001 at its position, which keeps ComputeBounds
// from treating the element as without extent.
QRectF CXPSPathElement::LocalBounds() {
    QRectF bounds;
    if (!m_data) return bounds;
    for (const auto& figure : m_data->Figures()) bounds |= figure->path.boundingRect();
    // A horizontal or vertical line still has an extent for hit tests.
    if (bounds.isNull() && !m_data->Figures().empty()) {
        for (const auto& figure : m_data->Figures()) {
            const QRectF r = figure->path.boundingRect();
            if (!figure->path.isEmpty()) return r.isNull() ? QRectF(r.topLeft(), QSizeF(1e-3, 1e-3)) : r;
        }
    }
    return bounds;
}

namespace {
size_t PathBytes(const QPainterPath& path) { return size_t(path.elementCount()) * sizeof(QPainterPath::Element); }
} // namespace

// Counts path elements in use for both the fill and the stroke form of each figure; brushes are
// not included. CXPSPageBuilder sums these values against its budget.
size_t CXPSPathElement::EstimatedBytes() const {
    size_t bytes = kElementBytes + PathBytes(m_strokeOutline);
    // Geometry shared with a resource is counted by every user: an upper bound.
    if (m_data)
        for (const auto& figure : m_data->Figures()) bytes += PathBytes(figure->path) + PathBytes(figure->strokePath);
    return bytes;
}

// The clip narrows in local coordinates, before mapping; under a rotation mapRect gives the
// enclosing upright rectangle, so the result can be too large but not too small. A local square of
// 10 at the origin under scale 2 becomes 20 wide and, with the margin, runs from -1 to 21. An
// empty result means that nothing is painted, unlike nullopt, which means not known.
QRectF CXPSVisual::ClippedToDevice(QRectF local, const QTransform& inside) {
    if (m_clip) local &= m_clip->GetFillPath().boundingRect();
    if (local.isEmpty()) return {};
    // A pixel of margin for antialiasing.
    return inside.mapRect(local).adjusted(-1, -1, 1, 1);
}

std::optional<QRectF> CXPSPathElement::PaintBounds(const QTransform& device) {
    QRectF local;
    // The control point rectangle encloses the curve and needs no search for its extremes. It may
    // be larger than the real shape, which an upper bound allows.
    if (m_data && m_fill)
        for (const auto& figure : m_data->Figures())
            if (figure->isFilled) local |= figure->path.controlPointRect();
    if (m_stroke) local |= m_strokeOutline.controlPointRect();
    return ClippedToDevice(local, Inside(device));
}

std::optional<QRectF> CXPSCanvasElement::PaintBounds(const QTransform& device) {
    const QTransform inside = Inside(device);
    QRectF united;
    for (auto& child : m_children) {
        const auto r = child->PaintBounds(inside);
        // One child that cannot tell makes the whole canvas unknown; leaving it out would cut it
        // off at the edge of the layer.
        if (!r) return std::nullopt;
        united |= *r;
    }
    if (united.isEmpty()) return QRectF();
    // The children's rectangles are already in device pixels, so the clip is mapped there too,
    // with the same margin.
    if (m_clip) united &= inside.mapRect(m_clip->GetFillPath().boundingRect()).adjusted(-1, -1, 1, 1);
    return united;
}

size_t CXPSCanvasElement::EstimatedBytes() const {
    size_t bytes = kElementBytes;
    for (const auto& child : m_children) bytes += child->EstimatedBytes();
    return bytes;
}

void CXPSCanvasElement::ParseProperties(const xmlNode* node, const CXPSParseContext& context) {
    CXPSCanvasProperties props;
    props.Parse(node, context);
    TakeShared(props);
}

// The reference passes from the argument to m_children, while the child's way back to its canvas
// is a plain pointer. The cast relies on CreateElement giving only elements derived from
// CXPSVisual.
void CXPSCanvasElement::AddChild(CRefPtr<CXPSElement> child) {
    if (!child) return;
    auto* visual = static_cast<CXPSVisual*>(child.detach());
    visual->SetParent(this);
    m_children.emplace_back(visual);
}

bool CXPSCanvasElement::Parse(const xmlNode* node, const CXPSParseContext& context) {
    // Lives until the function returns, so it covers the canvas's own properties as well as its
    // children.
    CXPSResourceScope scope(node, context);
    ParseProperties(node, context);
    // CreateElement tests the depth of this context and returns none at the cap, which ends the
    // recursion between it and this function.
    const CXPSParseContext inner = context.Nested();
    for (const xmlNode* child = XPS::FirstElementChild(node); child; child = XPS::NextElementSibling(child))
        AddChild(XPS::CreateElement(child, inner));
    return true;
}

void CXPSCanvasElement::RenderChildren(QPainter& painter, CXPSRenderContext& context) {
    for (auto& child : m_children) child->Render(painter, context);
}

// Draws the children straight onto the painter when the canvas is opaque or a layer is not to be
// had, otherwise into a transparent image that is blended once. The difference shows where
// children overlap: at opacity 0.5 without a layer the lower child shines through the upper one,
// with a layer it does not.
void CXPSCanvasElement::Render(QPainter& painter, CXPSRenderContext& context) {
    if (m_opacity <= 0.0f || !context.Spend()) return;
    CXPSRenderState state(painter, context);
    if (!state.Entered()) return;
    ApplyFrame(painter);
    QPaintDevice* device = painter.device();
    // 16,777,216 pixels, or 64 MiB at four bytes each. The test is on the whole device, before the
    // layer is narrowed: 4096 x 4096 still gets a layer, 4097 x 4096 does not.
    constexpr int64_t kMaxLayerPixels = 16 << 20;
    if (m_opacity >= 1.0f || context.layers >= CXPSRenderContext::kMaxLayers || !device ||
        int64_t(device->width()) * device->height() > kMaxLayerPixels) {
        // Without a layer the children blend one by one.
        if (m_opacity < 1.0f) painter.setOpacity(painter.opacity() * m_opacity);
        RenderChildren(painter, context);
        return;
    }
    // A group: the children are composed first, then blended as one, in a
    // layer only as large as what they may paint.
    QRect area(0, 0, device->width(), device->height());
    // Taken after ApplyFrame, so it already holds this canvas's transform and is what the
    // children's PaintBounds expects.
    QTransform inside = painter.worldTransform();
    QRectF painted;
    bool known = true;
    for (auto& child : m_children) {
        const auto r = child->PaintBounds(inside);
        if (!r) {
            known = false;
            break;
        }
        painted |= *r;
    }
    // When a child could not tell its bounds, area stays the whole device. Known but empty bounds
    // mean that there is nothing to compose.
    if (known) {
        if (painted.isEmpty() || !painted.isValid()) return;
        // Outside int range the whole device stands in.
        if (painted.left() > -1e9 && painted.top() > -1e9 && painted.right() < 1e9 && painted.bottom() < 1e9)
            area &= painted.toAlignedRect();
    }
    // clipBoundingRect answers in the painter's logical coordinates and must be mapped to pixels
    // before it can narrow area. An empty clip empties area, and the group is skipped below.
    if (painter.hasClipping()) {
        const QRectF clip = painter.clipBoundingRect();
        area &= clip.isEmpty() ? QRect() : inside.mapRect(clip).toAlignedRect().adjusted(-1, -1, 1, 1);
    }
    if (area.isEmpty()) return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        // The inner block ends this painter before the layer is drawn as an image.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(painter.renderHints());
        // The shift comes after the mapping to device pixels: with area starting at (100, 50),
        // device point (120, 80) lands on layer pixel (20, 30).
        layerPainter.setTransform(inside * QTransform::fromTranslate(-area.x(), -area.y()));
        // Raised only while the children draw, so kMaxLayers limits nested groups and not groups
        // side by side.
        ++context.layers;
        RenderChildren(layerPainter, context);
        --context.layers;
    }
    // The layer is already in device pixels, so mapping it again would move and scale it twice.
    // The clip set earlier stays in force on this painter and cuts the layer here; the layer's own
    // painter did not have it. The state object puts the transform back.
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * m_opacity);
    painter.drawImage(area.topLeft(), layer);
}

void CXPSCanvasElement::ExtractText(CPageText& text, int depth) {
    if (depth >= XPS::kMaxXmlDepth) return;
    for (auto& child : m_children) child->ExtractText(text, depth + 1);
}

// The children's bounds are already in page units, with this canvas's transform included through
// WorldTransform, so it must not be applied again here. The clip does not narrow the result.
QRectF CXPSCanvasElement::ComputeBounds() {
    QRectF bounds;
    for (auto& child : m_children) {
        const QRectF r = child->GetBounds();
        if (!r.isNull()) bounds = bounds.isNull() ? r : (bounds | r);
    }
    return bounds;
}

namespace XPS {

// Returns none without a report for a null node, at the depth cap and for other names; only a Path
// or Glyphs that fails to parse is reported, and only when the context has a report function.
CRefPtr<CXPSElement> CreateElement(const xmlNode* node, const CXPSParseContext& context) {
    if (!node || context.depth >= kMaxXmlDepth) return {};
    const std::string_view name = LocalName(node);
    auto report = [&](const std::string& why) {
        if (context.report) context.report(std::string(name) + ": " + why);
    };
    if (name == "Path") {
        CRefPtr<CXPSPathElement> path(new CXPSPathElement);
        if (!path->Parse(node, context)) {
            report("no Data");
            return {};
        }
        return CRefPtr<CXPSElement>(path.detach());
    }
    if (name == "Canvas") {
        CRefPtr<CXPSCanvasElement> canvas(new CXPSCanvasElement);
        canvas->Parse(node, context);
        return CRefPtr<CXPSElement>(canvas.detach());
    }
    if (name == "Glyphs") {
        CRefPtr<CXPSGlyphsElement> glyphs(new CXPSGlyphsElement);
        std::string why;
        if (!glyphs->Parse(node, context, why)) {
            report(why);
            return {};
        }
        return CRefPtr<CXPSElement>(glyphs.detach());
    }
    return {};
}

} // namespace XPS

namespace {
// "x,y,w,h" with exactly four non-empty pieces.
std::optional<QRectF> ParseBox(const std::string& text) {
    std::vector<float> values;
    size_t start = 0;
    // The comparison includes the end so that the last piece is read; after a trailing comma it
    // runs once more on an empty piece, which is skipped. "0,0,816,1056" gives four values,
    // "0,0,816" gives three and is refused, and so is empty text with none.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string_view piece = std::string_view(text).substr(start, comma - start);
        if (!piece.empty()) values.push_back(XPS::ParseNumber(piece));
        start = comma + 1;
    }
    if (values.size() != 4) return std::nullopt;
    return QRectF(values[0], values[1], values[2], values[3]);
}
} // namespace

// Needs m_width and m_height set. Both boxes start as the page rectangle and are replaced only
// when the bleed box encloses the page or the content box lies in it. On a page of 800 x 1000, a
// bleed box "-10,-10,820,1020" reaches 810 and 1010 and is taken; a content box "50,50,800,900"
// reaches 850 and is ignored.
void CXPSPageContent::ReadBoxes(const xmlNode* root) {
    m_bleedBox = m_contentBox = QRectF(0, 0, m_width, m_height);
    if (auto box = ParseBox(XPS::GetXmlAttribute(root, "BleedBox"))) {
        if (box->x() <= 0 && box->y() <= 0 && box->x() + box->width() >= m_width &&
            box->y() + box->height() >= m_height)
            m_bleedBox = *box;
    }
    if (auto box = ParseBox(XPS::GetXmlAttribute(root, "ContentBox"))) {
        if (box->x() >= 0 && box->x() <= m_width && box->y() >= 0 && box->y() <= m_height &&
            box->x() + box->width() <= m_width && box->y() + box->height() <= m_height)
            m_contentBox = *box;
    }
}

namespace {
bool IsVisualName(std::string_view name) { return name == "Path" || name == "Canvas" || name == "Glyphs"; }
} // namespace

// Builds the page's elements while the part is read: each Path and Glyphs
// when its end tag comes, each Canvas from its properties on its first
// child. Only the open canvases with their property elements and the
// element being read exist as a tree. With a visitor, the elements of the
// page and of canvases that stream their children are visited and dropped
// instead of kept.
class CXPSPageBuilder final : public XPS::IXmlStreamSink {
public:
    // The page and the context are held by reference and must outlive the builder. keep counts
    // only without a visitor; with one, kMaxPageBytes is the limit.
    CXPSPageBuilder(CXPSPageContent& page, const CXPSParseContext& context, IXPSPageVisitor* visitor, size_t keep)
        : m_page(page), m_context(context), m_visitor(visitor), m_keep(keep) {}
    ~CXPSPageBuilder() override {
        // Resource scopes end innermost first.
        while (!m_frames.empty()) m_frames.pop_back();
    }

    bool Failed() const { return m_failed; }
    bool Full() const { return m_full; }

    bool OnOpen(xmlNode* element) override {
        if (m_frames.empty()) return OpenPage(element);
        SFrame& top = *m_frames.back();
        // Only direct children of the innermost open container are built here. A Path inside a
        // property element, for instance, stays plain markup for whoever parses that property.
        if (element->parent != top.node || !IsVisualName(XPS::LocalName(element))) return true;
        // Tested before Start, so a keep of 0 ends the read at the first visual child, before the
        // page's resources are loaded.
        if (m_bytes >= (m_visitor ? CXPSPageContent::kMaxPageBytes : m_keep)) {
            m_full = true;
            return false;
        }
        // Property elements come before the children: the container's own
        // properties are known now.
        if (!Start(top)) return Fail();
        // Only a Canvas needs a frame at its start tag; Path and Glyphs are built in OnClose, once
        // their property elements have been read.
        if (XPS::LocalName(element) == "Canvas") {
            auto frame = std::make_unique<SFrame>();
            frame->node = element;
            // A canvas past the depth cap still gets a frame, so that start and end tags keep
            // matching, but nothing is built in it.
            frame->dead = top.dead || top.inner.depth >= XPS::kMaxXmlDepth;
            if (!frame->dead) frame->canvas = CRefPtr<CXPSCanvasElement>(new CXPSCanvasElement);
            m_frames.push_back(std::move(frame));
            if (!m_visitor) m_bytes += CXPSVisual::kElementBytes;
        }
        return true;
    }

    // True tells the reader that the element is done with. False keeps it in the tree: property
    // elements such as Canvas.Resources are still needed by Start, and deeper elements by the
    // direct child that contains them.
    bool OnClose(xmlNode* element) override {
        if (m_frames.empty() || m_failed) return false;
        SFrame& top = *m_frames.back();
        if (element == top.node) return CloseFrame();
        if (element->parent != top.node) return false;
        const std::string_view name = XPS::LocalName(element);
        if (name.find('.') != std::string_view::npos) return false;
        if (IsVisualName(name) && top.started && !top.dead && name != "Canvas")
            Append(top, XPS::CreateElement(element, top.inner));
        return true;
    }

    // Text directly between the children of the page or a canvas is not used and need not be
    // stored.
    bool KeepsText(const xmlNode* parent) override { return m_frames.empty() || parent != m_frames.back()->node; }

private:
    struct SFrame {
        xmlNode* node = nullptr;
        CRefPtr<CXPSCanvasElement> canvas; // none for the page and for canvases too deep to build
        CXPSParseContext inner;            // what the children are parsed with
        // Open from Start until the frame is popped, and so for all children of the canvas.
        std::unique_ptr<CXPSResourceScope> scope;
        // Set by Start on its first call; from then on inner is ready for the children.
        bool started = false;
        bool dead = false;
        bool streamed = false; // children are visited as they come
    };

    bool Fail() {
        m_failed = true;
        return false;
    }

    // Width and height come before ReadBoxes, which compares against them. The page's frame has no
    // canvas, so Append puts its elements straight into the page.
    bool OpenPage(xmlNode* element) {
        if (XPS::LocalName(element) != "FixedPage") return Fail();
        m_page.m_width = XPS::ParseNumber(XPS::GetXmlAttribute(element, "Width"));
        m_page.m_height = XPS::ParseNumber(XPS::GetXmlAttribute(element, "Height"));
        m_page.m_name = XPS::GetXmlAttribute(element, "Name");
        m_page.ReadBoxes(element);
        m_frames.push_back(std::make_unique<SFrame>());
        m_frames.back()->node = element;
        m_frames.back()->streamed = m_visitor != nullptr;
        return true;
    }

    bool CloseFrame() {
        SFrame& top = *m_frames.back();
        // A container without visual children has not been started yet; its properties and
        // resources are read here.
        if (!Start(top)) return Fail();
        // Taken out before pop_back, which destroys the frame and ends its resource scope. After
        // the pop the back of m_frames is the parent, where Append puts the canvas.
        CRefPtr<CXPSCanvasElement> canvas = std::move(top.canvas);
        const bool streamed = top.streamed;
        const bool page = m_frames.size() == 1;
        m_frames.pop_back();
        if (page) return false;
        if (!canvas) return true;
        if (streamed)
            m_visitor->Leave(*canvas);
        else
            Append(*m_frames.back(), CRefPtr<CXPSElement>(canvas.detach()));
        return true;
    }

    // Runs once per frame and only on the innermost one, so the frame before it is its parent.
    // That parent was started before this frame was pushed, which makes parent.inner valid. Only
    // the page's resources can make it fail.
    bool Start(SFrame& frame) {
        if (frame.started) return true;
        frame.started = true;
        if (&frame == m_frames.front().get()) {
            if (!XPS::LoadPageResources(m_page.m_dictionary, frame.node, m_context)) return false;
            frame.inner = m_context;
            frame.inner.dictionary = m_page.m_dictionary.get();
            return true;
        }
        if (frame.dead) return true;
        const SFrame& parent = **(m_frames.end() - 2);
        frame.scope = std::make_unique<CXPSResourceScope>(frame.node, parent.inner);
        frame.canvas->ParseProperties(frame.node, parent.inner);
        frame.inner = parent.inner.Nested();
        // Streaming needs every canvas above to stream as well: below a group, even opaque
        // canvases are kept until the group is complete.
        frame.streamed = parent.streamed && frame.canvas->StreamsChildren();
        if (frame.streamed) {
            // A streamed canvas does not go through AddChild, so its parent is set here;
            // WorldTransform of its children depends on it. Directly under the page the parent is
            // null.
            frame.canvas->SetParent(parent.canvas.get());
            m_visitor->Enter(*frame.canvas);
        }
        return true;
    }

    void Append(SFrame& frame, CRefPtr<CXPSElement> element) {
        if (!element) return;
        auto* visual = static_cast<CXPSVisual*>(element.get());
        if (frame.streamed) {
            visual->SetParent(frame.canvas.get());
            // The element is released after this call, so a visitor must not keep a pointer to it.
            // For a group the count is then lowered, with min against wrapping below zero: two
            // Paths of 600 bytes counted 1200, while the group's estimate is 512 + 1200 = 1712, so
            // m_bytes ends at 0.
            m_visitor->Visit(*visual);
            // A group visited whole no longer holds its children.
            if (element->GetKind() == CXPSElement::Kind::Canvas) m_bytes -= std::min(m_bytes, visual->EstimatedBytes());
            return;
        }
        // A canvas's children were counted as they came.
        if (element->GetKind() != CXPSElement::Kind::Canvas)
            m_bytes += visual->EstimatedBytes();
        else if (m_visitor)
            m_bytes += CXPSVisual::kElementBytes;
        if (frame.canvas)
            frame.canvas->AddChild(std::move(element));
        else if (!frame.dead)
            m_page.m_elements.emplace_back(static_cast<CXPSVisual*>(element.detach()));
    }

    CXPSPageContent& m_page;
    const CXPSParseContext& m_context;
    IXPSPageVisitor* m_visitor;
    const size_t m_keep; // most the kept elements may hold
    std::vector<std::unique_ptr<SFrame>> m_frames;
    size_t m_bytes = 0; // what the built elements hold
    bool m_failed = false;
    bool m_full = false;
};

// Reads in pieces first. If that ends in a flood without a visitor, it starts over on the whole
// part and remembers this in m_thinned, so that a later Stream goes straight to the second way.
CXPSPageContent::Pass CXPSPageContent::Read(const CXPSParseContext& context, IXPSPageVisitor* visitor, size_t keep) {
    XPS::XmlStreamEnd end = XPS::XmlStreamEnd::Flooded;
    bool failed = false, full = false;
    if (!m_thinned) {
        // The part is parsed as it is inflated, never held whole.
        CXPSPageBuilder builder(*this, context, visitor, keep);
        end = XPS::StreamXmlPieces(
            [&](const XPS::XmlPieceReader& reader) {
                return context.package->ReadPart(context.partName, IXPSPartSource::PartKind::Xml, reader);
            },
            builder);
        failed = builder.Failed();
        full = builder.Full();
        // Elements visited before a flood cannot be taken back: a streamed
        // page whose flood comes after the part kept on load is not drawn.
        if (end == XPS::XmlStreamEnd::Flooded && visitor) return Pass::Failed;
        m_thinned = end == XPS::XmlStreamEnd::Flooded && !failed;
    }
    if (m_thinned) {
        // Attribute floods are thinned over the whole part first.
        m_elements.clear();
        // What the abandoned first try built is dropped, or it would appear twice. Its messages go
        // too, but a pass with a visitor keeps those from Load.
        m_dictionary = {};
        if (!visitor) m_errors = {};
        const auto block = context.package->OpenPart(context.partName, IXPSPartSource::PartKind::Xml);
        if (!block || !block->IsValid()) return Pass::Failed;
        CXPSPageBuilder builder(*this, context, visitor, keep);
        end = XPS::StreamXml(block->GetData(), block->GetSize(), builder);
        failed = builder.Failed();
        full = builder.Full();
    }
    // Failure is tested before the limits, since Load answers Full by switching to streaming and
    // Failed by giving up.
    if (failed || end == XPS::XmlStreamEnd::Malformed || end == XPS::XmlStreamEnd::Flooded) return Pass::Failed;
    if (full || end == XPS::XmlStreamEnd::Capped) return Pass::Full;
    return Pass::Complete;
}

namespace {
CXPSParseContext PageContext(IXPSPartSource* package, const std::string& partName) {
    CXPSParseContext context;
    context.package = package;
    context.partName = partName;
    context.createElement = XPS::CreateElement;
    return context;
}
} // namespace

bool CXPSPageContent::Load(IXPSPartSource* package, const std::string& partName) {
    // The page counts as not loaded until the end of this function, so an early return leaves it
    // unusable for Render and Stream.
    m_complete = m_streamed = m_thinned = false;
    m_package = package;
    m_partName = partName;
    if (!package) return false;
    CXPSParseContext context = PageContext(package, partName);
    context.report = [this](const std::string& why) { m_errors.Add(why); };
    // Lives only for this read; elements that use one of its brushes hold their own reference.
    std::unordered_map<uint32_t, CRefPtr<CXPSBrush>> colorBrushes;
    context.colorBrushes = &colorBrushes;
    // Markup larger than the kept budget builds to far more than it (an
    // element holds several times its markup): such a page is streamed from
    // the start, and only what comes before its first element is read now
    // rather than elements built to be dropped.
    const uint64_t declared = package->DeclaredPartSize(partName, IXPSPartSource::PartKind::Xml);
    // The declared size is only a first guess: a part of 200 KiB with 3,000 small Paths passes it,
    // but at 512 bytes or more each they exceed 1 MiB and the pass still ends as Full.
    const Pass pass = Read(context, nullptr, declared > kKeptPageBytes ? 0 : kKeptPageBytes);
    if (pass == Pass::Failed) {
        m_elements.clear();
        m_dictionary = {};
        return false;
    }
    if (pass == Pass::Full) {
        // Too large to keep: drawn as it is read. Whether it is whole shows
        // when it is read to its end.
        m_elements.clear();
        m_dictionary = {};
        m_streamed = true;
    }
    m_complete = true;
    return true;
}

// On false the visitor may already have seen part of the page, so its work is not to be taken as
// whole. Every call reads the part again from its start.
bool CXPSPageContent::Stream(IXPSPageVisitor& visitor) {
    if (!m_complete || !m_streamed || !m_package) return false;
    // Problems were told on the first read; the page's own dictionary is
    // read again with the markup that refers to it.
    CXPSParseContext context = PageContext(m_package, m_partName);
    std::unordered_map<uint32_t, CRefPtr<CXPSBrush>> colorBrushes;
    context.colorBrushes = &colorBrushes;
    context.transient = true;
    const Pass pass = Read(context, &visitor, kKeptPageBytes);
    m_dictionary = {};
    return pass == Pass::Complete;
}

namespace {
// Draws each element as a streamed page gives it.
class CXPSRenderVisitor final : public IXPSPageVisitor {
public:
    CXPSRenderVisitor(QPainter& painter, CXPSRenderContext& context) : m_painter(painter), m_context(context) {}
    // A read that stops early leaves canvases entered but not left. Their painter states must be
    // restored innermost first, which the explicit loop ensures.
    ~CXPSRenderVisitor() override {
        while (!m_states.empty()) m_states.pop_back();
    }
    void Enter(CXPSCanvasElement& canvas) override {
        // As Canvas::Render: a canvas past the budget or the nesting cap
        // draws none of its children.
        if (m_skipping > 0 || !m_context.Spend()) {
            // The null entry keeps one entry per entered canvas, so that Leave can match it. While
            // skipping, nested canvases come here without spending budget.
            m_states.emplace_back();
            ++m_skipping;
            return;
        }
        auto state = std::make_unique<CXPSRenderState>(m_painter, m_context);
        if (!state->Entered()) {
            m_states.emplace_back();
            ++m_skipping;
            return;
        }
        // Opacity needs no handling: only canvases at full opacity are streamed.
        canvas.ApplyStreamedFrame(m_painter);
        m_states.push_back(std::move(state));
    }
    void Visit(CXPSVisual& element) override {
        if (m_skipping == 0) element.Render(m_painter, m_context);
    }
    void Leave(CXPSCanvasElement&) override {
        if (m_states.empty()) return;
        // A null entry belongs to a skipped canvas; drawing resumes when the outermost of them is
        // left.
        if (!m_states.back()) --m_skipping;
        m_states.pop_back();
    }

private:
    QPainter& m_painter;
    CXPSRenderContext& m_context;
    std::vector<std::unique_ptr<CXPSRenderState>> m_states;
    int m_skipping = 0;
};

class CXPSTextVisitor final : public IXPSPageVisitor {
public:
    explicit CXPSTextVisitor(CPageText& text) : m_text(text) {}
    // Nothing to set up around a canvas, since each element has its parent set before it is
    // visited.
    void Enter(CXPSCanvasElement&) override {}
    void Visit(CXPSVisual& element) override { element.ExtractText(m_text); }
    void Leave(CXPSCanvasElement&) override {}

private:
    CPageText& m_text;
};
} // namespace

bool CXPSPageContent::Render(QPainter& painter) {
    if (!m_complete) return false;
    // Each call starts with a fresh budget. When it runs out the result is false, but what was
    // drawn until then stays on the painter.
    CXPSRenderContext context;
    if (m_streamed) {
        CXPSRenderVisitor visitor(painter, context);
        if (!Stream(visitor)) return false;
    } else {
        for (auto& element : m_elements) element->Render(painter, context);
    }
    return !context.exhausted;
}

QImage CXPSPageContent::RenderImage(double zoom, bool* incomplete) {
    if (incomplete) *incomplete = false;
    if (!m_complete || !std::isfinite(zoom) || zoom <= 0) return {};
    // Rounded up so that a partial last pixel is kept: 816 x 1056 at zoom 1.5 gives 1224 x 1584.
    // The limits are tested as doubles, before the casts to int. Both must hold: 8192 x 8192 is
    // exactly kMaxPixels and passes, while 16384 x 8192 fails although each side is within
    // kMaxSide.
    const double w = std::ceil(m_width * zoom), h = std::ceil(m_height * zoom);
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide ||
        w * h > double(kMaxPixels))
        return {};
    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(zoom, zoom);
    if (!Render(painter)) {
        // Set only for a page that could not be drawn whole; a refused zoom or size also gives a
        // null image but leaves it false.
        if (incomplete) *incomplete = true;
        return {};
    }
    return image;
}

// A streamed page holds no elements, so it counts as little more than the object and its text,
// taken at 1024 bytes a line.
size_t CXPSPageContent::EstimatedBytes() const {
    size_t bytes = sizeof(*this);
    for (const auto& element : m_elements) bytes += element->EstimatedBytes();
    if (m_text) bytes += m_text->LineCount() * 1024;
    return bytes;
}

// Call it after Load: the first result is kept, even an empty one. The returned pointer belongs to
// this object. If a streamed read stops early, the text found until then is what stays.
CPageText* CXPSPageContent::GetPageText() {
    if (!m_text) {
        m_text = CRefPtr<CPageText>(new CPageText);
        m_text->pageWidth = m_width;
        m_text->pageHeight = m_height;
        if (m_complete && m_streamed) {
            CXPSTextVisitor visitor(*m_text);
            Stream(visitor);
        } else if (m_complete) {
            for (auto& element : m_elements) element->ExtractText(*m_text);
        }
        m_text->Finish();
    }
    return m_text.get();
}
