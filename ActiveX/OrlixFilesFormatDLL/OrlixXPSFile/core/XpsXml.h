// Read-only access to XPS markup through libxml2. Parts are parsed without
// network access, entity substitution, DTD loading or huge mode; elements are
// matched by local name and attributes by the qualified name as written.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace XPS {

// Nesting deeper than this is not followed by any of our tree walks.
inline constexpr int kMaxXmlDepth = 256;

// Owns one parsed part. A part that is not well-formed gives no document.
class CXmlDocument {
public:
    static std::unique_ptr<CXmlDocument> Parse(const uint8_t* data, size_t size);
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    xmlNode* Root() const;

private:
    explicit CXmlDocument(xmlDoc* doc) : m_doc(doc) {}
    xmlDoc* m_doc;
};

// A part stops at this many elements (a tree of them takes over 1 GiB);
// what was read is kept.
inline constexpr size_t kMaxElementsPerPart = size_t(1) << 20;
// Start tags with more attributes than this lose those the reader never
// reads (libxml2 checks every attribute against every other one).
inline constexpr size_t kMaxAttributesKept = 256;
// The markup with such floods thinned out, or empty when none has more.
std::string ThinAttributeFloods(std::string_view markup);

// A part read as a stream: the tree holds the open elements, the children
// the sink keeps and the element being read, never the whole part.
class IXmlStreamSink {
public:
    virtual ~IXmlStreamSink() = default;
    // The element's start tag was read (ancestors present). False stops the
    // part; the open elements are then closed as at a cap.
    virtual bool OnOpen(xmlNode* element) = 0;
    // The element's end tag was read, its subtree is whole; true drops it
    // from the tree. At a cap or a stop the open elements are closed
    // innermost first.
    virtual bool OnClose(xmlNode* element) = 0;
    // Whether text directly inside this element is kept.
    virtual bool KeepsText(const xmlNode* parent) = 0;
};

enum class XmlStreamEnd { Complete, Capped, Stopped, Malformed, Flooded };
// Never more than this many elements at once in a streamed tree: the part
// stops there, as at the element cap, and keeps what was read.
inline constexpr size_t kMaxLiveElements = size_t(1) << 17;
// Comments and processing instructions are not kept.
XmlStreamEnd StreamXml(const uint8_t* data, size_t size, IXmlStreamSink& sink);
// The same with the part handed over in pieces by source, which returns
// false when the part cannot be read. Flooded, with nothing kept, when a
// start tag has more attributes than are kept: the whole part must then be
// thinned and streamed at once.
using XmlPieceReader = std::function<bool(const uint8_t* data, size_t size)>;
XmlStreamEnd StreamXmlPieces(const std::function<bool(const XmlPieceReader&)>& source, IXmlStreamSink& sink);

std::string_view LocalName(const xmlNode* node);
bool IsElement(const xmlNode* node);

// The attribute's text when present. Entity references inside a value are
// not expanded (only text children count).
bool FindAttribute(const xmlNode* node, std::string_view qualifiedName, std::string& value);
std::string GetXmlAttribute(const xmlNode* node, std::string_view qualifiedName, std::string_view fallback = {});
// The same text without a copy when the parser made it one text node (as it
// does unless entities split it); scratch holds it otherwise. Empty when
// absent.
std::string_view AttributeView(const xmlNode* node, std::string_view qualifiedName, std::string& scratch);

xmlNode* FirstElementChild(const xmlNode* node);
xmlNode* NextElementSibling(const xmlNode* node);
// First element child with this local name.
xmlNode* ChildElement(const xmlNode* node, std::string_view localName);
// Concatenated direct text children.
std::string NodeText(const xmlNode* node);

} // namespace XPS
