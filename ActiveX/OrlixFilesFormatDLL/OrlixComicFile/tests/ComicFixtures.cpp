/*
 * Makes test inputs and reference results by running external programs through a shell, inside one
 * scratch folder that is created on first use. Shell reports only success, while capture hands
 * back what a command printed. The sample images have to exist before any archive command names
 * them. After that an archive can be listed, unpacked and its files decoded to RGBA bytes, and
 * ToRgba brings a decoded page into the same layout, so the two can be compared byte by byte.
 */
#include "TestSupport.h"
#include "ComicFixtures.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ComicFixtures {

namespace {

using orlix::test::quote;

// The exit code is dropped, so a failed command shows up only as empty or partial output.
std::string capture(const std::string& command) {
    return orlix::test::run("cd " + quote(Dir()) + " && " + command).output;
}

} // namespace

const std::string& Dir() {
    // Has to come before path, which is taken from it; both are built on the first call and shared
    // by every later one.
    static const orlix::test::TempDir dir("orlix-comic");
    static const std::string path = dir.str();
    return path;
}

std::string PathOf(const std::string& name) { return Dir() + "/" + name; }

bool Shell(const std::string& command) {
    // The parentheses let the redirection cover the whole command: with "a && b" the output of a
    // is dropped too.
    return orlix::test::run("cd " + quote(Dir()) + " && (" + command + ") >/dev/null 2>&1").exitCode == 0;
}

// Ends without a space, so callers start their arguments with one.
std::string MakeRar() {
    const char* source = std::getenv("ORLIX_SOURCE_DIR");
    return "/usr/bin/python3 " +
           quote(std::string(source ? source : ".") + "/ActiveX/OrlixFilesFormatDLL/OrlixComicFile/tests/make_rar.py");
}

bool MakeSampleImages() {
    // Runs once, and a failure is remembered as well: later calls return false without trying
    // again.
    static const bool made = [] {
        const std::string c = "/usr/bin/convert ";
        // The order matters: the folders come before the images, and the copies at the end need
        // the images made above them. The first failing command stops the chain.
        return Shell("mkdir -p staging/ch1 staging/ch2") &&
               Shell(c + "-size 40x30 gradient:red-blue PNG24:staging/red.png") &&
               Shell(c + "-size 20x16 gradient:white-black -colorspace Gray -depth 8 -define png:color-type=0 "
                         "staging/grey.png") &&
               Shell(c + "-size 64x48 gradient:yellow-navy -quality 90 staging/photo.jpg") &&
               Shell(c + "-size 24x20 gradient:green-orange -colors 16 staging/pic.gif") &&
               Shell(c + "-size 30x20 gradient:purple-white BMP3:staging/bitmap.bmp") &&
               Shell(c + "-size 8x8 xc:gray staging/scan.tiff") && Shell("printf 'not a page' > staging/notes.txt") &&
               Shell("printf 'cache' > staging/Thumbs.db") && Shell("cp staging/bitmap.bmp staging/ch1/001.bmp") &&
               Shell("cp staging/pic.gif staging/ch2/001.gif") && Shell("cp staging/red.png staging/p10.png") &&
               Shell("cp staging/grey.png staging/p2.png") && Shell("cp staging/photo.jpg staging/p1.jpg");
    }();
    return made;
}

const std::vector<std::string>& SampleEntries() {
    // p10 stands before p2 and ch2 before ch1, so neither archive order nor plain text order gives
    // the reading order the tests expect.
    static const std::vector<std::string> entries{"p10.png", "p2.png",      "notes.txt", "p1.jpg",   "ch2/001.gif",
                                                  "ch1/",    "ch1/001.bmp", "Thumbs.db", "scan.tiff"};
    return entries;
}

std::string SampleSource(const std::string& entry) { return PathOf("staging/" + entry); }

std::vector<SListed> ListWithLsar(const std::string& archive) {
    const std::string json = capture("lsar -j " + quote(archive) + " 2>/dev/null");
    std::vector<SListed> out;
    // Output that is not JSON ends as an empty array here, so a failed listing returns no entries
    // rather than an error.
    const QJsonArray contents = QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size())))
                                    .object()
                                    .value("lsarContents")
                                    .toArray();
    for (const QJsonValue& v : contents) {
        const QJsonObject o = v.toObject();
        // toInt() gives 0 for a missing value, so an entry without the directory mark counts as a
        // file.
        out.push_back({o.value("XADFileName").toString().toStdString(), o.value("XADIsDirectory").toInt() != 0});
    }
    return out;
}

bool ExtractWithUnar(const std::string& archive, const std::string& folder) {
    // The folder is removed first, so files of an earlier run cannot stand in for ones that were
    // not extracted. -D keeps unar from adding a folder of its own, so paths below folder equal
    // the entry names.
    return Shell("rm -rf " + quote(folder) + " && unar -q -f -D -o " + quote(folder) + " " + quote(archive));
}

bool DecodeWithConvert(const std::string& file, int32_t width, int32_t height, std::vector<uint8_t>& rgba) {
    const std::string raw = file + ".rgba";
    // "[0]" picks the first frame of an animated image, and 8-bit RGBA gives four bytes per pixel
    // with no header.
    if (!Shell("/usr/bin/convert " + quote(file + "[0]") + " -depth 8 RGBA:" + quote(raw))) return false;
    std::ifstream in(raw, std::ios::binary);
    rgba.assign(std::istreambuf_iterator<char>(in), {});
    // Raw data carries no dimensions, so the byte count is the only check: 40 x 30 has to give
    // 4800 bytes.
    return rgba.size() == size_t(width) * size_t(height) * 4;
}

std::vector<uint8_t> ToRgba(const CPageBitmap& page) {
    std::vector<uint8_t> out;
    out.reserve(size_t(page.width) * size_t(page.height) * 4);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* row = page.row(y);
        for (int32_t x = 0; x < page.width; ++x) {
            switch (page.kind) {
            case CPageBitmap::BGRA:
                // Blue comes first in the bitmap's rows, so red and blue change places.
                out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
                break;
            case CPageBitmap::BGR:
                out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255});
                break;
            case CPageBitmap::Grey:
                out.insert(out.end(), {row[x], row[x], row[x], 255});
                break;
            default: {
                // Any other kind is read as one byte per pixel, where a nonzero value is black.
                const uint8_t v = row[x] ? 0 : 255;
                out.insert(out.end(), {v, v, v, 255});
            }
            }
        }
    }
    return out;
}

} // namespace ComicFixtures
