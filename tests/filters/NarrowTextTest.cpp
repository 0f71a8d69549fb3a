// Narrow text: sized by the conversion itself, whole in every code page the system can name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FilterResult.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "NarrowText.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

TEST(NarrowText, EmptyStringGivesOneTerminatorByte) {
    EXPECT_EQ(NarrowSize(u""), 1);
    NarrowText text = DupNarrow(u"");
    ASSERT_TRUE(text);
    EXPECT_EQ(text[0], '\0');
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideToNarrow(buffer, u"", 4, plat::kCodePageThreadAnsi), buffer);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(NarrowText, NullGivesNull) {
    EXPECT_EQ(NarrowSize(nullptr), 0);
    EXPECT_FALSE(DupNarrow(nullptr));
    char buffer[4];
    EXPECT_EQ(WideToNarrow(buffer, nullptr, 4, plat::kCodePageThreadAnsi), nullptr);
}

TEST(NarrowText, AsciiConvertsWholeInEveryPage) {
    const std::u16string name = u"Pantone 185 C, special (spot)";
    NarrowText text = DupNarrow(name.c_str());
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "Pantone 185 C, special (spot)");
    EXPECT_EQ(NarrowRoundTrips(name.c_str()), 1);
}

TEST(NarrowText, Utf8NeedsMoreThanTwoBytesAUnitAndConvertsWhole) {
    // Three bytes for each of these units in UTF-8: a buffer of two bytes a unit would cut it.
    const char16_t* wide = u"印刷用データ";
    char buffer[64];
    ASSERT_NE(WideToNarrow(buffer, wide, sizeof buffer, plat::kCodePageUtf8), nullptr);
    EXPECT_STREQ(buffer, "\xE5\x8D\xB0\xE5\x88\xB7\xE7\x94\xA8\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF");
    // Too small a buffer fails rather than cutting the name.
    EXPECT_EQ(WideToNarrow(buffer, wide, 12, plat::kCodePageUtf8), nullptr);
}

TEST(NarrowText, ThreadPageIsSizedByTheConversion) {
    const char16_t* wide = u"Плёнка 印刷";
    const int32_t size = NarrowSize(wide);
    ASSERT_GT(size, 0);
    NarrowText text = DupNarrow(wide);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::strlen(text.get()) + 1, static_cast<size_t>(size));
#ifndef _WIN32
    // The thread's page is UTF-8 here: the name survives whole.
    EXPECT_STREQ(text.get(), "\xD0\x9F\xD0\xBB\xD1\x91\xD0\xBD\xD0\xBA\xD0\xB0 \xE5\x8D\xB0\xE5\x88\xB7");
    EXPECT_EQ(NarrowRoundTrips(wide), 1);
#endif
}

struct FittingCase {
    const char* label;
    std::u16string wide;
    size_t maxBytes;
    std::string kept;
};
void PrintTo(const FittingCase& c, std::ostream* os) { *os << c.label; }

class NarrowTextFitting : public testing::TestWithParam<FittingCase> {};

TEST_P(NarrowTextFitting, KeepsTheWholeCharactersThatFit) {
    NarrowText text = DupNarrowFitting(GetParam().wide.c_str(), GetParam().maxBytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get()), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPage, NarrowTextFitting,
    testing::Values(FittingCase{"Fits", u"Cyan", 4, "Cyan"}, FittingCase{"RoomToSpare", u"Cyan", 255, "Cyan"},
                    FittingCase{"Cut", u"Magenta", 3, "Mag"}, FittingCase{"NoRoom", u"Cyan", 0, ""},
                    FittingCase{"Empty", u"", 10, ""}),
    [](const testing::TestParamInfo<FittingCase>& info) { return info.param.label; });

#ifndef _WIN32
// The thread's page is UTF-8 here: a character of two, three or four bytes is kept whole or not at all.
INSTANTIATE_TEST_SUITE_P(
    Utf8, NarrowTextFitting,
    testing::Values(FittingCase{"TwoByteKept", u"a\u00e9b", 3, "a\xC3\xA9"},
                    FittingCase{"TwoByteLeftOut", u"a\u00e9b", 2, "a"},
                    FittingCase{"ThreeByteLeftOut", u"\u5370\u5237", 5, "\xE5\x8D\xB0"},
                    FittingCase{"PairKept", u"\U0001F3A8x", 4, "\xF0\x9F\x8E\xA8"},
                    FittingCase{"PairLeftOut", u"\U0001F3A8x", 3, ""}),
    [](const testing::TestParamInfo<FittingCase>& info) { return info.param.label; });
#endif

// Memory running out fails the request as such: it is never taken for text that does not convert.
int32_t GuardedNoMemory(const std::function<bool()>& convert, int nth = 1) {
    FLTCLIPDATA clip;
    int32_t result;
    {
        AllocationFailure fail(nth);
        result = RunGuarded(&clip, kErrWriteOutput, [&](FLTCLIPDATA*) { return convert(); });
    }
    EXPECT_EQ(clip.GetErrorNo(), kErrNoMemory) << nth;
    return result;
}

TEST(NarrowText, FittingGivesNullForNullAndFailsAsNoMemoryWhenMemoryRunsOut) {
    EXPECT_FALSE(DupNarrowFitting(nullptr, 10));
    EXPECT_EQ(GuardedNoMemory([] { return DupNarrowFitting(u"Cyan", 10) != nullptr; }), 0);
}

TEST(NarrowText, NoMemoryFailsAsNoMemoryNotAsAnUnspellableName) {
    EXPECT_EQ(GuardedNoMemory([] { return DupNarrow(u"Cyan") != nullptr; }), 0);
    for (int nth : {1, 2})
        EXPECT_EQ(GuardedNoMemory([] { return NarrowRoundTrips(u"Cyan"); }, nth), 0) << nth;
}

}  // namespace
