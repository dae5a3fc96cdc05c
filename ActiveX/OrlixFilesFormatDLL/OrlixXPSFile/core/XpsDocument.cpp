/*
 * Opens an XPS package and turns its fixed payload into a tree of documents and sized pages with
 * one global page numbering. Load follows the package relationships to the core properties and the
 * sequence part. The sequence constructor then builds the documents, and each document builds its
 * pages. A page or document that can't be read is dropped while the tree is built, so indices
 * count only what was kept. PageAt and ResolvePageTarget walk the documents in the same order and
 * therefore agree on the numbers. Page sizes are remembered in the package, and a small text
 * scanner obtains most of them without a full XML parse.
 */
#include "XpsDocument.h"

#include "XpsSyntax.h"
#include "XpsXml.h"

#include <QString>

#include <unordered_set>

namespace {

// At most this much of a page is read to learn its size.
constexpr uint32_t kRootPrefix = 64 * 1024;
constexpr uint32_t kShortRootPrefix = 4 * 1024;

bool IsScanSpace(char16_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The scan over UTF-16 code units; 8-bit parts are widened byte by byte.
class RootScanner {
public:
    explicit RootScanner(std::u16string text) : m_t(std::move(text)) {}

    // Skips declarations, comments and whitespace up to the first real tag, then collects its
    // attributes. True means that an element name was read to its end, even if no attribute
    // followed. The name itself is not compared with anything, so the caller judges the result by
    // the attributes it finds.
    bool Scan(std::map<std::string, std::string>& out) {
        while (m_p < m_t.size() && m_t[m_p] != '<') ++m_p;
        for (;;) {
            SkipSpace();
            if (m_p >= m_t.size() || m_t[m_p] != '<') return false;
            if (++m_p >= m_t.size()) return false;
            if (m_t[m_p] == '?') {
                // SkipPastClose stops one past the ">", so m_p - 2 is the character before it. For
                // "<?xml?>" m_p ends at 7 and index 5 must hold the closing "?".
                if (!SkipPastClose() || m_t[m_p - 2] != '?') return false;
                continue;
            }
            if (m_t[m_p] == '!') {
                if (!SkipPastClose()) return false;
                continue;
            }
            break;
        }
        SkipSpace();
        const size_t nameStart = m_p;
        while (m_p < m_t.size() && !IsScanSpace(m_t[m_p])) ++m_p;
        // A name that runs up to the end of the buffer may have been cut by the prefix length, so
        // it is not accepted.
        if (m_p == nameStart || m_p >= m_t.size()) return false;
        ReadAttributes(out);
        return true;
    }

private:
    void SkipSpace() {
        while (m_p < m_t.size() && IsScanSpace(m_t[m_p])) ++m_p;
    }
    // To just past the next ">" outside quotes.
    bool SkipPastClose() {
        char16_t quote = 0;
        for (; m_p < m_t.size(); ++m_p) {
            const char16_t c = m_t[m_p];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ++m_p;
                return true;
            }
        }
        return false;
    }
    // Stores an attribute only once its closing quote has been seen. A prefix cut after Width="81
    // of Width="816" therefore yields no Width at all rather than 81, and ReadSize relies on that
    // to know it must read more. Whatever was stored before the stop stays in the map.
    void ReadAttributes(std::map<std::string, std::string>& out) {
        for (;;) {
            SkipSpace();
            const size_t nameStart = m_p;
            while (m_p < m_t.size() && m_t[m_p] != '=') {
                // Values are consumed whole further down, so a "/" or ">" met here lies outside
                // quotes and ends the tag.
                if (m_t[m_p] == '/' || m_t[m_p] == '>') return;
                ++m_p;
            }
            if (m_p >= m_t.size()) return;
            std::u16string name = m_t.substr(nameStart, m_p - nameStart);
            while (!name.empty() && IsScanSpace(name.back())) name.pop_back();
            ++m_p;
            SkipSpace();
            // Only double-quoted values are read. Any other form ends the scan, and ReadSize then
            // falls back on the XML parser.
            if (m_p >= m_t.size() || m_t[m_p] != '"') return;
            const size_t valueStart = ++m_p;
            while (m_p < m_t.size() && m_t[m_p] != '"') ++m_p;
            if (m_p >= m_t.size()) return;
            out[QString::fromStdU16String(name).toStdString()] =
                QString::fromStdU16String(m_t.substr(valueStart, m_p - valueStart)).toStdString();
            ++m_p;
            SkipSpace();
            if (m_p < m_t.size() && (m_t[m_p] == '/' || m_t[m_p] == '>')) return;
        }
    }

    std::u16string m_t;
    size_t m_p = 0;
};

// False for a null root, so callers may use the root freely once this has returned true.
bool EndsWithRoot(const xmlNode* root, std::string_view name) { return root && XPS::LocalName(root) == name; }

} // namespace

