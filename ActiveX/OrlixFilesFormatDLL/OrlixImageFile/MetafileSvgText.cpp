/*
 * Rewrites an SVG string in one forward pass, replacing text elements with paths. outlineSvgText
 * copies what lies between the elements unchanged, parses each start tag into a map of unescaped
 * attributes, gathers the content as UTF-8, and has CFonts and appendOutlines turn it into path
 * data. The remaining attributes are escaped again and written on the path. The position pos
 * separates what is already handled from what is still to be copied, and the budget is drawn down
 * across elements.
 */
#include "MetafileParts.h"

#include "text/Utf.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Metafile {

namespace {

// Turns the five named entities and numeric references into UTF-8: "&#xE9;" becomes the bytes C3
// A9. An ampersand that starts no known entity is copied as it stands, and the characters after it
// follow as plain text.
std::string unescapeXml(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t end = s.find(';', i);
        // No semicolon within ten characters means a bare ampersand, not an entity.
        if (end == std::string::npos || end - i > 10) {
            out += s[i];
            continue;
        }
        const std::string name = s.substr(i + 1, end - i - 1);
        char32_t c = 0;
        if (name == "amp")
            c = '&';
        else if (name == "lt")
            c = '<';
        else if (name == "gt")
            c = '>';
        else if (name == "quot")
            c = '"';
        else if (name == "apos")
            c = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            c = char32_t(name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                        : std::strtoul(name.c_str() + 1, nullptr, 10));
            // Zero, surrogates and values past Unicode's end become the replacement character,
            // which also keeps c == 0 free to mean an unknown name below.
            if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        }
        if (c == 0) {
            out += s[i];
            continue;
        }
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        else
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)),
                out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        i = end;
    }
    return out;
}

