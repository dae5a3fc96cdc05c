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

typedef int8_t V8c __attribute__((vector_size(8)));
typedef uint8_t V8u __attribute__((vector_size(8)));
typedef int16_t V8s __attribute__((vector_size(16)));

// One row of a format 1 or 2 layer as B, G, R.
void RowToBgr(const SLayerReader& reader, int32_t y, uint8_t* dst) {
    const int32_t n = reader.layer.GetWidth();
    const size_t row = size_t(y) * reader.layer.GetRowLength();
    const int8_t* yp = reader.planes[0] + row;
    if (reader.layer.GetFormat() == CDjVuBitmap::YCbCr) {
        const int8_t *cb = reader.planes[1] + row, *cr = reader.planes[2] + row;
        int32_t x = 0;
        // Eight pixels at a time in 16-bit lanes, which hold every
        // intermediate value (the compiler does not vectorise at the
        // default level).
        for (; x + 8 <= n; x += 8) {
            V8c vy, vb, vr;
            std::memcpy(&vy, yp + x, 8);
            std::memcpy(&vb, cb + x, 8);
            std::memcpy(&vr, cr + x, 8);
            const V8s base = __builtin_convertvector(vy, V8s) + 128;
            const V8s b16 = __builtin_convertvector(vb, V8s), r16 = __builtin_convertvector(vr, V8s);
            V8s c[3] = {base + (b16 * 7) / 4, base - b16 / 4 - (r16 * 3) / 4, base + (r16 * 3) / 2};
            uint8_t bytes[3][8];
            for (int k = 0; k < 3; ++k) {
                c[k] = c[k] < 0 ? 0 : c[k];
                c[k] = c[k] > 255 ? 255 : c[k];
                const V8u v = __builtin_convertvector(c[k], V8u);
                std::memcpy(bytes[k], &v, 8);
            }
            uint8_t* d = dst + size_t(x) * 3;
            for (int i = 0; i < 8; ++i) {
                d[3 * i] = bytes[0][i];
                d[3 * i + 1] = bytes[1][i];
                d[3 * i + 2] = bytes[2][i];
            }
        }
        for (; x < n; ++x) YCbCrToBgr(yp[x], cb[x], cr[x], dst + size_t(x) * 3);
    } else {
        for (int32_t x = 0; x < n; ++x) GreyToBgr(yp[x], dst + size_t(x) * 3);
    }
}

