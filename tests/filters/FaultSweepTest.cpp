// Every file operation of each kind, and every allocation, failing in turn during a whole export
// request through FilterEntry, in both layouts, with and without the binary header, into a folder
// that holds an earlier set. Whatever fails, the host gets either exactly the output of a clean
// run or a failure with a reason, and the user's folder, the temporary folder, "IncludeHeader"
// and the task progress are as they were before the request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "FileIo.h"
#include "FilterEntry.h"
#include "FilterResult.h"
#include "host/DcsContract.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

using namespace testing_support;
using ::testing::IsEmpty;

namespace {

constexpr int32_t kPlates = 4;

// What is failed in turn: a kind of file operation, or (none) every allocation.
struct SweepCase {
    std::string name;
    std::optional<plat::FileOp> op;
    bool singleFile;
    bool header;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

using Folder = std::map<std::u16string, std::string>;

std::u16string Number(int n) { return plat::FromUtf8(std::to_string(n).c_str()); }

// A request into a folder that already holds a good set of an earlier export: its main file and
// one plate file per colour under the names the plates of this request take. The output's path
// goes into the main file's title (and so into the offsets), so every request of a sweep writes
// into the same folder, emptied and refilled each time.
struct SweepHost : FakeHost {
    SweepHost(const SweepCase& c, const TempDir& output) : folder(output) {
        SetIni(u"DCS Filter", u"File Type", c.singleFile ? u"0" : u"1");
        SetIni(u"EPSExport", u"IncludeHeader", c.header ? u"1" : u"0");
        for (const std::u16string& name : ListFolder(folder.path()))
            plat::DeleteFileW(folder.File(name).c_str());
        outputPath = folder.File(u"poster.eps");
        clip.SetFileName(outputPath.c_str());
        WriteFileBytes(outputPath, "earlier main file\n");
        for (int plate = 1; plate <= kPlates; ++plate)
            WriteFileBytes(folder.File(u"poster." + Number(plate)), "earlier plate " + std::to_string(plate) + "\n");
    }

    // The output folder's files and their bytes; a folder left in it shows as "name/".
    Folder OutputFolder() const {
        Folder files;
        for (const std::u16string& name : ListFolder(folder.path())) {
            if (std::filesystem::is_directory(std::filesystem::path(folder.File(name))))
                files[name + u"/"] = "";
            else
                files[name] = ReadFileBytes(folder.File(name));
        }
        return files;
    }