namespace XPS {

bool ReadRootAttributes(const uint8_t* data, size_t size, std::map<std::string, std::string>& attributes) {
    if (!data || size == 0) return false;
    std::u16string text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        text.reserve(size / 2);
        // The i + 1 < size test drops an odd last byte: with 5 bytes only the pair at 2 and 3 is
        // read.
        for (size_t i = 2; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
    } else {
        // Each byte becomes one code unit. The bytes of a UTF-8 byte order mark come out as
        // characters before the first "<", which Scan passes over.
        text.assign(data, data + size);
    }
    return RootScanner(std::move(text)).Scan(attributes);
}

// The type must match exactly and the first match ends the search. The target is returned as
// written in the part, so callers resolve it against the part that owns the relationships. An
// unreadable part, another root element or no match gives an empty string.
std::string FindRelationshipTarget(const CZipPackage& package, std::string_view relsPart, std::string_view type) {
    const auto doc = LoadXmlPart(package, relsPart);
    if (!doc || !EndsWithRoot(doc->Root(), "Relationships")) return {};
    for (const xmlNode* rel = FirstElementChild(doc->Root()); rel; rel = NextElementSibling(rel)) {
        if (LocalName(rel) == "Relationship" && GetXmlAttribute(rel, "Type") == type)
            return GetXmlAttribute(rel, "Target");
    }
    return {};
}

} // namespace XPS

CXPSFixedPage::CXPSFixedPage(CXPSPackage* package, std::string partName) : m_partName(std::move(partName)) {
    // Has to be a reference, because the result is written back into the package's own table
    // below.
    auto& known = package->PageSizes();
    if (const auto it = known.find(m_partName); it != known.end()) {
        m_width = it->second.width, m_height = it->second.height, m_valid = it->second.valid;
        return;
    }
    ReadSize(package);
    // Failures are stored too, with valid false, so a bad part that is referenced again isn't read
    // a second time.
    known[m_partName] = {m_width, m_height, m_valid};
}

void CXPSFixedPage::ReadSize(CXPSPackage* package) {
    // Every page is sized on open: a short prefix holds the root tag of
    // nearly all of them, the longer one is read only when it was cut.
    for (const uint32_t length : {kShortRootPrefix, kRootPrefix}) {
        CRefPtr<MemoryWork::IMemoryBlock> prefix = package->OpenPart(m_partName, IXPSPartSource::PartKind::Xml, length);
        // A part that can't be opened leaves m_valid false, and the owning document then drops the
        // page.
        if (!prefix || !prefix->IsValid()) return;
        std::map<std::string, std::string> attributes;
        if (XPS::ReadRootAttributes(prefix->GetData(), prefix->GetSize(), attributes) && attributes.count("Width") &&
            attributes.count("Height")) {
            m_width = XPS::ParseNumber(attributes["Width"]);
            m_height = XPS::ParseNumber(attributes["Height"]);
            m_valid = true;
            return;
        }
        // Fewer bytes than asked for means the whole part was already read: a part of 1500 bytes
        // is less than 4096, so the longer prefix would show nothing new.
        if (prefix->GetSize() < length) break;
    }
    // The slow path, for roots the scanner can't read, such as those with single-quoted
    // attributes. Here the root's name decides validity, not the presence of both attributes.
    const auto doc = XPS::LoadXmlPart(*package, m_partName);
    if (!doc || !EndsWithRoot(doc->Root(), "FixedPage")) return;
    m_width = XPS::ParseNumber(XPS::GetXmlAttribute(doc->Root(), "Width"));
    m_height = XPS::ParseNumber(XPS::GetXmlAttribute(doc->Root(), "Height"));
    m_valid = true;
}

