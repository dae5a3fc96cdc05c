/*
 * Builds nested scopes of keyed XPS resources and turns the properties of page elements into
 * transforms, geometries and brushes. LoadPageResources creates the page dictionary; parsing sends
 * each child element through AddResource, which creates the object and hands it to Store.
 * PushChildDictionary hangs an inner scope below an outer one until it is removed. The Resolve
 * functions read the attribute first, follow a reference through context.dictionary into Find, and
 * turn to the property element only when the attribute is empty. A lookup finds only what has been
 * stored so far, so the order of resources in the markup matters.
 */
#include "XpsResources.h"

#include "XpsBrush.h"
#include "XpsGeometry.h"
#include "XpsSyntax.h"
#include "XpsXml.h"

#include <algorithm>

namespace {

// Canvases nest, and so do their dictionaries; deeper scopes than the XML
// depth guard cannot exist.
constexpr int kMaxScopeDepth = XPS::kMaxXmlDepth;

} // namespace

// Children and stored objects are raw pointers that own one reference each, so both containers
// must be released by hand.
CXPSResourceDictionary::~CXPSResourceDictionary() {
    ClearDictionaries();
    for (auto& map : m_maps)
        for (auto& [key, object] : map) object->Release();
}

// A dictionary already in the list keeps its index and gets no second reference, so one removal
// drops it however often it was added.
int CXPSResourceDictionary::AddDictionary(CXPSResourceDictionary* dictionary) {
    if (!dictionary) return -1;
    const auto it = std::find(m_children.begin(), m_children.end(), dictionary);
    if (it != m_children.end()) return int(it - m_children.begin());
    dictionary->AddRef();
    m_children.push_back(dictionary);
    return int(m_children.size()) - 1;
}

int CXPSResourceDictionary::PushChildDictionary(const xmlNode* node, const CXPSParseContext& context) {
    if (!node) return -1;
    CRefPtr<CXPSResourceDictionary> child(new CXPSResourceDictionary);
    // The child joins the list before it is parsed. Its resources look keys up from this
    // dictionary, and Find reaches the child's earlier entries only through m_children; added
    // afterwards, a brush could not refer to a transform defined just above it in the same child.
    const int index = AddDictionary(child.get());
    if (!child->ParseResourceDictionary(node, context, this)) {
        // A child that failed is taken out with whatever it had stored, so no lookup meets half a
        // scope.
        RemoveDictionary(child.get());
        return -1;
    }
    return index;
}

void CXPSResourceDictionary::RemoveDictionary(CXPSResourceDictionary* dictionary) {
    const auto it = std::find(m_children.begin(), m_children.end(), dictionary);
    if (it == m_children.end()) return;
    // The entry goes before the reference does, because Release may destroy the dictionary and the
    // list must not keep a dangling pointer.
    m_children.erase(it);
    dictionary->Release();
}

// Children behind the removed one move down by one, so indexes handed out for them earlier no
// longer fit. An index out of range is ignored.
void CXPSResourceDictionary::RemoveDictionaryAt(int index) {
    if (index < 0 || size_t(index) >= m_children.size()) return;
    CXPSResourceDictionary* child = m_children[size_t(index)];
    m_children.erase(m_children.begin() + index);
    child->Release();
}

void CXPSResourceDictionary::ClearDictionaries() {
    for (auto* child : m_children) child->Release();
    m_children.clear();
}

// With a Source the entries come from that part and inline children are not read. A single
// resource that fails is skipped without failing the dictionary; false comes only from the Source
// path, when the part cannot be opened, parsed or holds no dictionary.
bool CXPSResourceDictionary::ParseResourceDictionary(const xmlNode* node, const CXPSParseContext& context,
                                                     CXPSResourceDictionary* parent, int remoteLevel) {
    std::string source = XPS::GetXmlAttribute(node, "Source");
    while (!source.empty() && (source.back() == '/' || source.back() == '\\')) source.pop_back();
    if (source.empty()) {
        CXPSParseContext lookup = context;
        // Looking up from the enclosing dictionary lets a resource use keys of the outer scope as
        // well as those already read here.
        lookup.dictionary = parent ? parent : this;
        for (const xmlNode* child = XPS::FirstElementChild(node); child; child = XPS::NextElementSibling(child))
            AddResource(child, lookup);
        return true;
    }
    // A remote dictionary may not name another one: that is how a part
    // would refer to itself without end.
    if (remoteLevel > 0 || !context.package) return false;
    const std::string partName = XPS::ResolveReference(context.partName, source);
    CRefPtr<MemoryWork::IMemoryBlock> block = context.package->OpenPart(partName, IXPSPartSource::PartKind::Xml);
    if (!block || !block->IsValid()) return false;
    const auto document = XPS::CXmlDocument::Parse(block->GetData(), block->GetSize());
    if (!document) return false;
    const xmlNode* root = document->Root();
    const xmlNode* remote =
        XPS::LocalName(root) == "ResourceDictionary" ? root : XPS::ChildElement(root, "ResourceDictionary");
    if (!remote) return false;
    CXPSParseContext remoteContext = context;
    // Relative names inside the remote part start from its own folder. The entries still land in
    // this dictionary, and parent stays the scope for lookups, as if they had been written inline.
    remoteContext.partName = partName;
    return ParseResourceDictionary(remote, remoteContext, parent, remoteLevel + 1);
}

