// The stand-in host's own pieces, driven through the framework as the plug-in drives them: child
// clip data, the output file behind WriteHook, the filters' call protocols, the progress bar and
// the image data encoding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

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

// The output file as WriteHook fills it: a temporary file beside the target while the bytes
// arrive, put in place whole by Commit, and nothing but that temporary file removed otherwise.
class OutputFileTest : public HostRequest {
protected:
    void Write(const std::string& bytes) {
        pxt::HookSet().WriteHook(&clip, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()), 100);
    }
    // The entries of the folder that are not the ones the test made.
    std::vector<std::string> Extra(const std::vector<std::string>& made) {
        std::vector<std::string> extra;
        for (const std::string& name : Entries(folder.path()))
            if (std::find(made.begin(), made.end(), name) == made.end())
                extra.push_back(name);
        return extra;
    }
};

TEST_F(OutputFileTest, TargetHoldsThePreviousFileUntilTheWholeOutputIsCommitted) {
    const fs::path path = folder / "out.eps";
    {
        pxt::OutputFile output(Wide(path).c_str(), &clip);
        Write("abc");
        EXPECT_FALSE(fs::exists(path)) << "the target appears only when committed";
        EXPECT_EQ(Extra({}).size(), 1u) << "one temporary file beside it";
        EXPECT_EQ(output.bytes(), 3);
    }
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{}) << "an output never committed leaves nothing";

    WriteFile(path, "previous");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        bool commit;
    };
    for (const Case& c : {Case{"never committed", {"abc"}, false}, Case{"nothing arrived", {}, true},
                          Case{"a negative count", {"ab", ""}, true}}) {
        SCOPED_TRACE(c.what);
        pxt::OutputFile output(Wide(path).c_str(), &clip);
        for (const std::string& chunk : c.chunks) {
            if (chunk.empty())
                pxt::HookSet().WriteHook(&clip, nullptr, -1, 100);
            else
                Write(chunk);
        }
        if (c.commit) {
            EXPECT_FALSE(output.Commit());
            EXPECT_FALSE(output.error().empty());
        }
        output.Discard();
        EXPECT_EQ(ReadFile(path), "previous");
        EXPECT_EQ(Extra({"out.eps"}), std::vector<std::string>{});
    }
    {
        pxt::OutputFile output(Wide(path).c_str(), &clip);
        Write("new ");
        Write("bytes");
        EXPECT_EQ(ReadFile(path), "previous");
        EXPECT_TRUE(output.Commit()) << output.error();
    }
    EXPECT_EQ(ReadFile(path), "new bytes");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "the new file keeps the permissions of the one it replaced";
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"out.eps"});
    EXPECT_EQ(pxt::HookSet().WriteHook(&clip, reinterpret_cast<const uint8_t*>("x"), 1, 0), 0) << "no output attached";
}

TEST_F(OutputFileTest, SymbolicLinkStaysAndTheFileItPointsAtIsReplaced) {
    fs::create_directories(folder / "jobs");
    WriteFile(folder / "jobs" / "real.eps", "previous");
    fs::create_symlink("jobs/real.eps", folder / "link.eps");
    fs::create_symlink("link.eps", folder / "link-to-link.eps");
    fs::create_symlink("jobs/new.eps", folder / "dangling.eps");
    fs::create_symlink("loop-b.eps", folder / "loop-a.eps");
    fs::create_symlink("loop-a.eps", folder / "loop-b.eps");
    struct Case {
        const char* link;
        const char* file;  // the file the bytes must reach, in the folder
    };
    for (const Case& c : {Case{"link.eps", "jobs/real.eps"}, Case{"link-to-link.eps", "jobs/real.eps"},
                          Case{"dangling.eps", "jobs/new.eps"}}) {
        SCOPED_TRACE(c.link);
        pxt::OutputFile output(Wide(folder / c.link).c_str(), &clip);
        Write(c.link);
        ASSERT_TRUE(output.Commit()) << output.error();
        EXPECT_TRUE(fs::is_symlink(folder / c.link));
        EXPECT_EQ(ReadFile(folder / c.file), c.link);
    }
    EXPECT_EQ(Entries(folder / "jobs"), (std::vector<std::string>{"new.eps", "real.eps"}));
    pxt::OutputFile loop(Wide(folder / "loop-a.eps").c_str(), &clip);
    Write("x");
    EXPECT_FALSE(loop.Commit());
    EXPECT_NE(loop.error().find("symbolic links"), std::string::npos) << loop.error();
    EXPECT_TRUE(fs::is_symlink(folder / "loop-a.eps"));
}

TEST_F(OutputFileTest, FolderOrMissingFolderFailsAndLeavesItAlone) {
    fs::create_directories(folder / "a-folder.eps");
    for (const char* name : {"a-folder.eps", "missing/out.eps"}) {
        SCOPED_TRACE(name);
        pxt::OutputFile output(Wide(folder / name).c_str(), &clip);
        Write("abc");
        EXPECT_FALSE(output.Commit());
        EXPECT_NE(output.error().find("cannot create"), std::string::npos) << output.error();
    }
    EXPECT_TRUE(fs::is_directory(folder / "a-folder.eps"));
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"a-folder.eps"});
    EXPECT_EQ(Entries(folder / "a-folder.eps"), std::vector<std::string>{});
}

// A FIFO is written straight through, and stays whether the output succeeds or fails.
TEST_F(OutputFileTest, FifoIsWrittenStraightThroughAndNeverRemoved) {
    const fs::path fifo = folder / "pipe.eps";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "discarded");
        std::string received;
        std::thread reader([&] { received = ReadFile(fifo); });
        {
            pxt::OutputFile output(Wide(fifo).c_str(), &clip);
            Write("through ");
            Write("the pipe");
            if (commit) {
                EXPECT_TRUE(output.Commit()) << output.error();
            }
        }
        reader.join();
        EXPECT_EQ(received, "through the pipe");
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"pipe.eps"});
    }
}

// A temporary file left by a run that was killed is swept by the next output to the same target;
// anything else stays: other names, a live run's file, a file whose lock is still held.
TEST_F(OutputFileTest, LeftoversOfRunsThatAreGoneAreSweptAndNothingElse) {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child), alive = std::to_string(getppid());
    const std::vector<std::string> stale{".out.eps." + gone + ".0123abcd.tmp"};
    const std::vector<std::string> kept{
        ".out.eps." + alive + ".0123abcd.tmp",  // its run is still going
        ".out.eps." + gone + ".0123ABCD.tmp",   // not a name we make
        ".out.eps." + gone + ".0123abcd.tmp~",
        ".out.eps." + gone + ".tmp",
        ".other.eps." + gone + ".0123abcd.tmp",  // another target's
        "out.eps." + gone + ".0123abcd.tmp",
        ".out.eps." + gone + ".fedcba98.tmp",  // locked below
    };
    for (const std::string& name : stale)
        WriteFile(folder / name, "left");
    for (const std::string& name : kept)
        WriteFile(folder / name, "kept");
    fs::create_directories(folder / (".out.eps." + gone + ".00000000.tmp"));  // a folder is never ours
    const int locked = open((folder / kept.back()).c_str(), O_RDONLY);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    {
        pxt::OutputFile output(Wide(folder / "out.eps").c_str(), &clip);
        Write("new");
        EXPECT_TRUE(output.Commit()) << output.error();
    }
    close(locked);
    std::vector<std::string> expected = kept;
    expected.push_back("out.eps");
    expected.push_back(".out.eps." + gone + ".00000000.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(folder.path()), expected);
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
