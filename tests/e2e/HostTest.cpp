// The stand-in host's own pieces, driven through the framework as the plug-in drives them: child
// clip data, the filters' call protocols, the progress bar, the image data encoding and the
// composite's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "PlateRequest.h"
#include "Run.h"
#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/ZebUtl/TerminalProgress.h"
#include "refhost/filters/ImageData.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/page/SamplePage.h"

namespace {

using namespace e2e;

// A request for the sample page as dcs-export makes it, with the host's filters installed.
class HostRequest : public ::testing::Test {
protected:
    // The body can use page, filters and clip because members are built before it runs. The
    // request describes plate 1 of the page, and tests that need something else overwrite single
    // clip properties afterwards.
    HostRequest() : ini(Wide(folder / "host.ini")) {
        pxt::BeginRequest();
        DescribePlateRequest(clip, page, 1, 1, ini, &page);
    }
    // Goes through the callback table instead of calling the host directly, so the dispatch is
    // tested too. The meaning of the result depends on the entry: 1 or 0 from the filter entries,
    // a pointer to be cast back from PXTLIB_CreateChildClipData.
    intptr_t Call(int32_t entry, FLTCLIPDATA* c) { return CallPxtLib(pxt::CallbackTable(), entry, c); }
    // Writes to the ini file named in the request. Settings stay there until overwritten, so a
    // test that loops over cases must set each key it varies in every round.
    void SetIni(const char16_t* key, const char16_t* value) {
        plat::WritePrivateProfileStringW(u"EPSExport", key, value, ini.c_str());
    }

    // Declaration order matters here: ini is initialised from a path inside folder, so folder must
    // come first. It is also destroyed last, after the objects that work with its files.
    Folder folder;
    std::u16string ini;
    refhost::SamplePage page{30};  // 120 x 90 pixels
    refhost::HostFilters filters;
    pxt::HostClipData clip;
};

#define EVERY_PROPERTY(X) FLTCLIPDATA_SCALARS(X) FLTCLIPDATA_RECORDS(X)

TEST_F(HostRequest, ChildClipDataIsACopyOfItsParent) {
    // Values are set on the parent first, so that equality below means more than two freshly made
    // objects having the same defaults.
    clip.SetErrorNo(7);
    clip.SetFilterID(801);
    tagCLIPREFERENCE reference{3, 4, 5, nullptr};
    clip.SetClipReference(reference);
    // The entry returns the child as an integer. The unique_ptr takes ownership, so the test
    // deletes the child even when an assertion returns early.
    std::unique_ptr<FLTCLIPDATA> child(reinterpret_cast<FLTCLIPDATA*>(Call(PXTLIB_CreateChildClipData, &clip)));
    ASSERT_NE(child, nullptr);
    ASSERT_NE(child.get(), &clip);
// Records are compared as raw bytes, padding included, which needs getters that return references.
// Scalars are compared by value. Expanding the property lists means that a property added to them
// is checked here without further work.
#define SAME(T, N) EXPECT_EQ(std::memcmp(&child->Get##N(), &clip.Get##N(), sizeof(T)), 0) << #N;
#define SAME_SCALAR(T, N) EXPECT_TRUE(child->Get##N() == clip.Get##N()) << #N;
    FLTCLIPDATA_SCALARS(SAME_SCALAR)
    FLTCLIPDATA_RECORDS(SAME)
#undef SAME
#undef SAME_SCALAR
}

TEST_F(HostRequest, UnknownFilterFailsWithAReason) {
    // No other test here uses this number as a filter. The failure has to name the number it was
    // given, so that the reason can be traced to the request.
    clip.SetFilterID(1300);
    EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0);
    EXPECT_NE(pxt::FilterError().find("1300"), std::string::npos) << pxt::FilterError();
}

