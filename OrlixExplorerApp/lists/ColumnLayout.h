// The stored column layout of the documents list: one text per column,
// "width,visible,order" under "ListCtrl/ColumnInfo%d", and the layout it
// gives. The texts may be damaged; the plan is always a valid header.
#pragma once

#include <QString>

#include <array>
#include <vector>

constexpr int kLayoutColumns = 11;
constexpr int kLayoutDefaultWidth = 100;
constexpr int kLayoutMaxWidth = 32767;

struct SColumnInfo {
    int width = 0;
    bool visible = false;
    int order = -1;
};

// Reads one setting text as the stored numbers; a text without ',' leaves
// the entry unchanged, and visible/order need the second ','.
void ParseColumnInfo(const QString& text, SColumnInfo* entry);

struct SColumnLayoutPlan {
    bool apply = false;                       // false: keep the defaults
    std::array<int, kLayoutColumns> widths{}; // 0 for a hidden column
    std::vector<int> sequence;                // shown columns in display order
};
// Name is always shown; widths are clamped (a shown column without a
// width gets the default); the stored order counts only when it is a
// permutation of the shown columns, else they keep their logical order.
SColumnLayoutPlan PlanColumnLayout(const std::array<SColumnInfo, kLayoutColumns>& entries);
