// The DjVu decoder's image: JB2 shapes and masks, IW44 layers and composed
// pages. Rows are stored bottom row first. The pixel buffer comes from
// std::malloc so that it can be handed to a page-image object, which frees it.
#pragma once

#include "base/BaseObject.h"

#include <cstddef>
#include <cstdint>

class CDjVuBitmap : public CBaseObject {
public:
    enum Format : int32_t {
        BGR = 0,     // 3 bytes per pixel: B, G, R
        YCbCr = 1,   // three planes of signed bytes
        Grey = 2,    // one signed byte per pixel
        Bilevel = 3, // one byte per pixel, 0 white, 1 black
        Grey8 = 4,   // one byte per pixel, 0 black .. 255 white: a bilevel page reduced
        Packed = 5   // bilevel, eight pixels per byte (first pixel in the top bit): stored JB2 shapes
    };
    // No single bitmap may exceed this, whatever a file asks for.
    static constexpr uint64_t kMaxBytes = 1ull << 30;

    // None when a size is negative, the format unknown, rowLength < width,
    // the byte size over kMaxBytes or the allocation fails. A byte size of 0
    // allocates nothing.
    static CRefPtr<CDjVuBitmap> Create(int32_t format, int32_t width, int32_t height, int32_t rowLength, bool clear);
    static CRefPtr<CDjVuBitmap> Create(int32_t format, int32_t width, int32_t height, bool clear = true) {
        return Create(format, width, height, width, clear);
    }
    ~CDjVuBitmap() override;

    int32_t GetFormat() const { return m_format; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetRowLength() const { return m_rowLength; }
    size_t GetByteSize() const { return m_byteSize; }
    uint8_t* GetData() { return m_data; }
    const uint8_t* GetData() const { return m_data; }
    // Row y (0 = bottom) of a format 0, 2, 3, 4 or 5 bitmap.
    uint8_t* Row(int32_t y) { return m_data + static_cast<size_t>(y) * m_stride; }
    const uint8_t* Row(int32_t y) const { return m_data + static_cast<size_t>(y) * m_stride; }
    // Pixels x .. x + n - 1 of row y of a bilevel bitmap (format 3 or 5) as
    // bytes 0 or 1.
    void ReadBits(int32_t y, int32_t x, int32_t n, uint8_t* out) const;
    uint8_t Bit(int32_t x, int32_t y) const {
        return m_format == Packed ? (Row(y)[x >> 3] >> (7 - (x & 7))) & 1 : Row(y)[x];
    }
    // Pixels x, x + 1, ... of row y of a bilevel bitmap (format 3 or 5) as
    // bits from the top bit down: at least 56 of them, 0 past the row's end.
    uint64_t Bits(int32_t y, int32_t x) const;
    // A format 5 copy of a format 3 bitmap (an eighth of its memory).
    CRefPtr<CDjVuBitmap> Pack() const;
    // Plane 0..2 of a format 1 bitmap.
    uint8_t* Plane(int index) { return m_data ? m_data + m_planeOffset[index] : nullptr; }

    // For formats 2, 3 and 5: the bounding box of the nonzero pixels. The same
    // bitmap when the box is the whole bitmap, else a new bitmap of the box,
    // format 3 (format 5 from format 5; 0 x 0 for an all-white bitmap). None
    // for other formats or when memory runs out. left and bottom (optional)
    // receive the box's offset inside this bitmap.
    CRefPtr<CDjVuBitmap> CropToInk(int32_t* left = nullptr, int32_t* bottom = nullptr);

    // Gives the buffer away (the receiver frees it with std::free).
    uint8_t* DetachBuffer();

private:
    CDjVuBitmap() = default;
    CRefPtr<CDjVuBitmap> cropPacked(int32_t* left, int32_t* bottom);

    int32_t m_format = Bilevel;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rowLength = 0;
    size_t m_byteSize = 0;
    size_t m_stride = 0; // bytes per row
    size_t m_planeOffset[3] = {0, 0, 0};
    uint8_t* m_data = nullptr;
};