// The preview protocol: a port on the first call, the page drawn into it, the file on the second.
TEST_F(HostRequest, TiffPreviewIsWrittenOnTheSecondCallAfterThePageWasDrawn) {
    // The gray image type gives the asked depth; the page's own (inherited) type keeps its colours.
    struct Case {
        // Both rounds ask for 8 bits through SetBitsPerPixel. Type 5 gives 8 bits in the file,
        // while type 0 gives 24, so the depth asked for is not always the depth written.
        uint32_t imageType;
        int32_t bitsWritten;
    };
    for (const Case c : {Case{5, 8}, Case{0, 24}}) {
        SCOPED_TRACE(c.imageType);
        // A new request each round, because the check at the end expects exactly one written file,
        // not the sum of the rounds.
        pxt::BeginRequest();
        const std::u16string path = Wide(folder / "preview.tif");
        // The file of the previous round would otherwise make the check that nothing has been
        // written yet fail.
        fs::remove(folder / "preview.tif");
        clip.SetFilterID(772);
        clip.SetFileName(path.c_str());
        clip.SetWidth(60);
        clip.SetHeight(45);
        clip.SetBitsPerPixel(8);
        clip.SetRImageType(c.imageType);
        // This value goes with the call that leaves a port in the clip, and 0x4004 below with the
        // call that writes the file. The same clip carries the port from one to the other.
        clip.SetAppSettings(0x2004);
        ASSERT_EQ(Call(PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
        ASSERT_NE(clip.GetUDIPort(), nullptr);
        clip.SetAppSettings(0x4004);
        // A refused call must leave the port in place: the drawing below goes into that same port,
        // and the same call is then repeated with success.
        EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0) << "the page was not drawn yet";
        EXPECT_FALSE(fs::exists(folder / "preview.tif"));

        // Plays the part of the host's caller: the page is drawn through the function and the
        // document interface that the request itself carries.
        clip.GetDrawPageFn()(clip.GetUDIPort(), 1, 0, clip.GetAppDocInterface(), nullptr);
        ASSERT_EQ(Call(PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
        EXPECT_EQ(Call(PXTLIB_FinishFilter, &clip), 1);
        // Finishing clears the port. Without this the next round could pass its port check with
        // the pointer left over from this one.
        EXPECT_EQ(clip.GetUDIPort(), nullptr);
        const std::string tiff = ReadFile(folder / "preview.tif");
        // A TIFF header takes 8 bytes, and "II" at its start marks little-endian byte order.
        ASSERT_GE(tiff.size(), 8u);
        EXPECT_EQ(tiff.substr(0, 2), "II");
        const auto written = pxt::WrittenFiles();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].width, 60);
        EXPECT_EQ(written[0].bitsPerPixel, c.bitsWritten);
    }
}

TEST_F(HostRequest, TiffFilterRefusesDepthsItCannotWrite) {
    const std::u16string path = Wide(folder / "preview.tif");
    clip.SetFilterID(772);
    clip.SetFileName(path.c_str());
    clip.SetAppSettings(0x2004);
    // 24 is refused as a requested depth even though the preview test gets a 24-bit file: there
    // the request says 8 and the image type decides.
    for (int32_t bits : {0, 2, 24}) {
        clip.SetBitsPerPixel(bits);
        EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0) << bits;
    }
    // A refusal must not leave a port behind, since the caller would take it as an invitation to
    // draw.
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
    // Plate pages count from 1 and inks from 0, so page 2 is compared with ink 1 below. From and
    // to are equal because a plate request covers a single page.
    clip.SetFromPage(2);
    clip.SetToPage(2);
    ASSERT_EQ(Call(PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
    // The file must be closed and its handle gone from the clip before the test reads the file
    // back.
    EXPECT_EQ(clip.GetFileHandle(), nullptr);
    const std::string bytes = ReadFile(path);
    // The binary header is 30 bytes long. The length of the PostScript is stored at byte 8, the
    // position of the TIFF at byte 20 and its length at byte 24, each as a little-endian 32-bit
    // number.
    ASSERT_GE(bytes.size(), 30u);
    ASSERT_EQ(bytes.substr(0, 4), "\xC5\xD0\xD3\xC6");
    const uint32_t psLength = Le32(bytes, 8), tiffAt = Le32(bytes, 20), tiffLength = Le32(bytes, 24);
    EXPECT_EQ(bytes.substr(30, 23), "%!PS-Adobe-3.0 EPSF-3.0");
    // The parts lie without gaps: header, PostScript, then TIFF up to the last byte. The sum below
    // is made in 64 bits so that a bad length cannot wrap around and match by accident.
    EXPECT_EQ(tiffAt, 30 + psLength);
    EXPECT_EQ(uint64_t{tiffAt} + tiffLength, bytes.size());
    EXPECT_EQ(bytes.substr(tiffAt, 2), "II");

    std::string error;
    // Rendered at 30, the same resolution the sample page was built with, so the result has the
    // page's 120 x 90 pixels and can be compared pixel by pixel.
    const Gray rendered = RenderEps(path, 30, folder.path(), error);
    ASSERT_TRUE(error.empty()) << error;
    Gray expected{120, 90, 1, std::vector<uint8_t>(120 * 90)};
    for (int32_t y = 0; y < 90; ++y) {
        // InkRow gives coverage, where 255 is full ink, while the rendered gray has 0 for black.
        // Hence the inversion: coverage 255 becomes gray 0, coverage 0 becomes paper at 255.
        page.InkRow(1, y, 120, 90, &expected.pixels[static_cast<size_t>(y) * 120]);
        for (int32_t x = 0; x < 120; ++x)
            expected.pixels[static_cast<size_t>(y) * 120 + x] = static_cast<uint8_t>(255 - expected.at(x, y));
    }
    EXPECT_EQ(FirstDifference(rendered, expected, 1), "");
}

// The plate's pixels, as the page draws them, in the gray an EPS plate shows: full ink black.
Gray ExpectedPlate(const refhost::SamplePage& page, size_t ink) {
    // The ink index is zero-based, so a caller that wrote plate page 3 passes 2.
    const int32_t width = page.widthPixels(), height = page.heightPixels();
    Gray expected{width, height, 1, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = &expected.pixels[static_cast<size_t>(y) * width];
        page.InkRow(ink, y, width, height, row);
        for (int32_t x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(255 - row[x]);
    }
    return expected;
}

// Every plate encoding renders as the page's ink, says in its comments whether it is 8-bit, and
// counts its 8-bit data exactly, so that a reader of the comments can step over it.
TEST_F(HostRequest, EpsPlateOfEveryEncodingRendersAndCountsItsData) {
    // One setting and what the PostScript must then say. An empty setting has the same
    // expectations as ASCII85, which makes it the default, and the mixed-case names show that case
    // does not matter.
    struct Case {
        const char16_t* setting;
        const char* documentData;
        const char* source;  // the image's data source
        bool binaryHeader;
    };
    const Case cases[] = {
        {u"", "Clean7Bit", "currentfile /ASCII85Decode filter", false},
        {u"ASCII85", "Clean7Bit", "currentfile /ASCII85Decode filter", false},
        {u"hex", "Clean7Bit", "currentfile /ASCIIHexDecode filter", false},
        {u"binary", "Binary", "currentfile >>", false},
        {u"rle", "Binary", "currentfile /RunLengthDecode filter", false},
        {u"binary", "Binary", "currentfile >>", true},
        {u"Rle", "Binary", "currentfile /RunLengthDecode filter", true},
    };
    const fs::path path = folder / "plate.3";
    const std::u16string wide = Wide(path);
    clip.SetFilterID(1289);
    clip.SetFileName(wide.c_str());
    clip.SetFromPage(3);
    clip.SetToPage(3);
    SetIni(u"Resolution", u"15");
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.setting) + (c.binaryHeader ? " with a binary header" : ""));
        // Both keys are written in every round, since the ini file still holds the values of the
        // round before.
        SetIni(u"PlateEncoding", c.setting);
        SetIni(u"IncludeHeader", c.binaryHeader ? u"1" : u"0");
        pxt::BeginRequest();
        ASSERT_EQ(Call(PXTLIB_RunFilter, &clip), 1) << pxt::FilterError();
        std::string bytes = ReadFile(path);
        // With a binary header the PostScript starts at byte 30. Cutting it out lets the checks
        // below use the same offsets for both kinds of file.
        if (c.binaryHeader) {
            ASSERT_EQ(bytes.substr(0, 4), "\xC5\xD0\xD3\xC6");
            bytes = bytes.substr(30, Le32(bytes, 8));
        }
        EXPECT_NE(bytes.find(std::string("\n%%DocumentData: ") + c.documentData + "\n"), std::string::npos);
        EXPECT_NE(bytes.find(c.source), std::string::npos);
        const size_t begin = bytes.find("\n%%BeginData: ");
        if (std::string(c.documentData) == "Binary") {
            ASSERT_NE(begin, std::string::npos);
            // The count is a field of ten characters, followed by the 14 characters of " Binary
            // Bytes" and its line end. With countAt at 100 the digits take bytes 100 to 109,
            // dataAt is 124, and the text compared below has 124 - 100 - 10 = 14 characters.
            const size_t countAt = begin + std::strlen("\n%%BeginData: ");
            const size_t dataAt = bytes.find('\n', countAt) + 1;
            const long long count = std::stoll(bytes.substr(countAt));
            EXPECT_EQ(bytes.substr(countAt + 10, dataAt - countAt - 10), " Binary Bytes\n");
            EXPECT_EQ(bytes.compare(dataAt, 6, "image\n"), 0) << "the count starts with the image line";
            // Must come before the compare below, which throws when its start lies beyond the end
            // of the string.
            ASSERT_LE(dataAt + static_cast<size_t>(count), bytes.size());
            EXPECT_EQ(bytes.compare(dataAt + static_cast<size_t>(count), 10, "%%EndData\n"), 0)
                << "the count ends where %%EndData begins";
        } else {
            EXPECT_EQ(begin, std::string::npos) << "text data needs no byte count";
        }
        std::string error;
        // Rendered from the file on disk, not from the trimmed bytes, so the binary header is part
        // of what the renderer has to cope with.
        const Gray rendered = RenderEps(path, 30, folder.path(), error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(FirstDifference(rendered, ExpectedPlate(page, 2), 1), "");
    }
}

TEST_F(HostRequest, EpsPlateWithAnUnknownEncodingIsRefusedWithTheNames) {
    const fs::path path = folder / "plate.1";
    const std::u16string wide = Wide(path);
    clip.SetFilterID(1289);
    clip.SetFileName(wide.c_str());
    SetIni(u"PlateEncoding", u"zip");
    EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0);
    EXPECT_NE(pxt::FilterError().find("PlateEncoding is 'zip', which is not ascii85, hex, binary, rle or jpeg"),
              std::string::npos)
        << pxt::FilterError();
    // The refusal leaves no empty or partial file behind, which a later step could mistake for a
    // plate.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(HostRequest, EpsPlateRequestsOutsideThePageAreRefused) {
    const std::u16string wide = Wide(folder / "plate.x");
    clip.SetFilterID(1289);
    clip.SetFileName(wide.c_str());
    // The cases in turn: the composite at a wrong depth, a range from the composite into the
    // plates, a page beyond the last plate, a range of two plates, and a plate at the two depths
    // that are not 8.
    struct Case {
        int32_t from, to, bits;
    };
    // Page 0 is the composite, at 8 (gray) or 32 (CMYK) bits only.
    for (const Case c : {Case{0, 0, 24}, Case{0, 1, 8}, Case{7, 7, 8}, Case{1, 2, 8}, Case{1, 1, 24}, Case{1, 1, 32}}) {
        pxt::BeginRequest();
        clip.SetFromPage(c.from);
        clip.SetToPage(c.to);
        clip.SetBitsPerPixel(c.bits);
        EXPECT_EQ(Call(PXTLIB_RunFilter, &clip), 0) << c.from << " " << c.to << " " << c.bits;
        EXPECT_FALSE(pxt::FilterError().empty());
        // One path serves all the cases, so a file made by any of them would also show up in the
        // rounds that follow.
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
        // The tilde begins the end marker "~>", and nothing after it is data.
        if (c == '~')
            break;
        if (c == ' ' || c == '\n')
            continue;
        // A "z" stands for a whole group of four zero bytes, so it bypasses the digit count. It is
        // expected between groups, where value and count are both 0.
        if (c == 'z') {
            out.append(4, '\0');
            continue;
        }
        value = value * 85 + static_cast<uint32_t>(c - '!');
        // Five base-85 digits make one 32-bit number, which is given out with its highest byte
        // first.
        if (++count == 5) {
            for (int s = 24; s >= 0; s -= 8)
                out += static_cast<char>(value >> s);
            value = 0;
            count = 0;
        }
    }
    // A last group of n digits holds n - 1 bytes. The missing digits are filled with 84, the
    // highest, because the cut-off digits had rounded the number down. The byte "A" is encoded as
    // "5l": filled with 84s it gives 1090685999, whose top byte is 65 again, while zeros would
    // give 1090071875 and the byte 64.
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
    // Lengths 0 to 4 cover nothing, each partial group and one full group. 9 leaves a single byte
    // after two groups, and 5000 gives enough text for many lines.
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
        const auto encoder = refhost::MakeImageDataEncoder(refhost::PlateEncoding::Ascii85, stream);
        // Fed in uneven pieces, as strips of rows arrive.
        for (size_t at = 0; at < length; at += 13)
            encoder->Put(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min<size_t>(13, length - at));
        // Finish has to come before Close: it writes the incomplete last group and the end marker,
        // which are still missing after the last Put.
        encoder->Finish();
        ASSERT_TRUE(stream.Close());
        const std::string text = ReadFile(folder / "a85");
        SCOPED_TRACE(length);
        EXPECT_EQ(Ascii85Decode(text), data);
        EXPECT_EQ(text.substr(text.size() - 3), "~>\n");
        size_t start = 0, lines = 0;
        // Steps from line end to line end. The text ends with one, so no piece of it is left
        // unchecked.
        for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
            ++lines;
            // 75 characters of data at most, plus the two of the end marker, which may follow on a
            // full line.
            EXPECT_LE(end - start, 77u);
            EXPECT_NE(text[start], '%') << "line " << lines;
        }
    }
}

