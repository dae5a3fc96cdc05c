// Names from disk feed sorting: the name order must be a strict weak order
// (std::sort is undefined otherwise) and equal only for identical names.
// The input is three names separated by NUL bytes. Path clean-up must be
// idempotent as well, and a shown name must never hide its bytes.
#include "NaturalOrder.h"
#include "ShellItemId.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = bytes.split('\0');
    QString s[3];
    for (int i = 0; i < 3 && i < parts.size(); ++i) s[i] = QString::fromUtf8(parts[i]);
    for (int i = 0; i < 3; ++i) {
        if (OrlixShell::NaturalCompare(s[i], s[i]) != 0) std::abort();
        for (int j = 0; j < 3; ++j) {
            const int ij = Sign(OrlixShell::NaturalCompare(s[i], s[j]));
            if (ij != -Sign(OrlixShell::NaturalCompare(s[j], s[i]))) std::abort();
            if (ij == 0 && s[i] != s[j]) std::abort();
            for (int k = 0; k < 3; ++k)
                if (ij < 0 && OrlixShell::NaturalCompare(s[j], s[k]) < 0 && OrlixShell::NaturalCompare(s[i], s[k]) >= 0)
                    std::abort();
        }
    }
    // Shown names: valid UTF-8 with the raw bytes recoverable, and two names
    // without a backslash never shown alike.
    QString shown[2];
    for (int i = 0; i < 2 && i < parts.size(); ++i) {
        shown[i] = OrlixShell::DisplayBytes(parts[i]);
        if (OrlixShell::NameFromDisplay(shown[i], parts[i]) != parts[i] || !shown[i].toUtf8().isValidUtf8())
            std::abort();
    }
    if (parts.size() >= 2 && parts[0] != parts[1] && !parts[0].contains('\\') && !parts[1].contains('\\') &&
        shown[0] == shown[1])
        std::abort();
    const QByteArray once = OrlixShell::NormalizeAbsolutePath("/" + bytes);
    if (OrlixShell::NormalizeAbsolutePath(once) != once) std::abort();
    return 0;
}
