// dcs-inspect: reads a DCS 2.0 file (or main file and plate files), prints what it holds and
// exits with the code of the first fault it finds.
#include <charconv>
#include <iostream>
#include <new>
#include <string>

#include "DcsInspect.h"
#include "PsText.h"
#ifdef VOROD_PROOF
#include "Proof.h"
#endif

namespace {

using namespace dcsinspect;

// Runs the inspector from the command line: ParseArguments fills an Options or names the first
// mistake, and Run does the work and returns the exit code. Run opens the file, inspects it, then
// extracts and proofs if asked, and each step adds its faults to the same Report. The report is
// written last, so that it also carries the faults of extraction and proofing. Help and usage
// errors are settled before any file is opened, and exceptions from Run end as an exit code in
// main.
struct Options {
    bool json = false;
    bool help = false;
    // Empty means the option was not given; proof, cmykProfile and file are tested the same way.
    std::string extract;
    std::string proof;
    int dpi = 0;  // the proof's; 0: the plates' own
    std::string cmykProfile;
    std::string file;
};

// A fault's meaning in the help, wrapped at word breaks to fit 80 columns beside its code and name.
void PrintFaultLine(const std::string& code, const std::string& name, const std::string& meaning) {
    constexpr size_t kIndent = 30;
    constexpr size_t kWidth = 79;
    // The code is right-aligned in 4 columns and the name padded to 22. A longer code or name
    // would make the unsigned subtraction wrap, so both must fit; the longest name in the table,
    // "colour-without-plate", has 20 characters.
    std::string line = std::string(4 - code.size(), ' ') + code + "  " + name + std::string(22 - name.size(), ' ');
    size_t at = 0;
    while (at < meaning.size()) {
        size_t end = meaning.size();
        // A piece holds at most 79 - 30 = 49 characters. "a plate runs past its section or the end
        // of the file" has 52, so it breaks at the space at index 47 and "file" goes on the next
        // line.
        if (end - at > kWidth - kIndent) {
            end = meaning.rfind(' ', at + kWidth - kIndent);
            // No space was found within reach, so the piece runs on to the next space or to the
            // end. An overlong word then sticks out instead of being split, and end stays beyond
            // at, without which the loop would not advance.
            if (end == std::string::npos || end <= at)
                end = meaning.find(' ', at + 1) == std::string::npos ? meaning.size() : meaning.find(' ', at + 1);
        }
        std::cout << line << meaning.substr(at, end - at) << "\n";
        line = std::string(kIndent, ' ');
        // Steps over the space at the break, so the next line does not begin with it.
        at = end < meaning.size() ? end + 1 : end;
    }
}

void PrintHelp() {
    std::cout << "usage: dcs-inspect [--json] [--extract DIR]\n"
                 "                   [--proof FILE.png [--dpi N] [--cmyk-profile FILE.icc]] FILE\n"
                 "\n"
                 "Reads a DCS 2.0 main file (with or without the DOS EPS binary header),\n"
                 "checks every %%PlateFile it references, in the file (#offset length) or\n"
                 "beside it (Local name), and prints one line per plate, and one for the\n"
                 "composite the main file draws after its comments, when it has one.\n"
                 "\n"
                 "  --json         print the report as JSON\n"
                 "  --extract DIR  write every plate as its own EPS file, and the preview,\n"
                 "                 into DIR\n"
                 "  --proof FILE.png\n"
                 "                 write an sRGB picture of the set as it would print: every\n"
                 "                 plate rendered by Ghostscript, the inks combined (spot inks\n"
                 "                 by their CMYK equivalents) and shown through the CMYK profile\n"
                 "  --dpi N        the proof's resolution, 1 to 4800 (default: the plates' own)\n"
                 "  --cmyk-profile FILE.icc\n"
                 "                 the press's ICC profile the proof shows the inks through\n"
                 "                 (default: Ghostscript's default_cmyk.icc)\n"
                 "  --help         print this text\n"
                 "\n"
                 "Faults go to standard error, one line each. The exit code is that of the\n"
                 "first:\n";
    for (const FaultInfo& info : Faults())
        PrintFaultLine(std::to_string(static_cast<int>(info.fault)), info.name, info.meaning);
}

bool ParseArguments(int argc, char** argv, Options& options, std::string& error) {
    // Set by "--": later arguments are taken as FILE even when they begin with a dash.
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "--help" || arg == "-h")) {
            options.help = true;
        } else if (!optionsEnd && arg == "--json") {
            options.json = true;
        } else if (!optionsEnd && arg == "--extract") {
            // The increment moves on to the value, so the loop does not see it again as an
            // argument, and the value may begin with a dash.
            if (++i == argc) {
                error = "--extract needs a folder";
                return false;
            }
            options.extract = argv[i];
        } else if (!optionsEnd && arg.starts_with("--extract=")) {
            options.extract = arg.substr(10);
        } else if (!optionsEnd && (arg == "--proof" || arg == "--dpi" || arg == "--cmyk-profile" ||
                                   arg.starts_with("--proof=") || arg.starts_with("--dpi=") ||
                                   arg.starts_with("--cmyk-profile="))) {
            // Both spellings meet here. "--dpi=300" splits at index 5 into "--dpi" and "300";
            // without an equals sign the name is the whole argument and the value is the next one.
            // Only the first equals sign splits, so a path may contain others.
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            if (equals == std::string::npos && ++i == argc) {
                error = name + " needs a value";
                return false;
            }
            const std::string value = equals == std::string::npos ? std::string(argv[i]) : arg.substr(equals + 1);
            if (value.empty()) {
                error = name + " needs a value";
                return false;
            }
            if (name == "--proof") {
                options.proof = value;
            } else if (name == "--cmyk-profile") {
                options.cmykProfile = value;
            } else {
                // from_chars stops at the first character that is not part of the number, so the
                // end must be checked too: "300x" is refused although 300 was read. A number too
                // large for int is reported through ec.
                const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.dpi);
                if (ec != std::errc() || end != value.data() + value.size() || options.dpi < 1 || options.dpi > 4800) {
                    error = "--dpi takes a whole number from 1 to 4800, not '" + value + "'";
                    return false;
                }
            }
        } else if (!optionsEnd && arg.size() > 1 && arg.front() == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            error = "one FILE only";
            return false;
        }
    }
    if (options.file.empty() && !options.help) {
        error = "no FILE given";
        return false;
    }
    // Since an accepted --dpi is at least 1, a 0 here proves it was not given. If both options
    // lack --proof, the message names --dpi.
    if (options.proof.empty() && (options.dpi != 0 || !options.cmykProfile.empty())) {
        error = std::string(options.dpi != 0 ? "--dpi" : "--cmyk-profile") + " is for --proof";
        return false;
    }
