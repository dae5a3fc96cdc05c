/*
 * Turns XML markup into libxml2 trees, either whole or streamed to a sink that sees each element
 * open and close and can have it freed at once. The parser context carries a hook record;
 * callbacks put in front of the default tree builder use it to count elements, enforce the caps
 * and talk to the sink. Markup is checked for tags with too many attributes before it is parsed:
 * bytes in memory are rewritten with fewer, piecewise input is given up and reported. The
 * functions at the end read attributes, children and text from the finished or still growing tree,
 * often as views that live only as long as its nodes.
 */
#include "XpsXml.h"

#include <algorithm>
#include <cstring>

#include <libxml/parser.h>

#include <limits>
#include <set>

namespace XPS {

namespace {

// Copies nothing: the view points into the tree and ends with the node that owns the text. Null
// gives an empty view.
std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Whether the NUL-terminated name starts with wanted; the rest follows
// the match. Every lookup tries every attribute: no strlen first.
const char* MatchPrefix(const xmlChar* name, std::string_view wanted) {
    const char* at = reinterpret_cast<const char*>(name);
    for (const char c : wanted) {
        // A name shorter than wanted stops here at its terminating NUL, which differs from any
        // character of a wanted name, so nothing is read beyond its end.
        if (*at != c) return nullptr;
        ++at;
    }
    return at;
}

bool QualifiedNameIs(const xmlAttr* attr, std::string_view qualifiedName) {
    // The prefix is compared as spelled in the markup, not the namespace URI behind it. "x:Key" is
    // split at index 1 and matches prefix "x" with name "Key"; a wanted name without a colon never
    // matches a prefixed attribute.
    if (attr->ns && attr->ns->prefix) {
        // Neither a prefix nor a local name holds a colon.
        const size_t colon = qualifiedName.find(':');
        if (colon == std::string_view::npos) return false;
        const char* rest = MatchPrefix(attr->ns->prefix, qualifiedName.substr(0, colon));
        // The match must also end at the NUL, or a wanted prefix "x" would accept "xy".
        if (!rest || *rest != 0) return false;
        rest = MatchPrefix(attr->name, qualifiedName.substr(colon + 1));
        return rest && *rest == 0;
    }
    const char* rest = MatchPrefix(attr->name, qualifiedName);
    return rest && *rest == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names the reader looks up; every other attribute is only carried.
bool IsReadAttribute(std::string_view name) {
    // Spelled with their prefixes because ThinAttributeFloods compares raw markup, before
    // namespaces are resolved. A newly looked-up attribute has to be added here as well, or it is
    // lost when it stands beyond the cap in a flooded tag. The namespace declarations are listed
    // because prefixed names depend on them.
    static const std::set<std::string_view> kNames = {"BidiLevel",
                                                      "BleedBox",
                                                      "Clip",
                                                      "Color",
                                                      "ContentBox",
                                                      "ContentType",
                                                      "Data",
                                                      "Description",
                                                      "EndPoint",
                                                      "Extension",
                                                      "Figures",
                                                      "Fill",
                                                      "FillRule",
                                                      "FixedPage.NavigateUri",
                                                      "FontRenderingEmSize",
                                                      "FontUri",
                                                      "Height",
                                                      "Id",
                                                      "ImageSource",
                                                      "Indices",
                                                      "IsClosed",
                                                      "IsFilled",
                                                      "IsLargeArc",
                                                      "IsSideways",
                                                      "IsStroked",
                                                      "Matrix",
                                                      "Name",
                                                      "Offset",
                                                      "Opacity",
                                                      "OpacityMask",
                                                      "OriginX",
                                                      "OriginY",
                                                      "OutlineLevel",
                                                      "OutlineTarget",
                                                      "PartName",
                                                      "Point",
                                                      "Points",
                                                      "RenderTransform",
                                                      "RotationAngle",
                                                      "Size",
                                                      "Source",
                                                      "SpreadMethod",
                                                      "StartPoint",
                                                      "Stroke",
                                                      "StrokeDashArray",
                                                      "StrokeDashCap",
                                                      "StrokeDashOffset",
                                                      "StrokeEndLineCap",
                                                      "StrokeLineJoin",
                                                      "StrokeMiterLimit",
                                                      "StrokeStartLineCap",
                                                      "StrokeThickness",
                                                      "StyleSimulations",
                                                      "SweepDirection",
                                                      "Target",
                                                      "TileMode",
                                                      "Transform",
                                                      "Type",
                                                      "UnicodeString",
                                                      "Viewbox",
                                                      "Viewport",
                                                      "Visual",
                                                      "Width",
                                                      "x:Key",
                                                      "xml:lang",
                                                      "xml:space",
                                                      "xmlns",
                                                      "xmlns:x"};
    return kNames.count(name) != 0;
}

// End of the markup construct starting at "<" (comment, CDATA, processing
// instruction or declaration), or npos.
size_t SkipSpecial(std::string_view m, size_t at) {
    // Comments and CDATA may contain ">", so they end only at their own terminator. The search
    // starts after the four opening characters, so that the opening dashes cannot also serve as
    // the closing ones.
    if (m.substr(at, 4) == "<!--")
        return m.find("-->", at + 4) == std::string_view::npos ? m.npos : m.find("-->", at + 4) + 3;
    if (m.substr(at, 9) == "<![CDATA[") {
        const size_t end = m.find("]]>", at + 9);
        return end == std::string_view::npos ? m.npos : end + 3;
    }
    const size_t end = m.find('>', at);
    return end == std::string_view::npos ? m.npos : end + 1;
}

// Counts the elements the tree builder is handed and stops the parser at
// the cap, keeping the tree built so far. With a sink, hands it each element
// and drops what it lets go.
struct SParseHooks {
    // The parser's handler table as it was before the hooks replaced entries; the hooks forward to
    // it to have the tree built.
    xmlSAXHandler built{};
    IXmlStreamSink* sink = nullptr;
    // Elements opened in the whole part, including the one refused at the cap; it never goes down.
    size_t count = 0;
    // Elements currently held in the tree; maintained only with a sink, and lowered when Close
    // frees a subtree.
    size_t live = 0;
    // Set when a cap ended the parse, whereas stopped means that the sink refused an element. Both
    // count as a deliberate end, not as malformed markup.
    bool reached = false;
    bool stopped = false;
};

// Valid only once Create has stored the hooks in _private. The context is its own callback
// argument because Create passes no user data.
SParseHooks& HooksOf(void* ctx) { return *static_cast<SParseHooks*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void CountElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                  const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    SParseHooks& hooks = HooksOf(ctx);
    // The total bounds the work and the live count bounds the memory. The refused element is not
    // passed on, so the tree holds only those before it.
    if (++hooks.count > kMaxElementsPerPart || (hooks.sink && hooks.live >= kMaxLiveElements)) {
        hooks.reached = true;
        xmlStopParser(context);
        return;
    }
    // Remembered so that a successful build can be recognised: the builder makes the new element
    // the current node. If the current node is unchanged, nothing was added and the sink must not
    // be told.
    xmlNode* before = context->node;
    hooks.built.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                               attributes);
    if (!hooks.sink || context->node == before || !context->node) return;
    ++hooks.live;
    // The node already has its attributes here but no children yet. On refusal it stays in the
    // tree as an open element.
    if (!hooks.sink->OnOpen(context->node)) {
        hooks.stopped = true;
        xmlStopParser(context);
    }
}

size_t CountSubtree(const xmlNode* node) {
    size_t n = 0;
    // Iterative: the depth is bounded by the parser, the width is not.
    for (const xmlNode* at = node; at;) {
        if (at->type == XML_ELEMENT_NODE) ++n;
        // Only elements are descended into. The child pointer of an entity reference leads to the
        // entity's declaration, whose parent links do not come back to this subtree.
        if (at->children && at->type == XML_ELEMENT_NODE) {
            at = at->children;
            continue;
        }
        while (at && at != node && !at->next) at = at->parent;
        // The climb ends at the starting node, so its own siblings are not counted. For a parent
        // with two empty children the walk goes parent, first, second, back to parent, and gives
        // 3.
        if (!at || at == node) break;
        at = at->next;
    }
    return n;
}

// Gives a closed element to the sink and frees it when the sink is done with it.
void Close(SParseHooks& hooks, xmlNode* node) {
    // The sink is told in every case, but the root is kept even if the sink is done with it: its
    // parent is the document, and the callers later test for a root to judge the result.
    if (!hooks.sink->OnClose(node) || !node->parent || node->parent->type != XML_ELEMENT_NODE) return;
    // Takes off the element and whatever descendants the sink had kept until now; those freed
    // earlier are no longer linked and were subtracted then. The minimum keeps the unsigned count
    // from wrapping below zero.
    hooks.live -= std::min(hooks.live, CountSubtree(node));
    // Freeing does not detach the node, so without this the parent would keep a dangling child
    // pointer. A sink that lets an element go must hold no pointer or view into it.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

void EndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    SParseHooks& hooks = HooksOf(ctx);
    // Taken before the builder runs, because the builder moves the current node up to the parent.
    // The comparison afterwards confirms that this element was really closed.
    xmlNode* node = context->node;
    hooks.built.endElementNs(ctx, localname, prefix, uri);
    if (node && node != context->node && !hooks.stopped) Close(hooks, node);
}

void Characters(void* ctx, const xmlChar* text, int length) {
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    SParseHooks& hooks = HooksOf(ctx);
    // Text the sink does not want is discarded before a node is allocated for it. The decision
    // rests with the innermost open element.
    if (context->node && !hooks.sink->KeepsText(context->node)) return;
    hooks.built.characters(ctx, text, length);
}

void Whitespace(void* ctx, const xmlChar* text, int length) {
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    SParseHooks& hooks = HooksOf(ctx);
    // Create does not insist on this handler, so it may be null and is tested here. Blanks follow
    // the same KeepsText rule as other text, whichever callback the parser chooses for them.
    if (!hooks.built.ignorableWhitespace || (context->node && !hooks.sink->KeepsText(context->node))) return;
    hooks.built.ignorableWhitespace(ctx, text, length);
}

void CData(void* ctx, const xmlChar* text, int length) {
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    SParseHooks& hooks = HooksOf(ctx);
    // CDATA obeys the same rule as plain text, and the text readers below accept both node types.
    if (context->node && !hooks.sink->KeepsText(context->node)) return;
    hooks.built.cdataBlock(ctx, text, length);
}

// Installed only for streaming, where comments and processing instructions never become nodes.
void Dropped(void*, const xmlChar*) {}
void DroppedInstruction(void*, const xmlChar*, const xmlChar*) {}

// Whether any start tag has more attributes than are kept, seen piece by
// piece. Comments and other declarations end at their first ">": a miss only
// costs time, a false alarm only a second read.
struct SFloodScan {
    // The state outlives a call, so a tag or quoted value may be cut anywhere between pieces. If
    // one piece ends inside the value of a first attribute and the next brings a second, the count
    // still reaches 2.
    enum { Text, Open, Tag, Quoted, Special } state = Text;
    char quote = 0;
    size_t count = 0;
    bool flooded = false;

