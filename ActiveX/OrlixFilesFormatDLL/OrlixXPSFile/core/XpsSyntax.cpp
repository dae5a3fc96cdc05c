/*
 * Turns the text of XPS attributes into numbers, points, matrices, colors, enum values and part
 * names. ScanNumber is the base of the floating-point side: ParseNumber wraps it, and the list
 * parsers cut their text at commas and pass each piece on. The parsers raise no errors; bad input
 * becomes zero, a default value or an empty optional. Part names take a separate path, from
 * UnescapeUri through ResolvePartUri to an absolute name with single slashes. The functions share
 * no state, so they can be called in any order.
 */
#include "XpsSyntax.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace XPS {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The run-time's white space for numbers: space and \t\n\v\f\r.
bool IsNumberSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Empty pieces vanish, so "a,,b" gives two pieces and callers that check the count do not notice a
// doubled comma. The pieces are views into text, which must outlive them.
std::vector<std::string_view> SplitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One scRGB channel: value · 255 truncated, low 8 bits, without undefined
// conversions for huge values.
uint32_t ScChannel(float value) {
    double scaled = std::trunc(double(value) * 255.0);
    // Limited before the conversion, then cut to a byte: 0.5 gives 127.5 and so 127, while 1.5
    // gives 382, whose low byte is 126. Values above 1 therefore wrap rather than saturate.
    if (scaled > 2147483647.0) scaled = 2147483647.0;
    if (scaled < -2147483648.0) scaled = -2147483648.0;
    return uint32_t(int64_t(scaled)) & 0xFFu;
}

} // namespace

// Returns how many characters the number took, or 0 with out at zero when there is none. Leading
// white space is not skipped here. When given, outOfRange tells a number too large for a float
// from text that is no number.
size_t ScanNumber(std::string_view text, float& out, bool* outOfRange) {
    out = 0.0f;
    if (outOfRange) *outOfRange = false;
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0, fraction = 0;
    // The digits as one integer, exact while there are at most 15 of them.
    int64_t mantissa = 0;
    // Digits past the eighteenth are counted but not added, which keeps the mantissa within 64
    // bits; such long numbers are read again by from_chars below.
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits)
        if (digits < 18) mantissa = mantissa * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && IsDigit(text[i]); ++i, ++digits, ++fraction)
            if (digits < 18) mantissa = mantissa * 10 + (text[i] - '0');
    }
    if (digits == 0) return 0;
    const size_t mantissaEnd = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // The exponent belongs to the number only if a digit follows. In "2em" the scan stops
        // after "2" and returns 1.
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) ++j;
            i = j;
        }
    }
    std::string_view number = text.substr(0, i);
    // Plain decimals of up to 15 digits are exact as a double over a power
    // of ten, so one division rounds them as from_chars does, far faster.
    if (digits <= 15 && i == mantissaEnd) {
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // "12.50" has mantissa 1250 and two fraction digits, so 1250 / 100 gives 12.5. The
        // fraction count never exceeds the digit count, here at most 15, which keeps the index
        // inside the table.
        const double value = double(mantissa) / kPowers[fraction];
        out = float(number.front() == '-' ? -value : value);
        return i;
    }
    // from_chars takes no leading '+'.
    if (number.front() == '+') number.remove_prefix(1);
    double value = 0.0;
    const auto result =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range &&
        (number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos))
        return i; // underflow reads as 0
    // The float limit is checked on the double, since converting a larger value to float is
    // undefined. Thus "1e39", fine as a double, is refused just like "1e400", and both set
    // outOfRange.
    if (result.ec != std::errc() || !std::isfinite(value) ||
        std::fabs(value) > double(std::numeric_limits<float>::max())) {
        if (outOfRange) *outOfRange = result.ec == std::errc::result_out_of_range || result.ec == std::errc();
        return 0;
    }
    out = float(value);
    return i;
}

// Text after the number is ignored and text without a number gives 0, so " 12px" reads as 12 and
// "abc" as 0.
float ParseNumber(std::string_view text) {
    while (!text.empty() && IsNumberSpace(text.front())) text.remove_prefix(1);
    float value = 0.0f;
    ScanNumber(text, value);
    return value;
}

