/*
 * Walks both strings in step, one run of digits or of other characters at a time, and the first
 * run that differs decides. A difference in leading zeros is only remembered, and counts once
 * everything else is equal; a case-sensitive comparison comes last.
 */
#include "NaturalOrder.h"

namespace OrlixShell {
namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

qsizetype DigitRunEnd(const QString& s, qsizetype i) {
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i;
}

int Sign(qsizetype v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Compares two digit runs by value without converting them (runs of any
// length); the run with fewer leading zeros wins a tie, in a second pass.
int CompareDigitRuns(QStringView a, QStringView b) {
    // The last digit is kept even if it is zero, so "000" compares as "0".
    qsizetype za = 0, zb = 0;
    while (za < a.size() - 1 && a[za] == u'0') ++za;
    while (zb < b.size() - 1 && b[zb] == u'0') ++zb;
    const QStringView va = a.mid(za), vb = b.mid(zb);
    // Without leading zeros the longer run is the larger number: "10" has two digits and beats
    // "9".
    if (va.size() != vb.size()) return Sign(va.size() - vb.size());
    for (qsizetype i = 0; i < va.size(); ++i)
        if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
    return 0;
}

int CompareTextRuns(QStringView a, QStringView b) { return Sign(a.compare(b, Qt::CaseInsensitive)); }

} // namespace

int NaturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    int leadingZeroTie = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = IsDigit(a[i]), db = IsDigit(b[j]);
        if (da && db) {
            const qsizetype ei = DigitRunEnd(a, i), ej = DigitRunEnd(b, j);
            const QStringView ra = QStringView(a).mid(i, ei - i), rb = QStringView(b).mid(j, ej - j);
            if (int c = CompareDigitRuns(ra, rb)) return c;
            // The first such difference is kept: "a01" against "a1" gives 2 - 1, so "a1" sorts
            // first.
            if (!leadingZeroTie && ra.size() != rb.size()) leadingZeroTie = Sign(ra.size() - rb.size());
            i = ei;
            j = ej;
            continue;
        }
        if (da != db) return da ? -1 : 1; // digits before letters, as "1a" < "a1"
        qsizetype ei = i, ej = j;
        while (ei < a.size() && !IsDigit(a[ei])) ++ei;
        while (ej < b.size() && !IsDigit(b[ej])) ++ej;
        const qsizetype n = std::min(ei - i, ej - j);
        if (int c = CompareTextRuns(QStringView(a).mid(i, n), QStringView(b).mid(j, n))) return c;
        // The shared length was equal, so the shorter run goes first: "ab1" before "abc".
        if (ei - i != ej - j) return (ei - i) < (ej - j) ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    if (leadingZeroTie) return leadingZeroTie;
    return Sign(a.compare(b, Qt::CaseSensitive));
}

} // namespace OrlixShell
