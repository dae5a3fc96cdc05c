// Structured storage on Linux: compound files (version 3) behind IStorage and
// IStream. There is no transacted mode and no Revert; changes become durable
// when the object that made them is released or its Commit is called
// (DestroyElement and SetClass commit at once). Each commit is atomic: a
// process killed at any point leaves a file that opens with every earlier
// commit in it, and a failed write leaves the file at its last commit.
//
// Paths are POSIX paths. A file is opened exclusively through flock(), taken
// before anything is truncated; a second open of a held file fails with
// STG_E_LOCKVIOLATION and leaves the file as it was.
#pragma once

#include <orlix/com.h>

// Creates a compound file. grfMode is a combination of STGM_* flags:
// STGM_CREATE replaces an existing file (after taking its lock); without it
// an existing file gives STG_E_FILEALREADYEXISTS. A null or empty path with
// STGM_DELETEONRELEASE makes an anonymous temporary file (mkstemp, mode
// 0600, unlinked at once) that disappears with its last object. New files
// get mode 0600.
HRESULT StgCreateStorageEx(const char* path, DWORD grfMode, IStorage** ppstg);

// Opens an existing compound file after checking its whole structure; a
// damaged file gives STG_E_DOCFILECORRUPT or STG_E_INVALIDHEADER.
HRESULT StgOpenStorage(const char* path, DWORD grfMode, IStorage** ppstg);

// S_OK when the file starts with the compound-file signature, S_FALSE when
// it does not (or is shorter), an error when it cannot be read.
HRESULT StgIsStorageFile(const char* path);

namespace orlix::storage {

// Opens the compound file held by an open descriptor (which the call takes
// over); used where the bytes do not live in a named file. With salvage, as
// OpenStorageSalvaging below.
HRESULT OpenStorageOnDescriptor(int fd, DWORD grfMode, IStorage** ppstg);
HRESULT OpenStorageOnDescriptor(int fd, DWORD grfMode, IStorage** ppstg, bool salvage, bool* salvaged);
// Writes a new, empty compound file into an empty descriptor (taken over).
HRESULT CreateStorageOnDescriptor(int fd, IStorage** ppstg);

// As StgOpenStorage, but a file that fails the check is salvaged: every
// storage and stream whose entry and sector chain are sound is kept, the
// rest dropped, and the allocation tables rebuilt from what is kept. The
// file is not written before the first commit. *salvaged tells whether
// anything had to be dropped or rebuilt. A file without a readable version-3
// header or root entry is still refused.
HRESULT OpenStorageSalvaging(const char* path, DWORD grfMode, IStorage** ppstg, bool* salvaged);

// Batches commits on the file that holds storage: while held, releases,
// DestroyElement and SetClass make no commit; the end of the hold (or an
// explicit Commit, which also waits for the disk) commits every change
// since in one atomic step, with one sync. A process killed in between
// leaves the file at its last commit, as always. E_INVALIDARG for an
// object that is not of this library.
HRESULT HoldCommits(IStorage* storage, bool hold);

} // namespace orlix::storage
