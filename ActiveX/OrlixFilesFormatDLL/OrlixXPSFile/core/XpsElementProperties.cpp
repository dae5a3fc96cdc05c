#include "XpsElementProperties.h"

#include "XpsPen.h"
#include "XpsSyntax.h"
#include "XpsXml.h"

CXPSResourceScope::CXPSResourceScope(const xmlNode* canvas, const CXPSParseContext& context)
    : m_dictionary(context.dictionary) {
    const xmlNode* node = XPS::ChildElement(XPS::ChildElement(canvas, "Canvas.Resources"), "ResourceDictionary");
    if (m_dictionary && node) m_index = m_dictionary->PushChildDictionary(node, context);
}

CXPSResourceScope::~CXPSResourceScope() {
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

bool CXPSPathProperties::Parse(const xmlNode* element, const CXPSParseContext& context) {
    key = XPS::GetXmlAttribute(element, "x:Key");
    navigateUri = XPS::GetXmlAttribute(element, "FixedPage.NavigateUri");
    name = XPS::GetXmlAttribute(element, "Name");
    opacity = XPS::ParseOpacity(XPS::GetXmlAttribute(element, "Opacity", "1.0"));
    fill = XPS::ResolveBrush(element, "Fill", "Path.Fill", context);
    stroke = XPS::ResolveBrush(element, "Stroke", "Path.Stroke", context);
    renderTransform = XPS::ResolveTransform(element, "RenderTransform", "Path.RenderTransform", context);
    clip = XPS::ResolveGeometry(element, "Clip", "Path.Clip", context);
    data = XPS::ResolveGeometry(element, "Data", "Path.Data", context);
    if (!data) return false;
    // Most paths of real pages are fills: widening is left out without a
    // stroke brush.
    strokeOutline = QPainterPath();
    if (stroke) strokeOutline = data->BuildStrokeOutline(XPS::CreateStrokePen(element));
    return true;
}
