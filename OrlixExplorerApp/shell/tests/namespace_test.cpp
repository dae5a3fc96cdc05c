// Item identifiers, the namespace folders and the natural name order.
#include "NaturalOrder.h"
#include "ShellFolder.h"
#include "ShellItemId.h"
#include "TestTree.h"

#include <QCoreApplication>
#include <clocale>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

// Exercises three layers of the shell: identifiers as lists of byte-string items, folders that
// list, sort and describe what is on disk, and the namespace that turns paths into identifiers.
// Most tests are tables whose rows run through one loop, with SCOPED_TRACE or a streamed value
// naming the failing row. Those that need real files build them in a temporary tree first and then
// compare names byte for byte, because a file name need not be valid UTF-8. Where Home matters,
// HOME is redirected into the tree before the first namespace call.
CShellItemId Ids(std::vector<QByteArray> items) { return CShellItemId::FromItems(std::move(items)); }

// HOME points into the test tree while the object lives.
class CHomeOverride {
public:
    // The initializer reads the old value before the body overwrites it. setenv copies the string,
    // so a temporary may be passed as home.
    explicit CHomeOverride(const QByteArray& home) : m_saved(qgetenv("HOME")) { ::setenv("HOME", home.constData(), 1); }
    ~CHomeOverride() { ::setenv("HOME", m_saved.constData(), 1); }

private:
    QByteArray m_saved;
};

} // namespace

TEST(ShellItemId, ArithmeticEdgeCasesTable) {
    // Null and root are different values: null is no identifier at all (size 0), while the root is
    // an identifier with no items (size 2). Going up from one item reaches the root, and going up
    // once more reaches null.
    const CShellItemId null, root = CShellItemId::Root();
    const CShellItemId drive = Ids({"/"}), x = Ids({"/home/u", "docs"}), y = CShellItemId::Single("a.pdf");
    struct Row {
        const char* what;
        CShellItemId got, expected;
    };
    const Row rows[] = {
        {"null + x = x", ConcatPidls(null, x), x},
        {"x + null = x", ConcatPidls(x, null), x},
        {"root + x = x", ConcatPidls(root, x), x},
        {"x + root = x", ConcatPidls(x, root), x},
        {"x + y", ConcatPidls(x, y), Ids({"/home/u", "docs", "a.pdf"})},
        {"parent of one item is the root", GetParentPidl(drive), root},
        {"parent of the root is null", GetParentPidl(root), null},
        {"parent of null is null", GetParentPidl(null), null},
        {"parent of two items", GetParentPidl(x), Ids({"/home/u"})},
        {"last item", GetLastItemPidl(x), CShellItemId::Single("docs")},
        {"last item of the root is null", GetLastItemPidl(root), null},
        {"last item of null is null", GetLastItemPidl(null), null},
        {"copy", CopyPidl(x), x},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.got, row.expected);
        // Checked on its own so that a mix-up of null and root shows whatever the equality
        // operator makes of the two.
        EXPECT_EQ(row.got.IsNull(), row.expected.IsNull());
    }
    EXPECT_EQ(GetPidlSize(null), 0u);
    EXPECT_EQ(GetPidlSize(root), 2u);
    // Two bytes close the list, and each item costs two bytes on top of its own: "/home/u" takes 2
    // + 7 and "docs" takes 2 + 4, so 17 in all. The root above is the closing two bytes alone.
    EXPECT_EQ(GetPidlSize(x), 2u + (2 + 7) + (2 + 4));
    EXPECT_EQ(PidlToPath(x), "/home/u/docs");
    // Items are joined with a slash, except after an item that already is one: "/" and "etc" give
    // "/etc", not "//etc".
    EXPECT_EQ(PidlToPath(Ids({"/", "etc", "x"})), "/etc/x");
    EXPECT_EQ(PidlToPath(drive), "/");
    EXPECT_EQ(PidlToPath(root), "");
    EXPECT_EQ(PidlToPath(null), "");
    // 1 + 150 + 1 + 150 = 302 bytes, though each single name stays within the usual 255.
    const QByteArray deep = "/" + QByteArray(150, 'a') + "/" + QByteArray(150, 'b');
    EXPECT_EQ(PidlToPath(Ids({"/", QByteArray(150, 'a'), QByteArray(150, 'b')})), deep); // no 260 limit
}

