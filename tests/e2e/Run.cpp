/*
 * Gives tests scratch folders, tmpfs mounts, child processes and readers for what those children
 * leave behind. Process keeps a Folder of its own, writes the input there before the fork, lets
 * the child write its output to files in it and reads them back in Wait. RenderEps builds on that:
 * it runs Ghostscript through Run, parses the resulting image with ReadPnm and hands back a Raster
 * for FirstDifference to compare. The rest works on strings in memory: listing plates, decoding an
 * integer and composing a small PDF.
 */
#include "Run.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

extern char** environ;

namespace e2e {

Folder::Folder() {
    std::random_device random;
    // The pid keeps test processes running side by side apart, the random number keeps apart the
    // folders of one process.
    path_ = fs::temp_directory_path() / ("vorod-e2e-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    fs::create_directories(path_);
}

Folder::~Folder() {
    std::error_code ec;
    // Folders a test made read-only must become writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The error_code forms report failure through `ec` instead of throwing, which a destructor
    // must not do.
    fs::remove_all(path_, ec);
}

Tmpfs::Tmpfs(const fs::path& at, const std::string& options) : at_(at) {
    // Any option but "ro" is taken as a size: "64k" becomes the mount data "size=64k".
    const bool readOnly = options == "ro";
    const std::string data = readOnly ? "" : "size=" + options;
    if (mount("tmpfs", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, data.c_str()) == 0)
        mounted_ = true;
    else
        error_ = std::strerror(errno);
}

Tmpfs::~Tmpfs() {
    // A plain unmount fails while something still uses the mount; the lazy one then detaches it
    // from the tree at once.
    if (mounted_ && umount(at_.c_str()) != 0)
        umount2(at_.c_str(), MNT_DETACH);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets a test compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& input) {
    const fs::path outPath = io_.path() / "stdout", errPath = io_.path() / "stderr", inPath = io_.path() / "stdin";
    WriteFile(inPath, input);
    std::vector<std::string> environment;
    // An inherited variable that `env` also sets is left out, so the child sees one value for it.
    // With TERM in `env`, an inherited "TERM=screen" is dropped.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0)
            environment.push_back(entry);
    }
    for (const auto& [key, value] : env)
        environment.push_back(key + "=" + value);
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers are taken once `environment` is complete: a later push_back could move the
    // strings and leave them dangling.
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The argument lists are built before the fork, so the child has only system calls left to
    // make before it becomes the program.
    pid_ = fork();
    if (pid_ == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open(inPath.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached when execve fails; 127 is the shell's status for a command not found. _exit runs
        // no destructors, so the child does not remove the folder it shares with the parent.
        _exit(127);
    }
}

Process::~Process() {
    if (pid_ > 0 && !ended_) {
        // SIGKILL cannot be caught, so the Wait after it ends and reaps the child. Both run before
        // the member `io_` removes its folder.
        kill(pid_, SIGKILL);
        Wait();
    }
}

bool Process::Running() {
    if (pid_ <= 0 || ended_)
        return false;
    struct rusage usage {};
    // WNOHANG returns 0 while the child runs. Once it has ended, this call reaps it, so the status
    // and peak memory must be kept here for a later Wait.
    if (wait4(pid_, &status_, WNOHANG, &usage) == 0)
        return true;
    peakKib_ = usage.ru_maxrss;
    ended_ = true;
    return false;
}

void Process::Kill(int signal) {
    // A reaped pid may be given to another process, hence no signal after `ended_` is set.
    if (pid_ > 0 && !ended_)
        kill(pid_, signal);
}

RunResult Process::Wait() {
    struct rusage usage {};
    // Skipped when Running has already reaped the child; its stored status and peak are then used.
    if (pid_ > 0 && !ended_ && wait4(pid_, &status_, 0, &usage) == pid_)
        peakKib_ = usage.ru_maxrss;
    ended_ = true;
    return {WIFEXITED(status_) ? WEXITSTATUS(status_) : -1, ReadFile(io_.path() / "stdout"),
            ReadFile(io_.path() / "stderr"), peakKib_};
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& input) {
    // The temporary Process lives until the result is built, then its folder goes.
    return Process(program, args, env, input).Wait();
}

namespace {

// Reads a binary PGM or PPM (P5, P6, maximum 255), comments allowed in its header.
Raster ReadPnm(const std::string& bytes) {
    Raster gray;
    size_t at = 0;
    // Skips blanks and comments, then takes everything up to the next blank and leaves `at` on
    // that blank.
    auto token = [&]() {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
                ++at;
            } else {
                break;
            }
        }
        const size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return bytes.substr(start, at - start);
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6")
        return gray;
    const int channels = magic == "P5" ? 1 : 3;
    const int width = std::atoi(token().c_str()), height = std::atoi(token().c_str());
    if (token() != "255" || width <= 0 || height <= 0)
        return gray;
    ++at;  // the one blank after the maximum
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * channels;
    if (bytes.size() - at < size)
        return gray;
    gray.width = width;
    gray.height = height;
    gray.channels = channels;
    gray.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return gray;
}

}  // namespace

Raster RenderEps(const fs::path& eps, int dpi, const fs::path& scratch, std::string& error, int channels) {
    const fs::path pgm = scratch / (eps.filename().string() + ".pnm");
    const RunResult gs = Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                                                channels == 1 ? "-sDEVICE=pgmraw" : "-sDEVICE=ppmraw",
                                                "-r" + std::to_string(dpi), "-sOutputFile=" + pgm.string(),
                                                eps.string()});
    // If Ghostscript wrote nothing, the file reads as "" and the raster stays empty, which the
    // next test reports.
    Raster gray = ReadPnm(ReadFile(pgm));
    if (gs.exitCode != 0 || gray.width == 0)
        error = "Ghostscript exit " + std::to_string(gs.exitCode) + ": " + gs.err + gs.out;
    return gray;
}

