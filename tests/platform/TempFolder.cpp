/*
 * Gives a test its own folder on disk, with helpers to fill and inspect it. The constructor
 * creates the folder, names are resolved against it, and the destructor removes it with its
 * contents. Paths travel as UTF-16 strings and become filesystem paths where they are used.
 */
#include "tests/platform/TempFolder.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/platform.h"

namespace platform_test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("vorod-platform-" + std::to_string(random()));
        // False means the name already exists, so another is tried; other errors throw.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder for the test");
}

TempFolder::~TempFolder() {
    // The error code keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::u16string TempFolder::File(const std::u16string& name) const { return Path() + plat::kPathSeparator + name; }

// Directory order is unspecified, so sort before comparing several names.
std::vector<std::u16string> TempFolder::Names() const {
    std::vector<std::u16string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().u16string());
    return names;
}

// A file that cannot be opened also reads as empty.
std::string ReadBytes(const std::u16string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::u16string& path, const std::string& bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here reveals write errors that the stream's destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write a test file");
}

bool Exists(const std::u16string& path) { return fs::exists(fs::path(path)); }

// "a\r\n\n b" gives "a" and " b": indentation stays.
std::vector<std::string> NonBlankLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

}  // namespace platform_test
