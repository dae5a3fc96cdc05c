/*
 * Turns the merged image of a Photoshop document into one 8-bit grey or BGR page. Load walks the
 * sections in file order, because each reader starts where the one before left the stream. The
 * image data step picks a reduction factor k and describes every plane in m_planes, either
 * pointing straight into the file's memory or into m_unpacked, and compose then builds the page
 * from those planes. When k is above 1, m_width and m_height are replaced by the reduced size
 * before compose runs. Plane pointers are good only during Load, which clears them before it
 * returns the result of the image data step.
 */
#include "PsdDecoder.h"

#include "budget/DecodeBudget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

using MemoryWork::IMemoryBlock;

constexpr uint32_t kSignature = 0x38425053;         // "8BPS"
constexpr uint32_t kResourceSignature = 0x3842494D; // "8BIM"
constexpr uint32_t kHeaderSize = 26;

// Linear light (32-bit documents) to an sRGB byte.
uint8_t linearToSrgb8(float v) {
    if (!(v > 0.0f)) return 0; // also NaN
    if (v >= 1.0f) return 255;
    // The sRGB transfer curve, rounded to nearest: linear 0.5 becomes about 0.7354, times 255 is
    // 187.5, stored as 188.
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(double(v), 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
}

// Cuts the fraction off rather than rounding, so a caller that wants rounding adds 0.5 first, as
// the CMYK branch of compose does.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

} // namespace

// Brings the decoder back to its empty state so that one object can load several documents. The
// shrink_to_fit is what gives the memory back, as clear alone keeps a vector's capacity.
void CPsdDecoder::Reset() {
    m_image.reset();
    m_planes.clear();
    m_unpacked.clear();
    m_unpacked.shrink_to_fit();
    m_colorModeData.clear();
    m_channels = m_height = m_width = m_depth = 0;
    m_mode = 0;
    m_mergedAlpha = false;
    m_indexedColors = 0;
    m_resolutionX = m_resolutionY = 0;
}

// The mapping lives only as long as this call. That is enough because the finished page holds its
// own pixels and the planes that point into the mapping are dropped before the inner Load returns.
int32_t CPsdDecoder::Load(const std::string& path) {
    Reset();
    CRefPtr<MemoryWork::CMappedFileMemoryBlock> block(new (std::nothrow) MemoryWork::CMappedFileMemoryBlock(path));
    if (!block) return OutOfMemory;
    if (!block->IsValid()) return NotMapped;
    return Load(block.get());
}

int32_t CPsdDecoder::Load(IMemoryBlock* block) {
    Reset();
    if (!block || !block->IsValid()) return NotMapped;
    CRefPtr<CByteStream> in(new (std::nothrow) CByteStream(block));
    if (!in) return OutOfMemory;
    int32_t result = Ok;
    try {
        // Early returns may skip the cleanup below: no plane exists yet and m_image is still empty
        // from Reset.
        if (!readHeader(*in)) return BadHeader;
        if (!readColorModeData(*in)) return BadColorModeData;
        if (!readResources(*in)) return BadResources;
        // Layer and mask section: only its layer count is used, whose sign
        // tells that the merged image has transparency. A length past the
        // file leaves the stream at its end, which means no image data.
        const uint32_t layerLength = in->ReadU32BE();
        // Added in 64 bits so that a length near 4 GiB cannot wrap round to a small offset, then
        // held to the file size, which keeps the cast in the Seek below lossless.
        const uint64_t layersEnd = std::min<uint64_t>(uint64_t(in->Tell()) + layerLength, in->GetSize());
        // Six bytes are the four of the inner length plus the two of the layer count; a shorter
        // section leaves m_mergedAlpha false.
        if (layerLength >= 6 && layersEnd - in->Tell() >= 6) {
            in->Skip(4); // the layer information's length
            m_mergedAlpha = int16_t(in->ReadU16BE()) < 0;
        }
        in->Seek(static_cast<uint32_t>(layersEnd));
        result = readImageData(*in);
    } catch (const std::bad_alloc&) {
        // An allocation that throws anywhere in the sections is reported as BadImageData;
        // OutOfMemory comes from the explicit checks.
        result = BadImageData;
    }
    // The page holds its own pixels; nothing else outlives the call.
    m_planes.clear();
    m_unpacked.clear();
    m_unpacked.shrink_to_fit();
    if (result != Ok) m_image.reset();
    return result;
}

