/*
 * Leads from a path to a reader in three steps: the extension is cut from the path, normalised and
 * searched in a constant table for its code, and the code is searched in the same table for the
 * class to create. Code 0 stands in no row, so an unknown extension ends at a null class
 * identifier and COM is never asked. A new format needs its extensions and one row here.
 */
#include "FileFormats.h"

#include <array>

namespace FileFormats {

namespace {

using namespace std::string_view_literals;

// These arrays need static storage, because the spans in kTable point into them. Entries must be
// lower case: the look-up lowers its input, not the table.
constexpr std::u16string_view kTiff[] = {u".tif"sv, u".tiff"sv};
constexpr std::u16string_view kDjVu[] = {u".djvu"sv, u".djv"sv};
constexpr std::u16string_view kPdf[] = {u".pdf"sv, u".wwf"sv};
constexpr std::u16string_view kText[] = {u".txt"sv, u".tcr"sv};
constexpr std::u16string_view kImage[] = {u".bmp"sv, u".jpeg"sv, u".jpg"sv, u".jpe"sv, u".jfif"sv, u".png"sv,
                                          u".ico"sv, u".emf"sv,  u".wmf"sv, u".gif"sv, u".psd"sv};
constexpr std::u16string_view kXps[] = {u".xps"sv};
constexpr std::u16string_view kComic[] = {u".cbz"sv, u".cbr"sv};
constexpr std::u16string_view kPdb[] = {u".pdb"sv, u".prc"sv};
constexpr std::u16string_view kJbig2[] = {u".jbig2"sv, u".jb2"sv};
// The two-part entry can match only because GetFileExtension keeps the piece before ".zip".
constexpr std::u16string_view kFb2[] = {u".fb2"sv, u".fb2.zip"sv};
constexpr std::u16string_view kPcx[] = {u".pcx"sv, u".dcx"sv};

// Codes must be unique, since GetFormatClassId stops at the first row with the code. Rows are
// found by the code field, not by position.
const FormatEntry kTable[] = {
    {1, kTiff, CLSID_OutsideTIFFFile, "outside TIFF reader"},
    {2, kDjVu, CLSID_CDjVuFile, "CDjVuFile"},
    {3, kPdf, CLSID_CPDFFile, "CPDFFile"},
    {4, kText, CLSID_CTextFile, "CTextFile"},
    {5, kImage, CLSID_COrlixImageFile, "COrlixImageFile"},
    {6, kXps, CLSID_COrlixXPSFile, "COrlixXPSFile"},
    {7, kComic, CLSID_COrlixComicFile, "COrlixComicFile"},
    {8, kPdb, CLSID_OutsidePDBFile, "outside PDB/PRC reader"},
    {9, kJbig2, CLSID_OutsideJBIG2File, "outside JBIG2 reader"},
    {10, kFb2, CLSID_OutsideFB2File, "outside FB2 reader"},
    {11, kPcx, CLSID_OutsidePCXFile, "outside PCX/DCX reader"},
};

// White space as the platform's wide-character test sees it.
bool isSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::span<const FormatEntry> FormatTable() { return kTable; }

// The pointer leads into the static table: it stays valid and is not to be freed.
const CLSID* GetFormatClassId(int32_t code) {
    for (const FormatEntry& entry : kTable)
        if (entry.code == code) return &entry.readerClass;
    return nullptr;
}

// For "book.fb2.zip" the last dot is at 8 and the piece is ".zip", so the search goes on from 7,
// finds the dot at 4 and gives ".fb2.zip". Path separators play no part.
std::u16string GetFileExtension(std::u16string_view path) {
    const std::size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};
    const std::u16string_view piece = path.substr(dot);
    if (piece != u".zip") return std::u16string(piece);
    // With dot at 0, dot - 1 would wrap round to npos; the search would find the same dot again
    // and return ".zip" instead of nothing.
    if (dot == 0) return {};
    const std::size_t before = path.rfind(u'.', dot - 1);
    if (before == std::u16string_view::npos) return {};
    return std::u16string(path.substr(before));
}

// Changes the caller's string even when the answer is 0. Only A to Z are lowered.
int32_t GetFormatCodeByExtension(std::u16string& extension) {
    for (char16_t& c : extension)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    while (!extension.empty() && isSpace(extension.back())) extension.pop_back();
    std::size_t start = 0;
    while (start < extension.size() && isSpace(extension[start])) ++start;
    extension.erase(0, start);
    for (const FormatEntry& entry : kTable)
        for (std::u16string_view candidate : entry.extensions)
            if (extension == candidate) return entry.code;
    return 0;
}

int32_t GetFormatCodeByExtension(std::u16string_view extension) {
    std::u16string copy(extension);
    // The copy is a non-const string, which selects the in-place overload; passing the view would
    // call this function again without end.
    return GetFormatCodeByExtension(copy);
}

int32_t GetFileFormatCode(std::u16string_view path) {
    std::u16string extension = GetFileExtension(path);
    return GetFormatCodeByExtension(extension);
}

int32_t CreateFileReader(std::u16string_view path, IOrlixFile** ppReader) {
    // Done before anything can return, so the caller never sees its old pointer value.
    if (ppReader) *ppReader = nullptr;
    const int32_t code = GetFileFormatCode(path);
    const CLSID* clsid = GetFormatClassId(code);
    if (!clsid || !ppReader) return code;
    // A failure leaves *ppReader NULL; callers treat it as an unsupported file.
    if (FAILED(CoCreateInstance(*clsid, nullptr, kReaderContext, IID_IOrlixFile, reinterpret_cast<void**>(ppReader))))
        *ppReader = nullptr;
    return code;
}

// Asks for the class factory, which loads the module without making a reader. Only in-process
// servers are requested, as others would load nothing into this process. On a thread without COM
// each request fails and the count is 0.
int LoadReaderModules() {
    int loaded = 0;
    for (const FormatEntry& entry : kTable) {
        // Null again for each row, so a call that succeeds without giving a factory is skipped
        // too.
        IClassFactory* factory = nullptr;
        if (FAILED(CoGetClassObject(entry.readerClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory))) ||
            !factory)
            continue; // not registered: its files have no reader
        factory->Release();
        ++loaded;
    }
    return loaded;
}

} // namespace FileFormats