    void Scan(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size && !flooded; ++i) {
            const char c = char(data[i]);
            switch (state) {
            case Text: {
                // Most bytes are inside tags or text: jump to what ends them.
                const void* open = std::memchr(data + i, '<', size - i);
                if (!open) return;
                // Jumps onto the "<"; the loop's increment then moves past it, so Open sees the
                // character that follows.
                i = size_t(static_cast<const uint8_t*>(open) - data);
                state = Open;
                break;
            }
            case Open:
                if (c == '!' || c == '?') {
                    state = Special;
                    break;
                }
                // The count starts afresh for each tag, and the same character then goes through
                // the tag rules, since it may already be the closing ">".
                state = Tag;
                count = 0;
                [[fallthrough]];
            case Tag:
                // Inside quotes "=" and ">" mean nothing: a tag whose single value is "x=1>2"
                // counts one attribute.
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = Quoted;
                } else if (c == '=') {
                    flooded = ++count > kMaxAttributesKept;
                } else if (c == '>') {
                    state = Text;
                }
                break;
            case Quoted: {
                const void* end = std::memchr(data + i, quote, size - i);
                // The value goes on in the next piece; the state stays Quoted and the same quote
                // character is searched for there.
                if (!end) return;
                i = size_t(static_cast<const uint8_t*>(end) - data);
                state = Tag;
                break;
            }
            case Special:
                if (c == '>') state = Text;
                break;
            }
        }
    }
};