// Builds the pages in the order of the PageContent elements. An early return leaves m_loaded
// false, which makes the sequence leave the document out; a document with no usable page still
// counts as loaded.
CXPSFixedDocument::CXPSFixedDocument(CXPSPackage* package, std::string partName) : m_partName(std::move(partName)) {
    const auto doc = XPS::LoadXmlPart(*package, m_partName);
    if (!doc || !EndsWithRoot(doc->Root(), "FixedDocument")) return;
    for (const xmlNode* content = XPS::FirstElementChild(doc->Root()); content;
         content = XPS::NextElementSibling(content)) {
        if (XPS::LocalName(content) != "PageContent") continue;
        const std::string source = XPS::GetXmlAttribute(content, "Source");
        // Link names are gathered first but registered only after the page has proved valid,
        // because only then does it have an index.
        std::vector<std::string> names;
        const xmlNode* targets = XPS::ChildElement(content, "PageContent.LinkTargets");
        for (const xmlNode* t = XPS::FirstElementChild(targets); t; t = XPS::NextElementSibling(t)) {
            const std::string name = XPS::LocalName(t) == "LinkTarget" ? XPS::GetXmlAttribute(t, "Name") : "";
            if (!name.empty()) names.push_back(name);
        }
        if (source.empty()) continue;
        CRefPtr<CXPSFixedPage> page(new CXPSFixedPage(package, XPS::ResolveReference(m_partName, source)));
        // A dropped page takes no index and its names are lost with it. If the second of three
        // pages is invalid, the others get 0 and 1.
        if (!page->IsValid()) continue;
        const int32_t index = int32_t(m_pages.size());
        m_pages.push_back(page);
        // When two pages of a document carry the same name, the later one wins.
        for (const auto& name : names) m_targets[name] = index;
    }
    const size_t slash = m_partName.rfind('/');
    if (slash != std::string::npos) {
        // The relationships of "/Documents/1/FixedDoc.fdoc" are looked for in
        // "/Documents/1/_rels/FixedDoc.fdoc.rels".
        const std::string rels = m_partName.substr(0, slash) + "/_rels/" + m_partName.substr(slash + 1) + ".rels";
        const std::string target = XPS::FindRelationshipTarget(*package, rels, CXPSDocument::kDocumentStructure);
        if (!target.empty()) m_structurePart = XPS::ResolveReference(m_partName, target);
    }
    m_loaded = true;
}

int32_t CXPSFixedDocument::FindLinkTarget(const std::string& name) const {
    const auto it = m_targets.find(name);
    return it == m_targets.end() ? -1 : it->second;
}

// Loads the referenced documents eagerly, so all pages are sized by the time this constructor
// returns.
CXPSFixedDocumentSequence::CXPSFixedDocumentSequence(CXPSPackage* package, std::string partName) {
    const auto doc = XPS::LoadXmlPart(*package, partName);
    if (!doc || !EndsWithRoot(doc->Root(), "FixedDocumentSequence")) return;
    for (const xmlNode* ref = XPS::FirstElementChild(doc->Root()); ref; ref = XPS::NextElementSibling(ref)) {
        if (XPS::LocalName(ref) != "DocumentReference") continue;
        const std::string source = XPS::GetXmlAttribute(ref, "Source");
        if (source.empty()) continue;
        CRefPtr<CXPSFixedDocument> document(new CXPSFixedDocument(package, XPS::ResolveReference(partName, source)));
        if (!document->IsLoaded()) continue;
        // Taken before push_back, so the size equals the position the document is about to get.
        m_index[document->PartName()] = int32_t(m_documents.size());
        m_documents.push_back(document);
    }
    m_loaded = true;
}

int32_t CXPSFixedDocumentSequence::FindDocument(const std::string& partName) const {
    // The query goes through CanonicalPartName because the lookup in m_index is by exact string.
    const auto it = m_index.find(XPS::CanonicalPartName(partName));
    return it == m_index.end() ? -1 : it->second;
}

// An archive that can't be opened is released at once, but when only Load fails the package stays
// available through Package().
bool CXPSDocument::Open(const std::string& path) {
    m_package = CRefPtr<CXPSPackage>(new CXPSPackage);
    if (!m_package->Open(path)) {
        m_package.reset();
        return false;
    }
    return Load();
}

bool CXPSDocument::OpenBlock(MemoryWork::IMemoryBlock* block) {
    m_package = CRefPtr<CXPSPackage>(new CXPSPackage);
    if (!m_package->OpenBlock(block)) {
        m_package.reset();
        return false;
    }
    return Load();
}

// Needs an opened m_package. All earlier results are cleared first, so the same object can open
// another file. The core properties are read before the payload is looked for, so the title and
// the other fields may be filled even when this returns false.
bool CXPSDocument::Load() {
    m_sequence.reset();
    m_pageCounts.clear();
    m_totalPages = 0;
    m_title.clear(), m_creator.clear(), m_subject.clear(), m_keywords.clear();
    m_images.clear();
    // Package relationships are relative to the package root.
    const std::string core = XPS::FindRelationshipTarget(*m_package, "_rels/.rels", kCoreProperties);
    if (!core.empty()) LoadCoreProperties(XPS::ResolveReference("/", core));
    const std::string payload = XPS::FindRelationshipTarget(*m_package, "_rels/.rels", kFixedRepresentation);
    if (payload.empty()) return false;
    m_sequence = CRefPtr<CXPSFixedDocumentSequence>(
        new CXPSFixedDocumentSequence(m_package.get(), XPS::ResolveReference("/", payload)));
    if (!m_sequence->IsLoaded()) {
        m_sequence.reset();
        return false;
    }
    // Summed in 64 bits so that the total can't wrap before the range test below; global page
    // indices are int32_t and must be able to reach every page.
    int64_t total = 0;
    for (const auto& document : m_sequence->Documents()) {
        m_pageCounts.push_back(int32_t(document->Pages().size()));
        total += int64_t(document->Pages().size());
    }
    if (total == 0 || total > INT32_MAX) return false;
    m_totalPages = int32_t(total);
    BuildImageList();
    return true;
}