// The ASCII85 encoding byte by byte, as plainly as it can be said: the bytes a faster encoder
// must give for the same input.
std::string ReferenceAscii85(const std::string& data) {
    std::string out;
    int column = 0;
    // The line is broken before a character that no longer fits, not after the last one that did.
    // So data that ends exactly at column 75 gets no empty line, and the end marker is never torn
    // apart. The blank put before a "%" counts towards the line's length.
    auto emit = [&](char c) {
        if (column >= 75) {
            out += '\n';
            column = 0;
        }
        if (column == 0 && c == '%') {
            out += ' ';
            ++column;
        }
        out += c;
        ++column;
    };
    for (size_t at = 0; at < data.size(); at += 4) {
        // From 1 to 4. Bytes missing from the last group count as zeros on the low end of the
        // number.
        const size_t used = std::min<size_t>(4, data.size() - at);
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = value << 8 | (i < used ? static_cast<uint8_t>(data[at + i]) : 0u);
        // Only a full group may be shortened. Three zero bytes at the end must be written as
        // "!!!!", or the decoder would return four.
        if (used == 4 && value == 0) {
            emit('z');
            continue;
        }
        char digits[5];
        // The remainders come out lowest digit first, so the array is filled from the back.
        for (int i = 4; i >= 0; --i, value /= 85)
            digits[i] = static_cast<char>('!' + value % 85);
        // One digit more than there are bytes: five for a full group, two for a single byte.
        for (size_t i = 0; i <= used; ++i)
            emit(digits[i]);
    }
    return out + "~>\n";
}