TEST(ShellItemId, PathHelpersTable) {
    // The double slash collapses, "." goes, ".." takes "b" with it and the trailing slash is
    // dropped. Below, ".." at the root stays at the root, and a relative path yields an empty
    // result instead of being resolved against the working directory.
    EXPECT_EQ(NormalizeAbsolutePath("//a/./b/../c/"), "/a/c");
    EXPECT_EQ(NormalizeAbsolutePath("/.."), "/");
    EXPECT_EQ(NormalizeAbsolutePath("rel/x"), "");
    EXPECT_EQ(PathParent("/x"), "/");
    EXPECT_EQ(PathFileName("/a/b c"), "b c");
    EXPECT_TRUE(PathIsSameOrBelow("/a/b", "/a"));
    EXPECT_TRUE(PathIsSameOrBelow("/a", "/a"));
    // A bare prefix test would accept this pair; the match has to end at a slash or at the end of
    // the path. For "/" in the next check the parent's own slash is that boundary.
    EXPECT_FALSE(PathIsSameOrBelow("/ab", "/a"));
    EXPECT_TRUE(PathIsSameOrBelow("/x", "/"));
}

TEST(NaturalOrder, NamesSortForPeopleInTheCLocaleTable) {
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    // Digit runs compare by value, so 9 comes before 10, also after a hyphen. The run of twenty
    // nines exceeds 64 bits, so converting runs to integers would not do. Equal values still need
    // a fixed order: "7" goes before "007", and "ABC" before "abc", while case does not matter
    // between different letters ("a" before "B"). Only identical names give 0.
    const Row rows[] = {
        {"file9", "file10", -1}, {"file10", "file9", 1},
        {"File2", "file10", -1}, {"a", "B", -1},
        {"b", "A", 1},           {"x1y2", "x1y10", -1},
        {"doc", "doc1", -1},     {"007", "7", 1},
        {"7", "007", -1},        {"abc", "ABC", 1},
        {"ABC", "abc", -1},      {"same", "same", 0},
        {"1a", "a1", -1},        {"99999999999999999999", "100000000000000000000", -1},
        {"übel", "Zebra", 1},    {"a-2", "a-10", -1},
    };
    // Copied into a string because later setlocale calls may overwrite the buffer the pointer
    // refers to.
    const std::string saved = setlocale(LC_ALL, nullptr);
    // The same rows must hold under each installed locale, so the order may not lean on the
    // collation of the C library.
    for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
        if (!setlocale(LC_ALL, locale)) continue; // not installed here
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(locale) + ": " + row.a + " vs " + row.b);
            const int c = NaturalCompare(QString::fromUtf8(row.a), QString::fromUtf8(row.b));
            // Reduces the result to -1, 0 or 1, since only its sign matters: -7 becomes 0 - 1 =
            // -1.
            EXPECT_EQ((c > 0) - (c < 0), row.sign);
        }
    }
    setlocale(LC_ALL, saved.c_str());
}

