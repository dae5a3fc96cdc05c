/*
 * Reads key=value text into a FakeDocument and paints its pages as computed patterns. load checks
 * the file and hands its text to parse, which starts from the default values and replaces a
 * numeric field only when the new value passes its check, so bad input still gives a usable
 * document. render asks pageSize for the page's size in units, scales it and fills the caller's
 * bitmap. No state is kept between calls: all that render needs is in the document and its
 * arguments.
 */
#include "FakeDocument.h"

#include "text/Utf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace orlix::testing {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Parses into 64 bits so that 3000000000 is read and then refused by the range check instead of
// being cut off by the cast. The whole text must be a number: "12x", "+5" and an empty value fail.
// On failure out keeps its old value.
bool toInt(std::string_view s, int32_t lo, int32_t hi, int32_t& out) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// from_chars accepts "nan" and "inf". A NaN would pass both comparisons, so the isfinite test is
// what stops it.
bool toDouble(std::string_view s, double& out) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v <= 0 || v > 1e6) return false;
    out = v;
    return true;
}

// Adds to the set without clearing it, so repeated fail= or throw= lines add up and duplicates
// collapse.
void addWords(std::string_view s, std::set<std::string>& out) {
    std::stringstream words{std::string(s)};
    for (std::string w; std::getline(words, w, ',');) out.insert(std::string(trim(w)));
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text) { return Utf::Utf8ToUtf16(text); }

FakeDocument FakeDocument::parse(std::string_view text) {
    FakeDocument doc;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        int32_t n = 0;
        // A key whose value fails its check falls on through the chain. "pages=-1" even reaches
        // the page branch at the end, where "s" is not an index, so the default stays. When a key
        // is repeated, the last valid line wins.
        if (key == "pages" && toInt(value, 0, 100000, n))
            doc.pages = n;
        else if (key == "width" && toInt(value, 1, 1000000, n))
            doc.width = n;
        else if (key == "height" && toInt(value, 1, 1000000, n))
            doc.height = n;
        else if (key == "dpi" && toDouble(value, doc.hdpi))
            doc.vdpi = doc.hdpi;
        else if (key == "hdpi")
            toDouble(value, doc.hdpi);
        else if (key == "vdpi")
            toDouble(value, doc.vdpi);
        else if (key == "format" && toInt(value, 0, 3, n))
            doc.format = n;
        else if (key == "zoom" && toInt(value, 0, 2, n))
            doc.internalZoom = n;
        else if (key == "title")
            doc.title = utf8ToUtf16(value);
        else if (key == "author")
            doc.author = utf8ToUtf16(value);
        else if (key == "subject")
            doc.subject = utf8ToUtf16(value);
        else if (key == "keywords")
            doc.keywords = utf8ToUtf16(value);
        else if (key == "fail")
            addWords(value, doc.fail);
        else if (key == "throw")
            addWords(value, doc.throws);
        else if (key == "lie_stride" && toInt(value, INT32_MIN, INT32_MAX, n))
            doc.lieStride = n;
        else if (key == "lie_width" && toInt(value, INT32_MIN, INT32_MAX, n))
            doc.lieWidth = n;
        else if (key.starts_with("page") && key.size() > 4) {
            // "page1=300x400" splits into index 1, width 300 and height 400. All three must parse,
            // or no entry is made. The index is not compared with pages, since the pages line may
            // come later.
            int32_t index = 0, w = 0, h = 0;
            const std::size_t x = value.find('x');
            if (toInt(key.substr(4), 0, 100000, index) && x != std::string_view::npos &&
                toInt(value.substr(0, x), 1, 1000000, w) && toInt(value.substr(x + 1), 1, 1000000, h))
                doc.pageSizes[index] = {w, h};
        }
    }
    return doc;
}

std::optional<FakeDocument> FakeDocument::load(const std::string& path) {
    struct stat st {};
    // The file type is checked before opening, because opening a pipe could block.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > kMaxFileSize)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads one byte more than allowed, so a file that grew after stat is still noticed as too
    // large.
    std::string text(kMaxFileSize + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    if (text.size() > kMaxFileSize) return std::nullopt;
    return parse(text);
}

std::pair<int32_t, int32_t> FakeDocument::pageSize(int32_t index) const {
    const auto it = pageSizes.find(index);
    return it != pageSizes.end() ? it->second : std::pair{width, height};
}

bool FakeDocument::render(int32_t index, double zoom, CPageBitmap& out) const {
    if (index < 0 || index >= pages) return false;
    if (!std::isfinite(zoom) || zoom <= 0) zoom = 1;
    const auto [w, h] = pageSize(index);
    // Clamps while the value is still a double: 10 units at zoom 1e9 give 1e10, which does not fit
    // int32_t. A tiny zoom still yields 1 pixel.
    auto side = [&](int32_t units) {
        const double v = std::round(units * zoom);
        return static_cast<int32_t>(std::clamp(v, 1.0, double(kMaxSide)));
    };
    if (!out.allocate(format, side(w), side(h))) return false;
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t* row = out.row(y);
        for (int32_t x = 0; x < out.width; ++x) {
            switch (format) {
            case CPageBitmap::BGRA:
                row[4 * x] = uint8_t(index), row[4 * x + 1] = uint8_t(x), row[4 * x + 2] = uint8_t(y);
                row[4 * x + 3] = 255;
                break;
            case CPageBitmap::BGR:
                row[3 * x] = uint8_t(index), row[3 * x + 1] = uint8_t(x), row[3 * x + 2] = uint8_t(y);
                break;
            case CPageBitmap::Grey:
                row[x] = uint8_t(index + x + y);
                break;
            // Kind 3 lands here, with one byte of 0 or 1 per pixel.
            default:
                row[x] = uint8_t((index + x + y) % 2);
                break;
            }
        }
    }
    return true;
}

} // namespace orlix::testing
