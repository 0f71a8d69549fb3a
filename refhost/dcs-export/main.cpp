// dcs-export: exports a page as DCS 2.0 the way the host application does, with the VOROD filter
// loaded as a module and the host's own filters behind its callbacks.
#include <cstdio>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#ifndef _WIN32
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include "host/DcsContract.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtils.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "platform/posix/replace_file.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/ZebUtl/TerminalProgress.h"
#include "refhost/dcs-export/Arguments.h"
#include "refhost/dcs-export/InkOptions.h"
#include "refhost/dcs-export/PlateSet.h"
#include "refhost/dcs-export/Preflight.h"
#include "refhost/dcs-export/RunFolder.h"
#include "refhost/dcs-export/Separations.h"
#include "refhost/dcs-export/Settings.h"
#include "refhost/dcs-export/Summary.h"
#include "refhost/colour/ColourProfiles.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/filters/ImageData.h"
#include "refhost/page/GhostscriptPage.h"
#include "refhost/page/SamplePage.h"
#include "refhost/page/TiffPage.h"

namespace dcsexport {

namespace {

constexpr char16_t kModuleName[] = u"VOROD.flt";
constexpr char16_t kAppName[] = u"VOROD stand-in host";
constexpr char kStandardOutput[] = "-";                        // -o -
constexpr char kStandardOutputName[] = "standard output.eps";  // what the filter is told it writes

typedef int32_t (*FILTERENTRYFN)(int32_t, FLTCLIPDATA*);

std::u16string Wide(const std::string& utf8) { return plat::FromUtf8(utf8.c_str()); }
std::string Utf8(const std::u16string& wide) { return plat::ToUtf8(wide.c_str()); }

// The host's modules (the filter and the UI library) sit beside the program in the build tree,
// and in the prefix's lib/vorod once installed: the programs folder is whichever holds them.
void LocateModules() {
    const std::filesystem::path here(Utf8(INIGetProgramsDir()));
    const std::filesystem::path installed = here / VOROD_INSTALLED_MODULES;
    std::error_code ec;
    if (!std::filesystem::exists(here / Utf8(kModuleName), ec) &&
        std::filesystem::exists(installed / Utf8(kModuleName), ec))
        INISetProgramsDir(Wide(installed.lexically_normal().string()).c_str());
}

// The DCS filter, loaded from the programs folder.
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

// Installs the terminal progress display for one export of `plates` plates and a composite of
// `composite` plates' worth: one bar on stderr for the whole of it, `prefix` before it.
class ProgressDisplay {
public:
    // `separation`: Ghostscript's separation of the page, which comes first, in plates' worth (0:
    // none), shown as `separating`.
    ProgressDisplay(bool quiet, int32_t plates, double composite, bool singleFile, const std::string& prefix,
                    double separation = 0, const std::string& separating = "")
        : manager_(stderr, !quiet && ZebUtl::TerminalProgressMgr::IsTerminal(stderr)) {
        manager_.progress().Plan(plates, composite, singleFile, prefix, separation, separating);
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

// How a run that a signal stopped ends: 128 plus the signal's number, as a shell reports it.
int StoppedStatus() { return 128 + pxt::StopSignal(); }

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
    }
}

// A page that could not be read because a signal stopped its reader (Ghostscript) fails as a stop:
// true, with that said, when a stop was asked for.
bool ReportedStop(const std::string& prefix, const std::string& output) {
    if (pxt::StopSignal() == 0)
        return false;
    std::fprintf(stderr, "%sstopped by %s, %s not written\n", prefix.c_str(), SignalName(pxt::StopSignal()).c_str(),
                 output.c_str());
    return true;
}

extern "C" void OnStopSignal(int signal) { pxt::RequestStop(signal); }

// SIGINT, SIGTERM and SIGHUP stop the run the way a failure does: the host's filters and the
// output fail from then on, the request unwinds, and everything it made goes. Calls the signal
// interrupts (a wait for the output's lock) end instead of going on.
void StopOnSignals() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// The lock that makes exports to one output take turns, on the file the output replaces (through
// its links): held from before the earlier plates are kept until the commit or the rollback is
// over. A special file (a FIFO, a terminal) is written straight through and takes no lock; a
// folder that can take no lock file can take no output either, and the export says why.
class OutputLock {
public:
    OutputLock() = default;
    ~OutputLock() { plat::UnlockNameW(handle_); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // Waits for the lock, saying so once unless `quiet`. False with the reason in `error` when
    // the lock cannot be had, or when a signal stopped the wait (StopSignal() then tells).
    bool Take(const std::string& output, bool quiet, const std::string& prefix, std::string& error) {
        const std::string target = plat::posix::ResolveLinks(output);
        struct stat st;
        if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return true;
        const std::u16string path = Wide(target);
        bool busy = false;
        handle_ = plat::LockNameW(path.c_str(), false, busy);
        if (handle_ == nullptr && busy) {
            // On a terminal the other run's bar may be on the line: the note takes the line whole,
            // and that bar is drawn again under it.
            if (!quiet)
                std::fprintf(stderr, "%s%swaiting for another export to %s\n",
                             ZebUtl::TerminalProgressMgr::IsTerminal(stderr) ? "\r\x1b[K" : "", prefix.c_str(),
                             output.c_str());
            handle_ = plat::LockNameW(path.c_str(), true, busy);
        }
        if (handle_ != nullptr)
            return true;
        if (pxt::StopSignal() != 0)
            return false;
        const int reason = errno;
        if (!busy && (reason == ENOENT || reason == ENOTDIR || reason == EACCES || reason == EPERM ||
                      reason == EROFS || reason == ENOSPC || reason == EDQUOT))
            return true;
        error = "cannot lock " + output + " for this export: " + Utf8(plat::LockFileOf(path.c_str())) + ": " +
                std::strerror(reason);
        return false;
    }

private:
    plat::Handle handle_ = nullptr;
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
        const char* meaning = DcsErrorMeaningOf(errorNo);
        message += "error " + std::to_string(errorNo) + " (" +
                   (meaning ? meaning : "an error number this host does not know") + ")";
        if (!detail.empty())
            message += "; " + detail;
        return message;
    }
    return (detail.empty() ? std::string("the filter gave no reason") : detail) + " (no error number)";
}

// The page's spot inks named and coloured by --spot: by name when the page's file names its inks,
// else in channel order. False with the reason when an option fits no ink of the page.
bool ApplySpots(const std::vector<SpotColour>& spots, refhost::Page& page, std::string& error) {
    if (page.inksNamed()) {
        for (const SpotColour& spot : spots) {
            if (!page.SetSpotColour(Wide(spot.name), spot.c, spot.m, spot.y, spot.k)) {
                error = "the page has no spot ink '" + refhost::Printable(spot.name) +
                        "' (--spot names one of its spot inks)";
                return false;
            }
        }
        return true;
    }
    if (spots.size() > page.SpotCount()) {
        error = "the page's file names no inks, so --spot options name its spot channels in channel order, and it "
                "has " + std::to_string(page.SpotCount()) + " where " + std::to_string(spots.size()) +
                " --spot options were given";
        return false;
    }
    for (size_t i = 0; i < spots.size(); ++i) {
        const std::u16string name = Wide(spots[i].name);
        if (refhost::IsProcessInk(name)) {
            error = "--spot '" + refhost::Printable(spots[i].name) +
                    "' names a spot channel after a process ink; give it its own name";
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (spots[j].name == spots[i].name) {
                error = "two --spot options name spot channels '" + refhost::Printable(spots[i].name) +
                        "'; each spot ink needs a name of its own";
                return false;
            }
        }
        page.NameSpot(i, name, spots[i].c, spots[i].m, spots[i].y, spots[i].k);
    }
    return true;
}

// Ghostscript's separation of a page, in plates' worth of the export's own work: about three times a
// plate for each ink, and five for the CMYK file the device writes beside the separations
// (measured on an A4 page at 1200 dpi: 5.7 s and 9.8 s to separate 4 and 8 inks, 1.3 s and 2.7 s
// for the rest of the export).
double SeparationInPlates(const refhost::GhostscriptPage& page) {
    constexpr double kPerInk = 3.1, kCompositeFile = 5.0;
    return kPerInk * static_cast<double>(page.fileInks().size()) + kCompositeFile;
}

// Ghostscript's time limit on each of its runs.
int TimeLimit(const Arguments& args) {
    return args.timeLimit.value_or(refhost::GhostscriptPage::kDefaultTimeLimit);
}

// The spot colours and ink options the command gives, applied to `page`; false with the reason
// when an option fits no ink of the page (`misnamed` for an ink option: a usage error) or a spot
// ink is left without a colour.
bool ColourSpots(const Arguments& args, refhost::Page& page, std::string& error, bool& misnamed) {
    misnamed = false;
    // Names the page's file gives are checked before any is quoted back in a --spot suggestion.
    if ((page.inksNamed() && !CheckInkNames(page, error)) || !ApplySpots(args.spots, page, error))
        return false;
    if (!ApplyInkAliases(args, page, error)) {
        misnamed = true;
        return false;
    }
    const std::vector<std::u16string> uncoloured = page.UncolouredSpots();
    if (!uncoloured.empty()) {
        std::vector<std::string> names;
        for (const std::u16string& name : uncoloured)
            names.push_back(refhost::Printable(Utf8(name)));
        error = MissingSpotsMessage(names, page.inksNamed(), page.SpotCount());
        return false;
    }
    misnamed = !ApplyPlateOptions(args, page, error);
    return !misnamed;
}

// Page `number` of a PDF or PostScript file, surveyed at the resolution it is to print at: its
// inks, coloured, and its size; `page` when the pages' survey together made it, else surveyed
// here. Null with the reason (`misnamed` as ColourSpots says).
std::unique_ptr<refhost::GhostscriptPage> SurveyPage(const Arguments& args,
                                                     const std::shared_ptr<const refhost::GhostscriptDocument>& document,
                                                     int number, std::unique_ptr<refhost::GhostscriptPage> page,
                                                     std::string& error, bool& misnamed) {
    misnamed = false;
    std::string why;
    if (!page)
        page = refhost::GhostscriptPage::Survey(document, number, args.dpi.value_or(kGhostscriptDpi), TimeLimit(args),
                                                why);
    if (!page) {
        error = "cannot read the page " + refhost::Printable(args.page) + ": " + why;
        return nullptr;
    }
    return ColourSpots(args, *page, error, misnamed) ? std::move(page) : nullptr;
}

// Runs `read` (reads of the settings file); false with the reason when one could not read the
// file, which the profile functions would take for missing keys, so that the run would go on
// with other settings than the user's.
template <typename Read>
bool ReadSetting(Read read, std::string& error) {
    plat::ClearProfileReadFailure();
    read();
    int readError = 0;
    if (!plat::ProfileReadFailed(readError))
        return true;
    error = std::string("cannot read the settings file: ") + std::strerror(readError);
    return false;
}

// The CMYK profile file the settings choose (--cmyk-profile, or saved by options), "" for the
// default, and its bytes; false with the message when it cannot be used.
bool ChosenProfile(const PrivateIni& ini, std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (!ReadSetting([&] { path = ini.GetText(kColourSection, kCmykProfileKey); }, error))
        return false;
    if (path.empty() || refhost::ReadProfile(path, refhost::ProfileSpace::Cmyk, bytes, error))
        return true;
    error = "the CMYK profile " + path + " cannot be used: " + error;
    return false;
}

// --cmyk-profile's file, checked before anything is read or written; false with the message printed.
bool ProfileArgumentUsable(const Arguments& args) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!args.cmykProfile || args.cmykProfile->empty() ||
        refhost::ReadProfile(*args.cmykProfile, refhost::ProfileSpace::Cmyk, bytes, why))
        return true;
    std::fprintf(stderr, "dcs-export: --cmyk-profile %s: %s\n", args.cmykProfile->c_str(), why.c_str());
    return false;
}

