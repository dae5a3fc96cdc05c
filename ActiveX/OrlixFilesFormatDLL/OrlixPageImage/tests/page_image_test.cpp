// The page-image object: its size checks, zeroed buffers, buffer hand-over,
// and round trips of every pixel kind and orientation through the
// registered class.
#include "TestSupport.h"
#include "PageImageObject.h"
#include "interfaces/PageImageFactory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using orlix::pageimage::CPageImage;
using orlix::pageimage::RequiredBufferSize;

namespace {

// One row of the layout table. The same expected code has to come from both RequiredBufferSize and
// AllocateBuffer(-1), since the method returns the function's failure unchanged.
struct SizeCase {
    const char* label;
    LONG kind, width, height, stride;
    HRESULT expected;
    // Refused rows hold 0 here, because RequiredBufferSize clears its output before it checks
    // anything.
    int64_t bytes;
};

// Every row is also allocated for real unless it is larger than 64 MiB.
const SizeCase kSizes[] = {
    {"bgra", 0, 10, 7, 40, S_OK, 280},
    {"bgra_padded", 0, 10, 7, 48, S_OK, 336},
    {"bgr", 1, 10, 3, 30, S_OK, 90},
    {"bgr_padded_to_4", 1, 10, 3, 32, S_OK, 96},
    {"grey", 2, 1, 1, 1, S_OK, 1},
    {"bilevel", 3, 5, 2, 5, S_OK, 10},
    {"unknown_kind_no_row_check", 9, 100, 2, 1, S_OK, 2},
    {"bgra_short_stride", 0, 10, 7, 39, E_INVALIDARG, 0},
    {"bgr_short_stride", 1, 10, 3, 29, E_INVALIDARG, 0},
    {"grey_short_stride", 2, 10, 3, 9, E_INVALIDARG, 0},
    {"zero_width", 0, 0, 7, 40, E_INVALIDARG, 0},
    {"zero_height", 0, 10, 0, 40, E_INVALIDARG, 0},
    {"zero_stride", 2, 10, 7, 0, E_INVALIDARG, 0},
    {"negative_stride", 0, 10, 7, -40, E_INVALIDARG, 0},
    {"negative_height", 0, 10, -7, 40, E_INVALIDARG, 0},
    {"row_bytes_overflow_32", 0, 0x40000000, 1, 0x7FFFFFFF, E_INVALIDARG, 0},
    {"product_wraps_32_bits", 2, 65536, 65537, 65536, E_OUTOFMEMORY, 0},
    {"product_just_over", 2, 1, 2, 0x40000000, E_OUTOFMEMORY, 0},
    {"product_at_limit", 2, 1, 1, 0x7FFFFFFF, S_OK, 0x7FFFFFFF},
    {"huge_square", 0, 65535, 65535, 262140, E_OUTOFMEMORY, 0},
};

class SizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, RequiredSizeAndAllocation) {
    const SizeCase& c = GetParam();
    // Starts at -1 so that a 0 on a refused row shows the function wrote it.
    int64_t bytes = -1;
    EXPECT_EQ(RequiredBufferSize(c.kind, c.width, c.height, c.stride, &bytes), c.expected);
    EXPECT_EQ(bytes, c.bytes);
    // Only the size check runs for product_at_limit, whose 0x7FFFFFFF bytes exceed 64 MiB. Refused
    // rows carry 0 bytes, so they go on and test AllocateBuffer as well.
    if (c.bytes > (64 << 20)) return;

    CPageImage* image = CPageImage::create();
    ASSERT_NE(image, nullptr);
    image->put_PixelFormat(c.kind);
    image->put_Width(c.width);
    image->put_Height(c.height);
    image->put_Stride(c.stride);
    EXPECT_EQ(image->AllocateBuffer(-1), c.expected);
    // A non-null junk pointer and a size of -1, so the null and 0 expected after a refusal must
    // have been written by the getters.
    BYTE* buffer = reinterpret_cast<BYTE*>(1);
    LONG size = -1;
    image->get_Buffer(&buffer);
    image->get_BufferSize(&size);
    if (c.expected == S_OK) {
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(size, c.bytes);
        for (LONG i = 0; i < size; ++i) ASSERT_EQ(buffer[i], 0) << "fresh buffer is zeroed at " << i;
    } else {
        EXPECT_EQ(buffer, nullptr) << "nothing allocated";
        EXPECT_EQ(size, 0);
    }
    image->Release();
}

