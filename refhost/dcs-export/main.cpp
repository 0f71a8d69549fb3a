// dcs-export: exports a page as DCS 2.0 the way the host application does, with the VOROD filter
// loaded as a module and the host's own filters behind its callbacks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <memory>
#include <new>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "host/ZEBFUI.h"
#include "host/ZebUtils.h"
#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/ZebUtl/TerminalProgress.h"
#include "refhost/dcs-export/Arguments.h"
#include "refhost/dcs-export/RunFolder.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/page/GhostscriptPage.h"
#include "refhost/page/SamplePage.h"
#include "refhost/page/TiffPage.h"

namespace dcsexport {

namespace {

constexpr int32_t kRequestExport = 2;
constexpr int32_t kRequestOptions = 9;
constexpr int32_t kFilterDcs = 801;
constexpr char16_t kModuleName[] = u"VOROD.flt";
constexpr char16_t kAppName[] = u"VOROD stand-in host";
constexpr char kStandardOutput[] = "-";                        // -o -
constexpr char kStandardOutputName[] = "standard output.eps";  // what the filter is told it writes

typedef int32_t (*FILTERENTRYFN)(int32_t, FLTCLIPDATA*);

// The error numbers the DCS filter leaves on the clip data, as the host explains them.
const char* ErrorMeaning(uint32_t number) {
    switch (number) {
    case 26481: return "out of memory, or the host gave no child clip data";
    case 26483: return "a temporary file could not be reopened for reading";
    case 26484: return "the output could not be written whole (disk full, I/O error, a file beyond 2 GiB, preview failed)";
    case 26487: return "the options dialog could not run, or the EPS options failed";
    case 26493: return "the options dialog was cancelled";
    case 26504: return "no temporary file name could be made";
    case 26505: return "a plate file name would be longer than the system's 259-character path limit";
    case 26506: return "a plate file name cannot be written in the system's code page";
    default: return "an error number this host does not know";
    }
}

std::u16string Wide(const std::string& utf8) { return plat::FromUtf8(utf8.c_str()); }
std::string Utf8(const std::u16string& wide) { return plat::ToUtf8(wide.c_str()); }

// The per-user settings file: $XDG_CONFIG_HOME/vorod/host.ini, or ~/.config/vorod/host.ini.
std::string DefaultIniPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/vorod/host.ini";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/vorod/host.ini";
}

// The copy of the host's settings that one request runs against, so that the command's flags
// and whatever the filter writes during the request never reach the user's file.
class PrivateIni {
public:
    PrivateIni() = default;
    PrivateIni(const PrivateIni&) = delete;
    PrivateIni& operator=(const PrivateIni&) = delete;
    ~PrivateIni() {
        if (!path_.empty())
            plat::DeleteFileW(path_.c_str());
    }