// How the filters show the page's CMYK to people (previews, the gray composite), when the settings
// ask for either: through `chosen`, else the profile the page's file gives, else the default.
// Null when none is asked for, or, with one warning line printed, when no profile can be found (the
// plain formulas then); false with the reason when the profiles cannot be used.
bool ShownThrough(const refhost::Page& page, const PrivateIni& ini, const std::vector<uint8_t>& chosen,
                  const std::string& prefix, std::unique_ptr<refhost::ColourTransforms>& transforms,
                  std::string& error) {
    constexpr int kCompositeGray = 1;
    bool shown = false;
    if (!ReadSetting([&] {
            shown = ini.Get(u"EPSExport", u"IncludeHeader", 0) != 0 ||
                    ini.Get(u"DCS Filter", u"Composite", 0) == kCompositeGray;
        }, error))
        return false;
    if (!shown)
        return true;
    std::string why;
    std::vector<uint8_t> source = chosen;
    if (source.empty() && !page.iccProfile().empty()) {
        if (refhost::CheckProfile(page.iccProfile(), refhost::ProfileSpace::Cmyk, why))
            source = page.iccProfile();
        else if (page.inks().size() > 1 || page.inks().front().name != u"Black")
            std::fprintf(stderr, "%swarning: the page's own ICC profile is %s; it is shown through the default\n",
                         prefix.c_str(), why.c_str());
    }
    bool missing = false;
    transforms = refhost::MakeTransforms(source, missing, why);
    if (!transforms && !missing) {
        error = "cannot show the page's colours: " + why;
        return false;
    }
    if (!transforms)
        std::fprintf(stderr, "%swarning: %s; the preview and the gray composite use plain formulas\n", prefix.c_str(),
                     why.c_str());
    return true;
}

