// Private profile files: reading with the Windows rules for names, blanks, quotes, defaults and
// numbers, and writing that creates what is missing and keeps everything else.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "tests/platform/TempFolder.h"

namespace {

using platform_test::NonBlankLines;
using platform_test::ReadBytes;
using platform_test::TempFolder;
using platform_test::WriteBytes;
using ::testing::ElementsAreArray;

// Line ends mixed on purpose: CR LF as Windows writes them, bare LF as an editor on POSIX may.
const char kSample[] =
    "; settings of the export filters\r\n"
    "Stray=before any section\r\n"
    "[DCS Filter]\r\n"
    "Version Type=2\r\n"
    "  File Type  =   0   \r\n"
    "Name = plate one  \n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Negative=-15\n"
    "Plus=+7\r\n"
    "Letters=abc\r\n"
    "Mixed=12abc\r\n"
    "Hex=0x1A\r\n"
    "Spaced Number=   42\r\n"
    "Huge=4294967297\r\n"
    "\r\n"
    "[EPSExport]\r\n"
    "IncludeHeader=1\r\n"
    "Version Type=9\r\n"
    "[  Padded  ]\r\n"
    "Inner=yes\r\n"
    "[]\r\n"
    "Orphan=1\r\n";

class IniTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::u16string ini = folder.File(u"settings.ini");

    std::u16string ReadString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                              uint32_t size = 260, uint32_t* length = nullptr) {
        std::u16string buffer(size, u'#');
        const uint32_t n = plat::GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, ini.c_str());
        if (length) *length = n;
        return std::u16string(buffer.c_str());
    }
};

struct StringCase {
    const char16_t* section;
    const char16_t* key;
    const char16_t* fallback;
    const char16_t* expected;
};

TEST_F(IniTest, ReadsStringsWithWindowsNameAndValueRules) {
    WriteBytes(ini, kSample);
    const StringCase cases[] = {
        {u"DCS Filter", u"Version Type", u"d", u"2"},
        {u"dcs filter", u"VERSION TYPE", u"d", u"2"},      // names compare without case
        {u"  DCS Filter ", u"  File Type ", u"d", u"0"},   // blanks around names and values
        {u"DCS Filter", u"Name", u"d", u"plate one"},
        {u"DCS Filter", u"Quoted", u"d", u"  spaced  "},   // matching quotes are not the value
        {u"DCS Filter", u"Single", u"d", u"x"},
        {u"DCS Filter", u"Empty", u"d", u""},              // an empty value is a value
        {u"DCS Filter", u"NoEquals", u"d", u"d"},          // a line without '=' is no entry
        {u"DCS Filter", u"Missing", u"d", u"d"},
        {u"DCS Filter", u"Missing", u"d  ", u"d"},         // trailing blanks of the default dropped
        {u"DCS Filter", u"Missing", nullptr, u""},
        {u"No Such Section", u"Version Type", u"d", u"d"},
        {u"EPSExport", u"Version Type", u"d", u"9"},       // the key of the section asked for
        {u"epsexport", u"includeheader", u"d", u"1"},
        {u"Padded", u"Inner", u"d", u"yes"},               // blanks inside the brackets
        {u"", u"Stray", u"d", u"before any section"},      // the section without header
        {u"", u"Orphan", u"d", u"d"},                      // never "[]" further down
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.section) + " / " + plat::ToUtf8(c.key));
        uint32_t length = 0;
        const std::u16string value = ReadString(c.section, c.key, c.fallback, 260, &length);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(length, value.size());
    }
}

struct IntCase {
    const char16_t* key;
    int32_t fallback;
    uint32_t expected;
};

TEST_F(IniTest, ReadsIntegersAsWindowsParsesThem) {
    WriteBytes(ini, kSample);
    const IntCase cases[] = {
        {u"Version Type", 1, 2},
        {u"File Type", 1, 0},                                     // 0 read, not the default
        {u"Negative", 1, static_cast<uint32_t>(-15)},
        {u"Plus", 1, 7},
        {u"Letters", 5, 0},                                       // no digits: 0, not the default
        {u"Mixed", 5, 12},                                        // digits up to the first letter
        {u"Hex", 5, 26},                                          // "0x" prefix
        {u"Spaced Number", 5, 42},
        {u"Huge", 5, 1},                                          // wraps at 32 bits
        {u"Empty", 5, 5},                                         // empty value: the default
        {u"NoEquals", 5, 5},
        {u"Missing", -3, static_cast<uint32_t>(-3)},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.key));
        EXPECT_EQ(plat::GetPrivateProfileIntW(u"dcs filter", c.key, c.fallback, ini.c_str()), c.expected);
    }
}