// Layer rows as B, G, R, converted one at a time into one buffer (or the
// rows themselves of a BGR layer): no converted copy of the whole layer.
class CBgrRows {
public:
    explicit CBgrRows(const CDjVuBitmap& layer) : m_layer(layer), m_reader(layer) {}
    bool Usable() {
        if (m_layer.GetFormat() == CDjVuBitmap::BGR)
            return m_layer.GetData() && m_layer.GetWidth() > 0 && m_layer.GetHeight() > 0;
        if (!m_reader.Usable()) return false;
        try {
            m_buffer.resize(size_t(m_layer.GetWidth()) * 3);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Valid until the next call.
    const uint8_t* Row(int32_t y) {
        if (m_layer.GetFormat() == CDjVuBitmap::BGR) return m_layer.Row(y);
        if (y != m_held) {
            RowToBgr(m_reader, y, m_buffer.data());
            m_held = y;
        }
        return m_buffer.data();
    }

private:
    const CDjVuBitmap& m_layer;
    SLayerReader m_reader;
    std::vector<uint8_t> m_buffer;
    int32_t m_held = -1;
};

// Page reductions are powers of two up to this; the caller scales the rest.
constexpr int32_t kMaxReduction = 64;
// A rendered page never takes more than this; a larger request comes at
// the next reduction instead of being refused.
constexpr uint64_t kMaxPageBytes = uint64_t(1) << 27;
// Shape pixels drawn per render: copies of one large shape cost the stream
// a few bits each, so the decoder's budget does not bound them. A page may
// draw this much plus a few times what its own stream decoded: dense
// cpaldjvu pages draw each large shape once, 75 times the page's area in
// all; shared-dictionary pages draw small copies.
constexpr int64_t kMinDrawnPixels = int64_t(1) << 29;
constexpr int64_t kDrawnPerDecodedPixel = 4;

// Calls draw(blit, x0, x1, y0, y1) with the page box of every blit clipped
// to width x height, until the drawing budget is spent.
template <class F>
void ForEachClippedBlit(const CJB2Image& mask, int64_t pw, int64_t ph, F draw) {
    int64_t drawn = 0;
    const int64_t budget = kMinDrawnPixels + kDrawnPerDecodedPixel * mask.GetDecodedPixels();
    for (const CJB2Image::SBlit& blit : mask.GetBlits()) {
        const CDjVuBitmap* shape = blit.shape.get();
        if (!shape || !shape->GetData()) continue;
        const int64_t x0 = std::max<int64_t>(0, blit.x),
                      x1 = std::min<int64_t>(pw, int64_t(blit.x) + shape->GetWidth());
        const int64_t y0 = std::max<int64_t>(0, blit.y),
                      y1 = std::min<int64_t>(ph, int64_t(blit.y) + shape->GetHeight());
        if (x0 >= x1 || y0 >= y1) continue;
        drawn += (x1 - x0) * (y1 - y0);
        if (drawn > budget) return;
        draw(blit, int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1));
    }
}

// Calls draw(pageRow, x0, x1, shapeRow, blit) for the rows of every blit
// clipped to the page, the shape's row as bytes 0 or 1.
template <class F>
void ForEachClippedBlitRow(const CJB2Image& mask, const CDjVuBitmap& page, F draw) {
    std::vector<uint8_t> row;
    ForEachClippedBlit(mask, page.GetWidth(), page.GetHeight(),
                       [&](const CJB2Image::SBlit& blit, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
                           row.resize(size_t(x1 - x0));
                           for (int32_t y = y0; y < y1; ++y) {
                               blit.shape->ReadBits(y - blit.y, x0 - blit.x, x1 - x0, row.data());
                               draw(y, x0, x1, row.data(), blit);
                           }
                       });
}

// Ones in v, counted in place: without a popcount instruction in the
// baseline instruction set std::popcount is a library call.
inline uint32_t CountOnes(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((v * 0x0101010101010101ull) >> 56);
}

// Calls add(x >> shift, n) with the n (maybe 0) black pixels of page row y
// of the blit inside each page pixel of x0 .. x1 - 1 at reduction 2^shift
// (a pixel may come in two parts), counted from 56 shape pixels at a time.
template <class F>
void ForEachReducedSpan(const CJB2Image::SBlit& blit, int32_t y, int32_t x0, int32_t x1, int32_t shift, F add) {
    for (int32_t x = x0; x < x1;) {
        uint64_t bits = blit.shape->Bits(y - blit.y, x - blit.x);
        for (const int32_t last = std::min(x1, x + 56); x < last;) {
            const int32_t n = std::min(last, ((x >> shift) + 1) << shift) - x;
            add(x >> shift, CountOnes(bits >> (64 - n))); // no branch on ink: it would be mispredicted
            bits <<= n;                                   // n <= 56
            x += n;
        }
    }
}

// Page pixels per layer pixel, found as ddjvu does: the integer factor
// whose rounded-up division of the page size gives the layer size, else
// the plain ratio of the widths.
double LayerFactor(int32_t pageWidth, int32_t pageHeight, int32_t layerWidth, int32_t layerHeight) {
    if (layerWidth <= 0 || layerHeight <= 0) return 1.0;
    for (int32_t red = 1; red <= 12; ++red)
        if ((pageWidth + red - 1) / red == layerWidth && (pageHeight + red - 1) / red == layerHeight) return red;
    return double(pageWidth) / layerWidth;
}

// Source spans of a box reduction by f source pixels per target pixel.
void BoxSpans(int32_t targetSize, int32_t sourceSize, double f, std::vector<int32_t>& first,
              std::vector<int32_t>& end) {
    first.resize(size_t(targetSize));
    end.resize(size_t(targetSize));
    for (int32_t t = 0; t < targetSize; ++t) {
        const int32_t a = std::min(sourceSize - 1, int32_t(t * f));
        first[size_t(t)] = a;
        end[size_t(t)] = std::clamp(int32_t((t + 1) * f), a + 1, sourceSize);
    }
}

// Bilinear sample positions for an enlargement: index and weight (of 256)
// of the next sample.
void LinearTaps(int32_t targetSize, int32_t sourceSize, double f, std::vector<int32_t>& index,
                std::vector<int32_t>& weight) {
    index.resize(size_t(targetSize));
    weight.resize(size_t(targetSize));
    for (int32_t t = 0; t < targetSize; ++t) {
        const double s = std::clamp((t + 0.5) * f - 0.5, 0.0, double(sourceSize - 1));
        const int32_t i = std::min(int32_t(s), sourceSize - 1);
        index[size_t(t)] = i;
        weight[size_t(t)] = i + 1 < sourceSize ? int32_t((s - i) * 256 + 0.5) : 0;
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

// One IW44 layer decoded from every chunk of that id, in file order, at
// the largest IW44 reduction that still gives at least one layer pixel per
// page pixel at the page reduction.
struct SLayer {
    CRefPtr<CDjVuBitmap> bitmap;
    double pagePixels = 1; // full-size page pixels per pixel of the bitmap
};

SLayer DecodeLayer(CDjVuPage& page, uint32_t id, const CDjVuInfo& info, int32_t pageReduction) {
    SLayer out;
    std::vector<CIffChunk*> chunks;
    page.GetForm()->FindAll(id, chunks);
    if (chunks.empty()) return out;
    std::unique_ptr<CIW44Image> image(new (std::nothrow) CIW44Image(info.width, info.height));
    if (!image) return out;
    for (CIffChunk* chunk : chunks)
        if (!image->DecodeChunk(chunk->GetData(), chunk->GetSize())) break;
    const double factor = LayerFactor(info.width, info.height, image->GetWidth(), image->GetHeight());
    int32_t r = 1;
    while (r < 16 && factor * (r * 2) <= pageReduction + 1e-9) r *= 2;
    // A small layer keeps at least one pixel each way.
    while (r > 1 && (image->GetWidth() / r == 0 || image->GetHeight() / r == 0)) r /= 2;
    out.bitmap = image->RenderAtReduction(r);
    out.pagePixels = factor * r;
    return out;
}

CRefPtr<CDjVuBitmap> WhitePage(int32_t kind, int32_t w, int32_t h) {
    CRefPtr<CDjVuBitmap> page = CDjVuBitmap::Create(kind, w, h, kind == CDjVuBitmap::Bilevel);
    if (page && kind != CDjVuBitmap::Bilevel && page->GetData()) std::memset(page->GetData(), 255, page->GetByteSize());
    return page;
}

// The reduction a page is drawn at: the largest power of two that still
// gives the wanted width, raised while the page would be too large.
int32_t PageReduction(const CDjVuInfo& info, int32_t wantedWidth, int32_t bytesPerPixel) {
    int32_t r = 1;
    while (r < kMaxReduction && int64_t(wantedWidth) * (r * 2) <= info.width) r *= 2;
    while (r < kMaxReduction && uint64_t(info.width / r) * uint64_t(info.height / r) * bytesPerPixel > kMaxPageBytes)
        r *= 2;
    // A reduced colour page also sums its ink per pixel (8 bytes more).
    while (r > 1 && r < kMaxReduction && bytesPerPixel == 3 &&
           uint64_t(info.width / r) * uint64_t(info.height / r) * 11 > kMaxPageBytes)
        r *= 2;
    return r;
}

// The mask at reduction 2^shift: black shape pixels counted per page pixel
// (at most the area of a pixel).
bool MaskCoverage(const CJB2Image& mask, int32_t shift, int32_t w, int32_t h, std::vector<uint16_t>& count) {
    try {
        count.assign(size_t(w) * h, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint32_t area = 1u << (2 * shift);
    ForEachClippedBlit(mask, int64_t(w) << shift, int64_t(h) << shift,
                       [&](const CJB2Image::SBlit& blit, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
                           for (int32_t y = y0; y < y1; ++y) {
                               uint16_t* row = count.data() + size_t(y >> shift) * w;
                               ForEachReducedSpan(blit, y, x0, x1, shift, [&](int32_t x, uint32_t n) {
                                   row[x] = uint16_t(std::min(area, row[x] + n));
                               });
                           }
                       });
    return true;
}

// The colour page at reduction r: background layer, then the mask in the
// colours of the foreground layer, the palette or black.
CRefPtr<CDjVuBitmap> RenderColour(CDjVuPage& page, const CDjVuInfo& info, const SPageChunks& chunks, CJB2Image* mask,
                                  int32_t r) {
    const int32_t w = std::max(1, info.width / r), h = std::max(1, info.height / r);
    // Without a mask the page is its first layer; with one, the background.
    SLayer background = DecodeLayer(page, IffId("BG44"), info, r);
    if (!background.bitmap && !mask) background = DecodeLayer(page, IffId("FG44"), info, r);
    if (!mask && background.bitmap && background.pagePixels == r && background.bitmap->GetWidth() == w &&
        background.bitmap->GetHeight() == h)
        return LayerToRgb(*background.bitmap); // the layer is the page: no second copy
    CRefPtr<CDjVuBitmap> out = WhitePage(CDjVuBitmap::BGR, w, h);
    if (!out || !out->GetData()) return {};
    if (background.bitmap) ComposeBackground(*background.bitmap, *out, r / background.pagePixels);
    if (!mask) return out;
    SLayer foreground;
    if (chunks.background) foreground = DecodeLayer(page, IffId("FG44"), info, r);
    CRefPtr<CDjVuPalette> palette;
    if (!foreground.bitmap && chunks.palette)
        if (CIffChunk* fgbz = page.GetForm()->FindFirst(IffId("FGbz")))
            palette = CDjVuPalette::Parse(fgbz->GetData(), fgbz->GetSize(), mask->GetBlitCount());
    if (r == 1) {
        if (foreground.bitmap)
            DrawMaskWithForeground(*mask, *foreground.bitmap, *out, foreground.pagePixels);
        else if (palette)
            DrawMaskWithPalette(*mask, *palette, *out);
        else
            DrawMaskBlack(*mask, *out); // the mask must not vanish behind the background
        return out;
    }
    // Reduced: the ink of every blit is summed per page pixel in its own
    // colour (weights of 256 for a whole pixel, at most a whole pixel in
    // all), then laid over the background by the share it covers.
    int32_t shift = 0;
    while ((1 << shift) < r) ++shift;
    const SLayerReader fg(foreground.bitmap ? *foreground.bitmap : *out);
    const bool useFg = foreground.bitmap && fg.Usable();
    const double fgStep = useFg ? r / foreground.pagePixels : 0; // layer pixels per page pixel
    const int32_t area = r * r;
    static const uint8_t kBlack[3] = {0, 0, 0};
    std::vector<uint16_t> ink, sums, count; // per page pixel; count per blit box
    try {
        ink.assign(size_t(w) * h, 0);
        if (palette) sums.assign(size_t(w) * h * 3, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    ForEachClippedBlit(*mask, int64_t(w) << shift, int64_t(h) << shift,
                       [&](const CJB2Image::SBlit& blit, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
                           // The blit's box in reduced pixels, clipped to the page.
                           const int32_t boxLeft = x0 >> shift, boxBottom = y0 >> shift;
                           const int32_t boxWidth = ((x1 - 1) >> shift) - boxLeft + 1,
                                         boxHeight = ((y1 - 1) >> shift) - boxBottom + 1;
                           count.assign(size_t(boxWidth) * boxHeight, 0);
                           for (int32_t y = y0; y < y1; ++y) {
                               uint16_t* row = count.data() + size_t((y >> shift) - boxBottom) * boxWidth - boxLeft;
                               ForEachReducedSpan(blit, y, x0, x1, shift,
                                                  [&](int32_t x, uint32_t n) { row[x] = uint16_t(row[x] + n); });
                           }
                           const uint8_t* c = kBlack;
                           if (palette)
                               if (const uint8_t* p = palette->ColourOfBlit(blit.blitNumber)) c = p;
                           for (int32_t j = 0; j < boxHeight; ++j) {
                               const size_t row = size_t(boxBottom + j) * w + boxLeft;
                               for (int32_t i = 0; i < boxWidth; ++i) {
                                   const int32_t n = count[size_t(j) * boxWidth + i];
                                   if (!n) continue;
                                   uint16_t& total = ink[row + i];
                                   const int32_t weight =
                                       std::min<int32_t>((n * 256 + area / 2) >> (2 * shift), 256 - total);
                                   total = uint16_t(total + weight);
                                   if (palette)
                                       for (int k = 0; k < 3; ++k)
                                           sums[(row + i) * 3 + k] = uint16_t(sums[(row + i) * 3 + k] + c[k] * weight);
                               }
                           }
                       });
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = out->Row(y);
        const int32_t fy = useFg ? std::min(foreground.bitmap->GetHeight() - 1, int32_t((y + 0.5) * fgStep)) : 0;
        for (int32_t x = 0; x < w; ++x) {
            const size_t at = size_t(y) * w + x;
            const int32_t n = ink[at];
            if (!n) continue;
            uint8_t* px = dst + size_t(x) * 3;
            if (palette) {
                for (int k = 0; k < 3; ++k) px[k] = uint8_t((px[k] * (256 - n) + sums[at * 3 + k] + 128) >> 8);
                continue;
            }
            uint8_t colour[3] = {0, 0, 0};
            if (useFg) fg.Get(std::min(foreground.bitmap->GetWidth() - 1, int32_t((x + 0.5) * fgStep)), fy, colour);
            for (int k = 0; k < 3; ++k) px[k] = uint8_t((px[k] * (256 - n) + colour[k] * n + 128) >> 8);
        }
    }
    return out;
}

// A page whose only ink is its mask: bilevel at full size, grey (the share
// of ink in each pixel) when reduced.
CRefPtr<CDjVuBitmap> RenderBilevel(const CDjVuInfo& info, CJB2Image* mask, int32_t r) {
    const int32_t w = std::max(1, info.width / r), h = std::max(1, info.height / r);
    if (r == 1 || !mask) {
        CRefPtr<CDjVuBitmap> out = WhitePage(CDjVuBitmap::Bilevel, w, h);
        if (out && mask) DrawMaskBlack(*mask, *out);
        return out;
    }
    int32_t shift = 0;
    while ((1 << shift) < r) ++shift;
    std::vector<uint16_t> coverage;
    if (!MaskCoverage(*mask, shift, w, h, coverage)) return {};
    CRefPtr<CDjVuBitmap> out = CDjVuBitmap::Create(CDjVuBitmap::Grey8, w, h, false);
    if (!out || !out->GetData()) return {};
    // The grey of every possible count, looked up per pixel.
    const int32_t area = r * r;
    std::vector<uint8_t> grey(size_t(area) + 1);
    for (int32_t n = 0; n <= area; ++n) grey[size_t(n)] = uint8_t(255 - (255 * n + area / 2) / area);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = out->Row(y);
        const uint16_t* count = coverage.data() + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x) dst[x] = grey[count[x]];
    }
    return out;
}

} // namespace

int32_t PageKind(CDjVuPage& page) { return IsColour(Survey(page)) ? CDjVuBitmap::BGR : CDjVuBitmap::Bilevel; }

int32_t QuarterTurns(int32_t orientation) {
    switch (orientation & 7) {
    case 5:
        return 1; // 90 degrees clockwise
    case 2:
        return 2;
    case 6:
        return 3; // 90 degrees counter-clockwise
    default:
        return 0;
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
    const double z = SizingZoom(zoom);
    const int32_t wanted = static_cast<int32_t>(info->width * z);
    if (wanted < 1 || static_cast<int32_t>(info->height * z) < 1) return {};
    const bool colour = IsColour(chunks);
    const int32_t r = PageReduction(*info, wanted, colour ? 3 : 1);
    CRefPtr<CJB2Image> mask;
    if (chunks.mask) {
        CJB2Decoder::EStop stop = CJB2Decoder::EStop::None;
        mask = page.GetMask(&stop);
        if (!mask && stop == CJB2Decoder::EStop::NeedsDictionary) return {}; // its shapes are gone
    }
    CRefPtr<CDjVuBitmap> out =
        colour ? RenderColour(page, *info, chunks, mask.get(), r) : RenderBilevel(*info, mask.get(), r);
    if (!out) return out;
    return Rotate(*out, QuarterTurns(info->orientation));
}

namespace {

// Same scale: the layer's pixels as they are (a last partial row or column
// repeats the layer's last one).
void CopyLayer(CBgrRows& rows, int32_t sw, int32_t sh, CDjVuBitmap& page) {
    const int32_t pw = page.GetWidth(), ph = page.GetHeight();
    for (int32_t y = 0; y < ph; ++y) {
        const uint8_t* src = rows.Row(std::min(y, sh - 1));
        uint8_t* dst = page.Row(y);
        const int32_t n = std::min(pw, sw);
        std::memcpy(dst, src, size_t(n) * 3);
        for (int32_t x = n; x < pw; ++x) std::memcpy(dst + size_t(x) * 3, src + size_t(sw - 1) * 3, 3);
    }
}

// A box reduction's layer spans across and down, and the reciprocals that
// turn its divisions into multiplications.
struct SBoxReduction {
    std::vector<int32_t> x0, x1, y0, y1;
    // ceil(2^40 / n) for every box area n: exact for sums below 2^24 and n
    // below 2^16. Empty when a box is larger: those divide.
    std::vector<uint64_t> reciprocal;
};

SBoxReduction BoxReduction(int32_t pw, int32_t ph, int32_t sw, int32_t sh, double f) {
    SBoxReduction box;
    BoxSpans(pw, sw, f, box.x0, box.x1);
    BoxSpans(ph, sh, f, box.y0, box.y1);
    uint32_t maxRows = 1, maxColumns = 1;
    for (int32_t y = 0; y < ph; ++y) maxRows = std::max(maxRows, uint32_t(box.y1[size_t(y)] - box.y0[size_t(y)]));
    for (int32_t x = 0; x < pw; ++x) maxColumns = std::max(maxColumns, uint32_t(box.x1[size_t(x)] - box.x0[size_t(x)]));
    const bool multiply = uint64_t(maxRows) * maxColumns < 0x10000;
    box.reciprocal.resize(multiply ? size_t(maxRows) * maxColumns + 1 : 0);
    for (size_t n = 1; n < box.reciprocal.size(); ++n) box.reciprocal[n] = ((uint64_t(1) << 40) + n - 1) / n;
    return box;
}

// One layer row summed across each page pixel's box into sums (B, G, R per
// page pixel), added to them or, for the box's first row, replacing them.
inline void SumAcross(const uint8_t* src, const int32_t* x0, const int32_t* x1, int32_t pw, bool first,
                      uint32_t* sums) {
    for (int32_t x = 0; x < pw; ++x) {
        uint32_t b = 0, g = 0, r = 0;
        for (int32_t sx = x0[x]; sx < x1[x]; ++sx) {
            b += src[size_t(sx) * 3];
            g += src[size_t(sx) * 3 + 1];
            r += src[size_t(sx) * 3 + 2];
        }
        uint32_t* sum = sums + size_t(x) * 3;
        if (first) {
            sum[0] = b;
            sum[1] = g;
            sum[2] = r;
        } else {
            sum[0] += b;
            sum[1] += g;
            sum[2] += r;
        }
    }
}

// A page row's means from its box sums over boxRows layer rows, rounded.
inline void StoreMeans(const uint32_t* sums, const int32_t* x0, const int32_t* x1, int32_t pw, uint32_t boxRows,
                       const std::vector<uint64_t>& reciprocal, uint8_t* dst) {
    if (!reciprocal.empty()) {
        for (int32_t x = 0; x < pw; ++x) {
            const uint32_t n = boxRows * uint32_t(x1[x] - x0[x]);
            const uint64_t m = reciprocal[n];
            for (int k = 0; k < 3; ++k)
                dst[size_t(x) * 3 + k] = uint8_t((uint64_t(sums[size_t(x) * 3 + k] + n / 2) * m) >> 40);
        }
    } else {
        for (int32_t x = 0; x < pw; ++x) {
            const uint32_t n = boxRows * uint32_t(x1[x] - x0[x]);
            for (int k = 0; k < 3; ++k) dst[size_t(x) * 3 + k] = uint8_t((sums[size_t(x) * 3 + k] + n / 2) / n);
        }
    }
}

// Reduction: each page pixel is the mean of the layer pixels it covers.
// Rows are summed across first, then down, and the division by the box's
// area is a multiplication by its exact reciprocal.
void ReduceLayer(CBgrRows& rows, int32_t sw, int32_t sh, double f, CDjVuBitmap& page) {
    const int32_t pw = page.GetWidth(), ph = page.GetHeight();
    const SBoxReduction box = BoxReduction(pw, ph, sw, sh, f);
    std::vector<uint32_t> sums(size_t(pw) * 3);
    for (int32_t y = 0; y < ph; ++y) {
        const int32_t top = box.y0[size_t(y)], bottom = box.y1[size_t(y)];
        for (int32_t sy = top; sy < bottom; ++sy)
            SumAcross(rows.Row(sy), box.x0.data(), box.x1.data(), pw, sy == top, sums.data());
        StoreMeans(sums.data(), box.x0.data(), box.x1.data(), pw, uint32_t(bottom - top), box.reciprocal, page.Row(y));
    }
}

// Layer rows of an enlargement interpolated across (unrounded, below 2^16),
// the last two asked for kept.
class CAcrossRows {
public:
    CAcrossRows(CBgrRows& rows, int32_t pw, int32_t sw, double f) : m_rows(rows), m_width(pw) {
        LinearTaps(pw, sw, f, m_index, m_weight);
        for (std::vector<uint16_t>& row : m_across) row.resize(size_t(pw) * 3);
    }
    const uint16_t* Row(int32_t sy) {
        for (int i = 0; i < 2; ++i)
            if (m_held[i] == sy) return m_across[i].data();
        // Replace the row that is not the other one wanted now.
        const int i = m_held[0] < m_held[1] ? 0 : 1;
        m_held[i] = sy;
        Interpolate(m_rows.Row(sy), m_across[i].data());
        return m_across[i].data();
    }

private:
    void Interpolate(const uint8_t* src, uint16_t* out) const {
        const int32_t* xi = m_index.data();
        const int32_t* xw = m_weight.data();
        for (int32_t x = 0; x < m_width; ++x) {
            const size_t a = size_t(xi[x]) * 3;
            const int32_t wx = xw[x];
            const size_t b = wx ? a + 3 : a;
            for (int k = 0; k < 3; ++k) out[size_t(x) * 3 + k] = uint16_t(src[a + k] * (256 - wx) + src[b + k] * wx);
        }
    }

    CBgrRows& m_rows;
    const int32_t m_width;
    std::vector<int32_t> m_index, m_weight;
    std::vector<uint16_t> m_across[2];
    int32_t m_held[2] = {-1, -1}; // the layer row each buffer holds
};

// Enlargement: bilinear between the layer pixels around each page pixel's
// centre, so the whole layer spans the whole page. Each layer row is
// interpolated across once and the page rows blend two such rows.
void EnlargeLayer(CBgrRows& rows, int32_t sw, int32_t sh, double f, CDjVuBitmap& page) {
    const int32_t pw = page.GetWidth(), ph = page.GetHeight();
    CAcrossRows across(rows, pw, sw, f);
    std::vector<int32_t> yi, yw;
    LinearTaps(ph, sh, f, yi, yw);
    const size_t n3 = size_t(pw) * 3;
    for (int32_t y = 0; y < ph; ++y) {
        const uint32_t wy = uint32_t(yw[size_t(y)]);
        const uint16_t* r0 = across.Row(yi[size_t(y)]);
        const uint16_t* r1 = wy ? across.Row(yi[size_t(y)] + 1) : r0;
        uint8_t* dst = page.Row(y);
        for (size_t i = 0; i < n3; ++i) dst[i] = uint8_t((r0[i] * (256 - wy) + r1[i] * wy + 32768) >> 16);
    }
}

} // namespace

void ComposeBackground(const CDjVuBitmap& layer, CDjVuBitmap& page, double layerPixelsPerPagePixel) {
    if (page.GetFormat() != CDjVuBitmap::BGR || !page.GetData()) return;
    CBgrRows rows(layer);
    if (!rows.Usable()) return;
    const int32_t sw = layer.GetWidth(), sh = layer.GetHeight(), pw = page.GetWidth(), ph = page.GetHeight();
    const double f = layerPixelsPerPagePixel > 0 ? layerPixelsPerPagePixel : 1.0 / LayerFactor(pw, ph, sw, sh);
    if (std::abs(f - 1.0) < 1e-9)
        CopyLayer(rows, sw, sh, page);
    else if (f > 1.0)
        ReduceLayer(rows, sw, sh, f, page);
    else
        EnlargeLayer(rows, sw, sh, f, page);
}

void DrawMaskBlack(const CJB2Image& mask, CDjVuBitmap& page) {
    if (!page.GetData()) return;
    if (page.GetFormat() == CDjVuBitmap::Bilevel) {
        ForEachClippedBlitRow(mask, page,
                              [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit&) {
                                  uint8_t* dst = page.Row(y);
                                  for (int32_t x = x0; x < x1; ++x) dst[x] |= src[x - x0];
                              });
    } else if (page.GetFormat() == CDjVuBitmap::BGR) {
        ForEachClippedBlitRow(mask, page,
                              [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit&) {
                                  uint8_t* dst = page.Row(y);
                                  for (int32_t x = x0; x < x1; ++x)
                                      if (src[x - x0]) std::memset(dst + size_t(x) * 3, 0, 3);
                              });
    }
}

void DrawMaskWithPalette(const CJB2Image& mask, const CDjVuPalette& palette, CDjVuBitmap& page) {
    if (page.GetFormat() != CDjVuBitmap::BGR || !page.GetData()) return;
    static const uint8_t kBlack[3] = {0, 0, 0};
    ForEachClippedBlitRow(mask, page,
                          [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit& blit) {
                              const uint8_t* colour = palette.ColourOfBlit(blit.blitNumber);
                              if (!colour) colour = kBlack;
                              uint8_t* dst = page.Row(y);
                              for (int32_t x = x0; x < x1; ++x)
                                  if (src[x - x0]) std::memcpy(dst + size_t(x) * 3, colour, 3);
                          });
}

void DrawMaskWithForeground(const CJB2Image& mask, const CDjVuBitmap& layer, CDjVuBitmap& page, double pagePixels) {
    const SLayerReader reader(layer);
    if (!reader.Usable() || page.GetFormat() != CDjVuBitmap::BGR || !page.GetData()) return;
    const int32_t fw = layer.GetWidth(), fh = layer.GetHeight();
    // Each layer pixel stands for pagePixels page pixels (the layer's own
    // factor, found from the sizes when not given).
    const double f = pagePixels > 0 ? pagePixels : LayerFactor(page.GetWidth(), page.GetHeight(), fw, fh);
    ForEachClippedBlitRow(mask, page,
                          [&](int32_t y, int32_t x0, int32_t x1, const uint8_t* src, const CJB2Image::SBlit&) {
                              uint8_t* dst = page.Row(y);
                              const int32_t sy = std::min(int32_t(y / f), fh - 1);
                              for (int32_t x = x0; x < x1; ++x)
                                  if (src[x - x0])
                                      reader.Get(std::min(int32_t(x / f), fw - 1), sy, dst + size_t(x) * 3);
                          });
}

CRefPtr<CDjVuBitmap> LayerToRgb(const CDjVuBitmap& layer) {
    if (layer.GetFormat() == CDjVuBitmap::BGR) return CRefPtr<CDjVuBitmap>::share(const_cast<CDjVuBitmap*>(&layer));
    const SLayerReader reader(layer);
    if (!reader.Usable()) return {};
    CRefPtr<CDjVuBitmap> out = CDjVuBitmap::Create(CDjVuBitmap::BGR, layer.GetWidth(), layer.GetHeight(), false);
    if (!out || !out->GetData()) return {};
    for (int32_t y = 0; y < layer.GetHeight(); ++y) RowToBgr(reader, y, out->Row(y));
    return out;
}

CRefPtr<CDjVuBitmap> Rotate(CDjVuBitmap& bitmap, int32_t quarterTurns) {
    quarterTurns &= 3;
    if (quarterTurns == 0) return CRefPtr<CDjVuBitmap>::share(&bitmap);
    const int32_t fmt = bitmap.GetFormat();
    if ((fmt != CDjVuBitmap::BGR && fmt != CDjVuBitmap::Bilevel && fmt != CDjVuBitmap::Grey8) || !bitmap.GetData())
        return {};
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
            case 1:
                x = nh - 1 - ny;
                y = nx;
                break; // clockwise
            case 2:
                x = w - 1 - nx;
                y = h - 1 - ny;
                break;
            default:
                x = ny;
                y = nw - 1 - nx;
                break; // counter-clockwise
            }
            std::memcpy(dst + nx * bpp, bitmap.Row(y) + x * bpp, bpp);
        }
    }
    return out;
}

} // namespace DjVuRender
