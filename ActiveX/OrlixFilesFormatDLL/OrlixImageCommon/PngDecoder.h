// PNG decoding into a page bitmap, shared by the comic and image readers.
// Ancillary chunks and checksums are ignored and transparency (tRNS) is not
// applied; 16-bit samples keep their high byte, grey samples narrower than
// a byte are scaled to the full 0..255 range, alpha is kept only for RGBA.
// Not thread-safe: one decoder belongs to one reader object.
#pragma once

#include "base/ByteStream.h"
#include "base/MemoryBlock.h"
#include "base/PageBitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

class CInflateStream;

// The concatenated payloads of all IDAT chunks, read in place from the file
// block without copying them.
class CIdatStream : public CInputStream {
public:
    explicit CIdatStream(MemoryWork::IMemoryBlock* block);
    ~CIdatStream() override;

    // Ranges past the block are cut to what it holds; empty ones are ignored.
    void AddRange(uint32_t offset, uint32_t length);
    // Back to the start of the first range.
    void Rewind();
    uint32_t GetSize() const { return static_cast<uint32_t>(m_total); }

    int32_t IsEOF() override { return m_end; }
    uint8_t ReadByte() override;
    uint32_t Read(void* destination, uint32_t length) override;
    // The inflate decoder only reads bytes and blocks.
    uint8_t PeekByte() override { return 0; }
    uint32_t ReadU16BE() override { return 0; }
    uint32_t ReadU16LE() override { return 0; }
    uint32_t ReadU24BE() override { return 0; }
    uint32_t ReadU24LE() override { return 0; }
    uint32_t ReadU32BE() override { return 0; }
    uint32_t ReadU32LE() override { return 0; }
    int32_t Skip(int32_t) override { return 0; }

private:
    struct SRange {
        uint32_t offset;
        uint32_t length;
    };
    void enterRange(size_t index);

    MemoryWork::IMemoryBlock* m_block;
    std::vector<SRange> m_ranges;
    uint64_t m_total = 0;
    size_t m_current = 0;
    uint32_t m_position = 0; // inside the current range
    int32_t m_end = 1;
};

class CPngDecoder {
public:
    enum ColorType : uint8_t { Grey = 0, RGB = 2, Palette = 3, GreyAlpha = 4, RGBA = 6 };
    // A page the image data cannot fill (more bytes than its deflate data
    // can expand to: a truncated or hostile file) is still made at full
    // size up to this many bytes, and refused above it.
    static constexpr int64_t kUnbackedPageBytes = int64_t(16) << 20;

    CPngDecoder() = default;
    CPngDecoder(const CPngDecoder&) = delete;
    CPngDecoder& operator=(const CPngDecoder&) = delete;
    ~CPngDecoder() { Reset(); }

    // Parses the chunk layout of a PNG file held in block (a reference is
    // kept until Reset). False for a file that is not a valid PNG.
    bool Open(MemoryWork::IMemoryBlock* block);
    // The decoded image (decoded on the first call), or null. Later calls
    // answer the same bitmap. An image above the page budget comes out
    // reduced by Reduction() in both directions.
    const CPageBitmap* GetImage();
    // The same image, shared with the caller.
    std::shared_ptr<const CPageBitmap> GetSharedImage() {
        GetImage();
        return m_image;
    }
    void Reset();

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint8_t BitDepth() const { return m_bitDepth; }
    uint8_t ColorTypeValue() const { return m_colorType; }
    uint8_t Interlace() const { return m_interlace; }
    // Pixel kind of the page (CPageBitmap::Kind) for the header's colour type.
    int32_t PageKind() const;
    // 1, or the power of two the page is divided by to fit the budget; 0
    // when it does not fit at any reduction.
    int32_t Reduction() const;
    // Whether GetImage will make a page of the whole file opened: a valid
    // header, image data, and a page that fits the budget and that the data
    // can fill (or that is small).
    bool CanDecode() const;

private:
    // The image data inflated row by row, each row unfiltered against the
    // one before; Next is false once the data has ended.
    class CRowReader {
    public:
        explicit CRowReader(CPngDecoder& png);
        void StartPass(); // an interlace pass starts from zero rows
        bool Next(uint64_t length);
        const uint8_t* Row() const { return m_cur.data(); }

    private:
        CRefPtr<CInflateStream> m_in;
        std::vector<uint8_t> m_prev, m_cur;
        size_t m_bpp;
    };

    bool validateHeader() const;
    bool decode(CPageBitmap& image);
    bool decodeReduced(CPageBitmap& image, uint32_t k);
    // Whether the IDAT data can fill the whole image at all.
    bool dataCanFill() const;
    uint32_t channels() const;
    uint64_t rowBytes(uint64_t columns) const;
    void convertRow(const uint8_t* row, CPageBitmap& image, uint32_t y, uint32_t columns, uint32_t x0,
                    uint32_t dx) const;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint8_t m_bitDepth = 0;
    uint8_t m_colorType = 0;
    uint8_t m_compression = 0;
    uint8_t m_filter = 0;
    uint8_t m_interlace = 255; // no header yet
    CRefPtr<CByteStream> m_source;
    CRefPtr<CIdatStream> m_idat;
    std::shared_ptr<CPageBitmap> m_image;
    std::vector<uint8_t> m_palette; // blue, green, red per entry
};
