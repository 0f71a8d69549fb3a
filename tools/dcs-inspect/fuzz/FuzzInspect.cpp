// Any byte sequence as a DCS main file, read from memory and from a file on disk: the inspector
// must report or refuse it within its limits, both readings must agree, whatever it reports must
// hold up against the bytes, and --extract must write exactly the plates it found readable, byte
// for byte, inside its folder and under short names, and leave nothing else there.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DcsInspect.h"

using namespace dcsinspect;

namespace {

// The one plate file a local name can find besides the input itself.
const std::string kPlate = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\nshowpage\n";
constexpr size_t kMaxExtractName = 100;

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Require(static_cast<bool>(out.flush()));
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// This process's own folder in the temporary folder: the input as the main file "self", the sound
// plate "p1", and "out" for the extracted files. Removed at exit.
struct Folder {
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("dcs-inspect-fuzz-" + std::to_string(getpid()));
    std::filesystem::path main = root / "self";
    std::filesystem::path out = root / "out";

    Folder() {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(out);
        WriteFile(root / "p1", Bytes(kPlate));
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// The folder's files as seen in memory, found by the same rule: the last piece of the name.
LocalResolver MemoryResolver(std::span<const uint8_t> input) {
    return [input](std::string_view name, std::string& reason) -> std::unique_ptr<ByteSource> {
        const size_t slash = name.find_last_of("/\\:");
        const std::string_view piece = slash == std::string_view::npos ? name : name.substr(slash + 1);
        if (piece == "self")
            return std::make_unique<BufferSource>(input);
        if (piece == "p1")
            return std::make_unique<BufferSource>(Bytes(kPlate));
        reason = "not found";
        return nullptr;
    };
}

void CheckReport(const Report& report, size_t size, const Limits& limits) {
    Require(report.fileSize == size);
    Require(report.plates.size() <= limits.maxPlates);
    Require(report.FirstFault() != Fault::None || !report.plates.empty());
    // A file is DCS once it has a %%PlateFile line; anything else is a fault, and has no plates.
    if (report.format == kDcsFormat)
        Require(report.FirstFault() != Fault::NotDcs);
    else
        Require(!report.format.empty() && report.plates.empty() && report.FirstFault() != Fault::None);
    for (const Plate& plate : report.plates) {
        if (plate.readable && !plate.local)
            Require(plate.offset < size && plate.size <= size - plate.offset);
        if (plate.kind == PlateKind::Unlisted)
            Require(report.FirstFault() != Fault::None);
    }
    std::ostringstream out;
    WriteText(out, report, "fuzz");
    WriteJson(out, report, "fuzz");
}

// The file on disk reads as the bytes in memory: the same plates and faults, in the same order;
// only the words a resolver gives for a missing local file differ.
void RequireSame(const Report& memory, const Report& file) {
    Require(memory.format == file.format);
    Require(memory.plates.size() == file.plates.size());
    for (size_t i = 0; i < memory.plates.size(); ++i) {
        const Plate& a = memory.plates[i];
        const Plate& b = file.plates[i];
        Require(a.name == b.name && a.local == b.local && a.fileName == b.fileName && a.offset == b.offset &&
                a.size == b.size && a.readable == b.readable && a.kind == b.kind);
    }
    Require(memory.problems.size() == file.problems.size());
    for (size_t i = 0; i < memory.problems.size(); ++i) {
        const Problem& a = memory.problems[i];
        const Problem& b = file.problems[i];
        Require(a.fault == b.fault && (a.fault == Fault::LocalMissing || a.message == b.message));
    }
}

// Every file in the folder is one Extract says it wrote, each under a short plain name, each plate
// one the report calls readable with its bytes; and every readable plate is there.
void CheckExtracted(const Report& report, const std::vector<std::filesystem::path>& written,
                    std::span<const uint8_t> input, const Folder& folder) {
    for (const Problem& problem : report.problems)
        Require(problem.fault != Fault::ExtractFailed);
    std::set<std::string> names;
    for (const std::filesystem::path& path : written) {
        Require(path.parent_path() == folder.out);
        names.insert(path.filename().string());
    }
    Require(names.size() == written.size());
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(folder.out))
        present.insert(entry.path().filename().string());
    Require(present == names);
    const std::string whole(reinterpret_cast<const char*>(input.data()), input.size());
    const auto localFile = [](const Plate& plate) {
        return plate.fileName.substr(plate.fileName.find_last_of("/\\:") + 1);
    };
    size_t plates = 0;
    uint64_t inFileBytes = 0;
    std::vector<size_t> extracted;
    for (size_t i = 0; i < report.plates.size(); ++i) {
        const Plate& plate = report.plates[i];
        const std::string name = PlateFileName(i + 1, plate.name);
        Require(name.size() <= kMaxExtractName && name.find_first_of("/\\:") == std::string::npos);
        if (!plate.readable) {
            Require(names.count(name) == 0);
            continue;
        }
        // A plate left out shares its bytes with one extracted before it.
        if (names.count(name) == 0) {
            Require(std::any_of(extracted.begin(), extracted.end(), [&](size_t j) {
                const Plate& other = report.plates[j];
                return plate.local ? other.local && localFile(other) == localFile(plate)
                                   : !other.local && plate.offset < other.offset + other.size &&
                                         other.offset < plate.offset + plate.size;
            }));
            continue;
        }
        ++plates;
        extracted.push_back(i);
        const std::string expected =
            !plate.local ? whole.substr(plate.offset, plate.size) : ReadFile(folder.root / localFile(plate));
        Require(ReadFile(folder.out / name) == expected);
        inFileBytes += plate.local ? 0 : plate.size;
    }
    // Never more than the file holds.
    Require(inFileBytes <= input.size());
    const BinaryHeader& h = report.header;
    size_t previews = 0;
    if (names.count("preview.tif") != 0) {
        ++previews;
        Require(ReadFile(folder.out / "preview.tif") == whole.substr(h.tiffOffset, h.tiffLength));
    }
    if (names.count("preview.wmf") != 0) {
        ++previews;
        Require(ReadFile(folder.out / "preview.wmf") == whole.substr(h.metafileOffset, h.metafileLength));
    }
    Require(written.size() == plates + previews);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    const std::span<const uint8_t> input(data, size);
    // Small limits, so that the fuzzer reaches them with short inputs.
    Limits limits;
    limits.maxLineBytes = 200;
    limits.maxHeaderLines = 300;
    limits.maxPlates = 40;
    limits.plateCommentBytes = 512;
    const Report memory = Inspect(input, MemoryResolver(input), limits);
    CheckReport(memory, size, limits);

    WriteFile(folder.main, input);
    std::unique_ptr<FileSource> main = FileSource::Open(folder.main);
    Require(main != nullptr);
    const LocalResolver resolver = FolderResolver(folder.root);
    Report file = Inspect(*main, resolver, limits);
    RequireSame(memory, file);

    std::filesystem::remove_all(folder.out);
    std::filesystem::create_directory(folder.out);
    const std::vector<std::filesystem::path> written = Extract(file, *main, resolver, folder.out);
    CheckExtracted(file, written, input, folder);
    return 0;
}
