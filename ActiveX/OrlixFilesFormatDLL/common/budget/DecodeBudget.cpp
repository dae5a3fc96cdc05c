/*
 * Decides how many bytes a page image may take and how long a render or text read may last. Each
 * limit comes from an atomic override when that is above 0, otherwise from an environment value
 * read once and kept in a function-local static. Fits applies the byte limit, and ReductionToFit
 * calls it repeatedly to find a scale that passes.
 */
#include "budget/DecodeBudget.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace DecodeBudget {
namespace {

constexpr int64_t kDefaultThumbnailMs = 5000;
constexpr int64_t kDefaultPreviewMs = 30000;

// A positive whole number from the environment, or fallback.
int64_t fromEnvironment(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The whole text must be a number: "300MB" stops at the M and gives the fallback, as do 0 and
    // negative values.
    return end && *end == '\0' && value > 0 ? int64_t(value) : fallback;
}

int64_t settingPageBytes() {
    static const int64_t bytes = [] {
        const int64_t mib = fromEnvironment("ORLIX_PAGE_BUDGET_MIB", kDefaultPageBytes >> 20);
        // The comparison is made in MiB so that a huge value is never shifted and cannot overflow.
        // 5 is raised to 16 MiB, and 2048 becomes kMaxPageBytes.
        return std::clamp(mib > (kMaxPageBytes >> 20) ? kMaxPageBytes : mib << 20, kMinPageBytes, kMaxPageBytes);
    }();
    return bytes;
}

std::atomic<int64_t> g_pageBytes{0};
std::atomic<int64_t> g_thumbnailMs{0};
std::atomic<int64_t> g_previewMs{0};

} // namespace

int64_t PageBytes() {
    const int64_t set = g_pageBytes.load(std::memory_order_relaxed);
    return set > 0 ? set : settingPageBytes();
}

void SetPageBytes(int64_t bytes) {
    // An override may be as low as 1 byte, below the minimum that holds for the environment
    // setting.
    g_pageBytes.store(bytes > 0 ? std::clamp(bytes, int64_t(1), kMaxPageBytes) : 0, std::memory_order_relaxed);
}

bool Fits(int64_t width, int64_t height, int64_t bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return false;
    // Each factor below 2^31 keeps the product inside 64 bits.
    if (width > INT32_MAX || height > INT32_MAX || bytesPerPixel > 64) return false;
    const int64_t row = width * bytesPerPixel;
    return row <= PageBytes() && row * height <= PageBytes();
}

int32_t ReductionToFit(int64_t width, int64_t height, int64_t bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
    for (int32_t k = 1; k <= 65536; k *= 2) {
        // Sizes round up so that a partial last pixel counts. At the default budget, 20000 x 20000
        // at 4 bytes needs 400,000,000 bytes at k = 2, which is too many, and 100,000,000 at k =
        // 4, which fits, so the result is 4.
        const int64_t w = (width + k - 1) / k, h = (height + k - 1) / k;
        if (Fits(w, h, bytesPerPixel)) return k;
    }
    return 0;
}

uint64_t InflateBound(uint64_t compressedBytes) {
    // Tests by division, since the product itself could wrap; a bound too large for 64 bits
    // becomes UINT64_MAX.
    if (compressedBytes > UINT64_MAX / kMaxDeflateRatio - 1024) return UINT64_MAX;
    return compressedBytes * kMaxDeflateRatio + 1024;
}

int64_t RenderDeadlineMs(int64_t width, int64_t height) {
    static const int64_t thumbnail = fromEnvironment("ORLIX_THUMBNAIL_DEADLINE_MS", kDefaultThumbnailMs);
    const int64_t preview = TextDeadlineMs();
    // The area decides, not the shape: 500 x 500 is 250,000 pixels and counts as small, while 1000
    // x 500 exceeds the 409,600 limit. A size that is not positive gets the preview deadline.
    const bool small = width > 0 && height > 0 && width <= kThumbnailPixels && width * height <= kThumbnailPixels;
    if (!small) return preview;
    const int64_t set = g_thumbnailMs.load(std::memory_order_relaxed);
    return set > 0 ? set : thumbnail;
}

int64_t TextDeadlineMs() {
    static const int64_t preview = fromEnvironment("ORLIX_PREVIEW_DEADLINE_MS", kDefaultPreviewMs);
    const int64_t set = g_previewMs.load(std::memory_order_relaxed);
    return set > 0 ? set : preview;
}

void SetRenderDeadlinesMs(int64_t thumbnailMs, int64_t previewMs) {
    // Negative values are stored as 0, which means no override.
    g_thumbnailMs.store(std::max<int64_t>(thumbnailMs, 0), std::memory_order_relaxed);
    g_previewMs.store(std::max<int64_t>(previewMs, 0), std::memory_order_relaxed);
}

} // namespace DecodeBudget
