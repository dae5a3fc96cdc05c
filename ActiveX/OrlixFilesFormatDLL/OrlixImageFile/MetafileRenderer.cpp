/*
 * Picks a converter from a metafile's leading bytes and runs it, and holds the padding and
 * rounding helpers; the kind DetectMetafile answers is what ConvertMetafile switches on.
 */
#include "MetafileParts.h"

#include <cmath>
#include <cstring>

namespace Metafile {

// length must not exceed bytes.size(), as the memcpy reads that many bytes.
std::string guardedCopy(const std::string& bytes, size_t length) {
    constexpr size_t kGuardBytes = 64 << 10;
    std::string copy(length + kGuardBytes, '\0');
    std::memcpy(copy.data(), bytes.data(), length);
    return copy;
}

// 149.987 gives 150, while 95.97 lies 0.03 off and truncates to 95.
double snappedDpi(double dpi) {
    const double nearest = std::round(dpi);
    return std::abs(dpi - nearest) < 0.02 ? nearest : std::trunc(dpi);
}

} // namespace Metafile

using namespace Metafile;

EMetafileKind DetectMetafile(const std::string& bytes) {
    if (bytes.size() < 22 || bytes.size() > kMaxMetafileBytes) return EMetafileKind::None;
    if (le32(bytes, 0) == 0x9AC6CDD7) return EMetafileKind::Wmf; // placeable header
    const uint16_t type = le16(bytes, 0), headerWords = le16(bytes, 2), version = le16(bytes, 4);
    if ((type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300))
        return EMetafileKind::Wmf;
    if (bytes.size() >= 88 && le32(bytes, 0) == 1 && le32(bytes, 40) == 0x464D4520) return EMetafileKind::Emf;
    return EMetafileKind::None;
}

bool ConvertMetafile(const std::string& bytes, EMetafileKind kind, SMetafile& out) {
    // Cleared first: convertEmf takes an empty svg as failure, so a leftover document would pass
    // for a result.
    out = SMetafile{};
    switch (kind) {
    case EMetafileKind::Wmf:
        return convertWmf(bytes, out);
    case EMetafileKind::Emf:
        return convertEmf(bytes, out);
    default:
        return false;
    }
}
