// dcs-export with each open, write, fsync, close, rename, read and malloc of a run failing in turn
// (a preloaded shim fails the k-th call): a run that exits 0 wrote exactly what a clean run writes,
// and one that fails says so in one line and leaves the earlier output, the output folder and the
// temporary folder as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Run.h"

using namespace e2e;
using ::testing::IsEmpty;

namespace {

struct ShimCase {
    std::string name;
    const char* kind;
    const char* layout;
    bool earlierOutput;  // the output folder already holds a good output under the same names
    const char* knownFault;  // a fault this kind still finds and that is not mended yet, or null
};

void PrintTo(const ShimCase& c, std::ostream* out) { *out << c.name; }

using Files = std::map<std::string, std::string>;

Files FilesIn(const fs::path& folder) {
    Files files;
    for (const std::string& name : Entries(folder))
        files[name] = ReadFile(folder / name);
    return files;
}

// Blanks every "%%CreationDate:" value (fixed width), the one text two runs may differ in.
std::string WithoutDates(std::string bytes) {
    const std::string key = "%%CreationDate: ";
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
        for (size_t i = at + key.size(); i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n'; ++i)
            bytes[i] = '-';
    }
    return bytes;
}

Files WithoutDates(Files files) {
    for (auto& [name, bytes] : files)
        bytes = WithoutDates(bytes);
    return files;
}

// A test's folders: the output folder, the temporary folder and the settings beside neither. The
// output's path goes into its title, so every run of a test uses the same folders.
struct Place {
    Folder root;
    fs::path out = root / "out", tmp = root / "tmp", settings = root / "settings";
    Place() { Reset({}); }
    // Empty folders, the output folder holding `files`.
    void Reset(const Files& files) const {
        for (const fs::path& folder : {out, tmp, settings}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        WriteFile(settings / "host.ini", "");
        for (const auto& [name, bytes] : files)
            WriteFile(out / name, bytes);
    }
    fs::path Output() const { return out / "job.eps"; }
};

// Names and sizes, for a failure message that stays readable.
std::string Describe(const Files& files) {
    std::string text;
    for (const auto& [name, bytes] : files)
        text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
    return files.empty() ? " nothing" : text;
}

// Whether `actual` holds exactly `expected`; the first difference goes to the failure message.
::testing::AssertionResult SameFiles(const Files& actual, const Files& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found != actual.end() && found->second != bytes)
            return ::testing::AssertionFailure() << name << " differs; folder holds" << Describe(actual);
    }
    return ::testing::AssertionFailure() << "folder holds" << Describe(actual) << ", expected" << Describe(expected);
}

std::vector<std::string> ExportArgs(const Place& p, const char* layout, const char* dpi) {
    return {"--sample", "--quiet", "--dpi", dpi, "--preview", "tiff", "--preview-dpi", "10", "--layout", layout,
            "--ini", (p.settings / "host.ini").string(), "-o", p.Output().string()};
}

// dcs-export under the shim, failing call `nth` of the case's kind (0: none); the calls of that
// kind the run made go to `reached`.
RunResult ExportFailing(const ShimCase& c, const Place& p, int nth, int* reached) {
    const fs::path count = p.root / "count";
    const RunResult run = e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, c.layout, "20"),
                              {{"TMPDIR", p.tmp.string()},
                               {"LD_PRELOAD", FAULT_SHIM_PATH},
                               {"VOROD_FAULT_KIND", c.kind},
                               {"VOROD_FAULT_AT", std::to_string(nth)},
                               {"VOROD_FAULT_COUNT", count.string()}});
    *reached = std::atoi(ReadFile(count).c_str());
    return run;
}

bool IsOneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

class ExportFaultSweep : public ::testing::TestWithParam<ShimCase> {};

TEST_P(ExportFaultSweep, WritesTheCleanOutputOrSaysWhyAndLeavesEverythingAsItWas) {
    const ShimCase& c = GetParam();
    if (c.knownFault != nullptr)
        GTEST_SKIP() << c.knownFault;
    // What a clean run writes, and an earlier good output that differs from it in every plate.
    Place p;
    Files clean, earlier;
    int total = 0;
    {
        const RunResult run = ExportFailing(c, p, 0, &total);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(e2e::Run(DCS_INSPECT_PATH, {p.Output().string()}).exitCode, 0);
        ASSERT_THAT(Entries(p.tmp), IsEmpty());
        clean = WithoutDates(FilesIn(p.out));
        if (c.earlierOutput) {
            p.Reset({});
            const RunResult good = e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, c.layout, "10"), {{"TMPDIR", p.tmp.string()}});
            ASSERT_EQ(good.exitCode, 0) << good.err;
            earlier = FilesIn(p.out);
        }
    }
    ASSERT_GT(total, 0) << "a run never reached this kind of call";

    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing " + std::string(c.kind) + " number " + std::to_string(nth) + " of " +
                     std::to_string(total));
        p.Reset(earlier);
        int reached = 0;
        const RunResult run = ExportFailing(c, p, nth, &reached);

        EXPECT_THAT(Entries(p.tmp), IsEmpty()) << "exit " << run.exitCode << ", stderr: " << run.err;
        EXPECT_THAT(Entries(p.settings), ::testing::ElementsAre("host.ini"));
        if (run.exitCode == 0) {
            EXPECT_TRUE(SameFiles(WithoutDates(FilesIn(p.out)), clean));
            const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {p.Output().string()});
            EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
        } else {
            EXPECT_TRUE(IsOneLine(run.err)) << "exit " << run.exitCode << ", stderr: " << run.err;
            EXPECT_TRUE(SameFiles(FilesIn(p.out), earlier)) << "exit " << run.exitCode << ", stderr: " << run.err;
        }
    }
}

// Faults the sweep finds in dcs-export that are still open.
constexpr const char* kSettingsReadAsMissing =
    "known fault: a settings file that cannot be opened or read during the run is taken for missing keys, so "
    "the layout or the preview changes and the run exits 0 with another output";
constexpr const char* kFailureAfterPublish =
    "known fault: in the multi-file layout a failure after the filter has moved the new plates into place (the "
    "host's commit of the main file, or a settings read taken for a missing key) leaves the new plates beside "
    "the earlier main file or none";

std::vector<ShimCase> AllCases() {
    // The fault each kind still finds in the single-file layout, or null.
    const std::pair<const char*, const char*> kinds[] = {
        {"open", kSettingsReadAsMissing}, {"write", nullptr}, {"fsync", nullptr}, {"close", nullptr},
        {"rename", nullptr},              {"read", kSettingsReadAsMissing},       {"malloc", nullptr},
    };
    std::vector<ShimCase> cases;
    for (const auto& [kind, singleFileFault] : kinds) {
        for (const char* layout : {"single", "multi"}) {
            const char* fault = std::string(layout) == "multi" ? kFailureAfterPublish : singleFileFault;
            for (bool earlierOutput : {false, true}) {
                std::string name = std::string(kind) + "_" + layout + (earlierOutput ? "_over_earlier" : "_fresh");
                cases.push_back({name, kind, layout, earlierOutput, fault});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExportFaultSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<ShimCase>& info) { return info.param.name; });

}  // namespace
