// The "%%PlateFile" lines of the main file: one per plate, naming the plate file beside the main
// file (multi-file layout) or its byte offset and length in the single output (single-file layout).
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "PlateFileComments.h"

#include "DcsHeader.h"
#include "FileIo.h"
#include "FilterResult.h"
#include "NarrowText.h"
#include "PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

// The plate's colour name as the body of a PostScript string. Only a name too long for any
// conversion fails to become narrow (one the code page cannot spell gets stand-ins): memory.
bool QuotedName(FLTCLIPDATA* clip, const std::u16string& name, std::string& quoted) {
    NarrowText narrow = DupNarrow(name.c_str());
    if (!narrow)
        return Refuse(clip, kErrNoMemory);
    quoted = EscapePsString(narrow.get());
    return true;
}

bool HasControlCharacter(std::u16string_view text) {
    for (char16_t c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// The last piece of `path` split at separators of either kind (a plate path may be a Windows or
// a POSIX one); runs of separators and trailing ones do not count as pieces.
std::u16string LastPathPiece(const char16_t* path) {
    std::u16string_view rest = path != nullptr ? std::u16string_view(path) : std::u16string_view();
    while (!rest.empty() && plat::IsPathSeparator(rest.back()))
        rest.remove_suffix(1);
    size_t start = rest.size();
    while (start > 0 && !plat::IsPathSeparator(rest[start - 1]))
        --start;
    return std::u16string(rest.substr(start));
}

// The host counts a block's bytes in signed 32 bits: a longer one fails as memory running out, as
// a string too long to allocate does.
void CheckBlockLength(const std::string& block) {
    if (block.size() > static_cast<size_t>(kMaxPosition))
        throw std::bad_alloc();
}

bool FormatLocalLines(FLTCLIPDATA* clip, const PlateNameArray& names, const PlatePath* platePaths, int32_t count,
                      std::string& block) {
    for (int32_t i = 0; i < count; ++i) {
        std::string quoted;
        std::string fileName;
        if (!QuotedName(clip, names[i], quoted) || !LocalPlateFileName(clip, platePaths[i].get(), fileName))
            return false;
        block += "%%PlateFile: (" + quoted + ") EPS Local " + fileName + "\n";
    }
    CheckBlockLength(block);
    return true;
}

// The byte count of a file, opened by its wide name; false when it cannot be opened or measured.
bool MeasureFile(const char16_t* path, int64_t* length) {
    File file = File::Open(path, u"rb");
    return file && FileLength(file.get(), length);
}

// One pass over the plates from `start`, the first plate's offset; false when a plate would lie
// beyond the 32-bit positions a reader can seek to.
bool FormatOffsetPass(const std::vector<std::string>& quoted, const std::vector<int64_t>& sizes, int64_t start,
                      std::string& block) {
    block.clear();
    int64_t offset = start;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (offset < 0 || offset + sizes[i] > kMaxPosition)
            return false;
        block += "%%PlateFile: (" + quoted[i] + ") EPS #" + std::to_string(offset) + " " +
                 std::to_string(sizes[i]) + "\n";
        offset += sizes[i];
    }
    return true;
}

bool FormatOffsetLines(FLTCLIPDATA* clip, const PlateNameArray& names, const PlatePath* platePaths,
                       const char16_t* commentsPath, int32_t count, int32_t headerBytes, std::string& block) {
    // Sizes are taken once: the files do not change while the lines are made.
    int64_t commentsBytes = 0;
    if (!MeasureFile(commentsPath, &commentsBytes))
        return Refuse(clip, kErrWriteOutput);
    std::vector<int64_t> sizes(static_cast<size_t>(count));
    std::vector<std::string> quoted(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (!MeasureFile(platePaths[i].get(), &sizes[i]))
            return Refuse(clip, kErrWriteOutput);
        if (!QuotedName(clip, names[i], quoted[i]))
            return false;
    }
    // The plates follow the main file, which is the comments plus this very block, so the first
    // offset depends on the block's length: repeat until a pass keeps the length of the one before.
    // Lengths only grow, so this ends.
    const int64_t mainStart = commentsBytes + headerBytes;
    size_t previous = 0;
    int64_t start = mainStart;
    for (;;) {
        if (!FormatOffsetPass(quoted, sizes, start, block))
            return Refuse(clip, kErrWriteOutput);
        if (block.size() == previous) {
            CheckBlockLength(block);
            return true;
        }
        previous = block.size();
        start = mainStart + static_cast<int64_t>(previous);
    }
}

// Every plate must have a name and a path.
bool ValidPlates(const PlateNameArray& names, const PlatePath* platePaths, int32_t count) {
    if (static_cast<size_t>(count) > names.size() || platePaths == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!platePaths[i])
            return false;
    }
    return true;
}

}  // namespace

bool FormatLocalPlateLines(FLTCLIPDATA* clip, const PlateNameArray& names, const PlatePath* platePaths,
                           int32_t count, std::string& block) {
    block.clear();
    if (count <= 0)
        return true;
    if (!ValidPlates(names, platePaths, count))
        return Refuse(clip, kErrNameNotRepresentable);
    return FormatLocalLines(clip, names, platePaths, count, block);
}

bool FormatOffsetPlateLines(FLTCLIPDATA* clip, const PlateNameArray& names, const PlatePath* platePaths,
                            const char16_t* commentsPath, int32_t count, int32_t headerBytes, std::string& block) {
    block.clear();
    if (count <= 0)
        return true;
    if (!ValidPlates(names, platePaths, count))
        return Refuse(clip, kErrWriteOutput);
    return FormatOffsetLines(clip, names, platePaths, commentsPath, count, headerBytes, block);
}

// The plate file's name as 8-bit text. A reader resolves it beside the main file, so a name the
// code page cannot spell exactly, or one that would break the comment line, is refused.
bool LocalPlateFileName(FLTCLIPDATA* clip, const char16_t* path, std::string& narrowName) {
    const std::u16string name = LastPathPiece(path);
    if (name.empty() || HasControlCharacter(name) || !NarrowRoundTrips(name.c_str()))
        return Refuse(clip, kErrNameNotRepresentable);
    NarrowText narrow = DupNarrow(name.c_str());
    if (!narrow)
        return Refuse(clip, kErrNameNotRepresentable);
    narrowName = narrow.get();
    return true;
}