std::string FirstDifference(const Raster& actual, const Raster& expected, int tolerance) {
    if (actual.width != expected.width || actual.height != expected.height || actual.channels != expected.channels)
        return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) + " x " +
               std::to_string(actual.channels) + ", expected " + std::to_string(expected.width) + " x " +
               std::to_string(expected.height) + " x " + std::to_string(expected.channels);
    for (size_t i = 0; i < actual.pixels.size(); ++i) {
        // Both samples are promoted to int, so the difference can go below zero before abs. With a
        // tolerance of 2, 100 against 103 is reported.
        if (std::abs(actual.pixels[i] - expected.pixels[i]) > tolerance) {
            // With width 4 and 3 channels, index 25 is pixel 8, sample 1, at (0, 2).
            const size_t pixel = i / static_cast<size_t>(actual.channels);
            return "pixel (" + std::to_string(pixel % static_cast<size_t>(actual.width)) + ", " +
                   std::to_string(pixel / static_cast<size_t>(actual.width)) + ") sample " +
                   std::to_string(i % static_cast<size_t>(actual.channels)) + " is " +
                   std::to_string(actual.pixels[i]) + ", expected " + std::to_string(expected.pixels[i]);
        }
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> LocalPlates(const std::string& mainFile) {
    std::vector<std::pair<std::string, std::string>> plates;
    // Neither group crosses a line end, and a carriage return stays out of the file name. Plates
    // embedded by offset ("EPS #") do not match.
    const std::regex line("%%PlateFile: \\((.*)\\) EPS Local ([^\\r\\n]+)");
    for (auto m = std::sregex_iterator(mainFile.begin(), mainFile.end(), line); m != std::sregex_iterator(); ++m)
        plates.emplace_back((*m)[1], (*m)[2]);
    return plates;
}

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Starts from the highest byte: 78 56 34 12 gives 0x12345678. The cast keeps bytes above 0x7F
    // from being sign-extended.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

std::string PdfOf(const std::vector<std::string>& objects, const std::string& trailer) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended: the header is 9 bytes, so object 1 starts at 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // One more than the objects, for the free entry 0 that heads the table.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // Each table entry must be exactly 20 bytes, the blank before the newline included; the
        // buffer also holds the terminating zero.
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    return pdf + "trailer << /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

}  // namespace e2e