// A push parser with the hooks, fed piece by piece.
class CPushParse {
public:
    // The hooks are held by reference and reached from the callbacks, so they must outlive this
    // object.
    explicit CPushParse(SParseHooks& hooks) : m_hooks(hooks) {}
    ~CPushParse() {
        if (m_context) {
            // Freeing a parser context does not free its document. One is still attached only if
            // Finish did not hand it over, for example after input was abandoned.
            if (m_context->myDoc) xmlFreeDoc(m_context->myDoc);
            m_context->myDoc = nullptr;
            xmlFreeParserCtxt(m_context);
        }
    }
    CPushParse(const CPushParse&) = delete;
    CPushParse& operator=(const CPushParse&) = delete;

    // False once the parser takes no more (error, cap, stop or failure).
    bool Feed(const uint8_t* data, size_t size) {
        if (m_failed) return false;
        if (!m_context) {
            // The encoding is guessed from the first four bytes.
            const size_t need = std::min<size_t>(4 - m_head.size(), size);
            m_head.append(reinterpret_cast<const char*>(data), need);
            data += need;
            size -= need;
            // The first bytes may come in small pieces. With pieces of 3 and 10 bytes, the first
            // call only stores 3; the second adds 1, creates the parser with those 4 and feeds the
            // other 9.
            if (m_head.size() < 4) return true;
            if (!Create()) return false;
        }
        constexpr size_t kPiece = 64 * 1024;
        // Checking before each slice means that an error, cap or stop leaves the rest unparsed.
        // The slices also keep the length well within the int that libxml2 takes.
        for (size_t at = 0; at < size && Going(); at += kPiece)
            xmlParseChunk(m_context, reinterpret_cast<const char*>(data) + at, int(std::min(kPiece, size - at)), 0);
        return Going();
    }