    const TempDir& folder;
};

// The output folder after a request that succeeded: a multi-file request has replaced the set's
// plates with its own; the single-file output went to the host whole, touching no file here.
Folder AfterSuccess(const SweepCase& c, Folder folder) {
    if (!c.singleFile) {
        for (int plate = 1; plate <= kPlates; ++plate)
            folder[u"poster." + Number(plate)] = FakeHost::PlateBytes(plate);
    }
    return folder;
}

// The delivered bytes with the creation date blanked, the one line two runs may differ in.
std::string WithoutDate(std::string bytes) {
    const std::string key = "%%CreationDate: ";
    const size_t at = bytes.find(key);
    if (at == std::string::npos)
        return bytes;
    const size_t end = bytes.find('\r', at);
    for (size_t i = at + key.size(); i < end && i < bytes.size(); ++i)
        bytes[i] = '-';
    return bytes;
}

struct Attempt {
    int32_t result;
    int reached;             // operations (or allocations) of the kind the request made
    std::u16string failedPath;  // the file the failed operation named, if any
};

// The export request with the nth operation of the case's kind failing (0: none).
Attempt Export(const SweepCase& c, SweepHost& host, int nth) {
    if (!c.op) {
        AllocationFailure failure(nth);
        const int32_t result = FilterEntry(kRequestExport, &host.clip);
        return {result, AllocationFailure::Count(), {}};
    }
    plat::FileOpFailure failure(*c.op, nth);
    const int32_t result = FilterEntry(kRequestExport, &host.clip);
    return {result, plat::FileOpFailure::Count(), plat::FileOpFailure::FailedPath()};
}

// Removes the file or folder whose deletion was the failure, and the folder of the plug-in's own
// that it then kept from going with the reserved file that stays beside such a folder ("~pxN.tmp"
// beside "~pxN.tmp.d"), so that the rest can be compared; nothing else may stay behind.
void ForgetUndeletable(const SweepCase& c, const Attempt& run, const SweepHost& host) {
    if (c.op != plat::FileOp::Delete || run.failedPath.empty())
        return;
    namespace fs = std::filesystem;
    const fs::path failed(run.failedPath);
    std::error_code ec;
    auto forget = [&](const fs::path& path) {
        fs::remove(path, ec);
        if (path.extension() == ".d")
            fs::remove(fs::path(path).replace_extension(), ec);
    };
    forget(failed);
    const fs::path parent = failed.parent_path();
    if (parent != fs::path(host.tempFolderPath) && parent != fs::path(host.folder.path()) && fs::is_empty(parent, ec))
        forget(parent);
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, GivesTheCleanOutputOrFailsLeavingEverythingAsItWas) {
    const SweepCase& c = GetParam();
    const TempDir output;
    std::string clean;
    int total = 0;
    {
        SweepHost host(c, output);
        const Folder before = host.OutputFolder();
        const Attempt run = Export(c, host, 0);
        ASSERT_EQ(run.result, 1);
        ASSERT_EQ(host.OutputFolder(), AfterSuccess(c, before));
        ASSERT_THAT(ListFolder(host.tempFolderPath), IsEmpty());
        clean = WithoutDate(host.Delivered());
        total = run.reached;
    }
    ASSERT_GT(total, 0) << "the request never reached this kind of operation";

    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing number " + std::to_string(nth) + " of " + std::to_string(total));
        SweepHost host(c, output);
        const Folder before = host.OutputFolder();
        const std::u16string includeHeader = host.Ini(u"EPSExport", u"IncludeHeader");
        const Attempt run = Export(c, host, nth);
        ForgetUndeletable(c, run, host);

        EXPECT_THAT(ListFolder(host.tempFolderPath), IsEmpty());
        EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), includeHeader);
        EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress);
        EXPECT_EQ(host.childrenDeleted, host.childrenCreated);
        if (run.result == 1) {
            EXPECT_EQ(WithoutDate(host.Delivered()), clean);
            EXPECT_EQ(host.OutputFolder(), AfterSuccess(c, before));
        } else {
            EXPECT_EQ(run.result, 0);
            EXPECT_NE(host.clip.GetErrorNo(), 0u);
            EXPECT_EQ(host.OutputFolder(), before);
        }
    }
}

std::vector<SweepCase> AllCases() {
    const std::pair<const char*, std::optional<plat::FileOp>> kinds[] = {
        {"OpenWrite", plat::FileOp::OpenWrite}, {"OpenRead", plat::FileOp::OpenRead},
        {"Write", plat::FileOp::Write},         {"Flush", plat::FileOp::Flush},
        {"Close", plat::FileOp::Close},         {"Read", plat::FileOp::Read},
        {"Delete", plat::FileOp::Delete},       {"TempName", plat::FileOp::TempName},
        {"Rename", plat::FileOp::Rename},       {"Allocation", std::nullopt},
    };
    std::vector<SweepCase> cases;
    for (const auto& [name, op] : kinds) {
        for (bool singleFile : {false, true}) {
            // Only a multi-file set is moved into place; the single-file output goes to the host.
            if (singleFile && op == plat::FileOp::Rename)
                continue;
            for (bool header : {false, true}) {
                cases.push_back({std::string(name) + (singleFile ? "SingleFile" : "MultiFile") +
                                     (header ? "WithHeader" : "NoHeader"),
                                 op, singleFile, header});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
