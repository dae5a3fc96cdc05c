// Runs a program of storage operations taken from the input (create,
// replace, write, resize, destroy, reopen) on a new compound file and on a
// plain in-memory model, and traps when the two disagree: the writer must
// keep every file sound and every byte where it was put.
#include <orlix/storage.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Every open and create below uses these flags; the creates add STGM_CREATE, so an element already
// holding the name is replaced.
constexpr DWORD kRW = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// One element of the model: storage tells the kind, bytes is used for streams and children for
// storages. Keys are compared exactly, which agrees with the library's case-blind order because
// nameOf makes no two names that differ by case.
struct Node {
    bool storage = false;
    std::vector<uint8_t> bytes;
    std::map<std::u16string, Node> children;
};

// Only eight names exist, so operations often hit an element that is already there: k = 13 gives
// 13 % 8 = 5, the name e5.
std::u16string nameOf(uint8_t k) { return u"e" + std::u16string(1, char16_t(u'0' + k % 8)); }

template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
};

// Opens the storage at path below root; false when any step is missing.
bool openPath(IStorage* root, const std::vector<std::u16string>& path, Ref<IStorage>& out) {
    // The extra reference belongs to out, so the Release in the loop never drops the caller's, and
    // an empty path returns the root itself.
    root->AddRef();
    out.p = root;
    for (const auto& name : path) {
        IStorage* next = nullptr;
        // On failure out still owns the last storage reached, and its destructor releases it.
        if (out.p->OpenStorage(name.c_str(), nullptr, kRW, nullptr, 0, &next) != S_OK) return false;
        out.p->Release();
        out.p = next;
    }
    return true;
}

