#include "refhost/colour/ColourProfiles.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <unistd.h>

#include "refhost/page/ChildProcess.h"

namespace refhost {

namespace {

namespace fs = std::filesystem;

constexpr int kSearchPathSeconds = 30;
constexpr size_t kHeaderBytes = 128;  // an ICC profile's fixed header
constexpr char kSignature[] = "acsp";
constexpr size_t kSignatureAt = 36;
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION;
// The oldest LittleCMS with mutex plug-ins.
constexpr cmsUInt32Number kPluginVersion = 2080;
// LittleCMS's own allocator refuses blocks larger than this; so does ours.
constexpr cmsUInt32Number kMaxBlockBytes = 512u << 20;

// LittleCMS 2.14 crashes on several of its own paths where memory cannot be had (its default
// mutexes, pipelines left half made), and elsewhere goes on without a cache or an optimised
// pipeline. Its memory and mutexes therefore come from here: where malloc fails, the block comes
// from a reserve taken beforehand, so that LittleCMS never meets a null block, and the failure is
// noted, so that the work that suffered it fails as out of memory once LittleCMS has returned.
constexpr size_t kReserveBytes = size_t{32} << 20;
constexpr size_t kAlign = alignof(std::max_align_t);

thread_local bool lcmsAllocationFailed = false;

// Taken once and never given back: LittleCMS's own lasting state may hold blocks of it.
struct Reserve {
    uint8_t* base = nullptr;
    std::atomic<size_t> used{0};
} reserve;

bool InReserve(const void* block) {
    const auto* p = static_cast<const uint8_t*>(block);
    return reserve.base != nullptr && p >= reserve.base && p < reserve.base + kReserveBytes;
}

// A block of the reserve, its size stored before it; null once the reserve is spent.
void* FromReserve(size_t size) {
    const size_t need = kAlign + (size + kAlign - 1) / kAlign * kAlign;
    const size_t at = reserve.used.fetch_add(need);
    if (reserve.base == nullptr || need > kReserveBytes || at > kReserveBytes - need)
        return nullptr;
    uint8_t* block = reserve.base + at + kAlign;
    std::memcpy(block - sizeof size, &size, sizeof size);
    return block;
}

size_t BlockSize(void* block) {
    if (!InReserve(block))
        return ::malloc_usable_size(block);
    size_t size = 0;
    std::memcpy(&size, static_cast<uint8_t*>(block) - sizeof size, sizeof size);
    return size;
}

void* LcmsMalloc(cmsContext, cmsUInt32Number size) {
    if (size > kMaxBlockBytes)
        return nullptr;
    if (void* block = std::malloc(size))
        return block;
    lcmsAllocationFailed = true;
    return FromReserve(size);
}
void LcmsFree(cmsContext, void* block) {
    if (!InReserve(block))
        std::free(block);
}
void* LcmsRealloc(cmsContext context, void* block, cmsUInt32Number size) {
    if (size > kMaxBlockBytes)
        return nullptr;
    // (realloc to no bytes would free the block; here it becomes a fresh block of none.)
    if (!InReserve(block) && size > 0) {
        if (void* moved = std::realloc(block, size))
            return moved;
    }
    void* moved = LcmsMalloc(context, size);
    if (moved == nullptr || block == nullptr)
        return moved;
    std::memcpy(moved, block, std::min<size_t>(BlockSize(block), size));
    LcmsFree(context, block);
    return moved;
}
void* LcmsCreateMutex(cmsContext context) {
    void* block = LcmsMalloc(context, sizeof(std::mutex));
    return block != nullptr ? new (block) std::mutex : nullptr;
}
void LcmsDestroyMutex(cmsContext context, void* mutex) {
    if (mutex == nullptr)
        return;
    static_cast<std::mutex*>(mutex)->~mutex();
    LcmsFree(context, mutex);
}
cmsBool LcmsLockMutex(cmsContext, void* mutex) {
    if (mutex != nullptr)
        static_cast<std::mutex*>(mutex)->lock();
    return TRUE;
}
void LcmsUnlockMutex(cmsContext, void* mutex) {
    if (mutex != nullptr)
        static_cast<std::mutex*>(mutex)->unlock();
}

cmsPluginMutex mutexPlugin = {{cmsPluginMagicNumber, kPluginVersion, cmsPluginMutexSig, nullptr},
                              LcmsCreateMutex, LcmsDestroyMutex, LcmsLockMutex, LcmsUnlockMutex};
cmsPluginMemHandler memoryPlugin = {
    {cmsPluginMagicNumber, kPluginVersion, cmsPluginMemHandlerSig, &mutexPlugin.base},
    LcmsMalloc, LcmsFree, LcmsRealloc, nullptr, nullptr, nullptr};

// The reserve and the plug-ins, made once; std::bad_alloc when the reserve cannot be had.
void InstallAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        reserve.base = static_cast<uint8_t*>(std::malloc(kReserveBytes));
        if (reserve.base == nullptr)
            throw std::bad_alloc();
        if (cmsPlugin(&memoryPlugin) == 0)
            throw std::runtime_error("LittleCMS refuses the host's memory functions");
    });
}

