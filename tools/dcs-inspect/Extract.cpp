// --extract: every readable plate as an EPS file of its own, and the preview, copied in bounded
// pieces from wherever they are. Each file goes into a temporary file created exclusively beside
// it and is renamed over its name only once every byte is there: a failed extraction leaves what
// was there before, a link in the folder is replaced rather than written through, and no file the
// set is read from is ever replaced.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "DcsInspect.h"
#include "PsText.h"

namespace dcsinspect {

namespace {

constexpr size_t kCopyChunk = 65536;
// Extracted names stay far inside NAME_MAX and the Windows limits (255 characters a name, 260 a
// whole path), so that a plate extracts into a folder of any ordinary depth.
constexpr size_t kMaxExtractName = 100;
// How many taken temporary names are skipped before giving up.
constexpr int kTemporaryAttempts = 100;

std::string SystemReason(int error) { return std::generic_category().message(error); }

// A file this run created, exclusively, so that it is never a file or link that was there before.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { Close(); }

    // False with errno set when `path` exists or cannot be created.
    bool Create(const std::filesystem::path& path) {
#ifdef _WIN32
        fd_ = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        return fd_ >= 0;
    }

    bool Write(const char* data, size_t size) {
        while (size > 0) {
            const unsigned piece = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
#ifdef _WIN32
            const int n = _write(fd_, data, piece);
#else
            const ssize_t n = write(fd_, data, piece);
            if (n < 0 && errno == EINTR)
                continue;
#endif
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // False with errno set when the file system reports a late write error. Not synced: the
    // extracted files can always be made again from the set, and a sync for each would make a
    // set of many plates slow to extract.
    bool Close() {
        if (fd_ < 0)
            return true;
#ifdef _WIN32
        const bool closed = _close(fd_) == 0;
#else
        const bool closed = close(fd_) == 0;
#endif
        fd_ = -1;
        return closed;
    }

private:
    int fd_ = -1;
};

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// A temporary file beside the files being extracted, with a name no plate or preview can have.
bool CreateTemporary(NewFile& file, const std::filesystem::path& folder, std::filesystem::path& path) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        path = folder / (".dcs-inspect-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + ".tmp");
        if (file.Create(path))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

class Extractor {
public:
    Extractor(Report& report, const ByteSource& main, const std::filesystem::path& folder)
        : report_(report), folder_(folder), sources_{&main} {}

    // The files the set is read from (the main file first), none of which an extracted file may replace.
    void Protect(const ByteSource& source) { sources_.push_back(&source); }

    // Bytes [offset, offset + length) of `source` as the file `name` in the folder.
    void Copy(ByteSource& source, uint64_t offset, uint64_t length, const std::string& name) {
        const std::filesystem::path target = folder_ / name;
        std::string reason;
        if (Write(source, offset, length, target, reason))
            written_.push_back(target);
        else
            report_.problems.push_back({Fault::ExtractFailed, "cannot write " + Printable(target.string()) + ": " + reason});
    }

    std::vector<std::filesystem::path> Written() { return std::move(written_); }

private:
    bool ReadFrom(const std::filesystem::path& target) const {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
            return false;
        return std::any_of(sources_.begin(), sources_.end(),
                           [&](const ByteSource* source) { return source->Reads(target); });
    }

    bool Write(ByteSource& source, uint64_t offset, uint64_t length, const std::filesystem::path& target,
               std::string& reason) {
        if (ReadFrom(target)) {
            reason = "it is a file this set is read from";
            return false;
        }
        NewFile file;
        std::filesystem::path temporary;
        if (!CreateTemporary(file, folder_, temporary)) {
            reason = SystemReason(errno);
            return false;
        }
        const bool ok = Fill(file, source, offset, length, reason) && Publish(file, temporary, target, reason);
        if (!ok) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
        }
        return ok;
    }

    static bool Fill(NewFile& file, ByteSource& source, uint64_t offset, uint64_t length, std::string& reason) {
        std::vector<char> chunk(kCopyChunk);
        while (length > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length, chunk.size()));
            if (source.Read(offset, chunk.data(), want) != want) {
                reason = "its bytes can no longer be read";
                return false;
            }
            if (!file.Write(chunk.data(), want)) {
                reason = SystemReason(errno);
                return false;
            }
            offset += want;
            length -= want;
        }
        return true;
    }

