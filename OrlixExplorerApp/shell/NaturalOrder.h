#pragma once
// Name order for people: digit runs compare by value ("file9" before
// "file10"), letters without regard to case. It uses Unicode case folding,
// never the process locale, so the C locale sorts like any other.
#include <QString>

namespace OrlixShell {

// <0, 0 or >0. Equal only for identical strings: names that differ only in
// case or leading zeros still get a fixed order.
int NaturalCompare(const QString& a, const QString& b);

} // namespace OrlixShell
