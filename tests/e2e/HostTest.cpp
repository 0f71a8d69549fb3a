// The stand-in host's own pieces, driven through the framework as the plug-in drives them: child
// clip data, the filters' call protocols, the progress bar and the image data encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Run.h"
#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/ZebUtl/TerminalProgress.h"
#include "refhost/filters/Ascii85.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/page/SamplePage.h"

namespace {

using namespace e2e;

std::u16string Wide(const fs::path& path) { return plat::FromUtf8(path.string().c_str()); }

// A request for the sample page as dcs-export makes it, with the host's filters installed.
class HostRequest : public ::testing::Test {
protected:
    HostRequest() : ini(Wide(folder / "host.ini")) {
        pxt::BeginRequest();
        clip.SetTotalPages(static_cast<int32_t>(page.inks().size()));
        clip.SetFromPage(1);
        clip.SetToPage(1);
        clip.SetWidth(page.widthPixels());
        clip.SetHeight(page.heightPixels());
        clip.SetXResolution(page.resolution());
        clip.SetYResolution(page.resolution());
        clip.SetBitsPerPixel(8);
        clip.SetClipRect(page.clipRect());
        clip.SetAppIniFile(ini.c_str());
        clip.SetPXTLibCB(pxt::CallbackTable());
        clip.SetDrawPageFn(pxt::DrawPageFunction());
        clip.SetAppDocInterface(&page);
    }
    intptr_t Call(int32_t entry, FLTCLIPDATA* c) { return CallPxtLib(pxt::CallbackTable(), entry, c); }
    void SetIni(const char16_t* key, const char16_t* value) {
        plat::WritePrivateProfileStringW(u"EPSExport", key, value, ini.c_str());
    }

    Folder folder;
    std::u16string ini;
    refhost::SamplePage page{30};  // 120 x 90 pixels
    refhost::HostFilters filters;
    pxt::HostClipData clip;
};

#define EVERY_PROPERTY(X) FLTCLIPDATA_SCALARS(X) FLTCLIPDATA_RECORDS(X)

TEST_F(HostRequest, ChildClipDataIsACopyOfItsParent) {
    clip.SetErrorNo(7);
    clip.SetFilterID(801);
    tagCLIPREFERENCE reference{3, 4, 5, nullptr};
    clip.SetClipReference(reference);
    std::unique_ptr<FLTCLIPDATA> child(reinterpret_cast<FLTCLIPDATA*>(Call(PXTLIB_CreateChildClipData, &clip)));
    ASSERT_NE(child, nullptr);
    ASSERT_NE(child.get(), &clip);
#define SAME(T, N) EXPECT_EQ(std::memcmp(&child->Get##N(), &clip.Get##N(), sizeof(T)), 0) << #N;
#define SAME_SCALAR(T, N) EXPECT_TRUE(child->Get##N() == clip.Get##N()) << #N;
    FLTCLIPDATA_SCALARS(SAME_SCALAR)
    FLTCLIPDATA_RECORDS(SAME)
#undef SAME
#undef SAME_SCALAR
}

TEST_F(HostRequest, UnknownFilterFailsWithAReason) {
    clip.SetFilterID(1300);
    EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0);
    EXPECT_NE(pxt::FilterError().find("1300"), std::string::npos) << pxt::FilterError();
}

// The preview protocol: a port on the first call, the page drawn into it, the file on the second.
TEST_F(HostRequest, TiffPreviewIsWrittenOnTheSecondCallAfterThePageWasDrawn) {
    const std::u16string path = Wide(folder / "preview.tif");
    clip.SetFilterID(772);
    clip.SetFileName(path.c_str());
    clip.SetWidth(60);
    clip.SetHeight(45);
    clip.SetAppSettings(0x2004);
    ASSERT_EQ(Call(PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
    ASSERT_NE(clip.GetUDIPort(), nullptr);
    clip.SetAppSettings(0x4004);
    EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0) << "the page was not drawn yet";
    EXPECT_FALSE(fs::exists(folder / "preview.tif"));

    clip.GetDrawPageFn()(clip.GetUDIPort(), 1, 0, clip.GetAppDocInterface(), nullptr);
    ASSERT_EQ(Call(PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
    EXPECT_EQ(Call(PXTLIB_FinishFilter, &clip), 1);
    EXPECT_EQ(clip.GetUDIPort(), nullptr);
    const std::string tiff = ReadFile(folder / "preview.tif");
    ASSERT_GE(tiff.size(), 8u);
    EXPECT_EQ(tiff.substr(0, 2), "II");
    const auto written = pxt::WrittenFiles();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].width, 60);
    EXPECT_EQ(written[0].bitsPerPixel, 8);
}

TEST_F(HostRequest, TiffFilterRefusesDepthsItCannotWrite) {
    const std::u16string path = Wide(folder / "preview.tif");
    clip.SetFilterID(772);
    clip.SetFileName(path.c_str());
    clip.SetAppSettings(0x2004);
    for (int32_t bits : {0, 2, 24}) {
        clip.SetBitsPerPixel(bits);
        EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0) << bits;
    }
    EXPECT_EQ(clip.GetUDIPort(), nullptr);
}

