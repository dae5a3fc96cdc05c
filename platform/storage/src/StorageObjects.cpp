// IStorage, IStream and IEnumSTATSTG over a CompoundFile, and the functions
// that create and open compound files by path.
#include "CompoundFile.h"

#include <orlix/storage.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orlix::storage {

using namespace format;
using FilePtr = std::shared_ptr<CompoundFile>;
using Guard = std::scoped_lock<std::recursive_mutex>;

namespace {

// Scans at most kMaxNameUnits + 1 characters, so an unterminated or overlong name ends as a view
// one unit past the limit instead of running on. The view borrows the caller's buffer and must not
// outlive the call that received the name. A null name gives an empty view.
std::u16string_view nameOf(const OLECHAR* name) {
    if (!name) return {};
    size_t n = 0;
    while (n <= kMaxNameUnits && name[n]) ++n; // longer names are refused by validName
    return {name, n};
}

// A mode with neither flag counts as read-only. The access checks, the open flags, the lock kind
// and the commit on release all hang on this one test.
bool wantsWrite(DWORD mode) { return (mode & (STGM_WRITE | STGM_READWRITE)) != 0; }

// Fills a STATSTG; the name is task memory for the caller to free.
HRESULT fillStat(const CompoundFile& file, uint32_t id, STATSTG* stat, DWORD flags, DWORD mode) {
    // Zeroing first gives the fields not filled below a defined value. With STATFLAG_NONAME that
    // leaves pwcsName null, so the caller has nothing to free.
    std::memset(stat, 0, sizeof *stat);
    // The entry and its name are borrowed from the file, not copied, so the caller must hold the
    // file's mutex for the whole call. Both Stat methods and Next do.
    const DirEntry& e = file.entry(id);
    if (!(flags & STATFLAG_NONAME)) {
        const std::u16string_view name = file.entryName(id);
        // One extra unit makes room for the terminator, which the view does not count: a name of
        // 10 units needs 11 * 2 = 22 bytes.
        auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        if (!copy) return STG_E_INSUFFICIENTMEMORY;
        std::memcpy(copy, name.data(), name.size() * sizeof(OLECHAR));
        copy[name.size()] = 0;
        stat->pwcsName = copy;
    }
    // Whatever is not a stream is reported as a storage, which covers the root entry too. A
    // storage has no byte size of its own, so its cbSize is 0.
    stat->type = e.type == kStream ? STGTY_STREAM : STGTY_STORAGE;
    stat->cbSize.QuadPart = e.type == kStream ? e.sizeLow : 0;
    std::memcpy(&stat->clsid, e.clsid, sizeof stat->clsid);
    stat->grfStateBits = e.stateBits;
    stat->mtime = {e.modified[0], e.modified[1]};
    stat->ctime = {e.created[0], e.created[1]};
    stat->grfMode = mode;
    return S_OK;
}

// Runs a method body and turns exceptions into result codes, because none may cross a COM-style
// interface into the caller. A lock taken inside the body is released while the stack unwinds,
// before the code is returned.
template <class Body>
HRESULT guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Reference counting shared by the three object kinds.
template <class Interface>
class CObject : public Interface {
public:
    // The count starts at 1, so a new object already belongs to whoever receives it. That is why
    // factories store the pointer without AddRef, while QueryInterface adds a reference for the
    // second pointer it gives out.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The result of the atomic decrement is kept in a local: only one thread can see it reach
        // 0, and m_refs must not be read again once the object may be gone.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~CObject() = default;
    // IUnknown, the object's own interface and one base are the identities served. Each class has
    // a single chain of interfaces, so the same pointer suits them all. Classes without a further
    // base pass their own id twice.
    bool answers(REFIID riid, const IID& own, const IID& base) {
        return riid == IID_IUnknown || riid == own || riid == base;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Changes become part of the file when the object that made them is
// released or committed; every commit is atomic, and an explicit Commit
// returns when it is on the disk.
void commitQuietly(CompoundFile& file, DWORD mode) {
    // Runs from destructors, where an escaping exception would end the process, so exceptions are
    // swallowed and the commit's result is dropped. A caller that needs to know whether its
    // changes were stored must call Commit before the last Release.
    if (!wantsWrite(mode)) return;
    try {
        // The guard lives only in this function, so the mutex is unlocked before the destructor
        // goes on to drop its share of the file, which may be the last one.
        Guard lock(file.mutex());
        file.commit();
    } catch (...) {}
}

// A handle on one stream entry, with a position of its own. Several handles can refer to the same
// entry, and the shared file stays alive as long as one of them exists. The entry can be destroyed
// meanwhile, so methods that touch it first check the entry number and generation with isLive and
// answer STG_E_REVERTED if it is gone.
class CStreamObject final : public CObject<IStream> {
public:
    // The generation is read through m_file because the parameter has already been moved from.
    // That relies on m_file being declared before m_gen, since members are initialized in
    // declaration order. The caller must hold the file's mutex.
    CStreamObject(FilePtr file, uint32_t id, DWORD mode)
        : m_file(std::move(file)), m_id(id), m_gen(m_file->generation(id)), m_mode(mode) {}
    // Members are destroyed after this body, so m_file is still valid during the commit.
    ~CStreamObject() override { commitQuietly(*m_file, m_mode); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!answers(riid, IID_IStream, IID_ISequentialStream)) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IStream*>(this);
        return S_OK;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        // The count is cleared before the first check, so a caller sees 0 on early failures too. A
        // null buffer is accepted only together with a zero length.
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            uint32_t done = 0;
            const HRESULT hr = m_file->read(m_id, m_position, pv, cb, done);
            // The position moves by what was really transferred, even when hr reports a failure,
            // and the same number goes to the caller. Position and reported count therefore stay
            // in step.
            m_position += done;
            if (pcbRead) *pcbRead = done;
            return hr;
        });
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // Access depends on the mode this handle was opened with, not on the file, so a read-only
        // handle is refused even when the file itself is writable.
        if (!wantsWrite(m_mode)) return STG_E_ACCESSDENIED;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            uint32_t done = 0;
            const HRESULT hr = m_file->write(m_id, m_position, pv, cb, done);
            // As in Read, a partial write moves the position by the bytes that were written. The
            // data is committed later, by Commit or by the release of a writable handle.
            m_position += done;
            if (pcbWritten) *pcbWritten = done;
            return hr;
        });
    }

    // Picks a base from the origin, adds the signed move and stores the result only if it is
    // valid. In a stream of 100 bytes, STREAM_SEEK_END with -30 gives 70; with -101 the target is
    // -1, the call fails and the old position stays.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        Guard lock(m_file->mutex());
        if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
        int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(m_position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(m_file->streamSize(m_id));
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        int64_t target = 0;
        // Overflow has to be caught before the sign test, because a wrapped sum could look like a
        // valid position. There is no upper check against the stream size, so a position past the
        // end is accepted here.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<uint64_t>(target);
        if (newPosition) newPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (!wantsWrite(m_mode)) return STG_E_ACCESSDENIED;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            return m_file->resize(m_id, size.QuadPart);
        });
    }

    // Copies in chunks of up to 64 KiB through the public Read and target->Write, starting at the
    // current position of both streams and moving both. The file's mutex is held only inside each
    // Read, never while the target writes, so copies running in opposite directions between two
    // files cannot block each other.
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (!target) return STG_E_INVALIDPOINTER;
        return guarded([&] {
            std::vector<uint8_t> buffer(64 * 1024);
            uint64_t left = cb.QuadPart, readTotal = 0, writtenTotal = 0;
            HRESULT hr = S_OK;
            while (left > 0) {
                ULONG got = 0, put = 0;
                hr = Read(buffer.data(), static_cast<ULONG>(std::min<uint64_t>(left, buffer.size())), &got);
                // Reaching the end of the source before cb bytes is not an error: the loop stops
                // with the result of Read, and the totals tell the caller how much was copied. A
                // cb larger than the stream therefore copies the rest of it.
                if (FAILED(hr) || got == 0) break;
                // Counted before the write, so after a failed or short write the read total can
                // exceed the written total. For example, 65536 bytes read and 1000 accepted are
                // reported as just that.
                readTotal += got;
                hr = target->Write(buffer.data(), got, &put);
                writtenTotal += put;
                if (FAILED(hr)) break;
                // A target may succeed and still take fewer bytes than offered. Going on would
                // leave a gap in the copy, so this is turned into an error.
                if (put < got) {
                    hr = STG_E_MEDIUMFULL;
                    break;
                }
                left -= got;
            }
            // Reached on failure as well as on success, so the totals also describe an interrupted
            // copy.
            if (pcbRead) pcbRead->QuadPart = readTotal;
            if (pcbWritten) pcbWritten->QuadPart = writtenTotal;
            return hr;
        });
    }

    HRESULT Commit(DWORD) override {
        // A read-only handle has nothing to store, so this succeeds without touching the file.
        // Otherwise the whole file is committed, not just this stream, which is why the entry need
        // not be live.
        if (!wantsWrite(m_mode)) return S_OK;
        return guarded([&] {
            Guard lock(m_file->mutex());
            return m_file->commit(true);
        });
    }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        Guard lock(m_file->mutex());
        if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
        return fillStat(*m_file, m_id, stat, flags, m_mode);
    }

    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        Guard lock(m_file->mutex()); // the constructor reads the entry's generation
        auto* copy = new (std::nothrow) CStreamObject(m_file, m_id, m_mode);
        if (!copy) return STG_E_INSUFFICIENTMEMORY;
        // The constructor took the entry's present generation. Copying ours over it keeps a clone
        // of a destroyed stream dead; otherwise it could come alive on an unrelated element that
        // reuses the same entry number.
        copy->m_gen = m_gen;
        // The clone starts where this handle stands, and from then on the two positions move
        // independently.
        copy->m_position = m_position;
        *out = copy;
        return S_OK;
    }

