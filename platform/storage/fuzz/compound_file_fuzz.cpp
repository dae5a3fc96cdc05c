// Opens arbitrary bytes as a compound file and walks everything: every
// element listed, every stream read, then a few changes made and the file
// opened again. Damaged input must be refused or read without a crash, a
// hang or unbounded memory; what a strict open refuses is salvaged, and
// once changed it must pass the strict open.
#include <orlix/storage.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Copies the input into an in-memory file, opens it as a storage, reads through it, changes it and
// requires that the result opens again. walk visits the tree and change edits the root, both
// leaving the caller's reference to root in place. The root is released before the second open,
// which therefore works from what was left in the file. Input that neither open accepts ends the
// run quietly.
constexpr DWORD kRW = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

void walk(IStorage* root) {
    struct Level {
        IStorage* storage;
        int depth;
    };
    std::vector<Level> pending{{root, 0}};
    // Each entry in pending owns a reference that the loop releases, so the root needs an extra
    // one to leave the caller's intact.
    root->AddRef();
    std::vector<uint8_t> buffer(64 * 1024);
    // Counts elements over the whole walk, not for each storage, so a damaged directory that keeps
    // yielding entries still comes to an end.
    size_t visited = 0;
    while (!pending.empty()) {
        Level level = pending.back();
        // An explicit stack replaces recursion, so deep nesting in the input cannot exhaust the
        // call stack.
        pending.pop_back();
        IEnumSTATSTG* list = nullptr;
        if (level.storage->EnumElements(0, nullptr, 0, &list) == S_OK) {
            STATSTG st{};
            ULONG n = 0;
            while (list->Next(1, &st, &n) == S_OK && n == 1 && ++visited < 10000) {
                if (st.type == STGTY_STREAM) {
                    IStream* s = nullptr;
                    if (level.storage->OpenStream(st.pwcsName, nullptr, kRW, 0, &s) == S_OK) {
                        ULONG got = 0;
                        while (s->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got) == S_OK && got > 0) {}
                        s->Release();
                    }
                } else if (level.depth < 64) {
                    IStorage* child = nullptr;
                    if (level.storage->OpenStorage(st.pwcsName, nullptr, kRW, nullptr, 0, &child) == S_OK)
                        pending.push_back({child, level.depth + 1});
                }
                CoTaskMemFree(st.pwcsName);
            }
            list->Release();
        }
        level.storage->Release();
    }
}

void change(IStorage* root) {
    IStream* s = nullptr;
    if (root->CreateStream(u"fuzz", STGM_CREATE | kRW, 0, 0, &s) == S_OK) {
        std::vector<uint8_t> data(5000, 0x5A);
        ULONG n = 0;
        // Takes the stream across the format's 4096-byte limit for small streams both ways: 100
        // bytes, then 5100, then cut to 10, so its data has to move between the two kinds of
        // storage.
        s->Write(data.data(), 100, &n);
        s->Write(data.data(), static_cast<ULONG>(data.size()), &n);
        s->SetSize(ULARGE_INTEGER{10});
        s->Release();
    }
    IStorage* sub = nullptr;
    if (root->CreateStorage(u"sub", STGM_CREATE | kRW, 0, 0, &sub) == S_OK) sub->Release();
    IEnumSTATSTG* list = nullptr;
    if (root->EnumElements(0, nullptr, 0, &list) == S_OK) {
        STATSTG st{};
        ULONG n = 0;
        if (list->Next(1, &st, &n) == S_OK && n == 1) {
            // The first element listed may come from the input or be one just created.
            root->DestroyElement(st.pwcsName);
            CoTaskMemFree(st.pwcsName);
        }
        list->Release();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("cfb", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Duplicates are made before the first open, which takes over fd. They refer to the same
    // in-memory file, so again later sees the changes.
    const int again = ::dup(fd);
    const int salvage = ::dup(fd);
    IStorage* root = nullptr;
    HRESULT opened = orlix::storage::OpenStorageOnDescriptor(fd, kRW, &root);
    if (opened != S_OK) opened = orlix::storage::OpenStorageOnDescriptor(::dup(salvage), kRW, &root, true, nullptr);
    ::close(salvage);
    if (opened == S_OK) {
        walk(root);
        change(root);
        root->Release();
        // What we wrote must open again.
        if (orlix::storage::OpenStorageOnDescriptor(::dup(again), kRW, &root) != S_OK) __builtin_trap();
        walk(root);
        root->Release();
    }
    ::close(again);
    return 0;
}