// Takes over the caller's reference, hence the detach() at the call sites. Each kind has its own
// map, so a brush and a transform may share a key; within one kind the later object replaces the
// earlier one, which is released.
void CXPSResourceDictionary::Store(Kind kind, CXPSObject* adopted) {
    auto& map = m_maps[kind];
    auto [it, inserted] = map.emplace(adopted->GetKey(), adopted);
    if (!inserted) {
        it->second->Release();
        it->second = adopted;
    }
}

// The element name decides both the class created and the map it is filed in. The Find functions
// cast back on the strength of that pairing, so the two must change together.
bool CXPSResourceDictionary::AddResource(const xmlNode* element, const CXPSParseContext& lookupContext) {
    const std::string_view name = XPS::LocalName(element);
    if (name == "MatrixTransform") {
        CRefPtr<CXPSMatrixTransform> transform(new CXPSMatrixTransform);
        if (!transform->ParseMatrixTransformElement(element)) return false;
        Store(Transform, transform.detach());
        return true;
    }
    if (name == "PathGeometry") {
        CRefPtr<CXPSPathGeometry> geometry(new CXPSPathGeometry);
        if (!geometry->Parse(element, lookupContext)) return false;
        Store(Geometry, geometry.detach());
        return true;
    }
    static constexpr std::pair<std::string_view, Kind> kBrushes[] = {{"SolidColorBrush", SolidBrush},
                                                                     {"ImageBrush", ImageBrush},
                                                                     {"VisualBrush", VisualBrush},
                                                                     {"LinearGradientBrush", LinearBrush},
                                                                     {"RadialGradientBrush", RadialBrush}};
    for (const auto& [brushName, kind] : kBrushes) {
        if (name != brushName) continue;
        CRefPtr<CXPSBrush> brush = XPS::CreateBrush(element, lookupContext);
        if (!brush) return false;
        Store(kind, brush.detach());
        return true;
    }
    // Visuals are made by a callback from the context and are refused without one. The depth test
    // limits canvases whose resources hold further canvases.
    if ((name == "Path" || name == "Canvas" || name == "Glyphs") && lookupContext.createElement &&
        lookupContext.depth < XPS::kMaxXmlDepth) {
        CRefPtr<CXPSElement> created = lookupContext.createElement(element, lookupContext.Nested());
        if (!created) return false;
        const Kind kind = created->GetKind() == CXPSElement::Kind::Path     ? Path
                          : created->GetKind() == CXPSElement::Kind::Canvas ? Canvas
                                                                            : Glyphs;
        Store(kind, created.detach());
        return true;
    }
    return false;
}

// Searches children from the last added to the first, each with its own children, before the maps
// here, so an inner scope hides an outer one. Within one scope the order of kinds decides:
// FindBrush prefers a solid brush to an image brush of the same key. The result is the map's own
// pointer, with no reference added.
CXPSObject* CXPSResourceDictionary::Find(std::initializer_list<Kind> kinds, const std::string& key, int depth) const {
    if (depth > kMaxScopeDepth) return nullptr;
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        if (CXPSObject* found = (*it)->Find(kinds, key, depth + 1)) return found;
    for (Kind kind : kinds) {
        const auto found = m_maps[kind].find(key);
        if (found != m_maps[kind].end()) return found->second;
    }
    return nullptr;
}

CRefPtr<CXPSMatrixTransform> CXPSResourceDictionary::FindTransform(const std::string& key) const {
    return CRefPtr<CXPSMatrixTransform>::share(static_cast<CXPSMatrixTransform*>(Find({Transform}, key)));
}

CRefPtr<CXPSPathGeometry> CXPSResourceDictionary::FindGeometry(const std::string& key) const {
    return CRefPtr<CXPSPathGeometry>::share(static_cast<CXPSPathGeometry*>(Find({Geometry}, key)));
}

CRefPtr<CXPSBrush> CXPSResourceDictionary::FindBrush(const std::string& key) const {
    return CRefPtr<CXPSBrush>::share(
        static_cast<CXPSBrush*>(Find({SolidBrush, ImageBrush, VisualBrush, LinearBrush, RadialBrush}, key)));
}

CRefPtr<CXPSBrush> CXPSResourceDictionary::FindBrushOfKind(Kind kind, const std::string& key) const {
    // This leans on the enum order: the brush kinds run from SolidBrush to RadialBrush without a
    // gap. Any other kind holds objects for which the cast below would be wrong.
    if (kind < SolidBrush || kind > RadialBrush) return {};
    return CRefPtr<CXPSBrush>::share(static_cast<CXPSBrush*>(Find({kind}, key)));
}

