// Stored column settings are user-editable text: whatever they say, the
// plan is a valid header (Name shown, widths in range, each shown column
// once in the display order).
#include "ColumnLayout.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = text.split('\n');
    std::array<SColumnInfo, kLayoutColumns> entries;
    for (int k = 0; k < kLayoutColumns && k < lines.size(); ++k) ParseColumnInfo(lines[k], &entries[size_t(k)]);
    const SColumnLayoutPlan plan = PlanColumnLayout(entries);
    if (!plan.apply) return 0;
    if (plan.widths[0] <= 0) std::abort();
    std::set<int> seen;
    for (int k : plan.sequence) {
        if (k < 0 || k >= kLayoutColumns || !seen.insert(k).second) std::abort();
        if (plan.widths[size_t(k)] < 1 || plan.widths[size_t(k)] > kLayoutMaxWidth) std::abort();
    }
    for (int k = 0; k < kLayoutColumns; ++k)
        if ((plan.widths[size_t(k)] > 0) != (seen.count(k) == 1)) std::abort();
    return 0;
}