// The label becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Layouts, SizeTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.label); });

// Sets the layout but allocates nothing, so get_Buffer yields null until AllocateBuffer or
// AttachBuffer succeeds. The caller must Release the image.
CPageImage* makeImage(LONG kind, LONG w, LONG h, LONG stride) {
    CPageImage* image = CPageImage::create();
    image->put_PixelFormat(kind);
    image->put_Width(w);
    image->put_Height(h);
    image->put_Stride(stride);
    return image;
}

TEST(PageImage, NewObjectIsEmptyWithOrientationZero) {
    CPageImage* image = CPageImage::create();
    LONG v = -1;
    for (auto getter : {&CPageImage::get_PixelFormat, &CPageImage::get_Width, &CPageImage::get_Height,
                        &CPageImage::get_Stride, &CPageImage::get_Orientation, &CPageImage::get_BufferSize}) {
        // Reset for each getter, otherwise a getter that wrote nothing would pass on the 0 left by
        // the one before.
        v = -1;
        EXPECT_EQ((image->*getter)(&v), S_OK);
        EXPECT_EQ(v, 0);
        EXPECT_EQ((image->*getter)(nullptr), E_POINTER);
    }
    BYTE* buffer = reinterpret_cast<BYTE*>(1);
    image->get_Buffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
    image->Release();
}

TEST(PageImage, ExplicitSizesAndReallocation) {
    // Four rows of 16 bytes need 64. So 63 and 0 are too small, and -2 is refused too: only -1
    // asks for the computed size, while other negatives are compared as plain sizes.
    CPageImage* image = makeImage(0, 4, 4, 16);
    EXPECT_EQ(image->AllocateBuffer(63), E_INVALIDARG);
    EXPECT_EQ(image->AllocateBuffer(0), E_INVALIDARG);
    EXPECT_EQ(image->AllocateBuffer(-2), E_INVALIDARG);
    ASSERT_EQ(image->AllocateBuffer(100), S_OK);
    LONG size = 0;
    image->get_BufferSize(&size);
    EXPECT_EQ(size, 100);
    BYTE* buffer = nullptr;
    image->get_Buffer(&buffer);
    // Dirties the 100-byte buffer so that the zeros checked below can't be left over from the
    // first allocation.
    std::memset(buffer, 0xFF, 100);
    ASSERT_EQ(image->AllocateBuffer(-1), S_OK) << "the old buffer is freed and replaced";
    // The pointer fetched earlier dangles once AllocateBuffer succeeds, so it has to be fetched
    // again before the bytes are read.
    image->get_Buffer(&buffer);
    image->get_BufferSize(&size);
    EXPECT_EQ(size, 64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(buffer[i], 0);
    image->Release();
}

TEST(PageImage, AttachBufferTakesMallocMemoryAndRefusesShortBlocks) {
    // Three pixels of 3 bytes fill 9 of the 12 stride bytes. The size check counts whole strides,
    // so two rows need 24 bytes and a block of 23 is refused.
    CPageImage* image = makeImage(1, 3, 2, 12);
    auto* shortBlock = static_cast<BYTE*>(std::malloc(23));
    EXPECT_EQ(image->AttachBuffer(shortBlock, 23), E_INVALIDARG);
    std::free(shortBlock); // refused: still ours
    EXPECT_EQ(image->AttachBuffer(nullptr, 24), E_INVALIDARG);
    auto* block = static_cast<BYTE*>(std::malloc(24));
    for (int i = 0; i < 24; ++i) block[i] = BYTE(i);
    // From here the image owns the block and frees it with std::free, so the test must not free
    // it. The same holds for the second block, which goes with the final Release.
    ASSERT_EQ(image->AttachBuffer(block, 24), S_OK);
    BYTE* buffer = nullptr;
    image->get_Buffer(&buffer);
    EXPECT_EQ(buffer, block);
    auto* other = static_cast<BYTE*>(std::malloc(24));
    ASSERT_EQ(image->AttachBuffer(other, 24), S_OK) << "the first block is freed (ASan checks)";
    // A new object has width, height and stride 0, so the layout check fails before the block's
    // size matters and the block stays with the caller.
    CPageImage* unsized = CPageImage::create();
    auto* third = static_cast<BYTE*>(std::malloc(8));
    EXPECT_EQ(unsized->AttachBuffer(third, 8), E_INVALIDARG) << "no layout set";
    std::free(third);
    unsized->Release();
    image->Release();
}

// Fills a bitmap with self-checking bytes.
CPageBitmap patterned(int32_t kind, int32_t w, int32_t h, int32_t orientation) {
    CPageBitmap bitmap;
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and can't be used in
    // a function that returns a bitmap.
    EXPECT_TRUE(bitmap.allocate(kind, w, h));
    bitmap.orientation = orientation;
    // The pattern repeats only every 251 bytes and starts at the kind, for example 2, 9, 16 for
    // kind 2, so shifted rows or mixed-up kinds show up in the comparison.
    for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) bitmap.pixels[i] = uint8_t((i * 7 + kind) % 251);
    return bitmap;
}

