// Helpers of the end-to-end tests: private folders, running programs, reading rasters back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// A tmpfs mounted over a folder ("ro", or the size it has), unmounted with the object. Mounting
// needs root.
class Tmpfs {
public:
    Tmpfs(const fs::path& at, const std::string& options);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

struct RunResult {
    int exitCode;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
    long peakKib = -1;  // the program's own peak resident memory in KiB (its rusage), -1 unknown
};

// `program` started with `args`, the environment extended by `env` and `input` as its stdin; its
// output is collected by Wait.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}, const std::string& input = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // True while the program has not ended (it may have ended without being waited for).
    bool Running();
    void Kill(int signal);
    int pid() const { return pid_; }
    RunResult Wait();

private:
    Folder io_;
    int pid_ = -1;
    int status_ = 0;
    long peakKib_ = -1;
    bool ended_ = false;
};

// Runs `program` as Process does and waits for it.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, const std::string& input = "");

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);
std::vector<std::string> Entries(const fs::path& folder);

// An 8-bit raster of gray (1 channel) or R G B (3 channels) pixels.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint8_t> pixels;
    uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
using Gray = Raster;

// Renders an EPS file with Ghostscript at `dpi`, cropped to its bounding box, in gray or in RGB;
// empty on failure (with Ghostscript's complaint in `error`).
Raster RenderEps(const fs::path& eps, int dpi, const fs::path& scratch, std::string& error, int channels = 1);

// The first sample where `actual` and `expected` differ by more than `tolerance`, described, or
// "" when there is none and the sizes agree.
std::string FirstDifference(const Raster& actual, const Raster& expected, int tolerance);

// The plates a multi-file main file names, in order: (name, file beside it).
std::vector<std::pair<std::string, std::string>> LocalPlates(const std::string& mainFile);

uint32_t Le32(const std::string& bytes, size_t at);

// A PDF file of `objects` (numbered from 1, the first the catalog) with its cross-reference table;
// `trailer` goes into the trailer dictionary after its size and root.
std::string PdfOf(const std::vector<std::string>& objects, const std::string& trailer = "");

}  // namespace e2e