// Reads the fixed 26 bytes (4 + 2 + 6 + 2 + 4 + 4 + 2 + 2). Only signature and version are judged
// here; size, depth, mode and channel count are stored as found and checked in readImageData.
bool CPsdDecoder::readHeader(CByteStream& in) {
    if (in.GetSize() < kHeaderSize) return false;
    const uint32_t signature = in.ReadU32BE();
    const uint32_t version = in.ReadU16BE();
    in.Skip(6);
    m_channels = in.ReadU16BE();
    m_height = in.ReadU32BE();
    m_width = in.ReadU32BE();
    m_depth = in.ReadU16BE();
    m_mode = static_cast<int32_t>(in.ReadU16BE());
    return signature == kSignature && version == 1;
}

bool CPsdDecoder::readColorModeData(CByteStream& in) {
    if (in.GetSize() - in.Tell() < 4) return false;
    const uint32_t length = in.ReadU32BE();
    // Checked before the buffer is sized, so a false length cannot ask for more memory than the
    // file has bytes.
    if (length > in.GetSize() - in.Tell()) return false;
    m_colorModeData.assign(length, 0xFE);
    in.Read(m_colorModeData.data(), length);
    return true;
}

// Walks the resource blocks up to the section's stated end. A false result makes Load fail with
// BadResources, even though the pixels do not depend on these values.
bool CPsdDecoder::readResources(CByteStream& in) {
    if (in.GetSize() - in.Tell() < 4) return false;
    const uint32_t length = in.ReadU32BE();
    const uint64_t end = uint64_t(in.Tell()) + length;
    if (end > in.GetSize()) return false;
    while (in.Tell() < end && in.GetSize() - in.Tell() >= 4) {
        // Anything but a resource signature is stepped over four bytes at a
        // time until one is met.
        if (in.ReadU32BE() != kResourceSignature) continue;
        const uint32_t id = in.ReadU16BE();
        const uint32_t nameLength = in.ReadByte();
        // The length byte and the name together take an even number of bytes: a name of 4 skips 5
        // (6 in all), a name of 3 skips 3 (4 in all), and an empty name skips 1.
        in.Skip(static_cast<int32_t>(nameLength + ((nameLength & 1) == 0))); // length byte + name padded to even
        // Data is padded to even as well, so 5 becomes 6. The sum is 64-bit, so a length of
        // 0xFFFFFFFF does not wrap to 0.
        const uint64_t size = (uint64_t(in.ReadU32BE()) + 1) & ~uint64_t(1);
        const uint64_t dataStart = in.Tell();
        if (dataStart + size > end) return false;
        if (size != 0) {
            switch (id) {
            case 1005:
                m_resolutionX = in.ReadU32BE();
                in.Skip(4);
                m_resolutionY = in.ReadU32BE();
                break;
            case 1033:
            case 1036:
                // The size is already rounded to even here: a raw length of 28 is refused, while
                // 29 has become 30 and passes.
                if (size < 29) return false;
                break;
            case 1046:
                m_indexedColors = in.ReadU16BE();
                break;
            default:
                break;
            }
        }
        // Every resource continues after its padded data, whatever was read
        // of it (1007 holds one record per channel, for instance).
        in.Seek(static_cast<uint32_t>(dataStart + size));
    }
    // The walk must land exactly on the end. Two stray bytes there, for example, would let the
    // four-byte signature read run past it and fail the section.
    return in.Tell() == end;
}

// Counts the colour channels without transparency. As planes are numbered from 0, the result is
// also the index of the alpha plane, which compose relies on.
uint32_t CPsdDecoder::channelsNeeded() const {
    switch (m_mode) {
    case RGB:
    case Lab:
        return 3;
    case CMYK:
        return 4;
    default:
        return 1;
    }
}

// Follows the current m_width and m_height, so the full-size value has to be taken before a
// reduction overwrites them.
uint64_t CPsdDecoder::planeBytes() const { return uint64_t(m_width) * m_height * (m_depth / 8); }

