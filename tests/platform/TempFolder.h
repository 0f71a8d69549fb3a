// A fresh folder for one test, and small file helpers that do not go through the layer under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform_test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing separator.
    std::u16string Path() const { return path_.u16string(); }
    // A name inside the folder, joined with the system's separator.
    std::u16string File(const std::u16string& name) const;
    // The names of everything in the folder.
    std::vector<std::u16string> Names() const;

private:
    std::filesystem::path path_;
};

std::string ReadBytes(const std::u16string& path);
void WriteBytes(const std::u16string& path, const std::string& bytes);
bool Exists(const std::u16string& path);

// The lines of a text, line ends removed, blank lines left out. Windows rewrites a profile file
// with blank lines of its own choosing, so tests compare what is left.
std::vector<std::string> NonBlankLines(const std::string& text);

}  // namespace platform_test
