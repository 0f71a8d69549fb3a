// Plate export: naming, the child clip data the host's EPS filter sees, and its clean-up.
#include <gmock/gmock.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "FileIo.h"
#include "FilterResult.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "PlateExport.h"
#include "PlatePath.h"
#include "platform/platform.h"
#include "support/CaseName.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

// The plate's own name, and the host's EPS filter writing the plate there.
PlatePath NameAndExport(FLTCLIPDATA* clip, int32_t plate) {
    PlatePath path = PlateFileName(clip, plate);
    if (!path || ExportPlateToFile(clip, plate, path.get()) == 0)
        return nullptr;
    return path;
}

struct NamingCase {
    std::u16string output;
    int32_t plate;
    std::u16string expected;
};

// The output as ASCII (others as '?') and the plate: what a case's name is made of.
void PrintTo(const NamingCase& c, std::ostream* os) {
    for (const char16_t unit : c.output)
        *os << (unit < 0x80 ? static_cast<char>(unit) : '?');
    *os << " plate " << c.plate;
}

class PlateNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(PlateNaming, ReplacesTheExtensionWithThePlateNumber) {
    FakeHost host;
    host.runFilter = [](FLTCLIPDATA*) { return 1; };  // name only, write nothing
    host.clip.SetFileName(GetParam().output.c_str());
    PlatePath path = NameAndExport(&host.clip, GetParam().plate);
    ASSERT_TRUE(path);
    EXPECT_EQ(std::u16string(path.get()), GetParam().expected);
    ASSERT_EQ(host.CallsOf(PXTLIB_RunFilter).size(), 1u);
    EXPECT_EQ(host.CallsOf(PXTLIB_RunFilter)[0]->fileName, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlateNaming,
    ::testing::Values(NamingCase{u"D:\\jobs\\poster.eps", 1, u"D:\\jobs\\poster.1"},
                      NamingCase{u"D:\\jobs\\poster.eps", 3, u"D:\\jobs\\poster.3"},
                      NamingCase{u"D:\\jobs\\poster.eps", 12, u"D:\\jobs\\poster.12"},
                      NamingCase{u"D:\\jobs\\poster", 3, u"D:\\jobs\\poster.3"},
                      NamingCase{u"poster.eps", 1, u"poster.1"},
                      NamingCase{u"D:\\a.b\\c.d.eps", 7, u"D:\\a.b\\c.d.7"},
                      NamingCase{u"/home/ann/jobs/poster.eps", 2, u"/home/ann/jobs/poster.2"},
                      NamingCase{u"/home/ann/a.b/poster", 10, u"/home/ann/a.b/poster.10"}),
                         testing_support::PrintedCaseName());

TEST(PlateExport, PathsThatDoNotFitAreRefusedBeforeTheHostIsAsked) {
    FakeHost host;
    host.runFilter = [](FLTCLIPDATA*) { return 1; };
    // 252 + "x.1" + separators: the plate path needs more than 259 characters.
    const std::u16string longFolder = u"D:\\" + std::u16string(250, u'f') + u"\\";
    const std::u16string cases[] = {longFolder + u"poster.eps", u"D:\\" + std::u16string(300, u'n') + u".eps"};
    for (const std::u16string& output : cases) {
        host.clip.SetErrorNo(0);
        host.clip.SetFileName(output.c_str());
        EXPECT_FALSE(NameAndExport(&host.clip, 1));
        EXPECT_EQ(host.clip.GetErrorNo(), kErrPathTooLong);
    }
    EXPECT_EQ(host.childrenCreated, 0);

    // 259 characters still fit.
    const std::u16string fits = u"D:\\" + std::u16string(252, u'f') + u".eps";  // plate path: 3 + 252 + ".1"
    host.clip.SetFileName(fits.c_str());
    PlatePath path = NameAndExport(&host.clip, 1);
    ASSERT_TRUE(path);
    EXPECT_EQ(std::u16string(path.get()).size(), 257u);
}

TEST(PlateExport, NoMemoryForThePathSets26481) {
    FakeHost host;
    AllocationFailure fail(1);
    EXPECT_EQ(RunGuarded(&host.clip, kErrWriteOutput,
                         [](FLTCLIPDATA* clip) { return static_cast<bool>(NameAndExport(clip, 1)); }),
              0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory);
    EXPECT_EQ(host.childrenCreated, 0);
}

// The properties copied from the parent, those reset to zero, and those set for the one plate.
#define COPIED(X)                                                                                          \
    X(PlayToPortFn) X(PlayToPortExFn) X(PlayToPortExData) X(DrawPageFn) X(DrawPageExFn) X(ObjectsSelected)   \
    X(AppSettings) X(AppSettings2) X(Width) X(Height) X(ActualBitsPerPixel) X(XResolution) X(YResolution)    \
    X(Compression) X(InternalType) X(ClipRect) X(ErrorNo) X(ClrUsed) X(FileSize) X(ExtraFilterData)          \
    X(AppKey) X(CompressionRatio) X(BuildStamp) X(PxtFileVersion) X(PxtFileLocalID) X(ClipReference)         \
    X(VRXCallBack) X(HwndParent) X(AppDocInterface) X(ClientAppName) X(LogPageRect) X(AppIniFile)            \
    X(PXTLibCB) X(ThumbnailBPP) X(DialogData) X(Rdisplay) X(DuotoneData) X(AdditionalDll) X(FilterBlackBox)  \
    X(RImageType) X(TileInfo) X(TaskProgress) X(AppMFCStateFn) X(ResampleFn) X(AppAutoSenseFn) X(Hooks)      \
    X(HookSet) X(VectorMask) X(FilterColorContext) X(NotLoadBitmap) X(EPSFacingPagesLogPageRect)
#define RESET(X)                                                                                           \
    X(FileName1) X(FileData) X(MemoryFileHandle) X(MemoryFile) X(SecondaryMemoryFile) X(UDIPort)             \
    X(UDIInterface) X(ErrorMsg) X(RGBPalette) X(InternalFilterData) X(CompressionType) X(FilterDescription)  \
    X(KeyWords) X(Notes) X(AppPaletteHandle) X(AppPalette) X(UDIImage) X(RIMG) X(FileHandle) X(FMInternal)

TEST(PlateExport, ChildCopiesResetsAndSetsExactlyTheRightProperties) {
    FakeHost host;
    host.ScrambleOtherProperties();
    host.epsFilterGivesHandle = false;  // the child's handle stays as the plug-in left it
    PlatePath path = NameAndExport(&host.clip, 3);
    ASSERT_TRUE(path);
    ASSERT_EQ(host.CallsOf(PXTLIB_RunFilter).size(), 1u);
    const FLTCLIPDATA& seen = *host.CallsOf(PXTLIB_RunFilter)[0]->seen;

    // What the child would hold had the plug-in touched nothing: the host's own starting values.
    FLTCLIPDATA untouched;
    FakeHost::FillDistinct(untouched, 50000);
    FLTCLIPDATA expected;
    expected.CopyFrom(&untouched);
    int copied = 0, reset = 0;
#define EXPECT_COPY(N) expected.Set##N(host.clip.Get##N()), ++copied;
#define EXPECT_RESET(N) expected.Set##N({}), ++reset;
    COPIED(EXPECT_COPY)
    RESET(EXPECT_RESET)
#undef EXPECT_COPY
#undef EXPECT_RESET
    EXPECT_EQ(copied, 51);  // with FileName, overwritten by the plate path, 52
    EXPECT_EQ(reset, 20);
    expected.SetFromPage(3);
    expected.SetToPage(3);
    expected.SetFileName(path.get());
    expected.SetFilterID(1289);
    expected.SetBitsPerPixel(8);
    EXPECT_THAT(DifferingProperties(seen, expected), ::testing::IsEmpty());
    // Every copied property really differs between parent and the host's new child, so a copy
    // left out would show above.
    EXPECT_THAT(DifferingProperties(untouched, host.clip), ::testing::SizeIs(::testing::Ge(71u)));
}

TEST(PlateExport, SuccessClosesTheChildsHandleAndDeletesTheChild) {
    FakeHost host;
    PlatePath path = NameAndExport(&host.clip, 1);
    ASSERT_TRUE(path);
    ASSERT_EQ(host.handlesGiven.size(), 1u);
    EXPECT_FALSE(HandleIsOpen(host.handlesGiven[0]));
    EXPECT_EQ(host.childrenCreated, 1);
    EXPECT_EQ(host.childrenDeleted, 1);
    // Cleared once closed: a host whose child closes its own handle must not close it twice.
    EXPECT_THAT(host.handlesAtDeletion, ::testing::ElementsAre(nullptr));
    EXPECT_EQ(ReadFileBytes(path.get()), FakeHost::PlateBytes(1));
}

TEST(PlateExport, FailureDeletesTheChildLeavesItsHandleAndCarriesTheHostsErrorNumber) {
    // The host's reason reaches the parent, so that the host can say why; with none of its own the
    // parent keeps the number it had.
    for (const uint32_t hostError : {12345u, 0u}) {
        FakeHost host;
        host.clip.SetErrorNo(77);
        HANDLE handle = nullptr;
        host.runFilter = [&](FLTCLIPDATA* child) {
            handle = plat::CreateFileForWriteW(host.dir.File(u"left-open").c_str());
            child->SetFileHandle(handle);
            if (hostError != 0)
                child->SetErrorNo(hostError);
            return 0;
        };
        EXPECT_FALSE(NameAndExport(&host.clip, 2));
        EXPECT_EQ(host.childrenCreated, 1);
        EXPECT_EQ(host.childrenDeleted, 1);
        EXPECT_TRUE(HandleIsOpen(handle));
        plat::CloseHandle(handle);
        EXPECT_EQ(host.clip.GetErrorNo(), hostError != 0 ? hostError : 77u);
    }
}

TEST(PlateExport, NoChildClipDataRefusesThePlate) {
    FakeHost host;
    host.childCreationFails = true;
    EXPECT_FALSE(NameAndExport(&host.clip, 1));
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory);
    EXPECT_TRUE(host.calls.empty());
}

TEST(PlateExport, NonAsciiFoldersGetPlateFilesUnderTheRightNames) {
    FakeHost host;
    for (const std::u16string folder : {u"Плёнка", u"印刷用データ"}) {
        const std::u16string dir = host.dir.File(folder);
        std::filesystem::create_directory(std::filesystem::path(dir));
        const std::u16string output = dir + plat::kPathSeparator + u"плакат.eps";
        host.clip.SetFileName(output.c_str());
        PlatePath path = NameAndExport(&host.clip, 2);
        ASSERT_TRUE(path);
        EXPECT_EQ(std::u16string(path.get()), dir + plat::kPathSeparator + u"плакат.2");
        EXPECT_THAT(ListFolder(dir), ::testing::ElementsAre(u"плакат.2"));
        EXPECT_EQ(ReadFileBytes(path.get()), FakeHost::PlateBytes(2));
    }
}

}  // namespace