int32_t CPsdDecoder::readImageData(CByteStream& in) {
    // A file cut before its image data has no page to give.
    if (in.GetSize() - in.Tell() < 2) return BadImageData;
    const uint32_t compression = in.ReadU16BE();
    // Tested ahead of the colour mode, so a zip-compressed multichannel document is reported as
    // ZipCompressed.
    if (compression == 2 || compression == 3) return ZipCompressed;
    if (compression > 1) return Unsupported;
    if (m_mode == Multi) return Multichannel;
    if (m_mode != Greyscale && m_mode != Duotone && m_mode != Indexed && m_mode != RGB && m_mode != CMYK &&
        m_mode != Lab)
        return Unsupported;
    if (m_depth != 8 && m_depth != 16 && m_depth != 32) return Unsupported;
    if ((m_mode == Indexed && m_depth != 8) || m_channels < channelsNeeded()) return Unsupported;
    // An empty document is a success without a page: Load returns Ok and m_image stays null, so
    // callers must allow for that.
    if (m_width == 0 || m_height == 0) return Ok;
    const bool grey = m_mode == Greyscale || m_mode == Duotone;
    // The transparency of the merged image is the first channel after the
    // colours.
    m_mergedAlpha = m_mergedAlpha && m_channels > channelsNeeded();
    // Channels after these are never decoded. Transparency needs a channel of its own: an RGB
    // document with 3 channels stays at 3 planes even if its layer count is negative.
    const uint32_t planes = channelsNeeded() + (m_mergedAlpha ? 1 : 0);
    // Decoded or sampled planes count against the budget as well; raw
    // planes at full size are read in place.
    int32_t k = DecodeBudget::ReductionToFit(m_width, m_height, grey ? 1 : 3);
    // The second request uses the larger of page and plane bytes per pixel. For 16-bit RGB with
    // alpha that is 4 planes of 2 bytes, so 8 instead of 3.
    if (k > 1 || compression == 1)
        k = DecodeBudget::ReductionToFit(m_width, m_height,
                                         std::max<int64_t>(grey ? 1 : 3, int64_t(planes) * (m_depth / 8)));
    if (k <= 0) return BadImageData;
    // Both sides round up, so a width of 1001 at k = 2 gives 501 columns.
    const int64_t pageBytes = ((int64_t(m_width) + k - 1) / k) * ((int64_t(m_height) + k - 1) / k) * (grey ? 1 : 3);

    // What the rest of the file can become: itself when raw, 128 bytes per
    // two bytes of PackBits runs.
    const uint64_t left = in.GetSize() - in.Tell();
    // 128 bytes from a two-byte run is 64 per file byte; the extra 128 is slack on top.
    const uint64_t reachable = compression == 1 ? left * 64 + 128 : left;
    // A truncated file is still decoded when its page is small, with absent samples read as 0.
    // Only a large page that the remaining bytes could never fill is refused, before any memory is
    // taken for it.
    if (planeBytes() * planes > reachable && uint64_t(pageBytes) > kUnbackedPageBytes) return BadImageData;
    if (compression == 1) {
        const int32_t result = decodePackBits(in, planes, uint32_t(k));
        if (result != Ok) return result;
    } else if (k > 1) {
        const int32_t result = sampleRaw(in, planes, uint32_t(k));
        if (result != Ok) return result;
    } else {
        const uint64_t bytes = planeBytes();
        // A plane cut by the end of the file gets the shorter size, and one wholly past it gets
        // null with size 0. The per-sample reader checks the size first and so never touches the
        // null pointer.
        for (uint32_t p = 0; p < planes; ++p) {
            const uint64_t start = uint64_t(in.Tell()) + p * bytes;
            const uint64_t size = start < in.GetSize() ? std::min<uint64_t>(bytes, in.GetSize() - start) : 0;
            m_planes.push_back({size ? in.GetData() + start : nullptr, size});
        }
    }
    return compose();
}

namespace {

// Where the bytes of a plane go when only the first sample of every k x k
// block is kept: the offset in the reduced plane, or -1.
struct SReducedPlane {
    uint64_t width, sampleBytes, k, reducedWidth;
    int64_t at(uint64_t byte) const {
        // With width 5, 2-byte samples, k = 2 and reduced width 3, byte 25 is the second byte of
        // sample 12, at x = 2, y = 2. It goes to (1 * 3 + 1) * 2 + 1 = 9.
        const uint64_t sample = byte / sampleBytes, x = sample % width, y = sample / width;
        if (x % k || y % k) return -1;
        return int64_t(((y / k) * reducedWidth + x / k) * sampleBytes + byte % sampleBytes);
    }
};

} // namespace

