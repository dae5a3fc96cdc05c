// Link areas of PDF pages and their targets: rectangles converted once per
// page (most recently used pages kept), targets worked out on first demand
// and kept as destination text.
#pragma once

#include "core/PdfPageMru.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PDFDoc;
class Links;
class LinkAction;
class LinkDest;

namespace PdfLinkText {
// A scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool HasScheme(std::string_view uri);
// %XX escapes to bytes; a non-hex digit counts as 0; a '%' with fewer than
// two characters after it ends the text.
std::string PercentDecode(std::string_view text);
// Bytes to UTF-16: UTF-8 when well formed, else the ANSI code page.
std::u16string BytesToUtf16(std::string_view bytes);
// A PDF text string (UTF-16BE or UTF-8 with their marks, else
// PDFDocEncoding) to UTF-16.
std::u16string PdfStringToUtf16(std::string_view bytes);
// Absolute paths stay; relative ones are joined to the document's folder.
// Both are normalised lexically.
std::u16string MakeAbsolute(const std::u16string& name, const std::u16string& documentPath);
// The text of a URI target: with a scheme verbatim; else decoded, then a
// bare mail address gets "mailto:" and anything else becomes a path.
std::u16string UriTarget(std::string_view uri, const std::u16string& documentPath);
} // namespace PdfLinkText

enum EPdfLinkType : int32_t { kLinkOther = 0, kLinkGoTo = 1, kLinkGoToRemote = 2, kLinkLaunch = 3, kLinkUri = 4 };

struct SPdfLinkEntry {
    int32_t left = 0, top = 0, right = 0, bottom = 0; // page units, y down
    const LinkAction* action = nullptr;               // owned by the page's link list
    int32_t destPage = -2;                            // -2 not worked out, -1 none
    int32_t destX = 0, destY = 0;
    std::u16string destText;
};

// Where a destination leads: page index and the point in page units.
struct SPdfDestPoint {
    int32_t page = -1;
    int32_t x = 0, y = 0;
};

namespace PdfLinks {
// The page's default transformation: 72 dpi, crop box, its own rotation,
// y down. False when index is not a page.
bool PageTransform(PDFDoc* doc, int32_t index, double ctm[6]);
// The page a destination names (-1 when none) and its point by kind;
// withKind false takes (left, top) whatever the kind.
SPdfDestPoint Locate(PDFDoc* doc, const LinkDest& dest, bool withKind);
} // namespace PdfLinks

class CPageLinks {
public:
    CPageLinks(PDFDoc* doc, std::u16string documentPath, int32_t index);
    ~CPageLinks();

    const std::vector<SPdfLinkEntry>& Entries() const { return m_entries; }
    // First entry containing the point (edges inclusive), or -1.
    int32_t HitTest(int32_t x, int32_t y) const;
    int32_t Type(int32_t entry) const;
    // Works the entry's target out unless done; false when it cannot be.
    bool Resolve(int32_t entry);
    const SPdfLinkEntry& Entry(int32_t entry) const { return m_entries[size_t(entry)]; }

private:
    bool ResolveGoTo(SPdfLinkEntry& entry);
    bool ResolveRemote(SPdfLinkEntry& entry);

    PDFDoc* m_doc;
    std::u16string m_path;
    std::unique_ptr<Links> m_links;
    std::vector<SPdfLinkEntry> m_entries;
};

class CPageLinkCache {
public:
    void Bind(PDFDoc* doc, const std::u16string& path);
    // The page's links (built on first use), or nullptr without a document or
    // for an index outside it. Valid until the next call.
    CPageLinks* Get(int32_t index);
    bool IsCached(int32_t index) const { return index >= 0 && m_pages.IsCached(size_t(index)); }
    PDFDoc* Doc() const { return m_doc; }

private:
    PDFDoc* m_doc = nullptr;
    std::u16string m_path;
    CPageMru<std::unique_ptr<CPageLinks>> m_pages;
};