// Encodes `data` handed over in pieces of the given sizes (cycled), as strips of rows arrive.
std::string Encode(refhost::PlateEncoding encoding, const std::string& data, const std::vector<size_t>& pieces,
                   const refhost::ImageShape& shape = {}) {
    Folder folder;
    refhost::OutputStream stream;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string. The same holds for the Close below.
    EXPECT_TRUE(stream.Create(Wide(folder / "data")));
    const auto encoder = refhost::MakeImageDataEncoder(encoding, stream, shape);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Sizes in `pieces` must not be 0, or the loop would not advance, and the list must not be
    // empty. Empty data skips the loop, so the result is what Finish alone writes.
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
        encoder->Put(bytes + at, n);
        at += n;
    }
    encoder->Finish();
    EXPECT_TRUE(stream.Close()) << stream.error();
    return ReadFile(folder / "data");
}

// Random bytes with what the encodings treat specially: zero groups, groups whose first digit
// is "%" (0x05 leads to it), and runs of equal bytes of every length around 128.
std::string Awkward(std::mt19937& random, size_t length) {
    std::string data(length, '\0');
    for (size_t at = 0; at < length;) {
        // Each stretch has 1 to 300 bytes, cut to what is left, so its kind can change at any
        // offset, also inside an encoder's group of four.
        const size_t n = std::min<size_t>(random() % 300 + 1, length - at);
        switch (random() % 4) {
        case 0: data.replace(at, n, n, static_cast<char>(random())); break;  // a run
        // Nothing to do, as the string was filled with zeros when it was made.
        case 1: break;                                                      // zeros
        case 2:
            for (size_t i = 0; i + 4 <= n; i += 4)
                data.replace(at + i, 4, "\x05\x00\x00\x00", 4);
            break;
        default:
            for (size_t i = 0; i < n; ++i)
                data[at + i] = static_cast<char>(random());
        }
        at += n;
    }
    return data;
}

