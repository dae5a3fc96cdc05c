// Archive listing and page extraction over arbitrary bytes: the input is
// probed for RAR flags, written to a file, opened by both archive readers,
// and its first pages are sized from their headers, extracted and decoded.
#include "ComicArchive.h"
#include "RarComicArchive.h"
#include "RarHeaderProbe.h"
#include "ZipComicArchive.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const std::string& ScratchPath() {
    static const std::string path = "/tmp/orlix-comic-fuzz-" + std::to_string(getpid()) + ".cbr";
    return path;
}

void Exercise(CComicArchive& archive, const std::string& path) {
    if (!archive.Open(path)) return;
    const int32_t count = archive.PageCount();
    // A few pages are enough; every extraction walks the archive again.
    for (int32_t i = 0; i < count && i < 3; ++i) {
        SPageHeader header;
        archive.GetPageHeader(i, header);
        archive.GetPage(i);
    }
    archive.GetPage(count);
    archive.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProbeRarHeaders(data, size);
    const std::string& path = ScratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;
    CZipComicArchive zip;
    Exercise(zip, path);
    CRarComicArchive rar;
    Exercise(rar, path);
    ::unlink(path.c_str());
    return 0;
}