TEST(ShellFolder, EnumeratesBytesHiddenAndKindsTable) {
    CTempTree t;
    MakeDir(t / "sub");
    MakeDir(t / ".hidden-dir");
    WriteFile(t / "file10.pdf", "x");
    WriteFile(t / "file9.pdf", "x");
    WriteFile(t / ".hidden", "x");
    WriteFile(t / "\xff\xfe.pdf", "x");
    ::symlink("sub", (t / "link-to-dir").constData());
    ::mkfifo((t / "x.pdf").constData(), 0644);
    // mid(1) drops the leading slash, so a root such as /tmp/x becomes the items "/" and "tmp/x".
    // The second item may hold slashes itself; the path must still come out the same.
    CShellFolder folder(Ids({"/", t.Root().mid(1)}));
    ASSERT_EQ(folder.Path(), t.Root());
    struct Row {
        uint32_t flags;
        std::vector<QByteArray> names;
    };
    // Enumeration is expected in plain byte order, so "file10.pdf" precedes "file9.pdf" and the
    // name starting with byte 0xff comes last. A link to a directory counts as a folder, and a
    // FIFO as a non-folder. Dot names appear only with the hidden flag.
    const Row rows[] = {
        {kEnumFolders, {"link-to-dir", "sub"}},
        {kEnumFolders | kEnumIncludeHidden, {".hidden-dir", "link-to-dir", "sub"}},
        {kEnumNonFolders, {"file10.pdf", "file9.pdf", "x.pdf", "\xff\xfe.pdf"}},
        {kEnumNonFolders | kEnumIncludeHidden, {".hidden", "file10.pdf", "file9.pdf", "x.pdf", "\xff\xfe.pdf"}},
    };
    for (const Row& row : rows) {
        std::vector<CShellItemId> out;
        ASSERT_TRUE(folder.EnumObjects(row.flags, &out));
        std::vector<QByteArray> names;
        // The identifiers returned are relative to the folder, so item 0 is the bare name.
        for (const CShellItemId& id : out) names.push_back(id.Item(0));
        EXPECT_EQ(names, row.names) << row.flags;
    }
    // Column 0: folders first, then natural order.
    std::vector<CShellItemId> all;
    ASSERT_TRUE(folder.EnumObjects(kEnumFolders | kEnumNonFolders, &all));
    std::sort(all.begin(), all.end(),
              [&](const CShellItemId& a, const CShellItemId& b) { return folder.CompareIDs(0, a, b) < 0; });
    std::vector<QByteArray> sorted;
    for (const CShellItemId& id : all) sorted.push_back(id.Item(0));
    // The invalid bytes are shown (and sorted) as "\\xff\\xfe.pdf".
    EXPECT_EQ(sorted,
              (std::vector<QByteArray>{"link-to-dir", "sub", "\xff\xfe.pdf", "file9.pdf", "file10.pdf", "x.pdf"}));
    // Sorting by prepared keys must agree with CompareIDs. The list is reversed first, so the
    // check cannot pass merely because the input was already in order.
    std::vector<std::pair<SShellSortKey, QByteArray>> keyed;
    for (const CShellItemId& id : all) keyed.emplace_back(folder.SortKeyOf(id), id.Item(0));
    std::reverse(keyed.begin(), keyed.end());
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return CompareSortKeys(a.first, b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i) EXPECT_EQ(keyed[i].second, sorted[i]);
    EXPECT_EQ(folder.CompareIDs(kCompareCanonical, CShellItemId::Single("a"), CShellItemId::Single("a")), 0);
    // The canonical comparison decides identity, not display order, so names that differ in case
    // alone are different items. Neither name exists in the tree, so the answer has to come
    // without the files.
    EXPECT_NE(folder.CompareIDs(kCompareCanonical, CShellItemId::Single("a"), CShellItemId::Single("A")), 0);
    EXPECT_EQ(folder.GetDisplayNameOf(CShellItemId::Single("file9.pdf")), QStringLiteral("file9.pdf"));
    EXPECT_EQ(folder.GetDisplayNameOf(CShellItemId::Single("\xff\xfe.pdf")), QStringLiteral("\\xff\\xfe.pdf"));
    // Binding follows the link to its directory, but refuses the FIFO despite its document-like
    // name.
    EXPECT_TRUE(folder.BindToObject(CShellItemId::Single("link-to-dir")));
    EXPECT_FALSE(folder.BindToObject(CShellItemId::Single("x.pdf")));
}

