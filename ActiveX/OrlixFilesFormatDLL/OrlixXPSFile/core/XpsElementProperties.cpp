/*
 * Reads the attributes and property elements of Canvas and Path elements into plain structs, and
 * keeps a canvas's own resources in scope for as long as a guard object lives. The parse context
 * is handed to each brush, transform and geometry lookup. A guard therefore has to be created
 * before the canvas's descendants are parsed and destroyed after them.
 */
#include "XpsElementProperties.h"

#include "XpsPen.h"
#include "XpsSyntax.h"
#include "XpsXml.h"

#include <string_view>

// Keeps the context's dictionary pointer without owning it, so the dictionary must outlive this
// object. The index stays -1 when there is no dictionary or the canvas declares no resources.
CXPSResourceScope::CXPSResourceScope(const xmlNode* canvas, const CXPSParseContext& context)
    : m_dictionary(context.dictionary) {
    const xmlNode* node = XPS::ChildElement(XPS::ChildElement(canvas, "Canvas.Resources"), "ResourceDictionary");
    if (m_dictionary && node) m_index = m_dictionary->PushChildDictionary(node, context);
}

CXPSResourceScope::~CXPSResourceScope() {
    // Runs with index -1 too when nothing was pushed, so RemoveDictionaryAt has to accept that
    // value.
    if (m_dictionary) m_dictionary->RemoveDictionaryAt(m_index);
}

void CXPSCanvasProperties::Parse(const xmlNode* element, const CXPSParseContext& context) {
    key = XPS::GetXmlAttribute(element, "x:Key");
    name = XPS::GetXmlAttribute(element, "Name");
    navigateUri = XPS::GetXmlAttribute(element, "FixedPage.NavigateUri");
    opacity = XPS::ParseOpacity(XPS::GetXmlAttribute(element, "Opacity", "1.0"));
    renderTransform = XPS::ResolveTransform(element, "RenderTransform", "Canvas.RenderTransform", context);
    clip = XPS::ResolveGeometry(element, "Clip", "Canvas.Clip", context);
}

namespace {
// A Path with no attribute but Fill and Data and no property element, as
// most paths of real pages are: every other lookup would find nothing.
bool IsPlainPath(const xmlNode* element) {
    for (const xmlAttr* attr = element->properties; attr; attr = attr->next) {
        // A namespaced attribute such as x:Key needs the full lookup even if its local name would
        // pass the test below.
        if (attr->ns) return false;
        const std::string_view name(reinterpret_cast<const char*>(attr->name));
        if (name != "Fill" && name != "Data") return false;
    }
    // Text and comments between the tags don't matter; only an element could be a property such as
    // Path.Data.
    for (const xmlNode* child = element->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) return false;
    return true;
}
} // namespace

bool CXPSPathProperties::Parse(const xmlNode* element, const CXPSParseContext& context) {
    if (XPS::IsElement(element) && IsPlainPath(element)) {
        // Every field the full path would set is reset here, since the struct may hold values of
        // an earlier element. A field added to the struct needs its default in this branch as
        // well.
        key.clear(), name.clear(), navigateUri.clear();
        opacity = 1.0f;
        stroke = {};
        renderTransform.reset();
        clip = {};
        strokeOutline = QPainterPath();
        fill = XPS::ResolveBrush(element, "Fill", "Path.Fill", context);
        data = XPS::ResolveGeometry(element, "Data", "Path.Data", context);
        return bool(data);
    }
    key = XPS::GetXmlAttribute(element, "x:Key");
    navigateUri = XPS::GetXmlAttribute(element, "FixedPage.NavigateUri");
    name = XPS::GetXmlAttribute(element, "Name");
    opacity = XPS::ParseOpacity(XPS::GetXmlAttribute(element, "Opacity", "1.0"));
    fill = XPS::ResolveBrush(element, "Fill", "Path.Fill", context);
    stroke = XPS::ResolveBrush(element, "Stroke", "Path.Stroke", context);
    renderTransform = XPS::ResolveTransform(element, "RenderTransform", "Path.RenderTransform", context);
    clip = XPS::ResolveGeometry(element, "Clip", "Path.Clip", context);
    data = XPS::ResolveGeometry(element, "Data", "Path.Data", context);
    // The stroke is built through data below, so this test has to come first.
    if (!data) return false;
    // Most paths of real pages are fills: widening is left out without a
    // stroke brush.
    strokeOutline = QPainterPath();
    if (stroke) strokeOutline = data->BuildStrokeOutline(XPS::CreateStrokePen(element));
    return true;
}