    // Copies `source`; a source that does not exist gives an empty copy unless it is `required`.
    bool CopyFrom(const std::string& source, bool required, std::string& error) {
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(source.c_str(), "rb"), std::fclose);
        if (!in && (required || errno != ENOENT)) {
            error = "cannot read the settings file " + source + ": " + std::strerror(errno);
            return false;
        }
        char16_t folder[plat::kMaxPath], name[plat::kMaxPath];
        if (plat::GetTempPathW(plat::kMaxPath, folder) == 0 || plat::GetTempFileNameW(folder, u"ini", 0, name) == 0) {
            error = "cannot make a temporary copy of the settings";
            return false;
        }
        path_ = name;
        std::unique_ptr<FILE, int (*)(FILE*)> out(plat::OpenFileW(name, u"wb"), std::fclose);
        bool ok = out != nullptr;
        char chunk[32768];
        size_t got = 0;
        while (ok && in && (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
            ok = std::fwrite(chunk, 1, got, out.get()) == got;
        ok = ok && !(in && std::ferror(in.get())) && std::fclose(out.release()) == 0;
        if (!ok)
            error = "cannot make a temporary copy of the settings " + source;
        return ok;
    }
    void Set(const char16_t* section, const char16_t* key, int value) { Set(section, key, std::to_string(value)); }
    void Set(const char16_t* section, const char16_t* key, const std::string& value) {
        plat::WritePrivateProfileStringW(section, key, Wide(value).c_str(), path_.c_str());
    }
    int Get(const char16_t* section, const char16_t* key, int defaultValue) const {
        return static_cast<int>(plat::GetPrivateProfileIntW(section, key, defaultValue, path_.c_str()));
    }
    const char16_t* path() const { return path_.c_str(); }

private:
    std::u16string path_;
};

void ApplyFlags(const Arguments& args, PrivateIni& ini) {
    if (args.multiFile)
        ini.Set(u"DCS Filter", u"File Type", *args.multiFile ? 1 : 0);
    if (args.previewFormat) {
        ini.Set(u"EPSExport", u"IncludeHeader", *args.previewFormat != 0 ? 1 : 0);
        if (*args.previewFormat != 0)
            ini.Set(u"EPSExport", u"HeaderFormat", *args.previewFormat);
    }
    if (args.previewDpi)
        ini.Set(u"EPSExport", u"Resolution", *args.previewDpi);
    if (args.previewDepth)
        ini.Set(u"EPSExport", u"HeaderType", *args.previewDepth);
    if (args.plateEncoding)
        ini.Set(u"EPSExport", u"PlateEncoding", *args.plateEncoding);
}

// The DCS filter, loaded from the folder of the running program.
class FilterModule {
public:
    FilterModule() {
        path_ = SystemIO::Path::Combine(INIGetProgramsDir(), kModuleName);
        module_ = plat::LoadLibraryW(path_.c_str());
        if (module_ == nullptr) {
            error_ = "cannot load the DCS filter " + Utf8(path_) + LoaderMessage();
            return;
        }
        entry_ = reinterpret_cast<FILTERENTRYFN>(plat::GetProcAddress(module_, "FilterEntry"));
        if (entry_ == nullptr)
            error_ = Utf8(path_) + " has no FilterEntry";
    }
    ~FilterModule() {
        if (module_ != nullptr)
            plat::FreeLibrary(module_);
    }
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;
    FILTERENTRYFN entry() const { return entry_; }
    const std::string& error() const { return error_; }

private:
    static std::string LoaderMessage() {
#ifndef _WIN32
        const char* message = dlerror();
        if (message != nullptr)
            return std::string(": ") + message;
#endif
        return "";
    }

