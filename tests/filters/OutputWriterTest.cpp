// The output writer: what the host receives through its write hook, chunk by chunk, with and
// without the DOS EPS binary header, and what it receives when a step fails (nothing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "DcsSettings.h"
#include "FileIo.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "OutputWriter.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace testing_support;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// Sends a PostScript file of known bytes through WriteFinalOutput and compares what the fake
// host's write hook collected. OutputHost writes the file first, then Write passes its path and
// the IncludeHeader decision to the writer, and Sizes and Delivered give back the chunk list and
// the joined bytes. Without the header the file goes out alone; with it the order is header,
// PostScript, preview. The failure rows expect an error number and no chunk at all, but a read
// error in mid-stream leaves the chunk already sent. Absent, non-numeric or unreachable settings
// count as 0, header off.
bool IncludeHeaderOn(const FLTCLIPDATA& clip) {
    return ReadEpsSetting(clip.GetAppIniFile(), u"IncludeHeader", 0) != 0;
}

using Chunks = std::vector<std::pair<size_t, int32_t>>;  // byte count and percent of each call

// A fake host and the PostScript file handed to the writer.
struct OutputHost : FakeHost {
    void WritePostScript(size_t size) {
        postScript = Pattern(size);
        WriteFileBytes(postScriptPath, postScript);
    }
    // The header as the export driver decides it, from the user's "IncludeHeader".
    int32_t Write() { return WriteFinalOutput(&clip, postScriptPath.c_str(), IncludeHeaderOn(clip)); }
    Chunks Sizes() const {
        Chunks sizes;
        for (const HookChunk& chunk : hook)
            sizes.emplace_back(chunk.bytes.size(), chunk.percent);
        return sizes;
    }
    // The preview filters the host ran for the header.
    std::vector<int32_t> PreviewFilters() const {
        // One entry for each filter run, in call order; a single preview can take more than one
        // run.
        std::vector<int32_t> filters;
        for (const FilterCall* call : CallsOf(PXTLIB_RunFilter))
            filters.push_back(call->seen->GetFilterID());
        return filters;
    }

    std::u16string postScriptPath = dir.File(u"main.ps");
    std::string postScript;
};