TEST(ShellFolder, AttributesTable) {
    CTempTree t;
    MakeDir(t / "home");
    // Set before the first namespace call, so that the "home" row below is treated as the user's
    // Home. Declared after the tree, it is also undone before the tree goes away.
    CHomeOverride home(t / "home");
    MakeDir(t / "plain");
    MakeDir(t / "plain/child");
    MakeDir(t / "empty");
    WriteFile(t / ".dot", "");
    ::symlink("plain", (t / "link").constData());
    ::mkfifo((t / "x.pdf").constData(), 0644);
    CShellFolder folder(CShellNamespace::ParseDisplayName(t.Root()));
    // The mask goes in as the question and comes back as the answer. kAttrShare is asked for but
    // stands in no expected row, so the test also proves that it is cleared.
    const uint32_t asked = kAttrCanRename | kAttrCanDelete | kAttrFolder | kAttrHasSubFolder | kAttrGhosted |
                           kAttrLink | kAttrShare | kAttrFileSystem;
    struct Row {
        const char* name;
        uint32_t expected;
    };
    const uint32_t edit = kAttrCanRename | kAttrCanDelete | kAttrFileSystem;
    // "plain" has a subfolder because of "child", and "empty" has none. The link takes both folder
    // bits from its target and adds its own link bit, yet can still be renamed and deleted.
    const Row rows[] = {
        {"plain", edit | kAttrFolder | kAttrHasSubFolder},
        {"empty", edit | kAttrFolder},
        {".dot", edit | kAttrGhosted},
        {"link", edit | kAttrFolder | kAttrHasSubFolder | kAttrLink},
        {"x.pdf", edit},
        {"home", kAttrFileSystem | kAttrFolder}, // Home: never renamed or deleted
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Refilled for each row, because the call overwrites it with the answer.
        uint32_t a = asked;
        ASSERT_TRUE(folder.GetAttributesOf(CShellItemId::Single(row.name), &a));
        EXPECT_EQ(a, row.expected);
    }
    // With the validate flag a missing item makes the call fail instead of returning attributes
    // for it.
    uint32_t a = kAttrValidate;
    EXPECT_FALSE(folder.GetAttributesOf(CShellItemId::Single("gone"), &a));
    EXPECT_TRUE(CShellNamespace::IsFolderPidl(CShellItemId::Root()));
    EXPECT_FALSE(CShellNamespace::IsFolderPidl(CShellNamespace::ParseDisplayName(t / "x.pdf")));
    EXPECT_TRUE(CShellNamespace::IsFolderPidl(CShellNamespace::ParseDisplayName(t / "link")));
}

TEST(ShellNamespace, IconsForEveryKindOfItem) {
    CTempTree t;
    MakeDir(t / "dir");
    WriteFile(t / "doc.pdf", "x");
    // The root and the file system are included because they are not ordinary files whose name
    // could suggest an icon. Both values of the flag must give one.
    for (const CShellItemId& id :
         {CShellItemId::Root(), CShellItemId::Single("/"), CShellNamespace::ParseDisplayName(t / "dir"),
          CShellNamespace::ParseDisplayName(t / "doc.pdf")}) {
        EXPECT_FALSE(CShellNamespace::Icon(id, false).isNull()) << id.Path().toStdString();
        EXPECT_FALSE(CShellNamespace::Icon(id, true).isNull()) << id.Path().toStdString();
    }
    EXPECT_TRUE(CShellNamespace::Icon(CShellItemId(), false).isNull());
}

