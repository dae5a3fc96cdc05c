#include "core/DjVuRender.h"

#include "core/BZZStream.h"
#include "core/DjVuDocument.h"
#include "core/IW44Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

// --- Palette ---------------------------------------------------------------------

CRefPtr<CDjVuPalette> CDjVuPalette::Parse(const uint8_t* data, uint32_t size, uint32_t maxIndices) {
    CRefPtr<CDjVuPalette> palette(new (std::nothrow) CDjVuPalette);
    if (!palette || !data) return palette;
    // Bytes missing at the end read as 0.
    auto at = [&](uint32_t i) -> uint8_t { return i < size ? data[i] : 0; };
    palette->m_version = at(0);
    const uint32_t count = (uint32_t(at(1)) << 8) | at(2);
    const uint32_t colourBytes = std::min<uint32_t>(count * 3, size > 3 ? size - 3 : 0);
    palette->m_colours.assign(count * 3, 0);
    if (colourBytes) std::memcpy(palette->m_colours.data(), data + 3, colourBytes);
    // Bit 7 of the version says whether blit indices follow.
    const uint32_t at24 = 3 + count * 3;
    if (!(palette->m_version & 0x80) || uint64_t(at24) + 3 > size) return palette;
    const uint32_t declared = (uint32_t(data[at24]) << 16) | (uint32_t(data[at24 + 1]) << 8) | data[at24 + 2];
    const uint32_t n = std::min(declared, maxIndices);
    // The stream holds the declared count; only the indices of real blits are kept.
    CRefPtr<CBZZStream> bzz(new (std::nothrow)
                                CBZZStream(data + at24 + 3, size - at24 - 3, uint64_t(declared) * 2 + 1));
    if (!bzz) return palette;
    palette->m_indices.reserve(n);
    for (uint32_t i = 0; i < n && !bzz->IsEOF(); ++i) {
        const uint32_t v = bzz->ReadU16BE();
        if (bzz->IsEOF()) break;
        palette->m_indices.push_back(static_cast<int16_t>(v));
    }
    return palette;
}

const uint8_t* CDjVuPalette::ColourOfBlit(uint32_t blitNumber) const {
    if (blitNumber >= m_indices.size()) return nullptr;
    const int32_t index = m_indices[blitNumber];
    if (index < 0 || size_t(index) >= ColourCount()) return nullptr;
    return m_colours.data() + size_t(index) * 3;
}