// Watches the LittleCMS work of its lifetime (on this thread) for allocations that failed.
class LcmsWork {
public:
    LcmsWork() {
        InstallAllocator();
        lcmsAllocationFailed = false;
    }
    // Throws std::bad_alloc when LittleCMS could not have memory it asked for.
    void Check() const {
        if (lcmsAllocationFailed)
            throw std::bad_alloc();
    }
};

// The profile as LittleCMS reads it, closed with its owner.
struct ProfileHandle {
    cmsHPROFILE profile;
    explicit ProfileHandle(cmsHPROFILE p) : profile(p) {}
    ~ProfileHandle() {
        if (profile != nullptr)
            cmsCloseProfile(profile);
    }
    ProfileHandle(const ProfileHandle&) = delete;
    ProfileHandle& operator=(const ProfileHandle&) = delete;
};

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform)); }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

// The whole file at `path` into `bytes` (at most `limit` bytes); false with the reason.
bool ReadWhole(const std::string& path, size_t limit, std::string& bytes, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bytes.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        if (bytes.size() + static_cast<size_t>(got) > limit) {
            why = "more than " + std::to_string(limit >> 20) + " MiB, which no ICC profile is";
            ::close(fd);
            return false;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

const char* SpaceName(cmsColorSpaceSignature space) {
    switch (space) {
    case cmsSigCmykData: return "CMYK";
    case cmsSigGrayData: return "gray";
    case cmsSigRgbData: return "RGB";
    case cmsSigLabData: return "Lab";
    default: return "another colour space";
    }
}

// The folders "gs -h" lists after "Search path:", in order.
// (Plain string work: a stream would take running out of memory for the end of the text.)
std::vector<fs::path> SearchPath(const std::string& help) {
    std::vector<fs::path> folders;
    constexpr std::string_view kHeading = "Search path:";
    const size_t start = help.find(kHeading);
    if (start == std::string::npos)
        return folders;
    size_t at = start + kHeading.size();
    for (bool first = true; at < help.size(); first = false) {
        const size_t end = std::min(help.find('\n', at), help.size());
        const std::string_view line(help.data() + at, end - at);
        // The list goes on over indented lines.
        if (!first && (line.empty() || (line[0] != ' ' && line[0] != '\t')))
            break;
        for (size_t from = 0; from <= line.size();) {
            const size_t colon = std::min(line.find(':', from), line.size());
            const std::string_view entry = line.substr(from, colon - from);
            const size_t begin = entry.find_first_not_of(" \t"), last = entry.find_last_not_of(" \t");
            if (begin != std::string_view::npos)
                folders.emplace_back(std::string(entry.substr(begin, last - begin + 1)));
            from = colon + 1;
        }
        at = end + 1;
    }
    return folders;
}

// What "gs -h" prints into `help`, run in a folder of its own that goes with it. `missing`: no
// Ghostscript in PATH; false with the reason when it cannot say.
bool GhostscriptHelp(std::string& help, bool& missing, std::string& why) {
    missing = false;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/icc.XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        why = std::string("no temporary folder to ask Ghostscript in: ") + std::strerror(errno);
        return false;
    }
    struct Removal {
        std::string folder;
        ~Removal() {
            // (A destructor cannot fail for want of memory: then only the empty folder goes.)
            try {
                std::error_code ec;
                fs::remove_all(folder, ec);
            } catch (const std::bad_alloc&) {
                ::rmdir(folder.c_str());
            }
        }
    } removal{folder};
    const ChildResult run = RunChild({"gs", "-h"}, folder, {"GS_OPTIONS", "GS_LIB", "GS_DEVICE"}, kSearchPathSeconds);
    if (!run.started && !run.stopped) {
        missing = run.startError == ENOENT;
        why = missing ? "Ghostscript's profiles cannot be found: there is no gs in PATH" : run.why;
        return false;
    }
    if (!run.started || run.timedOut || run.printedTooMuch || run.stopped || run.exitCode != 0) {
        why = !run.why.empty() ? run.why
                               : "Ghostscript's gs -h " + std::string(run.timedOut ? "did not end" : "failed");
        return false;
    }
    if (run.readError != 0) {
        why = std::string("cannot read what Ghostscript's gs -h printed: ") + std::strerror(run.readError);
        return false;
    }
    help = run.output;
    return true;
}

// `bytes` opened as an ICC profile of `space`; a handle of null with the reason in `why` when
// they are none.
cmsHPROFILE OpenProfile(const LcmsWork& work, const std::vector<uint8_t>& bytes, ProfileSpace space, std::string& why) {
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data() + kSignatureAt, kSignature, 4) != 0) {
        why = "not an ICC profile";
        return nullptr;
    }
    ProfileHandle handle(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    work.Check();
    if (handle.profile == nullptr) {
        why = "a damaged ICC profile";
        return nullptr;
    }
    const cmsColorSpaceSignature wanted = space == ProfileSpace::Cmyk ? cmsSigCmykData : cmsSigGrayData;
    const cmsColorSpaceSignature actual = cmsGetColorSpace(handle.profile);
    if (actual != wanted) {
        why = std::string("an ICC profile for ") + SpaceName(actual) + ", not " + SpaceName(wanted);
        return nullptr;
    }
    return std::exchange(handle.profile, nullptr);
}

