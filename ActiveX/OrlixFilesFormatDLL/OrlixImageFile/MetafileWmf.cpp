#include "MetafileParts.h"

#include <libwmf/api.h>
#include <libwmf/font.h>
#include <libwmf/macro.h>
#include <libwmf/svg.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace Metafile {

std::string hexColour(const wmfRGB& rgb) { return hexColour(rgb.r, rgb.g, rgb.b); }

namespace {

// The WMF header and the framing of every record, checked before libwmf
// sees the file: it sizes its record buffer from the header's largest
// record and trusts each record's size.
bool validWmf(const std::string& bytes) {
    const size_t size = bytes.size();
    const size_t header = le32(bytes, 0) == 0x9AC6CDD7 ? 22 : 0; // after a placeable header
    if (size < header + 18) return false;
    const uint64_t maxRecordWords = le32(bytes, header + 12);
    if (le16(bytes, header + 2) != 9 || maxRecordWords < 3 || maxRecordWords * 2 > size - header) return false;
    size_t pos = header + 18;
    while (size - pos >= 6) {
        const uint64_t words = le32(bytes, pos);
        const uint16_t function = le16(bytes, pos + 4);
        if (words < 3 || words > maxRecordWords || words * 2 > size - pos) return false;
        if (function == 0) return true; // EOF record
        pos += static_cast<size_t>(words * 2);
    }
    return true;
}

// libwmf's SVG writer with three changes: it writes into a string, the
// colours of each element it writes are put back to the exact ones (it
// names every colour by its nearest SVG keyword), and text is drawn as
// glyph outlines in the face libwmf measured it with.
struct SWmfPlay {
    wmfFunctionReference base{};
    wmfStream stream{};
    std::string out;
    CFonts fonts;
    size_t textBudget = kMaxTextPathBytes;
    wmf_svg_t* svg = nullptr;
};

// The play being set up on this thread, while libwmf builds its function
// table.
thread_local SWmfPlay* t_settingUp = nullptr;

SWmfPlay& playOf(wmfAPI* api) { return *static_cast<SWmfPlay*>(api->user_data); }

int streamPut(char* text, void* context) {
    static_cast<std::string*>(context)->append(text);
    return 0;
}
int streamReset(void* context) {
    static_cast<std::string*>(context)->clear();
    return 0;
}

// Replaces the colour keyword after each "key" in out from the offset on.
void recolour(std::string& out, size_t from, const char* key, const std::string& colour) {
    const size_t keyLength = std::strlen(key);
    for (size_t at = out.find(key, from); at != std::string::npos; at = out.find(key, at + 1)) {
        size_t start = at + keyLength;
        while (start < out.size() && out[start] == ' ') ++start;
        size_t end = start;
        while (end < out.size() && std::isalpha(uint8_t(out[end]))) ++end;
        if (end > start && out.compare(start, end - start, "none") != 0) out.replace(start, end - start, colour);
    }
}

template <typename T>
void restoreColours(std::string& out, size_t from, const T* arg) {
    if constexpr (requires { arg->color; }) {
        const std::string colour = hexColour(arg->color);
        recolour(out, from, "fill:", colour);
        recolour(out, from, "stroke:", colour);
    } else {
        if (arg->dc && arg->dc->brush) recolour(out, from, "fill:", hexColour(arg->dc->brush->lbColor));
        if (arg->dc && arg->dc->pen) recolour(out, from, "stroke:", hexColour(arg->dc->pen->lopnColor));
    }
}

template <auto Member, typename T>
void drawExact(wmfAPI* api, T* arg) {
    SWmfPlay& play = playOf(api);
    if (!(play.base.*Member)) return;
    const size_t from = play.out.size();
    (play.base.*Member)(api, arg);
    if (arg) restoreColours(play.out, from, arg);
}

void drawWmfText(wmfAPI* api, wmfDrawText_t* text) {
    SWmfPlay& play = playOf(api);
    wmfDC* dc = text ? text->dc : nullptr;
    if (!dc || !dc->font || !text->str || !play.svg) return;
    const wmf_svg_t& svg = *play.svg;
    // The SVG writer's own mapping: the bounding box onto the page.
    const double boxWidth = double(svg.bbox.BR.x) - svg.bbox.TL.x, boxHeight = double(svg.bbox.BR.y) - svg.bbox.TL.y;
    if (!(boxWidth > 0) || !(boxHeight > 0) || play.textBudget == 0) return;
    const auto mapX = [&](double x) { return (x - svg.bbox.TL.x) * svg.width / boxWidth; };
    const auto mapY = [&](double y) { return (y - svg.bbox.TL.y) * svg.height / boxHeight; };
    wmfFont* font = dc->font;
    FT_Face face = WMF_FONT_FTFACE(font);
    // Fixed pitch, or the modern family, asks for a monospace face, as the
    // Windows font mapper gives one.
    const bool fixedPitch = (WMF_FONT_PITCH(font) & 0x03) == 1 || (WMF_FONT_PITCH(font) & 0xF0) == 0x30;
    if (!face || (fixedPitch && !FT_IS_FIXED_WIDTH(face)))
        face = play.fonts.match(WMF_FONT_NAME(font) ? WMF_FONT_NAME(font) : "",
                                WMF_FONT_WEIGHT(font) ? int(WMF_FONT_WEIGHT(font)) : 400, WMF_FONT_ITALIC(font) != 0,
                                fixedPitch);
    STextPlacement at;
    at.x = mapX(text->pt.x);
    at.y = mapY(text->pt.y);
    at.size = text->font_height * svg.height / boxHeight;
    at.angle = WMF_TEXT_ANGLE(font);
    if (font->lfWidth > 0 && text->font_ratio > 0) at.stretch = text->font_ratio;
    const std::u32string characters = decodeFontBytes(text->str, WMF_FONT_CHARSET(font));
    if (WMF_DC_OPAQUE(dc)) {
        const std::string cell = textCell(face, characters, at);
        if (!cell.empty())
            play.out +=
                "<polygon points=\"" + cell + "\" style=\"fill:" + hexColour(dc->bgcolor) + "; stroke:none\"/>\n";
    }
    std::string d;
    appendOutlines(face, characters, at, d, play.textBudget);
    if (!d.empty())
        play.out += "<path d=\"" + d + "\" style=\"fill:" + hexColour(dc->textcolor) + "; stroke:none\"/>\n";
}

void wmfSvgWithExactDrawing(wmfAPI* api) {
    wmf_svg_function(api);
    auto* table = static_cast<wmfFunctionReference*>(api->function_reference);
    if (!table || !t_settingUp) return;
    t_settingUp->base = *table;
    using R = wmfFunctionReference;
    table->flood_interior = drawExact<&R::flood_interior, wmfFlood_t>;
    table->flood_exterior = drawExact<&R::flood_exterior, wmfFlood_t>;
    table->draw_pixel = drawExact<&R::draw_pixel, wmfDrawPixel_t>;
    table->draw_pie = drawExact<&R::draw_pie, wmfDrawArc_t>;
    table->draw_chord = drawExact<&R::draw_chord, wmfDrawArc_t>;
    table->draw_arc = drawExact<&R::draw_arc, wmfDrawArc_t>;
    table->draw_ellipse = drawExact<&R::draw_ellipse, wmfDrawArc_t>;
    table->draw_line = drawExact<&R::draw_line, wmfDrawLine_t>;
    table->poly_line = drawExact<&R::poly_line, wmfPolyLine_t>;
    table->draw_polygon = drawExact<&R::draw_polygon, wmfPolyLine_t>;
    table->draw_polypolygon = drawExact<&R::draw_polypolygon, wmfPolyPoly_t>;
    table->draw_rectangle = drawExact<&R::draw_rectangle, wmfDrawRectangle_t>;
    table->region_frame = drawExact<&R::region_frame, wmfPolyRectangle_t>;
    table->region_paint = drawExact<&R::region_paint, wmfPolyRectangle_t>;
    table->draw_text = drawWmfText;
}

} // namespace