// Picks every k-th sample of every k-th row straight from the file. The stream position is not
// moved, since it is the base from which all plane offsets are counted.
int32_t CPsdDecoder::sampleRaw(CByteStream& in, uint32_t planes, uint32_t k) {
    const uint64_t sampleBytes = m_depth / 8;
    const uint64_t w = (uint64_t(m_width) + k - 1) / k, h = (uint64_t(m_height) + k - 1) / k;
    const uint64_t bytes = w * h * sampleBytes;
    if (!DecodeBudget::Fits(int64_t(bytes), planes, 1)) return OutOfMemory;
    m_unpacked.assign(size_t(bytes * planes), 0);
    const uint64_t full = planeBytes();
    for (uint32_t p = 0; p < planes; ++p) {
        uint8_t* out = m_unpacked.data() + p * bytes;
        // Because w and h round up, x * k and y * k stay inside the full image: a width of 5 at k
        // = 2 reads columns 0, 2 and 4.
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x) {
                // Samples past the end of the file stay 0.
                const uint64_t at = uint64_t(in.Tell()) + p * full + ((y * k) * m_width + x * k) * sampleBytes;
                if (at + sampleBytes <= in.GetSize())
                    std::memcpy(out + (y * w + x) * sampleBytes, in.GetData() + at, size_t(sampleBytes));
            }
        m_planes.push_back({out, bytes});
    }
    // Set only after the loops, which still need the full width to find a row in the file.
    m_width = uint32_t(w);
    m_height = uint32_t(h);
    return Ok;
}

namespace {

// One plane of PackBits runs from src at pos (moved past them): copy(at,
// from, n) for literal bytes, fill(at, value, n) for repeats, at being the
// offset in the plane. Runs are cut at the plane's end; data that ends
// early leaves the rest of the plane as it was.
template <class Copy, class Fill>
void unpackRuns(const uint8_t* src, uint64_t srcSize, uint64_t& pos, uint64_t bytes, Copy copy, Fill fill) {
    uint64_t filled = 0;
    while (filled < bytes && pos < srcSize) {
        const uint8_t n = src[pos++];
        if (n < 128) {
            // A literal run announces n + 1 bytes, but no more than the source still has may be
            // read.
            const uint64_t count = std::min<uint64_t>(n + 1, srcSize - pos);
            const uint64_t keep = std::min(count, bytes - filled);
            copy(filled, src + pos, keep);
            filled += keep;
            // The source moves past the whole run even when the plane took only part of it, so the
            // next plane starts at a run header and not inside leftover data.
            pos += count;
        } else if (n > 128) {
            if (pos >= srcSize) break;
            // A repeat writes 257 - n copies: 254 gives 3 and 129 gives 128. The value 128 itself
            // matches neither branch and is passed over.
            const uint64_t keep = std::min<uint64_t>(257 - n, bytes - filled);
            fill(filled, src[pos++], keep);
            filled += keep;
        }
    }
}

} // namespace