    // The document built (possibly partial), or none when the part is not
    // well-formed.
    xmlDoc* Finish() {
        // A part of one to three bytes has not created a parser yet, so that happens here. An
        // empty part or an earlier failure gives no document.
        if (!m_context && (m_failed || m_head.empty() || !Create())) return nullptr;
        // The terminating call is what makes the parser report elements left open at the end of
        // input. It is left out after a cap or stop, where open elements are expected.
        if (Going()) xmlParseChunk(m_context, nullptr, 0, 1);
        xmlDoc* doc = m_context->myDoc;
        // At the cap the tree so far is kept, as a damaged part keeps what it has.
        const bool wellFormed = m_context->wellFormed != 0 || m_hooks.reached || m_hooks.stopped;
        // Only a deliberate cut gets these late closes, innermost element first. After malformed
        // markup the sink is not told about the elements left open.
        if (doc && wellFormed && m_hooks.sink && (m_hooks.reached || m_hooks.stopped)) {
            // The open elements end where the part was cut.
            for (xmlNode* open = m_context->node; open && open->type == XML_ELEMENT_NODE;) {
                // Read before Close, which may free the element.
                xmlNode* parent = open->parent;
                Close(m_hooks, open);
                open = parent;
            }
        }
        // Detached so that the destructor does not free it too; from here the caller owns the
        // document.
        m_context->myDoc = nullptr;
        if (doc && !wellFormed) {
            xmlFreeDoc(doc);
            doc = nullptr;
        }
        return doc;
    }

private:
    // libxml2 clears wellFormed at the first fatal error, so this turns false for good on an
    // error, a cap or a stop.
    bool Going() const { return m_context && m_context->wellFormed && !m_hooks.reached && !m_hooks.stopped; }