TEST(Ascii85, GivesTheReferenceBytesForAnyInputInAnyPieces) {
    // Known groups first: the reference itself must be right.
    const struct {
        // Covers empty input, a partial last group ("Man sure." is 9 bytes: 5 + 5 + 2 digits), the
        // "z" short form, its absence for three zeros, and the largest group value.
        std::string data, text;
    } known[] = {
        {"", "~>\n"},
        {"Man sure.", "9jqo^F*2M7/c~>\n"},
        {std::string(4, '\0'), "z~>\n"},
        {std::string(3, '\0'), "!!!!~>\n"},
        {"\xFF\xFF\xFF\xFF", "s8W-!~>\n"},
    };
    for (const auto& k : known) {
        EXPECT_EQ(ReferenceAscii85(k.data), k.text);
        // One byte at a time, so every group has to be put together across calls.
        EXPECT_EQ(Encode(refhost::PlateEncoding::Ascii85, k.data, {1}), k.text);
    }
    std::mt19937 random(4085);
    for (int round = 0; round < 200; ++round) {
        const std::string data = Awkward(random, random() % 20000);
        // The added 1 keeps each size above 0. Small and large sizes alternate, so that a group
        // left open by a short piece is completed by a long one.
        const std::vector<size_t> pieces{random() % 9 + 1, random() % 5000 + 1, random() % 3 + 1};
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(data.size()) + " bytes");
        ASSERT_EQ(Encode(refhost::PlateEncoding::Ascii85, data, pieces), ReferenceAscii85(data));
    }
}

std::string HexDecode(const std::string& text) {
    std::string out;
    // The first digit of a pair while waiting for the second, or -1 between pairs.
    int high = -1;
    for (char c : text) {
        if (c == '>')
            break;
        if (c == '\n' || c == ' ')
            continue;
        // Upper-case digits are not accepted: "A" gives -22 and fails the check below. The encoder
        // is expected to write lower case.
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10;
        EXPECT_TRUE(v >= 0 && v < 16) << "not a hex digit: " << c;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    // A PostScript interpreter would complete an odd digit with a zero. Here it counts as a
    // failure, because the encoder has whole bytes to write.
    EXPECT_EQ(high, -1) << "an odd number of digits";
    return out;
}

// Decodes RunLength data; `ended` says whether the end-of-data byte came last.
std::string RunLengthDecode(const std::string& data, bool& ended) {
    std::string out;
    ended = false;
    for (size_t at = 0; at < data.size();) {
        // Values 0 to 127 announce that many plus one literal bytes, 129 to 255 announce 257 minus
        // the value copies of the next byte: 129 gives 128 copies, 255 gives 2. 128 ends the data.
        const auto length = static_cast<uint8_t>(data[at++]);
        if (length == 128) {
            // False when bytes follow the end marker, and it stays false when the data runs out
            // without a marker.
            ended = at == data.size();
            break;
        }
        if (length < 128) {
            // substr stops at the end of the data, so a truncated literal comes out short and
            // fails the caller's comparison instead of throwing.
            out += data.substr(at, size_t{length} + 1u);
            at += size_t{length} + 1u;
        } else if (at < data.size()) {
            out.append(257u - length, data[at++]);
        }
    }
    return out;
}

std::string Decode(refhost::PlateEncoding encoding, const std::string& encoded) {
    bool ended = true;
    switch (encoding) {
    case refhost::PlateEncoding::Ascii85: return Ascii85Decode(encoded);
    case refhost::PlateEncoding::Hex: return HexDecode(encoded);
    case refhost::PlateEncoding::Binary: return encoded;
    case refhost::PlateEncoding::RunLength: {
        const std::string out = RunLengthDecode(encoded, ended);
        EXPECT_TRUE(ended) << "no end-of-data byte at the end";
        return out;
    }
    // Fails the test instead of returning quietly, in case JPEG is added to the exact round trips.
    case refhost::PlateEncoding::Jpeg: ADD_FAILURE() << "JPEG is not exact; its plates are rendered back instead"; break;
    }
    return "";
}

// Every encoding gives back what went in, whatever the pieces; the text encodings keep to their
// line lengths and end in their markers.
TEST(ImageData, EveryEncodingRoundTrips) {
    struct Case {
        refhost::PlateEncoding encoding;
        size_t longestLine;  // 0: not text
        const char* end;
    };
    const Case cases[] = {
        {refhost::PlateEncoding::Ascii85, 77, "~>\n"},
        {refhost::PlateEncoding::Hex, 66, ">\n"},
        {refhost::PlateEncoding::Binary, 0, ""},
        {refhost::PlateEncoding::RunLength, 0, "\x80"},
    };
    std::mt19937 random(1289);
    for (const Case& c : cases) {
        SCOPED_TRACE(refhost::InfoOf(c.encoding).name);
        // 127, 128 and 129 lie around the longest literal or run that one RunLength length byte
        // can describe.
        for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{127}, size_t{128}, size_t{129}, size_t{70000},
                              size_t{200000}}) {
            SCOPED_TRACE(length);
            const std::string data = Awkward(random, length);
            const std::string encoded = Encode(c.encoding, data, {random() % 700 + 1, 1, 3});
            EXPECT_EQ(Decode(c.encoding, encoded), data);
            // Guards the subtraction below, which would wrap around if the output were shorter
            // than its end marker.
            ASSERT_GE(encoded.size(), std::strlen(c.end));
            EXPECT_EQ(encoded.substr(encoded.size() - std::strlen(c.end)), c.end);
            if (c.longestLine == 0)
                continue;
            size_t start = 0;
            for (size_t end = encoded.find('\n'); end != std::string::npos;
                 start = end + 1, end = encoded.find('\n', start))
                ASSERT_LE(end - start, c.longestLine) << "line at byte " << start;
        }
    }
}

