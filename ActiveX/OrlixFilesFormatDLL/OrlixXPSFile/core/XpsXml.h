// Read-only access to XPS markup through libxml2. Parts are parsed without
// network access, entity substitution, DTD loading or huge mode; elements are
// matched by local name and attributes by the qualified name as written.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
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

// A part's tree stops growing at this many elements (about 2 GiB with the
// elements the reader builds from them); what was read is kept.
inline constexpr size_t kMaxElementsPerPart = size_t(1) << 20;
// Start tags with more attributes than this lose those the reader never
// reads (libxml2 checks every attribute against every other one).
inline constexpr size_t kMaxAttributesKept = 256;
// The markup with such floods thinned out, or empty when none has more.
std::string ThinAttributeFloods(std::string_view markup);

std::string_view LocalName(const xmlNode* node);
bool IsElement(const xmlNode* node);

// The attribute's text when present. Entity references inside a value are
// not expanded (only text children count).
bool FindAttribute(const xmlNode* node, std::string_view qualifiedName, std::string& value);
std::string GetXmlAttribute(const xmlNode* node, std::string_view qualifiedName, std::string_view fallback = {});

xmlNode* FirstElementChild(const xmlNode* node);
xmlNode* NextElementSibling(const xmlNode* node);
// First element child with this local name.
xmlNode* ChildElement(const xmlNode* node, std::string_view localName);
// Concatenated direct text children.
std::string NodeText(const xmlNode* node);

} // namespace XPS
