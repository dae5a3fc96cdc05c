// The two ends of the image road for readers that decode or draw with Qt:
// decoding an image held in a memory block, and turning a bitmap into a new
// page-image object for the reader's caller.
#pragma once

#include "base/MemoryBlock.h"

#include <QImage>

class QImageReader;
struct IUnknown;

namespace ImageBridge {

// Compressed image data is taken to expand at most this much (LZW of
// uniform data reaches about 2730:1, deflate 1032:1); a page its file cannot
// fill is decoded only up to kUnbackedBytes.
constexpr int64_t kMaxExpansion = 4096;
constexpr int64_t kUnbackedBytes = int64_t(16) << 20;

// Readies a reader whose device or file is set (and frame chosen) for one
// decode within the kit's page budget: an image above it is decoded reduced
// (JPEG by its own scaled decoding), and so is one larger than `wanted`
// when that is given. False when the image must not be decoded at all: even
// reduced it would take more than the budget, or more than fileBytes of
// data can fill. Images whose size Qt cannot tell are left to Qt's
// allocation limit, which is kept at the budget. `wanted` is in the shown
// orientation (see OrientedSize).
bool PrepareReader(QImageReader& reader, int64_t fileBytes, QSize wanted = {});

// The size the reader's image is shown at: its stored size, turned when the
// reader applies an orientation (EXIF) that turns it by a quarter.
QSize OrientedSize(QImageReader& reader);

// Decodes the image in the block (frame 0) as PrepareReader allows; a null
// image when Qt cannot.
QImage LoadImage(MemoryWork::IMemoryBlock* block, int frame = 0);

// The size LoadImage gives the image (reduced where the budget asks for it)
// and the format Qt decodes it in, from its header alone; false when Qt
// cannot read the header or LoadImage would refuse the image.
// dataBytes is the size of the whole image when the block holds only its
// start (-1: the block is the whole image).
// formatName, when given, receives Qt's name of the file format ("jpeg").
bool ReadHeader(MemoryWork::IMemoryBlock* block, QSize& size, QImage::Format& format, int64_t dataBytes = -1,
                QByteArray* formatName = nullptr);

// A new page-image object with the bitmap's pixels: BGR888 stays 24-bit
// (kind 1), every other format becomes 32-bit B, G, R, A (kind 0). False and
// no object when the image is null or the page-image class is missing.
bool CreatePageImage(const QImage& bitmap, IUnknown** out);

} // namespace ImageBridge