    bool Create() {
        // The parser's global state is set up once, before any thread parses.
        static const bool initialised = [] {
            xmlInitParser();
            return true;
        }();
        (void)initialised;
        // The four stored bytes enter the parser here and must not be fed again. The null handler
        // and user data select the default tree builder and make the context the callback
        // argument.
        m_context = xmlCreatePushParserCtxt(nullptr, nullptr, m_head.data(), int(m_head.size()), nullptr);
        if (!m_context) return Fail();
        // Never NOENT, DTDLOAD, HUGE or RECOVER: a hostile part must not expand
        // entities, reach other files or grow without the parser's own limits.
        // COMPACT keeps short texts (most attribute values) inside their
        // nodes: one allocation fewer each, and the tree is only read.
        xmlCtxtUseOptions(m_context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
        xmlSAXHandler* sax = m_context->sax;
        if (!sax || !sax->startElementNs || !sax->endElementNs || !sax->characters || !sax->cdataBlock) return Fail();
        // Copied after the options, which may change the table, and before the replacements below.
        // Copied later, it would contain the hooks themselves and CountElement would call itself
        // without end.
        m_hooks.built = *sax;
        sax->startElementNs = CountElement;
        // Without a sink only the element counter is put in, so text, comments and instructions
        // stay in the tree.
        if (m_hooks.sink) {
            sax->endElementNs = EndElement;
            sax->characters = Characters;
            sax->ignorableWhitespace = Whitespace;
            sax->cdataBlock = CData;
            sax->comment = Dropped;
            sax->processingInstruction = DroppedInstruction;
        }
        // Must be set before the first chunk is parsed, since every hook starts by reading it.
        m_context->_private = &m_hooks;
        return true;
    }

    bool Fail() {
        // Permanent: each later Feed returns false straight away.
        m_failed = true;
        return false;
    }

    SParseHooks& m_hooks;
    xmlParserCtxtPtr m_context = nullptr;
    std::string m_head;
    bool m_failed = false;
};

bool IsUtf16(const uint8_t* data, size_t size) {
    // Goes by the byte order mark alone, in either byte order. Fewer than two bytes count as not
    // UTF-16.
    return size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
}

// Parses a whole part with the hooks; the document built (possibly partial),
// or none when the part is not well-formed.
xmlDoc* RunParser(const uint8_t* data, size_t size, SParseHooks& hooks) {
    // The upper limit keeps part sizes within the int lengths used by libxml2.
    if (!data || size == 0 || size > size_t(std::numeric_limits<int>::max())) return nullptr;
    // UTF-16 parts are not thinned; every other encoding we read keeps
    // ASCII markup as single bytes.
    std::string thinned;
    if (!IsUtf16(data, size)) {
        thinned = ThinAttributeFloods(std::string_view(reinterpret_cast<const char*>(data), size));
        // Empty means that no tag was flooded and the original bytes are used. Otherwise data
        // points into thinned, which therefore has to live until the parse is finished.
        if (!thinned.empty()) {
            data = reinterpret_cast<const uint8_t*>(thinned.data());
            size = thinned.size();
        }
    }
    // Fed in pieces: the parser then holds only what it has not consumed yet
    // instead of a copy of the whole part, and stops at the first error.
    CPushParse parse(hooks);
    // The result is not needed: Finish judges from the parser and the hooks how the parse ended.
    parse.Feed(data, size);
    return parse.Finish();
}

} // namespace

