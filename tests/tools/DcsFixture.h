// A small writer of DCS 2.0 files for the inspector's tests: a single file or a main file with
// plate files, with or without the binary header, and hooks that put one fault in while keeping
// everything else consistent (the offsets always follow the lines as finally written).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DcsInspect.h"

namespace dcsfixture {

struct Ink {
    std::string name;  // raw bytes
    std::string cmyk;  // "0.1 0.2 0.3 0.4" for a custom colour; empty for a process colour
};

enum class Preview { None, Tiff, Metafile };

struct DcsSet {
    std::vector<Ink> inks;
    bool binaryHeader = false;
    Preview preview = Preview::Tiff;  // with the binary header only
    bool local = false;
    std::string eol = "\r\n";          // the copied comments' line end
    std::string plateEol = "\n";       // the %%PlateFile lines' line end
    bool platesFirst = false;          // %%PlateFile lines right after the first line
    std::string type = "EPS";
    int offsetWidth = 0;               // zero-padded to this many digits
    std::string composite;             // bytes after "%%EndComments" in the main file
    std::string localFolderPrefix;     // written in front of local file names
    // Edits to the comment lines (first line excluded, %%PlateFile lines and %%EndComments apart).
    std::function<void(std::vector<std::string>&)> editComments;
    // Rewrites plate i's %%PlateFile line (without its line end) before the offsets settle.
    std::function<std::string(size_t, std::string)> editPlateLine;
    std::map<size_t, int64_t> offsetShift;
    std::map<size_t, int64_t> lengthShift;
};

struct Built {
    std::string bytes;                            // the whole main file
    std::map<std::string, std::string> files;     // local plate files by name
    std::vector<std::string> plates;              // each plate's EPS bytes, in order
    std::vector<uint64_t> offsets;                // single file: each plate's real position
    std::string preview;
    uint64_t psBegin = 0, psLength = 0;
};

// A plate EPS file with its own bounding box; `index` varies its length.
std::string PlateEps(size_t index, const std::string& label);
std::string Escape(const std::string& name);
Built Build(const DcsSet& set);

// Three inks: two process colours and one custom.
DcsSet SmallSet();

// Resolves local names from a map, as FolderResolver does from a folder.
dcsinspect::LocalResolver MapResolver(const std::map<std::string, std::string>& files);

std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return path_; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::filesystem::path& path) const;

private:
    std::filesystem::path path_;
};

}  // namespace dcsfixture