private:
    FilePtr m_file;
    uint32_t m_id;
    // Generation of the entry when the handle was made. Entry numbers can be reused, so m_id alone
    // does not identify the stream.
    uint32_t m_gen;
    DWORD m_mode;
    uint64_t m_position = 0;
};

// Walks a fixed list of children taken when EnumElements was called. Elements created later do not
// appear, and those destroyed since are passed over. The two vectors run in parallel: m_gens[i]
// belongs to m_ids[i].
class CEnumObject final : public CObject<IEnumSTATSTG> {
public:
    CEnumObject(FilePtr file, std::vector<uint32_t> ids, std::vector<uint32_t> gens)
        : m_file(std::move(file)), m_ids(std::move(ids)), m_gens(std::move(gens)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!answers(riid, IID_IEnumSTATSTG, IID_IEnumSTATSTG)) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IEnumSTATSTG*>(this);
        return S_OK;
    }

    HRESULT Next(ULONG count, STATSTG* out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!out) return STG_E_INVALIDPOINTER;
        Guard lock(m_file->mutex());
        ULONG n = 0;
        // The index advances for destroyed elements too, but n only for filled slots, so the
        // output has no holes. With five ids, the second destroyed and count 3, slots 0 to 2
        // receive ids 0, 2 and 3. The next call finds only id 4 and returns S_FALSE with one
        // element.
        while (n < count && m_next < m_ids.size()) {
            const size_t i = m_next++;
            if (!m_file->isLive(m_ids[i], m_gens[i])) continue; // destroyed since the snapshot
            const HRESULT hr = fillStat(*m_file, m_ids[i], &out[n], STATFLAG_DEFAULT, 0);
            if (FAILED(hr)) break;
            ++n;
        }
        if (fetched) *fetched = n;
        // S_FALSE means fewer elements than requested, so the caller must use fetched to know how
        // many slots hold a name to free.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        m_next = std::min<size_t>(m_ids.size(), m_next + count);
        return m_next < m_ids.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        auto* copy = new (std::nothrow) CEnumObject(m_file, m_ids, m_gens);
        if (!copy) return STG_E_INSUFFICIENTMEMORY;
        // The clone continues from the same place in the same snapshot. It does not list the
        // children again.
        copy->m_next = m_next;
        *out = copy;
        return S_OK;
    }