// A page of a PDF or PostScript file that `separations` separates at full resolution into the
// spot inks its survey found: its place among them.
struct SeparatedPage {
    Separations* separations;
    size_t place;
};

// Page `index` (of a TIFF file, its directory, 0 first) to export, with the spot colours the
// command gives; for a PDF or PostScript file, the page `separated` makes, once it is (`progress`
// hears how far). Null with the reason when the page cannot be read, or a spot ink is unknown or
// left without a colour (`misnamed` as ColourSpots says). `note`: what of the page's file prints
// on no plate, "" when all of it prints.
std::unique_ptr<refhost::Page> MakePage(const Arguments& args, tdir_t index, const SeparatedPage* separated,
                                        ZebUtl::ITaskProgress* progress, std::string& error, std::string& note,
                                        bool& misnamed) {
    misnamed = false;
    std::unique_ptr<refhost::Page> page;
    if (args.sample) {
        page = std::make_unique<refhost::SamplePage>(args.dpi.value_or(kSampleDpi));
    } else if (separated != nullptr) {
        std::string why;
        page = separated->separations->Take(separated->place, progress, why);
        if (!page) {
            error = "cannot read the page " + refhost::Printable(args.page) + ": " + why;
            return nullptr;
        }
    } else {
        std::string why;
        auto tiff = refhost::TiffPage::Open(args.page, index, why);
        if (!tiff) {
            error = "cannot read the page " + refhost::Printable(args.page) + ": " + why;
            return nullptr;
        }
        if (args.dpi)
            tiff->SetDpi(*args.dpi);
        note = tiff->note();
        page = std::move(tiff);
    }
    return ColourSpots(args, *page, error, misnamed) ? std::move(page) : nullptr;
}

// What the options request came back with.
struct OptionsOutcome {
    int32_t result = 0;  // the filter's: nonzero for success
    uint32_t errorNo = 0;
    bool settingsRead = true;  // false: the settings file could not be read (readError says why)
    int readError = 0;
};

// The filter's options request, answered into the settings file `ini`.
OptionsOutcome AskOptions(FilterModule& module, const PrivateIni& ini) {
    refhost::HostFilters filters;
    pxt::HostClipData clip;
    const SettingsRecordRelease settingsRelease(clip);
    clip.SetFilterID(kFilterDcs);
    clip.SetClientAppName(kAppName);
    clip.SetAppIniFile(ini.path());
    clip.SetPXTLibCB(pxt::CallbackTable());
    clip.SetHookSet(pxt::HookSet());
    pxt::BeginRequest();
    // As for an export: the profile functions take a settings file they could not read for missing
    // keys, so the dialog would have shown the defaults and would save them over the user's choices.
    plat::ClearProfileReadFailure();
    OptionsOutcome outcome;
    outcome.result = module.entry()(kRequestOptions, &clip);
    outcome.settingsRead = !plat::ProfileReadFailed(outcome.readError);
    outcome.errorNo = clip.GetErrorNo();
    return outcome;
}

// The composite, the plate encoding and the CMYK profile are no questions of the dialogs':
// --composite, --plate-encoding, --jpeg-quality and --cmyk-profile choose them, kept once the
// options are.
bool SetChosenFlags(const Arguments& args, PrivateIni& ini, std::string& error) {
    return (!args.composite || ini.Set(u"DCS Filter", u"Composite", *args.composite, error)) &&
           SetPlateEncoding(args, ini, error) &&
           (!args.cmykProfile || ini.Set(kColourSection, kCmykProfileKey, *args.cmykProfile, error));
}