std::string ThinAttributeFloods(std::string_view m) {
    // First pass: is there a flood at all? Most parts have none and are not copied.
    bool flooded = false;
    for (size_t at = m.find('<'); at != std::string_view::npos && !flooded; at = m.find('<', at)) {
        if (at + 1 < m.size() && (m[at + 1] == '!' || m[at + 1] == '?')) {
            // An unterminated construct gives npos; the next find then gives npos too and ends the
            // loop.
            at = SkipSpecial(m, at);
            continue;
        }
        size_t count = 0;
        char quote = 0;
        for (++at; at < m.size(); ++at) {
            const char c = m[at];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                // Each "=" outside quotes stands for one attribute, which is enough to detect a
                // flood without parsing names.
                ++count;
            } else if (c == '>') {
                break;
            }
        }
        flooded = count > kMaxAttributesKept;
    }
    if (!flooded) return {};
    std::string out;
    out.reserve(m.size());
    // Everything before this offset has been dealt with. Unchanged markup is copied in one run
    // only when a later tag is rewritten, or at the end.
    size_t copied = 0;
    for (size_t at = m.find('<'); at != std::string_view::npos; at = m.find('<', at)) {
        if (at + 1 < m.size() && (m[at + 1] == '!' || m[at + 1] == '?' || m[at + 1] == '/')) {
            at = m[at + 1] == '/' ? at + 1 : SkipSpecial(m, at);
            continue;
        }
        // The tag's name, then name="value" pairs; anything else ends the
        // rewrite of this tag and leaves the rest as written (still not
        // well-formed, but failing early).
        size_t p = at + 1;
        while (p < m.size() && !IsSpace(m[p]) && m[p] != '>' && m[p] != '/') ++p;
        std::string tag(m.substr(at, p - at));
        size_t index = 0;
        for (;;) {
            while (p < m.size() && IsSpace(m[p])) ++p;
            if (p >= m.size() || m[p] == '>' || m[p] == '/') break;
            const size_t nameStart = p;
            size_t q = p;
            while (q < m.size() && !IsSpace(m[q]) && m[q] != '=' && m[q] != '>') ++q;
            const std::string_view name = m.substr(nameStart, q - nameStart);
            while (q < m.size() && IsSpace(m[q])) ++q;
            // p still marks the start of this attribute, so the broken text is carried over
            // exactly as written.
            if (q >= m.size() || m[q] != '=') break;
            ++q;
            while (q < m.size() && IsSpace(m[q])) ++q;
            if (q >= m.size() || (m[q] != '"' && m[q] != '\'')) break;
            const size_t close = m.find(m[q], q + 1);
            if (close == std::string_view::npos) break;
            // Each pair raises the index, kept or not. With a cap of 2, the attributes p, q, r and
            // Fill leave p, q and Fill, and the index ends at 4.
            if (index++ < kMaxAttributesKept || IsReadAttribute(name)) {
                tag += ' ';
                tag.append(m.substr(nameStart, close + 1 - nameStart));
            }
            p = close + 1;
        }
        // This tag is within the cap and stays as written. The scan resumes after its attributes,
        // so a "<" inside a value is not taken for a tag.
        if (index <= kMaxAttributesKept) {
            at = p;
            continue;
        }
        out.append(m.substr(copied, at - copied));
        out += tag;
        // Keeps the last attribute copied apart from whatever follows, which may be a broken
        // attribute.
        if (p < m.size() && !IsSpace(m[p])) out += ' ';
        copied = p;
        at = p;
    }
    out.append(m.substr(std::min(copied, m.size())));
    return out;
}

// Gives null for missing, empty, oversized, malformed or rootless input. A part cut at the element
// cap still gives a document, holding the tree up to the cap.
std::unique_ptr<CXmlDocument> CXmlDocument::Parse(const uint8_t* data, size_t size) {
    SParseHooks hooks;
    xmlDoc* doc = RunParser(data, size, hooks);
    if (!doc) return nullptr;
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    return std::unique_ptr<CXmlDocument>(new CXmlDocument(doc));
}

XmlStreamEnd StreamXmlPieces(const std::function<bool(const XmlPieceReader&)>& source, IXmlStreamSink& sink) {
    SParseHooks hooks;
    hooks.sink = &sink;
    CPushParse parse(hooks);
    SFloodScan scan;
    bool first = true, utf16 = false, taking = true;
    uint64_t total = 0;
    // A false return from this reader asks the source to send no more. The source's own result
    // must mean only whether reading worked: if it returned false because the reader had declined,
    // a stop or cap would be reported as Malformed.
    const bool read = source([&](const uint8_t* data, size_t size) {
        if (first && size > 0) {
            // Decided once, from the first non-empty piece, which therefore has to contain the
            // whole byte order mark.
            utf16 = IsUtf16(data, size);
            first = false;
        }
        total += size;
        // Each piece is scanned before it is fed, so the one that reveals a flood is not parsed.
        // Elements from earlier pieces may already have reached the sink, which must discard them
        // before a second read.
        if (!utf16) scan.Scan(data, size);
        if (scan.flooded || total > uint64_t(std::numeric_limits<int>::max())) return taking = false;
        return taking = parse.Feed(data, size);
    });
    // Tested before the source's result, because a source told to stop may well report failure.
    if (scan.flooded) return XmlStreamEnd::Flooded;
    if (!read || total == 0 || total > uint64_t(std::numeric_limits<int>::max())) return XmlStreamEnd::Malformed;
    (void)taking;
    // This can still call the sink, for the last closes. The document itself serves only to check
    // for a root and is then freed, so nodes the sink still points to end with it.
    xmlDoc* doc = parse.Finish();
    const bool rooted = doc && xmlDocGetRootElement(doc);
    if (doc) xmlFreeDoc(doc);
    if (!rooted) return hooks.stopped ? XmlStreamEnd::Stopped : XmlStreamEnd::Malformed;
    return hooks.stopped ? XmlStreamEnd::Stopped : hooks.reached ? XmlStreamEnd::Capped : XmlStreamEnd::Complete;
}