// Plates are never given a binary header by the DCS filter, which turns "IncludeHeader" off for
// them; asked for one directly, the EPS filter writes a DOS EPS file with the plate's preview.
TEST_F(HostRequest, EpsPlateWithIncludeHeaderIsADosEpsFileThatRenders) {
    SetIni(u"IncludeHeader", u"1");
    SetIni(u"Resolution", u"15");
    SetIni(u"HeaderType", u"0");
    const fs::path path = folder / "plate.2";
    const std::u16string wide = Wide(path);
    clip.SetFilterID(1289);
    clip.SetFileName(wide.c_str());
    clip.SetFromPage(2);
    clip.SetToPage(2);
    ASSERT_EQ(Call(PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
    EXPECT_EQ(clip.GetFileHandle(), nullptr);
    const std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 30u);
    ASSERT_EQ(bytes.substr(0, 4), "\xC5\xD0\xD3\xC6");
    const uint32_t psLength = Le32(bytes, 8), tiffAt = Le32(bytes, 20), tiffLength = Le32(bytes, 24);
    EXPECT_EQ(bytes.substr(30, 23), "%!PS-Adobe-3.0 EPSF-3.0");
    EXPECT_EQ(tiffAt, 30 + psLength);
    EXPECT_EQ(uint64_t{tiffAt} + tiffLength, bytes.size());
    EXPECT_EQ(bytes.substr(tiffAt, 2), "II");

    std::string error;
    const Gray rendered = RenderEps(path, 30, folder.path(), error);
    ASSERT_TRUE(error.empty()) << error;
    Gray expected{120, 90, 1, std::vector<uint8_t>(120 * 90)};
    for (int32_t y = 0; y < 90; ++y) {
        page.InkRow(1, y, 120, 90, &expected.pixels[static_cast<size_t>(y) * 120]);
        for (int32_t x = 0; x < 120; ++x)
            expected.pixels[static_cast<size_t>(y) * 120 + x] = static_cast<uint8_t>(255 - expected.at(x, y));
    }
    EXPECT_EQ(FirstDifference(rendered, expected, 1), "");
}

TEST_F(HostRequest, EpsPlateRequestsOutsideThePageAreRefused) {
    const std::u16string wide = Wide(folder / "plate.x");
    clip.SetFilterID(1289);
    clip.SetFileName(wide.c_str());
    struct Case {
        int32_t from, to, bits;
    };
    for (const Case c : {Case{0, 0, 8}, Case{7, 7, 8}, Case{1, 2, 8}, Case{1, 1, 24}}) {
        pxt::BeginRequest();
        clip.SetFromPage(c.from);
        clip.SetToPage(c.to);
        clip.SetBitsPerPixel(c.bits);
        EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0) << c.from << " " << c.to << " " << c.bits;
        EXPECT_FALSE(pxt::FilterError().empty());
        EXPECT_FALSE(fs::exists(folder / "plate.x"));
    }
}

// Decodes ASCII85 as a PostScript interpreter does: blanks and line ends skipped, "z" for zeros.
std::string Ascii85Decode(const std::string& text) {
    std::string out;
    uint32_t value = 0;
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '~')
            break;
        if (c == ' ' || c == '\n')
            continue;
        if (c == 'z') {
            out.append(4, '\0');
            continue;
        }
        value = value * 85 + static_cast<uint32_t>(c - '!');
        if (++count == 5) {
            for (int s = 24; s >= 0; s -= 8)
                out += static_cast<char>(value >> s);
            value = 0;
            count = 0;
        }
    }
    if (count > 0) {
        const int kept = count - 1;
        for (; count < 5; ++count)
            value = value * 85 + 84;
        for (int s = 24, k = 0; k < kept; s -= 8, ++k)
            out += static_cast<char>(value >> s);
    }
    return out;
}

TEST(Ascii85, RoundTripsAndNoLineReadsAsAComment) {
    std::mt19937 random(85);
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{9}, size_t{5000}}) {
        std::string data(length, '\0');
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<char>(i % 7 == 0 ? 0 : random());
        // Groups whose first digit is "%" (byte 0x05 leads to it), so that lines start with one.
        if (length == 5000)
            for (size_t i = 0; i + 4 <= length; i += 8)
                data.replace(i, 4, "\x05\x00\x00\x00", 4);
        Folder folder;
        refhost::OutputStream stream;
        ASSERT_TRUE(stream.Create(Wide(folder / "a85")));
        refhost::Ascii85Encoder encoder(stream);
        // Fed in uneven pieces, as strips of rows arrive.
        for (size_t at = 0; at < length; at += 13)
            encoder.Put(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min<size_t>(13, length - at));
        encoder.Finish();
        ASSERT_TRUE(stream.Close());
        const std::string text = ReadFile(folder / "a85");
        SCOPED_TRACE(length);
        EXPECT_EQ(Ascii85Decode(text), data);
        EXPECT_EQ(text.substr(text.size() - 3), "~>\n");
        size_t start = 0, lines = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
            ++lines;
            EXPECT_LE(end - start, 77u);
            EXPECT_NE(text[start], '%') << "line " << lines;
        }
    }
}

TEST(TerminalProgress, DrawsABarOnATerminalOnly) {
    for (bool draw : {true, false}) {
        Folder folder;
        FILE* out = plat::OpenFileW(Wide(folder / "bar").c_str(), u"wb");
        ASSERT_NE(out, nullptr);
        {
            ZebUtl::TerminalProgressMgr manager(out, draw);
            ZebUtl::ITaskProgress* task = manager.BeginTask(u"Plate 2 of 6");
            EXPECT_EQ(manager.GetActiveProgress(), task);
            task->ReportProgress(50, 0);
            task->ReportProgress(150, 0);
            manager.EndTask(task);
        }
        std::fclose(out);
        const std::string text = ReadFile(folder / "bar");
        if (!draw) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_NE(text.find("Plate 2 of 6"), std::string::npos);
        EXPECT_NE(text.find("[###############...............] 50%"), std::string::npos) << text;
        EXPECT_NE(text.find("] 100%"), std::string::npos) << "a percent above 100 shows as 100";
        EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
    }
}

}  // namespace
