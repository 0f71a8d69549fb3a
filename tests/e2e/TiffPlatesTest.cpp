// A TIFF page's plates drawn together, from one pass over the file, are the plates its document
// draws one at a time, byte for byte (the creation date aside), for every way a file stores its
// samples in strips (a tiled page's plates are drawn one at a time either way); their image data
// is the file's ink; and a request that names its plate otherwise than the set's names gets it
// drawn afresh.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <regex>

#include "PlateRequest.h"
#include "Run.h"
#include "TestTiff.h"
#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/page/TiffPage.h"

namespace {

using namespace e2e;

constexpr int32_t kWidth = 37, kHeight = 23;  // not a whole number of 16-pixel tiles either way

// The page as a document that draws a plate at a time, as one without DrawPlates does.
class OneAtATime final : public IOrvaneCmn_Doc {
public:
    explicit OneAtATime(refhost::TiffPage& page) : page_(page) {}
    void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected, ZebUtl::ITaskProgress* progress) override {
        page_.DrawPage(port, page, objectsSelected, progress);
    }

private:
    refhost::TiffPage& page_;
};

// Plate `plate` of `page`, drawn through `doc`, written by the host's EPS filter to `path` as
// the plug-in asks for it; its bytes, the creation date left out.
std::string PlateBytes(const refhost::TiffPage& page, IOrvaneCmn_Doc* doc, int32_t plate, const fs::path& path,
                       const std::u16string& ini) {
    const std::u16string wide = Wide(path);
    pxt::HostClipData clip;
    clip.SetFilterID(kFilterEps);
    DescribePlateRequest(clip, page, plate, plate, ini, doc);
    clip.SetFileName(wide.c_str());
    pxt::BeginRequest();
    EXPECT_EQ(CallPxtLib(pxt::CallbackTable(), PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
    return std::regex_replace(ReadFile(path), std::regex("\n%%CreationDate: [^\n]*\n"), "\n");
}

struct Stored {
    const char* what;
    uint16_t photometric;
    uint16_t samples;
    TiffStorage storage;
    std::vector<int32_t> channels;  // the file's sample each plate prints
};

void PrintTo(const Stored& c, std::ostream* os) { *os << c.what; }

class TiffPlates : public ::testing::TestWithParam<Stored> {
protected:
    TiffPlates() : ini(Wide(folder / "host.ini")) {
        const Stored& c = GetParam();
        EXPECT_TRUE(WriteTestTiff(folder / "page.tif", kWidth, kHeight, 18.0f, c.photometric, c.samples, {}, c.storage));
        std::string why;
        page = refhost::TiffPage::Open((folder / "page.tif").string(), 0, why);
        EXPECT_NE(page, nullptr) << why;
    }

    std::string Plate(IOrvaneCmn_Doc* doc, int32_t plate, const fs::path& path) {
        return PlateBytes(*page, doc, plate, path, ini);
    }

    // Every plate of `doc`, asked for in order as the plug-in asks, into folder `name`.
    std::vector<std::string> Plates(IOrvaneCmn_Doc* doc, const std::string& name) {
        fs::create_directories(folder / name);
        std::vector<std::string> plates;
        for (int32_t plate = 1; plate <= static_cast<int32_t>(page->inks().size()); ++plate)
            plates.push_back(Plate(doc, plate, folder / name / ("page." + std::to_string(plate))));
        return plates;
    }

    Folder folder;
    std::u16string ini;
    refhost::HostFilters filters;
    std::unique_ptr<refhost::TiffPage> page;
};

TEST_P(TiffPlates, DrawnTogetherTheyAreThePlatesDrawnOneAtATime) {
    ASSERT_NE(page, nullptr);
    OneAtATime alone(*page);
    const std::vector<std::string> together = Plates(page.get(), "together"), apart = Plates(&alone, "apart");
    ASSERT_EQ(together.size(), GetParam().channels.size());
    for (size_t i = 0; i < together.size(); ++i) {
        ASSERT_FALSE(together[i].empty());
        EXPECT_TRUE(together[i] == apart[i]) << "plate " << i + 1 << " differs";
    }
    EXPECT_EQ(Entries(folder / "together").size(), together.size()) << "only the plates, nothing else";
}

TEST_P(TiffPlates, TheirImageDataIsTheFilesInk) {
    ASSERT_NE(page, nullptr);
    plat::WritePrivateProfileStringW(u"EPSExport", u"PlateEncoding", u"binary", ini.c_str());
    const Stored& c = GetParam();
    const std::vector<std::string> plates = Plates(page.get(), "binary");
    ASSERT_EQ(plates.size(), c.channels.size());
    for (size_t i = 0; i < plates.size(); ++i) {
        SCOPED_TRACE("plate " + std::to_string(i + 1));
        const size_t at = plates[i].find("\nimage\n");
        ASSERT_NE(at, std::string::npos);
        std::string expected;
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint8_t v = TestTiffSample(x, y, c.channels[i]);
                // Gray 255 - ink; a minimum-is-black file stores 255 - ink.
                expected += static_cast<char>(c.photometric == PHOTOMETRIC_MINISBLACK ? v : 255 - v);
            }
        }
        EXPECT_TRUE(plates[i].compare(at + 7, expected.size(), expected) == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stored, TiffPlates,
    ::testing::Values(
        Stored{"CmykStrips", PHOTOMETRIC_SEPARATED, 4, {}, {0, 1, 2, 3}},
        Stored{"CmykPlanarLzw", PHOTOMETRIC_SEPARATED, 4, TiffStorage{.planar = true, .compression = COMPRESSION_LZW}, {0, 1, 2, 3}},
        Stored{"CmykTiledDeflate", PHOTOMETRIC_SEPARATED, 4, TiffStorage{.tile = 16, .compression = COMPRESSION_ADOBE_DEFLATE}, {0, 1, 2, 3}},
        Stored{"CmykTiledPlanar16Bit", PHOTOMETRIC_SEPARATED, 4, TiffStorage{.bits = 16, .planar = true, .tile = 16}, {0, 1, 2, 3}},
        Stored{"Cmyk16BitStrips", PHOTOMETRIC_SEPARATED, 4, TiffStorage{.bits = 16}, {0, 1, 2, 3}},
        Stored{"CmykAndTwoSpots", PHOTOMETRIC_SEPARATED, 6, TiffStorage{}, {0, 1, 2, 3, 4, 5}},
        Stored{"CmykAlphaAndSpotTiled16Bit", PHOTOMETRIC_SEPARATED, 7,
               TiffStorage{.bits = 16,
                           .tile = 16,
                           .compression = COMPRESSION_ADOBE_DEFLATE,
                           .extraSamples = {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}},
               {0, 1, 2, 3, 5}},
        Stored{"CmykAndAlphaStrips", PHOTOMETRIC_SEPARATED, 5,
               TiffStorage{.extraSamples = {EXTRASAMPLE_UNASSALPHA}}, {0, 1, 2, 3}},
        Stored{"GrayMinIsBlack", PHOTOMETRIC_MINISBLACK, 1, {}, {0}}),
    [](const auto& info) { return std::string(info.param.what); });

// The set's plates wait for requests that name them as the set names its plates; one named
// otherwise, or asked for again, is drawn afresh, and is the same plate.
TEST(TiffPlatesAskedOtherwise, AreDrawnAfresh) {
    Folder folder;
    ASSERT_TRUE(WriteTestTiff(folder / "page.tif", kWidth, kHeight, 18.0f, PHOTOMETRIC_SEPARATED, 4));
    std::string why;
    std::unique_ptr<refhost::TiffPage> page = refhost::TiffPage::Open((folder / "page.tif").string(), 0, why);
    ASSERT_NE(page, nullptr) << why;
    refhost::HostFilters filters;
    const std::u16string ini = Wide(folder / "host.ini");
    auto plate = [&](IOrvaneCmn_Doc* doc, int32_t number, const fs::path& path) {
        return PlateBytes(*page, doc, number, path, ini);
    };
    OneAtATime alone(*page);
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    fs::create_directories(folder / "c");
    const std::string first = plate(page.get(), 1, folder / "a" / "job.1");
    EXPECT_EQ(Entries(folder / "a"), std::vector<std::string>{"job.1"}) << "the others wait unnamed";
    // Another name, another folder: drawn afresh, the same plate as one drawn alone there.
    EXPECT_EQ(plate(page.get(), 2, folder / "b" / "other.2"), plate(&alone, 2, folder / "c" / "other.2"));
    // Plate 1 again: drawn afresh, as it was.
    EXPECT_EQ(plate(page.get(), 1, folder / "a" / "job.1"), first);
    EXPECT_EQ(plate(page.get(), 3, folder / "a" / "job.3"), plate(&alone, 3, folder / "c" / "job.3"));
    EXPECT_EQ(Entries(folder / "a"), (std::vector<std::string>{"job.1", "job.3"}));
}

}  // namespace
