// Wide to multibyte conversion and back, with the Windows size conventions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Checks plat's conversions between UTF-16 and UTF-8 against tables that pair a wide string with
// its exact bytes. A pair in kCases goes through a size query, a buffer that just fits and one a
// unit short, in both directions; kUnpaired is used towards UTF-8 alone, since U+FFFD cannot be
// turned back into the surrogate it replaced. ExpectConverts holds the steps for the wide side and
// is run once per code page that Utf8Pages lists. Malformed UTF-8 has its own table, tried
// leniently and then with the flag that refuses it.
constexpr uint32_t kErrInvalidChars = 0x80;    // WC_ERR_INVALID_CHARS
constexpr uint32_t kMbErrInvalidChars = 0x08;  // MB_ERR_INVALID_CHARS

struct Utf8Case {
    const char* name;
    std::u16string wide;
    std::string utf8;
};

const Utf8Case kCases[] = {
    {"ASCII", u"PANTONE 185 C", "PANTONE 185 C"},
    {"Cyrillic", u"Пурпурный", "\xD0\x9F\xD1\x83\xD1\x80\xD0\xBF\xD1\x83\xD1\x80\xD0\xBD\xD1\x8B\xD0\xB9"},
    {"CJK", u"青色", "\xE9\x9D\x92\xE8\x89\xB2"},
    {"beyond the BMP", u"a\U0001D11Eb", "a\xF0\x9D\x84\x9E" "b"},
};

