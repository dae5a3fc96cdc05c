// Content digests and the element names derived from them. The cache tells
// a changed document by the MD5 of its contents and names the elements of
// its compound file by the MD5 of a text, written as 22 characters.
#pragma once

#include "base/MemoryBlock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace FileCacheStorage {

// MD5 of the block's bytes; false when there is no block or it is not valid.
bool ComputeMD5(MemoryWork::IMemoryBlock* block, std::array<uint8_t, 16>& digest);

// MD5 of a regular file's contents, read (never written) in 1 MiB pieces.
// Empty files, files of 4 GiB or more, anything that is not a regular file,
// and files that change size while read give false and leave the output
// untouched; so does a true answer of stopped, asked before each piece.
bool HashFileContents(const std::string& path, std::array<uint8_t, 16>& digest,
                      const std::function<bool()>& stopped = {});

// MD5 of the text's UTF-16 code units as little-endian bytes, without a
// terminating zero.
bool HashText(std::u16string_view text, std::array<uint8_t, 16>& digest);

// 22 characters of "A-Za-z0-9+-": five groups of three bytes give four
// characters each (least significant six bits first), the last byte two.
std::u16string DigestToStorageName(const std::array<uint8_t, 16>& digest);

// DigestToStorageName(HashText(text)), or the empty text when hashing fails.
std::u16string HashTextToName(std::u16string_view text);

} // namespace FileCacheStorage
