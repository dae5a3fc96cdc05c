/*
 * Decodes a PNG held in a memory block into a page of grey, BGR or BGRA bytes. Open only walks the
 * chunks, keeping the header fields, the palette and the positions of the compressed data;
 * GetImage inflates on first use and keeps the finished page. In between, CIdatStream presents the
 * scattered IDAT payloads as one stream, CRowReader inflates and unfilters it row by row, and
 * convertRow spreads the samples over the page. An image too large for the memory budget is
 * reduced by a whole factor while its rows pass through, so the full page is not held. Data that
 * ends early still gives a page with the rows that arrived.
 */
#include "PngDecoder.h"

#include "budget/DecodeBudget.h"
#include "zip/InflateStream.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

// ---- IDAT stream ---------------------------------------------------------------

CIdatStream::CIdatStream(MemoryWork::IMemoryBlock* block) : m_block(block) {
    // The ranges are only offsets into the block, so the stream holds a reference for as long as
    // it may read.
    if (m_block) m_block->AddRef();
}

CIdatStream::~CIdatStream() {
    if (m_block) m_block->Release();
}

// Clips the range to the block, so Read can copy without further checks: offset 90 and length 50
// in a block of 100 bytes keep 10. Call Rewind after the last range is added and before reading.
void CIdatStream::AddRange(uint32_t offset, uint32_t length) {
    const uint32_t size = m_block && m_block->IsValid() ? m_block->GetSize() : 0;
    if (offset >= size) return;
    length = std::min(length, size - offset);
    if (length == 0) return;
    m_ranges.push_back({offset, length});
    m_total += length;
}

void CIdatStream::enterRange(size_t index) {
    m_current = index;
    m_position = 0;
    // Going past the last range sets the end flag, which keeps Read from indexing m_ranges out of
    // bounds.
    m_end = index >= m_ranges.size();
}

void CIdatStream::Rewind() { enterRange(0); }

// Returns 0 at the end of the data, which looks the same as a stored zero; use Read where the
// difference matters.
uint8_t CIdatStream::ReadByte() {
    uint8_t b = 0;
    Read(&b, 1);
    return b;
}

// Copies across range borders, since compressed data may be split between IDAT chunks at any byte.
// With ranges of 5 and 7 bytes, a request for 8 takes 5 and then 3. The result is short only when
// the ranges run out.
uint32_t CIdatStream::Read(void* destination, uint32_t length) {
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t copied = 0;
    while (copied < length && !m_end) {
        const SRange& r = m_ranges[m_current];
        const uint32_t run = std::min(length - copied, r.length - m_position);
        std::memcpy(out + copied, m_block->GetData() + r.offset + m_position, run);
        copied += run;
        m_position += run;
        if (m_position == r.length) enterRange(m_current + 1);
    }
    return copied;
}

// ---- decoder -----------------------------------------------------------------------

