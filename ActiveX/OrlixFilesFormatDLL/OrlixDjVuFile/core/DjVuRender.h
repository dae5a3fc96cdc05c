// Page compositing: the JB2 mask, the IW44 background and foreground layers
// and the FGbz palette of one page turned into a single bitmap (B, G, R or
// bilevel, rows bottom row first), rotated as the INFO flags say. Nothing
// is cached between renders.
#pragma once

#include "base/BaseObject.h"
#include "core/DjVuBitmap.h"
#include "core/JB2Image.h"

#include <cstdint>
#include <vector>

class CDjVuPage;

// The colours of a page's first FGbz chunk and the colour index of each blit.
class CDjVuPalette : public CBaseObject {
public:
    // maxIndices bounds the index list (a page never has more blits).
    static CRefPtr<CDjVuPalette> Parse(const uint8_t* data, uint32_t size, uint32_t maxIndices);
    // B, G, R of the blit's colour; null when the blit has no valid index.
    const uint8_t* ColourOfBlit(uint32_t blitNumber) const;
    size_t ColourCount() const { return m_colours.size() / 3; }
    size_t IndexCount() const { return m_indices.size(); }

private:
    uint8_t m_version = 0;
    std::vector<uint8_t> m_colours; // B, G, R per colour
    std::vector<int16_t> m_indices;
};

namespace DjVuRender {

// The kind GetPage produces, decided from the page's chunks alone so that
// the page information needs no decode: BGR (0) or Bilevel (3).
int32_t PageKind(CDjVuPage& page);

// Page size after the INFO rotation (width and height swap for a quarter turn).
void RotatedSize(int32_t orientation, int32_t& width, int32_t& height);
// Quarter turns clockwise for the INFO orientation flags: 0..3.
int32_t QuarterTurns(int32_t orientation);

// Zoom as used for sizing: NaN -> 1, else clamped into (0, 1].
double SizingZoom(double zoom);

// The whole page at the largest power-of-two reduction r that still gives
// trunc(width x zoom) pixels across (a larger r when the page would not fit
// in memory): width / r x height / r. Colour pages come as BGR (format 0);
// pages whose only ink is the mask as bilevel (format 3) at full size and
// as grey (format 4, the share of ink per pixel) when reduced. Layers are
// decoded at the matching IW44 reduction and scaled over the whole page.
// None when the page has no usable INFO or memory runs out.
CRefPtr<CDjVuBitmap> RenderPage(CDjVuPage& page, double zoom);

// The steps, exposed for tests. Layers are format 1 (Y, Cb, Cr) or 2 (grey).
// The layer covers the whole page: layerPixelsPerPagePixel, or when 0 the
// layer's integer factor found from the two sizes as ddjvu finds it.
void ComposeBackground(const CDjVuBitmap& layer, CDjVuBitmap& page, double layerPixelsPerPagePixel = 0);
void DrawMaskBlack(const CJB2Image& mask, CDjVuBitmap& page); // format 0 or 3
void DrawMaskWithPalette(const CJB2Image& mask, const CDjVuPalette& palette, CDjVuBitmap& page);
// pagePixels: page pixels per layer pixel (0: found from the sizes).
void DrawMaskWithForeground(const CJB2Image& mask, const CDjVuBitmap& layer, CDjVuBitmap& page, double pagePixels = 0);
CRefPtr<CDjVuBitmap> LayerToRgb(const CDjVuBitmap& layer);
// A rotated copy of a format 0, 3 or 4 bitmap (the same bitmap for 0 turns).
CRefPtr<CDjVuBitmap> Rotate(CDjVuBitmap& bitmap, int32_t quarterTurns);

} // namespace DjVuRender
