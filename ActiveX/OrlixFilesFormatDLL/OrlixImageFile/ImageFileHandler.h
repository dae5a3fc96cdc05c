// Page handlers of the image reader: one per open file, chosen by the file's
// extension. PNG and Photoshop files are one page decoded by our own
// decoders; every other raster format Qt reads (BMP, GIF with one page per
// frame, JPEG, TIFF with one page per page, ICO) goes through
// CGdiplusFileHandler. No COM here; the module turns pages into page images.
// A handler belongs to one reader object and is used under its lock.
#pragma once

#include <cstddef> // before PageBitmap.h, which uses size_t

#include "base/PageBitmap.h"

#include <cstdint>
#include <memory>
#include <string>

class CImageFileHandler {
public:
    virtual ~CImageFileHandler() = default;
    virtual bool Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual int32_t PageCount() = 0;
    virtual int32_t PageFormat(int32_t index) = 0;
    virtual int32_t PageWidth(int32_t index) = 0;
    virtual int32_t PageHeight(int32_t index) = 0;
    virtual double HorizontalDPI(int32_t index) = 0;
    virtual double VerticalDPI(int32_t index) = 0;
    virtual int32_t HasInternalZoom() = 0;
    // The page at the zoom, or null. Handlers that decode their one page
    // once answer the same bitmap every time (KeepsPage() is true); the
    // others answer a fresh rendering the caller may keep.
    virtual std::shared_ptr<const CPageBitmap> GetPage(int32_t index, double zoom) = 0;
    virtual bool KeepsPage() const { return false; }
};

// The handler for a path by its extension (case-folded): "png", "psd", or
// anything else for Qt's readers; null when the name has no dot. A PNG or
// Photoshop name whose own decoder refuses the file falls back to Qt's
// readers, which go by the content.
std::unique_ptr<CImageFileHandler> CreateImageFileHandler(const std::string& path);

// Dots per metre as Qt reports them, to dots per inch truncated toward zero
// as the reader reports resolutions. Qt stores whole dots per metre, so a
// whole number of dots per inch comes back a hair off (150 -> 149.987);
// values that close to a whole number are snapped to it first.
double DpiFromDotsPerMeter(int dotsPerMeter);