#ifndef VOROD_PROOF
    // Refused while parsing, so a build without proof support does not first read the file and
    // extract its plates.
    if (!options.proof.empty()) {
        error = "--proof needs LittleCMS 2, libpng and Ghostscript, which this build of dcs-inspect is without";
        return false;
    }
#endif
    return true;
}

int Run(const Options& options) {
    // Names on the command line are in the system's narrow encoding.
    const std::filesystem::path path(options.file);
    Report report;
    std::string reason;
    std::unique_ptr<FileSource> main = FileSource::Open(path, &reason);
    if (!main) {
        report.problems.push_back({Fault::Unreadable, "cannot open the file: " + reason});
    } else {
        // Local plates are looked up beside the main file: "job/a.eps" gives "job", and a bare
        // "a.eps" has no parent path and gives ".". The one resolver serves inspection, extraction
        // and proof, so they look in the same folder.
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        const LocalResolver resolver = FolderResolver(folder);
        // This replaces the whole report, so it must come before the steps that add problems to
        // it.
        report = Inspect(*main, resolver);
        if (!options.extract.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(options.extract, ec);
            // The error code is tested and not the return value, which is also false when the
            // folder already exists.
            if (ec)
                report.problems.push_back(
                    {Fault::ExtractFailed, "cannot make the folder " + Printable(options.extract) + ": " + ec.message()});
            else
                Extract(report, *main, resolver, options.extract);
        }
#ifdef VOROD_PROOF
        std::string why;
        // The proof is tried even if inspection or extraction found faults. Its own failure is
        // added after theirs, so it decides the exit code only when nothing went wrong before.
        if (!options.proof.empty() &&
            !WriteProof(report, *main, resolver, {options.proof, options.dpi, options.cmykProfile}, why))
            report.problems.push_back({Fault::ProofFailed, "no proof written: " + why});
#endif
    }
    // When the file could not be opened there is nothing to describe in text, and standard error
    // alone tells why. JSON is written even then, so a program reading it still gets an object
    // with the problem.
    if (options.json)
        WriteJson(std::cout, report, options.file);
    else if (main)
        WriteText(std::cout, report, options.file);
    // Flushed before the faults are written, so that the report comes first when both streams go
    // to the same place.
    std::cout.flush();
    for (const Problem& problem : report.problems)
        std::cerr << "dcs-inspect: " << Printable(options.file) << ": " << problem.message << "\n";
    return static_cast<int>(report.FirstFault());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error)) {
        std::cerr << "dcs-inspect: " << error << "\n"
                  << "usage: dcs-inspect [--json] [--extract DIR] [--proof FILE.png] FILE (--help for more)\n";
        return static_cast<int>(Fault::Usage);
    }
    // Checked after parsing succeeded, so a wrong option beside --help is still a usage error.
    if (options.help) {
        PrintHelp();
        return 0;
    }
    try {
        return Run(options);
    } catch (const std::bad_alloc&) {
        std::cerr << "dcs-inspect: " << options.file << ": out of memory\n";
        return static_cast<int>(Fault::Unreadable);
    } catch (const std::exception& e) {
        std::cerr << "dcs-inspect: " << options.file << ": " << e.what() << "\n";
        return static_cast<int>(Fault::Unreadable);
    }
}