// Values are written between double quotes, so that quote must be escaped, while apostrophes and
// '>' may stand.
std::string escapeXml(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The text content of a <text> element: character data and CDATA sections,
// with any inner markup left out.
std::string textContent(const std::string& inner) {
    std::string out;
    for (size_t i = 0; i < inner.size();) {
        // Tested before the plain '<' case, which would swallow the section as a tag. Its
        // characters are literal, so they are not unescaped; an unterminated section runs to the
        // end.
        if (inner.compare(i, 9, "<![CDATA[") == 0) {
            size_t end = inner.find("]]>", i + 9);
            if (end == std::string::npos) end = inner.size();
            out += inner.substr(i + 9, end - i - 9);
            i = end + 3;
        } else if (inner[i] == '<') {
            const size_t end = inner.find('>', i);
            i = end == std::string::npos ? inner.size() : end + 1;
        } else {
            // Character data up to the next markup: "a &amp; <tspan>b</tspan>" yields "a & b" over
            // the passes.
            const size_t end = std::min(inner.find('<', i), inner.size());
            out += unescapeXml(inner.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

// Ignores what follows the number: "12px" gives 12 and the list "10 20" gives 10. Missing,
// unparsable or infinite values give 0.
double leadingNumber(const std::string& s) {
    const double v = std::strtod(s.c_str(), nullptr);
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

void outlineSvgText(std::string& svg, CFonts& fonts, size_t& budget) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t start = svg.find("<text", pos);
        // The character after "<text" must end the name, or elements such as textPath would match
        // too.
        while (start != std::string::npos && start + 5 < svg.size() && !std::isspace(uint8_t(svg[start + 5])) &&
               svg[start + 5] != '>' && svg[start + 5] != '/')
            start = svg.find("<text", start + 5);
        if (start == std::string::npos) break;
        out.append(svg, pos, start - pos);
        std::map<std::string, std::string> attributes;
        size_t i = start + 5;
        while (i < svg.size() && svg[i] != '>' && svg[i] != '/') {
            if (std::isspace(uint8_t(svg[i]))) {
                ++i;
                continue;
            }
            const size_t nameStart = i;
            while (i < svg.size() && !std::isspace(uint8_t(svg[i])) && svg[i] != '=' && svg[i] != '>' && svg[i] != '/')
                ++i;
            const std::string name = svg.substr(nameStart, i - nameStart);
            while (i < svg.size() && std::isspace(uint8_t(svg[i]))) ++i;
            // A name without a value is dropped.
            if (i >= svg.size() || svg[i] != '=') continue;
            ++i;
            while (i < svg.size() && std::isspace(uint8_t(svg[i]))) ++i;
            if (i >= svg.size() || (svg[i] != '"' && svg[i] != '\'')) break;
            const char quote = svg[i];
            const size_t valueEnd = svg.find(quote, i + 1);
            if (valueEnd == std::string::npos) {
                i = svg.size();
                break;
            }
            attributes[name] = unescapeXml(svg.substr(i + 1, valueEnd - i - 1));
            i = valueEnd + 1;
        }
        // Each branch moves pos past the whole element, so it leaves the output even when no path
        // can be drawn for it. An unclosed element takes the rest of the document.
        std::string content;
        if (i < svg.size() && svg[i] == '/') {
            const size_t end = svg.find('>', i);
            pos = end == std::string::npos ? svg.size() : end + 1;
        } else if (i < svg.size()) {
            const size_t close = svg.find("</text>", i);
            const size_t end = close == std::string::npos ? svg.size() : close;
            content = textContent(svg.substr(i + 1, end - i - 1));
            pos = close == std::string::npos ? svg.size() : close + 7;
        } else {
            pos = svg.size();
        }

        // Only the first family of a list is asked for, without its quotes. Looking up with []
        // adds missing keys as empty entries; the keys read this way are all ones the output loop
        // skips, so no empty attributes are written.
        std::string family = attributes["font-family"];
        family = family.substr(0, family.find(','));
        std::erase_if(family, [](char c) { return c == '\'' || c == '"'; });
        const std::string& weightText = attributes["font-weight"];
        // "600" gives 600; words other than "bold", or no weight, give 400.
        const int weight = weightText == "bold" ? 700
                           : std::isdigit(uint8_t(weightText.empty() ? 'x' : weightText[0]))
                               ? std::atoi(weightText.c_str())
                               : 400;
        const std::string& style = attributes["font-style"];
        const bool italic = style == "italic" || style == "oblique";
        STextPlacement at;
        at.size = leadingNumber(attributes["font-size"]);
        at.x = leadingNumber(attributes["x"]);
        at.y = leadingNumber(attributes["y"]);
        const std::u32string text = Utf::Utf8ToUtf32(content);
        // A null face is enough to skip the element: appendOutlines then leaves d empty.
        FT_Face face = text.empty() || !(at.size > 0) ? nullptr : fonts.match(family, weight, italic);
        const std::string& anchor = attributes["text-anchor"];
        // Paths have no anchor, so the start is shifted instead: text 40 wide at x = 100 starts at
        // 80 for "middle" and at 60 for "end".
        if (face && (anchor == "middle" || anchor == "end"))
            at.x -= textAdvance(face, text, at.size) * (anchor == "middle" ? 0.5 : 1.0);
        std::string d;
        appendOutlines(face, text, at, d, budget);
        if (!d.empty()) {
            out += "<path d=\"" + d + "\"";
            // Tested with count, since [] would create an empty fill.
            if (!attributes.count("fill")) out += " fill=\"#000000\"";
            for (const auto& [name, value] : attributes) {
                // Font and position attributes are already worked into the path data; applying x
                // and y again has no meaning on a path.
                if (name.starts_with("font") || name.starts_with("text") || name == "x" || name == "y" ||
                    name == "dx" || name == "dy" || name == "style" || name == "lengthAdjust" || name == "xml:space")
                    continue;
                out += " " + name + "=\"" + escapeXml(value) + "\"";
            }
            out += "/>";
        }
    }
    out.append(svg, pos, std::string::npos);
    svg.swap(out);
}

} // namespace Metafile