CRefPtr<CXPSElement> CXPSResourceDictionary::FindVisual(const std::string& key) const {
    return CRefPtr<CXPSElement>::share(static_cast<CXPSElement*>(Find({Path, Canvas, Glyphs}, key)));
}

CRefPtr<CXPSElement> CXPSResourceDictionary::FindElementOfKind(Kind kind, const std::string& key) const {
    // Kinds before Path in the enum are transforms, geometries and brushes, not elements.
    if (kind < Path) return {};
    return CRefPtr<CXPSElement>::share(static_cast<CXPSElement*>(Find({kind}, key)));
}

namespace XPS {

// The dictionary is created before anything can fail, so the caller holds one even when there are
// no resources, which counts as success, or when parsing returns false. The context is a copy, so
// the caller's own dictionary pointer stays unchanged.
bool LoadPageResources(CRefPtr<CXPSResourceDictionary>& dictionary, const xmlNode* fixedPage,
                       CXPSParseContext context) {
    dictionary = CRefPtr<CXPSResourceDictionary>(new CXPSResourceDictionary);
    context.dictionary = dictionary.get();
    const xmlNode* resources = ChildElement(fixedPage, "FixedPage.Resources");
    const xmlNode* node = ChildElement(resources, "ResourceDictionary");
    if (!node) return true;
    return dictionary->ParseResourceDictionary(node, context, nullptr);
}

// A nonempty attribute settles the matter: if its key is missing or its matrix is malformed, the
// property element is not tried.
std::optional<QTransform> ResolveTransform(const xmlNode* element, std::string_view attribute,
                                           std::string_view propertyElement, const CXPSParseContext& context) {
    const std::string text = GetXmlAttribute(element, attribute);
    std::optional<QTransform> result;
    if (!text.empty()) {
        bool isReference = false;
        const auto key = StaticResourceKey(text, isReference);
        if (isReference) {
            if (key && context.dictionary)
                if (auto found = context.dictionary->FindTransform(*key)) result = found->matrix;
        } else {
            result = ParseMatrix(text);
        }
    } else if (const xmlNode* property = ChildElement(element, propertyElement)) {
        CXPSMatrixTransform transform;
        if (transform.LoadFromPropertyElement(property)) result = transform.matrix;
    }
    // An identity such as "1,0,0,1,0,0" is reported as no transform, so callers cannot tell it
    // from an absent one.
    if (result && result->isIdentity()) result.reset();
    return result;
}

// A reference yields the dictionary's object itself, shared with other users of the key, while
// inline data and property elements give a new geometry on every call.
CRefPtr<CXPSPathGeometry> ResolveGeometry(const xmlNode* element, std::string_view attribute,
                                          std::string_view propertyElement, const CXPSParseContext& context) {
    // Path data is most of a page's markup: read where the parser left it.
    std::string scratch;
    const std::string_view text = AttributeView(element, attribute, scratch);
    if (!text.empty()) {
        bool isReference = false;
        const auto key = StaticResourceKey(text, isReference);
        if (isReference)
            return key && context.dictionary ? context.dictionary->FindGeometry(*key) : CRefPtr<CXPSPathGeometry>();
        CRefPtr<CXPSPathGeometry> geometry(new CXPSPathGeometry);
        if (!geometry->AddAbbreviatedFigure(text, !context.transient)) return {};
        return geometry;
    }
    const xmlNode* property = ChildElement(element, propertyElement);
    if (!property) return {};
    CRefPtr<CXPSPathGeometry> geometry(new CXPSPathGeometry);
    if (!geometry->LoadFromPropertyElement(property, context)) return {};
    return geometry;
}

CRefPtr<CXPSBrush> ResolveBrush(const xmlNode* element, std::string_view attribute, std::string_view propertyElement,
                                const CXPSParseContext& context) {
    std::string scratch;
    const std::string_view text = AttributeView(element, attribute, scratch);
    if (!text.empty()) {
        bool isReference = false;
        const auto key = StaticResourceKey(text, isReference);
        if (isReference) return key && context.dictionary ? context.dictionary->FindBrush(*key) : CRefPtr<CXPSBrush>();
        if (!context.colorBrushes) return CreateColorBrush(text);
        // Keying by the parsed value lets different spellings share one brush: "#FF0000",
        // "#FFFF0000" and "sc#1,0,0" all give 0xFFFF0000. The entry is a reference into the map,
        // so filling it below also fills the cache; a null result is tried again next time.
        auto& shared = (*context.colorBrushes)[ParseColor(text)];
        if (!shared) shared = CreateColorBrush(text);
        return shared;
    }
    const xmlNode* property = ChildElement(element, propertyElement);
    if (!property) return {};
    return CreateBrush(FirstElementChild(property), context);
}

} // namespace XPS