void CXPSDocument::LoadCoreProperties(const std::string& partName) {
    const auto doc = XPS::LoadXmlPart(*m_package, partName);
    if (!doc) return;
    const xmlNode* root = doc->Root();
    // Both the local name and the namespace must match, otherwise the four fields stay empty as
    // Load left them.
    if (XPS::LocalName(root) != "coreProperties" || !root->ns ||
        std::string_view(reinterpret_cast<const char*>(root->ns->href)) != kCorePropertiesNs)
        return;
    struct Field {
        const char* name;
        const char* ns;
        std::string* value;
    };
    // Keywords live in the core properties namespace, while the other three are Dublin Core
    // elements.
    const Field fields[] = {{"title", kDublinCoreNs, &m_title},
                            {"creator", kDublinCoreNs, &m_creator},
                            {"subject", kDublinCoreNs, &m_subject},
                            {"keywords", kCorePropertiesNs, &m_keywords}};
    for (const Field& field : fields) {
        for (const xmlNode* child = XPS::FirstElementChild(root); child; child = XPS::NextElementSibling(child)) {
            if (XPS::LocalName(child) == field.name && child->ns &&
                std::string_view(reinterpret_cast<const char*>(child->ns->href)) == field.ns) {
                *field.value = XPS::NodeText(child);
                // The first matching child supplies the value and later duplicates are ignored.
                break;
            }
        }
    }
}

// Lists the package entries whose extension a Default element of the content types part declares
// with an "image/" type. Only names are recorded; width and height keep their initial -1.
void CXPSDocument::BuildImageList() {
    // Image extensions, looked up in constant time: a content-types part may
    // list thousands.
    std::unordered_set<std::string> extensions;
    if (const auto doc = XPS::LoadXmlPart(*m_package, "/[Content_Types].xml")) {
        for (const xmlNode* node = XPS::FirstElementChild(doc->Root()); node; node = XPS::NextElementSibling(node)) {
            if (XPS::LocalName(node) != "Default") continue;
            const std::string type = XPS::GetXmlAttribute(node, "ContentType");
            const std::string extension = XPS::GetXmlAttribute(node, "Extension");
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (type.rfind("image/", 0) == 0 && !extension.empty()) extensions.insert(extension);
        }
    }
    if (extensions.empty()) return;
    for (uint32_t i = 0; i < m_package->EntryCount(); ++i) {
        // The extension is taken from the unescaped name, and that same form is what the image
        // record stores.
        const std::string name = XPS::UnescapeUri(m_package->EntryName(i));
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        if (extensions.count(name.substr(dot + 1))) m_images.push_back({name});
    }
}

// Subtracts the page count of each document passed until the index falls inside one. With
// documents of 3 and 5 pages, index 4 becomes 1 and gives the second page of the second document.
// An index past the end runs out of documents and gives null. The pointer is borrowed; the
// document holds the reference.
CXPSFixedPage* CXPSDocument::PageAt(int32_t index) const {
    if (!m_sequence || index < 0) return nullptr;
    for (const auto& document : m_sequence->Documents()) {
        const auto& pages = document->Pages();
        if (size_t(index) < pages.size()) return pages[size_t(index)].get();
        index -= int32_t(pages.size());
    }
    return nullptr;
}

// With a name after "#", the documents are searched in order by name alone and the first one that
// knows it wins. Without one, the text is compared as a page part name. With documents of 3 and 5
// pages, a name on local page 2 of the second gives 3 + 2 = 5.
int32_t CXPSDocument::ResolvePageTarget(const std::string& target) const {
    if (!m_sequence) return -1;
    const size_t hash = target.find('#');
    // Without a "#" the position is npos, and substr then returns the whole target.
    const std::string part = target.substr(0, hash);
    const std::string name = hash == std::string::npos ? std::string() : target.substr(hash + 1);
    int32_t base = 0;
    for (const auto& document : m_sequence->Documents()) {
        if (!name.empty()) {
            const int32_t local = document->FindLinkTarget(name);
            if (local >= 0) return base + local;
        } else {
            const std::string canonical = XPS::CanonicalPartName(part);
            for (size_t i = 0; i < document->Pages().size(); ++i)
                if (document->Pages()[i]->PartName() == canonical) return base + int32_t(i);
        }
        // Advances on every document that had no match, so base is the global index of the next
        // document's first page.
        base += int32_t(document->Pages().size());
    }
    return -1;
}
