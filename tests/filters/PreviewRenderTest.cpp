// Preview rendering: the child the host's preview filter sees, the call sequence, and clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "FileIo.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "platform/platform.h"
#include "PreviewRender.h"
#include "support/FakeHost.h"

using namespace testing_support;
using ::testing::ElementsAre;

namespace {

// The host's preview record layout, as the plug-in hands it over.
struct Record {
    // A parent's record reaches the child through GetFMInternal, and the tests read all three
    // parts: this integer, the embedded clip data and the ten integers after it.
    int32_t leading;
    FLTCLIPDATA embedded;
    int32_t trailing[10];
};

// A fake host loaded with one page to preview. Its three vectors grow together, one entry per
// filter run, so index 0 is what the child's record held at the first run and index 1 at the
// second.
struct PreviewHost : FakeHost {
    PreviewHost() {
        // 254000 units make one inch: 2159000 / 254000 = 8.5 across and 2794000 / 254000 = 11
        // down. At 72 dpi that gives the 612 x 792 pixels expected of the child.
        RECT rect{0, 2794000, 2159000, 0};  // 8.5 x 11 inches, vertical axis up
        clip.SetClipRect(rect);
        // 0x31 shares no bit with the 0x2004 and 0x4004 expected on the child, so a setting
        // inherited from the parent would show up in the comparison.
        clip.SetAppSettings(0x31);
        clip.SetFromPage(3);
        clip.SetObjectsSelected(1);
        // A made-up address, used only to check that the same pointer arrives at the draw.
        clip.SetAppDocInterface(reinterpret_cast<IOrvaneCmn_Doc*>(static_cast<uintptr_t>(0xD0C0)));
        // Record what the child's preview record holds at each call, before it is released.
        runFilter = [this](FLTCLIPDATA* child) {
            // The child may carry no record. Placeholders are stored then (zeros and -1), which
            // keeps the three vectors the same length and lets leading tell a missing record from
            // one full of zeros.
            const auto* record = static_cast<const Record*>(child->GetFMInternal());
            std::array<int32_t, 10> trailing{};
            if (record != nullptr)
                std::copy(record->trailing, record->trailing + 10, trailing.begin());
            records.push_back(trailing);
            leading.push_back(record != nullptr ? record->leading : -1);
            embeddedWidth.push_back(record != nullptr ? record->embedded.GetWidth() : -1);
            return DefaultRunFilter(child);
        };
    }
    // Reduces the recorded calls to their entry codes, in order, so one matcher can check both the
    // order and that no further call was made.
    std::vector<int32_t> Sequence() const {
        std::vector<int32_t> entries;
        for (const FilterCall& call : calls)
            entries.push_back(call.entry);
        return entries;
    }
    std::vector<std::array<int32_t, 10>> records;
    std::vector<int32_t> leading;
    std::vector<int32_t> embeddedWidth;
};

// One row per HeaderFormat setting. The reported format and the filter are separate expectations,
// because formats 2 and 0 both go through filter 1294.
struct FormatCase {
    const char* name;
    const char16_t* headerFormat;  // null: absent
    int32_t expectedFormat;
    int32_t filter;
    bool raster;  // resolution, depth and marks set
};

class PreviewFormats : public ::testing::TestWithParam<FormatCase> {};

// A successful render runs the filter twice on the same child, with settings 0x2004 and then
// 0x4004, draws the page once in between, and finishes the filter once.
TEST_P(PreviewFormats, ChildSettingsAndCallSequence) {
    PreviewHost host;
    if (GetParam().headerFormat != nullptr)
        host.SetIni(u"EPSExport", u"HeaderFormat", GetParam().headerFormat);
    const std::u16string preview = host.dir.File(u"preview.bin");
    // No row expects -99, so a format that was never written fails the check below.
    int32_t format = -99;
    ASSERT_EQ(RenderPreview(&host.clip, preview.c_str(), &format), 1);
    EXPECT_EQ(format, GetParam().expectedFormat);
    EXPECT_THAT(host.Sequence(), ElementsAre(PXTLIB_RunFilter, PXTLIB_RunFilter, PXTLIB_FinishFilter));
    EXPECT_EQ(ReadFileBytes(preview), host.previewBytes);

    // The child has already been deleted by now, as the count at the end confirms, so these checks
    // read what the host kept from each call and not the child itself.
    const FLTCLIPDATA& first = *host.calls[0].seen;
    const FLTCLIPDATA& second = *host.calls[1].seen;
    EXPECT_EQ(first.GetAppSettings(), 0x2004u);
    EXPECT_EQ(second.GetAppSettings(), 0x4004u);
    EXPECT_EQ(first.GetFilterID(), GetParam().filter);
    EXPECT_EQ(host.calls[0].fileName, preview);
    EXPECT_EQ(first.GetCompression(), 0);
    EXPECT_EQ(first.GetAppSettings2(), 0u);
    EXPECT_EQ(first.GetClipNo(), 1);
    EXPECT_EQ(first.GetNoOfClips(), 1);
    EXPECT_EQ(first.GetWidth(), 612);  // 8.5 inches at 72 dpi
    EXPECT_EQ(first.GetHeight(), 792);
    EXPECT_EQ(first.GetPXTLibCB(), &host.table);
    EXPECT_EQ(first.GetAppIniFile(), host.clip.GetAppIniFile());
    EXPECT_EQ(first.GetVRXCallBack(), host.clip.GetVRXCallBack());
    EXPECT_EQ(std::memcmp(&first.GetClipRect(), &host.clip.GetClipRect(), sizeof(RECT)), 0);

    // Filled from the same seed as the host's children, so a property that still equals this one
    // was left as the child arrived.
    FLTCLIPDATA untouched;
    FakeHost::FillDistinct(untouched, 50000);
    if (GetParam().raster) {
        // Resolution is carried in dots per 1000 metres: 72 / 0.0254 * 1000 = 2834645.67, cut to
        // 2834645. Rounding to nearest would give 2834646 and fail.
        EXPECT_EQ(first.GetXResolution(), 2834645);
        EXPECT_EQ(first.GetYResolution(), 2834645);
        EXPECT_EQ(first.GetBitsPerPixel(), 8);  // HeaderType 3 by default
        EXPECT_EQ(first.GetRImageType(), 5u);
        EXPECT_EQ(first.GetClipReference().kind, 1);
        EXPECT_EQ(first.GetClipReference().index, 0);
        EXPECT_EQ(first.GetClipReference().flags, 0);
        // With no parent record to copy, the child's starts as zeros, and only the integers at
        // index 5 and 7 are set to 1.
        EXPECT_EQ(host.records[0], (std::array<int32_t, 10>{0, 0, 0, 0, 0, 1, 0, 1, 0, 0}));
    } else {
        EXPECT_EQ(first.GetXResolution(), untouched.GetXResolution());
        EXPECT_EQ(first.GetBitsPerPixel(), untouched.GetBitsPerPixel());
        EXPECT_EQ(first.GetRImageType(), untouched.GetRImageType());
        EXPECT_EQ(std::memcmp(&first.GetClipReference(), &untouched.GetClipReference(), sizeof(tagCLIPREFERENCE)), 0);
        EXPECT_EQ(host.records[0], (std::array<int32_t, 10>{}));
    }

    // The draw must use the port found in the child at the second run, while page, selection,
    // document and progress come from the export's own clip data.
    ASSERT_EQ(host.draws.size(), 1u);
    EXPECT_EQ(host.draws[0].port, second.GetUDIPort());
    EXPECT_EQ(host.draws[0].port, reinterpret_cast<void*>(static_cast<uintptr_t>(0x5000)));
    EXPECT_EQ(host.draws[0].page, 3);
    EXPECT_EQ(host.draws[0].objectsSelected, 1);
    EXPECT_EQ(host.draws[0].doc, host.clip.GetAppDocInterface());
    EXPECT_EQ(host.draws[0].progress, &host.hostProgress);
    EXPECT_EQ(host.childrenDeleted, 1);
}

// The first two rows expect the same result because a missing HeaderFormat counts as 1. The last
// shows that 0 is reported back as 0 and still rendered, without raster settings.
INSTANTIATE_TEST_SUITE_P(HeaderFormats, PreviewFormats,
                         ::testing::Values(FormatCase{"Absent", nullptr, 1, 772, true},
                                           FormatCase{"Tiff", u"1", 1, 772, true},
                                           FormatCase{"Metafile", u"2", 2, 1294, false},
                                           FormatCase{"RasterMetafile", u"3", 3, 1293, true},
                                           FormatCase{"Other", u"0", 0, 1294, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// HeaderFormat stays unset here, so each case takes the raster path. Types 1 and 2 both give 4
// bits and types 3 and 4 both give 8; the image type 5 is what separates the members of each pair.
TEST(PreviewRender, HeaderTypeChoosesTheDepth) {
    struct Case {
        const char16_t* type;
        int32_t bits;  // 0: as the child had it
        uint32_t imageType;  // 0: as the child had it
    };
    FLTCLIPDATA untouched;
    FakeHost::FillDistinct(untouched, 50000);
    // Type 7 is outside the known range: depth and image type stay as the child had them, the
    // render still succeeds, and the resolution is still set.
    for (const Case& c : {Case{u"0", 1, 0}, Case{u"1", 4, 5}, Case{u"2", 4, 0}, Case{u"3", 8, 5}, Case{u"4", 8, 0},
                          Case{u"7", 0, 0}}) {
        PreviewHost host;
        host.SetIni(u"EPSExport", u"HeaderType", c.type);
        int32_t format = 0;
        ASSERT_EQ(RenderPreview(&host.clip, host.dir.File(u"p").c_str(), &format), 1);
        const FLTCLIPDATA& child = *host.calls[0].seen;
        EXPECT_EQ(child.GetBitsPerPixel(), c.bits != 0 ? c.bits : untouched.GetBitsPerPixel()) << plat::ToUtf8(c.type);
        EXPECT_EQ(child.GetRImageType(), c.imageType != 0 ? c.imageType : untouched.GetRImageType());
        EXPECT_EQ(child.GetXResolution(), 2834645);
    }
}

TEST(PreviewRender, PixelSizeTruncatesTowardZero) {
    struct Case {
        int32_t right;
        int32_t dpi;
        int32_t width;
    };
    // A product of 381000 is 1.5 pixels: 1, and -1 for -381000, not -2.
    for (const Case& c : {Case{381000, 1, 1}, Case{-381000, 1, -1}, Case{5291, 72, 1}, Case{2159000, 300, 2550}}) {
        PreviewHost host;
        // The height stays at one inch, so only the width varies between cases.
        RECT rect{0, 254000, c.right, 0};
        host.clip.SetClipRect(rect);
        host.SetIni(u"EPSExport", u"Resolution", plat::FromUtf8(std::to_string(c.dpi).c_str()).c_str());
        int32_t format = 0;
        ASSERT_EQ(RenderPreview(&host.clip, host.dir.File(u"p").c_str(), &format), 1);
        EXPECT_EQ(host.calls[0].seen->GetWidth(), c.width) << c.right << " at " << c.dpi;
    }
}

TEST(PreviewRender, SizesBeyondThirtyTwoBitsAreRefusedBeforeTheHostRuns) {
    // A wide page at a high resolution overflows 32-bit arithmetic; the plug-in computes it whole
    // and refuses what the clip data cannot carry.
    PreviewHost host;
    // The width alone, 4000000000 units, is already more than a signed 32-bit integer holds, so
    // even the subtraction right - left needs a wider type.
    RECT rect{-2000000000, 2000000000, 2000000000, -2000000000};
    host.clip.SetClipRect(rect);
    host.SetIni(u"EPSExport", u"Resolution", u"200000");  // 3.1e9 pixels across
    int32_t format = 0;
    EXPECT_EQ(RenderPreview(&host.clip, host.dir.File(u"p").c_str(), &format), 0);
    // The refusal comes after the child was created but before the first filter run, so the child
    // still has to be deleted.
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.childrenDeleted, 1);

    PreviewHost wide;
    RECT fits{0, 2540000, 2540000, 0};  // 10 inches
    wide.clip.SetClipRect(fits);
    // The result fits but the step before it does not: 2540000 * 30000 = 76200000000, which
    // divided by 254000 is 300000. Multiplying in 32 bits would spoil a size that is allowed.
    wide.SetIni(u"EPSExport", u"Resolution", u"30000");  // 30000 dpi: 1.18e9 dots per 1000 m, fits
    EXPECT_EQ(RenderPreview(&wide.clip, wide.dir.File(u"p").c_str(), &format), 1);
    EXPECT_EQ(wide.calls[0].seen->GetXResolution(), 1181102362);
    EXPECT_EQ(wide.calls[0].seen->GetWidth(), 300000);

    PreviewHost fine;
    // The default page is only 510000 x 660000 pixels at this resolution, so the dots per 1000
    // metres alone cause the refusal.
    fine.SetIni(u"EPSExport", u"Resolution", u"60000");  // 2.36e9: does not fit 32 bits
    EXPECT_EQ(RenderPreview(&fine.clip, fine.dir.File(u"p").c_str(), &format), 0);
    EXPECT_TRUE(fine.calls.empty());
}

TEST(PreviewRender, TheParentsRecordIsCopiedThroughTheClipDatasCopy) {
    PreviewHost host;
    // Each trailing value is its index plus one, so a changed slot stands out: in the child, index
    // 5 goes from 6 to 1 and index 7 from 8 to 1, and the rest arrive as they were.
    Record parent{7, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    parent.embedded.SetWidth(4321);
    host.clip.SetFMInternal(&parent);
    int32_t format = 0;
    ASSERT_EQ(RenderPreview(&host.clip, host.dir.File(u"p").c_str(), &format), 1);
    EXPECT_EQ(host.leading[0], 7);
    EXPECT_EQ(host.embeddedWidth[0], 4321);
    EXPECT_EQ(host.records[0], (std::array<int32_t, 10>{1, 2, 3, 4, 5, 1, 7, 1, 9, 10}));
    EXPECT_EQ(parent.trailing[5], 6);  // the parent's own record is left alone
}

// A failure at the first run stops before the page is drawn, one at the second run comes after it.
// Neither is retried or followed by a finish call, and the export's error number stays 0.
TEST(PreviewRender, FailuresReleaseTheChildAndItsRecord) {
    for (int failing : {1, 2}) {
        PreviewHost host;
        host.failRunFilterCall = failing;
        int32_t format = 0;
        EXPECT_EQ(RenderPreview(&host.clip, host.dir.File(u"p").c_str(), &format), 0);
        EXPECT_EQ(host.draws.size(), failing == 1 ? 0u : 1u);
        EXPECT_TRUE(host.CallsOf(PXTLIB_FinishFilter).empty());
        EXPECT_EQ(host.CallsOf(PXTLIB_RunFilter).size(), static_cast<size_t>(failing));
        EXPECT_EQ(host.childrenDeleted, 1);
        EXPECT_EQ(host.clip.GetErrorNo(), 0u);
    }
    // Both runs succeed here and only the finish call reports failure, which must still fail the
    // whole render and delete the child.
    PreviewHost finishing;
    finishing.finishFilterResult = 0;
    int32_t format = 0;
    EXPECT_EQ(RenderPreview(&finishing.clip, finishing.dir.File(u"p").c_str(), &format), 0);
    EXPECT_EQ(finishing.childrenDeleted, 1);
}

TEST(PreviewRender, TheChildNeverSharesTheExportsSettingsRecord) {
    PreviewHost host;
    DcsSettings& settings = host.AttachSettings({1, 0});
    // A host that derives the child as a copy of the export's clip data.
    auto derive = host.table.entries[PXTLIB_CreateChildClipData];
    // Copying the parent also copies its pointer to the settings record. The render has to clear
    // that pointer in the child, or two clip data objects would refer to one record. The function
    // captures nothing and finds the host through FakeHost::current.
    host.table.entries[PXTLIB_CreateChildClipData] = [](FLTCLIPDATA* parent) -> intptr_t {
        auto* child = new RecordingClipData(FakeHost::current);
        child->CopyFrom(parent);
        ++FakeHost::current->childrenCreated;
        return reinterpret_cast<intptr_t>(child);
    };
    int32_t format = 0;
    ASSERT_EQ(RenderPreview(&host.clip, host.dir.File(u"p").c_str(), &format), 1);
    // The pointer is cleared in the child only; the export keeps its own settings for the rest of
    // its work.
    EXPECT_EQ(host.calls[0].seen->GetInternalFilterData(), nullptr);
    EXPECT_EQ(host.clip.GetInternalFilterData(), &settings);
    host.table.entries[PXTLIB_CreateChildClipData] = derive;
}

// The two failures are told apart by the error number: a missing child sets it on the export's
// clip data, while a missing record only returns 0 and leaves it at 0.
TEST(PreviewRender, NoChildClipDataIs26481AndNoRecordForItIsAFailure) {
    PreviewHost host;
    host.childCreationFails = true;
    int32_t format = -1;
    EXPECT_EQ(RenderPreview(&host.clip, host.dir.File(u"p").c_str(), &format), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory);

    PreviewHost noMemory;
    // The path is built before allocations are made to fail, so that its own allocation is not the
    // one hit.
    const std::u16string preview = noMemory.dir.File(u"p");
    int32_t result;
    {
        // The inner scope ends the induced failure before the checks, which may allocate
        // themselves.
        AllocationFailure fail(1);
        result = RenderPreview(&noMemory.clip, preview.c_str(), &format);
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(noMemory.calls.empty());
    EXPECT_EQ(noMemory.childrenDeleted, 1);
    EXPECT_EQ(noMemory.clip.GetErrorNo(), 0u);
}

}  // namespace
