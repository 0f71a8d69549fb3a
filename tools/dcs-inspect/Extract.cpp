// --extract: every readable plate as an EPS file of its own, and the preview, copied in bounded
// pieces from wherever they are.
#include <vector>

#include "DcsInspect.h"
#include "PsText.h"

namespace dcsinspect {

namespace {

constexpr size_t kCopyChunk = 65536;

// Copies bytes [offset, offset + length) of `source` into a new file `path`; false on any short
// read or failed write, in which case the partial file is removed.
bool CopyToFile(ByteSource& source, uint64_t offset, uint64_t length, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(kCopyChunk);
    bool ok = static_cast<bool>(out);
    while (ok && length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, chunk.size()));
        ok = source.Read(offset, chunk.data(), want) == want && out.write(chunk.data(), want);
        offset += want;
        length -= want;
    }
    out.close();
    ok = ok && !out.fail();
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

}  // namespace

std::string PlateFileName(size_t index, std::string_view name) {
    std::string safe;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.';
        safe.push_back(plain ? c : '_');
    }
    return "plate-" + std::to_string(index) + "-" + safe + ".eps";
}

std::vector<std::filesystem::path> Extract(Report& report, ByteSource& main, const LocalResolver& resolver,
                                           const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> written;
    const auto copy = [&](ByteSource& source, uint64_t offset, uint64_t length, const std::string& name) {
        const std::filesystem::path path = folder / name;
        if (CopyToFile(source, offset, length, path))
            written.push_back(path);
        else
            report.problems.push_back({Fault::ExtractFailed, "cannot write " + Printable(path.string())});
    };
    for (size_t i = 0; i < report.plates.size(); ++i) {
        const Plate& plate = report.plates[i];
        if (!plate.readable)
            continue;
        const std::string name = PlateFileName(i + 1, plate.name);
        if (!plate.local) {
            copy(main, plate.offset, plate.size, name);
            continue;
        }
        std::string reason;
        std::unique_ptr<ByteSource> file = resolver ? resolver(plate.fileName, reason) : nullptr;
        if (file)
            copy(*file, 0, file->Size(), name);
        else
            report.problems.push_back({Fault::ExtractFailed, "cannot read " + Printable(plate.fileName) + " again"});
    }
    // Only a preview that lies inside the file is copied; the report has said so otherwise.
    const BinaryHeader& h = report.header;
    const auto inFile = [&](uint32_t offset, uint32_t length) {
        return length > 0 && offset >= 30 && static_cast<uint64_t>(offset) + length <= main.Size();
    };
    if (h.present && inFile(h.tiffOffset, h.tiffLength))
        copy(main, h.tiffOffset, h.tiffLength, "preview.tif");
    if (h.present && inFile(h.metafileOffset, h.metafileLength))
        copy(main, h.metafileOffset, h.metafileLength, "preview.wmf");
    return written;
}

}  // namespace dcsinspect