namespace DjVuRender {
namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

inline void YCbCrToBgr(int8_t y, int8_t cb, int8_t cr, uint8_t* out) {
    const int32_t base = int32_t(y) + 128;
    out[0] = Clamp255(base + (int32_t(cb) * 7) / 4);
    out[1] = Clamp255(base - int32_t(cb) / 4 - (int32_t(cr) * 3) / 4);
    out[2] = Clamp255(base + (int32_t(cr) * 3) / 2);
}

inline void GreyToBgr(int8_t v, uint8_t* out) { out[0] = out[1] = out[2] = Clamp255(127 - int32_t(v)); }

// Pixel (x, row y) of a format 1 or 2 layer as B, G, R.
struct SLayerReader {
    const CDjVuBitmap& layer;
    const int8_t* planes[3] = {};
    explicit SLayerReader(const CDjVuBitmap& l) : layer(l) {
        auto& m = const_cast<CDjVuBitmap&>(l);
        if (l.GetFormat() == CDjVuBitmap::YCbCr)
            for (int i = 0; i < 3; ++i) planes[i] = reinterpret_cast<const int8_t*>(m.Plane(i));
        else
            planes[0] = reinterpret_cast<const int8_t*>(l.GetData());
    }
    bool Usable() const {
        return planes[0] && layer.GetWidth() > 0 && layer.GetHeight() > 0 &&
               (layer.GetFormat() == CDjVuBitmap::YCbCr || layer.GetFormat() == CDjVuBitmap::Grey);
    }
    void Get(int32_t x, int32_t y, uint8_t* out) const {
        const size_t at = size_t(y) * layer.GetRowLength() + x;
        if (layer.GetFormat() == CDjVuBitmap::YCbCr)
            YCbCrToBgr(planes[0][at], planes[1][at], planes[2][at], out);
        else
            GreyToBgr(planes[0][at], out);
    }
};

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Calls draw(pageRow, x0, x1, shapeRow, shapeX0, blit) for the clipped rows of every blit.
template <class F>
void ForEachClippedBlitRow(const CJB2Image& mask, const CDjVuBitmap& page, F draw) {
    const int64_t pw = page.GetWidth(), ph = page.GetHeight();
    for (const CJB2Image::SBlit& blit : mask.GetBlits()) {
        const CDjVuBitmap* shape = blit.shape.get();
        if (!shape || !shape->GetData()) continue;
        const int64_t x0 = std::max<int64_t>(0, blit.x), x1 = std::min<int64_t>(pw, int64_t(blit.x) + shape->GetWidth());
        const int64_t y0 = std::max<int64_t>(0, blit.y), y1 = std::min<int64_t>(ph, int64_t(blit.y) + shape->GetHeight());
        for (int64_t y = y0; y < y1 && x0 < x1; ++y)
            draw(int32_t(y), int32_t(x0), int32_t(x1), shape->Row(int32_t(y - blit.y)) + (x0 - blit.x), blit);
    }
}

struct SPageChunks {
    bool mask = false, background = false, foreground = false, palette = false;
};

SPageChunks Survey(CDjVuPage& page) {
    SPageChunks s;
    const CIffFormChunk* form = page.GetForm();
    for (size_t i = 0; form && i < form->GetCount(); ++i) {
        const uint32_t id = form->GetChunk(i)->GetId();
        s.mask |= id == IffId("Sjbz");
        s.background |= id == IffId("BG44");
        s.foreground |= id == IffId("FG44");
        s.palette |= id == IffId("FGbz");
    }
    return s;
}

// Over a mask, foreground colours need a background to be shown; a
// palette alone colours the glyphs on white.
bool IsColour(const SPageChunks& s) { return s.mask ? (s.background || s.palette) : (s.background || s.foreground); }

// One IW44 layer decoded from every chunk of that id, in file order.
struct SLayer {
    CRefPtr<CDjVuBitmap> bitmap;
    int32_t fullWidth = 0;
};

SLayer DecodeLayer(CDjVuPage& page, uint32_t id, const CDjVuInfo& info, int32_t requestedWidth) {
    SLayer out;
    std::vector<CIffChunk*> chunks;
    page.GetForm()->FindAll(id, chunks);
    if (chunks.empty()) return out;
    std::unique_ptr<CIW44Image> image(new (std::nothrow) CIW44Image(info.width, info.height));
    if (!image) return out;
    for (CIffChunk* chunk : chunks)
        if (!image->DecodeChunk(chunk->GetData(), chunk->GetSize())) break;
    out.bitmap = image->RenderAtWidth(requestedWidth);
    out.fullWidth = image->GetWidth();
    return out;
}

CRefPtr<CDjVuBitmap> WhitePage(int32_t kind, int32_t w, int32_t h) {
    CRefPtr<CDjVuBitmap> page = CDjVuBitmap::Create(kind, w, h, kind == CDjVuBitmap::Bilevel);
    if (page && kind == CDjVuBitmap::BGR && page->GetData()) std::memset(page->GetData(), 255, page->GetByteSize());
    return page;
}

CRefPtr<CDjVuBitmap> RenderMasked(CDjVuPage& page, const CDjVuInfo& info, const SPageChunks& chunks) {
    const int32_t w = info.width, h = info.height;
    if (int64_t(w) * h > CJB2Image::kMaxRenderPixels) return {};
    CRefPtr<CJB2Image> mask = page.GetMask();
    if (!IsColour(chunks)) {
        CRefPtr<CDjVuBitmap> out = WhitePage(CDjVuBitmap::Bilevel, w, h);
        if (out && mask) DrawMaskBlack(*mask, *out);
        return out;
    }
    CRefPtr<CDjVuBitmap> out = WhitePage(CDjVuBitmap::BGR, w, h);
    if (!out) return out;
    const SLayer background = DecodeLayer(page, IffId("BG44"), info, w);
    if (background.bitmap) ComposeBackground(*background.bitmap, *out);
    if (!mask) return out;
    SLayer foreground;
    if (chunks.background) foreground = DecodeLayer(page, IffId("FG44"), info, w);
    CRefPtr<CDjVuPalette> palette;
    if (!foreground.bitmap && chunks.palette)
        if (CIffChunk* fgbz = page.GetForm()->FindFirst(IffId("FGbz")))
            palette = CDjVuPalette::Parse(fgbz->GetData(), fgbz->GetSize(), mask->GetBlitCount());
    if (foreground.bitmap)
        DrawMaskWithForeground(*mask, *foreground.bitmap, *out);
    else if (palette)
        DrawMaskWithPalette(*mask, *palette, *out);
    else
        DrawMaskBlack(*mask, *out); // the mask must not vanish behind the background
    return out;
}

CRefPtr<CDjVuBitmap> RenderUnmasked(CDjVuPage& page, const CDjVuInfo& info, const SPageChunks& chunks, double zoom) {
    const int32_t w = static_cast<int32_t>(info.width * zoom);
    const int32_t h = static_cast<int32_t>(info.height * zoom);
    if (w < 1 || h < 1) return {};
    if (!IsColour(chunks)) return WhitePage(CDjVuBitmap::Bilevel, w, h);
    SLayer layer = DecodeLayer(page, IffId("BG44"), info, w);
    if (!layer.bitmap) layer = DecodeLayer(page, IffId("FG44"), info, w);
    if (!layer.bitmap) return WhitePage(CDjVuBitmap::BGR, w, h);
    // A layer coded at the page's resolution is returned at its own size;
    // a subsampled one is stretched over the page as a background is.
    if (layer.fullWidth == info.width) return LayerToRgb(*layer.bitmap);
    CRefPtr<CDjVuBitmap> out = WhitePage(CDjVuBitmap::BGR, w, h);
    if (out) ComposeBackground(*layer.bitmap, *out);
    return out;
}

} // namespace

