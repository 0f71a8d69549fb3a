#include "refhost/dcs-export/PlateSet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/names.h"
#include "platform/posix/stale.h"
#include "refhost/page/Page.h"

namespace dcsexport {

namespace {

constexpr char kFolderMark[] = ".plates.";
constexpr size_t kRandomChars = 6;       // what mkdtemp puts in place of its six X
constexpr size_t kMaxNameBytes = 200;    // of the output's name in the folder's, leaving room for the rest
constexpr char kMainRecord[] = "main";   // a symbolic link whose text is the earlier main file's identity
constexpr char kKeptPrefix[] = "kept.";  // a hard link to an earlier plate file
constexpr char kNewPrefix[] = "new.";    // a plate name that held no file before the export
constexpr char kNoFile[] = "none";
// A main file's header comments stay far below: the most inks a page has, each line within DSC's 255.
constexpr size_t kMaxCommentBytes = 1 << 20;
constexpr char kEndComments[] = "%%EndComments";
constexpr char kPlateFileComment[] = "%%PlateFile:";
constexpr char kLocal[] = " Local ";
// The filter's reserved files and plate folders beside a multi-file output.
constexpr char kReservedPrefix[] = "~px";
constexpr char kReservedSuffix[] = ".tmp";
constexpr size_t kReservedMaxDigits = 4;
constexpr char kPlateFolderSuffix[] = ".d";

std::string FolderOf(const std::string& output) {
    const std::string folder = std::filesystem::path(output).parent_path().string();
    return folder.empty() ? "." : folder;
}

// ".<output name>.plates.": the start of the names of this output's folders, the output's name cut
// at a character boundary where it is long.
std::string FolderPrefix(const std::string& output) {
    return "." + plat::CutName(std::filesystem::path(output).filename().string(), kMaxNameBytes) + kFolderMark;
}

// Which file the main file is, so that a later run can tell whether it was replaced.
std::string MainIdentity(const std::string& output) {
    struct stat st;
    if (::stat(output.c_str(), &st) != 0)
        return kNoFile;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string ReadRecord(const std::string& path) {
    char text[64];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
    return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

// A plate file name the main file may give: a name in its own folder, nothing that leads elsewhere.
bool IsLocalName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Where the header comments of `text` end: the start of its "%%EndComments" line, or npos while
// that line has not been read. `from` is where the search may start.
size_t EndOfComments(const std::string& text, size_t from) {
    for (size_t at = text.find(kEndComments, from); at != std::string::npos; at = text.find(kEndComments, at + 1)) {
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r')
            return at;
    }
    return std::string::npos;
}

// The plate files the earlier main file names ("%%PlateFile: (Cyan) EPS Local job.1"); none when
// there is no main file. Only its header comments are read, where those lines are: a main file
// that carries a composite or a preview may be large. False with errno set when it is there but
// cannot be read.
bool NamedPlates(const std::string& output, std::set<std::string>& names) {
    const int fd = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;  // nothing the filter wrote: it names no plates of ours
    }
    std::string text;
    char buffer[8192];
    size_t end = std::string::npos;
    while (end == std::string::npos && text.size() < kMaxCommentBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (n == 0)
            break;
        // The marker may have begun in the bytes read before.
        const size_t from = text.size() < sizeof kEndComments ? 0 : text.size() - sizeof kEndComments;
        text.append(buffer, static_cast<size_t>(n));
        end = EndOfComments(text, from);
    }
    ::close(fd);
    if (end != std::string::npos)
        text.resize(end);
    for (size_t at = text.find(kPlateFileComment); at != std::string::npos; at = text.find(kPlateFileComment, at + 1)) {
        const size_t end = std::min(text.find('\n', at), text.find('\r', at));
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t local = line.rfind(kLocal);
        if (local == std::string::npos)
            continue;
        std::string name = line.substr(local + sizeof kLocal - 1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        if (IsLocalName(name))
            names.insert(name);
    }
    return true;
}

bool IsEntry(const struct stat& st, const Identity& id) { return id.known && st.st_dev == id.device && st.st_ino == id.inode; }

// Settles a folder of kept plates. Restoring, each kept plate goes back under its name and the
// plates that appeared where there were none go; else the kept links are dropped. With `own` (a
// run settling its own folder) a name is touched only when it holds the plate this run published
// there (or, for a kept plate, nothing): a file of anyone else stays, and so does the kept link. Without it (a sweep settling a killed run's folder under the output's lock,
// where no one but that run can have put a plate), kept plates go back over what holds their
// names and new ones stay. A plate that cannot go back keeps its link and the folder stays for a
// later run: no earlier plate is ever lost. Allocates nothing, so that it runs whatever happened
// to the export.
void Settle(const std::vector<KeptPlate>& plates, const std::string& folder, const std::string& mainRecord,
            bool restore, bool own) noexcept {
    bool unsettled = false;
    for (const KeptPlate& plate : plates) {
        struct stat record, named;
        if (::lstat(plate.record.c_str(), &record) != 0)
            continue;  // never made: the run stopped before it got there
        const bool holds = ::lstat(plate.plate.c_str(), &named) == 0;
        const bool ours = holds && own && IsEntry(named, plate.published);
        if (plate.wasNew) {
            if (restore && ours)
                ::unlink(plate.plate.c_str());
            ::unlink(plate.record.c_str());
        } else if (!restore || (holds && named.st_dev == record.st_dev && named.st_ino == record.st_ino)) {
            ::unlink(plate.record.c_str());
        } else if ((own && holds && !ours) || ::rename(plate.record.c_str(), plate.plate.c_str()) != 0) {
            unsettled = true;
        }
    }
    if (unsettled)
        return;
    ::unlink(mainRecord.c_str());
    ::rmdir(folder.c_str());
}

// What a folder beside `outputFolder` keeps, as its names say.
std::vector<KeptPlate> ListKept(const std::string& outputFolder, const std::string& folder) {
    std::vector<KeptPlate> plates;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return plates;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const bool kept = name.rfind(kKeptPrefix, 0) == 0, wasNew = name.rfind(kNewPrefix, 0) == 0;
        if (kept || wasNew) {
            const size_t prefix = kept ? sizeof kKeptPrefix - 1 : sizeof kNewPrefix - 1;
            plates.push_back({folder + "/" + name, outputFolder + "/" + name.substr(prefix), wasNew, false, {}});
        }
    }
    ::closedir(dir);
    return plates;
}

Identity IdentityOf(const struct stat& st) { return {true, st.st_dev, st.st_ino}; }

bool SameIdentity(const Identity& a, const Identity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// A name the filter gives its reserved files: "~px", one to four hex digits, ".tmp".
bool IsReservedName(const std::string& name) {
    const size_t digits = name.size() - (sizeof kReservedPrefix - 1) - (sizeof kReservedSuffix - 1);
    return name.size() > sizeof kReservedPrefix + sizeof kReservedSuffix - 2 && digits <= kReservedMaxDigits &&
           name.compare(0, sizeof kReservedPrefix - 1, kReservedPrefix) == 0 &&
           name.compare(name.size() - (sizeof kReservedSuffix - 1), std::string::npos, kReservedSuffix) == 0 &&
           std::all_of(name.begin() + sizeof kReservedPrefix - 1, name.end() - (sizeof kReservedSuffix - 1),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// "<stem>.<plate number>": a plate of the output whose name without its extension is `stem`.
bool IsPlateOf(const std::string& name, const std::string& stem) {
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.' ||
        name[stem.size() + 1] == '0')
        return false;
    return std::all_of(name.begin() + static_cast<long>(stem.size()) + 1, name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The filter's plate folders beside the output that a killed run of this output left, with the
// reserved files beside them that no one holds any more (and this sweep now holds). In such a
// folder, only this output's new plates, the earlier plates moved aside, whose kept links in
// `kept` are their other names, and empty reserved files go; a folder that still holds anything else stays, with its
// reserved file. A reserved file left without its folder goes when it is empty and was made
// since `since`, the killed run's start.
void SweepPlateFolders(const std::string& outputFolder, const std::string& stem, const std::vector<Identity>& kept,
                       time_t since) {
    plat::posix::SweepStale(outputFolder, plat::posix::Entry::RegularFile, IsReservedName,
                            [&](int parent, const std::string& reserved) {
        struct stat st;
        if (::fstatat(parent, reserved.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_size != 0)
            return;
        const std::string folder = reserved + kPlateFolderSuffix;
        struct stat folderStat;
        if (::fstatat(parent, folder.c_str(), &folderStat, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && st.st_ctime >= since)
                ::unlinkat(parent, reserved.c_str(), 0);
            return;
        }
        if (!S_ISDIR(folderStat.st_mode) || folderStat.st_uid != ::geteuid())
            return;
        const int fd = ::openat(parent, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            struct stat inside;
            if (::fstatat(fd, entry->d_name, &inside, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(inside.st_mode) ||
                inside.st_uid != ::geteuid())
                continue;
            const Identity id = IdentityOf(inside);
            const bool keptElsewhere = std::any_of(kept.begin(), kept.end(),
                                                   [&id](const Identity& k) { return SameIdentity(k, id); });
            // An empty reserved name: a place for an earlier plate that never came.
            const bool emptyReserved = inside.st_size == 0 && IsReservedName(entry->d_name);
            if (keptElsewhere || emptyReserved || IsPlateOf(entry->d_name, stem))
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
        if (::unlinkat(parent, folder.c_str(), AT_REMOVEDIR) == 0)
            ::unlinkat(parent, reserved.c_str(), 0);
    });
}

// The folders of runs that were killed before they could settle theirs: of this output's naming,
// folders (not links) of this user, of a process that is gone, not locked. The caller holds the
// output's lock, so no run of this output is between its Keep and its commit.
void SweepStaleFolders(const std::string& output) {
    const std::string outputFolder = FolderOf(output);
    const std::string prefix = FolderPrefix(output);
    std::vector<std::string> stale;
    plat::posix::SweepStale(
        outputFolder, plat::posix::Entry::Folder,
        [&prefix](const std::string& name) {
            std::string rest;
            return name.compare(0, prefix.size(), prefix) == 0 &&
                   plat::posix::NamesAGoneProcess(name.substr(prefix.size()), rest) && rest.size() == kRandomChars &&
                   std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
        },
        [&stale](int, const std::string& name) { stale.push_back(name); });
    if (stale.empty())
        return;
    // The earlier plates the killed runs kept, and when the first of them began.
    std::vector<Identity> kept;
    time_t since = std::numeric_limits<time_t>::max();
    for (const std::string& name : stale) {
        const std::string folder = outputFolder + "/" + name;
        struct stat st;
        if (::lstat(folder.c_str(), &st) == 0)
            since = std::min(since, st.st_ctime);
        for (const KeptPlate& plate : ListKept(outputFolder, folder)) {
            if (!plate.wasNew && ::lstat(plate.record.c_str(), &st) == 0)
                kept.push_back(IdentityOf(st));
        }
    }
    SweepPlateFolders(outputFolder, std::filesystem::path(output).stem().string(), kept, since);
    for (const std::string& name : stale) {
        const std::string folder = outputFolder + "/" + name;
        const std::string mainRecord = folder + "/" + kMainRecord;
        // A main file still the one the run began with, or no record of it: the export never
        // committed.
        const std::string began = ReadRecord(mainRecord);
        const bool committed = !began.empty() && began != MainIdentity(output);
        Settle(ListKept(outputFolder, folder), folder, mainRecord, !committed, false);
    }
}

// Syncs the file or folder `path` names; false with errno when it cannot be.
bool SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

}  // namespace

std::filesystem::path PlateFileOf(const std::string& output, size_t plate) {
    const std::filesystem::path main(output);
    return main.parent_path() / (main.stem().string() + "." + std::to_string(plate));
}

PlateSet::~PlateSet() { RollBack(); }

bool PlateSet::Keep(const std::string& output, size_t plates, std::string& error) {
    SweepStaleFolders(output);
    const std::string outputFolder = FolderOf(output);
    std::set<std::string> names;
    if (!NamedPlates(output, names)) {
        error = "cannot read " + refhost::Printable(output) + ": " + std::strerror(errno);
        return false;
    }
    std::set<std::string> exported;
    for (size_t plate = 1; plate <= plates; ++plate)
        exported.insert(PlateFileOf(output, plate).filename().string());
    names.insert(exported.begin(), exported.end());

    // Every name is made before the folder, which is made in place in folder_: from the moment it
    // exists, the destructor removes it, and nothing between needs memory.
    const std::string mainIdentity = MainIdentity(output);
    std::string folder = outputFolder + "/" + FolderPrefix(output) + std::to_string(::getpid()) + "." +
                         std::string(kRandomChars, 'X');
    std::vector<KeptPlate> kept;
    for (const std::string& name : names) {
        struct stat st;
        const bool exists = ::lstat((outputFolder + "/" + name).c_str(), &st) == 0;
        kept.push_back({folder + "/" + (exists ? kKeptPrefix : kNewPrefix) + name, outputFolder + "/" + name, !exists,
                        exported.count(name) != 0, {}});
    }
    mainRecord_ = folder + "/" + kMainRecord;
    outputFolder_ = outputFolder;
    kept_ = std::move(kept);
    folder_ = std::move(folder);
    // A folder that takes no folder of ours (missing, not a folder, read-only, full) takes no
    // plates of the filter's either: nothing there can change, and the export says why.
    if (::mkdtemp(folder_.data()) == nullptr) {
        folder_.clear();
        return true;
    }
    // The names take the folder's random characters.
    mainRecord_.replace(0, folder_.size(), folder_);
    for (KeptPlate& plate : kept_)
        plate.record.replace(0, folder_.size(), folder_);
    lock_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool made = lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0 &&
                ::symlink(mainIdentity.c_str(), mainRecord_.c_str()) == 0;
    const std::string* failed = &folder_;
    for (size_t i = 0; made && i < kept_.size(); ++i) {
        const KeptPlate& plate = kept_[i];
        made = plate.wasNew ? ::symlink(kNoFile, plate.record.c_str()) == 0
                            : ::linkat(AT_FDCWD, plate.plate.c_str(), AT_FDCWD, plate.record.c_str(), 0) == 0;
        if (!made)
            failed = &plate.plate;
    }
    if (!made) {
        const int reason = errno;
        error = "cannot keep the earlier plate file " + *failed + ": " + std::strerror(reason);
        Commit();  // nothing has changed yet: the links simply go
        return false;
    }
    return true;
}

bool PlateSet::Published(std::string& error) {
    if (folder_.empty())
        return true;
    for (KeptPlate& plate : kept_) {
        struct stat st;
        if (plate.exported && ::lstat(plate.plate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            plate.published = IdentityOf(st);
    }
    bool any = false;
    for (const KeptPlate& plate : kept_) {
        if (!plate.published.known)
            continue;
        any = true;
        if (!SyncPath(plate.plate, O_NONBLOCK | O_NOCTTY)) {
            error = "cannot sync the plate file " + plate.plate + ": " + std::strerror(errno);
            return false;
        }
    }
    if (any && !SyncPath(outputFolder_, O_DIRECTORY)) {
        error = "cannot sync the folder " + outputFolder_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void PlateSet::Settle(bool restore) noexcept {
    if (folder_.empty())
        return;
    dcsexport::Settle(kept_, folder_, mainRecord_, restore, true);
    folder_.clear();
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
}

void PlateSet::Commit() noexcept { Settle(false); }

void PlateSet::RollBack() noexcept { Settle(true); }

}  // namespace dcsexport