TransformHandle Transform(const LcmsWork& work, cmsHPROFILE from, cmsHPROFILE to, cmsUInt32Number outputType) {
    TransformHandle transform(
        cmsCreateTransform(from, TYPE_CMYK_8, to, outputType, INTENT_RELATIVE_COLORIMETRIC, kFlags));
    work.Check();
    return transform;
}

}  // namespace

bool CheckProfile(const std::vector<uint8_t>& bytes, ProfileSpace space, std::string& why) {
    const LcmsWork work;
    const ProfileHandle handle(OpenProfile(work, bytes, space, why));
    if (handle.profile == nullptr)
        return false;
    // A profile whose tables are cut short opens, and fails only once a conversion reads them.
    const ProfileHandle srgb(cmsCreate_sRGBProfile());
    work.Check();
    const TransformHandle probe(cmsCreateTransform(handle.profile, space == ProfileSpace::Cmyk ? TYPE_CMYK_8 : TYPE_GRAY_8,
                                                   srgb.profile, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                   cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    work.Check();
    if (!probe) {
        why = "a damaged ICC profile";
        return false;
    }
    return true;
}

bool ReadProfile(const std::string& path, ProfileSpace space, std::vector<uint8_t>& bytes, std::string& why) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    if (!fs::is_regular_file(status)) {
        why = "not a regular file";
        return false;
    }
    std::string text;
    if (!ReadWhole(path, kMaxProfileBytes, text, why))
        return false;
    bytes.assign(text.begin(), text.end());
    return CheckProfile(bytes, space, why);
}

ProfileSearch GhostscriptProfileFolder(std::string& folder, std::string& why) {
    std::string help;
    bool missing = false;
    if (!GhostscriptHelp(help, missing, why))
        return missing ? ProfileSearch::Missing : ProfileSearch::Failed;
    // The profiles folder beside each of Ghostscript's resource folders (.../10.00.0/Resource/Init
    // and .../10.00.0/lib have .../10.00.0/iccprofiles).
    for (const fs::path& entry : SearchPath(help)) {
        for (const fs::path& candidate : {entry.parent_path() / "iccprofiles", entry.parent_path().parent_path() / "iccprofiles"}) {
            std::error_code ec;
            if (fs::is_regular_file(candidate / "default_cmyk.icc", ec)) {
                folder = candidate.lexically_normal().string();
                return ProfileSearch::Found;
            }
        }
    }
    why = "Ghostscript's profiles (default_cmyk.icc) are in none of the folders it searches";
    return ProfileSearch::Missing;
}

std::unique_ptr<ColourTransforms> ColourTransforms::Make(const std::vector<uint8_t>& cmyk,
                                                         const std::vector<uint8_t>& gray, std::string& why) {
    const LcmsWork work;
    const ProfileHandle source(OpenProfile(work, cmyk, ProfileSpace::Cmyk, why));
    if (source.profile == nullptr)
        return nullptr;
    const ProfileHandle grayOut(OpenProfile(work, gray, ProfileSpace::Gray, why));
    if (grayOut.profile == nullptr)
        return nullptr;
    const ProfileHandle srgb(cmsCreate_sRGBProfile());
    work.Check();
    TransformHandle toRgb = Transform(work, source.profile, srgb.profile, TYPE_RGB_8);
    TransformHandle toGray = Transform(work, source.profile, grayOut.profile, TYPE_GRAY_8);
    if (!toRgb || !toGray) {
        why = "LittleCMS cannot convert through the profiles";
        return nullptr;
    }
    auto transforms = std::unique_ptr<ColourTransforms>(new ColourTransforms(toRgb.get(), toGray.get()));
    toRgb.release();
    toGray.release();
    return transforms;
}

ColourTransforms::~ColourTransforms() {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(rgb_));
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(gray_));
}

void ColourTransforms::ToRgb(const uint8_t* cmyk, uint8_t* rgb, size_t pixels) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(rgb_), cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
}

void ColourTransforms::ToGray(const uint8_t* cmyk, uint8_t* gray, size_t pixels) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(gray_), cmyk, gray, static_cast<cmsUInt32Number>(pixels));
}

std::unique_ptr<ColourTransforms> MakeTransforms(const std::vector<uint8_t>& cmyk, bool& missing, std::string& why) {
    std::vector<uint8_t> source = cmyk, gray;
    std::string folder;
    const ProfileSearch search = GhostscriptProfileFolder(folder, why);
    missing = search == ProfileSearch::Missing;
    if (search != ProfileSearch::Found)
        return nullptr;
    for (auto [name, space, bytes] : {std::tuple{"default_cmyk.icc", ProfileSpace::Cmyk, &source},
                                      std::tuple{"default_gray.icc", ProfileSpace::Gray, &gray}}) {
        if (!bytes->empty())
            continue;
        const std::string path = (fs::path(folder) / name).string();
        if (!ReadProfile(path, space, *bytes, why)) {
            why = path + ": " + why;
            return nullptr;
        }
    }
    return ColourTransforms::Make(source, gray, why);
}

}  // namespace refhost
