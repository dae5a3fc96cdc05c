// What the libarchive-based readers share: the reader's owner and the
// thread locale under which libarchive hands out names as UTF-8.
#pragma once

#include <archive.h>

#include <locale.h>
#include <memory>

// libarchive converts names into the character set of the calling thread's
// locale. While a reader is in use the thread runs under a UTF-8 locale of
// its own, so every name comes out as UTF-8 whatever the process locale.
class CUtf8ThreadLocale {
public:
    CUtf8ThreadLocale() {
        static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
        if (utf8) m_previous = uselocale(utf8);
    }
    ~CUtf8ThreadLocale() {
        if (m_previous) uselocale(m_previous);
    }
    CUtf8ThreadLocale(const CUtf8ThreadLocale&) = delete;
    CUtf8ThreadLocale& operator=(const CUtf8ThreadLocale&) = delete;

private:
    locale_t m_previous = locale_t(0);
};

struct SArchiveReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReaderPtr = std::unique_ptr<struct archive, SArchiveReaderDeleter>;
