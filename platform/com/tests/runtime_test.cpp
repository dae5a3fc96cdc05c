// BSTR, SAFEARRAY and VARIANT rules of the runtime.
#include "orlix/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct BstrCase {
    // Becomes the name of the test instance, so it may hold only letters, digits and underscores.
    const char* label;
    std::u16string text;
};

class BstrTest : public ::testing::TestWithParam<BstrCase> {};

TEST_P(BstrTest, LengthPrefixTerminatorAndContentRoundTrip) {
    const std::u16string& text = GetParam().text;
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    ASSERT_NE(s, nullptr);
    uint32_t prefix = 0;
    // Reads the four bytes in front of the text directly, so the memory layout is checked apart
    // from SysStringLen.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(prefix, text.size() * 2) << "prefix holds the length in bytes";
    // Lengths count UTF-16 units, not characters. The surrogates case has two characters but three
    // units, so its prefix holds 6.
    EXPECT_EQ(SysStringLen(s), text.size());
    EXPECT_EQ(s[text.size()], u'\0') << "terminated";
    // The length is passed explicitly; building from the bare pointer would stop at the first zero
    // and cut the embedded_zero case to one unit.
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), text) << "embedded zeros kept";
    SysFreeString(s);
}

INSTANTIATE_TEST_SUITE_P(Texts, BstrTest,
                         ::testing::Values(BstrCase{"empty", u""}, BstrCase{"ascii", u"Author"},
                                           BstrCase{"embedded_zero", std::u16string(u"a\0b\0", 4)},
                                           BstrCase{"surrogates", u"\U0001F600\u00E9"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Bstr, NullBehavesAsEmpty) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // Null text with a length still gives a real string of that length, unlike SysAllocString,
    // which returns null for null.
    BSTR fromNullText = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(fromNullText, nullptr);
    EXPECT_EQ(SysStringLen(fromNullText), 3u);
    EXPECT_EQ(fromNullText[0], 0) << "uninitialised text is zeroed";
    SysFreeString(fromNullText);
}

TEST(Bstr, SysAllocStringStopsAtFirstZeroAndHugeLengthIsRefused) {
    BSTR s = SysAllocString(u"abc");
    EXPECT_EQ(SysStringLen(s), 3u);
    SysFreeString(s);
    // Twice 0x7FFFFFFF is 0xFFFFFFFE, which fits 32 bits by itself but not with the 4-byte prefix
    // and 2-byte terminator added. The refusal comes before the text is read, so the short source
    // does no harm.
    EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFFu), nullptr);
}

TEST(TaskMemory, AllocatesAndFrees) {
    void* p = CoTaskMemAlloc(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 64);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

// Makes n rectangles of four values. The first index picks the value within a rectangle and the
// second the rectangle, and each element holds r * 10 + c, so a wrong position shows in the
// number. The caller destroys the array.
SAFEARRAY* makeRects(ULONG n) {
    SAFEARRAYBOUND bounds[2] = {{4, 0}, {n, 0}};
    SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, bounds);
    if (!sa) return nullptr;
    for (LONG r = 0; r < LONG(n); ++r)
        for (LONG c = 0; c < 4; ++c) {
            LONG idx[2] = {c, r};
            LONG value = r * 10 + c;
            if (FAILED(SafeArrayPutElement(sa, idx, &value))) return nullptr;
        }
    return sa;
}

class RectArrayTest : public ::testing::TestWithParam<ULONG> {};

TEST_P(RectArrayTest, FirstIndexVariesFastest) {
    const ULONG n = GetParam();
    SAFEARRAY* sa = makeRects(n);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(sa), 2u);
    LONG lb = -1, ub = -1;
    ASSERT_EQ(SafeArrayGetLBound(sa, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 3);
    ASSERT_EQ(SafeArrayGetLBound(sa, 2, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(sa, 2, &ub), S_OK);
    EXPECT_EQ(lb, 0);
    // With n = 0 the upper bound is -1, one below the lower bound, which is how an empty dimension
    // looks.
    EXPECT_EQ(ub, LONG(n) - 1);
    // Dimensions are numbered from 1, so 3 is the first one past the end.
    EXPECT_EQ(SafeArrayGetUBound(sa, 3, &ub), DISP_E_BADINDEX);
    EXPECT_EQ(sa->cbElements, 4u);

    // Element access by index.
    for (LONG r = 0; r < LONG(n); ++r)
        for (LONG c = 0; c < 4; ++c) {
            LONG idx[2] = {c, r};
            LONG value = -1;
            ASSERT_EQ(SafeArrayGetElement(sa, idx, &value), S_OK);
            EXPECT_EQ(value, r * 10 + c);
        }
    // Valid first indices are 0 to 3, so 4 is refused for every n, including 0.
    LONG outside[2] = {4, 0};
    LONG dummy = 0;
    EXPECT_EQ(SafeArrayGetElement(sa, outside, &dummy), DISP_E_BADINDEX);

    // The raw memory: one rectangle's four values adjacent.
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
    ASSERT_NE(data, nullptr);
    const auto* values = static_cast<const int32_t*>(data);
    // For i = 5 this expects 1 * 10 + 1 = 11, the second value of the second rectangle.
    for (ULONG i = 0; i < 4 * n; ++i) EXPECT_EQ(values[i], int32_t((i / 4) * 10 + i % 4));
    // SafeArrayAccessData holds a lock until the matching SafeArrayUnaccessData. The refused
    // destroy must leave the array intact, because it is unlocked and destroyed below.
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED) << "locked while accessed";
    ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Counts, RectArrayTest, ::testing::Values(0u, 1u, 3u, 1000u));

