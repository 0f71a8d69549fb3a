#include "refhost/dcs-export/PlateSet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/stale.h"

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

std::string FolderOf(const std::string& output) {
    const std::string folder = std::filesystem::path(output).parent_path().string();
    return folder.empty() ? "." : folder;
}

// ".<output name>.plates.": the start of the names of this output's folders, the output's name cut
// at a character boundary where it is long.
std::string FolderPrefix(const std::string& output) {
    std::string name = std::filesystem::path(output).filename().string();
    if (name.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return "." + name + kFolderMark;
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

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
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

// Settles a folder of kept plates. Restoring, each kept plate goes back under its name (where the
// export replaced it) and, with `removeNew`, the plates that appeared where there were none go;
// else the kept links are dropped. A plate that cannot go back keeps its link and the folder stays
// for a later run: no earlier plate is ever lost. Allocates nothing, so that it runs whatever
// happened to the export.
void Settle(const std::vector<KeptPlate>& plates, const std::string& folder, const std::string& mainRecord,
            bool restore, bool removeNew) noexcept {
    bool unsettled = false;
    for (const KeptPlate& plate : plates) {
        struct stat st;
        if (::lstat(plate.record.c_str(), &st) != 0)
            continue;  // never made: the run stopped before it got there
        if (plate.wasNew) {
            if (restore && removeNew)
                ::unlink(plate.plate.c_str());
            ::unlink(plate.record.c_str());
        } else if (!restore || SameFile(plate.record, plate.plate)) {
            ::unlink(plate.record.c_str());
        } else if (::rename(plate.record.c_str(), plate.plate.c_str()) != 0) {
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
            plates.push_back({folder + "/" + name, outputFolder + "/" + name.substr(prefix), wasNew});
        }
    }
    ::closedir(dir);
    return plates;
}

// The folders of runs that were killed before they could settle theirs: of this output's naming,
// folders (not links) of this user, of a process that is gone, not locked.
void SweepStaleFolders(const std::string& output) {
    const std::string outputFolder = FolderOf(output);
    const std::string prefix = FolderPrefix(output);
    DIR* dir = ::opendir(outputFolder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        std::string rest;
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            !plat::posix::NamesAGoneProcess(name.substr(prefix.size()), rest) || rest.size() != kRandomChars ||
            !std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
            continue;
        const int fd = plat::posix::LockIfUnheld(::dirfd(dir), name.c_str(), plat::posix::Entry::Folder);
        if (fd < 0)
            continue;
        stale.push_back(name);
        ::close(fd);
    }
    ::closedir(dir);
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
        error = "cannot read " + output + ": " + std::strerror(errno);
        return false;
    }
    for (size_t plate = 1; plate <= plates; ++plate)
        names.insert(PlateFileOf(output, plate).filename().string());

    // Every name is made before the folder, which is made in place in folder_: from the moment it
    // exists, the destructor removes it, and nothing between needs memory.
    const std::string mainIdentity = MainIdentity(output);
    std::string folder = outputFolder + "/" + FolderPrefix(output) + std::to_string(::getpid()) + "." +
                         std::string(kRandomChars, 'X');
    std::vector<KeptPlate> kept;
    for (const std::string& name : names) {
        struct stat st;
        const bool exists = ::lstat((outputFolder + "/" + name).c_str(), &st) == 0;
        kept.push_back({folder + "/" + (exists ? kKeptPrefix : kNewPrefix) + name, outputFolder + "/" + name, !exists});
    }
    mainRecord_ = folder + "/" + kMainRecord;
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