// The options request against a copy of the user's own settings file, which keeps what is
// chosen: whatever the request saved goes back to it in one step, as long as the request's own
// writes would have stayed in it, when it succeeded or the user cancelled the EPS options.
int Options(const Arguments& args) {
    const std::string iniPath = args.ini.empty() ? DefaultIniPath() : args.ini;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(iniPath).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    // The request runs against the run's own copy: the lines name the user's file instead.
    const auto notSaved = [&iniPath](const std::string& why) {
        std::fprintf(stderr, "dcs-export: options not saved in %s: %s\n", iniPath.c_str(), why.c_str());
        return kExitFailed;
    };
    std::string error;
    SettingsFile settings;
    PrivateIni ini;
    // This message names the user's file already.
    if (!settings.Open(iniPath, SettingsFile::Use::Update, error)) {
        std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!ini.Create(settings.text(), error))
        return notSaved(error);
    FilterModule module;
    if (module.entry() == nullptr)
        return notSaved(module.error());
    const OptionsOutcome outcome = AskOptions(module, ini);
    if (!outcome.settingsRead)
        return notSaved(std::string("cannot read the settings file: ") + std::strerror(outcome.readError));
    // A request that failed keeps what it saved only when the user cancelled the EPS options (the
    // DCS choices made before them stay). Any other failure may leave in the copy what the user
    // never chose: "IncludeHeader" still switched off (their preview turned off), or some of the
    // answers of a dialog without the rest.
    if (outcome.result == 0 && !pxt::OptionsCancelled())
        return notSaved(FailureReason(outcome.errorNo, pxt::FilterError()));
    std::string saved;
    if ((outcome.result != 0 && !SetChosenFlags(args, ini, error)) || !ini.Read(saved, error))
        return notSaved(error);
    // This message names the user's file already.
    if (!settings.Save(std::move(saved), error)) {
        std::fprintf(stderr, "dcs-export: options not saved: %s\n", error.c_str());
        return kExitFailed;
    }
    if (outcome.result == 0)
        return notSaved(FailureReason(outcome.errorNo, pxt::FilterError()));
    if (!args.quiet)
        std::printf("options saved in %s\n", iniPath.c_str());
    return kExitWritten;
}

// "a FIFO", "a device" or "a socket" when `path` (through links) is that kind of special file;
// null for a regular file, a folder or a name that does not exist yet.
const char* SpecialFileKind(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec)
        return nullptr;
    switch (status.type()) {
    case std::filesystem::file_type::fifo: return "a FIFO";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return "a device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return nullptr;
    }
}

// Whether `a` and `b` name one existing file (through links, or by other spellings).
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), ec) && !ec;
}

// False, with the message printed (`bar`, when given, cleared first), when `output` (what the
// export writes, called `what`) is one of the command's input files: the page or the settings file.
bool OutputIsNoInput(const Arguments& args, const std::string& output, const char* what = "output",
                     ProgressDisplay* bar = nullptr) {
    const std::string settings = args.ini.empty() ? DefaultIniPath() : args.ini;
    for (const std::string& input : {args.page, settings}) {
        if (!input.empty() && output != kStandardOutput && SameFile(input, output)) {
            if (bar != nullptr)
                bar->End();
            std::fprintf(stderr, "dcs-export: the %s %s is the input %s; give another -o\n%s", what, refhost::Printable(output).c_str(),
                         input.c_str(), kUsageHint);
            return false;
        }
    }
    return true;
}

// The settings an export runs with: the user's settings file in a private copy, with the
// command's flags applied; false with the reason.
bool LoadSettings(const Arguments& args, SettingsFile& settings, PrivateIni& ini, std::string& error) {
    const std::string iniSource = args.ini.empty() ? DefaultIniPath() : args.ini;
    return settings.Open(iniSource, SettingsFile::Use::Read, error) && ini.Create(settings.text(), error) &&
           ApplyFlags(args, ini, error);
}

// --jpeg-quality with plates of another encoding (by --plate-encoding or the settings) would
// change nothing, and an option that cannot apply is a usage error. A PlateEncoding setting the
// filter refuses is left for the filter to name.
bool JpegQualityApplies(const Arguments& args, const PrivateIni& ini, const std::string& prefix) {
    if (!args.jpegQuality)
        return true;
    char16_t value[64] = {};
    plat::GetPrivateProfileStringW(u"EPSExport", u"PlateEncoding", u"", value, 64, ini.path());
    const std::string name = plat::ToUtf8(value);
    refhost::PlateEncoding encoding = refhost::PlateEncoding::Ascii85;
    if ((!name.empty() && !refhost::ParsePlateEncoding(name, encoding)) || encoding == refhost::PlateEncoding::Jpeg)
        return true;
    std::fprintf(stderr, "%s--jpeg-quality is for JPEG plates, and the plates are %s (give --plate-encoding jpeg)\n%s",
                 prefix.c_str(), refhost::InfoOf(encoding).name, kUsageHint);
    return false;
}

// ExportPage's steps go on with this status; any other is the export's exit status, its message
// printed.
constexpr int kGoOn = -1;

// The settings the page's export runs with (`multiFile`: the layout they choose), and the checks
// of the output they decide.
int SettleOutput(const Arguments& args, const std::string& target, const std::string& prefix, SettingsFile& settings,
                 PrivateIni& ini, bool& multiFile) {
    std::string error;
    if (!CheckOutputName(target, error) || !LoadSettings(args, settings, ini, error)) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.c_str());
        return kExitFailed;
    }
    multiFile = ini.Get(u"DCS Filter", u"File Type", 1) != 0;
    const bool toStandardOutput = target == kStandardOutput;
    if (toStandardOutput && multiFile) {
        std::fprintf(stderr, "%s-o - writes one file to standard output; the multi-file layout "
                             "writes plate files beside its main file (give --layout single or -o FILE)\n%s",
                     prefix.c_str(), kUsageHint);
        return kExitUsage;
    }
    const char* special = toStandardOutput ? nullptr : SpecialFileKind(target);
    if (special != nullptr && multiFile) {
        std::fprintf(stderr, "%sthe output %s is %s, and the multi-file layout would write its plate files beside it "
                             "(give --layout single or -o FILE)\n%s",
                     prefix.c_str(), refhost::Printable(target).c_str(), special, kUsageHint);
        return kExitUsage;
    }
    if (!JpegQualityApplies(args, ini, prefix))
        return kExitUsage;
    if (multiFile && !toStandardOutput && !CheckPlateFolder(target, error)) {
        std::fprintf(stderr, "%sexport failed, %s not written: %s\n", prefix.c_str(), refhost::Printable(target).c_str(), error.c_str());
        return kExitFailed;
    }
    return kGoOn;
}