// RunLength data of a plate's usual content, flat tints and paper, is a fraction of its size, and
// noise grows by no more than one byte in 128.
TEST(ImageData, RunLengthShrinksFlatAreasAndBarelyGrowsNoise) {
    std::mt19937 random(7);
    std::string noise(128 * 1000, '\0');
    for (char& b : noise)
        b = static_cast<char>(random());
    const std::string flat = std::string(5000, '\0') + std::string(5000, '\xFF') + std::string(5000, 'A');
    // 128000 bytes of noise need at worst one length byte for every 128, which is 1000, and one
    // byte for the end of data.
    EXPECT_LE(Encode(refhost::PlateEncoding::RunLength, noise, {noise.size()}).size(), noise.size() + 1000 + 1);
    // Each area of 5000 equal bytes takes 40 runs of at most 128 (5000 / 128 is just over 39) at
    // two bytes a run. Three areas and the end byte make 241 bytes from 15000.
    EXPECT_LE(Encode(refhost::PlateEncoding::RunLength, flat, {flat.size()}).size(), 3 * 2 * 40 + 1);
}

// What the host counts on before it writes a plate (a page beyond 2 GiB is refused up front):
// no encoding writes more than EncodedBytesAtMost says, for the data each encodes worst.
TEST(ImageData, NoEncodingWritesMoreThanItsBound) {
    std::mt19937 random(2147);
    std::string literals;  // a byte, then a run of three: a literal of one before every run
    for (int i = 0; i < 3000; ++i)
        literals += std::string(1, static_cast<char>(i)) + std::string(3, static_cast<char>(i + 128));
    std::string percents;  // groups whose first digit is "%": a blank before many lines
    for (int i = 0; i < 3000; ++i)
        percents.append("\x05\x01\x02\x03", 4);
    const std::string inputs[] = {Awkward(random, 12000), literals, percents, std::string(12001, '\x7f')};
    // Every input has at least 12000 bytes, so even the widest row fits once and no case is empty.
    const int64_t widths[] = {1, 3, 129, 12000};
    for (refhost::PlateEncoding encoding : {refhost::PlateEncoding::Ascii85, refhost::PlateEncoding::Hex,
                                            refhost::PlateEncoding::Binary, refhost::PlateEncoding::RunLength}) {
        for (const std::string& data : inputs) {
            for (int64_t width : widths) {
                // The bound is stated for whole rows, so the rest is cut off: 12001 bytes in rows
                // of 129 leave 93 rows, 11997 bytes.
                const std::string rows = data.substr(0, data.size() / width * width);
                SCOPED_TRACE(std::string(refhost::InfoOf(encoding).name) + ", rows of " + std::to_string(width));
                EXPECT_LE(static_cast<int64_t>(Encode(encoding, rows, {static_cast<size_t>(width)}).size()),
                          refhost::EncodedBytesAtMost(encoding, width, static_cast<int64_t>(rows.size()) / width));
            }
        }
    }
}

// JPEG takes whole rows however they arrive, gray or CMYK, and even noise at the highest quality
// stays within what the host counts on.
TEST(ImageData, JpegTakesRowsInAnyPiecesWithinItsBound) {
    std::mt19937 random(90);
    for (int32_t components : {1, 4}) {
        for (int32_t width : {1, 37, 300}) {
            SCOPED_TRACE(std::to_string(components) + " samples, " + std::to_string(width) + " wide");
            // JPEG works in blocks of 8 x 8. Neither 23 rows nor any of the widths is a multiple
            // of 8, so the last blocks are always incomplete.
            const int32_t height = 23;
            std::string noise(static_cast<size_t>(width * components * height), '\0');
            for (char& b : noise)
                b = static_cast<char>(random());
            const refhost::ImageShape shape{width, height, components, 100};
            // Handing over one full row per call gives the output against which the uneven pieces
            // are compared.
            const std::string whole =
                Encode(refhost::PlateEncoding::Jpeg, noise, {static_cast<size_t>(width * components)}, shape);
            EXPECT_EQ(Encode(refhost::PlateEncoding::Jpeg, noise, {1, 3, 700}, shape), whole);
            ASSERT_GE(whole.size(), 4u);
            // A JPEG stream opens with the start-of-image marker FF D8 and closes with the
            // end-of-image marker FF D9.
            EXPECT_EQ(whole.substr(0, 2), "\xFF\xD8");
            EXPECT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
            // The bound takes bytes per row and the number of rows but no quality, so it has to
            // hold for the highest one, used here.
            EXPECT_LE(static_cast<int64_t>(whole.size()),
                      refhost::EncodedBytesAtMost(refhost::PlateEncoding::Jpeg, width * components, height));
        }
    }
}

