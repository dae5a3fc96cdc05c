// Photoshop documents (version 1, "8BPS"): the merged image stored after the
// layer section becomes one page bitmap, 8-bit grey for greyscale and
// duotone documents, B, G, R for indexed, RGB, CMYK and Lab ones. Layers,
// masks, extra channels, profiles and the thumbnail are not used.
// One decoder serves one Load; not thread-safe.
#pragma once

#include "base/ByteStream.h"
#include "base/MemoryBlock.h"
#include "base/PageBitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPsdDecoder {
public:
    // Result codes of Load.
    enum Result : int32_t {
        Ok = 0,
        OutOfMemory = -1,
        NotMapped = -2,
        BadHeader = -10,
        BadColorModeData = -11,
        BadResources = -12,
        BadLayerSection = -13,
        BadImageData = -14,
        Multichannel = -16,
        ZipCompressed = -17,
        Unsupported = -18,
    };
    enum ColorMode : int32_t {
        Bitmap = 0,
        Greyscale = 1,
        Indexed = 2,
        RGB = 3,
        CMYK = 4,
        Multi = 7,
        Duotone = 8,
        Lab = 9
    };
    // Pages above the kit's page budget are decoded reduced by a power of
    // two in both directions (the first sample of every block), and decoded
    // PackBits planes above it are refused. A page whose planes the file
    // cannot fill (raw data or PackBits runs past its end) is still made,
    // with the missing samples 0, up to this many bytes; above it the file
    // gets BadImageData and nothing is allocated.
    static constexpr uint64_t kUnbackedPageBytes = uint64_t(16) << 20;

    int32_t Load(const std::string& path);
    int32_t Load(MemoryWork::IMemoryBlock* block);
    void Reset();

    // The page, or null (a document may decode without one: no image data,
    // or an indexed document without its colour table).
    const CPageBitmap* GetImage() const { return m_image.get(); }
    std::shared_ptr<CPageBitmap> TakeImage() { return std::move(m_image); }

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t Channels() const { return m_channels; }
    uint32_t Depth() const { return m_depth; }
    int32_t Mode() const { return m_mode; }

private:
    // One plane of samples, possibly shorter than the page (data cut short):
    // missing samples read as 0.
    struct SPlane {
        const uint8_t* data = nullptr;
        uint64_t size = 0;
    };

    bool readHeader(CByteStream& in);
    bool readColorModeData(CByteStream& in);
    bool readResources(CByteStream& in);
    int32_t readImageData(CByteStream& in);
    int32_t decodePackBits(CByteStream& in, uint32_t planes, uint32_t k);
    // The first sample of every k x k block of the raw planes.
    int32_t sampleRaw(CByteStream& in, uint32_t planes, uint32_t k);
    int32_t compose();
    void composeLab(uint8_t* out, uint64_t i) const;
    static void compositeOnWhite(uint8_t* pixel, uint32_t samples, uint32_t alpha);
    uint32_t channelsNeeded() const;
    uint64_t planeBytes() const;
    // Sample i of plane p scaled to 0..255 (16-bit: high byte; 32-bit float:
    // linear light to sRGB).
    uint8_t sample8(uint32_t p, uint64_t i) const;
    // Raw sample value of plane p (1, 2 or 4 bytes), 0 when missing.
    uint32_t sampleRaw(uint32_t p, uint64_t i) const;

    uint32_t m_channels = 0;
    uint32_t m_height = 0;
    uint32_t m_width = 0;
    uint32_t m_depth = 0;
    int32_t m_mode = 0;
    bool m_mergedAlpha = false; // the merged image's transparency follows its colour channels
    std::vector<uint8_t> m_colorModeData;
    uint32_t m_indexedColors = 0;                  // resource 1046; 0 = not given
    uint32_t m_resolutionX = 0, m_resolutionY = 0; // resource 1005, 16.16 fixed
    std::vector<SPlane> m_planes;
    std::vector<uint8_t> m_unpacked; // PackBits planes
    std::shared_ptr<CPageBitmap> m_image;
};
