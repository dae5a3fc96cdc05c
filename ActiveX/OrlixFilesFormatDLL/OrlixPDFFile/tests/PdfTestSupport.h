// Shared helpers of the PDF reader tests: fixtures made at run time by the
// reference tools, PPM/PGM/PBM reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PdfTest {

// Folder holding the generated documents and the packaged manuals; made
// once per test program and removed at exit.
const std::string& FixtureDir();
std::string Fixture(const std::string& name);
// Manuals shipped with the system (decompressed into the fixture folder).
const std::vector<std::string>& Manuals();

struct SNetpbm {
    int kind = 0; // 4 PBM, 5 PGM, 6 PPM
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels; // one byte a sample; PBM: 1 = black
};
bool ReadNetpbm(const std::string& path, SNetpbm& image);

std::vector<std::string> SplitLines(const std::string& text);

// Renders page index of file with pdftoppm at 72 x zoom dpi with the crop
// box (plus extra options) and compares it with a B, G, R bitmap over the
// area both cover. Returns the largest sample difference, or -1 when
// pdftoppm gave nothing or the sizes differ by more than a pixel.
int MaxDiffAgainstPdftoppm(const uint8_t* bgr, int width, int height, int stride, const std::string& file, int index,
                           double zoom, const std::string& extraOptions = "");

} // namespace PdfTest
