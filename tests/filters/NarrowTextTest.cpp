// Narrow text: sized by the conversion itself, whole in every code page the system can name.
#include <gtest/gtest.h>

#include <cstring>

#include "DcsFilter.h"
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

TEST(NarrowText, NoMemoryGivesNullAndIsNotTakenForAnUnspellableName) {
    {
        AllocationFailure fail(1);
        EXPECT_FALSE(DupNarrow(u"Cyan"));
    }
    for (int nth : {1, 2}) {
        AllocationFailure fail(nth);
        EXPECT_EQ(NarrowRoundTrips(u"Cyan"), -1) << nth;
    }
}

}  // namespace
