#include "XpsXml.h"

#include <algorithm>

#include <libxml/parser.h>

#include <limits>

namespace XPS {

namespace {

std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool QualifiedNameIs(const xmlAttr* attr, std::string_view qualifiedName) {
    const std::string_view local = View(attr->name);
    if (attr->ns && attr->ns->prefix) {
        const std::string_view prefix = View(attr->ns->prefix);
        return qualifiedName.size() == prefix.size() + 1 + local.size() &&
               qualifiedName.substr(0, prefix.size()) == prefix && qualifiedName[prefix.size()] == ':' &&
               qualifiedName.substr(prefix.size() + 1) == local;
    }
    return qualifiedName == local;
}

} // namespace

std::unique_ptr<CXmlDocument> CXmlDocument::Parse(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > size_t(std::numeric_limits<int>::max())) return nullptr;
    // The parser's global state is set up once, before any thread parses.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    // Never NOENT, DTDLOAD, HUGE or RECOVER: a hostile part must not expand
    // entities, reach other files or grow without the parser's own limits.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Fed in pieces: the parser then holds only what it has not consumed yet
    // instead of a copy of the whole part, and stops at the first error.
    const auto* text = reinterpret_cast<const char*>(data);
    const int head = int(std::min<size_t>(size, 4));
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(nullptr, nullptr, text, head, nullptr);
    if (!context) return nullptr;
    xmlCtxtUseOptions(context, options);
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = size_t(head); at < size && context->wellFormed; at += kPiece)
        xmlParseChunk(context, text + at, int(std::min(kPiece, size - at)), 0);
    if (context->wellFormed) xmlParseChunk(context, nullptr, 0, 1);
    xmlDoc* doc = context->myDoc;
    const bool wellFormed = context->wellFormed != 0;
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
    if (doc && !wellFormed) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    if (!doc) return nullptr;
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    return std::unique_ptr<CXmlDocument>(new CXmlDocument(doc));
}

CXmlDocument::~CXmlDocument() { xmlFreeDoc(m_doc); }

xmlNode* CXmlDocument::Root() const { return xmlDocGetRootElement(m_doc); }

std::string_view LocalName(const xmlNode* node) { return node ? View(node->name) : std::string_view(); }

bool IsElement(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

bool FindAttribute(const xmlNode* node, std::string_view qualifiedName, std::string& value) {
    if (!IsElement(node) || qualifiedName.empty()) return false;
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (!QualifiedNameIs(attr, qualifiedName)) continue;
        value.clear();
        for (const xmlNode* child = attr->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) value += View(child->content);
        }
        return true;
    }
    return false;
}

std::string GetXmlAttribute(const xmlNode* node, std::string_view qualifiedName, std::string_view fallback) {
    std::string value;
    if (FindAttribute(node, qualifiedName, value)) return value;
    return std::string(fallback);
}

xmlNode* FirstElementChild(const xmlNode* node) {
    if (!node) return nullptr;
    for (xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) return child;
    return nullptr;
}

xmlNode* NextElementSibling(const xmlNode* node) {
    if (!node) return nullptr;
    for (xmlNode* next = node->next; next; next = next->next)
        if (next->type == XML_ELEMENT_NODE) return next;
    return nullptr;
}

xmlNode* ChildElement(const xmlNode* node, std::string_view localName) {
    for (xmlNode* child = FirstElementChild(node); child; child = NextElementSibling(child))
        if (LocalName(child) == localName) return child;
    return nullptr;
}

std::string NodeText(const xmlNode* node) {
    std::string text;
    if (!node) return text;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) return std::string(View(node->content));
    for (const xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) text += View(child->content);
    return text;
}

} // namespace XPS
