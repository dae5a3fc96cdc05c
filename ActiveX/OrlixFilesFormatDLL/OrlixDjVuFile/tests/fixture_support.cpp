/*
 * Reads fixture files and reference outputs for the tests and builds small IFF files in memory.
 * The readers report a missing file as empty data, and ReadPbm and ReadReference turn that into
 * false. For hand-made documents the builders nest: Info or Chunk makes the children, Form wraps
 * them and WithMagic puts the file signature in front. Chunk does all the length and padding work,
 * so Form relies on it for its own header too.
 */
#include "fixture_support.h"

#include "TestSupport.h"

#include <fstream>
#include <sstream>

namespace DjVuTest {

// The path must be absolute, because one test reads fixtures after changing the current folder.
std::string FixtureDir() { return DJVU_FIXTURE_DIR; }

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The folder is made on the first call, and later calls in the process return the same one.
std::string TempDir() {
    // Removed at exit; children forked by the tests leave with _exit and keep it.
    static const orlix::test::TempDir scratch("djvu-test");
    return scratch.str();
}

bool ReadPbm(const std::string& path, SPbm& out) {
    const std::vector<uint8_t> data = ReadFile(path);
    size_t pos = 0;
    // Skips whitespace and # comments, then returns the next word, leaving pos on the byte after
    // it. At the end of the data the word is empty.
    auto token = [&]() {
        std::string t;
        while (pos < data.size()) {
            if (data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n') ++pos;
            } else if (isspace(data[pos])) {
                ++pos;
            } else {
                break;
            }
        }
        while (pos < data.size() && !isspace(data[pos])) t.push_back(static_cast<char>(data[pos++]));
        return t;
    };
    if (token() != "P4") return false;
    out.width = std::atoi(token().c_str());
    out.height = std::atoi(token().c_str());
    ++pos; // the single whitespace before the raster
    const size_t rowBytes = (static_cast<size_t>(out.width) + 7) / 8;
    // The signs are tested first, so a negative size never reaches the sum. atoi gives 0 for a
    // malformed number, which is refused here too.
    if (out.width <= 0 || out.height <= 0 || pos + rowBytes * out.height > data.size()) return false;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            out.pixels[static_cast<size_t>(y) * out.width + x] = (data[pos + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
    return true;
}

// Rows are flipped, so PBM row 0 meets bitmap row height - 1. Any non-zero bitmap value counts as
// black.
int64_t CountDifferences(const CDjVuBitmap& bitmap, const SPbm& pbm) {
    if (bitmap.GetWidth() != pbm.width || bitmap.GetHeight() != pbm.height) return -1;
    int64_t differences = 0;
    for (int32_t y = 0; y < pbm.height; ++y) {
        const uint8_t* row = bitmap.Row(pbm.height - 1 - y);
        for (int32_t x = 0; x < pbm.width; ++x)
            differences += (row[x] != 0) != (pbm.pixels[static_cast<size_t>(y) * pbm.width + x] != 0);
    }
    return differences;
}

// Entries are appended in line order and the written index is dropped, so page lines must be in
// page order.
bool ReadReference(const std::string& path, int32_t& pages, std::vector<SPageRef>& out) {
    pages = -1;
    for (const std::string& line : ReadLines(path)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "pages") {
            in >> pages;
        } else if (word == "page") {
            int32_t index;
            SPageRef ref;
            in >> index >> ref.width >> ref.height >> ref.dpi;
            out.push_back(ref);
        }
    }
    return pages >= 0;
}

// The big-endian length leaves out the header and the padding: 3 payload bytes give length 3, one
// zero byte and 12 bytes in all.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> c(id, id + 4);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    c.push_back(static_cast<uint8_t>(n >> 24));
    c.push_back(static_cast<uint8_t>(n >> 16));
    c.push_back(static_cast<uint8_t>(n >> 8));
    c.push_back(static_cast<uint8_t>(n));
    c.insert(c.end(), payload.begin(), payload.end());
    if (n & 1) c.push_back(0);
    return c;
}

std::vector<uint8_t> Form(const char* type, const std::vector<std::vector<uint8_t>>& children) {
    std::vector<uint8_t> payload(type, type + 4);
    for (const auto& child : children) payload.insert(payload.end(), child.begin(), child.end());
    return Chunk("FORM", payload);
}

std::vector<uint8_t> WithMagic(const std::vector<uint8_t>& form) {
    std::vector<uint8_t> file{'A', 'T', '&', 'T'};
    file.insert(file.end(), form.begin(), form.end());
    return file;
}

// Width and height go high byte first but dpi low byte first: 300 becomes 2C 01.
std::vector<uint8_t> Info(uint16_t width, uint16_t height, uint16_t dpi) {
    return Chunk("INFO", {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height), 24, 0,
                          uint8_t(dpi), uint8_t(dpi >> 8), 22, 1});
}

} // namespace DjVuTest