// Runs to one output take turns from before the earlier set is kept until it is committed or
// rolled back. Taken before any progress bar is drawn, so that the note of a wait has its own line.
int TakeOutput(const Arguments& args, OutputLock& lock, const std::string& target, const std::string& prefix) {
    std::string error;
    if (target != kStandardOutput && !lock.Take(target, args.quiet, prefix, error)) {
        if (pxt::StopSignal() != 0) {
            std::fprintf(stderr, "%sstopped by %s while waiting for another export to %s; nothing written\n",
                         prefix.c_str(), SignalName(pxt::StopSignal()).c_str(), refhost::Printable(target).c_str());
            return StoppedStatus();
        }
        std::fprintf(stderr, "%sexport failed, %s not written: %s\n", prefix.c_str(), refhost::Printable(target).c_str(),
                     error.c_str());
        return kExitFailed;
    }
    return kGoOn;
}

// The page to export, read and checked against the settings and the output; null with `status`.
// A PDF or PostScript page's bar (`progress`) starts with Ghostscript's separation, planned from
// its survey; other pages' bars are left to the request.
std::unique_ptr<refhost::Page> ReadPage(const Arguments& args, tdir_t index, const refhost::GhostscriptPage* surveyed,
                                        const SeparatedPage* separated, int documentPages, const PrivateIni& ini,
                                        bool multiFile, const std::string& target, const std::string& prefix,
                                        const std::string& runPrefix, const std::string& barPrefix,
                                        std::unique_ptr<ProgressDisplay>& progress, int& status) {
    const bool toStandardOutput = target == kStandardOutput;
    if (surveyed != nullptr)
        progress = std::make_unique<ProgressDisplay>(
            args.quiet, static_cast<int32_t>(surveyed->inks().size()), CompositeInPlates(*surveyed, ini), !multiFile,
            barPrefix, SeparationInPlates(*surveyed),
            runPrefix + "separating page " + std::to_string(surveyed->number()) + " of " +
                std::to_string(documentPages));
    std::string error, note;
    bool misnamed = false;
    std::unique_ptr<refhost::Page> page =
        MakePage(args, index, separated, progress ? progress->task() : nullptr, error, note, misnamed);
    if (!page && ReportedStop(prefix, toStandardOutput ? "standard output" : target)) {
        if (progress)
            progress->End();
        status = StoppedStatus();
        return nullptr;
    }
    int64_t exportBytes = 0;
    if (!page || !CheckInkNames(*page, error) || !CheckExportSize(*page, ini, exportBytes, error)) {
        if (progress)
            progress->End();
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.c_str());
        status = misnamed ? kExitUsage : kExitFailed;
        return nullptr;
    }
    for (size_t plate = 1; multiFile && plate <= page->inks().size(); ++plate) {
        if (!OutputIsNoInput(args, PlateFileOf(target, plate).string(), "plate file", progress.get())) {
            status = kExitUsage;
            return nullptr;
        }
    }
    if (!note.empty())
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), note.c_str());
    return page;
}

// How the filter's export request ended, as the host reads it once the filter returns.
struct RequestOutcome {
    int32_t result = 0;        // the filter's: nonzero for success
    bool settingsRead = true;  // false: the settings file could not be read (readError says why)
    int readError = 0;
    bool platesSynced = true;  // false: the new plates are not surely on disk (platesError says why)
    std::string platesError;
};

// The export that was not committed, undone (the output, the host filters' files, the earlier
// plates put back), with the reason printed.
int NotWritten(const RequestOutcome& outcome, pxt::HostClipData& clip, pxt::OutputFile& file, PlateSet& earlierPlates,
               const std::string& prefix, const std::string& shownOutput) {
    file.Discard();
    RemoveLeftovers();
    earlierPlates.RollBack();
    if (pxt::StopSignal() != 0) {
        std::fprintf(stderr, "%sstopped by %s, %s not written\n", prefix.c_str(),
                     SignalName(pxt::StopSignal()).c_str(), refhost::Printable(shownOutput).c_str());
        return StoppedStatus();
    }
    const int32_t result = outcome.result;
    // The output's own failure when the filter succeeded, else the host filter's reason.
    std::string detail = !outcome.platesSynced ? outcome.platesError : result != 0 ? file.error() : pxt::FilterError();
    if (detail.empty())
        detail = result != 0 ? pxt::FilterError() : file.error();
    if (!outcome.settingsRead) {
        std::fprintf(stderr, "%sexport failed, %s not written: cannot read the settings file: %s\n",
                     prefix.c_str(), refhost::Printable(shownOutput).c_str(), std::strerror(outcome.readError));
        return kExitFailed;
    }
    std::fprintf(stderr, "%sexport failed, %s not written: %s\n", prefix.c_str(), refhost::Printable(shownOutput).c_str(),
                 FailureReason(clip.GetErrorNo(), detail).c_str());
    return kExitFailed;
}

// The export committed: its summary, and what may still make it a failure.
int Written(const Arguments& args, const refhost::Page& page, const pxt::OutputFile& file, bool multiFile,
            bool toStandardOutput, const std::string& prefix, const std::string& shownOutput) {
    // The summary never mixes with an output on standard output.
    if (!args.quiet) {
        std::vector<std::string> inks;
        for (const refhost::Ink& ink : page.inks())
            inks.push_back(refhost::Printable(Utf8(ink.name)));
        std::fputs(Summary(shownOutput, file.bytes(), inks, multiFile, pxt::WrittenFiles()).c_str(),
                   toStandardOutput ? stderr : stdout);
    }
    if (!file.durable()) {
        std::fprintf(stderr, "%s%s is written but may not survive a power failure: %s\n", prefix.c_str(),
                     refhost::Printable(shownOutput).c_str(), file.error().c_str());
        return kExitFailed;
    }
    if (pxt::StopSignal() != 0) {
        std::fprintf(stderr, "%sstopped by %s once %s was written\n", prefix.c_str(),
                     SignalName(pxt::StopSignal()).c_str(), refhost::Printable(shownOutput).c_str());
        return StoppedStatus();
    }
    return kExitWritten;
}

