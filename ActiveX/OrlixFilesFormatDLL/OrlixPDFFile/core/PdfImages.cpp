/*
 * Walks a document's pages to list the image objects they draw, then decodes a chosen one into a
 * bitmap. Image callbacks pass the stream to Note, which reads its dictionary, applies the listing
 * rule and appends one record per object number. Bind must come first and Collect must have run
 * before Extract, since the index counts into the collected list. Extract fetches the object again
 * and picks a direct copy for plain grey or RGB samples, or the engine's colour map for the rest.
 * The helpers read the size from the output bitmap, which Extract fills in beforehand.
 */
#include "core/PdfImages.h"

#include <Dict.h>
#include <GfxState.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>

#include <cstring>
#include <new>
#include <string_view>

namespace {

// arrayOnly marks families that need parameters, such as a white point or a palette, and so count
// only as the first element of an array.
struct SFamilyName {
    const char* name;
    EPdfColorFamily family;
    bool arrayOnly;
};

// Short names are those of inline images.
constexpr SFamilyName kFamilies[] = {
    {"DeviceGray", EPdfColorFamily::DeviceGray, false},
    {"G", EPdfColorFamily::DeviceGray, false},
    {"CalGray", EPdfColorFamily::CalGray, true},
    {"DeviceRGB", EPdfColorFamily::DeviceRGB, false},
    {"RGB", EPdfColorFamily::DeviceRGB, false},
    {"CalRGB", EPdfColorFamily::CalRGB, true},
    {"DeviceCMYK", EPdfColorFamily::DeviceCMYK, false},
    {"CMYK", EPdfColorFamily::DeviceCMYK, false},
    {"Lab", EPdfColorFamily::Lab, true},
    {"ICCBased", EPdfColorFamily::ICCBased, true},
    {"Indexed", EPdfColorFamily::Indexed, true},
    {"I", EPdfColorFamily::Indexed, true},
    {"Separation", EPdfColorFamily::Separation, true},
    {"DeviceN", EPdfColorFamily::DeviceN, true},
    {"Pattern", EPdfColorFamily::Pattern, false},
};

// A bare /CalRGB gives Other because its entry is arrayOnly, while [/CalRGB ...] gives CalRGB.
// Names missing from the table, including resource names, also give Other, which keeps the image
// off the list.
EPdfColorFamily FamilyOfName(const char* name, bool inArray) {
    for (const SFamilyName& f : kFamilies)
        if (std::strcmp(f.name, name) == 0 && (inArray || !f.arrayOnly)) return f.family;
    return EPdfColorFamily::Other;
}

// The full key wins when both are present; the short one is tried only when the first lookup
// yields null.
Object LookupEither(Dict* dict, const char* key, const char* shortKey) {
    Object value = dict->lookup(key);
    if (value.isNull()) value = dict->lookup(shortKey);
    return value;
}

// True when the dictionary has no /Decode, or the default one for n components.
bool HasDefaultDecode(Dict* dict, int components) {
    // For three components the default is 0 1 0 1 0 1, so entry i must equal i % 2. Anything else,
    // even an array of the wrong length, sends the image to ExtractGeneral, because the direct
    // paths copy samples without mapping them.
    const Object decode = LookupEither(dict, "Decode", "D");
    if (decode.isNull()) return true;
    if (!decode.isArray() || decode.arrayGetLength() != 2 * components) return false;
    for (int i = 0; i < 2 * components; ++i) {
        const Object v = decode.arrayGet(i);
        if (!v.isNum() || v.getNum() != double(i % 2)) return false;
    }
    return true;
}

// Reads exactly n bytes of the decoded stream; what is missing reads as
// 255, the end-of-data value stored as a byte.
void ReadBytes(Stream* str, uint8_t* dst, int n) {
    // A short stream therefore ends in white for grey and RGB images, and in 0 (white) for bilevel
    // ones, where the sample is inverted.
    const int got = n > 0 ? str->doGetChars(n, dst) : 0;
    if (got < n) std::memset(dst + got, 0xFF, size_t(n - got));
}

// Turns the engine's 16.16 fixed-point colour, where 65536 is full intensity, into a rounded byte:
// 32768 gives 8388608 >> 16 = 128 and 65536 gives 255. The product is formed in 64 bits, and
// values outside the range are clamped.
uint8_t FixedToByte(int v) {
    const int64_t b = (int64_t(v) * 255 + 0x8000) >> 16;
    return uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
}

// Sizes are computed in 64 bits and checked against the limit before any memory is taken. The
// header fields are set only after the allocation succeeds. Pixels start at zero, which is what
// rows keep when a decoder stops early.
bool Allocate(CPageBitmap& out, int32_t kind, int32_t width, int32_t height) {
    const int64_t stride = int64_t(width) * CPageBitmap::bytesPerPixel(kind);
    if (stride * height > CPageBitmap::kMaxBytes) return false;
    try {
        out.pixels.assign(size_t(stride * height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.kind = kind;
    out.width = width;
    out.height = height;
    out.stride = int32_t(stride);
    out.orientation = 0;
    return true;
}

bool ExtractGray(Stream* str, int bits, CPageBitmap& out) {
    const int32_t w = out.width;
    if (!Allocate(out, bits == 1 ? CPageBitmap::Bilevel : CPageBitmap::Grey, w, out.height)) return false;
    // Each source row is padded to a whole byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const int rowBytes = int((int64_t(w) * bits + 7) / 8);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    const int mask = (1 << bits) - 1;
    // Spreads the samples over 0 to 255: 2 bits give 255 / 3 = 85 and 4 bits give 255 / 15 = 17,
    // so the largest sample becomes exactly 255.
    const int scale = 255 / mask;
    for (int32_t y = 0; y < out.height; ++y) {
        ReadBytes(str, row.data(), rowBytes);
        uint8_t* dst = out.row(y);
        if (bits == 8) {
            std::memcpy(dst, row.data(), size_t(w));
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            const int64_t bit = int64_t(x) * bits;
            // Samples are packed from the high bit down. With 2 bits, pixel 5 starts at bit 10,
            // which is byte 1, and the shift is 8 - 2 - 2 = 4.
            const int shift = 8 - bits - int(bit % 8);
            const int sample = (row[size_t(bit / 8)] >> shift) & mask;
            // Bilevel pixels are 1 for black, the 0 bit of DeviceGray.
            dst[x] = bits == 1 ? uint8_t(1 - sample) : uint8_t(sample * scale);
        }
    }
    return true;
}

// The source row is as long as the bitmap row, so it is read straight into place and then red and
// blue change sides to give BGR order.
bool ExtractRgb8(Stream* str, CPageBitmap& out) {
    if (!Allocate(out, CPageBitmap::BGR, out.width, out.height)) return false;
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t* dst = out.row(y);
        ReadBytes(str, dst, out.stride);
        for (int32_t x = 0; x < out.width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
    }
    return true;
}

// Any colour space the engine knows, /Decode honoured, through its colour map.
bool ExtractGeneral(Stream* str, Dict* dict, const SPdfImageInfo& info, CPageBitmap& out) {
    Object csObj = LookupEither(dict, "ColorSpace", "CS");
    // The engine takes its default device spaces from a graphics state.
    const PDFRectangle box(0, 0, 1, 1);
    // The state must exist before the colour space is parsed and stay alive during the call. No
    // resources are passed, so only spaces described in the image dictionary itself can be parsed.
    GfxState state(72, 72, &box, 0, false);
    GfxColorSpace* cs = GfxColorSpace::parse(nullptr, &csObj, nullptr, &state);
    if (!cs) return false;
    Object decode = LookupEither(dict, "Decode", "D");
    GfxImageColorMap map(info.bitsPerComponent, &decode, cs); // owns cs
    if (!map.isOk()) return false;
    // The component count comes from the map, not from the family: an Indexed image has one
    // component per pixel however many its base space has.
    const int comps = map.getNumPixelComps();
    // The engine's line buffer must stay modest.
    if (int64_t(info.width) * comps * map.getBits() > (int64_t(1) << 31)) return false;
    // Relies on the enum order: DeviceGray and CalGray are the two lowest values. A new family
    // inserted before CalGray would be written as grey too.
    const bool grey = info.colorFamily <= int32_t(EPdfColorFamily::CalGray);
    if (!Allocate(out, grey ? CPageBitmap::Grey : CPageBitmap::BGR, info.width, info.height)) return false;
    // Unpacks the samples to one byte per component whatever their bit depth, which is why a pixel
    // starts at x * comps in the line.
    ImageStream image(str, info.width, comps, map.getBits());
    image.reset();
    for (int32_t y = 0; y < out.height; ++y) {
        const unsigned char* line = image.getLine();
        // Rows after the last one delivered keep their zeros, and the image still counts as
        // extracted.
        if (!line) break;
        uint8_t* dst = out.row(y);
        for (int32_t x = 0; x < out.width; ++x) {
            const unsigned char* pixel = line + size_t(x) * size_t(comps);
            if (grey) {
                GfxGray g;
                map.getGray(pixel, &g);
                dst[x] = FixedToByte(g);
            } else {
                GfxRGB rgb;
                map.getRGB(pixel, &rgb);
                dst[3 * x] = FixedToByte(rgb.b);
                dst[3 * x + 1] = FixedToByte(rgb.g);
                dst[3 * x + 2] = FixedToByte(rgb.r);
            }
        }
    }
    image.close();
    return true;
}

} // namespace

// A space may be a plain name or an array led by its family name, such as [/ICCBased stream]. An
// absent space, an empty array or a first element that is not a name gives Other.
EPdfColorFamily ColorFamily(Dict* dict) {
    const Object cs = LookupEither(dict, "ColorSpace", "CS");
    if (cs.isName()) return FamilyOfName(cs.getName(), false);
    if (cs.isArray() && cs.arrayGetLength() > 0) {
        const Object first = cs.arrayGet(0);
        if (first.isName()) return FamilyOfName(first.getName(), true);
    }
    return EPdfColorFamily::Other;
}

// On false, info may already be partly filled, so callers must drop it.
bool ReadImageInfo(Dict* dict, int32_t streamBits, SPdfImageInfo& info) {
    if (!dict) return false;
    const Object subtype = dict->lookup("Subtype");
    if (!subtype.isName("Image")) return false;
    const Object width = LookupEither(dict, "Width", "W");
    const Object height = LookupEither(dict, "Height", "H");
    // Both sizes must be integers; a real number such as 100.0 is refused.
    if (!width.isInt() || !height.isInt()) return false;
    info.width = width.getInt();
    info.height = height.getInt();
    const Object mask = LookupEither(dict, "ImageMask", "IM");
    info.imageMask = mask.isBool() && mask.getBool() ? 1 : 0;
    // A depth reported by the stream takes precedence over the dictionary. Otherwise
    // /BitsPerComponent is used, and a mask without that key gets 1. If none applies the depth
    // stays 0.
    info.bitsPerComponent = streamBits;
    if (info.bitsPerComponent == 0) {
        const Object bpc = LookupEither(dict, "BitsPerComponent", "BPC");
        if (bpc.isInt())
            info.bitsPerComponent = bpc.getInt();
        else if (info.imageMask)
            info.bitsPerComponent = 1;
    }
    info.colorFamily = int32_t(ColorFamily(dict));
    return true;
}

// Object number and generation start at -1 in a fresh record, so one that was never tied to an
// object fails here. The depth is not part of the rule.
bool IsListedImage(const SPdfImageInfo& info) {
    return info.objectNumber >= 0 && info.generation >= 0 && !info.imageMask &&
           info.colorFamily != int32_t(EPdfColorFamily::Other) && info.width >= 1 && info.height >= 1;
}

// Rebinding the same document keeps the list and its indices. A null pointer passes the test and
// clears everything.
void CPdfImageCollector::Bind(PDFDoc* doc) {
    if (doc == m_doc && doc) return;
    m_doc = doc;
    m_collected = false;
    m_images.clear();
    m_listed.clear();
}

const std::vector<SPdfImageInfo>& CPdfImageCollector::Collect() {
    if (m_collected || !m_doc) return m_images;
    // Set before the walk, so pages are not run again even if some of them fail.
    m_collected = true;
    const int pages = m_doc->getNumPages();
    for (int page = 1; page <= pages; ++page) {
        try {
            // The resolution hardly matters because nothing is painted; the call only makes the
            // engine interpret the page. Running out of memory ends that page, keeps what it had
            // already noted and goes on with the next.
            m_doc->displayPage(this, page, 72, 72, 0, false, true, false);
        } catch (const std::bad_alloc&) {}
    }
    return m_images;
}

// Only images with an object reference are kept, since Extract has to fetch them again by number
// and generation.
void CPdfImageCollector::Note(Object* ref, Stream* str) {
    if (!ref || !ref->isRef() || !str) return;
    int32_t streamBits = 0;
    if (str->getKind() == strJPX) {
        int bits = 0;
        StreamColorSpaceMode mode = streamCSNone;
        str->getImageParams(&bits, &mode);
        streamBits = bits;
    }
    SPdfImageInfo info;
    info.objectNumber = ref->getRefNum();
    info.generation = ref->getRefGen();
    if (!ReadImageInfo(str->getDict(), streamBits, info) || !IsListedImage(info)) return;
    // An image drawn on three pages gets one record, at the place of its first drawing. The number
    // is entered only after the listing rule has passed.
    if (!m_listed.insert(info.objectNumber).second) return;
    m_images.push_back(info);
}

void CPdfImageCollector::drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                                       bool interpolate, bool inlineImg) {
    // Inline data is consumed by the base device so the content parser stays in step.
    if (inlineImg)
        OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
    else
        Note(ref, str);
}

void CPdfImageCollector::drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                   GfxImageColorMap* colorMap, bool interpolate, const int* maskColors,
                                   bool inlineImg) {
    if (inlineImg)
        OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
    else
        Note(ref, str);
}

// Records the base image only; the mask stream passed along with it is not listed.
void CPdfImageCollector::drawMaskedImage(GfxState*, Object* ref, Stream* str, int, int, GfxImageColorMap*, bool,
                                         Stream*, int, int, bool, bool) {
    Note(ref, str);
}

void CPdfImageCollector::drawSoftMaskedImage(GfxState*, Object* ref, Stream* str, int, int, GfxImageColorMap*, bool,
                                             Stream*, int, int, GfxImageColorMap*, bool) {
    Note(ref, str);
}

bool CPdfImageCollector::Extract(int32_t index, CPageBitmap& out) {
    if (!m_doc || index < 0 || size_t(index) >= m_images.size()) return false;
    const SPdfImageInfo& info = m_images[size_t(index)];
    // The product is taken in 64 bits: 16384 x 16384 is exactly the limit and still allowed.
    if (!IsListedImage(info) || int64_t(info.width) * info.height > kMaxImagePixels) return false;
    // obj holds the stream, so it must outlive str and dict, which point into it.
    Object obj = m_doc->getXRef()->fetch(info.objectNumber, info.generation);
    if (!obj.isStream()) return false;
    Stream* str = obj.getStream();
    Dict* dict = str->getDict();
    out.width = info.width;
    out.height = info.height;
    str->reset();
    bool ok = false;
    try {
        const auto family = EPdfColorFamily(info.colorFamily);
        const int bits = info.bitsPerComponent;
        // The direct path takes only depths that divide a byte evenly; 16-bit grey goes through
        // the colour map.
        if (family == EPdfColorFamily::DeviceGray && (bits == 1 || bits == 2 || bits == 4 || bits == 8) &&
            HasDefaultDecode(dict, 1)) {
            ok = ExtractGray(str, bits, out);
        } else if (family == EPdfColorFamily::DeviceRGB && bits == 8 && HasDefaultDecode(dict, 3)) {
            ok = ExtractRgb8(str, out);
        } else {
            ok = ExtractGeneral(str, dict, info, out);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Reached after a failed allocation as well, so the stream is closed on both outcomes. The
    // pixels of a failed image are then released.
    str->close();
    if (!ok) out.pixels = {};
    return ok;
}
