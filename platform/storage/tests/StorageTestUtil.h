// Helpers shared by the storage tests: an owning interface pointer and
// self-checking stream contents; scratch folders and outside tools come
// from the test support.
#pragma once

#include <orlix/storage.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace storage_test {

// Owns one reference and gives it back on destruction. Copying is disabled because two owners of
// one reference would release it twice.
template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() { reset(); }
    T** out() {
        // Drops the old object before its slot is filled again, so reusing a pointer leaks
        // nothing. For a writable stream or storage this release also commits its changes.
        reset();
        return &m_p;
    }
    void reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* get() const { return m_p; }
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    // The right side of an assignment is evaluated first, so other is emptied before this pointer
    // releases its old object. Moving a pointer onto itself therefore keeps the object.
    void moveFrom(Ptr& other) { *out() = other.detach(); }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

using StoragePtr = Ptr<IStorage>;
using StreamPtr = Ptr<IStream>;

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kOpenRW = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kOpenRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

// byte i of a stream is i mod 256, so every offset checks itself
inline std::vector<uint8_t> pattern(size_t size, size_t start = 0) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((start + i) & 0xFF);
    return v;
}

inline std::vector<uint8_t> readAll(IStream* stream) {
    STATSTG st{};
    if (FAILED(stream->Stat(&st, STATFLAG_NONAME))) return {};
    std::vector<uint8_t> data(st.cbSize.QuadPart);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    size_t done = 0;
    // Reads at most 1 MiB at a time, so larger streams need several calls. An error or early end
    // returns the shorter data read so far, which then fails the comparison.
    while (done < data.size()) {
        ULONG got = 0;
        if (FAILED(stream->Read(data.data() + done, static_cast<ULONG>(std::min<size_t>(data.size() - done, 1 << 20)),
                                &got)) ||
            got == 0)
            break;
        done += got;
    }
    data.resize(done);
    return data;
}

// Writes at the current position without seeking, so it can also append. A short write counts as
// failure.
inline bool writeAll(IStream* stream, const std::vector<uint8_t>& data) {
    ULONG written = 0;
    return SUCCEEDED(stream->Write(data.data(), static_cast<ULONG>(data.size()), &written)) && written == data.size();
}

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Widens char by char, which is right for ASCII names only.
inline std::u16string u16(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace storage_test