    std::u16string path_;
    plat::Module module_ = nullptr;
    FILTERENTRYFN entry_ = nullptr;
    std::string error_;
};

// Installs the terminal progress display for the program's run.
class ProgressDisplay {
public:
    explicit ProgressDisplay(bool quiet)
        : manager_(stderr, !quiet && ZebUtl::TerminalProgressMgr::IsTerminal(stderr)) {
        ZebUtl::ITaskProgressMgr::SetInst(&manager_);
        task_ = manager_.BeginTask(u"Exporting");
    }
    ~ProgressDisplay() {
        manager_.EndTask(task_);
        ZebUtl::ITaskProgressMgr::SetInst(nullptr);
    }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;
    ZebUtl::ITaskProgress* task() const { return task_; }
    void End() { manager_.EndTask(task_); }

private:
    ZebUtl::TerminalProgressMgr manager_;
    ZebUtl::ITaskProgress* task_ = nullptr;
};

// The export request for the page, as the host describes it to a filter.
void DescribeRequest(pxt::HostClipData& clip, refhost::Page& page, std::u16string& plateList,
                     const std::u16string& output, const PrivateIni& ini, ZebUtl::ITaskProgress* progress) {
    const int32_t plates = static_cast<int32_t>(page.inks().size());
    clip.SetFilterID(kFilterDcs);
    clip.SetFileName(output.c_str());
    clip.SetTotalPages(plates);
    clip.SetFromPage(1);
    clip.SetToPage(plates);
    clip.SetWidth(page.widthPixels());
    clip.SetHeight(page.heightPixels());
    clip.SetXResolution(page.resolution());
    clip.SetYResolution(page.resolution());
    clip.SetBitsPerPixel(32);
    clip.SetActualBitsPerPixel(32);
    clip.SetClipRect(page.clipRect());
    clip.SetLogPageRect(page.clipRect());
    tagCLIPREFERENCE reference{};
    reference.plateList = plateList.data();
    clip.SetClipReference(reference);
    clip.SetClientAppName(kAppName);
    clip.SetAppIniFile(ini.path());
    clip.SetPXTLibCB(pxt::CallbackTable());
    clip.SetHookSet(pxt::HookSet());
    clip.SetDrawPageFn(pxt::DrawPageFunction());
    clip.SetAppDocInterface(&page);
    clip.SetTaskProgress(progress);
}

// The DCS filter's settings record belongs to the clip data it was attached to; the host releases
// it with the request. Children carry copies of the pointer, so only the request's own clip data
// releases it.
class SettingsRecordRelease {
public:
    explicit SettingsRecordRelease(FLTCLIPDATA& clip) : clip_(clip) {}
    ~SettingsRecordRelease() {
        delete static_cast<DcsSettings*>(clip_.GetInternalFilterData());
        clip_.SetInternalFilterData(nullptr);
    }
    SettingsRecordRelease(const SettingsRecordRelease&) = delete;
    SettingsRecordRelease& operator=(const SettingsRecordRelease&) = delete;

private:
    FLTCLIPDATA& clip_;
};

// Plate files and anything else the host's filters wrote for a request that failed.
void RemoveLeftovers() {
    for (const pxt::WrittenFile& file : pxt::WrittenFiles())
        plat::DeleteFileW(file.path.c_str());
}

// Why a request failed: the filter's error number and its meaning, and what the host knows.
std::string FailureReason(uint32_t errorNo, const std::string& detail) {
    std::string message;
    if (errorNo != 0) {
        message += "error " + std::to_string(errorNo) + " (" + ErrorMeaning(errorNo) + ")";
        if (!detail.empty())
            message += "; " + detail;
        return message;
    }
    return (detail.empty() ? std::string("the filter gave no reason") : detail) + " (no error number)";
}

// UTF-8 text padded with blanks to `width` characters, so that columns line up on a terminal.
std::string PadTo(const std::string& text, size_t width) {
    size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

void PrintSummary(FILE* to, const std::string& output, int64_t bytes, const refhost::Page& page, bool multiFile) {
    const auto written = pxt::WrittenFiles();
    std::string preview = "no preview";
    for (const pxt::WrittenFile& file : written) {
        const char* kind = file.filterId == refhost::kFilterTiff              ? "TIFF preview"
                           : file.filterId == refhost::kFilterRasterMetafile ? "raster metafile preview"
                           : file.filterId == refhost::kFilterMetafile        ? "metafile preview"
                                                                              : nullptr;
        if (kind != nullptr)
            preview = std::string(kind) + " " + std::to_string(file.width) + " x " + std::to_string(file.height) +
                      " at " + std::to_string(file.bitsPerPixel) + " bit" + (file.bitsPerPixel == 1 ? "" : "s");
    }
    const size_t plates = page.inks().size();
    std::fprintf(to, "%s: %lld bytes, DCS 2.0 %s, %zu plate%s %s, %s\n", output.c_str(),
                 static_cast<long long>(bytes), multiFile ? "main file" : "single file", plates, plates == 1 ? "" : "s",
                 multiFile ? (plates == 1 ? "in a file beside it" : "in files beside it") : "inside it",
                 preview.c_str());
    for (const pxt::WrittenFile& file : written) {
        if (file.filterId != refhost::kFilterEpsPlate || file.page < 1 || static_cast<size_t>(file.page) > plates)
            continue;
        const std::string name = Utf8(page.inks()[static_cast<size_t>(file.page) - 1].name);
        std::error_code ec;
        const auto size = std::filesystem::file_size(std::filesystem::path(Utf8(file.path)), ec);
        if (multiFile && !ec)
            std::fprintf(to, "  plate %d  %s %s, %llu bytes\n", file.page, PadTo(name, 20).c_str(),
                         Utf8(file.path).c_str(), static_cast<unsigned long long>(size));
        else
            std::fprintf(to, "  plate %d  %s\n", file.page, name.c_str());
    }
}

// The page to export, with the spot colours the command gives; null with the reason when the page
// cannot be read, or a spot ink is unknown or left without a colour. `note`: what of the page's
// file prints on no plate, "" when all of it prints.
std::unique_ptr<refhost::Page> MakePage(const Arguments& args, std::string& error, std::string& note) {
    std::unique_ptr<refhost::Page> page;
    if (args.page.empty() && (args.pageNumber || args.timeLimit)) {
        error = std::string(args.pageNumber ? "--pages" : "--time-limit") + " is for a PDF or PostScript page, not the sample";
        return nullptr;
    }
    if (args.page.empty()) {
        page = std::make_unique<refhost::SamplePage>(args.dpi.value_or(kSampleDpi));
    } else if (refhost::IsGhostscriptInput(args.page)) {
        std::string why;
        page = refhost::GhostscriptPage::Open(args.page, args.pageNumber.value_or(1), args.dpi.value_or(kGhostscriptDpi),
                                              args.timeLimit.value_or(refhost::GhostscriptPage::kDefaultTimeLimit), why);
        if (!page) {
            error = "cannot read the page " + args.page + ": " + why;
            return nullptr;
        }
    } else if (args.pageNumber || args.timeLimit) {
        error = std::string(args.pageNumber ? "--pages" : "--time-limit") + " is for a PDF or PostScript page, and " +
                args.page + " is not one";
        return nullptr;
    } else {
        std::string why;
        auto tiff = refhost::TiffPage::Open(args.page, why);
        if (!tiff) {
            error = "cannot read the page " + args.page + ": " + why;
            return nullptr;
        }
        if (args.dpi)
            tiff->SetDpi(*args.dpi);
        note = tiff->note();
        page = std::move(tiff);
    }
    for (const SpotColour& spot : args.spots) {
        if (!page->SetSpotColour(Wide(spot.name), spot.c, spot.m, spot.y, spot.k)) {
            error = "the page has no spot ink '" + spot.name + "' (--spot names one of its spot inks)";
            return nullptr;
        }
    }
    const std::vector<std::u16string> uncoloured = page->UncolouredSpots();
    if (!uncoloured.empty()) {
        const std::string name = Utf8(uncoloured.front());
        error = "the spot ink '" + name + "' has no CMYK colour: give --spot '" + name + ",c,m,y,k'";
        return nullptr;
    }
    return page;
}

// The options request against the user's own settings file, which keeps what is chosen.
int Options(const Arguments& args) {
    const std::string iniPath = args.ini.empty() ? DefaultIniPath() : args.ini;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(iniPath).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    FilterModule module;
    if (module.entry() == nullptr) {
        std::fprintf(stderr, "dcs-export: %s\n", module.error().c_str());
        return 1;
    }
    const std::u16string ini = Wide(iniPath);
    refhost::HostFilters filters;
    pxt::HostClipData clip;
    const SettingsRecordRelease settingsRelease(clip);
    clip.SetFilterID(kFilterDcs);
    clip.SetClientAppName(kAppName);
    clip.SetAppIniFile(ini.c_str());
    clip.SetPXTLibCB(pxt::CallbackTable());
    clip.SetHookSet(pxt::HookSet());
    pxt::BeginRequest();
    if (module.entry()(kRequestOptions, &clip) == 0) {
        std::fprintf(stderr, "dcs-export: options not saved: %s\n",
                     FailureReason(clip.GetErrorNo(), pxt::FilterError()).c_str());
        return 1;
    }
    if (!args.quiet)
        std::printf("options saved in %s\n", iniPath.c_str());
    return 0;
}

int Export(const Arguments& args, const RunFolder& run) {
    const std::string iniSource = args.ini.empty() ? DefaultIniPath() : args.ini;
    std::string error;
    PrivateIni ini;
    if (!ini.CopyFrom(iniSource, !args.ini.empty(), error)) {
        std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
        return 1;
    }
    ApplyFlags(args, ini);
    const bool multiFile = ini.Get(u"DCS Filter", u"File Type", 1) != 0;
    const bool toStandardOutput = args.output == kStandardOutput;
    if (toStandardOutput && multiFile) {
        std::fprintf(stderr, "dcs-export: -o - writes one file to standard output; the multi-file layout "
                             "writes plate files beside its main file (give --layout single or -o FILE)\n");
        return 1;
    }

    FilterModule module;
    if (module.entry() == nullptr) {
        std::fprintf(stderr, "dcs-export: %s\n", module.error().c_str());
        return 1;
    }
    std::string note;
    std::unique_ptr<refhost::Page> page = MakePage(args, error, note);
    if (!page) {
        std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
        return 1;
    }
    if (!note.empty())
        std::fprintf(stderr, "dcs-export: %s\n", note.c_str());
    std::u16string plateList = page->PlateList();
    // The filter names its intermediate files after the output: for standard output they go in
    // the run's temporary folder.
    const std::u16string output = Wide(toStandardOutput ? run.path() + "/" + kStandardOutputName : args.output);

    ProgressDisplay progress(args.quiet);
    refhost::HostFilters filters;
    pxt::HostClipData clip;
    const SettingsRecordRelease settingsRelease(clip);
    DescribeRequest(clip, *page, plateList, output, ini, progress.task());
    pxt::BeginRequest();
    const auto file = toStandardOutput ? std::make_unique<pxt::OutputFile>(pxt::OutputFile::StandardOutput{}, &clip)
                                       : std::make_unique<pxt::OutputFile>(output.c_str(), &clip);
    const int32_t result = module.entry()(kRequestExport, &clip);
    const bool committed = result != 0 && file->Commit();
    progress.End();
    if (!committed) {
        file->Discard();
        RemoveLeftovers();
        // The output's own failure when the filter succeeded, else the host filter's reason.
        std::string detail = result != 0 ? file->error() : pxt::FilterError();
        if (detail.empty())
            detail = result != 0 ? pxt::FilterError() : file->error();
        std::fprintf(stderr, "dcs-export: export failed: %s\n", FailureReason(clip.GetErrorNo(), detail).c_str());
        return 1;
    }
    // The summary never mixes with an output on standard output.
    if (!args.quiet)
        PrintSummary(toStandardOutput ? stderr : stdout, toStandardOutput ? "standard output" : args.output,
                     file->bytes(), *page, multiFile);
    return 0;
}

}  // namespace

}  // namespace dcsexport

int main(int argc, char** argv) {
    // Whatever the host's own code throws (memory, above all) still ends the run with one line
    // and with its temporary files gone.
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        dcsexport::Arguments parsed;
        std::string error;
        if (!dcsexport::ParseArguments(args, parsed, error)) {
            std::fprintf(stderr, "dcs-export: %s\n%s", error.c_str(), dcsexport::kUsage);
            return 2;
        }
        if (parsed.help) {
            std::fputs(dcsexport::kUsage, stdout);
            return 0;
        }
        // A reader that goes away (a closed pipe, a FIFO) fails the write with a reason instead
        // of ending the run before it could clean up.
        std::signal(SIGPIPE, SIG_IGN);
        dcsexport::RunFolder run;
        if (!run.Create(error)) {
            std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
            return 1;
        }
        return parsed.options ? dcsexport::Options(parsed) : dcsexport::Export(parsed, run);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "dcs-export: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dcs-export: %s\n", e.what());
    }
    return 1;
}
