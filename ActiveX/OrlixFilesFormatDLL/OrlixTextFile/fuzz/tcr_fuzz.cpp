// TCR and plain-text decoding of arbitrary bytes, then every line.
#include "core/TextDocument.h"

#include <cstddef>
#include <cstdint>

// Feeds the same bytes to both readers and reads each accepted document to its last line; the text
// itself is not checked, so only a crash, a hang or a sanitizer report reveals a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRefPtr<MemoryWork::CMemoryBlock> block(new MemoryWork::CMemoryBlock(data, uint32_t(size)));
    CRefPtr<CTcrReader> tcr(new CTcrReader);
    CRefPtr<CPlainTextReader> plain(new CPlainTextReader);
    for (CTextDocument* doc : {static_cast<CTextDocument*>(tcr.get()), static_cast<CTextDocument*>(plain.get())}) {
        const bool ok = doc == tcr.get() ? tcr->Load(*block) : plain->Load(*block);
        if (!ok) continue;
        std::u16string_view line;
        size_t total = 0;
        while (doc->NextLine(line)) total += line.size();
        (void)total;
    }
    return 0;
}