// Needs the whole part in memory and so can thin floods itself; unlike StreamXmlPieces it never
// returns Flooded.
XmlStreamEnd StreamXml(const uint8_t* data, size_t size, IXmlStreamSink& sink) {
    SParseHooks hooks;
    hooks.sink = &sink;
    xmlDoc* doc = RunParser(data, size, hooks);
    const bool rooted = doc && xmlDocGetRootElement(doc);
    if (doc) xmlFreeDoc(doc);
    if (!rooted) return hooks.stopped ? XmlStreamEnd::Stopped : XmlStreamEnd::Malformed;
    return hooks.stopped ? XmlStreamEnd::Stopped : hooks.reached ? XmlStreamEnd::Capped : XmlStreamEnd::Complete;
}

// Ends every node pointer and view obtained from this document.
CXmlDocument::~CXmlDocument() { xmlFreeDoc(m_doc); }

xmlNode* CXmlDocument::Root() const { return xmlDocGetRootElement(m_doc); }

std::string_view LocalName(const xmlNode* node) { return node ? View(node->name) : std::string_view(); }

bool IsElement(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

// An attribute that is present but empty gives true and an empty value. When it is absent, value
// is left untouched.
bool FindAttribute(const xmlNode* node, std::string_view qualifiedName, std::string& value) {
    if (!IsElement(node) || qualifiedName.empty()) return false;
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (!QualifiedNameIs(attr, qualifiedName)) continue;
        value.clear();
        for (const xmlNode* child = attr->children; child; child = child->next) {
            // A value may be split over several nodes, for instance around an entity reference;
            // the text pieces are joined and a reference itself adds nothing.
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) value += View(child->content);
        }
        return true;
    }
    return false;
}

std::string_view AttributeView(const xmlNode* node, std::string_view qualifiedName, std::string& scratch) {
    if (!IsElement(node) || qualifiedName.empty()) return {};
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (!QualifiedNameIs(attr, qualifiedName)) continue;
        const xmlNode* child = attr->children;
        // The usual single text node is returned without a copy and lives as long as the tree
        // keeps it. Otherwise the value is assembled in scratch, and the view lasts only until
        // scratch changes. An absent and an empty attribute look the same here.
        if (child && !child->next && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE))
            return View(child->content);
        FindAttribute(node, qualifiedName, scratch);
        return scratch;
    }
    return {};
}

std::string GetXmlAttribute(const xmlNode* node, std::string_view qualifiedName, std::string_view fallback) {
    std::string value;
    // The fallback is for an absent attribute only; one that is present but empty gives an empty
    // string.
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

// Looks at direct children in document order and ignores their namespace. A null node simply has
// no children.
xmlNode* ChildElement(const xmlNode* node, std::string_view localName) {
    for (xmlNode* child = FirstElementChild(node); child; child = NextElementSibling(child))
        if (LocalName(child) == localName) return child;
    return nullptr;
}

std::string NodeText(const xmlNode* node) {
    std::string text;
    if (!node) return text;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) return std::string(View(node->content));
    // Only direct text counts: an element holding "a", a nested element with "b", then "c" gives
    // "ac".
    for (const xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) text += View(child->content);
    return text;
}

} // namespace XPS
