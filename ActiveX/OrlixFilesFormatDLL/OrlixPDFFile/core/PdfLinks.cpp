/*
 * Turns the link annotations of a page into clickable rectangles and works out where each one
 * leads. CPageLinkCache builds a CPageLinks per page on demand, and its constructor converts the
 * rectangles through the page's default transformation. A hit test yields an entry index, and
 * Resolve then fills that entry's target according to its action type. Internal targets become
 * page and point, while remote files, launches and URIs become text through the PdfLinkText
 * helpers. Entries point at actions owned by the page's link list, so they live no longer than
 * their CPageLinks.
 */
#include "core/PdfLinks.h"

#include "core/PdfOutline.h"
#include "core/PdfText.h"
#include "text/PageText.h"
#include "text/Utf.h"

#include <Annot.h>
#include <Link.h>
#include <PDFDoc.h>
#include <Page.h>
#include <UTF.h>
#include <goo/GooString.h>
#include <goo/gmem.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace PdfLinkText {

// The colon must come before any character a scheme cannot hold: "mailto:x" passes, "docs/a:b"
// fails at the slash, and "readme" fails for want of a colon. The casts keep bytes above 127 from
// reaching the ctype functions as negative values.
bool HasScheme(std::string_view uri) {
    if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
    for (size_t i = 1; i < uri.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// "a%20b" gives 2 << 4 | 0 = 32, a space, and "%4G" gives 4 << 4 | 0 = 64. A trailing "%4" is
// dropped.
std::string PercentDecode(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3) break;
        out += char(hex(text[i + 1]) << 4 | hex(text[i + 2]));
        // Together with the loop's own step this passes the '%' and both digits.
        i += 2;
    }
    return out;
}

std::u16string BytesToUtf16(std::string_view bytes) {
    // UTF-8 is tested first because the ANSI reading has no comparable check: a lone byte 0xE9 is
    // not valid UTF-8 and so falls through to it.
    if (Utf::IsValidUtf8(bytes)) return Utf::Utf8ToUtf16(bytes);
    return PdfText::AnsiToUtf16(bytes);
}

std::u16string PdfStringToUtf16(std::string_view bytes) {
    Unicode* points = nullptr;
    const int count = TextStringToUCS4(std::string(bytes), &points);
    std::u16string out = PdfText::CodePointsToUtf16(points, count);
    // The engine allocates the code point array and leaves it to the caller, to be released with
    // its own gfree.
    gfree(points);
    return out;
}

// "../b.pdf" in a document at /docs/x/a.pdf becomes /docs/b.pdf. Only the text is worked on: the
// file need not exist and symbolic links are not followed. If documentPath is itself relative, so
// is the result.
std::u16string MakeAbsolute(const std::u16string& name, const std::u16string& documentPath) {
    namespace fs = std::filesystem;
    fs::path path(Utf::Utf16ToUtf8(name));
    if (path.is_relative()) path = fs::path(Utf::Utf16ToUtf8(documentPath)).parent_path() / path;
    return Utf::Utf8ToUtf16(path.lexically_normal().string());
}

std::u16string UriTarget(std::string_view uri, const std::u16string& documentPath) {
    if (HasScheme(uri)) return BytesToUtf16(uri);
    const std::string decoded = PercentDecode(uri);
    // Tested on the decoded text, so an escaped '@' counts too. A colon or slash marks a path even
    // when the text holds an '@'.
    if (decoded.find_first_of(":\\/") == std::string::npos && decoded.find('@') != std::string::npos)
        return u"mailto:" + BytesToUtf16(decoded);
    return MakeAbsolute(BytesToUtf16(decoded), documentPath);
}

} // namespace PdfLinkText

