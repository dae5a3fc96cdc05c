// Test archives made at run time by real tools: images by ImageMagick, CBZ
// by zip and 7z, CBR by make_rar.py (stored entries in either RAR block
// format); lsar and unar list and extract them independently of us.
#pragma once

#include <cstddef>

#include "base/PageBitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ComicFixtures {

// A folder private to this test process, removed at exit.
const std::string& Dir();
std::string PathOf(const std::string& name);
// Runs a shell command inside Dir(); true when it exits with 0.
bool Shell(const std::string& command);
// The command line prefix that runs make_rar.py.
std::string MakeRar();

// The sample images of every archive (made once): red.png (RGB),
// grey.png (8-bit grey), photo.jpg, pic.gif, bitmap.bmp, and the non-pages
// notes.txt, Thumbs.db, scan.tiff, inside staging/.
bool MakeSampleImages();
// The staging names in a scrambled archive order, folders given as "ch1/".
const std::vector<std::string>& SampleEntries();
// Source file in staging/ of an entry name.
std::string SampleSource(const std::string& entry);

struct SListed {
    std::string name;
    bool directory = false;
};
// The archive's entries as lsar lists them (archive order).
std::vector<SListed> ListWithLsar(const std::string& archive);
// Extracts everything into folder with unar.
bool ExtractWithUnar(const std::string& archive, const std::string& folder);
// Frame 0 of an image file as R, G, B, A bytes through ImageMagick.
bool DecodeWithConvert(const std::string& file, int32_t width, int32_t height, std::vector<uint8_t>& rgba);
// A page bitmap of any kind as R, G, B, A bytes.
std::vector<uint8_t> ToRgba(const CPageBitmap& page);

} // namespace ComicFixtures