// The filter's export request on `clip` (none once a stop was asked for), with the new plates
// published in place of `earlierPlates` when it succeeded.
RequestOutcome RequestExport(FilterModule& module, pxt::HostClipData& clip, PlateSet& earlierPlates) {
    // The profile functions take a settings file they could not read for missing keys: such an
    // export ran with other settings than the user's and must not reach the output.
    plat::ClearProfileReadFailure();
    RequestOutcome outcome;
    outcome.result = pxt::StopSignal() != 0 ? 0 : module.entry()(kRequestExport, &clip);
    outcome.settingsRead = !plat::ProfileReadFailed(outcome.readError);
    // The new plates are on disk before the main file that names them takes its place (a settings
    // file the filter could not read may have sent it to the multi-file layout: its plates are
    // noted all the same, so that the rollback removes them).
    outcome.platesSynced = outcome.result == 0 || earlierPlates.Published(outcome.platesError);
    return outcome;
}

// The filter's export of `page` to `target`, committed or undone.
int RunExport(const Arguments& args, const RunFolder& run, FilterModule& module, refhost::Page& page,
              const PrivateIni& ini, bool multiFile, const std::string& target, const std::string& prefix,
              const std::string& barPrefix, std::unique_ptr<ProgressDisplay>& progress) {
    const bool toStandardOutput = target == kStandardOutput;
    std::string error;
    std::u16string plateList = page.PlateList();
    // The filter names its intermediate files after the output: for standard output they go in
    // the run's temporary folder.
    const std::u16string output = Wide(toStandardOutput ? run.path() + "/" + kStandardOutputName : target);
    const std::string shownOutput = toStandardOutput ? "standard output" : target;

    if (!progress)
        progress = std::make_unique<ProgressDisplay>(args.quiet, static_cast<int32_t>(page.inks().size()),
                                                     CompositeInPlates(page, ini), !multiFile, barPrefix);
    // Previews and the gray composite shown through the chosen CMYK profile, else the page's own.
    std::string profile;
    std::vector<uint8_t> profileBytes;
    std::unique_ptr<refhost::ColourTransforms> transforms;
    if (!ChosenProfile(ini, profile, profileBytes, error) ||
        !ShownThrough(page, ini, profileBytes, prefix, transforms, error)) {
        progress->End();
        // A stop stops Ghostscript asked for its profiles, too.
        if (ReportedStop(prefix, shownOutput))
            return StoppedStatus();
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.c_str());
        return kExitFailed;
    }
    refhost::HostFilters filters(transforms.get());
    pxt::HostClipData clip;
    const SettingsRecordRelease settingsRelease(clip);
    DescribeRequest(clip, page, plateList, output, ini, progress->task());
    pxt::BeginRequest();
    const auto file = toStandardOutput ? std::make_unique<pxt::OutputFile>(pxt::OutputFile::StandardOutput{}, &clip)
                                       : std::make_unique<pxt::OutputFile>(output.c_str(), &clip);
    // The earlier set's plates stay recoverable until the main file is in place: the filter
    // moves the new plates to their names before the host commits the main file. Kept in the
    // single-file layout too, where a settings file the filter could not read sends it to the
    // other; there a folder that takes no links takes no plates either, and is no failure.
    PlateSet earlierPlates;
    if (!toStandardOutput && !earlierPlates.Keep(target, page.inks().size(), error) && multiFile) {
        progress->End();
        std::fprintf(stderr, "%sexport failed, %s not written: %s\n", prefix.c_str(), refhost::Printable(shownOutput).c_str(),
                     error.c_str());
        return kExitFailed;
    }
    const RequestOutcome outcome = RequestExport(module, clip, earlierPlates);
    const bool committed = outcome.result != 0 && outcome.settingsRead && outcome.platesSynced &&
                           pxt::StopSignal() == 0 && file->Commit();
    progress->End();
    if (!committed)
        return NotWritten(outcome, clip, *file, earlierPlates, prefix, shownOutput);
    earlierPlates.Commit();
    return Written(args, page, *file, multiFile, toStandardOutput, prefix, shownOutput);
}

// One page of the export into `target` (the user's name for it, or "-"); `pageOfPages` says which
// page of several in messages ("" for one), `pagesDone` how far the run is, on the bar ("" for
// one page). `surveyed`: the survey of a PDF or PostScript page, which `separated` separates,
// null for other pages. Failures are reported on stderr.
int ExportPage(const Arguments& args, const RunFolder& run, tdir_t index, const refhost::GhostscriptPage* surveyed,
               const SeparatedPage* separated, int documentPages, const std::string& target,
               const std::string& pageOfPages, const std::string& pagesDone) {
    const std::string prefix = "dcs-export: " + (pageOfPages.empty() ? "" : pageOfPages + ": ");
    SettingsFile settings;
    PrivateIni ini;
    bool multiFile = false;
    int status = SettleOutput(args, target, prefix, settings, ini, multiFile);
    if (status != kGoOn)
        return status;
    FilterModule module;
    if (module.entry() == nullptr) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), module.error().c_str());
        return kExitFailed;
    }
    OutputLock lock;
    if ((status = TakeOutput(args, lock, target, prefix)) != kGoOn)
        return status;
    const std::string runPrefix = pagesDone.empty() ? "" : pagesDone + ", ";
    const std::string barPrefix = runPrefix + (pageOfPages.empty() ? "" : pageOfPages + ", ");
    std::unique_ptr<ProgressDisplay> progress;
    const std::unique_ptr<refhost::Page> page = ReadPage(args, index, surveyed, separated, documentPages, ini,
                                                         multiFile, target, prefix, runPrefix, barPrefix, progress,
                                                         status);
    if (!page)
        return status;
    return RunExport(args, run, module, *page, ini, multiFile, target, prefix, barPrefix, progress);
}

