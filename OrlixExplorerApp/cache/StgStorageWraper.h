// Small reference-counted holders of the storage and stream interfaces with
// the few operations the cache needs. Each holds one reference to its
// interface (taken in the constructor, released in the destructor); an
// operation on a holder without an interface answers none or false.
// No locks: the folder caches serialise the use of their own storages.
#pragma once

#include "base/BaseObject.h"

#include <orlix/com.h>

#include <string>

namespace StgStorageWraper {

class CStgStream : public CBaseObject {
public:
    explicit CStgStream(IStream* stream);
    ~CStgStream() override;

    IStream* GetStream() const { return m_stream; }

    // A 16-bit count n (the low 16 bits of the length), n UTF-16 units and,
    // when asked, one 0 unit. True when every byte was written.
    bool WriteCountedText(const std::u16string& text, bool withZero);
    // Reads the count (fewer than 2 bytes: the empty text), then n units,
    // then, when asked, one more unit that is dropped. The text is the units
    // that arrived.
    std::u16string ReadCountedText(bool withZero);

private:
    IStream* m_stream;
};

class CStgStorage : public CBaseObject {
public:
    explicit CStgStorage(IStorage* storage);
    ~CStgStorage() override;

    IStorage* GetStorage() const { return m_storage; }

    // Each returns a new holder (count 1, owned by the caller) or null; the
    // result of the underlying call goes to *result when asked.
    // CreateStorage replaces an element of the same name.
    CStgStorage* CreateStorage(const std::u16string& name, HRESULT* result = nullptr);
    CStgStorage* OpenStorage(const std::u16string& name, HRESULT* result = nullptr);
    // mode | STGM_CREATE: replaces a stream of the same name.
    CStgStream* CreateStream(DWORD mode, const std::u16string& name, HRESULT* result = nullptr);
    // Read-only.
    CStgStream* OpenStream(const std::u16string& name, HRESULT* result = nullptr);

private:
    IStorage* m_storage;
};

// The root storage of a compound file this object created or opened.
class CStgStorageFile : public CStgStorage {
public:
    // An empty path with STGM_DELETEONRELEASE makes an anonymous temporary
    // file. Null on failure.
    static CStgStorageFile* Create(const std::string& path, DWORD mode, HRESULT* result = nullptr);
    static CStgStorageFile* Open(const std::string& path, DWORD mode, HRESULT* result = nullptr);
    // Opens a damaged file leniently, keeping what is sound (nothing is
    // written before the first change); *salvaged tells whether anything
    // was dropped or rebuilt.
    static CStgStorageFile* OpenSalvaging(const std::string& path, DWORD mode, HRESULT* result = nullptr,
                                          bool* salvaged = nullptr);

private:
    explicit CStgStorageFile(IStorage* storage) : CStgStorage(storage) {}
};

} // namespace StgStorageWraper
