// JB2 masks agree with `ddjvu -mode=mask` pixel for pixel, with shapes shared
// through included dictionaries in bundled and indirect documents.
#include "core/DjVuDocument.h"
#include "fixture_support.h"

#include <gtest/gtest.h>

using namespace DjVuTest;

// Each line of list.txt names one document. The reference for page i is name-p(i+1).pbm, because
// GetPage counts from 0 and the reference files count from 1: page 0 of a.djvu is compared with
// a.djvu-p1.pbm.
TEST(DjVuJB2, EveryMaskMatchesDdjvu) {
    const std::string dir = FixtureDir() + "/docs/";
    int masks = 0;
    for (const std::string& name : ReadLines(dir + "list.txt")) {
        SCOPED_TRACE(name);
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        ASSERT_TRUE(doc->Open(dir + name));
        for (int32_t i = 0; i < doc->PageCount(); ++i) {
            SCOPED_TRACE(i);
            SPbm expected;
            ASSERT_TRUE(ReadPbm(dir + name + "-p" + std::to_string(i + 1) + ".pbm", expected));
            CRefPtr<CDjVuPage> page = doc->GetPage(i);
            ASSERT_TRUE(page);
            CJB2Decoder::EStop stop = CJB2Decoder::EStop::None;
            CRefPtr<CJB2Image> mask = page->GetMask(&stop);
            ASSERT_TRUE(mask);
            // A mask can come back non-null after decoding stopped early, so the stop reason is
            // checked as well: only EndOfData says that the stream was read to its end record.
            EXPECT_EQ(stop, CJB2Decoder::EStop::EndOfData);
            CRefPtr<CDjVuBitmap> bitmap = mask->Render();
            ASSERT_TRUE(bitmap);
            EXPECT_EQ(CountDifferences(*bitmap, expected), 0);
            ++masks;
        }
    }
    // Guards against a list that is empty or cut short, with which the loops above would pass
    // without comparing much.
    EXPECT_GE(masks, 40);
}

TEST(DjVuJB2, IndirectSharedDictionaryEqualsBundled) {
    const std::string dir = FixtureDir() + "/docs/";
    CRefPtr<CDjVuDocument> bundled(new CDjVuDocument), indirect(new CDjVuDocument);
    ASSERT_TRUE(bundled->Open(dir + "shared-dict.djvu"));
    ASSERT_TRUE(indirect->Open(dir + "shared-dict-indirect/index.djvu"));
    ASSERT_EQ(bundled->PageCount(), indirect->PageCount());
    for (int32_t i = 0; i < bundled->PageCount(); ++i) {
        CRefPtr<CDjVuBitmap> a = bundled->GetPage(i)->GetMask()->Render();
        CRefPtr<CDjVuBitmap> b = indirect->GetPage(i)->GetMask()->Render();
        ASSERT_TRUE(a && b);
        // The sizes must agree before the bytes are compared, since memcmp reads the first
        // bitmap's length from both buffers.
        ASSERT_EQ(a->GetByteSize(), b->GetByteSize());
        EXPECT_EQ(memcmp(a->GetData(), b->GetData(), a->GetByteSize()), 0);
        // The shapes come from the include: the page's own stream is small.
        EXPECT_GT(bundled->GetPage(i)->GetSharedDictionary()->ShapeCount(), 20u);
    }
}

TEST(DjVuJB2, DictionaryCacheKeepsFiveIncludes) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/docs/shared-dict-six.djvu"));
    ASSERT_EQ(doc->GetDirectory()->GetIncludes().items.size(), 6u);
    ASSERT_EQ(doc->PageCount(), 12);
    // The order matters: going from page 0 to page 11 uses the six includes one after another, so
    // the sixth pushes out the one used longest ago.
    for (int32_t i = 0; i < 12; ++i) ASSERT_TRUE(doc->GetPage(i)->GetMask());
    EXPECT_EQ(doc->CachedDictionaryCount(), 5u);
    // The include of the first two pages was the least recent: dropped, and
    // decoded again on its next use.
    const std::string firstId = doc->GetPage(0)->GetIncludeIds().at(0);
    // The reference is held across the next GetMask, so both checks look at the same include
    // object: first without its decoded dictionary, then with it again.
    CRefPtr<CDjVuInclude> first = doc->FindInclude(firstId);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->HasDecodedDictionary());
    EXPECT_TRUE(doc->FindInclude(doc->GetPage(11)->GetIncludeIds().at(0))->HasDecodedDictionary());
    ASSERT_TRUE(doc->GetPage(0)->GetMask());
    EXPECT_TRUE(first->HasDecodedDictionary());
    // The count is still five after the first dictionary returned, so another one had to make room
    // for it.
    EXPECT_EQ(doc->CachedDictionaryCount(), 5u);
}

TEST(DjVuJB2, LibraryShapesAreCroppedToInk) {
    // Every shape a dictionary keeps touches all four sides of its box.
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/docs/shared-dict.djvu"));
    CRefPtr<CJB2Dictionary> dictionary = doc->GetInclude(0)->GetDictionary();
    ASSERT_TRUE(dictionary);
    std::vector<CDjVuBitmap*> shapes;
    dictionary->Collect(shapes);
    ASSERT_FALSE(shapes.empty());
    for (CDjVuBitmap* s : shapes) {
        // A shape of zero width has no ink that could touch the sides of its box.
        if (s->GetWidth() == 0) continue;
        int32_t left = 0;
        CRefPtr<CDjVuBitmap> again = s->CropToInk(&left);
        // The pointers are compared, not the pixels: getting the same object back shows that there
        // was nothing left to cut off.
        EXPECT_EQ(again.get(), s);
    }
}
