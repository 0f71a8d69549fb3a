// The built dcs-inspect command: its exit codes, its first line, and --json, --extract, --help.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "DcsFixture.h"
#include "DcsInspect.h"

namespace {

using namespace dcsfixture;
using dcsinspect::Fault;

// The outcome of one run of the command. On POSIX, `code` is -1 when the run did not end in a
// normal exit, so it can't pass for the 0 of a success.
struct Result {
    int code = -1;
    std::string out, err;
    // With no line end in `out`, find_first_of gives npos and the whole text is returned; empty
    // output gives an empty line.
    std::string FirstLine() const { return out.substr(0, out.find_first_of("\r\n")); }
};

// Adds quotes but escapes nothing, so `text` must not hold a double quote itself.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// The path comes from the build through the DCS_INSPECT_EXE macro.
std::string Executable() {
    std::string path = DCS_INSPECT_EXE;
#ifdef _WIN32
    // Under Wine the build's POSIX path is reached through drive Z:.
    if (!path.empty() && path.front() == '/') {
        // "/build/dcs-inspect" becomes "Z:\build\dcs-inspect"; the separators change too, because
        // cmd can take a forward slash for the start of an option.
        path = "Z:" + path;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
    }
#endif
    return path;
}

// Runs the command through the system's shell with both streams sent to files in `dir`, then reads
// them back. Each run overwrites stdout.txt and stderr.txt, so a test must not use those names for
// its own input. `arguments` goes to the shell as it is: paths in it have to be quoted by the
// caller.
Result RunCommand(const TempDir& dir, const std::string& arguments) {
    const std::string out = (dir.Path() / "stdout.txt").string();
    const std::string err = (dir.Path() / "stderr.txt").string();
    std::string command = Quote(Executable()) + " " + arguments + " >" + Quote(out) + " 2>" + Quote(err);
#ifdef _WIN32
    command = "\"" + command + "\"";  // cmd /c drops the outer pair of quotes
#endif
    // std::system returns only when the command has ended, so both files are complete when they
    // are read below.
    const int status = std::system(command.c_str());
    Result result;
#ifdef _WIN32
    result.code = status;
#else
    // POSIX gives a wait status rather than the exit code, and WEXITSTATUS means something only
    // after WIFEXITED.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    // Windows writes text-mode line ends; the contents are what the tests compare.
    result.out = dir.Read(out);
    result.err = dir.Read(err);
    std::erase(result.out, '\r');
    std::erase(result.err, '\r');
    return result;
}

// Used both for arguments and for expected messages, since the command repeats the path as it was
// given.
std::string Path(const TempDir& dir, const std::string& name) { return (dir.Path() / name).string(); }

TEST(DcsInspectCommand, SoundFileExitsZeroWithItsSummaryFirst) {
    TempDir dir;
    DcsSet set = SmallSet();
    // SmallSet leaves `preview` at its default, so the header alone is enough for the "TIFF
    // preview" in the summary.
    set.binaryHeader = true;
    dir.Write("job.dcs", Build(set).bytes);
    const Result result = RunCommand(dir, Quote(Path(dir, "job.dcs")));
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.FirstLine(), Path(dir, "job.dcs") + ": DCS 2.0, single file, 3 plates, TIFF preview: ok");
    // The text stops before the offset's number, which moves with the length of the main file; the
    // four values are the ink's `cmyk` text unchanged.
    EXPECT_NE(result.out.find("plate 3: (Spot) custom cmyk 0 0.5 1 0.2 offset "), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(DcsInspectCommand, EachFaultExitsWithItsOwnCode) {
    TempDir dir;
    DcsSet offByOne = SmallSet();
    // The maps count plates from 0 and the messages from 1, so this is plate 2. Its written offset
    // is one byte too high: a reader lands on "!PS-Adobe" instead of "%!PS-Adobe".
    offByOne.offsetShift[1] = 1;
    dir.Write("offset.dcs", Build(offByOne).bytes);
    DcsSet local = SmallSet();
    local.local = true;
    // `files` holds the plates under "job.1", "job.2" and "job.3", whatever name the main file is
    // saved under.
    const Built localSet = Build(local);
    dir.Write("local.dcs", localSet.bytes);
    dir.Write("job.1", localSet.files.at("job.1"));
    dir.Write("job.2", localSet.files.at("job.2"));  // job.3 missing
    dir.Write("text.txt", "hello\n");

    // Many Usage rows name offset.dcs, which has a plate fault of its own. That they still expect
    // Usage shows that a wrong option wins over a fault in the file.
    const struct {
        std::string arguments;
        Fault code;
        std::string message;
    } cases[] = {
        {Quote(Path(dir, "offset.dcs")), Fault::PlateNotEps, ": plate 2 (Magenta): #"},
        {Quote(Path(dir, "local.dcs")), Fault::LocalMissing, "local file \"job.3\" is missing"},
        {Quote(Path(dir, "text.txt")), Fault::NotDcs, "not a PostScript file"},
        {Quote(Path(dir, "absent.dcs")), Fault::Unreadable, "cannot open the file"},
        {"--frobnicate " + Quote(Path(dir, "offset.dcs")), Fault::Usage, "unknown option --frobnicate"},
        {"", Fault::Usage, "no FILE given"},
        {"--dpi 72 " + Quote(Path(dir, "offset.dcs")), Fault::Usage, "--dpi is for --proof"},
        {"--cmyk-profile press.icc " + Quote(Path(dir, "offset.dcs")), Fault::Usage, "--cmyk-profile is for --proof"},
        {"--proof p.png --dpi 0 " + Quote(Path(dir, "offset.dcs")), Fault::Usage, "--dpi takes a whole number from 1 to 4800, not '0'"},
        {"--proof= " + Quote(Path(dir, "offset.dcs")), Fault::Usage, "--proof needs a value"},
#ifdef _WIN32
        // This build has no LittleCMS or libpng: the option says so rather than being unknown.
        {"--proof p.png " + Quote(Path(dir, "offset.dcs")), Fault::Usage, "this build of dcs-inspect is without"},
#endif
    };
    for (const auto& c : cases) {
        const Result result = RunCommand(dir, c.arguments);
        // EXPECT and not ASSERT, so that one failing row doesn't hide the rows after it; the
        // arguments in the message tell which row it was.
        EXPECT_EQ(result.code, static_cast<int>(c.code)) << c.arguments << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << "\n" << result.err;
    }
}

// Files that are broken or are no DCS file at all: the exact lines on standard error and the code.
TEST(DcsInspectCommand, MalformedInputsReportTheirExactFaultsAndCode) {
    TempDir dir;
    // The length 8 is needed because the literal holds zero bytes: without it the string would end
    // after "II*".
    dir.Write("image.tif", std::string("II*\0\x08\0\0\0", 8) + std::string(40, '\x7f'));
    dir.Write("plain.eps", PlateEps(0, "plain"));
    DcsSet endComments = SmallSet();
    endComments.inks[2].name = "%%EndComments";
    dir.Write("end-comments.dcs", Build(endComments).bytes);
    // Plate 2 of each set names its own main file: by name, with the writer's folders, through a hard link.
    const auto selfSet = [&](const std::string& main, const std::string& reference) {
        DcsSet set = SmallSet();
        set.local = true;
        set.editPlateLine = [reference](size_t i, std::string line) {
            return i == 1 ? ReplaceOnce(line, "job.2", reference) : line;
        };
        // Build still returns job.2 although no line names it now. Plates 1 and 3 find their
        // files, which leaves plate 2 as the only fault. The three sets write the same bytes to
        // the same job names, so they can share the folder.
        const Built built = Build(set);
        dir.Write(main, built.bytes);
        for (const auto& [name, bytes] : built.files)
            dir.Write(name, bytes);
    };
    selfSet("self.dcs", "self.dcs");
    selfSet("folders.dcs", "C:\\jobs\\folders.dcs");
    selfSet("linked.dcs", "twin.dcs");
    // The link has to come after selfSet has written linked.dcs, as it needs an existing file. The
    // two names differ but lead to one file, so comparing names alone would not find this case.
    std::filesystem::create_hard_link(dir.Path() / "linked.dcs", dir.Path() / "twin.dcs");
    std::filesystem::create_directory(dir.Path() / "folder.dcs");
#ifndef _WIN32
    // A FIFO would block a reader that opened it: it must be refused without being opened.
    ASSERT_EQ(mkfifo(Path(dir, "fifo.dcs").c_str(), 0600), 0);
#endif
    const std::string noPlateFile = " with no %%PlateFile line in its header comments: not a DCS 2.0 main file";
    const std::string insideComment =
        " holds \"%%EndComments\" after its start: a reader that looks for it anywhere in a line ends the header "
        "comments there";
    // The texts for the absent file and the folder are taken from the standard library, because
    // their wording depends on the platform.
    const struct {
        std::string file;
        Fault code;
        std::vector<std::string> faults;  // each line after "dcs-inspect: FILE: "
    } cases[] = {
        {"image.tif", Fault::NotDcs, {"the file is a TIFF image, not a PostScript file"}},
        {"plain.eps", Fault::NotDcs, {"an EPS file" + noPlateFile}},
        {"end-comments.dcs", Fault::MalformedLine,
         {"line 7" + insideComment, "line 8" + insideComment, "line 11" + insideComment}},
        {"self.dcs", Fault::PlatesOverlap, {"plate 2 (Magenta): local file \"self.dcs\" is the main file itself"}},
        {"folders.dcs", Fault::PlatesOverlap,
         {"plate 2 (Magenta): local file \"C:\\jobs\\folders.dcs\" is the main file itself"}},
        {"linked.dcs", Fault::PlatesOverlap, {"plate 2 (Magenta): local file \"twin.dcs\" is the main file itself"}},
        {"absent.dcs", Fault::Unreadable,
         {"cannot open the file: " + std::make_error_code(std::errc::no_such_file_or_directory).message()}},
        {"folder.dcs", Fault::Unreadable,
         {"cannot open the file: " + std::make_error_code(std::errc::is_a_directory).message()}},
#ifndef _WIN32
        {"fifo.dcs", Fault::Unreadable, {"cannot open the file: not a regular file"}},
#endif
    };
    for (const auto& c : cases) {
        const std::string path = Path(dir, c.file);
        const Result result = RunCommand(dir, Quote(path));
        EXPECT_EQ(result.code, static_cast<int>(c.code)) << c.file << "\n" << result.err;
        // Standard error is compared as a whole, so an extra line, a missing one or a changed
        // order fails the row.
        std::string expected;
        for (const std::string& fault : c.faults)
            expected += "dcs-inspect: " + path + ": " + fault + "\n";
        EXPECT_EQ(result.err, expected) << c.file;
    }
}

// Names from the file never choose where an extracted plate goes, nor make its name too long.
TEST(DcsInspectCommand, ExtractShortensLongNamesWithinTheFolder) {
    TempDir dir;
    DcsSet set = SmallSet();
    // The extracted name is held to 100 bytes: "plate-1-" takes 8 and ".eps" 4, which leaves 88 of
    // the 300 letters.
    set.inks[0].name = std::string(300, 'C');
    // Slashes turn into underscores while dots stay, so "../../" becomes ".._.._". Those 6 bytes
    // count towards the 100 as well, leaving 82 letters.
    set.inks[1].name = "../../" + std::string(300, 'M');
    const Built built = Build(set);
    dir.Write("job.dcs", built.bytes);
    // The test doesn't create "out"; the command has to.
    const Result result = RunCommand(dir, "--extract " + Quote(Path(dir, "out")) + " " + Quote(Path(dir, "job.dcs")));
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.Read(dir.Path() / "out" / ("plate-1-" + std::string(88, 'C') + ".eps")), built.plates[0]);
    EXPECT_EQ(dir.Read(dir.Path() / "out" / ("plate-2-.._.._" + std::string(82, 'M') + ".eps")), built.plates[1]);
    EXPECT_EQ(dir.Read(dir.Path() / "out" / "plate-3-Spot.eps"), built.plates[2]);
    // Counting the entries also catches a plate written under some unexpected name beside the
    // three read above.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "out")) {
        EXPECT_LE(entry.path().filename().string().size(), 100u) << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 3u);  // the plates and nothing else: no temporary file is left
}