int32_t ParseInteger(std::string_view text) {
    while (!text.empty() && IsNumberSpace(text.front())) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) break;
        value = value * 10 + (c - '0');
        // Holding the value at 2^32 keeps long digit strings from overflowing while staying beyond
        // the int32 range, so the limits below still apply: "99999999999" ends as 2147483647.
        if (value > int64_t(1) << 32) value = int64_t(1) << 32;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

bool ParseBool(std::string_view text) { return text == "true"; }

// Splits at the first comma; without one the result is (0, 0). In "1,2,3" the second number is
// read from "2,3" and gives 2.
QPointF ParsePoint(std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return {};
    return QPointF(ParseNumber(TrimSpaces(text.substr(0, comma))), ParseNumber(TrimSpaces(text.substr(comma + 1))));
}

// Anything but four nonempty pieces gives a null rectangle. Width and height are taken as written,
// even when negative.
QRectF ParseRect(std::string_view text) {
    const auto pieces = SplitNonEmpty(text, ',');
    if (pieces.size() != 4) return {};
    return QRectF(ParseNumber(TrimSpaces(pieces[0])), ParseNumber(TrimSpaces(pieces[1])),
                  ParseNumber(TrimSpaces(pieces[2])), ParseNumber(TrimSpaces(pieces[3])));
}