namespace PdfLinks {

// Takes an index from 0, while the engine counts pages from 1. On false ctm is left unset and must
// not be read.
bool PageTransform(PDFDoc* doc, int32_t index, double ctm[6]) {
    if (!doc || index < 0 || index >= doc->getNumPages()) return false;
    Page* page = doc->getPage(index + 1);
    if (!page) return false;
    page->getDefaultCTM(ctm, 72, 72, 0, false, true);
    return true;
}

SPdfDestPoint Locate(PDFDoc* doc, const LinkDest& dest, bool withKind) {
    SPdfDestPoint out;
    // A page reference has to be looked up in the document. A result of 0 becomes index -1 below,
    // which PageTransform rejects, so out keeps page -1.
    const int number = dest.isPageRef() ? doc->findPage(dest.getPageRef()) : dest.getPageNum();
    double c[6];
    if (!PageTransform(doc, number - 1, c)) return out;
    out.page = number - 1;
    double x = dest.getLeft(), y = dest.getTop();
    // FitH gives only a top and FitV only a left, so the other coordinate is set to 0 in PDF space
    // before the transformation.
    if (withKind) {
        switch (dest.getKind()) {
        case destXYZ:
        case destFitR:
            break;
        case destFitH:
        case destFitBH:
            x = 0;
            break;
        case destFitV:
        case destFitBV:
            y = 0;
            break;
        default:
            return out; // Fit, FitB: the page's corner, not transformed
        }
    }
    // On an upright page 792 points high the matrix is 1 0 0 -1 0 792, so the point (72, 700)
    // becomes (72, 92), measured from the top.
    out.x = ClampToInt32(x * c[0] + y * c[2] + c[4]);
    out.y = ClampToInt32(x * c[1] + y * c[3] + c[5]);
    return out;
}

} // namespace PdfLinks

// ---------------------------------------------------------------- one page

namespace {

// A null action counts as an unknown kind and gives kLinkOther, which the constructor leaves out.
int32_t TypeOf(const LinkAction* action) {
    switch (action ? action->getKind() : actionUnknown) {
    case actionGoTo:
        return kLinkGoTo;
    case actionGoToR:
        return kLinkGoToRemote;
    case actionLaunch:
        return kLinkLaunch;
    case actionURI:
        return kLinkUri;
    default:
        return kLinkOther;
    }
}

// Digits and the minus sign are ASCII, so each char can be widened directly.
std::u16string Number(int32_t value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

} // namespace

// An invalid page or one without links leaves the list empty, and the other methods then answer as
// for a bad index.
CPageLinks::CPageLinks(PDFDoc* doc, std::u16string documentPath, int32_t index)
    : m_doc(doc), m_path(std::move(documentPath)) {
    double c[6];
    if (!PdfLinks::PageTransform(doc, index, c)) return;
    m_links = doc->getLinks(index + 1);
    if (!m_links) return;
    for (AnnotLink* link : m_links->getLinks()) {
        // Skipped links get no entry, so entry indices may differ from positions in the engine's
        // list.
        if (!link || TypeOf(link->getAction()) == kLinkOther) continue;
        double x1, y1, x2, y2;
        link->getRect(&x1, &y1, &x2, &y2);
        SPdfLinkEntry entry;
        // Both corners are converted and then sorted, because the y flip and page rotation can
        // swap them: y values 700 and 720 on a 792 point page become 92 and 72, so top is 72.
        const int32_t ax = ClampToInt32(x1 * c[0] + y1 * c[2] + c[4]), ay = ClampToInt32(x1 * c[1] + y1 * c[3] + c[5]);
        const int32_t bx = ClampToInt32(x2 * c[0] + y2 * c[2] + c[4]), by = ClampToInt32(x2 * c[1] + y2 * c[3] + c[5]);
        entry.left = std::min(ax, bx);
        entry.right = std::max(ax, bx);
        entry.top = std::min(ay, by);
        entry.bottom = std::max(ay, by);
        entry.action = link->getAction();
        m_entries.push_back(std::move(entry));
    }
}

// Defined here, where Links is a complete type; the header only declares it and unique_ptr could
// not delete it there.
CPageLinks::~CPageLinks() = default;

// Where links overlap, the one earlier in the engine's list wins.
int32_t CPageLinks::HitTest(int32_t x, int32_t y) const {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SPdfLinkEntry& e = m_entries[i];
        if (e.left <= x && x <= e.right && e.top <= y && y <= e.bottom) return int32_t(i);
    }
    return -1;
}

