// One limit for every decoder and renderer of the readers: the bytes one
// page image may take, and the bytes a decoder may allocate on the word of
// a file's header. A page above it is decoded scaled down where the format
// allows it, else refused. Also the time a PDF page render, or reading a
// page's text, may take.
//
// Settings (read once, from the environment, like the ANSI code page):
//   ORLIX_PAGE_BUDGET_MIB        page budget in MiB (default 256, 16..2047)
//   ORLIX_THUMBNAIL_DEADLINE_MS  small renders, thumbnails (default 5000)
//   ORLIX_PREVIEW_DEADLINE_MS    larger renders, previews, page text (default 30000)
// Thread-safe: the values are atomics; the setters are for tests.
#pragma once

#include <cstdint>

namespace DecodeBudget {

constexpr int64_t kDefaultPageBytes = int64_t(256) << 20;
constexpr int64_t kMinPageBytes = int64_t(16) << 20;
constexpr int64_t kMaxPageBytes = INT32_MAX;

// Deflate turns one input byte into at most about 1032 output bytes.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Renders of at most this many pixels count as thumbnails (500 x 500 and a
// little more).
constexpr int64_t kThumbnailPixels = int64_t(640) * 640;

int64_t PageBytes();
// 0 restores the setting (or the default).
void SetPageBytes(int64_t bytes);

// True when w x h pixels of bytesPerPixel fit the budget (64-bit sums; a
// size that is not positive never fits).
bool Fits(int64_t width, int64_t height, int64_t bytesPerPixel);

// The largest reduction 1/2^k (k = 0..) at which w x h pixels fit; 0 when
// none up to 1/65536 does. 1 means no reduction.
int32_t ReductionToFit(int64_t width, int64_t height, int64_t bytesPerPixel);

// Most bytes deflate data of this size can expand to (with room for the
// stream's header and last block).
uint64_t InflateBound(uint64_t compressedBytes);

// Milliseconds a render of w x h pixels may take before it is stopped.
int64_t RenderDeadlineMs(int64_t width, int64_t height);
// Milliseconds reading one page's text may take: the preview deadline,
// since the text is read for the pane that shows the page.
int64_t TextDeadlineMs();
// 0 restores the setting (or the default).
void SetRenderDeadlinesMs(int64_t thumbnailMs, int64_t previewMs);

} // namespace DecodeBudget