int32_t CPsdDecoder::decodePackBits(CByteStream& in, uint32_t planes, uint32_t k) {
    // The table of packed row lengths, two bytes for each row of every channel in the file, not
    // just those decoded. It is skipped, as the runs are simply unpacked one after another.
    const uint64_t counts = uint64_t(m_channels) * m_height * 2;
    if (counts >= uint64_t(in.GetSize()) - in.Tell()) return Unsupported;
    in.Seek(static_cast<uint32_t>(in.Tell() + counts));
    if (k > 1) {
        // Decoded run by run, keeping the bytes of each block's first sample.
        const uint64_t sampleBytes = m_depth / 8;
        const SReducedPlane map{m_width, sampleBytes, k, (uint64_t(m_width) + k - 1) / k};
        const uint64_t reduced = map.reducedWidth * ((uint64_t(m_height) + k - 1) / k) * sampleBytes;
        if (!DecodeBudget::Fits(int64_t(reduced), planes, 1)) return OutOfMemory;
        m_unpacked.assign(size_t(reduced * planes), 0);
        const uint8_t* src = in.GetCurrentPointer();
        const uint64_t srcSize = in.GetSize() - in.Tell(), bytes = planeBytes();
        // Shared by all planes: each call of unpackRuns carries on where the previous plane
        // stopped.
        uint64_t pos = 0;
        for (uint32_t p = 0; p < planes; ++p) {
            uint8_t* out = m_unpacked.data() + p * reduced;
            // Every decoded byte passes through here, and those outside a block's first sample are
            // dropped, so the full-size plane is never held in memory.
            auto put = [&](uint64_t byte, uint8_t value) {
                const int64_t at = map.at(byte);
                if (at >= 0) out[at] = value;
            };
            unpackRuns(
                src, srcSize, pos, bytes,
                [&](uint64_t at, const uint8_t* from, uint64_t n) {
                    for (uint64_t i = 0; i < n; ++i) put(at + i, from[i]);
                },
                [&](uint64_t at, uint8_t value, uint64_t n) {
                    for (uint64_t i = 0; i < n; ++i) put(at + i, value);
                });
            m_planes.push_back({out, reduced});
        }
        // The map keeps its own copy of the full width, and the height below is still the full one
        // when it is divided.
        m_width = uint32_t(map.reducedWidth);
        m_height = uint32_t((uint64_t(m_height) + k - 1) / k);
        return Ok;
    }
    const uint64_t bytes = planeBytes();
    if (!DecodeBudget::Fits(int64_t(bytes), planes, 1)) return OutOfMemory;
    // Caught here to be reported as OutOfMemory; left to Load, it would come back as BadImageData.
    try {
        m_unpacked.assign(static_cast<size_t>(bytes * planes), 0);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    const uint8_t* src = in.GetCurrentPointer();
    const uint64_t srcSize = in.GetSize() - in.Tell();
    uint64_t pos = 0;
    for (uint32_t p = 0; p < planes; ++p) {
        uint8_t* out = m_unpacked.data() + p * bytes;
        unpackRuns(
            src, srcSize, pos, bytes,
            [&](uint64_t at, const uint8_t* from, uint64_t n) { std::memcpy(out + at, from, n); },
            [&](uint64_t at, uint8_t value, uint64_t n) { std::memset(out + at, value, n); });
        m_planes.push_back({out, bytes});
    }
    return Ok;
}

// Joins the big-endian bytes of sample i into a number. Anything past the plane's end reads as 0,
// so in a cut file missing RGB shows black, while a missing alpha sample shows white.
uint32_t CPsdDecoder::sampleRaw(uint32_t p, uint64_t i) const {
    const uint32_t width = m_depth / 8;
    const SPlane& plane = m_planes[p];
    const uint64_t at = i * width;
    if (at + width > plane.size) return 0;
    const uint8_t* s = plane.data + at;
    switch (width) {
    case 1:
        return s[0];
    case 2:
        return (uint32_t(s[0]) << 8) | s[1];
    default:
        return (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3];
    }
}

// Reduces a sample to 8 bits: 16-bit values keep their high byte (0x80FF gives 0x80), and 32-bit
// ones are reinterpreted as floats in linear light.
uint8_t CPsdDecoder::sample8(uint32_t p, uint64_t i) const {
    const uint32_t v = sampleRaw(p, i);
    switch (m_depth) {
    case 8:
        return static_cast<uint8_t>(v);
    case 16:
        return static_cast<uint8_t>(v >> 8);
    default: {
        float f;
        std::memcpy(&f, &v, 4);
        return linearToSrgb8(f);
    }
    }
}

// Builds the page from m_planes at the current, possibly reduced, size. Duotone documents are
// drawn from their single plane as plain grey.
int32_t CPsdDecoder::compose() {
    // An indexed document needs its colour table: 256 reds, greens, blues.
    if (m_mode == Indexed && m_colorModeData.size() != 768) return BadColorModeData;
    const bool grey = m_mode == Greyscale || m_mode == Duotone;
    auto image = std::make_shared<CPageBitmap>();
    if (!image->allocate(grey ? CPageBitmap::Grey : CPageBitmap::BGR, static_cast<int32_t>(m_width),
                         static_cast<int32_t>(m_height)))
        return BadImageData;
    const uint8_t* table = m_colorModeData.data();
    for (uint32_t y = 0; y < m_height; ++y) {
        uint8_t* out = image->row(static_cast<int32_t>(y));
        const uint64_t rowStart = uint64_t(y) * m_width;
        for (uint32_t x = 0; x < m_width; ++x) {
            const uint64_t i = rowStart + x;
            switch (m_mode) {
            case Greyscale:
            case Duotone:
                out[x] = sample8(0, i);
                break;
            case Indexed: {
                const uint32_t index = sampleRaw(0, i) & 0xFF;
                uint8_t* o = out + x * 3;
                // The table holds whole runs of reds, greens and blues, so entry 10 has its red at
                // 10, green at 266 and blue at 522. Pixels are written in the order blue, green,
                // red.
                o[0] = table[512 + index];
                o[1] = table[256 + index];
                o[2] = table[index];
                break;
            }
            case RGB: {
                uint8_t* o = out + x * 3;
                o[0] = sample8(2, i);
                o[1] = sample8(1, i);
                o[2] = sample8(0, i);
                break;
            }
            case CMYK: {
                // The file stores 255 for no ink.
                const double c = 1.0 - sample8(0, i) / 255.0, m = 1.0 - sample8(1, i) / 255.0;
                const double yy = 1.0 - sample8(2, i) / 255.0, k = 1.0 - sample8(3, i) / 255.0;
                uint8_t* o = out + x * 3;
                // Black is laid over each ink, which equals 255 * (1 - k) * (1 - yy). Stored
                // yellow and black of 128 each leave about 0.502 * 0.502 of the light, giving 64.
                o[0] = clampByte(255.0 * (1.0 - (k + (1.0 - k) * yy)) + 0.5);
                o[1] = clampByte(255.0 * (1.0 - (k + (1.0 - k) * m)) + 0.5);
                o[2] = clampByte(255.0 * (1.0 - (k + (1.0 - k) * c)) + 0.5);
                break;
            }
            case Lab:
                composeLab(out + x * 3, i);
                break;
            default:
                break;
            }
            // Runs after the pixel is written because it blends in place.
            if (m_mergedAlpha)
                compositeOnWhite(grey ? out + x : out + x * 3, grey ? 1 : 3, sample8(channelsNeeded(), i));
        }
    }
    // Handed over only when complete, so a failed compose leaves no half-drawn page.
    m_image = std::move(image);
    return Ok;
}

// Pages carry no alpha: transparent parts show white, as a viewer shows them.
void CPsdDecoder::compositeOnWhite(uint8_t* pixel, uint32_t samples, uint32_t alpha) {
    // The 127 rounds the division to nearest: value 100 at alpha 128 gives (12800 + 32385 + 127) /
    // 255 = 177. Alpha 0 gives 255 and alpha 255 leaves the value as it was.
    for (uint32_t c = 0; c < samples; ++c) pixel[c] = uint8_t((pixel[c] * alpha + 255 * (255 - alpha) + 127) / 255);
}

void CPsdDecoder::composeLab(uint8_t* out, uint64_t i) const {
    double l, a, b;
    if (m_depth == 32) {
        // Float documents: sample8 already maps to bytes; use the 8-bit scale.
        l = std::trunc(sample8(0, i) * 100.0 / 256.0);
        a = std::trunc(sample8(1, i) * 256.0 / 256.0 - 128.0);
        b = std::trunc(sample8(2, i) * 256.0 / 256.0 - 128.0);
    } else {
        // The scale is 256 or 65536, so the neutral a and b value, 128 or 32768, becomes 0 at
        // either depth. Raw samples are used so that 16-bit data is not cut to 8 bits first.
        const double d = std::ldexp(1.0, static_cast<int>(m_depth));
        l = std::trunc(sampleRaw(0, i) * 100.0 / d);
        a = std::trunc(sampleRaw(1, i) * 256.0 / d - 128.0);
        b = std::trunc(sampleRaw(2, i) * 256.0 / d - 128.0);
    }
    // CIE L*a*b* to XYZ (D65), then to linear sRGB and its transfer curve.
    const double fy = (l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    auto inverse = [](double f) {
        const double f3 = f * f * f;
        // Near black the cube is replaced by the straight part of the Lab curve.
        return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
    };
    const double x = 0.95047 * inverse(fx), yv = 1.0 * inverse(fy), z = 1.08883 * inverse(fz);
    const double rgb[3] = {3.2406 * x - 1.5372 * yv - 0.4986 * z, -0.9689 * x + 1.8758 * yv + 0.0415 * z,
                           0.0557 * x - 0.2040 * yv + 1.0570 * z};
    uint8_t bytes[3];
    for (int c = 0; c < 3; ++c) {
        // Colours outside sRGB can come out negative. They take the linear branch, so pow never
        // sees a negative base, and clampByte then brings them to 0.
        const double v = rgb[c] > 0.0031308 ? 1.055 * std::pow(rgb[c], 1.0 / 2.4) - 0.055 : 12.92 * rgb[c];
        // Scaled by 256 and truncated, so 0.5 gives 128, while 1.0 gives 256 and is held at 255.
        bytes[c] = clampByte(std::trunc(v * 256.0));
    }
    out[0] = bytes[2];
    out[1] = bytes[1];
    out[2] = bytes[0];
}
