/*
 * Wraps the compound-file interfaces in reference-holding objects and adds a counted text format
 * to streams. Creating and opening follow one pattern: get the raw interface, report its HRESULT,
 * build a holder that adds its own reference, and release the raw one, so the holder alone keeps
 * the interface alive. The caller owns the returned holder. Null means failure, and callers must
 * test the pointer itself, because a holder that could not be allocated also gives null while the
 * reported code is a success.
 */
#include "StgStorageWraper.h"

#include <orlix/storage.h>

#include <new>
#include <vector>

namespace StgStorageWraper {

namespace {

void report(HRESULT* result, HRESULT hr) {
    if (result) *result = hr;
}

} // namespace

CStgStream::CStgStream(IStream* stream) : m_stream(stream) {
    if (m_stream) m_stream->AddRef();
}

CStgStream::~CStgStream() {
    if (m_stream) m_stream->Release();
}

bool CStgStream::WriteCountedText(const std::u16string& text, bool withZero) {
    if (!m_stream) return false;
    const uint16_t count = static_cast<uint16_t>(text.size() & 0xFFFF);
    // Low byte first: 300 units are 0x012C, stored as 2C 01.
    const uint8_t head[2] = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
    ULONG written = 0;
    // A stream may accept fewer bytes and still report success, so the written count is checked
    // too.
    if (FAILED(m_stream->Write(head, 2, &written)) || written != 2) return false;
    // The units and the optional zero go in one write, little-endian.
    std::vector<uint8_t> body;
    body.reserve((size_t(count) + 1) * 2);
    for (size_t i = 0; i < count; ++i) {
        body.push_back(static_cast<uint8_t>(text[i] & 0xFF));
        body.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
    // The zero is not included in the count, so the reader must pass the same withZero or it will
    // stop two bytes early.
    if (withZero) body.insert(body.end(), {0, 0});
    // An empty text without a zero is complete with its two count bytes.
    if (body.empty()) return true;
    written = 0;
    return SUCCEEDED(m_stream->Write(body.data(), static_cast<ULONG>(body.size()), &written)) && written == body.size();
}

std::u16string CStgStream::ReadCountedText(bool withZero) {
    if (!m_stream) return {};
    uint8_t head[2] = {};
    ULONG got = 0;
    // A missing or cut count reads as an empty text; the caller cannot tell it from a stored empty
    // one.
    if (FAILED(m_stream->Read(head, 2, &got)) || got < 2) return {};
    const size_t count = head[0] | (size_t(head[1]) << 8);
    // The 16-bit count limits this to 131070 bytes, even when a damaged stream supplies it.
    std::vector<uint8_t> body(count * 2);
    got = 0;
    if (count > 0 && FAILED(m_stream->Read(body.data(), static_cast<ULONG>(body.size()), &got))) got = 0;
    std::u16string text;
    text.reserve(got / 2);
    // Bounded by the bytes that arrived, not by count: a stream cut after 5 bytes yields two units
    // and the odd byte is dropped.
    for (size_t i = 0; i + 1 < got; i += 2) text.push_back(static_cast<char16_t>(body[i] | (body[i + 1] << 8)));
    if (withZero) {
        uint8_t zero[2];
        ULONG dropped = 0;
        // Read only to move the position past the zero; its value and its absence are both
        // ignored.
        m_stream->Read(zero, 2, &dropped);
    }
    return text;
}

CStgStorage::CStgStorage(IStorage* storage) : m_storage(storage) {
    if (m_storage) m_storage->AddRef();
}

CStgStorage::~CStgStorage() {
    if (m_storage) m_storage->Release();
}

CStgStorage* CStgStorage::CreateStorage(const std::u16string& name, HRESULT* result) {
    // Stays in place when there is no storage to ask; otherwise the real outcome overwrites it.
    report(result, E_POINTER);
    if (!m_storage) return nullptr;
    IStorage* child = nullptr;
    // STGM_CREATE replaces an element that already has the name, so CFileCacheStorage::search
    // first makes sure that the name is free.
    const HRESULT hr =
        m_storage->CreateStorage(name.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &child);
    report(result, hr);
    if (FAILED(hr) || !child) return nullptr;
    auto* holder = new (std::nothrow) CStgStorage(child);
    child->Release(); // the holder keeps its own reference
    return holder;
}

CStgStorage* CStgStorage::OpenStorage(const std::u16string& name, HRESULT* result) {
    report(result, E_POINTER);
    if (!m_storage) return nullptr;
    IStorage* child = nullptr;
    const HRESULT hr =
        m_storage->OpenStorage(name.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0, &child);
    // CFileCacheStorage::search depends on this code: only STG_E_FILENOTFOUND lets it consider the
    // name unused, and any other failure sends it to the next candidate.
    report(result, hr);
    if (FAILED(hr) || !child) return nullptr;
    auto* holder = new (std::nothrow) CStgStorage(child);
    child->Release();
    return holder;
}

CStgStream* CStgStorage::CreateStream(DWORD mode, const std::u16string& name, HRESULT* result) {
    report(result, E_POINTER);
    if (!m_storage) return nullptr;
    IStream* stream = nullptr;
    // STGM_CREATE is added whatever the mode, which is how CFolderCache::WriteDocument overwrites
    // an earlier record.
    const HRESULT hr = m_storage->CreateStream(name.c_str(), mode | STGM_CREATE, 0, 0, &stream);
    report(result, hr);
    if (FAILED(hr) || !stream) return nullptr;
    auto* holder = new (std::nothrow) CStgStream(stream);
    stream->Release();
    return holder;
}

CStgStream* CStgStorage::OpenStream(const std::u16string& name, HRESULT* result) {
    report(result, E_POINTER);
    if (!m_storage) return nullptr;
    IStream* stream = nullptr;
    // Streams opened here are for reading; changing one means replacing it through CreateStream.
    const HRESULT hr = m_storage->OpenStream(name.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream);
    report(result, hr);
    if (FAILED(hr) || !stream) return nullptr;
    auto* holder = new (std::nothrow) CStgStream(stream);
    stream->Release();
    return holder;
}

CStgStorageFile* CStgStorageFile::Create(const std::string& path, DWORD mode, HRESULT* result) {
    IStorage* root = nullptr;
    // An empty path is passed as null, which asks for a temporary file instead of a named one.
    const HRESULT hr = StgCreateStorageEx(path.empty() ? nullptr : path.c_str(), mode, &root);
    report(result, hr);
    if (FAILED(hr) || !root) return nullptr;
    auto* holder = new (std::nothrow) CStgStorageFile(root);
    root->Release();
    return holder;
}

CStgStorageFile* CStgStorageFile::Open(const std::string& path, DWORD mode, HRESULT* result) {
    IStorage* root = nullptr;
    const HRESULT hr = StgOpenStorage(path.c_str(), mode, &root);
    report(result, hr);
    if (FAILED(hr) || !root) return nullptr;
    auto* holder = new (std::nothrow) CStgStorageFile(root);
    root->Release();
    return holder;
}

CStgStorageFile* CStgStorageFile::OpenSalvaging(const std::string& path, DWORD mode, HRESULT* result, bool* salvaged) {
    IStorage* root = nullptr;
    // The reported code matters even on failure: CFileCacheStorage::salvageMarked uses it to tell
    // a file locked elsewhere from one that is not a cache file.
    const HRESULT hr = orlix::storage::OpenStorageSalvaging(path.c_str(), mode, &root, salvaged);
    report(result, hr);
    if (FAILED(hr) || !root) return nullptr;
    auto* holder = new (std::nothrow) CStgStorageFile(root);
    root->Release();
    return holder;
}

} // namespace StgStorageWraper
