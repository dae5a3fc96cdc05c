/*
 * Builds small DjVu documents in memory and reads or writes the files the text tests work with.
 * Chunk frames a payload, Form nests framed chunks in an outer one, and OpenPage puts INFO ahead
 * of the other chunks before OpenBytes adds the file prefix and opens the result. The bytes then
 * belong to a heap block handed to the document, so the caller's vectors may go away. The
 * remaining helpers decode fixture lines and bitmaps into plain values that tests can compare.
 */
#include "text_support.h"

#include "base/MemoryBlock.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace DjVuTextTest {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, the same as an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Takes two digits at a time, so "4869" gives "Hi". An odd last digit is dropped, and std::stoi
// throws on a pair that does not start with a hex digit.
std::string FromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair and consumes its second unit through ++i: D834 DD1E gives 0x10000
        // + (0x34 << 10) + 0x11E = 0x1D11E.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The size is big-endian and leaves out the pad byte that keeps the total even: a 3-byte payload
// has size 3 but takes 4 + 4 + 3 + 1 = 12 bytes.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(id, id + 4);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    out.insert(out.end(), payload.begin(), payload.end());
    if (n & 1) out.push_back(0);
    return out;
}

// The four type bytes count towards the FORM size. Children must come from Chunk or Form, so that
// their padding is already in place.
std::vector<uint8_t> Form(const char* type, const std::vector<std::vector<uint8_t>>& children) {
    std::vector<uint8_t> payload(type, type + 4);
    for (const auto& c : children) payload.insert(payload.end(), c.begin(), c.end());
    return Chunk("FORM", payload);
}

std::vector<uint8_t> Info(uint16_t width, uint16_t height, uint8_t flags, uint8_t version) {
    return Chunk("INFO", {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height), version, 0, 44, 1,
                          22, flags});
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

namespace {

// Heap bytes that live as long as the document's references to them.
class COwnedBlock final : public MemoryWork::IMemoryBlock {
public:
    explicit COwnedBlock(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    int32_t IsValid() const override { return 1; }
    const uint8_t* GetData() const override { return m_bytes.data(); }
    uint32_t GetSize() const override { return static_cast<uint32_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace

CRefPtr<CDjVuDocument> OpenBytes(const std::vector<uint8_t>& form) {
    // These four bytes stand before the outer chunk and are not part of its size.
    std::vector<uint8_t> file{'A', 'T', '&', 'T'};
    file.insert(file.end(), form.begin(), form.end());
    CRefPtr<MemoryWork::IMemoryBlock> block(new COwnedBlock(std::move(file)));
    CRefPtr<CDjVuDocument> document(new CDjVuDocument);
    // A failed open becomes an empty reference, which tests catch with ASSERT_TRUE.
    if (!document->Open(block.get())) return {};
    return document;
}

CRefPtr<CDjVuDocument> OpenPage(const std::vector<uint8_t>& info, const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<std::vector<uint8_t>> children{info};
    children.insert(children.end(), chunks.begin(), chunks.end());
    return OpenBytes(Form("DJVU", children));
}

// Edges are inclusive and clipped to the image, and an inverted rectangle counts 0. Summing works
// because a pixel is 0 or 1.
int64_t SPbm::CountBlack(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
    int64_t n = 0;
    for (int32_t y = std::max(top, 0); y <= std::min(bottom, height - 1); ++y)
        for (int32_t x = std::max(left, 0); x <= std::min(right, width - 1); ++x) n += pixels[size_t(y) * width + x];
    return n;
}

bool ReadPbm(const std::string& path, SPbm& out) {
    const std::vector<uint8_t> data = ReadFile(path);
    size_t i = 0;
    // Returns the next header word, skipping comments, and stops on the whitespace after it
    // without consuming it.
    auto field = [&]() {
        std::string s;
        while (i < data.size()) {
            if (data[i] == '#') {
                while (i < data.size() && data[i] != '\n') ++i;
            } else if (isspace(data[i])) {
                if (!s.empty()) break;
                ++i;
            } else {
                s.push_back(static_cast<char>(data[i++]));
            }
        }
        return s;
    };
    if (field() != "P4") return false;
    out.width = std::stoi(field());
    out.height = std::stoi(field());
    // Exactly one whitespace byte separates the height from the pixels; skipping more could
    // swallow pixel data that looks like a space.
    ++i;
    // Rows are padded to whole bytes, so a width of 10 takes 2.
    const size_t stride = (size_t(out.width) + 7) / 8;
    if (data.size() < i + stride * out.height) return false;
    out.pixels.assign(size_t(out.width) * out.height, 0);
    // The highest bit is the leftmost pixel: x = 10 reads byte 1 of the row, shifted right by 5.
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            out.pixels[size_t(y) * out.width + x] = (data[i + y * stride + x / 8] >> (7 - x % 8)) & 1;
    return true;
}

} // namespace DjVuTextTest

namespace DjVuTextTest {

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

} // namespace DjVuTextTest