namespace {

constexpr std::array<uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Packs the letters in file order, so the value compares directly with a big-endian read: "IEND"
// is 0x49454E44. The casts through uint8_t prevent sign extension.
constexpr uint32_t chunkType(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint8_t(t[3]);
}

struct SAdam7Pass {
    uint32_t x0, dx, y0, dy;
};
// First column, column step, first row and row step of each pass. Together the passes visit each
// pixel once.
constexpr std::array<SAdam7Pass, 7> kAdam7{
    {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};

// Picks whichever of left, above and upper left is nearest to a + b - c, with ties going to a,
// then b. For 10, 20 and 15 the estimate is 15, so c wins. It needs int, as the estimate can leave
// the byte range.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Restores a row in place, modulo 256. Going upwards matters, because the left neighbour must
// already be restored when it is used; prev must be a restored row as well.
void unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t length, size_t bpp) {
    switch (type) {
    case 1:
        for (size_t i = bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < length; ++i) {
            // The sum is halved before it is cut to a byte: 200 and 100 give 150, where a byte sum
            // would have wrapped to 44.
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            row[i] = static_cast<uint8_t>(row[i] + ((left + prev[i]) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < length; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int upLeft = i >= bpp ? prev[i - bpp] : 0;
            row[i] = static_cast<uint8_t>(row[i] + paeth(left, prev[i], upLeft));
        }
        break;
    default: // 0 and unknown types leave the row as stored
        break;
    }
}

// Grey samples narrower than a byte, scaled so that the largest is white.
constexpr uint8_t greyScale(uint32_t depth) { return depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1; }

} // namespace

void CPngDecoder::Reset() {
    m_source.reset();
    m_idat.reset();
    m_image.reset();
    m_palette.clear();
    m_width = m_height = 0;
    m_bitDepth = m_colorType = m_compression = m_filter = 0;
    // No valid interlace value, so validateHeader fails until a header has been read.
    m_interlace = 255;
}

uint32_t CPngDecoder::channels() const {
    switch (m_colorType) {
    case RGB:
        return 3;
    case GreyAlpha:
        return 2;
    case RGBA:
        return 4;
    default:
        return 1;
    }
}

// Rounds up to whole bytes: 10 pixels of 1 bit take 2. The 64-bit product holds even for the
// widest header.
uint64_t CPngDecoder::rowBytes(uint64_t columns) const { return (uint64_t(channels()) * m_bitDepth * columns + 7) / 8; }

int32_t CPngDecoder::PageKind() const {
    switch (m_colorType) {
    case Grey:
    case GreyAlpha:
        // Grey with alpha needs only one byte per pixel, because convertRow blends the alpha away.
        return CPageBitmap::Grey;
    case RGBA:
        return CPageBitmap::BGRA;
    default:
        return CPageBitmap::BGR;
    }
}

bool CPngDecoder::validateHeader() const {
    if (m_width == 0 || m_height == 0 || m_bitDepth == 0 || m_compression != 0 || m_filter != 0 || m_interlace > 1)
        return false;
    // PNG limits dimensions to 2^31 - 1.
    if (m_width > INT32_MAX || m_height > INT32_MAX) return false;
    const uint8_t d = m_bitDepth;
    switch (m_colorType) {
    case Grey:
        return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    case Palette:
        return d == 1 || d == 2 || d == 4 || d == 8;
    case RGB:
    case GreyAlpha:
    case RGBA:
        return d == 8 || d == 16;
    default:
        return false;
    }
}

// Collects what decoding needs without inflating anything. True means only that the chunks could
// be walked; CanDecode tells whether an image can be made.
bool CPngDecoder::Open(MemoryWork::IMemoryBlock* block) {
    Reset();
    if (!block || !block->IsValid()) return false;
    CRefPtr<CByteStream> in(new CByteStream(block));
    std::array<uint8_t, 8> signature{};
    if (in->Read(signature.data(), 8) != 8 || signature != kSignature) return false;

    bool headerSeen = false;
    while (in->GetSize() - in->Tell() >= 8) {
        const uint32_t length = in->ReadU32BE();
        const uint32_t type = in->ReadU32BE();
        const uint32_t start = in->Tell();
        if (type == chunkType("IEND")) break;
        if (type == chunkType("IHDR")) {
            if (length != 13) return false;
            m_width = in->ReadU32BE();
            m_height = in->ReadU32BE();
            m_bitDepth = in->ReadByte();
            m_colorType = in->ReadByte();
            m_compression = in->ReadByte();
            m_filter = in->ReadByte();
            m_interlace = in->ReadByte();
            if (in->Tell() != start + 13 || !validateHeader()) return false;
            headerSeen = true;
        } else if (type == chunkType("PLTE")) {
            // A palette must follow the header and precede the image data; m_idat being set shows
            // that data has begun.
            if (!headerSeen || m_idat || length == 0) return false;
            if (in->GetSize() - start < length) return false;
            // Whole entries only, at most 256 of them; the rest is skipped.
            const uint32_t entries = std::min<uint32_t>(length / 3, 256);
            m_palette.assign(size_t(entries) * 3, 0);
            in->Read(m_palette.data(), entries * 3);
            // Swaps red and blue once here, so that convertRow can copy entries straight into BGR
            // pixels.
            for (uint32_t i = 0; i < entries; ++i) std::swap(m_palette[i * 3], m_palette[i * 3 + 2]);
        } else if (type == chunkType("IDAT")) {
            if (!headerSeen) return false;
            if (!m_idat) m_idat = CRefPtr<CIdatStream>(new CIdatStream(block));
            m_idat->AddRange(start, length);
        }
        // Every chunk continues after its payload and CRC.
        const uint64_t next = uint64_t(start) + length + 4;
        if (next > in->GetSize()) break;
        in->Seek(static_cast<uint32_t>(next));
    }
    // A file without a header still opens; GetImage then has nothing to decode.
    m_source = in;
    return true;
}

// Returns 1 for full size, k above 1 when each k x k block becomes one pixel, and 0 when the image
// cannot be decoded.
int32_t CPngDecoder::Reduction() const {
    if (!validateHeader()) return 0;
    // The two row buffers hold full-width rows whatever the reduction.
    if (!DecodeBudget::Fits(int64_t(rowBytes(m_width)) + 1, 2, 1)) return 0;
    return DecodeBudget::ReductionToFit(m_width, m_height, CPageBitmap::bytesPerPixel(PageKind()));
}

// Compares the most that the compressed bytes could inflate to with what the header promises: 100
// x 10 pixels of 8-bit RGB need 10 * (300 + 1) = 3010 bytes.
bool CPngDecoder::dataCanFill() const {
    // Every row is a filter byte and its samples; Adam7 needs more.
    const uint64_t needed = uint64_t(m_height) * (rowBytes(m_width) + 1);
    return DecodeBudget::InflateBound(m_idat ? m_idat->GetSize() : 0) >= needed;
}

bool CPngDecoder::CanDecode() const {
    if (m_image) return true;
    if (!m_source || !validateHeader() || !m_idat) return false;
    const int32_t k = Reduction();
    if (k <= 0) return false;
    // Rounds up so that a partial block at the right or bottom edge still gets a pixel: 1001
    // columns with k = 2 make 501.
    const int64_t w = (int64_t(m_width) + k - 1) / k, h = (int64_t(m_height) + k - 1) / k;
    // Nothing is allocated on the header's word alone: a page the data
    // cannot fill is made only when it is small.
    return dataCanFill() || w * h * CPageBitmap::bytesPerPixel(PageKind()) <= kUnbackedPageBytes;
}

// The page belongs to the decoder and is dropped by Reset, and so by the next Open. Copy it if it
// must live longer.
const CPageBitmap* CPngDecoder::GetImage() {
    if (m_image) return m_image.get();
    if (!CanDecode()) return nullptr;
    const int32_t k = Reduction();
    const int64_t w = (int64_t(m_width) + k - 1) / k, h = (int64_t(m_height) + k - 1) / k;
    auto image = std::make_shared<CPageBitmap>();
    // Rows exactly as wide as their pixels, as the page images of PNG files are.
    if (!image->allocate(PageKind(), static_cast<int32_t>(w), static_cast<int32_t>(h), CPageBitmap::kMaxBytes, 1))
        return nullptr;
    if (!(k == 1 ? decode(*image) : decodeReduced(*image, uint32_t(k)))) return nullptr;
    // Stored only after decoding succeeded, so a failure leaves no half-made page behind and a
    // later call tries again.
    m_image = std::move(image);
    return m_image.get();
}

void CPngDecoder::convertRow(const uint8_t* row, CPageBitmap& image, uint32_t y, uint32_t columns, uint32_t x0,
                             uint32_t dx) const {
    // Sample i goes to column x0 + i * dx, which serves plain rows (0 and 1) and interlaced passes
    // alike. Of a 16-bit sample only the first byte is used, the high one.
    uint8_t* out = image.row(static_cast<int32_t>(y));
    const uint32_t depth = m_bitDepth;
    const uint32_t step = depth / 8; // bytes per sample from 8 bits up
    auto smallSample = [&](uint32_t i) {
        // Samples are packed from the high bits down: with depth 2, sample 5 starts at bit 10, so
        // byte 1 is shifted right by 8 - 2 - 2 = 4.
        const uint32_t bit = i * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    };
    const uint32_t paletteEntries = static_cast<uint32_t>(m_palette.size() / 3);
    for (uint32_t i = 0; i < columns; ++i) {
        const size_t x = size_t(x0) + size_t(i) * dx;
        switch (m_colorType) {
        case Grey:
            out[x] = depth < 8 ? static_cast<uint8_t>(smallSample(i) * greyScale(depth)) : row[size_t(i) * step];
            break;
        case GreyAlpha: {
            // Grey pages carry no alpha: composited on white, as a viewer
            // shows the transparent parts.
            const uint32_t grey = row[size_t(i) * 2 * step], alpha = row[size_t(i) * 2 * step + step];
            // Adding 127 rounds to the nearest value: grey 100 with alpha 128 gives (12800 + 32385
            // + 127) / 255 = 177.
            out[x] = static_cast<uint8_t>((grey * alpha + 255 * (255 - alpha) + 127) / 255);
            break;
        }
        case RGB: {
            const uint8_t* p = row + size_t(i) * 3 * step;
            uint8_t* o = out + x * 3;
            o[0] = p[2 * step];
            o[1] = p[step];
            o[2] = p[0];
            break;
        }
        case RGBA: {
            const uint8_t* p = row + size_t(i) * 4 * step;
            uint8_t* o = out + x * 4;
            o[0] = p[2 * step];
            o[1] = p[step];
            o[2] = p[0];
            o[3] = p[3 * step];
            break;
        }
        case Palette: {
            const uint32_t index = depth < 8 ? smallSample(i) : row[i];
            uint8_t* o = out + x * 3;
            // An index without a palette entry stays black.
            if (index < paletteEntries)
                std::memcpy(o, &m_palette[size_t(index) * 3], 3);
            else
                o[0] = o[1] = o[2] = 0;
            break;
        }
        default:
            break;
        }
    }
}

CPngDecoder::CRowReader::CRowReader(CPngDecoder& png)
    : m_prev(png.rowBytes(png.m_width) + 1, 0), m_cur(m_prev.size(), 0),
      // Filter distance: whole bytes of one pixel, at least 1.
      m_bpp(std::max<uint64_t>(1, png.channels() * png.m_bitDepth / 8)) {
    // The stream may have been read by an earlier attempt, and inflating must begin at its first
    // byte.
    png.m_idat->Rewind();
    m_in = CRefPtr<CInflateStream>(new CInflateStream(png.m_idat.get(), true));
}

// Each pass is filtered as an image of its own, so its first row must see zeros above it. Clearing
// m_cur is what achieves this, because Next swaps it into m_prev before reading.
void CPngDecoder::CRowReader::StartPass() {
    std::fill(m_prev.begin(), m_prev.end(), 0);
    std::fill(m_cur.begin(), m_cur.end(), 0);
}

// Reads one filter byte and length bytes of samples, with the last row kept as the reference for
// unfiltering. Rows must therefore be taken in order and none skipped. If the data ends inside a
// row, false comes back and that row is not to be used.
bool CPngDecoder::CRowReader::Next(uint64_t length) {
    std::swap(m_prev, m_cur);
    uint8_t filter = 0;
    if (m_in->Read(&filter, 1) != 1) return false;
    if (m_in->Read(m_cur.data(), static_cast<uint32_t>(length)) != length) return false;
    unfilter(filter, m_cur.data(), m_prev.data(), length, m_bpp);
    return true;
}

bool CPngDecoder::decode(CPageBitmap& image) {
    CRowReader rows(*this);
    if (m_interlace == 0) {
        // Rows the data does not reach keep what the page already holds.
        for (uint32_t y = 0; y < m_height && rows.Next(rowBytes(m_width)); ++y)
            convertRow(rows.Row(), image, y, m_width, 0, 1);
        return true;
    }
    // Pixels no pass reaches (data that ends early) stay white; row padding
    // stays zero.
    const size_t pixelBytes = size_t(image.width) * CPageBitmap::bytesPerPixel(image.kind);
    for (int32_t y = 0; y < image.height; ++y) std::memset(image.row(y), 0xFF, pixelBytes);
    for (const SAdam7Pass& pass : kAdam7) {
        // A pass without pixels has no bytes in the stream, not even filter bytes, so nothing may
        // be read for it. The test also keeps the subtraction below from wrapping.
        if (pass.x0 >= m_width || pass.y0 >= m_height) continue;
        // Rounds up: a width of 13 with start 4 and step 8 gives (13 - 4 + 7) / 8 = 2 columns, 4
        // and 12.
        const uint32_t columns = (m_width - pass.x0 + pass.dx - 1) / pass.dx;
        const uint64_t length = rowBytes(columns);
        rows.StartPass();
        for (uint64_t y = pass.y0; y < m_height; y += pass.dy) {
            // Running out of data is no failure; the passes already drawn stay on the page.
            if (!rows.Next(length)) return true;
            convertRow(rows.Row(), image, static_cast<uint32_t>(y), columns, pass.x0, pass.dx);
        }
    }
    return true;
}

// Pages above the budget: every k x k block of pixels becomes one, the mean
// of the block for plain images; interlaced ones keep the block's first
// pixel (passes arrive in any order, so nothing is summed).
bool CPngDecoder::decodeReduced(CPageBitmap& image, uint32_t k) {
    CPageBitmap line; // one converted row at full width
    if (!line.allocate(image.kind, static_cast<int32_t>(m_width), 1)) return false;
    CRowReader rows(*this);
    const size_t pixel = CPageBitmap::bytesPerPixel(image.kind);

    if (m_interlace == 0) {
        std::vector<uint32_t> sums(size_t(image.width) * pixel, 0);
        // Edge blocks hold fewer pixels, so the divisor is counted: 10 x 10 pixels with k = 4 give
        // counts of 16, 16 and 8 in a full row of blocks.
        std::vector<uint32_t> counts(size_t(image.width), 0);
        // Writes the rounded means of one row of blocks and clears the totals for the next.
        auto flush = [&](uint32_t outY) {
            uint8_t* out = image.row(static_cast<int32_t>(outY));
            for (size_t x = 0; x < size_t(image.width); ++x)
                for (size_t c = 0; c < pixel; ++c)
                    if (counts[x])
                        out[x * pixel + c] = static_cast<uint8_t>((sums[x * pixel + c] + counts[x] / 2) / counts[x]);
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(counts.begin(), counts.end(), 0);
        };
        uint32_t y = 0;
        for (; y < m_height; ++y) {
            if (!rows.Next(rowBytes(m_width))) break;
            convertRow(rows.Row(), line, 0, m_width, 0, 1);
            const uint8_t* src = line.row(0);
            for (uint32_t x = 0; x < m_width; ++x) {
                const size_t o = size_t(x / k);
                for (size_t c = 0; c < pixel; ++c) sums[o * pixel + c] += src[size_t(x) * pixel + c];
                ++counts[o];
            }
            // With k = 4, row 3 completes output row 0 and row 7 completes row 1.
            if ((y + 1) % k == 0) flush(y / k);
        }
        if (y % k != 0) flush(y / k); // a last partial block, or data that ended inside one
        return true;
    }
    for (int32_t y = 0; y < image.height; ++y) std::memset(image.row(y), 0xFF, size_t(image.width) * pixel);
    for (const SAdam7Pass& pass : kAdam7) {
        if (pass.x0 >= m_width || pass.y0 >= m_height) continue;
        const uint32_t columns = (m_width - pass.x0 + pass.dx - 1) / pass.dx;
        const uint64_t length = rowBytes(columns);
        rows.StartPass();
        for (uint64_t y = pass.y0; y < m_height; y += pass.dy) {
            if (!rows.Next(length)) return true;
            // Rows between the kept ones are still read, because the stream is sequential and the
            // next row may be filtered against them.
            if (y % k == 0) {
                // Only this pass's columns of line are written here. The loop below reads those
                // same columns, so leftovers from earlier rows do no harm.
                convertRow(rows.Row(), line, 0, columns, pass.x0, pass.dx);
                uint8_t* out = image.row(static_cast<int32_t>(y / k));
                const uint8_t* src = line.row(0);
                for (uint32_t i = 0; i < columns; ++i) {
                    const uint32_t x = pass.x0 + i * pass.dx;
                    // With k = 4, start 4 and step 8, columns 4 and 12 land in output columns 1
                    // and 3.
                    if (x % k == 0) std::memcpy(out + size_t(x / k) * pixel, src + size_t(x) * pixel, pixel);
                }
            }
        }
    }
    return true;
}
