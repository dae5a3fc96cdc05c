// Helpers of the DjVu text tests: fixture files, hand-made IFF documents
// and PBM images.
#pragma once

#include "base/BaseObject.h"
#include "core/DjVuDocument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DjVuTextTest {

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data);
std::vector<std::string> ReadLines(const std::string& path);
std::vector<std::string> Split(const std::string& line);
std::string FromHex(const std::string& hex); // "-" is empty
std::string Utf8(const std::u16string& text);

std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& payload);
std::vector<uint8_t> Form(const char* type, const std::vector<std::vector<uint8_t>>& children);
std::vector<uint8_t> Info(uint16_t width, uint16_t height, uint8_t flags = 1, uint8_t version = 26);
std::vector<uint8_t> Bytes(const std::string& s);

// A document over bytes that stay alive with it.
CRefPtr<CDjVuDocument> OpenBytes(const std::vector<uint8_t>& form);
// A single page: INFO and the given chunks.
CRefPtr<CDjVuDocument> OpenPage(const std::vector<uint8_t>& info, const std::vector<std::vector<uint8_t>>& chunks);

struct SPbm {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; // top row first, 1 black
    int64_t CountBlack(int32_t left, int32_t top, int32_t right, int32_t bottom) const;
};
bool ReadPbm(const std::string& path, SPbm& out);

} // namespace DjVuTextTest
