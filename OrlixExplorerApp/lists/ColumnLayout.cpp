/*
 * Turns the stored text of a column into numbers, and the numbers of all columns into a layout for
 * the header. ParseColumnInfo fills one entry at a time; PlanColumnLayout needs all of them
 * together, because whether a stored order is usable depends on which columns are shown. Neither
 * reports damage: a missing number reads as 0, and an unusable order gives way to the logical one.
 */
#include "ColumnLayout.h"

#include <algorithm>
#include <cstdint>

namespace {

// As wcstol reads a decimal number: leading blanks, a sign, digits; 0 when
// there are none. Saturated to int.
int readNumber(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Capping at INT32_MAX + 1 leaves room for INT32_MIN, whose magnitude is one larger, and keeps
    // the multiplication by 10 far from overflowing 64 bits.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i].unicode() - '0'), int64_t(INT32_MAX) + 1);
    value = negative ? -value : value;
    return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

void ParseColumnInfo(const QString& text, SColumnInfo* entry) {
    const qsizetype first = text.indexOf(',');
    if (first < 0) return;
    entry->width = readNumber(text.left(first));
    const qsizetype second = text.indexOf(',', first + 1);
    if (second < 0) return;
    entry->visible = readNumber(text.mid(first + 1, second - first - 1)) != 0;
    entry->order = readNumber(text.mid(second + 1));
}

SColumnLayoutPlan PlanColumnLayout(const std::array<SColumnInfo, kLayoutColumns>& entries) {
    SColumnLayoutPlan plan;
    // Only settings written before (Name shown) are applied.
    if (!entries[0].visible) return plan;
    plan.apply = true;
    std::vector<int> shown;
    for (int k = 0; k < kLayoutColumns; ++k) {
        if (!entries[size_t(k)].visible) continue;
        int width = std::clamp(entries[size_t(k)].width, 0, kLayoutMaxWidth);
        plan.widths[size_t(k)] = width > 0 ? width : kLayoutDefaultWidth;
        shown.push_back(k);
    }
    std::vector<int> orders;
    for (int k : shown) orders.push_back(entries[size_t(k)].order);
    std::sort(orders.begin(), orders.end());
    bool permutation = true;
    // Orders 2, 0, 1 sort to 0, 1, 2 and pass; a duplicate as in 0, 0, 1 or a gap as in 0, 2
    // fails.
    for (size_t i = 0; i < orders.size(); ++i) permutation = permutation && orders[i] == int(i);
    plan.sequence = shown;
    if (permutation)
        std::sort(plan.sequence.begin(), plan.sequence.end(),
                  [&](int a, int b) { return entries[size_t(a)].order < entries[size_t(b)].order; });
    return plan;
}