struct StreamCase {
    const char* name;
    size_t bytes;
    Chunks chunks;
};

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, SendsThePostScriptAloneWithoutTheHeader) {
    OutputHost host;
    host.WritePostScript(GetParam().bytes);
    ASSERT_EQ(host.Write(), 1);
    EXPECT_EQ(host.Sizes(), GetParam().chunks);
    EXPECT_EQ(host.Delivered(), host.postScript);
    EXPECT_TRUE(host.calls.empty());  // no preview rendered
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

// The percent is cut, not rounded: 32768 of 40000 bytes is 81.92 and is reported as 81. A chunk
// shorter than 32768 ends the stream, so 65536 bytes need a third, empty chunk to show the end. An
// empty file sends one empty chunk at 100.
INSTANTIATE_TEST_SUITE_P(Sizes, Stream,
                         ::testing::Values(StreamCase{"TwoChunks", 40000, {{32768, 81}, {7232, 100}}},
                                           StreamCase{"ExactMultiple", 65536, {{32768, 50}, {32768, 100}, {0, 100}}},
                                           StreamCase{"Small", 100, {{100, 100}}},
                                           StreamCase{"Empty", 0, {{0, 100}}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    const char16_t* headerFormat;  // null: absent
    bool tiff;
    int32_t filter;
};

class BinaryHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BinaryHeader, PointsAtThePostScriptAndThePreviewBehindIt) {
    const HeaderCase& c = GetParam();
    OutputHost host;
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    if (c.headerFormat != nullptr)
        host.SetIni(u"EPSExport", u"HeaderFormat", c.headerFormat);
    host.WritePostScript(40000);
    ASSERT_EQ(host.Write(), 1);

    // The header goes first at 0 percent. The PostScript then counts up to 100 by itself, and the
    // 7 preview bytes follow with their own 100.
    EXPECT_EQ(host.Sizes(), (Chunks{{30, 0}, {32768, 81}, {7232, 100}, {7, 100}}));
    const std::string output = host.Delivered();
    ASSERT_EQ(output.size(), 30u + 40000u + 7u);
    EXPECT_EQ(output.substr(0, 4), "\xC5\xD0\xD3\xC6");
    EXPECT_EQ(Le32(output, 4), 30u);
    EXPECT_EQ(Le32(output, 8), 40000u);
    const uint32_t previewAt = 30 + 40000;
    // Only one preview pair is filled: for a TIFF these two fields are 0 and the next two hold
    // 40030 and 7; for a metafile it is the reverse.
    EXPECT_EQ(Le32(output, 12), c.tiff ? 0u : previewAt);  // metafile offset and length
    EXPECT_EQ(Le32(output, 16), c.tiff ? 0u : 7u);
    EXPECT_EQ(Le32(output, 20), c.tiff ? previewAt : 0u);  // TIFF offset and length
    EXPECT_EQ(Le32(output, 24), c.tiff ? 7u : 0u);
    EXPECT_EQ(output.substr(28, 2), "\xFF\xFF");
    EXPECT_EQ(output.substr(30, 40000), host.postScript);
    EXPECT_EQ(output.substr(previewAt), host.previewBytes);
    // Each also holds for an empty list; that a preview was made is shown by its bytes in the
    // output.
    EXPECT_THAT(host.PreviewFilters(), ::testing::Each(c.filter));
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, BinaryHeader,
                         ::testing::Values(HeaderCase{"FormatAbsent", nullptr, true, kFilterTiffPreview},
                                           HeaderCase{"Tiff", u"1", true, kFilterTiffPreview},
                                           HeaderCase{"Metafile", u"2", false, kFilterMetafile},
                                           HeaderCase{"RasterMetafile", u"3", false, kFilterRasterMetafile}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderStreamCase {
    const char* name;
    size_t postScriptBytes;
    size_t previewBytes;
    Chunks chunks;
};

class HeaderStream : public ::testing::TestWithParam<HeaderStreamCase> {};

TEST_P(HeaderStream, RestartsThePercentForThePreview) {
    const HeaderStreamCase& c = GetParam();
    OutputHost host;
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    host.previewBytes = Pattern(c.previewBytes, 5);
    host.WritePostScript(c.postScriptBytes);
    ASSERT_EQ(host.Write(), 1);
    EXPECT_EQ(host.Sizes(), c.chunks);
    EXPECT_EQ(host.Delivered().substr(30), host.postScript + host.previewBytes);
}

// The percent is counted per part, not over the whole output: after 100 PostScript bytes at 100, a
// 40000-byte preview starts again at 81. In the second row 32768 bytes fill a chunk exactly, so an
// empty one ends the PostScript and another stands for the empty preview.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HeaderStream,
    ::testing::Values(HeaderStreamCase{"LargePreview", 100, 40000, {{30, 0}, {100, 100}, {32768, 81}, {7232, 100}}},
                      HeaderStreamCase{"ExactMultipleAndEmptyPreview", 32768, 0, {{30, 0}, {32768, 100}, {0, 100}, {0, 100}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IncludeHeaderCase {
    const char* name;
    const char16_t* value;  // null: absent
    bool withIni;
    bool on;
};

class IncludeHeaderSetting : public ::testing::TestWithParam<IncludeHeaderCase> {};

TEST_P(IncludeHeaderSetting, IsOnForAnyNonzeroNumber) {
    const IncludeHeaderCase& c = GetParam();
    FakeHost host;
    if (c.value != nullptr)
        host.SetIni(u"EPSExport", u"IncludeHeader", c.value);
    // The file still holds the value, but the clip data no longer names it, so the setting cannot
    // be read.
    if (!c.withIni)
        host.clip.SetAppIniFile(nullptr);
    EXPECT_EQ(IncludeHeaderOn(host.clip), c.on);
}

// Text that is no number reads as 0, so "abc" turns the header off just like "0".
INSTANTIATE_TEST_SUITE_P(Values, IncludeHeaderSetting,
                         ::testing::Values(IncludeHeaderCase{"Absent", nullptr, true, false},
                                           IncludeHeaderCase{"Zero", u"0", true, false},
                                           IncludeHeaderCase{"One", u"1", true, true},
                                           IncludeHeaderCase{"Seven", u"7", true, true},
                                           IncludeHeaderCase{"NotANumber", u"abc", true, false},
                                           IncludeHeaderCase{"NoIniFile", u"1", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    bool includeHeader;
    std::function<void(OutputHost&)> arrange;
    uint32_t error;
    // Tells whether the failure comes before or after the host's filter is first run.
    bool previewRendered;
};

class WriterFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriterFailure, SendsNothing) {
    const FailureCase& c = GetParam();
    OutputHost host;
    host.SetIni(u"EPSExport", u"IncludeHeader", c.includeHeader ? u"1" : u"0");
    host.WritePostScript(1000);
    // Runs last, so that a row can remove or resize the PostScript file already written and change
    // the host's set-up.
    c.arrange(host);

    EXPECT_EQ(host.Write(), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), c.error);
    EXPECT_TRUE(host.hook.empty());
    EXPECT_EQ(!host.calls.empty(), c.previewRendered);
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

// A sparse file: its length is what counts, and nothing reads it.
void Resize(const std::u16string& path, uintmax_t size) { fs::resize_file(fs::path(path), size); }

// Sizes above this, 2147483647, are refused. A PostScript file one byte longer fails even without
// a header. With one, kMaxOutput - 36 is within the limit by itself, but adding 30 header bytes
// and 7 preview bytes gives 2147483648.
constexpr uintmax_t kMaxOutput = std::numeric_limits<int32_t>::max();

const FailureCase kFailures[] = {
    // The file handed in is assembly's temporary file: not reopened, it is one.
    {"FileCannotBeOpened", true, [](OutputHost& h) { fs::remove(fs::path(h.postScriptPath)); }, kErrReopenTemp, false},
    {"NoWriteHook", true, [](OutputHost& h) { h.clip.SetHookSet(tag_HOOKSET{}); }, kErrWriteOutput, false},
    {"TempNameCannotBeMade", true, [](OutputHost& h) { fs::remove_all(fs::path(h.tempFolderPath)); }, kErrTempName,
     false},
    // The preview's own reason (no child clip data) gives way to the writer's.
    {"NoPreviewChild", true, [](OutputHost& h) { h.childCreationFails = true; }, kErrWriteOutput, false},
    {"PreviewFilterFails", true, [](OutputHost& h) { h.failRunFilterCall = 2; }, kErrWriteOutput, true},
    {"PreviewCannotBeReopened", true,
     [](OutputHost& h) {
         // Lets the default filter write its output first, then deletes the file and still returns
         // the original result, so the error comes from reopening. Runs with settings 0x2004 keep
         // their file.
         h.runFilter = [&h](FLTCLIPDATA* child) {
             const int32_t result = h.DefaultRunFilter(child);
             if (child->GetAppSettings() != 0x2004)
                 fs::remove(fs::path(child->GetFileName()));
             return result;
         };
     },
     kErrReopenTemp, true},
    {"PostScriptBeyond32Bits", false, [](OutputHost& h) { Resize(h.postScriptPath, kMaxOutput + 1); }, kErrWriteOutput,
     false},
    // 30 + length + the 7 preview bytes is one past the largest signed 32-bit size.
    {"HeaderOffsetsBeyond32Bits", true, [](OutputHost& h) { Resize(h.postScriptPath, kMaxOutput - 30 - 6); },
     kErrWriteOutput, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, WriterFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Global because the hook is a plain function with no room for captured state.
std::function<void()> afterFirstChunk;

// Records like the fake host's hook, and runs afterFirstChunk once, after the first chunk.
int32_t HookThenAct(FLTCLIPDATA*, const uint8_t* bytes, int32_t count, int32_t percent) {
    FakeHost::current->hook.push_back({std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)), percent});
    // exchange empties the variable before the call, so later chunks do not run the action again.
    if (afterFirstChunk)
        std::exchange(afterFirstChunk, nullptr)();
    return 1;
}

#endif

TEST(OutputWriter, ReadErrorWhileStreamingIsAFailureNotAnEndOfFile) {
#ifdef _WIN32
    GTEST_SKIP() << "swaps an open descriptor through /proc/self/fd";
#else
    OutputHost host;
    // Big enough for several chunks, so a read is still due after the first: 32768 of 100000 gives
    // 32 percent.
    host.WritePostScript(100000);
    tag_HOOKSET hooks{};
    hooks.WriteHook = HookThenAct;
    host.clip.SetHookSet(hooks);
    // After the first chunk the stream's descriptor reads a directory: every later read fails.
    afterFirstChunk = [&host] {
        const int fd = DescriptorOf(host.postScriptPath);
        ASSERT_GE(fd, 0);
        const int folder = ::open(Utf8(host.dir.path()).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        // dup2 puts the folder behind the writer's own descriptor number, so its next read fails
        // with an error instead of returning 0 bytes.
        ASSERT_GE(::dup2(folder, fd), 0);
        ::close(folder);
    };
    EXPECT_EQ(host.Write(), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrWriteOutput);
    // The first chunk has gone out before the error and cannot be taken back; no closing chunk
    // follows it.
    EXPECT_EQ(host.Sizes(), (Chunks{{32768, 32}}));
    // The lambda holds a reference to the local host, so it must not stay in the global if no
    // chunk was ever sent.
    afterFirstChunk = nullptr;
#endif
}

}  // namespace