// Unpaired surrogates have no UTF-8 form; Windows writes U+FFFD in their place.
const Utf8Case kUnpaired[] = {
    {"lone high surrogate", std::u16string(u"x") + char16_t(0xD834) + u"y", "x\xEF\xBF\xBDy"},
    {"lone low surrogate", std::u16string(1, char16_t(0xDD1E)), "\xEF\xBF\xBD"},
    {"reversed pair", std::u16string{char16_t(0xDD1E), char16_t(0xD834)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

// Code page 3 is the thread's ANSI page: UTF-8 on POSIX, a single-byte page under Windows.
std::vector<uint32_t> Utf8Pages() {
#ifdef _WIN32
    return {plat::kCodePageUtf8};
#else
    return {plat::kCodePageUtf8, plat::kCodePageThreadAnsi};
#endif
}

void ExpectConverts(uint32_t page, const Utf8Case& c) {
    SCOPED_TRACE(std::string(c.name) + ", code page " + std::to_string(page));
    // size() leaves out the terminator, which a length of -1 makes part of the count: the CJK pair
    // is two units of three bytes each, so 7 is expected.
    const int32_t withTerminator = static_cast<int32_t>(c.utf8.size()) + 1;
    EXPECT_EQ(plat::WideCharToMultiByte(page, 0, c.wide.c_str(), -1, nullptr, 0), withTerminator);

    // Filled with '#' so that a byte the call counts but does not write shows in the comparison.
    std::string out(c.utf8.size() + 1, '#');
    ASSERT_EQ(plat::WideCharToMultiByte(page, 0, c.wide.c_str(), -1, out.data(), withTerminator), withTerminator);
    // Adding '\0' makes the expected string one byte longer, so the written terminator is compared
    // too.
    EXPECT_EQ(out, c.utf8 + '\0');

    // An explicit length converts just those units, with no terminator.
    std::string exact(c.utf8.size(), '#');
    // Counts UTF-16 units, not characters: a, U+1D11E and b are three characters but 4 units.
    const int32_t units = static_cast<int32_t>(c.wide.size());
    EXPECT_EQ(plat::WideCharToMultiByte(page, 0, c.wide.c_str(), units, exact.data(), withTerminator - 1),
              withTerminator - 1);
    EXPECT_EQ(exact, c.utf8);

    // One byte short is a failure, not a cut string.
    EXPECT_EQ(plat::WideCharToMultiByte(page, 0, c.wide.c_str(), -1, out.data(), withTerminator - 1), 0);
}

TEST(WideToMultiByteTest, ConvertsToUtf8) {
    for (uint32_t page : Utf8Pages())
        for (const Utf8Case& c : kCases) ExpectConverts(page, c);
}

TEST(WideToMultiByteTest, UnpairedSurrogatesBecomeReplacementCharacter) {
    for (uint32_t page : Utf8Pages())
        for (const Utf8Case& c : kUnpaired) ExpectConverts(page, c);
    char out[16];
    const std::u16string lone(1, char16_t(0xD834));
    // With the flag set, the kind of input that gave U+FFFD above is a failure, told by 0.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::kCodePageUtf8, kErrInvalidChars, lone.c_str(), -1, out, sizeof out), 0);
}

TEST(WideToMultiByteTest, RejectsEmptyInputAndBadBuffers) {
    char out[8];
    // A length of 0 is refused even though the string has text.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::kCodePageUtf8, 0, u"abc", 0, out, sizeof out), 0);
    EXPECT_EQ(plat::WideCharToMultiByte(plat::kCodePageUtf8, 0, nullptr, -1, out, sizeof out), 0);
    // A null buffer is a size query only with a size of 0; with 4 it is refused.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::kCodePageUtf8, 0, u"abc", -1, nullptr, 4), 0);
    EXPECT_EQ(plat::WideCharToMultiByte(plat::kCodePageUtf8, 0, u"", -1, out, sizeof out), 1);  // the terminator
}

TEST(MultiByteToWideTest, ConvertsFromUtf8) {
    for (const Utf8Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Here the count is in wide units: the six bytes of the pair beyond the BMP become four
        // units, so 5 with the terminator.
        const int32_t withTerminator = static_cast<int32_t>(c.wide.size()) + 1;
        EXPECT_EQ(plat::MultiByteToWideChar(plat::kCodePageUtf8, 0, c.utf8.c_str(), -1, nullptr, 0), withTerminator);
        std::u16string out(c.wide.size() + 1, u'#');
        ASSERT_EQ(plat::MultiByteToWideChar(plat::kCodePageUtf8, 0, c.utf8.c_str(), -1, out.data(), withTerminator),
                  withTerminator);
        EXPECT_EQ(out, c.wide + u'\0');
        EXPECT_EQ(plat::MultiByteToWideChar(plat::kCodePageUtf8, 0, c.utf8.c_str(), -1, out.data(), withTerminator - 1),
                  0);
    }
}

TEST(MultiByteToWideTest, InvalidBytesBecomeReplacementCharacter) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string wide;
    } const cases[] = {
        {"byte never in UTF-8", "a\xFF" "b", u"a\uFFFDb"},
        {"stray continuation byte", "a\x80" "b", u"a\uFFFDb"},
        {"sequence cut at the end", "a\xE2\x82", u"a\uFFFD"},
        {"continuation missing", "\xE2\x41" "b", u"\uFFFDAb"},
        // The first continuation byte is taken with the lead before the form is found invalid.
        {"overlong form", "\xE0\x80\x80" "b", u"\uFFFD\uFFFDb"},
        {"encoded surrogate", "\xED\xA0\x80" "b", u"\uFFFD\uFFFDb"},
        {"past U+10FFFF", "\xF4\x90\x80\x80" "b", u"\uFFFD\uFFFD\uFFFDb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is given, so no terminator is converted, and a sequence cut at the end meets
        // the end of the input and not a NUL.
        const int32_t length = static_cast<int32_t>(c.utf8.size());
        std::u16string out(16, u'#');
        const int32_t n = plat::MultiByteToWideChar(plat::kCodePageUtf8, 0, c.utf8.data(), length, out.data(), 16);
        // A negative n would turn into a huge count as substr's size_t, so it is brought to 0.
        EXPECT_EQ(out.substr(0, n > 0 ? n : 0), c.wide);
        EXPECT_EQ(plat::MultiByteToWideChar(plat::kCodePageUtf8, kMbErrInvalidChars, c.utf8.data(), length,
                                            out.data(), 16),
                  0);
    }
}

TEST(Utf8Test, RoundTripsIndependentOfCodePage) {
    for (const Utf8Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plat::ToUtf8(c.wide.c_str()), c.utf8);
        EXPECT_EQ(plat::FromUtf8(c.utf8.c_str()), c.wide);
    }
    EXPECT_EQ(plat::ToUtf8(kUnpaired[0].wide.c_str()), kUnpaired[0].utf8);
    EXPECT_EQ(plat::ToUtf8(nullptr), "");
    EXPECT_EQ(plat::FromUtf8(nullptr), u"");
}

}  // namespace