int32_t PageKind(CDjVuPage& page) { return IsColour(Survey(page)) ? CDjVuBitmap::BGR : CDjVuBitmap::Bilevel; }

int32_t QuarterTurns(int32_t orientation) {
    switch (orientation & 7) {
    case 5: return 1; // 90 degrees clockwise
    case 2: return 2;
    case 6: return 3; // 90 degrees counter-clockwise
    default: return 0;
    }
}

void RotatedSize(int32_t orientation, int32_t& width, int32_t& height) {
    if (QuarterTurns(orientation) & 1) std::swap(width, height);
}

double SizingZoom(double zoom) {
    if (std::isnan(zoom)) return 1.0;
    if (zoom > 1.0) return 1.0;
    if (zoom <= 0.0) return 1e-9; // the smallest positive scale still gives "too small"
    return zoom;
}

CRefPtr<CDjVuBitmap> RenderPage(CDjVuPage& page, double zoom) {
    const CDjVuInfo* info = page.GetInfo();
    if (!info || info->width <= 0 || info->height <= 0) return {};
    const SPageChunks chunks = Survey(page);
    CRefPtr<CDjVuBitmap> out =
        chunks.mask ? RenderMasked(page, *info, chunks) : RenderUnmasked(page, *info, chunks, SizingZoom(zoom));
    if (!out) return out;
    return Rotate(*out, QuarterTurns(info->orientation));
}

void ComposeBackground(const CDjVuBitmap& layer, CDjVuBitmap& page) {
    const SLayerReader reader(layer);
    if (!reader.Usable() || page.GetFormat() != CDjVuBitmap::BGR || !page.GetData()) return;
    const int32_t sw = layer.GetWidth(), sh = layer.GetHeight(), pw = page.GetWidth(), ph = page.GetHeight();
    const int32_t e = CeilDiv(pw, sw), f = CeilDiv(ph, sh);
    std::vector<uint8_t> row;
    row.resize(size_t(pw) * 3);
    int32_t converted = -1;
    for (int32_t y = 0; y < ph; ++y) {
        // The last source row and column also cover a partial remainder.
        const int32_t sy = std::min(y / f, sh - 1);
        if (sy != converted) {
            for (int32_t x = 0; x < pw; ++x) reader.Get(std::min(x / e, sw - 1), sy, row.data() + size_t(x) * 3);
            converted = sy;
        }
        std::memcpy(page.Row(y), row.data(), row.size());
    }
}