TEST_F(IniTest, MissingFileGivesDefaults) {
    EXPECT_EQ(ReadString(u"DCS Filter", u"File Type", u"fallback"), u"fallback");
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"DCS Filter", u"File Type", 1, ini.c_str()), 1u);
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"DCS Filter", u"File Type", -1, ini.c_str()), 0xFFFFFFFFu);
    EXPECT_FALSE(platform_test::Exists(ini));  // reading creates nothing
}

TEST_F(IniTest, TruncatesToBufferSizeLessOne) {
    WriteBytes(ini, kSample);
    struct Case {
        const char16_t* key;
        uint32_t size;
        const char16_t* expected;
    } const cases[] = {
        {u"Name", 4, u"pla"},
        {u"Name", 10, u"plate one"},  // exact fit
        {u"Name", 9, u"plate on"},
        {u"Name", 1, u""},
        {u"Missing", 4, u"def"},      // the default is cut the same way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.key) + " size " + std::to_string(c.size));
        uint32_t length = 99;
        EXPECT_EQ(ReadString(u"DCS Filter", c.key, u"default", c.size, &length), c.expected);
        EXPECT_EQ(length, std::u16string(c.expected).size());
    }
}

TEST_F(IniTest, ListsSectionAndKeyNames) {
    WriteBytes(ini, "[A]\r\nk1=1\r\n;c=2\r\nnovalue\r\nk2=2\r\n[B]\r\nx=1\r\n[Empty]\r\n");
    struct Case {
        const char16_t* section;
        uint32_t size;
        std::u16string expected;  // the buffer through the list's closing terminator
        uint32_t length;
    } const cases[] = {
        {nullptr, 100, std::u16string(u"A\0B\0Empty\0\0", 11), 10},
        {u"a", 100, std::u16string(u"k1\0k2\0\0", 7), 6},  // comments and lines without '=' left out
        {u"a", 6, std::u16string(u"k1\0k\0\0", 6), 4},     // cut: the last name shortened, size - 2
        {u"Empty", 100, std::u16string(u"none\0", 5), 4},  // nothing to list: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section ? plat::ToUtf8(c.section) : std::string("sections"));
        std::u16string buffer(c.size, u'#');
        EXPECT_EQ(plat::GetPrivateProfileStringW(c.section, nullptr, u"none", buffer.data(), c.size, ini.c_str()),
                  c.length);
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
    }
}

// A file saved with a byte-order mark is UTF-8 on both systems, and a write keeps it so.
TEST_F(IniTest, ReadsAndWritesUtf8WithByteOrderMark) {
    WriteBytes(ini, "\xEF\xBB\xBF[Печать]\r\nЦвет=Пурпурный\r\n");
    EXPECT_EQ(ReadString(u"Печать", u"Цвет", u"d"), u"Пурпурный");
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"Печать", u"Цвет", u"Жёлтый", ini.c_str()));
    EXPECT_EQ(ReadString(u"Печать", u"Цвет", u"d"), u"Жёлтый");
    const std::string bytes = ReadBytes(ini);
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_THAT(NonBlankLines(bytes.substr(3)), ElementsAreArray({"[Печать]", "Цвет=Жёлтый"}));
}

TEST_F(IniTest, WritingCreatesFileSectionAndKey) {
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"DCS Filter", u"File Type", u"0", ini.c_str()));
    EXPECT_THAT(NonBlankLines(ReadBytes(ini)), ElementsAreArray({"[DCS Filter]", "File Type=0"}));
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"DCS Filter", u"Version Type", u"-1", ini.c_str()));
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"DCS Filter", u"Version Type", 1, ini.c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"DCS Filter", u"File Type", 1, ini.c_str()), 0u);
}

std::u16string WithoutLeadingBlanks(const char16_t* s) {
    std::u16string value(s);
    return value.erase(0, value.find_first_not_of(u' '));
}

struct WriteCase {
    const char* name;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    std::vector<std::string> lines;  // the file afterwards, blank lines aside
};