TEST(ImageData, EncodingsAreNamedInAnyCase) {
    const struct {
        const char* name;
        bool known;
        refhost::PlateEncoding encoding;
    } cases[] = {
        {"ascii85", true, refhost::PlateEncoding::Ascii85}, {"ASCII85", true, refhost::PlateEncoding::Ascii85},
        {"Hex", true, refhost::PlateEncoding::Hex},         {"binary", true, refhost::PlateEncoding::Binary},
        {"RLE", true, refhost::PlateEncoding::RunLength},   {"JPEG", true, refhost::PlateEncoding::Jpeg},
        {"", false, refhost::PlateEncoding::Ascii85},
        {"ascii", false, refhost::PlateEncoding::Ascii85},  {"rle ", false, refhost::PlateEncoding::Ascii85},
    };
    for (const auto& c : cases) {
        // Preset to the value expected for unknown names. An empty name is refused here, so the
        // ASCII85 that the EPS filter uses for an empty setting is not this function's doing.
        // Neither is a blank trimmed: "rle " stays unknown.
        refhost::PlateEncoding encoding = refhost::PlateEncoding::Ascii85;
        EXPECT_EQ(refhost::ParsePlateEncoding(c.name, encoding), c.known) << c.name;
        EXPECT_EQ(encoding, c.encoding) << c.name;
    }
}

// The composite's colour as it was first computed, in double precision for every pixel: the
// bytes the table-driven conversion must give for the same coverage.
void ReferenceComposite(const std::vector<refhost::Ink>& inks, const double* coverage, bool cmyk, uint8_t* out) {
    // The share of each component left free of ink. Every ink multiplies it by 1 minus coverage
    // times strength, so the order of the inks has no bearing on the idea, and strengths outside 0
    // to 255 are clamped first.
    double clear[4] = {1.0, 1.0, 1.0, 1.0};
    for (size_t i = 0; i < inks.size(); ++i) {
        const int32_t comps[4] = {inks[i].c, inks[i].m, inks[i].y, inks[i].k};
        for (int c = 0; c < 4; ++c)
            clear[c] *= 1.0 - coverage[i] * std::clamp(comps[c] / 255.0, 0.0, 1.0);
    }
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    // CMYK gives the covered share, RGB the free share dimmed by black. With cyan and black both
    // at half coverage, the free shares are 0.5: CMYK has cyan 127.5, rounded to 128, while red is
    // 0.5 * 0.5 * 255 = 63.75, rounded to 64.
    for (int c = 0; c < (cmyk ? 4 : 3); ++c)
        out[c] = byte(cmyk ? 1.0 - clear[c] : clear[c] * clear[3]);
}

struct InkSet {
    const char* what;
    std::vector<refhost::Ink> inks;
};

std::vector<InkSet> CompositeInkSets() {
    std::vector<InkSet> sets{
        {"process inks", {{u"Cyan", 255, 0, 0, 0}, {u"Magenta", 0, 255, 0, 0}, {u"Yellow", 0, 0, 255, 0}, {u"Black", 0, 0, 0, 255}}},
        {"a gray page", {{u"Black", 0, 0, 0, 255}}},
        {"the sample page", refhost::SamplePage(1).inks()},
        // Components beyond the scale count as their nearest end; near-empty and near-full ones
        // give factors close to 1 and to 0.
        {"odd components",
         {{u"Cyan", 255, 0, 0, 0}, {u"A", 300, -5, 128, 1}, {u"B", 254, 255, 1, 0}, {u"C", 1, 1, 1, 1},
          {u"D", 200, 100, 50, 25}}},
    };
    // Many spot inks over one component each: long products.
    std::mt19937 random(1289);
    // Each ink gets random values from 0 to 255 in all four components, so every channel is a
    // product of eight factors. The fixed seed gives the same inks in each run.
    InkSet many{"eight spot inks", {}};
    for (int i = 0; i < 8; ++i)
        many.inks.push_back({u"S", static_cast<int32_t>(random() % 256), static_cast<int32_t>(random() % 256),
                             static_cast<int32_t>(random() % 256), static_cast<int32_t>(random() % 256)});
    sets.push_back(many);
    return sets;
}

// Where two conversions of the same pixels part, or "" when they agree.
std::string FirstDifferentPixel(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, size_t bytes) {
    // `want` must be at least as long as `got`. The index is split by the bytes per pixel: byte 10
    // at 4 bytes is pixel 2, component 2.
    for (size_t at = 0; at < got.size(); ++at)
        if (got[at] != want[at])
            return "pixel " + std::to_string(at / bytes) + " component " + std::to_string(at % bytes) + ": " +
                   std::to_string(got[at]) + ", not " + std::to_string(want[at]);
    return "";
}