private:
    FilePtr m_file;
    std::vector<uint32_t> m_ids;
    std::vector<uint32_t> m_gens;
    size_t m_next = 0;
};

// A handle on one storage entry, the root included. It creates, opens, lists and destroys the
// entry's children by name. Children share the file, not this object, so they stay usable after
// the parent handle is released.
class CStorageObject final : public CObject<IStorage> {
public:
    CStorageObject(FilePtr file, uint32_t id, DWORD mode)
        : m_file(std::move(file)), m_id(id), m_gen(m_file->generation(id)), m_mode(mode) {}
    ~CStorageObject() override { commitQuietly(*m_file, m_mode); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!answers(riid, IID_IStorage, IID_IStorage)) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IStorage*>(this);
        return S_OK;
    }

    HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** out) override {
        // createElement writes through void**, so it must store exactly the interface pointer that
        // the caller's variable expects. wrap takes care of that.
        return createElement(name, mode, kStream, reinterpret_cast<void**>(out));
    }
    HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** out) override {
        return createElement(name, mode, kStorage, reinterpret_cast<void**>(out));
    }
    HRESULT OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD, IStream** out) override {
        return openElement(name, mode, kStream, reinterpret_cast<void**>(out));
    }
    HRESULT OpenStorage(const OLECHAR* name, IStorage*, DWORD mode, SNB, DWORD, IStorage** out) override {
        return openElement(name, mode, kStorage, reinterpret_cast<void**>(out));
    }

    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT Commit(DWORD) override {
        if (!wantsWrite(m_mode)) return S_OK;
        return guarded([&] {
            Guard lock(m_file->mutex());
            return m_file->commit(true);
        });
    }
    HRESULT Revert() override { return S_OK; }
    // While commits are held, changes pile up in the file object. Ending the hold commits at once,
    // so the result of that call also tells whether the collected changes were stored. The hold
    // belongs to the file and so affects all handles on it.
    HRESULT HoldCommits(bool hold) {
        if (!wantsWrite(m_mode)) return S_OK;
        return guarded([&] {
            Guard lock(m_file->mutex());
            m_file->holdCommits(hold);
            return hold ? S_OK : m_file->commit();
        });
    }

    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            std::vector<uint32_t> ids = m_file->children(m_id), gens;
            // Each generation is recorded under the same lock as the list of ids, so the pairs
            // match. Next depends on them to tell a child from a later element with the same entry
            // number.
            for (uint32_t id : ids) gens.push_back(m_file->generation(id));
            *out = new CEnumObject(m_file, std::move(ids), std::move(gens));
            return S_OK;
        });
    }

    HRESULT DestroyElement(const OLECHAR* name) override {
        if (!name) return STG_E_INVALIDPOINTER;
        if (!wantsWrite(m_mode)) return STG_E_ACCESSDENIED;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            const HRESULT hr = m_file->destroy(m_id, nameOf(name));
            // Destroying commits straight away, unlike creating an element, where the commit waits
            // for Commit or the release of a writable handle. Handles still open on the element
            // fail their next isLive check.
            return FAILED(hr) ? hr : m_file->commit();
        });
    }

    HRESULT RenameElement(const OLECHAR*, const OLECHAR*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT SetClass(REFCLSID clsid) override {
        if (!wantsWrite(m_mode)) return STG_E_ACCESSDENIED;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            uint8_t bytes[16];
            // The class id is passed on as its 16 bytes in memory order, and fillStat copies them
            // back the same way.
            std::memcpy(bytes, &clsid, sizeof bytes);
            const HRESULT hr = m_file->setClass(m_id, bytes);
            return FAILED(hr) ? hr : m_file->commit();
        });
    }
    HRESULT SetStateBits(DWORD, DWORD) override { return STG_E_UNIMPLEMENTEDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        Guard lock(m_file->mutex());
        if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
        return fillStat(*m_file, m_id, stat, flags, m_mode);
    }

