// The properties of Canvas and Path elements as the property rule reads
// them (attribute, "{StaticResource key}" or property element), and the
// scope of a Canvas's own resource dictionary. The element tree and its
// rendering build on these.
#pragma once

#include "XpsBrush.h"
#include "XpsGeometry.h"
#include "XpsResources.h"

#include <QPainterPath>
#include <QTransform>

#include <optional>
#include <string>

// Keeps a Canvas's ResourceDictionary pushed on the page dictionary while the
// canvas and its descendants are parsed; ends the scope in every outcome.
class CXPSResourceScope {
public:
    CXPSResourceScope(const xmlNode* canvas, const CXPSParseContext& context);
    ~CXPSResourceScope();
    CXPSResourceScope(const CXPSResourceScope&) = delete;
    CXPSResourceScope& operator=(const CXPSResourceScope&) = delete;
    bool Pushed() const { return m_index >= 0; }

private:
    CXPSResourceDictionary* m_dictionary;
    int m_index = -1;
};

struct CXPSCanvasProperties {
    std::string key, name, navigateUri;
    float opacity = 1.0f;
    std::optional<QTransform> renderTransform;
    CRefPtr<CXPSPathGeometry> clip;

    // Attributes and property elements of a Canvas (children are the caller's).
    void Parse(const xmlNode* element, const CXPSParseContext& context);
};

struct CXPSPathProperties {
    std::string key, name, navigateUri;
    float opacity = 1.0f;
    CRefPtr<CXPSBrush> fill, stroke;
    std::optional<QTransform> renderTransform;
    CRefPtr<CXPSPathGeometry> clip, data;
    // The widened stroke, built only when the Path has a Stroke brush.
    QPainterPath strokeOutline;

    // False when the Path has no Data (the Path is then dropped).
    bool Parse(const xmlNode* element, const CXPSParseContext& context);
};