// Whether the --pages ranges of `path` lie in its `pages` pages (0: Ghostscript counted none, and
// reading the page says why) and list no more pages than it has, checked before they are
// expanded; false with the message in `error`.
bool ListedPagesInFile(const std::vector<PageRange>& ranges, const std::string& path, int pages, std::string& error) {
    if (pages <= 0)
        return true;
    const std::string has = std::to_string(pages) + (pages == 1 ? " page" : " pages");
    int64_t listed = 0;
    for (const PageRange& range : ranges) {
        if (range.last > pages) {
            error = "cannot read the page " + refhost::Printable(path) + ": the file has " + has + ", so no page " +
                    std::to_string(std::max(range.first, pages + 1));
            return false;
        }
        listed += range.last - range.first + 1;
    }
    if (listed <= pages)
        return true;
    error = "--pages lists " + std::to_string(listed) + " pages, and " + refhost::Printable(path) + " has " + has +
            "; list each page once";
    return false;
}

// False, with the usage error printed, when an option is for a kind of page the command's page is
// not: --pages, --time-limit, --page-box and --jobs choose, time, frame and share out the pages
// Ghostscript separates.
bool OptionsFitThePage(const Arguments& args) {
    if ((args.pageNumbers.empty() && !args.timeLimit && !args.pageBox && !args.jobs) ||
        (!args.sample && refhost::IsGhostscriptInput(args.page)))
        return true;
    std::fprintf(stderr, "dcs-export: %s is for a PDF or PostScript page, and %s is not one\n%s",
                 !args.pageNumbers.empty() ? "--pages"
                 : args.timeLimit          ? "--time-limit"
                 : args.pageBox            ? "--page-box"
                                           : "--jobs",
                 args.sample ? "the sample" : refhost::Printable(args.page).c_str(), kUsageHint);
    return false;
}

// The pages to export: the sample's one (0), every page of a TIFF (0 first), the chosen pages of a
// PDF or PostScript file by their numbers (every page when none are chosen), `document` the file
// as Ghostscript reads it. False, with the message printed, when the file cannot be read or a
// chosen page is not in it.
bool PagesToExport(const Arguments& args, std::vector<tdir_t>& indexes,
                   std::shared_ptr<const refhost::GhostscriptDocument>& document) {
    std::string why;
    const bool ghostscript = !args.sample && refhost::IsGhostscriptInput(args.page);
    if (args.sample) {
        indexes = {0};
        return true;
    }
    if (!ghostscript) {
        indexes = refhost::TiffPage::Pages(args.page, why);
    } else {
        document = refhost::GhostscriptDocument::Open(args.page, args.pageBox.value_or(refhost::PageBox::Crop),
                                                      TimeLimit(args), why);
        if (!document) {
            std::fprintf(stderr, "dcs-export: cannot read the page %s: %s\n", refhost::Printable(args.page).c_str(), why.c_str());
            return false;
        }
        const int pages = document->pages();
        // A file Ghostscript reads no page of: reading page 1 says why.
        for (int page = 1; page <= std::max(pages, 1) && args.pageNumbers.empty(); ++page)
            indexes.push_back(static_cast<tdir_t>(page));
        if (!ListedPagesInFile(args.pageNumbers, args.page, pages, why)) {
            std::fprintf(stderr, "dcs-export: %s\n", why.c_str());
            return false;
        }
        for (const PageRange& range : args.pageNumbers)
            for (int page = range.first; page <= range.last; ++page)
                indexes.push_back(static_cast<tdir_t>(page));
    }
    if (indexes.empty()) {
        std::fprintf(stderr, "dcs-export: cannot read the page %s: %s\n", refhost::Printable(args.page).c_str(), why.c_str());
        return false;
    }
    return true;
}

// How messages name page `page` (from 0) of those `indexes` lists: "" for one page, "page 3" for a
// PDF or PostScript page (by its number), "page 2 of 5" for a TIFF's.
std::string PageLabel(const std::vector<tdir_t>& indexes, bool numbered, tdir_t page) {
    const tdir_t pages = static_cast<tdir_t>(indexes.size());
    if (pages == 1)
        return std::string();
    return numbered ? "page " + std::to_string(indexes[page])
                    : "page " + std::to_string(page + 1) + " of " + std::to_string(pages);
}

// Every page is read, its spot inks checked and its files counted at their largest before the
// first is written, so that a page the command cannot export, or a run whose files together pass
// --max-output, costs no output of the others. Every PDF or PostScript page is surveyed here and
// separated at full resolution when it is exported, into the inks its survey found. `surveyed`
// takes the surveys (null for other pages); kGoOn, or the exit status with the reason printed.
int ReadEveryPage(const Arguments& args, const std::shared_ptr<const refhost::GhostscriptDocument>& document,
                  const std::vector<tdir_t>& indexes, const std::vector<std::string>& outputs, int jobs,
                  std::vector<std::unique_ptr<refhost::GhostscriptPage>>& surveyed) {
    const tdir_t pages = static_cast<tdir_t>(indexes.size());
    const bool numbered = document != nullptr;
    std::string error;
    SettingsFile settings;
    PrivateIni ini;
    if (!LoadSettings(args, settings, ini, error)) {
        std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
        return kExitFailed;
    }
    // The pages are surveyed in one run of Ghostscript a job; a page it cannot tell is surveyed
    // alone.
    std::vector<int> numbers(indexes.begin(), numbered ? indexes.end() : indexes.begin());
    std::vector<std::unique_ptr<refhost::GhostscriptPage>> together = refhost::GhostscriptPage::SurveyTogether(
        document, numbers, args.dpi.value_or(kGhostscriptDpi), TimeLimit(args), jobs);
    // Every page's files are counted at their largest, and all of them together held to
    // --max-output, before the first is written.
    int64_t runBytes = 0;
    for (tdir_t page = 0; page < pages; ++page) {
        std::string note;
        bool misnamed = false;
        std::unique_ptr<refhost::Page> read;
        if (numbered) {
            surveyed[page] =
                SurveyPage(args, document, static_cast<int>(indexes[page]), std::move(together[page]), error, misnamed);
        } else {
            read = MakePage(args, indexes[page], nullptr, nullptr, error, note, misnamed);
        }
        const refhost::Page* counted = numbered ? surveyed[page].get() : read.get();
        if (counted == nullptr && ReportedStop("dcs-export: ", outputs[page]))
            return StoppedStatus();
        int64_t exportBytes = 0;
        if (counted == nullptr || !CheckExportSize(*counted, ini, exportBytes, error) ||
            !CheckRunSize(exportBytes, args.maxOutput, runBytes, error)) {
            std::fprintf(stderr, "dcs-export: %s%s%s\n", PageLabel(indexes, numbered, page).c_str(),
                         pages == 1 ? "" : ": ", error.c_str());
            return misnamed ? kExitUsage : kExitFailed;
        }
    }
    return kGoOn;
}