private:
    // Shared by CreateStream and CreateStorage. The right to create comes from this storage's own
    // mode, while the mode argument becomes the mode of the new handle. The output is set to null
    // early, so failures after that point leave no stale pointer behind.
    HRESULT createElement(const OLECHAR* name, DWORD mode, uint8_t type, void** out) {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (!name) return STG_E_INVALIDNAME;
        if (!wantsWrite(m_mode)) return STG_E_ACCESSDENIED;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            const std::u16string_view n = nameOf(name);
            // Without STGM_CREATE an existing name is an error, whether it names a stream or a
            // storage. With the flag the lookup is skipped and create deals with the name.
            if (!(mode & STGM_CREATE) && m_file->find(m_id, n) != kNoStream) return STG_E_FILEALREADYEXISTS;
            uint32_t id = kNoStream;
            const HRESULT hr = m_file->create(m_id, n, type, id);
            if (FAILED(hr)) return hr;
            *out = wrap(id, mode, type);
            return S_OK;
        });
    }

    HRESULT openElement(const OLECHAR* name, DWORD mode, uint8_t type, void** out) {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (!name) return STG_E_INVALIDNAME;
        // A child cannot be opened with more access than its parent: asking for write through a
        // read-only storage is refused before the name is looked up.
        if (wantsWrite(mode) && !wantsWrite(m_mode)) return STG_E_ACCESSDENIED;
        return guarded([&] {
            Guard lock(m_file->mutex());
            if (!m_file->isLive(m_id, m_gen)) return STG_E_REVERTED;
            const uint32_t id = m_file->find(m_id, nameOf(name));
            // The kinds must match, so opening a storage's name as a stream is reported as not
            // found. The test for kNoStream comes first because entry needs a real id.
            if (id == kNoStream || m_file->entry(id).type != type) return STG_E_FILENOTFOUND;
            *out = wrap(id, mode, type);
            return S_OK;
        });
    }

    void* wrap(uint32_t id, DWORD mode, uint8_t type) {
        // The cast to the interface happens before the conversion to void*, because the callers'
        // out pointers are IStream** and IStorage** in disguise. Plain new may throw here, which
        // guarded in the callers turns into an out-of-memory result.
        if (type == kStream) return static_cast<IStream*>(new CStreamObject(m_file, id, mode));
        return static_cast<IStorage*>(new CStorageObject(m_file, id, mode));
    }

    FilePtr m_file;
    uint32_t m_id;
    uint32_t m_gen;
    DWORD m_mode;
};