TEST_F(IniTest, WritingChangesOnlyItsOwnLine) {
    const std::string base = "; top comment\r\n[First]\r\na=1\r\n; inside\r\nb=2\r\n[Second]\r\nc=3\r\n";
    const WriteCase cases[] = {
        {"overwrite, other case", u"first", u"A", u"10",
         {"; top comment", "[First]", "a=10", "; inside", "b=2", "[Second]", "c=3"}},
        {"padded names", u"  Second ", u" c ", u"9",
         {"; top comment", "[First]", "a=1", "; inside", "b=2", "[Second]", "c=9"}},
        {"leading blanks of the value", u"First", u"b", u"  7",
         {"; top comment", "[First]", "a=1", "; inside", "b=7", "[Second]", "c=3"}},
        {"new key at the end of its section", u"FIRST", u"new", u"x",
         {"; top comment", "[First]", "a=1", "; inside", "b=2", "new=x", "[Second]", "c=3"}},
        {"new key in the last section", u"Second", u"d", u"4",
         {"; top comment", "[First]", "a=1", "; inside", "b=2", "[Second]", "c=3", "d=4"}},
        {"new section", u"Third", u"e", u"5",
         {"; top comment", "[First]", "a=1", "; inside", "b=2", "[Second]", "c=3", "[Third]", "e=5"}},
        {"same value again", u"Second", u"c", u"3",
         {"; top comment", "[First]", "a=1", "; inside", "b=2", "[Second]", "c=3"}},
        {"null value removes the key", u"First", u"a", nullptr,
         {"; top comment", "[First]", "; inside", "b=2", "[Second]", "c=3"}},
        {"null key removes the section", u"first", nullptr, nullptr, {"; top comment", "[Second]", "c=3"}},
        {"removing what is not there", u"First", u"zzz", nullptr,
         {"; top comment", "[First]", "a=1", "; inside", "b=2", "[Second]", "c=3"}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(ini, base);
        EXPECT_TRUE(plat::WritePrivateProfileStringW(c.section, c.key, c.value, ini.c_str()));
        EXPECT_THAT(NonBlankLines(ReadBytes(ini)), ElementsAreArray(c.lines));
        if (c.key && c.value) {
            EXPECT_EQ(ReadString(c.section, c.key, u"d"), WithoutLeadingBlanks(c.value));
        }
    }
}

TEST_F(IniTest, FailingWriteReturnsFalseAndChangesNothing) {
    const std::u16string nowhere = folder.File(u"missing") + plat::kPathSeparator + u"settings.ini";
    EXPECT_FALSE(plat::WritePrivateProfileStringW(u"DCS Filter", u"File Type", u"0", nowhere.c_str()));
    EXPECT_FALSE(platform_test::Exists(folder.File(u"missing")));
    EXPECT_TRUE(folder.Names().empty());
}

// A section begins only where a line's first non-blank character is "[": brackets anywhere
// else are part of an entry.
TEST_F(IniTest, SectionsBeginOnlyAtTheStartOfALine) {
    WriteBytes(ini,
               "a=[Fake]\r\n"
               "[Real]\r\n"
               "k=one [Fake] two\r\n"
               "  \t [Padded Header]  \r\n"
               "k=padded\r\n"
               "note [Fake]\r\n"
               "[Fake]\r\n"
               "k=fake\r\n");
    const StringCase cases[] = {
        {u"", u"a", u"d", u"[Fake]"},
        {u"Real", u"k", u"d", u"one [Fake] two"},
        {u"Padded Header", u"k", u"d", u"padded"},
        {u"Fake", u"k", u"d", u"fake"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.section));
        EXPECT_EQ(ReadString(c.section, c.key, c.fallback), c.expected);
    }
    std::u16string names(64, u'#');
    const uint32_t n = plat::GetPrivateProfileStringW(nullptr, nullptr, u"", names.data(), 64, ini.c_str());
    EXPECT_EQ(names.substr(0, n), std::u16string(u"Real\0Padded Header\0Fake\0", 24));
    // A new entry goes to the section it names, not after a bracket inside another line.
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"Real", u"new", u"1", ini.c_str()));
    EXPECT_EQ(ReadString(u"Real", u"new", u"d"), u"1");
    EXPECT_EQ(ReadString(u"Fake", u"new", u"d"), u"d");
    EXPECT_EQ(ReadString(u"Fake", u"k", u"d"), u"fake");
}