bool convertWmf(const std::string& bytes, SMetafile& out) {
    if (!validWmf(bytes)) return false;
    // libwmf keeps every allocation of a conversion in its API object and
    // frees them all with it.
    wmfAPI* api = nullptr;
    wmfAPI_Options options{};
    options.function = wmfSvgWithExactDrawing;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    auto play = std::make_unique<SWmfPlay>();
    t_settingUp = play.get();
    const wmf_error_t created = wmf_api_create(&api, flags, &options);
    t_settingUp = nullptr;
    if (created != wmf_E_None) {
        if (api) wmf_api_destroy(api);
        return false;
    }
    api->user_data = play.get();
    bool ok = false;
    std::string copy = guardedCopy(bytes, bytes.size()); // libwmf takes a non-const buffer
    wmfD_Rect bbox{};
    unsigned int width = 0, height = 0;
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(copy.data()), static_cast<long>(bytes.size())) ==
            wmf_E_None &&
        wmf_scan(api, 0, &bbox) == wmf_E_None && wmf_display_size(api, &width, &height, 96.0, 96.0) == wmf_E_None &&
        width > 0 && height > 0 && width <= unsigned(kMaxSide) && height <= unsigned(kMaxSide)) {
        wmf_svg_t* svg = WMF_SVG_GetData(api);
        play->stream = wmfStream{&play->out, streamPut, streamReset};
        play->svg = svg;
        svg->out = &play->stream;
        svg->Description = const_cast<char*>("page");
        svg->bbox = bbox;
        svg->width = width;
        svg->height = height;
        if (wmf_play(api, 0, &bbox) == wmf_E_None && !play->out.empty()) {
            out.svg = std::move(play->out);
            out.width = static_cast<int32_t>(width);
            out.height = static_cast<int32_t>(height);
            out.dpiX = out.dpiY = 96.0;
            ok = true;
        }
        svg->out = nullptr;
    }
    wmf_mem_close(api);
    wmf_api_destroy(api);
    return ok;
}

} // namespace Metafile
