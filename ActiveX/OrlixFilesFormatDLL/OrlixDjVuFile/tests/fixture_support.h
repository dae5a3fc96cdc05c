// Helpers shared by the DjVu tests: fixture paths, files, PBM images and the
// reference outputs written by make_fixtures.sh.
#pragma once

#include "core/DjVuBitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DjVuTest {

std::string FixtureDir(); // the folder make_fixtures.sh filled
std::vector<std::string> ReadLines(const std::string& path);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
std::string TempDir(); // a fresh folder per test process

struct SPbm {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels; // top row first, one byte per pixel, 1 black
};
bool ReadPbm(const std::string& path, SPbm& out);
// Pixels where a bilevel bitmap (bottom row first) and a PBM differ; sizes
// must agree (else -1).
int64_t CountDifferences(const CDjVuBitmap& bitmap, const SPbm& pbm);

struct SPageRef {
    int32_t width = 0, height = 0, dpi = 0;
};
// Reads DOC.ref: the page count and each page's size and resolution.
bool ReadReference(const std::string& path, int32_t& pages, std::vector<SPageRef>& out);

// A DjVu file assembled from chunks: IFF helpers for hand-made documents.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& payload);
std::vector<uint8_t> Form(const char* type, const std::vector<std::vector<uint8_t>>& children);
std::vector<uint8_t> WithMagic(const std::vector<uint8_t>& form);
std::vector<uint8_t> Info(uint16_t width, uint16_t height, uint16_t dpi = 300);

} // namespace DjVuTest