int32_t CPageLinks::Type(int32_t entry) const {
    return entry >= 0 && size_t(entry) < m_entries.size() ? TypeOf(m_entries[size_t(entry)].action) : kLinkOther;
}

bool CPageLinks::Resolve(int32_t index) {
    if (index < 0 || size_t(index) >= m_entries.size()) return false;
    SPdfLinkEntry& entry = m_entries[size_t(index)];
    // Non-empty text is the sign of a finished entry. A failed one keeps its text empty and is
    // tried again on the next call.
    if (!entry.destText.empty()) return true;
    entry.destPage = -1;
    switch (TypeOf(entry.action)) {
    case kLinkGoTo:
        return ResolveGoTo(entry);
    case kLinkGoToRemote:
        return ResolveRemote(entry);
    case kLinkLaunch: {
        const GooString* file = static_cast<const LinkLaunch*>(entry.action)->getFileName();
        if (file) entry.destText = PdfLinkText::PdfStringToUtf16(file->toStr());
        return !entry.destText.empty();
    }
    case kLinkUri:
        entry.destText = PdfLinkText::UriTarget(static_cast<const LinkURI*>(entry.action)->getURI(), m_path);
        return !entry.destText.empty();
    default:
        return false;
    }
}

bool CPageLinks::ResolveGoTo(SPdfLinkEntry& entry) {
    const auto* action = static_cast<const LinkGoTo*>(entry.action);
    // Owns a destination looked up by name; it must stay in scope as long as dest is used.
    std::unique_ptr<LinkDest> found;
    const LinkDest* dest = action->getDest();
    if (!dest && action->getNamedDest()) {
        found = PdfOutline::FindDest(m_doc, action->getNamedDest()->toStr());
        dest = found.get();
    }
    if (!dest || !dest->isOk()) return false;
    const SPdfDestPoint point = PdfLinks::Locate(m_doc, *dest, true);
    if (point.page < 0) return false;
    entry.destPage = point.page;
    entry.destX = point.x;
    entry.destY = point.y;
    // Page index 2 with the point (72, 92) reads "2|72|92".
    entry.destText = Number(point.page) + u"|" + Number(point.x) + u"|" + Number(point.y);
    return true;
}

bool CPageLinks::ResolveRemote(SPdfLinkEntry& entry) {
    const auto* action = static_cast<const LinkGoToR*>(entry.action);
    if (!action->getFileName() || action->getFileName()->toStr().empty()) return false;
    const std::u16string file =
        PdfLinkText::MakeAbsolute(PdfLinkText::PdfStringToUtf16(action->getFileName()->toStr()), m_path);
    // A name can be looked up only in the target file, so it is passed on as text and destPage
    // stays -1.
    if (const GooString* name = action->getNamedDest()) {
        entry.destText = file + u"|" + PdfLinkText::BytesToUtf16(name->toStr());
        return true;
    }
    const LinkDest* dest = action->getDest();
    // A page reference names an object inside the other file and cannot be turned into a number
    // here. A page number can: page 3 is stored as index 2.
    if (!dest || !dest->isOk() || dest->isPageRef()) return false;
    entry.destPage = dest->getPageNum() - 1;
    entry.destText = file + u"|" + Number(entry.destPage);
    return true;
}

// ---------------------------------------------------------------- cache

void CPageLinkCache::Bind(PDFDoc* doc, const std::u16string& path) {
    // For the same document the call changes nothing, the path included. Otherwise cached pages go
    // first, as they hold pointers into the old document.
    if (doc == m_doc) return;
    m_pages.Clear();
    m_doc = doc;
    m_path = doc ? path : std::u16string();
}

CPageLinks* CPageLinkCache::Get(int32_t index) {
    if (!m_doc || index < 0 || index >= m_doc->getNumPages()) return nullptr;
    // The index is checked before the slot is requested. An empty slot means the page was not
    // built yet or has been dropped, and it is built again.
    std::unique_ptr<CPageLinks>& slot = m_pages.At(size_t(index));
    if (!slot) slot = std::make_unique<CPageLinks>(m_doc, m_path, index);
    CPageLinks* links = slot.get();
    m_pages.Touch(size_t(index));
    return links;
}
