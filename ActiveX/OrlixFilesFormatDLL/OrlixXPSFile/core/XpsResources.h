// Resource dictionaries (x:Key -> object, one map per kind), their scopes,
// and the rule that weighs an attribute, a "{StaticResource key}" reference
// and a property element against each other.
#pragma once

#include "XpsObjects.h"

#include <QTransform>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CXPSBrush;
class CXPSPathGeometry;

// The page's dictionary, with the dictionaries of the canvases being parsed
// pushed onto it as children. Lookups try the innermost scope first, each
// scope with all kinds a lookup accepts, and the page's own maps last.
class CXPSResourceDictionary final : public CBaseObject {
public:
    enum Kind {
        Transform,
        Geometry,
        SolidBrush,
        ImageBrush,
        VisualBrush,
        LinearBrush,
        RadialBrush,
        Path,
        Canvas,
        Glyphs,
        KindCount
    };

    ~CXPSResourceDictionary() override;

    int AddDictionary(CXPSResourceDictionary* dictionary);
    // A new child dictionary parsed from node; its index or -1 on failure.
    int PushChildDictionary(const xmlNode* node, const CXPSParseContext& context);
    void RemoveDictionary(CXPSResourceDictionary* dictionary);
    void RemoveDictionaryAt(int index);
    void ClearDictionaries();
    size_t ChildCount() const { return m_children.size(); }

    // Reads a ResourceDictionary element into this dictionary; resources
    // inside it look other keys up in parent (or here without one).
    bool ParseResourceDictionary(const xmlNode* node, const CXPSParseContext& context, CXPSResourceDictionary* parent,
                                 int remoteLevel = 0);
    // One resource element; false when it is not a resource or fails.
    bool AddResource(const xmlNode* element, const CXPSParseContext& lookupContext);

    CRefPtr<CXPSMatrixTransform> FindTransform(const std::string& key) const;
    CRefPtr<CXPSPathGeometry> FindGeometry(const std::string& key) const;
    CRefPtr<CXPSBrush> FindBrush(const std::string& key) const;
    CRefPtr<CXPSBrush> FindBrushOfKind(Kind kind, const std::string& key) const;
    CRefPtr<CXPSElement> FindVisual(const std::string& key) const;
    CRefPtr<CXPSElement> FindElementOfKind(Kind kind, const std::string& key) const;

private:
    CXPSObject* Find(std::initializer_list<Kind> kinds, const std::string& key, int depth = 0) const;
    void Store(Kind kind, CXPSObject* adopted);

    std::map<std::string, CXPSObject*> m_maps[KindCount];
    std::vector<CXPSResourceDictionary*> m_children;
};

namespace XPS {

// A new page dictionary from the FixedPage's "FixedPage.Resources".
bool LoadPageResources(CRefPtr<CXPSResourceDictionary>& dictionary, const xmlNode* fixedPage, CXPSParseContext context);

// The property rule. Every one gives no value when the attribute is a
// reference to a missing key, or when the text does not parse.
std::optional<QTransform> ResolveTransform(const xmlNode* element, std::string_view attribute,
                                           std::string_view propertyElement, const CXPSParseContext& context);
CRefPtr<CXPSPathGeometry> ResolveGeometry(const xmlNode* element, std::string_view attribute,
                                          std::string_view propertyElement, const CXPSParseContext& context);
CRefPtr<CXPSBrush> ResolveBrush(const xmlNode* element, std::string_view attribute, std::string_view propertyElement,
                                const CXPSParseContext& context);

} // namespace XPS