TEST(ShellNamespace, RootAnchorsParsingAndNames) {
    CTempTree t;
    MakeDir(t / "home");
    MakeDir(t / "home/docs");
    CHomeOverride home(t / "home");
    const ShellFolderPtr desktop = GetDesktopFolder();
    std::vector<CShellItemId> anchors;
    ASSERT_TRUE(desktop->EnumObjects(kEnumFolders, &anchors));
    // Only the first two anchors are fixed; others may follow, depending on the machine.
    ASSERT_GE(anchors.size(), 2u);
    EXPECT_EQ(anchors[0], CShellItemId::Single(t / "home"));
    EXPECT_EQ(anchors[1], CShellItemId::Single("/"));
    EXPECT_EQ(CShellNamespace::DisplayName(CShellItemId::Root()), QStringLiteral("Computer"));
    EXPECT_EQ(CShellNamespace::DisplayName(anchors[0]), QStringLiteral("Home"));
    EXPECT_EQ(CShellNamespace::DisplayName(anchors[1]), QStringLiteral("File System"));
    // A path below Home hangs from the Home anchor, not from "/", so it has two items however deep
    // the tree lies. Paths outside Home, such as /etc below, start at "/".
    EXPECT_EQ(CShellNamespace::ParseDisplayName(t / "home/docs"), Ids({t / "home", "docs"}));
    EXPECT_EQ(CShellNamespace::ParseDisplayName(t / "home"), Ids({t / "home"}));
    EXPECT_EQ(CShellNamespace::ParseDisplayName("/"), Ids({"/"}));
    // The path is normalized before the anchor is chosen, so detours and a trailing slash lead to
    // the same identifier.
    EXPECT_EQ(CShellNamespace::ParseDisplayName(t / "home/../home/docs/"), Ids({t / "home", "docs"}));
    EXPECT_TRUE(CShellNamespace::ParseDisplayName(t / "missing").IsNull());
    EXPECT_TRUE(CShellNamespace::ParseDisplayName("relative/path").IsNull());
    const CShellItemId etc = CShellNamespace::ParseDisplayName("/etc");
    EXPECT_EQ(etc, Ids({"/", "etc"}));
    EXPECT_EQ(GetParentPidl(GetParentPidl(etc)), CShellItemId::Root());
    uint32_t a = kAttrFolder | kAttrHasSubFolder | kAttrCanDelete;
    // Deleting is asked for and must be missing from the answer, since "/" can never be deleted.
    ASSERT_TRUE(desktop->GetAttributesOf(anchors[1], &a));
    EXPECT_EQ(a, kAttrFolder | kAttrHasSubFolder);
    EXPECT_TRUE(CShellNamespace::IsProtectedPath("/"));
    EXPECT_TRUE(CShellNamespace::IsProtectedPath(t / "home"));
    EXPECT_TRUE(CShellNamespace::IsProtectedPath("/proc")); // a mount point
    // Protection covers Home itself, not what lies in it.
    EXPECT_FALSE(CShellNamespace::IsProtectedPath(t / "home/docs"));
}

TEST(ShellNames, InvalidBytesAreShownEscapedAndTheRawNameIsKeptTable) {
    struct Row {
        QByteArray bytes;
        QString shown;
    };
    // Only the bytes that are not valid UTF-8 are escaped, each on its own, and the valid text
    // around them stays readable. In "\xd0.pdf" the first byte announces a two-byte letter, but a
    // dot follows, so that byte alone is escaped. The last row keeps its four-byte character and
    // escapes just the 0xff after it.
    const Row rows[] = {
        {"plain.pdf", QStringLiteral("plain.pdf")},
        {"\xd0\x96\xd0\xbe.djvu", QString::fromUtf8("\xd0\x96\xd0\xbe.djvu")},
        {"\xff-a.pdf", QStringLiteral("\\xff-a.pdf")},
        {"\xfe-a.pdf", QStringLiteral("\\xfe-a.pdf")},       // differs from the one above
        {"\xd0.pdf", QStringLiteral("\\xd0.pdf")},           // a sequence cut short
        {"\xc0\xaf", QStringLiteral("\\xc0\\xaf")},          // an overlong "/"
        {"\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80")}, // a surrogate
        {"\xf0\x9f\x93\x84\xff", QString::fromUtf8("\xf0\x9f\x93\x84") + QStringLiteral("\\xff")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes.toStdString());
        EXPECT_EQ(DisplayBytes(row.bytes), row.shown);
        // Without this rule, confirming a rename without editing would turn the byte 0xff into the
        // four characters of its escape.
        EXPECT_EQ(NameFromDisplay(row.shown, row.bytes), row.bytes); // unchanged text: the raw bytes
    }
    EXPECT_EQ(NameFromDisplay(QStringLiteral("new.pdf"), "\xff-a.pdf"), QByteArray("new.pdf"));
}