TEST(SafeArray, NonZeroLowerBoundsAndRefusals) {
    // Each bound is a count followed by a lower bound, so the indices run from -1 to 0 and from 5
    // to 7.
    SAFEARRAYBOUND bounds[2] = {{2, -1}, {3, 5}};
    SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(sa, nullptr);
    LONG lb = 0;
    SafeArrayGetLBound(sa, 1, &lb);
    EXPECT_EQ(lb, -1);
    SafeArrayGetLBound(sa, 2, &lb);
    EXPECT_EQ(lb, 5);
    LONG idx[2] = {0, 7};
    LONG v = 42;
    ASSERT_EQ(SafeArrayPutElement(sa, idx, &v), S_OK);
    void* data = nullptr;
    SafeArrayAccessData(sa, &data);
    // (0 - -1) + (7 - 5) * 2 = 5
    EXPECT_EQ(static_cast<int32_t*>(data)[5], 42);
    SafeArrayUnaccessData(sa);
    SafeArrayDestroy(sa);

    // 0x10000 * 0x10000 is 2^32 elements, which would wrap to 0 in 32 bits and pass as a tiny
    // array.
    SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr) << "size overflow refused";
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, huge), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_RECORD, 1, huge), nullptr);
}

// Counts references so that clearing can be observed.
struct CountingUnknown final : IUnknown {
    // Starts at 1 for the test itself. Release only counts and never deletes, so the object can
    // live on the stack and be inspected after the last owner lets go.
    int refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!(riid == IID_IUnknown)) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

TEST(Variant, ClearReleasesWhatItOwns) {
    CountingUnknown unk;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_UNKNOWN;
    v.punkVal = &unk;
    // Storing the pointer by hand takes no reference, so the one v will release is added here. The
    // count is then 2, the copy makes it 3, and the two clears bring it back to 1.
    unk.AddRef();
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_EQ(unk.refs, 3);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(unk.refs, 1);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // BSTR and array members are freed (ASan reports a leak or double free).
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Title");
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    // Each variant must own its own text; with a shared pointer the second clear would free it
    // twice.
    EXPECT_NE(copy.bstrVal, v.bstrVal);
    VariantClear(&v);
    VariantClear(&copy);
    v.vt = VT_ARRAY | VT_I4;
    v.parray = makeRects(2);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    // Value 3 of rectangle 1 is 1 * 10 + 3 = 13.
    LONG idx[2] = {3, 1};
    LONG value = 0;
    SafeArrayGetElement(copy.parray, idx, &value);
    EXPECT_EQ(value, 13);
    VariantClear(&v);
    VariantClear(&copy);

    // A by-reference variant does not own its target.
    LONG target = 5;
    // With VT_BYREF set, clearing only resets the variant and leaves what the pointer refers to
    // alone.
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = &target;
    VariantClear(&v);
    EXPECT_EQ(target, 5);
}

TEST(SafeArray, BstrAndUnknownElementsAreOwned) {
    SAFEARRAYBOUND b{2, 0};
    SAFEARRAY* sa = SafeArrayCreate(VT_BSTR, 1, &b);
    ASSERT_NE(sa, nullptr);
    LONG i = 1;
    BSTR s = SysAllocString(u"keyword");
    // For strings and interfaces the pointer itself is passed, not its address as with VT_I4. The
    // array stores its own duplicate, so s is still the caller's to free.
    ASSERT_EQ(SafeArrayPutElement(sa, &i, s), S_OK);
    SysFreeString(s);
    BSTR out = nullptr;
    // The element comes back as another copy, which the caller frees separately from the array.
    ASSERT_EQ(SafeArrayGetElement(sa, &i, &out), S_OK);
    EXPECT_EQ(std::u16string(out), u"keyword");
    SysFreeString(out);
    SafeArrayDestroy(sa);

    CountingUnknown unk;
    SAFEARRAY* su = SafeArrayCreate(VT_UNKNOWN, 1, &b);
    ASSERT_EQ(SafeArrayPutElement(su, &i, &unk), S_OK);
    // The array takes its own reference when the element is stored and gives it back when it is
    // destroyed.
    EXPECT_EQ(unk.refs, 2);
    SafeArrayDestroy(su);
    EXPECT_EQ(unk.refs, 1);
}

} // namespace