// Only the number of pieces decides about failure; a piece that is no number counts as 0.
// "1,0,0,1,10,20" moves by 10 and 20, as the last two values are the offsets.
std::optional<QTransform> ParseMatrix(std::string_view text) {
    const auto pieces = SplitNonEmpty(text, ',');
    if (pieces.size() != 6) return std::nullopt;
    float m[6];
    for (int i = 0; i < 6; ++i) m[i] = ParseNumber(pieces[size_t(i)]);
    return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Everything below 0.004, negative values and unreadable text included, becomes fully transparent.
float ParseOpacity(std::string_view text) {
    float value = ParseNumber(text);
    if (value > 1.0f) value = 1.0f;
    if (value < 0.004f) value = 0.0f;
    return value;
}

// The result is packed as alpha, red, green, blue from the high byte down. For example
// "sc#1,0.5,0,0" gives 0xFF7F0000.
uint32_t ParseColor(std::string_view text) {
    if (text.empty()) return 0;
    if (text.substr(0, 3) == "sc#") {
        const std::string_view rest = text.substr(3);
        if (rest.find(',') == std::string_view::npos) return 0;
        std::vector<float> values;
        for (std::string_view piece : SplitNonEmpty(rest, ',')) values.push_back(ParseNumber(TrimSpaces(piece)));
        float a = 1.0f, r = 0.0f, g = 0.0f, b = 0.0f;
        // Alpha comes first only when there are four values or more; extra ones are ignored. With
        // three or two it stays 1 and missing channels stay 0.
        if (values.size() >= 4) {
            a = values[0], r = values[1], g = values[2], b = values[3];
        } else if (values.size() == 3) {
            r = values[0], g = values[1], b = values[2];
        } else if (values.size() == 2) {
            r = values[0], g = values[1];
        } else {
            return 0;
        }
        return ScChannel(a) << 24 | ScChannel(r) << 16 | ScChannel(g) << 8 | ScChannel(b);
    }
    if (text.front() == '#') {
        const std::string_view digits = text.substr(1, 8);
        uint32_t value = 0;
        for (char c : digits) {
            const int v = HexValue(c);
            if (v < 0) break;
            value = value << 4 | uint32_t(v);
        }
        // The length of the text, not the count of valid digits, decides whether alpha is present.
        // "#336699" becomes the opaque 0xFF336699, while "#80FF0000" keeps its alpha of 0x80.
        return digits.size() > 6 ? value : (value | 0xFF000000u);
    }
    // Names (and ContextColor profiles) are no numbers and give 0.
    return uint32_t(ParseInteger(text));
}

// Names must match exactly, including case. As in the enum parsers below, an unknown or empty name
// gives the default.
TileMode ParseTileMode(std::string_view text) {
    static constexpr std::pair<std::string_view, TileMode> kTable[] = {{"None", TileMode::None},
                                                                       {"Tile", TileMode::Tile},
                                                                       {"FlipX", TileMode::FlipX},
                                                                       {"FlipY", TileMode::FlipY},
                                                                       {"FlipXY", TileMode::FlipXY}};
    for (const auto& [name, mode] : kTable)
        if (text == name) return mode;
    return TileMode::None;
}

SpreadMethod ParseSpreadMethod(std::string_view text) {
    if (text == "Reflect") return SpreadMethod::Reflect;
    if (text == "Repeat") return SpreadMethod::Repeat;
    return SpreadMethod::Pad;
}

LineCap ParseLineCap(std::string_view text) {
    static constexpr std::pair<std::string_view, LineCap> kTable[] = {{"Flat", LineCap::Flat},
                                                                      {"Square", LineCap::Square},
                                                                      {"Round", LineCap::Round},
                                                                      {"Triangle", LineCap::Triangle}};
    for (const auto& [name, cap] : kTable)
        if (text == name) return cap;
    return LineCap::Flat;
}

// Dashes have no square cap here: Square becomes Flat, and the other caps pass through unchanged.
LineCap ParseDashCap(std::string_view text) {
    const LineCap cap = ParseLineCap(text);
    return cap == LineCap::Square ? LineCap::Flat : cap;
}

LineJoin ParseLineJoin(std::string_view text) {
    if (text == "Bevel") return LineJoin::Bevel;
    if (text == "Round") return LineJoin::Round;
    return LineJoin::Miter;
}

bool IsNonZeroFillRule(std::string_view text) { return text == "NonZero"; }

// Decodes in one pass, so "%2541" becomes "%41" and is not decoded again. A percent sign without
// two hex digits after it is kept as it is.
std::string UnescapeUri(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (text.size() < 3) return std::string(text);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // Escapes are the bytes of UTF-8 text, as in the stored item names.
            out.push_back(char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 3;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

// Gives one leading slash, single separators and no trailing slash: "a//b/" becomes "/a/b". Dot
// segments are left alone here, unlike in ResolvePartUri.
std::string CanonicalPartName(std::string_view name) {
    std::string out;
    for (std::string_view segment : SplitNonEmpty(name, '/')) {
        out.push_back('/');
        out.append(segment);
    }
    return out.empty() ? std::string("/") : out;
}

// A reference starting with a slash ignores the referring part; any other starts in that part's
// folder. From "/Docs/1/Pages/1.fpage", the reference "../Res/a.png" gives "/Docs/1/Res/a.png".
std::string ResolvePartUri(std::string_view referringPart, std::string_view reference) {
    std::string path;
    if (reference.empty() || reference.front() != '/') {
        path.assign(referringPart);
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    }
    path.append(reference);
    // "." segments stay where they are and ".." drops the folder before it,
    // wherever they stand; the root folder is never left.
    std::vector<std::string_view> segments;
    // The segments are views into path, so path must not change until the result is put together.
    for (std::string_view segment : SplitNonEmpty(path, '/')) {
        if (segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string out;
    for (std::string_view segment : segments) {
        out.push_back('/');
        out.append(segment);
    }
    return out.empty() ? std::string("/") : out;
}

// Unescaping comes first, so an escaped slash or dot counts as a real one when the path is split.
std::string ResolveReference(std::string_view referringPart, std::string_view reference) {
    return ResolvePartUri(referringPart, UnescapeUri(reference));
}

// Two answers are given: isReference tells callers not to read the text as a plain value, and the
// result holds the key. A reference without a closing brace sets the flag but has no key, which
// the resolvers treat as a missing resource.
std::optional<std::string> StaticResourceKey(std::string_view text, bool& isReference) {
    static constexpr std::string_view kPrefix = "{StaticResource ";
    isReference = text.substr(0, kPrefix.size()) == kPrefix;
    if (!isReference) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    const size_t close = text.find('}');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(0, close));
}

// QPainterPath drops a line to the point it already stands on, so a figure made of such a line
// alone would vanish, and with it the dot its caps can draw.
void LineToKeepingDots(QPainterPath& path, QPointF point) {
    const int n = path.elementCount();
    if (n > 0 && path.elementAt(n - 1).isMoveTo() && QPointF(path.elementAt(n - 1)) == point) {
        // The step grows with x, because a fixed tiny one would be lost in rounding at large
        // coordinates: at x = 5000 it is 0.000005.
        const double step = std::max(1.0, std::abs(point.x())) * 1e-9;
        path.lineTo(point.x() + step, point.y());
        return;
    }
    path.lineTo(point);
}

} // namespace XPS