// Every level of every pair of inks (the others at random levels), through a column map that
// reads the rows backwards, as a page narrower than its file is read; and coverage of any real
// value for the pages that draw their inks from geometry.
TEST(CompositeColours, GiveTheBytesOfTheFirstConversionForEveryLevel) {
    // One pixel for each level of the first ink, so a single row covers all of them against one
    // level of the second.
    constexpr size_t kWidth = 256;
    std::vector<uint32_t> columns(kWidth);
    for (size_t x = 0; x < kWidth; ++x)
        columns[x] = static_cast<uint32_t>(kWidth - 1 - x);
    std::mt19937 random(772);
    for (const InkSet& set : CompositeInkSets()) {
        const size_t n = set.inks.size();
        // Built once for each ink set and used for both RGB and CMYK, so neither conversion may
        // disturb what the other relies on.
        const refhost::CompositeColours colours(set.inks);
        for (const bool cmyk : {false, true}) {
            SCOPED_TRACE(std::string(set.what) + (cmyk ? ", CMYK" : ", RGB"));
            const size_t bytes = cmyk ? 4 : 3;
            const auto content = cmyk ? pxt::PortContent::CompositeCmyk : pxt::PortContent::CompositeRgb;
            std::vector<std::vector<uint8_t>> rows(n, std::vector<uint8_t>(kWidth));
            // These pointers look into `rows`, whose vectors are refilled in place below and must
            // not be resized.
            std::vector<const uint8_t*> inks(n);
            for (size_t i = 0; i < n; ++i)
                inks[i] = rows[i].data();
            std::vector<uint8_t> got(kWidth * bytes), want(kWidth * bytes);
            std::vector<double> coverage(n);
            for (size_t first = 0; first < n; ++first) {
                // With a single ink, second equals first and the loop runs once. The ink then
                // takes its level from x, and `level` changes nothing. Otherwise each pair comes
                // up once.
                for (size_t second = n == 1 ? first : first + 1; second < n; ++second) {
                    for (size_t level = 0; level < 256; ++level) {
                        for (size_t i = 0; i < n; ++i)
                            for (size_t x = 0; x < kWidth; ++x)
                                rows[i][x] = static_cast<uint8_t>(i == first ? x : i == second ? level : random());
                        colours.Row(inks.data(), columns.data(), kWidth, content, got.data());
                        for (size_t x = 0; x < kWidth; ++x) {
                            // Reads through the same column map as Row does, so pixel x of both
                            // results stems from the same place in the rows.
                            for (size_t i = 0; i < n; ++i)
                                coverage[i] = rows[i][columns[x]] * (1.0 / 255.0);
                            ReferenceComposite(set.inks, coverage.data(), cmyk, want.data() + bytes * x);
                        }
                        ASSERT_EQ(FirstDifferentPixel(got, want, bytes), "")
                            << "inks " << first << " and " << second << ", level " << level;
                    }
                }
            }
            std::uniform_real_distribution<double> share(0.0, 1.0);
            for (int pixel = 0; pixel < 100000; ++pixel) {
                // Rotates between three kinds of coverage: exact 8-bit levels, any real number
                // from 0 to 1, and the ends 0 and 1 alone.
                for (size_t i = 0; i < n; ++i)
                    coverage[i] = pixel % 3 == 0 ? (random() % 256) * (1.0 / 255.0) : pixel % 3 == 1 ? share(random) : random() % 2;
                colours.Pixel(coverage.data(), content, got.data());
                ReferenceComposite(set.inks, coverage.data(), cmyk, want.data());
                // Both buffers still have the size of a full row, so just the first pixel is
                // compared.
                ASSERT_EQ(FirstDifferentPixel({got.begin(), got.begin() + bytes}, {want.begin(), want.begin() + bytes}, bytes), "")
                    << "pixel " << pixel;
            }
        }
    }
}

TEST(TerminalProgress, DrawsABarOnATerminalOnly) {
    for (bool draw : {true, false}) {
        Folder folder;
        // Opened as binary, so that the control characters checked below reach the file unchanged.
        FILE* out = plat::OpenFileW(Wide(folder / "bar").c_str(), u"wb");
        ASSERT_NE(out, nullptr);
        {
            // The inner scope destroys the manager before the file is closed, because it holds the
            // FILE pointer.
            ZebUtl::TerminalProgressMgr manager(out, draw);
            ZebUtl::ITaskProgress* task = manager.BeginTask(u"Plate 2 of 6");
            EXPECT_EQ(manager.GetActiveProgress(), task);
            task->ReportProgress(50, 0);
            // Beyond the scale on purpose; the bar must show 100%.
            task->ReportProgress(150, 0);
            manager.EndTask(task);
        }
        std::fclose(out);
        const std::string text = ReadFile(folder / "bar");
        if (!draw) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_NE(text.find("Plate 2 of 6 ["), std::string::npos) << text;
        // Half the bar filled at 50%.
        const size_t half = text.find("] 50%");
        ASSERT_NE(half, std::string::npos) << text;
        // Searches backwards from the closing bracket for the nearest "[", because earlier output
        // may contain others. With "[" at 15 and "]" at 36 this takes the 20 characters from 16
        // on.
        const std::string bar = text.substr(text.rfind('[', half) + 1, half - text.rfind('[', half) - 1);
        EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), static_cast<long>(bar.size() / 2)) << bar;
        EXPECT_NE(text.find("] 100%"), std::string::npos) << "a percent above 100 shows as 100";
        // Return to the line's start, then the escape sequence that erases to its end: four bytes,
        // and nothing after them.
        EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
    }
}

}  // namespace
