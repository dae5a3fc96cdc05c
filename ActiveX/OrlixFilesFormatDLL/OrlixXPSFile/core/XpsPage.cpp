#include "XpsPage.h"

#include "XpsGlyphs.h"
#include "XpsSyntax.h"

#include <cmath>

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

QTransform CXPSVisual::WorldTransform() const {
    QTransform world = m_transform.value_or(QTransform());
    int guard = 0;
    for (const CXPSVisual* p = m_parent; p && guard < XPS::kMaxXmlDepth; p = p->m_parent, ++guard)
        if (p->m_transform) world = world * *p->m_transform;
    return world;
}

QRectF CXPSVisual::ComputeBounds() {
    const QRectF local = LocalBounds();
    if (local.isNull()) return {};
    return WorldTransform().mapRect(local);
}

QRectF CXPSVisual::GetBounds() {
    if (!m_bounds) m_bounds = ComputeBounds();
    return *m_bounds;
}

void CXPSVisual::ApplyFrame(QPainter& painter) const {
    if (m_transform && !m_transform->isIdentity()) painter.setTransform(*m_transform, true);
    // A clip narrows the clip of the enclosing Canvases.
    if (m_clip) {
        painter.setClipPath(m_clip->GetFillPath(), Qt::IntersectClip);
        m_clip->DropDrawCaches();
    }
}

bool CXPSPathElement::Parse(const xmlNode* node, const CXPSParseContext& context) {
    if (!m_props.Parse(node, context)) return false;
    SetKey(m_props.key);
    m_name = m_props.name;
    m_navigateUri = m_props.navigateUri;
    m_opacity = m_props.opacity;
    m_transform = m_props.renderTransform;
    m_clip = m_props.clip;
    return true;
}

void CXPSPathElement::Render(QPainter& painter, CXPSRenderContext& context) {
    if (m_opacity <= 0.0f || !m_props.data || !context.Spend()) return;
    // Most paths of real pages are plain solid fills: they change no painter
    // state, so the save and restore are left out.
    if (!m_transform && !m_clip && m_opacity >= 1.0f && !m_props.stroke && m_props.fill &&
        m_props.fill->GetKind() == CXPSBrush::Solid) {
        m_props.fill->FillGeometry(painter, *m_props.data, context);
        m_props.data->DropDrawCaches();
        return;
    }
    CXPSRenderState state(painter, context);
    if (!state.Entered()) return;
    ApplyFrame(painter);
    painter.setOpacity(painter.opacity() * m_opacity);
    if (m_props.fill) m_props.fill->FillGeometry(painter, *m_props.data, context);
    if (m_props.stroke && !m_props.strokeOutline.isEmpty())
        m_props.stroke->FillPath(painter, m_props.strokeOutline, context);
    m_props.data->DropDrawCaches();
    XPS::DropDrawCache(m_props.strokeOutline);
}

QRectF CXPSPathElement::LocalBounds() {
    QRectF bounds;
    if (!m_props.data) return bounds;
    for (const auto& figure : m_props.data->Figures()) bounds |= figure->path.boundingRect();
    // A horizontal or vertical line still has an extent for hit tests.
    if (bounds.isNull() && !m_props.data->Figures().empty()) {
        for (const auto& figure : m_props.data->Figures()) {
            const QRectF r = figure->path.boundingRect();
            if (!figure->path.isEmpty()) return r.isNull() ? QRectF(r.topLeft(), QSizeF(1e-3, 1e-3)) : r;
        }
    }
    return bounds;
}

namespace {
size_t PathBytes(const QPainterPath& path) { return size_t(path.elementCount()) * sizeof(QPainterPath::Element); }
} // namespace

size_t CXPSPathElement::EstimatedBytes() const {
    size_t bytes = kElementBytes + PathBytes(m_props.strokeOutline);
    // Geometry shared with a resource is counted by every user: an upper bound.
    if (m_props.data)
        for (const auto& figure : m_props.data->Figures())
            bytes += PathBytes(figure->path) + PathBytes(figure->strokePath);
    return bytes;
}

size_t CXPSCanvasElement::EstimatedBytes() const {
    size_t bytes = kElementBytes;
    for (const auto& child : m_children) bytes += child->EstimatedBytes();
    return bytes;
}

bool CXPSCanvasElement::Parse(const xmlNode* node, const CXPSParseContext& context) {
    CXPSResourceScope scope(node, context);
    CXPSCanvasProperties props;
    props.Parse(node, context);
    SetKey(props.key);
    m_name = props.name;
    m_navigateUri = props.navigateUri;
    m_opacity = props.opacity;
    m_transform = props.renderTransform;
    m_clip = props.clip;
    const CXPSParseContext inner = context.Nested();
    for (const xmlNode* child = XPS::FirstElementChild(node); child; child = XPS::NextElementSibling(child)) {
        CRefPtr<CXPSElement> element = XPS::CreateElement(child, inner);
        if (!element) continue;
        auto* visual = static_cast<CXPSVisual*>(element.detach());
        visual->SetParent(this);
        m_children.emplace_back(visual);
    }
    return true;
}