// Pairs COM initialisation and shutdown around each test. Interface pointers must be released
// before the test body ends.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ComTest, EveryKindAndOrientationRoundTripsThroughTheRegisteredClass) {
    for (int32_t kind = 0; kind <= 3; ++kind)
        for (int32_t orientation = 0; orientation <= 3; ++orientation) {
            // With 13 pixels a kind 1 row is 39 bytes, not a multiple of 4, so any row padding has
            // to survive the trip along with the pixels.
            const CPageBitmap in = patterned(kind, 13, 5, orientation);
            IUnknown* image = nullptr;
            ASSERT_EQ(orlix::readers::CreatePageImage(in, &image), S_OK) << kind << "/" << orientation;
            ASSERT_NE(image, nullptr);
            CPageBitmap out;
            ASSERT_TRUE(orlix::readers::ReadPageImage(image, out));
            EXPECT_EQ(out.kind, kind);
            EXPECT_EQ(out.width, 13);
            EXPECT_EQ(out.height, 5);
            EXPECT_EQ(out.stride, in.stride);
            EXPECT_EQ(out.orientation, orientation);
            EXPECT_EQ(out.pixels, in.pixels);
            EXPECT_EQ(image->Release(), 0u) << "the caller held the only reference";
        }
}

TEST_F(ComTest, DispatchReadsTheProperties) {
    IUnknown* image = nullptr;
    ASSERT_EQ(orlix::readers::CreatePageImage(patterned(1, 6, 2, 2), &image), S_OK);
    IDispatch* disp = nullptr;
    ASSERT_EQ(image->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    // GetIDsOfNames takes non-const strings, hence the cast. The id it finds is then used for a
    // property read without arguments.
    LPOLESTR names[1] = {const_cast<LPOLESTR>(u"Width")};
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{};
    ASSERT_EQ(disp->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 6);
    // QueryInterface added a reference of its own, so both pointers are released.
    disp->Release();
    image->Release();
}

// S_FALSE counts as success for SUCCEEDED, so a caller has to test the pointer to learn whether
// there is an image.
TEST_F(ComTest, NoImageWhenTheClassIsMissingOrTheLayoutRefused) {
    CPageBitmap bad;
    bad.kind = 0;
    bad.width = 0;
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(orlix::readers::CreatePageImage(bad, &image), S_FALSE);
    EXPECT_EQ(image, nullptr);

    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string saved = std::getenv("ORLIX_CLASSES") ? std::getenv("ORLIX_CLASSES") : "";
    const orlix::test::TempDir temp("orlix-empty-registry");
    const auto empty = temp.path() / "classes.reg";
    // The temporary stream closes at the end of this statement, leaving an empty file before the
    // variable points to it.
    std::ofstream(empty) << "";
    ::setenv("ORLIX_CLASSES", empty.c_str(), 1);
    image = reinterpret_cast<IUnknown*>(1);
    // The 2 x 2 layout is valid this time, so the refusal comes from the empty class registry.
    EXPECT_EQ(orlix::readers::CreatePageImage(patterned(0, 2, 2, 0), &image), S_FALSE);
    EXPECT_EQ(image, nullptr);
    ::setenv("ORLIX_CLASSES", saved.c_str(), 1);
}

} // namespace