void DrawMaskBlack(const CJB2Image& mask, CDjVuBitmap& page) {
    if (!page.GetData()) return;
    if (page.GetFormat() == CDjVuBitmap::Bilevel) {
        ForEachClippedBlitRow(mask, page, [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit&) {
            uint8_t* dst = page.Row(y);
            for (int32_t x = x0; x < x1; ++x) dst[x] |= src[x - x0];
        });
    } else if (page.GetFormat() == CDjVuBitmap::BGR) {
        ForEachClippedBlitRow(mask, page, [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit&) {
            uint8_t* dst = page.Row(y);
            for (int32_t x = x0; x < x1; ++x)
                if (src[x - x0]) std::memset(dst + size_t(x) * 3, 0, 3);
        });
    }
}

void DrawMaskWithPalette(const CJB2Image& mask, const CDjVuPalette& palette, CDjVuBitmap& page) {
    if (page.GetFormat() != CDjVuBitmap::BGR || !page.GetData()) return;
    static const uint8_t kBlack[3] = {0, 0, 0};
    ForEachClippedBlitRow(mask, page, [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit& blit) {
        const uint8_t* colour = palette.ColourOfBlit(blit.blitNumber);
        if (!colour) colour = kBlack;
        uint8_t* dst = page.Row(y);
        for (int32_t x = x0; x < x1; ++x)
            if (src[x - x0]) std::memcpy(dst + size_t(x) * 3, colour, 3);
    });
}

void DrawMaskWithForeground(const CJB2Image& mask, const CDjVuBitmap& layer, CDjVuBitmap& page) {
    const SLayerReader reader(layer);
    if (!reader.Usable() || page.GetFormat() != CDjVuBitmap::BGR || !page.GetData()) return;
    const int32_t fw = layer.GetWidth(), fh = layer.GetHeight();
    const int32_t rx = CeilDiv(page.GetWidth(), fw), ry = CeilDiv(page.GetHeight(), fh);
    ForEachClippedBlitRow(mask, page, [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit&) {
        uint8_t* dst = page.Row(y);
        const int32_t sy = std::min(y / ry, fh - 1);
        for (int32_t x = x0; x < x1; ++x)
            if (src[x - x0]) reader.Get(std::min(x / rx, fw - 1), sy, dst + size_t(x) * 3);
    });
}

CRefPtr<CDjVuBitmap> LayerToRgb(const CDjVuBitmap& layer) {
    if (layer.GetFormat() == CDjVuBitmap::BGR) return CRefPtr<CDjVuBitmap>::share(const_cast<CDjVuBitmap*>(&layer));
    const SLayerReader reader(layer);
    if (!reader.Usable()) return {};
    CRefPtr<CDjVuBitmap> out = CDjVuBitmap::Create(CDjVuBitmap::BGR, layer.GetWidth(), layer.GetHeight(), false);
    if (!out || !out->GetData()) return {};
    for (int32_t y = 0; y < layer.GetHeight(); ++y) {
        uint8_t* dst = out->Row(y);
        for (int32_t x = 0; x < layer.GetWidth(); ++x) reader.Get(x, y, dst + size_t(x) * 3);
    }
    return out;
}

CRefPtr<CDjVuBitmap> Rotate(CDjVuBitmap& bitmap, int32_t quarterTurns) {
    quarterTurns &= 3;
    if (quarterTurns == 0) return CRefPtr<CDjVuBitmap>::share(&bitmap);
    const int32_t fmt = bitmap.GetFormat();
    if ((fmt != CDjVuBitmap::BGR && fmt != CDjVuBitmap::Bilevel) || !bitmap.GetData()) return {};
    const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
    const int32_t nw = (quarterTurns & 1) ? h : w, nh = (quarterTurns & 1) ? w : h;
    CRefPtr<CDjVuBitmap> out = CDjVuBitmap::Create(fmt, nw, nh, false);
    if (!out || !out->GetData()) return {};
    const size_t bpp = fmt == CDjVuBitmap::BGR ? 3 : 1;
    // Coordinates are (column, row from the bottom) in both bitmaps.
    for (int32_t ny = 0; ny < nh; ++ny) {
        uint8_t* dst = out->Row(ny);
        for (int32_t nx = 0; nx < nw; ++nx) {
            int32_t x, y;
            switch (quarterTurns) {
            case 1: x = nh - 1 - ny; y = nx; break;         // clockwise
            case 2: x = w - 1 - nx; y = h - 1 - ny; break;
            default: x = ny; y = nw - 1 - nx; break;        // counter-clockwise
            }
            std::memcpy(dst + nx * bpp, bitmap.Row(y) + x * bpp, bpp);
        }
    }
    return out;
}

} // namespace DjVuRender
