// Results of JB2 decoding: a page image as a list of placed shapes (blits),
// and shape dictionaries that pages share through included components.
#pragma once

#include "base/BaseObject.h"
#include "core/DjVuBitmap.h"

#include <cstdint>
#include <vector>

// Shapes in index order: those of the inherited dictionaries first (each in
// its own order), then the own shapes. Immutable once decoded, so pages can
// share it across threads through references.
class CJB2Dictionary : public CBaseObject {
public:
    std::vector<CRefPtr<CJB2Dictionary>> inherited;
    std::vector<CRefPtr<CDjVuBitmap>> shapes;

    uint32_t ShapeCount() const;
    // Appends every shape in index order, without taking references.
    void Collect(std::vector<CDjVuBitmap*>& out) const;
};

class CJB2Image : public CBaseObject {
public:
    // Page masks larger than this are not drawn.
    static constexpr int64_t kMaxRenderPixels = int64_t(1) << 27;

    struct SBlit {
        CRefPtr<CDjVuBitmap> shape; // cropped to its ink
        int32_t x = 0;              // left column, from the left edge
        int32_t y = 0;              // bottom row, from the bottom edge
        uint32_t blitNumber = 0;    // index among blit-producing records
    };

    CJB2Image(int32_t width, int32_t height) : m_width(width), m_height(height) {}

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    const std::vector<SBlit>& GetBlits() const { return m_blits; }
    // Blit-producing records seen, placed or not.
    uint32_t GetBlitCount() const { return m_blitCount; }
    // Shape pixels the page's own stream decoded: what drawing its blits
    // may be weighed against.
    int64_t GetDecodedPixels() const { return m_decodedPixels; }

    // Draws the blits into a cleared format-3 bitmap of the image size,
    // clipping shapes that cross an edge. None when the image is empty or
    // larger than kMaxRenderPixels.
    CRefPtr<CDjVuBitmap> Render() const;
    // Ors the blits into a format-3 bitmap of any size (bottom-left aligned).
    void DrawInto(CDjVuBitmap& target) const;

private:
    template <class>
    friend class CJB2Engine;
    int32_t m_width;
    int32_t m_height;
    std::vector<SBlit> m_blits;
    uint32_t m_blitCount = 0;
    int64_t m_decodedPixels = 0;
};
