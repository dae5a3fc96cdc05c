/*
 * Supplies the PDF tests with documents and with a reference renderer to compare against. Fixtures
 * are generated on first use into one scratch folder, and every path the other helpers hand out or
 * write to is built from that folder. The comparison runs pdftoppm, reads its output back through
 * the netpbm reader and measures the difference sample by sample. The reference image has a fixed
 * name, so two comparisons must not run at once.
 */
#include "PdfTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace PdfTest {
namespace {

// Real manuals from documentation packages, with the package that brings each.
const std::pair<const char*, const char*> kManualSources[] = {
    {"/usr/share/doc/bzip2/manual.pdf.gz", "bzip2-doc"},
    {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", "libtasn1-doc"},
    {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", "shared-mime-info"},
    {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", "fontconfig"},
    {"/usr/share/doc/nettle-dev/nettle.pdf.gz", "nettle-dev"},
};

} // namespace

const std::string& FixtureDir() {
    // Removed at exit.
    static const orlix::test::TempDir scratch("orlix-pdf");
    // Initialised once, so a failing script is reported only in the test that asks first; later
    // callers get the same folder without a new failure.
    static const std::string dir = [] {
        const std::string script =
            (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixPDFFile/tests/make_fixtures.py").string();
        if (orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script) + " " +
                             orlix::test::quote(scratch.str()) + " >/dev/null")
                .exitCode != 0)
            ADD_FAILURE() << "fixture generation failed";
        return scratch.str();
    }();
    return dir;
}

std::string Fixture(const std::string& name) { return FixtureDir() + "/" + name; }

const std::vector<std::string>& Manuals() {
    // A missing manual fails every test that reads the manuals, not only the first.
    for (const auto& [src, package] : kManualSources)
        if (!std::filesystem::exists(src))
            ADD_FAILURE() << src << " is missing: install the Debian package " << package;
    // Missing manuals are left out, so the list can be shorter than the table and callers must not
    // rely on its length or positions.
    static const std::vector<std::string> manuals = [] {
        std::vector<std::string> list;
        for (const auto& [src, package] : kManualSources) {
            std::string path = src;
            if (!std::filesystem::exists(path)) continue;
            std::string name = std::filesystem::path(path).filename().string();
            // The size check keeps the subtraction from wrapping on short names. The prefix avoids
            // a clash: manual.pdf.gz becomes manual-manual.pdf and leaves the generated manual.pdf
            // alone.
            if (name.size() > 3 && name.substr(name.size() - 3) == ".gz") {
                name = name.substr(0, name.size() - 3);
                const std::string target = Fixture("manual-" + name);
                orlix::test::run("zcat " + orlix::test::quote(path) + " > " + orlix::test::quote(target));
                path = target;
            }
            list.push_back(path);
        }
        return list;
    }();
    return manuals;
}

bool ReadNetpbm(const std::string& path, SNetpbm& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic != "P4" && magic != "P5" && magic != "P6") return false;
    image.kind = magic[1] - '0';
    // P4 headers carry no maximum value, so the default of 1 stands in for it and passes the final
    // check.
    int maxval = 1;
    in >> image.width >> image.height;
    if (image.kind != 4) in >> maxval;
    // Exactly one whitespace byte separates the header from the samples; skipping more could
    // swallow pixel data that looks like white space.
    in.get();
    image.channels = image.kind == 6 ? 3 : 1;
    const size_t count = size_t(image.width) * size_t(image.height) * size_t(image.channels);
    image.pixels.assign(count, 0);
    if (image.kind == 4) {
        // PBM rows are padded to whole bytes, highest bit first. A width of 10 takes (10 + 7) / 8
        // = 2 bytes, and x = 9 is read from byte 1 with a shift of 6.
        const size_t rowBytes = (size_t(image.width) + 7) / 8;
        std::vector<uint8_t> row(rowBytes);
        for (int y = 0; y < image.height; ++y) {
            in.read(reinterpret_cast<char*>(row.data()), std::streamsize(rowBytes));
            for (int x = 0; x < image.width; ++x)
                image.pixels[size_t(y) * size_t(image.width) + size_t(x)] = (row[size_t(x) / 8] >> (7 - x % 8)) & 1;
        }
    } else {
        in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(count));
    }
    // A short read sets the stream's fail state, so truncated files are rejected here. Other
    // maximum values would need scaling or two bytes a sample.
    return bool(in) && maxval == (image.kind == 4 ? 1 : 255);
}

int MaxDiffAgainstPdftoppm(const uint8_t* bgr, int width, int height, int stride, const std::string& file, int index,
                           double zoom, const std::string& extraOptions) {
    const std::string prefix = FixtureDir() + "/pdftoppm-ref";
    char dpi[64];
    // Every digit: a rounded resolution moves glyphs by a fraction of a pixel.
    std::snprintf(dpi, sizeof dpi, "%.17g", 72.0 * zoom);
    // Without this, a failed pdftoppm run would be compared with the image left by the previous
    // call.
    std::filesystem::remove(prefix + ".ppm");
    orlix::test::run("pdftoppm -cropbox -singlefile " + extraOptions + " -r " + dpi + " -f " +
                     std::to_string(index + 1) + " -l " + std::to_string(index + 1) + " " + orlix::test::quote(file) +
                     " " + orlix::test::quote(prefix) + " 2>/dev/null");
    SNetpbm ref;
    if (!ReadNetpbm(prefix + ".ppm", ref) || ref.channels != 3) return -1;
    if (std::abs(ref.width - width) > 1 || std::abs(ref.height - height) > 1) return -1;
    int maxDiff = 0;
    for (int y = 0; y < std::min(height, ref.height); ++y) {
        const uint8_t* row = bgr + size_t(y) * size_t(stride);
        // Our samples are B, G, R and the reference is R, G, B: c = 0 compares our byte 2 with the
        // reference's byte 0, both red.
        for (int x = 0; x < std::min(width, ref.width); ++x)
            for (int c = 0; c < 3; ++c)
                maxDiff = std::max(
                    maxDiff, std::abs(int(row[3 * x + 2 - c]) -
                                      int(ref.pixels[(size_t(y) * size_t(ref.width) + size_t(x)) * 3 + size_t(c)])));
    }
    return maxDiff;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

} // namespace PdfTest