#ifndef _WIN32
// Only regular files are read or replaced: a FIFO reads as a file that cannot be read (at once,
// without waiting for a writer) and a write to it fails and leaves it a FIFO.
TEST_F(IniTest, PosixSpecialFileIsNeitherWaitedOnNorReplaced) {
    const std::string fifo = plat::ToUtf8(ini.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"DCS Filter", u"File Type", 7, ini.c_str()), 7u);
    // The write cannot read the file either, and records that as a read does.
    plat::ClearProfileReadFailure();
    EXPECT_FALSE(plat::WritePrivateProfileStringW(u"DCS Filter", u"File Type", u"0", ini.c_str()));
    int error = 0;
    EXPECT_TRUE(plat::ProfileReadFailed(error));
    plat::ClearProfileReadFailure();
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_THAT(folder.Names(), ElementsAreArray({u"settings.ini"}));
}

// A settings file that is there but cannot be read gives the defaults, as a missing one does;
// only the failure record tells them apart, and it stays until cleared.
TEST_F(IniTest, PosixRecordsAReadFailureButNotAMissingFile) {
    const std::string path = plat::ToUtf8(ini.c_str());
    enum class Make { Nothing, File, Fifo, Folder };
    struct Case {
        const char* name;
        Make make;
        uint32_t value;  // what "File Type" reads as, with 7 for its default
        bool failed;
    };
    const Case cases[] = {
        {"missing file", Make::Nothing, 7, false},
        {"readable file", Make::File, 0, false},
        {"FIFO", Make::Fifo, 7, true},
        {"folder", Make::Folder, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        if (c.make == Make::File) WriteBytes(ini, "[DCS Filter]\nFile Type=0\n");
        if (c.make == Make::Fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.make == Make::Folder) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        plat::ClearProfileReadFailure();
        EXPECT_EQ(plat::GetPrivateProfileIntW(u"DCS Filter", u"File Type", 7, ini.c_str()), c.value);
        // A later read that succeeds does not hide the earlier failure.
        plat::GetPrivateProfileIntW(u"DCS Filter", u"File Type", 7, folder.File(u"absent.ini").c_str());
        int error = 0;
        EXPECT_EQ(plat::ProfileReadFailed(error), c.failed);
        if (c.failed) {
            EXPECT_NE(error, 0);
        }
        plat::ClearProfileReadFailure();
        EXPECT_FALSE(plat::ProfileReadFailed(error));
    }
    ::rmdir(path.c_str());
}

// A 10 MB file costs a pass over its bytes per call, not a parse of every line: an export's
// worth of reads takes a fraction of the seconds it once did (half a second each), even in an
// unoptimised, instrumented build.
#ifdef __SANITIZE_ADDRESS__
constexpr double kTenReadsSeconds = 15.0;
#else
constexpr double kTenReadsSeconds = 1.0;
#endif

TEST_F(IniTest, PosixLargeFileIsQuick) {
    std::string text = "[EPSExport]\nIncludeHeader=1\n";
    for (int i = 0; text.size() < 10000000; ++i)
        text += "[Section " + std::to_string(i) + "]\nKey" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
    text += "[DCS Filter]\nFile Type=0\n";
    WriteBytes(ini, text);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(plat::GetPrivateProfileIntW(u"DCS Filter", u"File Type", 1, ini.c_str()), 0u);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, kTenReadsSeconds);
    EXPECT_TRUE(plat::WritePrivateProfileStringW(u"EPSExport", u"IncludeHeader", u"0", ini.c_str()));
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"EPSExport", u"IncludeHeader", 1, ini.c_str()), 0u);
}

// What the POSIX backend promises beyond the observable API: untouched bytes stay as they were,
// and a write that cannot complete (here: the file size limit, as a full disk would) leaves the
// old file whole and no temporary file behind.
TEST_F(IniTest, PosixKeepsUntouchedBytesExactly) {
    const std::string base = "; top\n\n[First]\r\n  a = 1  \r\n\r\n[Second]\nc=3";
    WriteBytes(ini, base);
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"first", u"b", u"2", ini.c_str()));
    EXPECT_EQ(ReadBytes(ini), "; top\n\n[First]\r\n  a = 1  \r\nb=2\n\r\n[Second]\nc=3");
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"second", u"d", u"4", ini.c_str()));
    EXPECT_EQ(ReadBytes(ini), "; top\n\n[First]\r\n  a = 1  \r\nb=2\n\r\n[Second]\nc=3\nd=4\n");
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"First", u"A", u"5", ini.c_str()));
    EXPECT_EQ(ReadBytes(ini), "; top\n\n[First]\r\na=5\r\nb=2\n\r\n[Second]\nc=3\nd=4\n");
}

