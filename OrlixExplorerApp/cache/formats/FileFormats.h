// The format registry and reader factory: a file's extension gives a format
// code (0 = no reader, 1..11), the format code gives the class identifier of
// the reader, and the reader is created through COM. Stateless; callable
// from any thread that has initialised COM.
#pragma once

#include "interfaces/OrlixFileInterfaces.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace FileFormats {

struct FormatEntry {
    int32_t code;
    std::span<const std::u16string_view> extensions; // lower case, dot included, in lookup order
    CLSID readerClass;
    const char* reader;
};

// The table, in lookup order (first match wins).
std::span<const FormatEntry> FormatTable();

// Class identifier of the reader of a format code, or NULL for 0 and
// unknown codes.
const CLSID* GetFormatClassId(int32_t code);

// The extension of a file name or path, dot included, or empty. A trailing
// ".zip" (compared case-sensitively) takes the extension before it along
// (book.fb2.zip gives ".fb2.zip").
std::u16string GetFileExtension(std::u16string_view path);

// Lower-cases the extension and trims white space at its end, then at its
// start (in place), and looks it up.
int32_t GetFormatCodeByExtension(std::u16string& extension);
int32_t GetFormatCodeByExtension(std::u16string_view extension);

int32_t GetFileFormatCode(std::u16string_view path);

// Sets *ppReader to NULL, then for codes 1..11 creates the reader (not
// opened) for every server context with IOrlixFile straight into it. Returns
// the format code whether or not creation succeeded.
int32_t CreateFileReader(std::u16string_view path, IOrlixFile** ppReader);

// Loads the module of every registered reader without creating a reader;
// returns how many were loaded. Loading holds the process's loader lock
// (the PDF module's libraries take a while on a cold disk), and any dlopen
// on the window's thread, a Qt plugin's included, waits for it: loaded at
// start on a worker, the readers made later find their modules there.
int LoadReaderModules();

// The server contexts readers are created with: in-process server and
// handler, local and remote server.
inline constexpr DWORD kReaderContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
static_assert(kReaderContext == 23);

} // namespace FileFormats