    static bool Publish(NewFile& file, const std::filesystem::path& temporary, const std::filesystem::path& target,
                        std::string& reason) {
        if (!file.Close()) {
            reason = SystemReason(errno);
            return false;
        }
        std::error_code ec;
        std::filesystem::rename(temporary, target, ec);
        if (ec)
            reason = ec.message();
        return !ec;
    }

    Report& report_;
    const std::filesystem::path& folder_;
    std::vector<const ByteSource*> sources_;
    std::vector<std::filesystem::path> written_;
};

}  // namespace

std::string PlateFileName(size_t index, std::string_view name) {
    const std::string prefix = "plate-" + std::to_string(index) + "-";
    const std::string suffix = ".eps";
    // The index keeps names unique, whatever is cut from the colour's name.
    const size_t room = kMaxExtractName - prefix.size() - suffix.size();
    std::string safe;
    for (char c : name.substr(0, room)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.';
        safe.push_back(plain ? c : '_');
    }
    return prefix + safe + suffix;
}

std::vector<std::filesystem::path> Extract(Report& report, ByteSource& main, const LocalResolver& resolver,
                                           const std::filesystem::path& folder) {
    Extractor extractor(report, main, folder);
    // Every local plate is opened before anything is written, so that none is replaced unseen.
    std::vector<std::unique_ptr<ByteSource>> locals(report.plates.size());
    for (size_t i = 0; i < report.plates.size(); ++i) {
        const Plate& plate = report.plates[i];
        if (!plate.readable || !plate.local)
            continue;
        std::string reason;
        locals[i] = resolver ? resolver(plate.fileName, reason) : nullptr;
        if (locals[i])
            extractor.Protect(*locals[i]);
        else
            report.problems.push_back({Fault::ExtractFailed, "cannot read " + Printable(plate.fileName) + " again"});
    }
    // Each byte of the set is written once at most: a plate that shares bytes with one extracted
    // before it (an overlapping range, or a local file named again) is left out, and said so.
    std::vector<bool> extracted(report.plates.size(), false);
    const auto sharedWith = [&](size_t i) -> std::optional<size_t> {
        const Plate& plate = report.plates[i];
        for (size_t j = 0; j < i; ++j) {
            const Plate& other = report.plates[j];
            if (!extracted[j])
                continue;
            if (locals[i] && locals[j] && locals[i]->SameAs(*locals[j]))
                return j;
            if (!plate.local && !other.local && plate.offset < other.offset + other.size &&
                other.offset < plate.offset + plate.size)
                return j;
        }
        return std::nullopt;
    };
    for (size_t i = 0; i < report.plates.size(); ++i) {
        const Plate& plate = report.plates[i];
        if (!(plate.readable && !plate.local) && !locals[i])
            continue;
        if (const std::optional<size_t> earlier = sharedWith(i)) {
            report.problems.push_back({Fault::PlatesOverlap, "plate " + std::to_string(i + 1) + " (" +
                                                                 EscapeName(plate.name) + ") not extracted: it shares "
                                                                 "its bytes with plate " + std::to_string(*earlier + 1) +
                                                                 ", extracted once"});
            continue;
        }
        extracted[i] = true;
        const std::string name = PlateFileName(i + 1, plate.name);
        if (!plate.local)
            extractor.Copy(main, plate.offset, plate.size, name);
        else
            extractor.Copy(*locals[i], 0, locals[i]->Size(), name);
    }
    // Only a preview that lies inside the file is copied; the report has said so otherwise.
    const BinaryHeader& h = report.header;
    const auto inFile = [&](uint32_t offset, uint32_t length) {
        return length > 0 && offset >= 30 && static_cast<uint64_t>(offset) + length <= main.Size();
    };
    if (h.present && inFile(h.tiffOffset, h.tiffLength))
        extractor.Copy(main, h.tiffOffset, h.tiffLength, "preview.tif");
    if (h.present && inFile(h.metafileOffset, h.metafileLength))
        extractor.Copy(main, h.metafileOffset, h.metafileLength, "preview.wmf");
    return extractor.Written();
}

}  // namespace dcsinspect