// The output of each page in `indexes` (`numbered`: by the page's own number, else by its place);
// false, with the reason printed, when one of them is an input.
bool PageOutputs(const Arguments& args, const std::vector<tdir_t>& indexes, bool numbered,
                 std::vector<std::string>& outputs) {
    const tdir_t pages = static_cast<tdir_t>(indexes.size());
    for (tdir_t page = 1; page <= pages; ++page) {
        outputs.push_back(PageOutput(args.outputName, static_cast<int>(numbered ? indexes[page - 1] : page),
                                     static_cast<int>(pages)));
        if (!OutputIsNoInput(args, outputs.back()))
            return false;
    }
    return true;
}

// Every page of the input, each into its own output; stops at the first page that fails (the
// pages written before it stay).
int Export(const Arguments& args, const RunFolder& run) {
    std::string error;
    if (!args.sample && !CheckPageFile(args.page, error)) {
        std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
        return kExitFailed;
    }
    // Checked before the page is read: an output over a page that turns out unreadable is
    // refused as what it is.
    if (!OutputIsNoInput(args, PageOutput(args.outputName, 1, 1)) || !OptionsFitThePage(args))
        return kExitUsage;
    std::vector<tdir_t> indexes;
    std::shared_ptr<const refhost::GhostscriptDocument> document;
    if (!PagesToExport(args, indexes, document))
        return pxt::StopSignal() != 0 ? StoppedStatus() : kExitFailed;
    const tdir_t pages = static_cast<tdir_t>(indexes.size());
    if (pages > 1 && args.output == kStandardOutput) {
        std::fprintf(stderr, "dcs-export: %s has %u pages, which give %u DCS files; -o - writes one (give -o "
                             "FILE, with %%d for the page number)\n%s",
                     refhost::Printable(args.page).c_str(), static_cast<unsigned>(pages), static_cast<unsigned>(pages), kUsageHint);
        return kExitUsage;
    }
    // A PDF or PostScript page goes by its own number, a TIFF page by its place among the pages.
    const bool numbered = document != nullptr;
    std::vector<std::string> outputs;
    if (!PageOutputs(args, indexes, numbered, outputs))
        return kExitUsage;
    auto label = [&](tdir_t page) { return PageLabel(indexes, numbered, page); };
    const int jobs = args.jobs.value_or(DefaultJobs());
    std::vector<std::unique_ptr<refhost::GhostscriptPage>> surveyed(pages);
    const int read = ReadEveryPage(args, document, indexes, outputs, jobs, surveyed);
    if (read != kGoOn)
        return read;
    // Ghostscript separates the pages ahead, several at once, while they are written in order.
    std::vector<const refhost::GhostscriptPage*> toSeparate;
    for (tdir_t page = 0; numbered && page < pages; ++page)
        toSeparate.push_back(surveyed[page].get());
    // With the CMYK profile the settings choose, which every page's settings share.
    std::string profile;
    std::vector<uint8_t> profileBytes;
    SettingsFile settings;
    PrivateIni ini;
    if (numbered && (!LoadSettings(args, settings, ini, error) || !ChosenProfile(ini, profile, profileBytes, error))) {
        std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
        return kExitFailed;
    }
    Separations separations(toSeparate, profile, jobs, TimeLimit(args));
    for (tdir_t page = 0; page < pages; ++page) {
        if (ReportedStop("dcs-export: ", outputs[page]))
            return StoppedStatus();
        const SeparatedPage separated{&separations, page};
        const std::string done = pages == 1 ? "" : std::to_string(page) + " of " + std::to_string(pages) + " pages done";
        const int status = ExportPage(args, run, indexes[page], surveyed[page].get(), numbered ? &separated : nullptr,
                                      numbered ? document->pages() : 0, outputs[page], label(page), done);
        if (status != kExitWritten)
            return status;
    }
    return kExitWritten;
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
            std::fprintf(stderr, "dcs-export: %s\n%s", error.c_str(), dcsexport::kUsageHint);
            return dcsexport::kExitUsage;
        }
        if (parsed.help) {
            std::fputs(dcsexport::kUsage, stdout);
            return dcsexport::kExitWritten;
        }
        if (parsed.version) {
            std::printf("dcs-export %s (VOROD stand-in host)\n", VOROD_VERSION);
            return dcsexport::kExitWritten;
        }
        // A reader that goes away (a closed pipe, a FIFO) fails the write with a reason instead
        // of ending the run before it could clean up.
        std::signal(SIGPIPE, SIG_IGN);
        dcsexport::StopOnSignals();
        dcsexport::LocateModules();
        dcsexport::RunFolder run;
        if (!run.Create(error)) {
            std::fprintf(stderr, "dcs-export: %s\n", error.c_str());
            return dcsexport::kExitFailed;
        }
        if (!dcsexport::ProfileArgumentUsable(parsed))
            return dcsexport::kExitFailed;
        return parsed.options ? dcsexport::Options(parsed) : dcsexport::Export(parsed, run);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "dcs-export: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dcs-export: %s\n", e.what());
    }
    return dcsexport::kExitFailed;
}