HRESULT errnoResult(int err) {
    switch (err) {
    case ENOENT:
        return STG_E_FILENOTFOUND;
    case ENOTDIR:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return STG_E_ACCESSDENIED;
    case EEXIST:
        return STG_E_FILEALREADYEXISTS;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
        return STG_E_MEDIUMFULL;
    default:
        return STG_E_INVALIDFUNCTION;
    }
}

// The lock comes first: a file another process holds is never touched.
HRESULT lockDescriptor(int fd, DWORD mode) {
    // The masked bits are the sharing field, compared as a whole value. Deny-none takes no lock. A
    // writer or an exclusive opener gets LOCK_EX, and the remaining readers share LOCK_SH, so two
    // read-only openers that deny writing can hold the file together.
    if ((mode & 0x70) == STGM_SHARE_DENY_NONE) return S_OK;
    const int op = ((mode & 0x70) == STGM_SHARE_EXCLUSIVE || wantsWrite(mode)) ? LOCK_EX : LOCK_SH;
    // LOCK_NB makes a held lock fail at once instead of waiting for the other holder. Only an
    // interrupted call is tried again.
    while (::flock(fd, op | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? STG_E_LOCKVIOLATION : errnoResult(errno);
    }
    return S_OK;
}

HRESULT finish(CompoundFile* file, DWORD mode, IStorage** ppstg) {
    // The file passes into a shared pointer held by the root storage. Each element opened from it
    // takes another share, so the file outlives the root handle while a child is still open.
    auto* storage = new (std::nothrow) CStorageObject(FilePtr(file), CompoundFile::kRootId, mode);
    if (!storage) return STG_E_INSUFFICIENTMEMORY;
    *ppstg = storage;
    return S_OK;
}

HRESULT createOnDescriptor(int fd, DWORD mode, IStorage** ppstg, bool durable) {
    HRESULT hr = S_OK;
    CompoundFile* file = CompoundFile::createNew(fd, durable, hr);
    if (!file) return hr;
    // The root of a new file is always writable, even if the caller's mode asked only for reading,
    // since an unwritable empty file could not be filled.
    return finish(file, mode | STGM_READWRITE, ppstg);
}

// Opens a path and accepts only a regular file. Directories, devices and pipes are closed again
// and reported as access denied. On success hr is S_OK and the caller owns the descriptor; -1
// means hr holds the reason.
int openRegular(const char* path, int flags, mode_t perms, HRESULT& hr) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused next.
    const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, perms);
    if (fd < 0) {
        hr = errnoResult(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        hr = STG_E_ACCESSDENIED;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    hr = S_OK;
    return fd;
}

// An existing file, opened for the mode and locked; -1 with hr set otherwise.
int openLocked(const char* path, DWORD grfMode, HRESULT& hr) {
    const int fd = openRegular(path, wantsWrite(grfMode) ? O_RDWR : O_RDONLY, 0, hr);
    if (fd < 0) return -1;
    hr = lockDescriptor(fd, grfMode);
    if (FAILED(hr)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

HRESULT CreateStorageOnDescriptor(int fd, IStorage** ppstg) {
    // The descriptor belongs to this function from the moment of the call, so it is closed even
    // when the arguments are refused. The caller must not close it in any case.
    if (!ppstg) {
        ::close(fd);
        return STG_E_INVALIDPOINTER;
    }
    *ppstg = nullptr;
    return createOnDescriptor(fd, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, ppstg, true);
}

namespace {
HRESULT openOnDescriptor(int fd, DWORD grfMode, bool salvage, IStorage** ppstg, bool* salvaged) {
    OpenResult result;
    CompoundFile* file = CompoundFile::openExisting(fd, wantsWrite(grfMode), salvage, result);
    if (!file) return result.hr;
    // Set only after a successful open. The public entry points clear it first, so it stays false
    // when opening fails.
    if (salvaged) *salvaged = file->salvaged();
    return finish(file, grfMode, ppstg);
}
} // namespace

HRESULT OpenStorageOnDescriptor(int fd, DWORD grfMode, IStorage** ppstg) {
    return OpenStorageOnDescriptor(fd, grfMode, ppstg, false, nullptr);
}

HRESULT OpenStorageOnDescriptor(int fd, DWORD grfMode, IStorage** ppstg, bool salvage, bool* salvaged) {
    if (salvaged) *salvaged = false;
    if (!ppstg) {
        ::close(fd);
        return STG_E_INVALIDPOINTER;
    }
    *ppstg = nullptr;
    return openOnDescriptor(fd, grfMode, salvage, ppstg, salvaged);
}

HRESULT HoldCommits(IStorage* storage, bool hold) {
    // The cast fails for null and for IStorage implementations from elsewhere, and both give
    // E_INVALIDARG. Holding commits is not part of IStorage, so the concrete class is needed.
    auto* object = dynamic_cast<CStorageObject*>(storage);
    if (!object) return E_INVALIDARG;
    return object->HoldCommits(hold);
}

HRESULT OpenStorageSalvaging(const char* path, DWORD grfMode, IStorage** ppstg, bool* salvaged) {
    if (salvaged) *salvaged = false;
    if (!ppstg) return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    if (!path || !*path) return STG_E_INVALIDNAME;
    HRESULT hr = S_OK;
    const int fd = openLocked(path, grfMode, hr);
    return fd < 0 ? hr : openOnDescriptor(fd, grfMode, true, ppstg, salvaged);
}

} // namespace orlix::storage

using namespace orlix::storage;

HRESULT StgCreateStorageEx(const char* path, DWORD grfMode, IStorage** ppstg) {
    if (!ppstg) return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    HRESULT hr = S_OK;
    // Without a path only a temporary file makes sense, so STGM_DELETEONRELEASE is required.
    if (!path || !*path) {
        if (!(grfMode & STGM_DELETEONRELEASE)) return STG_E_INVALIDNAME;
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/orlix-storage-XXXXXX";
        // mkostemp replaces the X characters in the string itself, so afterwards pattern holds the
        // real name that unlink needs.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC); // mode 0600
        if (fd < 0) return errnoResult(errno);
        ::unlink(pattern.c_str()); // nothing is left behind, even after a crash
        return createOnDescriptor(fd, grfMode, ppstg, false);
    }
    // Without STGM_CREATE, O_EXCL makes an existing file fail with STG_E_FILEALREADYEXISTS.
    // O_TRUNC is left out on purpose: it would empty the file before the lock shows whether
    // another process is using it.
    const int flags = O_RDWR | O_CREAT | ((grfMode & STGM_CREATE) ? 0 : O_EXCL);
    const int fd = openRegular(path, flags, 0600, hr);
    if (fd < 0) return hr;
    hr = lockDescriptor(fd, grfMode | STGM_SHARE_EXCLUSIVE);
    // Old contents are dropped only once the lock is held, so a failed lock leaves an existing
    // file as it was.
    if (SUCCEEDED(hr) && ::ftruncate(fd, 0) != 0) hr = errnoResult(errno);
    if (FAILED(hr)) {
        ::close(fd);
        return hr;
    }
    // The name goes now, but the data lives until the descriptor is closed, so nothing has to be
    // deleted on release. Such a file is created with durable set to false.
    if (grfMode & STGM_DELETEONRELEASE) ::unlink(path);
    return createOnDescriptor(fd, grfMode, ppstg, !(grfMode & STGM_DELETEONRELEASE));
}

HRESULT StgOpenStorage(const char* path, DWORD grfMode, IStorage** ppstg) {
    if (!ppstg) return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    if (!path || !*path) return STG_E_INVALIDNAME;
    HRESULT hr = S_OK;
    const int fd = openLocked(path, grfMode, hr);
    return fd < 0 ? hr : OpenStorageOnDescriptor(fd, grfMode, ppstg);
}

// Compares only the leading signature and takes no lock, so it also answers for a file that is
// open elsewhere. S_OK does not promise that the file will open, as nothing behind the signature
// is looked at.
HRESULT StgIsStorageFile(const char* path) {
    if (!path || !*path) return STG_E_INVALIDNAME;
    HRESULT hr = S_OK;
    const int fd = openRegular(path, O_RDONLY, 0, hr);
    if (fd < 0) return hr;
    uint8_t head[sizeof kSignature] = {};
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return STG_E_READFAULT;
    // A file shorter than the signature, even an empty one, is simply not a storage and gives
    // S_FALSE. Real read errors were reported above.
    return n == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0 ? S_OK : S_FALSE;
}
