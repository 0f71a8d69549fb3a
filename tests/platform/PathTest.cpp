// Splitting and joining paths as _wsplitpath_s and _wmakepath_s do.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// The four parts joined in order must give the path again, so the colon belongs to drive, the
// trailing separator to dir and the dot to ext.
struct SplitCase {
    const char16_t* path;
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* fname;
    const char16_t* ext;
};

// A share path has no drive, so server and share stay in dir. A name whose only dot comes first is
// all extension: .profile leaves fname empty.
const SplitCase kSplits[] = {
    {u"D:\\jobs\\poster.eps", u"D:", u"\\jobs\\", u"poster", u".eps"},
    {u"D:\\jobs\\poster", u"D:", u"\\jobs\\", u"poster", u""},                    // no extension
    {u"poster.eps", u"", u"", u"poster", u".eps"},                                // no folder
    {u"D:poster.eps", u"D:", u"", u"poster", u".eps"},
    {u"D:\\jobs.2024\\v1.2\\poster", u"D:", u"\\jobs.2024\\v1.2\\", u"poster", u""},  // dots in folders
    {u"D:\\jobs\\poster.final.eps", u"D:", u"\\jobs\\", u"poster.final", u".eps"},  // the last dot
    {u"/home/studio/jobs/poster.eps", u"", u"/home/studio/jobs/", u"poster", u".eps"},
    {u"D:/jobs\\mixed/poster.1", u"D:", u"/jobs\\mixed/", u"poster", u".1"},      // both separators
    {u"\\\\server\\share\\poster.eps", u"", u"\\\\server\\share\\", u"poster", u".eps"},
    {u"D:\\jobs\\", u"D:", u"\\jobs\\", u"", u""},
    {u"D:\\jobs\\.profile", u"D:", u"\\jobs\\", u"", u".profile"},
    {u"", u"", u"", u"", u""},
};

TEST(SplitPathTest, SplitsIntoDriveFolderNameAndExtension) {
    for (const SplitCase& c : kSplits) {
        SCOPED_TRACE(plat::ToUtf8(c.path));
        char16_t drive[plat::kMaxDrive], dir[plat::kMaxDir], fname[plat::kMaxFname], ext[plat::kMaxExt];
        ASSERT_EQ(plat::SplitPath(c.path, drive, plat::kMaxDrive, dir, plat::kMaxDir, fname, plat::kMaxFname, ext,
                                  plat::kMaxExt),
                  0);
        EXPECT_EQ(std::u16string(drive), c.drive);
        EXPECT_EQ(std::u16string(dir), c.dir);
        EXPECT_EQ(std::u16string(fname), c.fname);
        EXPECT_EQ(std::u16string(ext), c.ext);

        // Joining the parts again gives the path back.
        char16_t joined[plat::kMaxPath];
        // MakePath adds a missing separator or dot, so this holds only because each dir above is
        // empty or ends in a separator, and each ext is empty or starts with a dot.
        ASSERT_EQ(plat::MakePath(joined, plat::kMaxPath, drive, dir, fname, ext), 0);
        EXPECT_EQ(std::u16string(joined), c.path);
    }
}

TEST(SplitPathTest, PartsNotAskedForAreSkipped) {
    char16_t fname[plat::kMaxFname];
    ASSERT_EQ(plat::SplitPath(u"D:\\jobs\\poster.eps", nullptr, 0, nullptr, 0, fname, plat::kMaxFname, nullptr, 0), 0);
    EXPECT_EQ(std::u16string(fname), u"poster");
    // Null goes with size 0 only: a null drive with size 3 is an error, even though the name alone
    // would fit.
    EXPECT_NE(plat::SplitPath(u"D:\\jobs\\poster.eps", nullptr, 3, nullptr, 0, fname, plat::kMaxFname, nullptr, 0), 0);
}

// Sizes count the terminator: "D:" needs 3, "\jobs\" 7, "poster" 7 and ".eps" 5. Each failing row
// takes one away from a single part.
TEST(SplitPathTest, PartThatDoesNotFitEmptiesEveryPart) {
    const char16_t* path = u"D:\\jobs\\poster.eps";
    struct Case {
        const char* name;
        size_t driveSize, dirSize, fnameSize, extSize;
        bool fits;
    } const cases[] = {
        {"all exact", 3, 7, 7, 5, true},
        {"drive", 2, 7, 7, 5, false},
        {"folder", 3, 6, 7, 5, false},
        {"name", 3, 7, 6, 5, false},
        {"extension", 3, 7, 7, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "x" makes a part that was never written show up. The arrays are larger than any size
        // passed, so the limit tested is the argument, not the array.
        char16_t drive[8] = u"x", dir[8] = u"x", fname[8] = u"x", ext[8] = u"x";
        const int rc = plat::SplitPath(path, drive, c.driveSize, dir, c.dirSize, fname, c.fnameSize, ext, c.extSize);
        if (c.fits) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(std::u16string(dir), u"\\jobs\\");
        } else {
            EXPECT_NE(rc, 0);
            // The joined text is empty only if all four parts are, including the three that would
            // have fitted.
            EXPECT_EQ(std::u16string(drive) + dir + fname + ext, u"");
        }
    }
}

// The expected path is a string object because some rows are put together at run time with the
// platform's separator.
struct MakeCase {
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* fname;
    const char16_t* ext;
    std::u16string expected;
};

TEST(MakePathTest, AddsDriveColonSeparatorAndDot) {
    const std::u16string sep(1, plat::kPathSeparator);
    const MakeCase cases[] = {
        {u"D:", u"\\jobs", u"poster", u"eps", u"D:\\jobs" + sep + u"poster.eps"},
        {u"D", u"\\jobs\\", u"poster", u".eps", u"D:\\jobs\\poster.eps"},
        {nullptr, u"/tmp/", u"~pxt1", u".tmp", u"/tmp/~pxt1.tmp"},
        {u"", u"", u"poster", u"1", u"poster.1"},  // the plate number as extension
        {nullptr, u"jobs", nullptr, nullptr, u"jobs" + sep},
        {nullptr, nullptr, u"poster", u"", u"poster"},
        {u"", u"", u"", u"", u""},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.expected.c_str()));
        // Starting from "#" proves that the row with four empty parts writes an empty string
        // instead of leaving the buffer alone.
        char16_t out[plat::kMaxPath] = u"#";
        ASSERT_EQ(plat::MakePath(out, plat::kMaxPath, c.drive, c.dir, c.fname, c.ext), 0);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
}

TEST(MakePathTest, ResultThatDoesNotFitIsEmpty) {
    const std::u16string expected = u"D:\\jobs\\poster.eps";  // 18 characters
    char16_t out[32];
    // The extension is passed without its dot, so the dot MakePath adds counts too: 2 + 6 + 6 + 4
    // characters and the terminator make 19, the smallest size that works.
    ASSERT_EQ(plat::MakePath(out, expected.size() + 1, u"D:", u"\\jobs\\", u"poster", u"eps"), 0);
    EXPECT_EQ(std::u16string(out), expected);
    // Size 18 lacks room for the terminator alone, 10 ends inside the name, 3 holds just the drive
    // and 1 just a terminator.
    for (size_t size : {expected.size(), size_t(10), size_t(3), size_t(1)}) {
        SCOPED_TRACE(size);
        // The mark is set again on each pass, since the failure before it left a null here.
        out[0] = u'#';
        EXPECT_NE(plat::MakePath(out, size, u"D:", u"\\jobs\\", u"poster", u"eps"), 0);
        EXPECT_EQ(out[0], u'\0');
    }
}

}  // namespace