TEST(DcsInspectCommand, JsonExtractAndHelp) {
    TempDir dir;
    DcsSet set = SmallSet();
    set.binaryHeader = true;
    set.preview = Preview::Metafile;
    // The preview starts right after the last plate, so one byte more in the written length
    // already crosses into it. The plate's real bytes are unchanged.
    set.lengthShift[2] = 1;  // the last plate runs into the preview
    const Built built = Build(set);
    dir.Write("job.dcs", built.bytes);

    const Result json = RunCommand(dir, "--json --extract " + Quote(Path(dir, "out")) + " " + Quote(Path(dir, "job.dcs")));
    EXPECT_EQ(json.code, static_cast<int>(Fault::PlateOutOfBounds)) << json.err;
    // parse throws on anything but JSON, so the test also fails if the usual summary is mixed into
    // standard output.
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["file"], Path(dir, "job.dcs")) << json.out;
    // ASSERT stops here on a wrong count, since the next check reads the first element.
    ASSERT_EQ(report["problems"].size(), 1u) << json.out;
    EXPECT_EQ(report["problems"][0]["fault"], "plate-out-of-bounds");
    // The number is spelled out because the check of the exit code follows the enum: if the enum
    // were renumbered, that check would still pass and this one would not.
    EXPECT_EQ(report["exitCode"], 8);
    // The plates that are sound and the preview are extracted all the same.
    EXPECT_EQ(dir.Read(dir.Path() / "out" / "plate-1-Cyan.eps"), built.plates[0]);
    EXPECT_EQ(dir.Read(dir.Path() / "out" / "preview.wmf"), built.preview);
    // A plate with a fault must leave no file, not even a shortened one.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out" / "plate-3-Spot.eps"));

    const Result help = RunCommand(dir, "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.FirstLine(), "usage: dcs-inspect [--json] [--extract DIR]");
    // Driven by the inspector's own table, so a fault added there without a row in the help fails
    // here.
    for (const dcsinspect::FaultInfo& info : dcsinspect::Faults()) {
        std::ostringstream row;
        // One-digit codes get three spaces and longer ones two, which lines the numbers up on the
        // right: "   8" and "  10".
        row << (static_cast<int>(info.fault) < 10 ? "   " : "  ") << static_cast<int>(info.fault) << "  " << info.name;
        EXPECT_NE(help.out.find(row.str()), std::string::npos) << row.str();
    }
    // RunCommand has removed the carriage returns, so they don't count towards the 80 on Windows.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << "the help fits 80 columns: " << line;
}

}  // namespace