// Checks each listed element against the model, going down into storages. Recursion stays shallow
// because the working path holds at most four names.
void verify(IStorage* storage, const Node& model, int depth) {
    IEnumSTATSTG* list = nullptr;
    if (storage->EnumElements(0, nullptr, 0, &list) != S_OK) __builtin_trap();
    size_t count = 0;
    STATSTG st{};
    ULONG n = 0;
    while (list->Next(1, &st, &n) == S_OK && n == 1) {
        ++count;
        const auto it = model.children.find(st.pwcsName);
        if (it == model.children.end() || it->second.storage != (st.type == STGTY_STORAGE)) __builtin_trap();
        if (it->second.storage) {
            IStorage* child = nullptr;
            if (storage->OpenStorage(st.pwcsName, nullptr, kRW, nullptr, 0, &child) != S_OK) __builtin_trap();
            verify(child, it->second, depth + 1);
            child->Release();
        } else {
            if (st.cbSize.QuadPart != it->second.bytes.size()) __builtin_trap();
            IStream* s = nullptr;
            if (storage->OpenStream(st.pwcsName, nullptr, kRW, 0, &s) != S_OK) __builtin_trap();
            // The buffer is one byte longer than expected, so a stream that delivers too much is
            // noticed: for 100 bytes it asks for 101, and a count of 101 makes the comparison
            // fail.
            std::vector<uint8_t> got(it->second.bytes.size() + 1);
            ULONG read = 0;
            s->Read(got.data(), static_cast<ULONG>(got.size()), &read);
            got.resize(read);
            if (got != it->second.bytes) __builtin_trap();
            s->Release();
        }
        // The enumerator hands the name over to the caller, and it is needed as a key until here.
        CoTaskMemFree(st.pwcsName);
    }
    list->Release();
    // An element lost from the file shows only in this count, since the loop looks just at names
    // the file still lists.
    if (count != model.children.size()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("ops", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const int keep = fd; // kept for reopening; each open takes a duplicate
    IStorage* root = nullptr;
    if (orlix::storage::CreateStorageOnDescriptor(::dup(keep), &root) != S_OK) {
        ::close(keep);
        return 0;
    }
    Node model;
    model.storage = true;
    // The working path is kept as names because a reopen replaces every object. Operations change
    // only children of its last storage, so each name on it stays present in both the file and the
    // model.
    std::vector<std::u16string> cwd;
    // Each step takes three bytes, for at most 400 steps; one or two bytes left over are ignored,
    // so 7 bytes give two steps.
    for (size_t i = 0; i + 2 < size && i < 3 * 400; i += 3) {
        const uint8_t op = data[i] % 8, a = data[i + 1], b = data[i + 2];
        Node* here = &model;
        for (const auto& name : cwd) here = &here->children[name];
        Ref<IStorage> storage;
        if (!openPath(root, cwd, storage)) __builtin_trap();
        const std::u16string name = nameOf(a);
        switch (op) {
        case 0:   // create or replace a stream
        case 1: { // create or replace a storage
            void* made = nullptr;
            const HRESULT hr = op == 0 ? storage.p->CreateStream(name.c_str(), STGM_CREATE | kRW, 0, 0,
                                                                 reinterpret_cast<IStream**>(&made))
                                       : storage.p->CreateStorage(name.c_str(), STGM_CREATE | kRW, 0, 0,
                                                                  reinterpret_cast<IStorage**>(&made));
            if (hr != S_OK) __builtin_trap();
            static_cast<IUnknown*>(made)->Release();
            // The new node drops the old one with everything below it, as replacing a storage in
            // the file does; the kind may change too.
            here->children[name] = Node{op == 1, {}, {}};
            break;
        }
        case 2:   // write at an offset
        case 3: { // resize
            auto it = here->children.find(name);
            if (it == here->children.end() || it->second.storage) break;
            IStream* s = nullptr;
            if (storage.p->OpenStream(name.c_str(), nullptr, kRW, 0, &s) != S_OK) __builtin_trap();
            std::vector<uint8_t>& bytes = it->second.bytes;
            // The low three bits of a pick the name and also add to the length. With a = 75 and b
            // = 2 the offset is 9 * 509 = 4581 and the length 94 + 3 = 97. The ranges put sizes on
            // both sides of the 4096-byte cutoff.
            const size_t offset = (a >> 3) * 509u, length = b * 47u + (a & 7);
            if (op == 2) {
                std::vector<uint8_t> chunk(length);
                // The pattern depends on the offset and b, so bytes that land in the wrong place
                // tend to differ.
                for (size_t k = 0; k < length; ++k) chunk[k] = static_cast<uint8_t>(offset + k + b);
                s->Seek(LARGE_INTEGER{static_cast<int64_t>(offset)}, STREAM_SEEK_SET, nullptr);
                ULONG written = 0;
                if (s->Write(chunk.data(), static_cast<ULONG>(length), &written) != S_OK || written != length)
                    __builtin_trap();
                // A write of no bytes must not lengthen the stream, even at an offset past its
                // end.
                if (length > 0) {
                    // A gap before the offset must read as zeros: 49 bytes written at 509 into a
                    // 10-byte stream give 558 bytes, with 10 to 508 zero.
                    if (bytes.size() < offset + length) bytes.resize(offset + length, 0);
                    std::copy(chunk.begin(), chunk.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));
                }
            } else {
                const size_t newSize = offset + length;
                if (s->SetSize(ULARGE_INTEGER{newSize}) != S_OK) __builtin_trap();
                bytes.resize(newSize, 0);
            }
            s->Release();
            break;
        }
        case 4: { // destroy
            const HRESULT hr = storage.p->DestroyElement(name.c_str());
            // The erase runs whatever the call returned, and success must coincide with the model
            // having held the name.
            if ((hr == S_OK) != (here->children.erase(name) == 1)) __builtin_trap();
            break;
        }
        case 5: { // step into a storage, or back to the root
            auto it = here->children.find(name);
            if (it != here->children.end() && it->second.storage && cwd.size() < 4) {
                cwd.push_back(name);
            } else {
                cwd.clear();
            }
            break;
        }
        case 6: // reopen the file and compare everything
            // Both references go before the reopen, so the new object is built from what was
            // committed to the descriptor and not from state in memory.
            storage.reset();
            root->Release();
            if (orlix::storage::OpenStorageOnDescriptor(::dup(keep), kRW, &root) != S_OK) __builtin_trap();
            verify(root, model, 0);
            break;
        default: // go up
            if (!cwd.empty()) cwd.pop_back();
            break;
        }
    }
    root->Release();
    // A last comparison covers inputs that never asked for a reopen after their final change.
    if (orlix::storage::OpenStorageOnDescriptor(::dup(keep), kRW, &root) != S_OK) __builtin_trap();
    verify(root, model, 0);
    root->Release();
    ::close(keep);
    return 0;
}