// A save killed before it could rename or remove its temporary file leaves it beside the settings
// file; the next save removes it, and nothing else: not a live run's, one whose lock is held (a
// run in another process namespace), another name, another kind of file, another user's.
TEST_F(IniTest, PosixSaveSweepsWhatKilledSavesLeft) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child), alive = std::to_string(getppid());
    WriteBytes(ini, "[A]\nk=1\n");
    const std::vector<std::string> stale{".settings.ini." + gone + ".5f3a1b2c.tmp",
                                         ".settings.ini." + gone + ".000000a0.tmp"};
    std::vector<std::string> kept{
        ".settings.ini." + alive + ".5f3a1b2c.tmp",     // its run is still going
        ".settings.ini." + gone + ".5F3A1B2C.tmp",      // not a name we make
        ".settings.ini." + gone + ".5f3a1b2.tmp",
        ".settings.ini." + gone + ".5f3a1b2c0.tmp",
        ".settings.ini." + gone + ".5f3a1b2c.0.tmp",
        ".settings.ini." + gone + ".tmp",
        ".settings.ini." + gone + ".5f3a1b2c.tmp.bak",
        ".settings.ini.0" + gone + ".5f3a1b2c.tmp",
        ".other.ini." + gone + ".5f3a1b2c.tmp",
        ".settings.ini." + gone + ".00000010.tmp",      // locked below
    };
    const std::string others = ".settings.ini." + gone + ".00000020.tmp";
    if (geteuid() == 0) kept.push_back(others);
    for (const std::string& name : stale) WriteBytes(folder.File(plat::FromUtf8(name.c_str())), "left");
    for (const std::string& name : kept) WriteBytes(folder.File(plat::FromUtf8(name.c_str())), "kept");
    const std::string folderName = ".settings.ini." + gone + ".00000030.tmp",
                      linkName = ".settings.ini." + gone + ".00000040.tmp";
    const std::string base = plat::ToUtf8(folder.Path().c_str()) + "/";
    ASSERT_EQ(mkdir((base + folderName).c_str(), 0700), 0);
    TempFolder elsewhere;
    WriteBytes(elsewhere.File(u"target"), "the user's");
    ASSERT_EQ(symlink(plat::ToUtf8(elsewhere.File(u"target").c_str()).c_str(), (base + linkName).c_str()), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((base + others).c_str(), 1000, getegid()), 0);
    }
    const int locked = open((base + ".settings.ini." + gone + ".00000010.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    const bool written = plat::WritePrivateProfileStringW(u"A", u"k", u"2", ini.c_str());
    close(locked);

    ASSERT_TRUE(written);
    EXPECT_EQ(ReadBytes(ini), "[A]\nk=2\n");
    std::vector<std::u16string> expected{u"settings.ini", plat::FromUtf8(folderName.c_str()),
                                         plat::FromUtf8(linkName.c_str())};
    for (const std::string& name : kept) expected.push_back(plat::FromUtf8(name.c_str()));
    EXPECT_THAT(folder.Names(), ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(ReadBytes(elsewhere.File(u"target")), "the user's");
}

TEST_F(IniTest, PosixFailedWriteLeavesFileAsItWas) {
    const std::string base = "[DCS Filter]\nFile Type=1\n";
    WriteBytes(ini, base);
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit, old;
    getrlimit(RLIMIT_FSIZE, &old);
    limit = old;
    limit.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::u16string big(4096, u'9');
    const bool written = plat::WritePrivateProfileStringW(u"DCS Filter", u"File Type", big.c_str(), ini.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &saved, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(ini), base);
    EXPECT_THAT(folder.Names(), ElementsAreArray({u"settings.ini"}));
}

// A file we may not write is not replaced behind its back by a rename in its folder.
TEST_F(IniTest, PosixReadOnlyFileIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string base = "[A]\nk=1\n";
    WriteBytes(ini, base);
    ASSERT_EQ(chmod(plat::ToUtf8(ini.c_str()).c_str(), 0444), 0);
    EXPECT_FALSE(plat::WritePrivateProfileStringW(u"A", u"k", u"2", ini.c_str()));
    EXPECT_EQ(ReadBytes(ini), base);
}

TEST_F(IniTest, PosixWriteKeepsFileMode) {
    WriteBytes(ini, "[A]\nk=1\n");
    ASSERT_EQ(chmod(plat::ToUtf8(ini.c_str()).c_str(), 0640), 0);
    ASSERT_TRUE(plat::WritePrivateProfileStringW(u"A", u"k", u"2", ini.c_str()));
    struct stat st;
    ASSERT_EQ(stat(plat::ToUtf8(ini.c_str()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
#endif

}  // namespace
