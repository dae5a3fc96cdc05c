// The images that a document's pages draw: listed once per document by
// running every page through a device that only watches the image
// callbacks, and extracted from their streams into page bitmaps.
#pragma once

#include <cstddef> // before the bitmap header, which needs size_t

#include "base/PageBitmap.h"

#include <OutputDev.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

class PDFDoc;
class Dict;

// Colour-space families of an image dictionary.
enum class EPdfColorFamily : int32_t {
    DeviceGray = 0,
    CalGray,
    DeviceRGB,
    CalRGB,
    DeviceCMYK,
    Lab,
    ICCBased,
    Indexed,
    Separation,
    DeviceN,
    Pattern,
    Other
};

struct SPdfImageInfo {
    int32_t objectNumber = -1;
    int32_t generation = -1;
    int32_t imageMask = 0;
    int32_t colorFamily = int32_t(EPdfColorFamily::Other);
    int32_t bitsPerComponent = 0;
    int32_t width = 0;
    int32_t height = 0;
};
static_assert(sizeof(SPdfImageInfo) == 28);

// Images larger than this many pixels are not extracted.
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;

// Reads the record of an image stream's dictionary (false: not an image).
// streamBits is what the stream itself reports (JPEG 2000), or 0.
bool ReadImageInfo(Dict* dict, int32_t streamBits, SPdfImageInfo& info);
// The listing rule: a real, non-mask image of a known family and size.
bool IsListedImage(const SPdfImageInfo& info);
EPdfColorFamily ColorFamily(Dict* dict);

class CPdfImageCollector : public OutputDev {
public:
    // A new document empties the list; nullptr unbinds.
    void Bind(PDFDoc* doc);
    // Runs every page once per document, then answers the list.
    const std::vector<SPdfImageInfo>& Collect();
    const std::vector<SPdfImageInfo>& Images() const { return m_images; }

    // Decodes image index into out; false when the index, stream or colour
    // space does not allow it.
    bool Extract(int32_t index, CPageBitmap& out);

    // What the engine asks of a device: images only.
    bool upsideDown() override { return true; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return true; }

    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate,
                       bool inlineImg) override;
    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                   bool interpolate, const int* maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                         bool interpolate, Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                             int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate) override;

private:
    void Note(Object* ref, Stream* str);

    PDFDoc* m_doc = nullptr;
    bool m_collected = false;
    std::vector<SPdfImageInfo> m_images;
    std::unordered_set<int32_t> m_listed;
};
