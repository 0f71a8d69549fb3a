// The sources the inspector reads from: buffers, files read piece by piece, and plate files
// found beside the main file.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "DcsInspect.h"

namespace dcsinspect {

size_t BufferSource::Read(uint64_t offset, void* out, size_t count) {
    if (offset >= bytes_.size())
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - offset));
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
}

bool BufferSource::SameAs(const ByteSource& other) const {
    const auto* buffer = dynamic_cast<const BufferSource*>(&other);
    return buffer && buffer->bytes_.data() == bytes_.data() && buffer->bytes_.size() == bytes_.size();
}

std::unique_ptr<FileSource> FileSource::Open(const std::filesystem::path& path, std::string* reason) {
    const auto refuse = [&](const std::string& why) -> std::unique_ptr<FileSource> {
        if (reason)
            *reason = why;
        return nullptr;
    };
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec)
        return refuse(ec.message());
    if (std::filesystem::is_directory(status))
        return refuse(std::make_error_code(std::errc::is_a_directory).message());
    // A device or a FIFO could be read for ever, or block.
    if (!std::filesystem::is_regular_file(status))
        return refuse("not a regular file");
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return refuse(errno != 0 ? std::generic_category().message(errno) : "cannot be opened");
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (!file || size < 0)
        return refuse("its size cannot be read");
    return std::unique_ptr<FileSource>(new FileSource(std::move(file), static_cast<uint64_t>(size), path));
}

bool FileSource::Reads(const std::filesystem::path& path) const {
    std::error_code ec;
    return std::filesystem::equivalent(path_, path, ec);
}

size_t FileSource::Read(uint64_t offset, void* out, size_t count) {
    if (offset >= size_)
        return 0;
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    if (!file_)
        return 0;
    file_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<size_t>(file_.gcount());
}

namespace {

// The last piece of a name written in the main file, which may carry the writer's own folders
// (":" too, the old Macintosh separator and a drive on Windows).
std::string_view LastPiece(std::string_view name) {
    const size_t slash = name.find_last_of("/\\:");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// `name` inside `folder`, read as UTF-8 or as the system's narrow encoding; empty when the bytes
// do not convert (possible only on Windows).
std::filesystem::path Join(const std::filesystem::path& folder, std::string_view name, bool utf8) {
    try {
        if (utf8)
            return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
        return folder / std::filesystem::path(std::string(name));
    } catch (const std::exception&) {
        return {};
    }
}

// Whether `path`, a name in `folder`, is a link that leads out of it: such a file is no plate
// beside the main file, and what it leads to is nobody's to read through the set.
bool LeavesFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec))
        return false;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec)
        return true;
    const std::filesystem::path home = std::filesystem::canonical(folder.empty() ? "." : folder, ec);
    return ec || target.parent_path() != home;
}

}  // namespace

LocalResolver FolderResolver(std::filesystem::path folder) {
    return [folder = std::move(folder)](std::string_view name, std::string& reason) -> std::unique_ptr<ByteSource> {
        const std::string_view piece = LastPiece(name);
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos) {
            reason = "not a file name";
            return nullptr;
        }
        // Names are 8-bit text: UTF-8 from most writers, the system's code page from some on Windows.
        // A name that converts neither way (possible only on Windows) names no file.
        std::error_code ec;
        std::filesystem::path path = Join(folder, piece, true);
        if (path.empty() || !std::filesystem::exists(path, ec))
            path = Join(folder, piece, false);
        if (path.empty() || !std::filesystem::exists(path, ec)) {
            reason = "no such file beside the main file";
            return nullptr;
        }
        if (LeavesFolder(path, folder)) {
            reason = "it is a link that leads out of the main file's folder, and is not followed";
            return nullptr;
        }
        std::string why;
        std::unique_ptr<FileSource> file = FileSource::Open(path, &why);
        if (!file)
            reason = "cannot be opened: " + why;
        return file;
    };
}

}  // namespace dcsinspect