void CXPSCanvasElement::RenderChildren(QPainter& painter, CXPSRenderContext& context) {
    for (auto& child : m_children) child->Render(painter, context);
}

void CXPSCanvasElement::Render(QPainter& painter, CXPSRenderContext& context) {
    if (m_opacity <= 0.0f || !context.Spend()) return;
    CXPSRenderState state(painter, context);
    if (!state.Entered()) return;
    ApplyFrame(painter);
    QPaintDevice* device = painter.device();
    constexpr int64_t kMaxLayerPixels = 16 << 20;
    if (m_opacity >= 1.0f || context.layers >= CXPSRenderContext::kMaxLayers || !device ||
        int64_t(device->width()) * device->height() > kMaxLayerPixels) {
        // Without a layer the children blend one by one.
        if (m_opacity < 1.0f) painter.setOpacity(painter.opacity() * m_opacity);
        RenderChildren(painter, context);
        return;
    }
    // A group: the children are composed first, then blended as one.
    QImage layer(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(painter.renderHints());
        layerPainter.setTransform(painter.worldTransform());
        ++context.layers;
        RenderChildren(layerPainter, context);
        --context.layers;
    }
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * m_opacity);
    painter.drawImage(0, 0, layer);
}

void CXPSCanvasElement::ExtractText(CPageText& text, int depth) {
    if (depth >= XPS::kMaxXmlDepth) return;
    for (auto& child : m_children) child->ExtractText(text, depth + 1);
}

QRectF CXPSCanvasElement::ComputeBounds() {
    QRectF bounds;
    for (auto& child : m_children) {
        const QRectF r = child->GetBounds();
        if (!r.isNull()) bounds = bounds.isNull() ? r : (bounds | r);
    }
    return bounds;
}

namespace XPS {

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

bool CXPSPageContent::Load(IXPSPartSource* package, const std::string& partName) {
    m_complete = false;
    if (!package) return false;
    const auto block = package->OpenPart(partName, IXPSPartSource::PartKind::Xml);
    if (!block || !block->IsValid()) return false;
    // The tree is needed only while the elements are built.
    const auto document = XPS::CXmlDocument::Parse(block->GetData(), block->GetSize());
    const xmlNode* root = document ? document->Root() : nullptr;
    if (!root || XPS::LocalName(root) != "FixedPage") return false;
    m_width = XPS::ParseNumber(XPS::GetXmlAttribute(root, "Width"));
    m_height = XPS::ParseNumber(XPS::GetXmlAttribute(root, "Height"));
    m_name = XPS::GetXmlAttribute(root, "Name");
    ReadBoxes(root);
    CXPSParseContext context;
    context.package = package;
    context.partName = partName;
    context.createElement = XPS::CreateElement;
    context.report = [this](const std::string& why) { m_errors.Add(why); };
    if (!XPS::LoadPageResources(m_dictionary, root, context)) return false;
    context.dictionary = m_dictionary.get();
    for (const xmlNode* child = XPS::FirstElementChild(root); child; child = XPS::NextElementSibling(child)) {
        CRefPtr<CXPSElement> element = XPS::CreateElement(child, context);
        if (element) m_elements.emplace_back(static_cast<CXPSVisual*>(element.detach()));
    }
    m_complete = true;
    return true;
}

void CXPSPageContent::Render(QPainter& painter) {
    if (!m_complete) return;
    CXPSRenderContext context;
    for (auto& element : m_elements) element->Render(painter, context);
}

QImage CXPSPageContent::RenderImage(double zoom) {
    if (!m_complete || !std::isfinite(zoom) || zoom <= 0) return {};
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
    Render(painter);
    return image;
}

size_t CXPSPageContent::EstimatedBytes() const {
    size_t bytes = sizeof(*this);
    for (const auto& element : m_elements) bytes += element->EstimatedBytes();
    if (m_text) bytes += m_text->LineCount() * 1024;
    return bytes;
}

CPageText* CXPSPageContent::GetPageText() {
    if (!m_text) {
        m_text = CRefPtr<CPageText>(new CPageText);
        m_text->pageWidth = m_width;
        m_text->pageHeight = m_height;
        if (m_complete)
            for (auto& element : m_elements) element->ExtractText(*m_text);
        m_text->Finish();
    }
    return m_text.get();
}
