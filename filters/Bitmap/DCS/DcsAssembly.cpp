// The DCS main file (header comments with the "%%PlateFile" lines before their closing line) and,
// in the single-file layout, the one file that carries the main file and every plate behind it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "DcsAssembly.h"

#include "DcsHeader.h"
#include "FileIo.h"
#include "FilterResult.h"
#include "OutputWriter.h"
#include "PlateFileComments.h"
#include "PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtl.h"
#include "platform/platform.h"

namespace {

constexpr char kEndComments[] = "%%EndComments\r\n";
constexpr int32_t kEndCommentsBytes = sizeof kEndComments - 1;
// Far more than a DSC comment line may hold, line end included.
constexpr size_t kMaxCommentBytes = 4096;
// What one read of the header comments takes: the whole of a usual main file's comments.
constexpr size_t kCommentBlockBytes = 4096;

using ChunkBuffer = std::unique_ptr<uint8_t[]>;

ChunkBuffer MakeChunkBuffer() { return ChunkBuffer(new (std::nothrow) uint8_t[kCopyChunk]); }

// What one assembly works on. The comments file is made first; in the single-file layout it is
// then the destination of the concatenation, so it ends up holding the output.
struct Assembly {
    FLTCLIPDATA* clip;
    const PlatePath* platePaths;
    int32_t count;
    bool singleFile;
    bool withHeader;
    const char16_t* compositePath;  // null: no composite
    PlateNameArray names;
    TempFile comments;
    TempFile main;
};

// Copies one whole file a chunk at a time and advances the overall progress by the file's share.
// Every chunk is reported against the base the file started from, so the chunk that completes the
// file reports the new base, and an empty read after an exact multiple of the chunk reports it again.
bool CopyWithProgress(FILE* source, FILE* destination, uint8_t* chunk, ZebUtl::ITaskProgress* progress) {
    int64_t length = 0;
    if (!FileLength(source, &length))
        return false;
    const float total = static_cast<float>(length);
    const int32_t fileBase = progressAccumulator.basePercent;
    bool shareAdded = false;
    float copied = 0.0f;
    size_t got = 0;
    do {
        if (!plat::CopyFileChunk(source, destination, chunk, kCopyChunk, &got))
            return false;
        copied = static_cast<float>(static_cast<double>(got) + static_cast<double>(copied));
        const int32_t filePercent = ChunkPercent(copied, total);
        progressAccumulator.currentPercent = progressAccumulator.sharePercent * filePercent / 100 + fileBase;
        if (filePercent == 100 && !shareAdded) {
            progressAccumulator.basePercent += progressAccumulator.sharePercent;
            shareAdded = true;
        }
        if (progress != nullptr)
            progress->ReportProgress(int64_t{progressAccumulator.currentPercent}, 0);
    } while (got == static_cast<size_t>(kCopyChunk));
    return true;
}

bool AppendFile(FILE* destination, const char16_t* path, uint8_t* chunk, ZebUtl::ITaskProgress* progress) {
    File source = File::OpenForCopy(path, u"rbS");
    return source && CopyWithProgress(source.get(), destination, chunk, progress) && source.Close();
}

bool AppendAll(FILE* destination, const char16_t* source, const PlatePath* platePaths, int32_t count,
               uint8_t* chunk, ZebUtl::ITaskProgress* progress) {
    if (!AppendFile(destination, source, chunk, progress))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        if (platePaths == nullptr || !AppendFile(destination, platePaths[i].get(), chunk, progress))
            return false;
    }
    return true;
}

// A stream's lines read through a block buffer: one read per block rather than per byte.
class LineReader {
public:
    explicit LineReader(FILE* stream) : stream_(stream) {}

    // One line up to and including its LF (the last line of a file may have none), or its first
    // `limit` bytes; empty at the end of the file. False on a read error.
    bool Next(std::string& line, size_t limit = std::string::npos) {
        line.clear();
        while (line.size() < limit) {
            if (pos_ == end_) {
                size_t got = 0;
                if (!ReadChunk(stream_, block_, sizeof block_, &got))
                    return false;
                if (got == 0)
                    return true;
                pos_ = 0;
                end_ = got;
            }
            const size_t take = std::min(end_ - pos_, limit - line.size());
            const char* start = block_ + pos_;
            const char* lf = static_cast<const char*>(std::memchr(start, '\n', take));
            const size_t used = lf != nullptr ? static_cast<size_t>(lf - start) + 1 : take;
            line.append(start, used);
            pos_ += used;
            if (lf != nullptr)
                return true;
        }
        return true;
    }

    // Puts the stream right after the last line handed out, for whoever reads on; false when it
    // cannot seek there.
    bool GiveBackUnread() {
        const int64_t unread = static_cast<int64_t>(end_ - pos_);
        pos_ = end_ = 0;
        return unread == 0 || SeekFromHere(stream_, -unread);
    }

private:
    FILE* stream_;
    char block_[kCommentBlockBytes];
    size_t pos_ = 0;
    size_t end_ = 0;
};

// Reads the comment lines up to and including the first that starts with "%%EndComments", each
// before it copied to `copy` unless that is null, and leaves the stream right after that line.
// `closing` is that line's byte count (0 when there is none and all was read), `before` the
// bytes before it. False on a read, seek or write error.
bool ReadCommentLines(FILE* stream, FILE* copy, int64_t& before, int64_t& closing) {
    LineReader reader(stream);
    std::string line;
    before = closing = 0;
    for (;;) {
        if (!reader.Next(line))
            return false;
        if (line.empty())
            return true;
        // Only a line that starts with the closing comment ends the header: the same text inside a
        // title or colour name must not cut the header short.
        if (line.compare(0, 13, "%%EndComments") == 0) {
            closing = static_cast<int64_t>(line.size());
            return reader.GiveBackUnread();
        }
        if (copy != nullptr && !WriteAll(copy, line.data(), line.size()))
            return false;
        before += static_cast<int64_t>(line.size());
    }
}

bool CopyRest(FILE* source, FILE* destination, uint8_t* chunk) {
    size_t got = 0;
    do {
        if (!ReadChunk(source, chunk, kCopyChunk, &got) || !WriteAll(destination, chunk, got))
            return false;
    } while (got == static_cast<size_t>(kCopyChunk));
    return true;
}

// The "%%PlateFile" block. In the single-file layout the plates follow the main file, which is the
// comments file with the block added and its closing line (`droppedBytes` long) rewritten as
// "%%EndComments" CR LF; with the binary header in front when there is one, each offset is then
// the plate's position in the delivered output, and so it is with the composite's `bodyBytes` in
// between.
bool MakePlateBlock(const Assembly& a, int64_t droppedBytes, int64_t bodyBytes, std::string& block) {
    if (!a.singleFile)
        return FormatLocalPlateLines(a.clip, a.names, a.platePaths, a.count, block);
    const int64_t header = a.withHeader ? kBinaryHeaderBytes : 0;
    const int64_t extra = header + kEndCommentsBytes - droppedBytes + bodyBytes;
    if (extra < std::numeric_limits<int32_t>::min() || extra > std::numeric_limits<int32_t>::max())
        return Refuse(a.clip, kErrWriteOutput);
    return FormatOffsetPlateLines(a.clip, a.names, a.platePaths, a.comments.path(), a.count,
                                  static_cast<int32_t>(extra), block);
}

// The composite's file opened past its own header comments, and the byte count of what is left:
// its prolog, setup, page and trailer. The stream stays closed where there is no composite.
bool OpenCompositeBody(const Assembly& a, File& composite, int64_t& bodyBytes) {
    bodyBytes = 0;
    if (a.compositePath == nullptr)
        return true;
    composite = File::Open(a.compositePath, u"rb");
    if (!composite)
        return Refuse(a.clip, kErrReopenTemp);
    int64_t length = 0;
    int64_t headerBytes = 0;
    // A composite without its closing comment is not one the main file can carry.
    if (!FileLength(composite.get(), &length) || !SkipCommentLines(composite.get(), &headerBytes) ||
        headerBytes == 0)
        return Refuse(a.clip, kErrWriteOutput);
    bodyBytes = length - headerBytes;
    return true;
}

bool WriteMainFile(const Assembly& a) {
    ChunkBuffer chunk(new uint8_t[kCopyChunk]);
    File main = File::Open(a.main.path(), u"wb");
    if (!main)
        return Refuse(a.clip, kErrWriteOutput);
    File comments = File::Open(a.comments.path(), u"rb");
    if (!comments)
        return Refuse(a.clip, kErrReopenTemp);
    File composite;
    int64_t bodyBytes = 0;
    if (!OpenCompositeBody(a, composite, bodyBytes))
        return false;
    int64_t droppedBytes = 0;
    if (!CopyCommentLines(comments.get(), main.get(), &droppedBytes))
        return Refuse(a.clip, kErrWriteOutput);
    std::string block;
    if (!MakePlateBlock(a, droppedBytes, bodyBytes, block))
        return false;
    if (!WriteAll(main.get(), block.data(), block.size()) || !WriteAll(main.get(), kEndComments, kEndCommentsBytes) ||
        !CopyRest(comments.get(), main.get(), chunk.get()) || !comments.Close())
        return Refuse(a.clip, kErrWriteOutput);
    if (composite && (!CopyRest(composite.get(), main.get(), chunk.get()) || !composite.Close()))
        return Refuse(a.clip, kErrWriteOutput);
    if (!main.Close())
        return Refuse(a.clip, kErrWriteOutput);
    return true;
}

// The widest class of data the main file carries: its composite's and, in the single-file layout,
// every plate's, each as its own comments declare it.
bool CarriedData(const Assembly& a, DocumentData& data) {
    data = DocumentData::Clean7Bit;
    const auto widen = [&](const char16_t* path) {
        DocumentData part = DocumentData::Clean7Bit;
        if (!ReadDocumentData(path, part))
            return false;
        data = std::max(data, part);
        return true;
    };
    if (a.compositePath != nullptr && !widen(a.compositePath))
        return Refuse(a.clip, kErrReopenTemp);
    // A plate that cannot be read fails as it would in the concatenation.
    for (int32_t i = 0; a.singleFile && i < a.count; ++i) {
        if (a.platePaths == nullptr || !widen(a.platePaths[i].get()))
            return Refuse(a.clip, kErrWriteOutput);
    }
    return true;
}

// The plates travel inside the output; their files are their owner's to remove. The
// concatenation goes to a fresh temporary file: written over the comments file, which the file
// system saw truncated, it would be flushed to disk and dropped again when it is deleted.
bool DeliverSingleFile(const Assembly& a, ZebUtl::ITaskProgress* progress) {
    TempFile joined;
    if (!joined.Create())
        return Refuse(a.clip, kErrTempName);
    if (!ConcatenateDcsFiles(a.main.path(), a.platePaths, joined.path(), a.count, progress))
        return Refuse(a.clip, kErrWriteOutput);
    return WriteFinalOutput(a.clip, joined.path(), a.withHeader);
}

}  // namespace

bool CopyCommentLines(FILE* comments, FILE* main, int64_t* closingBytes) {
    int64_t before = 0;
    return ReadCommentLines(comments, main, before, *closingBytes);
}

bool SkipCommentLines(FILE* stream, int64_t* bytes) {
    int64_t before = 0;
    int64_t closing = 0;
    if (!ReadCommentLines(stream, nullptr, before, closing))
        return false;
    *bytes = closing == 0 ? 0 : before + closing;
    return true;
}

bool ReadDocumentData(const char16_t* path, DocumentData& data) {
    constexpr std::string_view kKeyword = "%%DocumentData:";
    data = DocumentData::Clean7Bit;
    File file = File::Open(path, u"rb");
    if (!file)
        return false;
    LineReader reader(file.get());
    std::string line;
    // The header comments end at their closing comment or at the first line that is no comment;
    // a line longer than any comment is data.
    for (;;) {
        if (!reader.Next(line, kMaxCommentBytes))
            return false;
        if (line.empty() || line[0] != '%' || line.back() != '\n' || line.compare(0, 13, "%%EndComments") == 0)
            return true;
        if (line.compare(0, kKeyword.size(), kKeyword) != 0)
            continue;
        std::string_view value = std::string_view(line).substr(kKeyword.size());
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        value = value.substr(0, value.find_first_of(" \t\r\n"));
        // A class this filter does not know promises nothing about the bytes: it counts as binary.
        data = value == "Clean7Bit"   ? DocumentData::Clean7Bit
               : value == "Clean8Bit" ? DocumentData::Clean8Bit
                                      : DocumentData::Binary;
        return true;
    }
}

bool AssembleDcs(FLTCLIPDATA* clip, const PlatePath* platePaths, int32_t count, ZebUtl::ITaskProgress* progress,
                 bool withHeader, const char16_t* compositePath) {
    const auto* settings = static_cast<const DcsSettings*>(clip->GetInternalFilterData());
    if (settings == nullptr || count < 0)
        return false;
    Assembly a{clip, platePaths, count, settings->fileType == 0, withHeader, compositePath, {}, {}, {}};
    if (!a.comments.Create() || !a.main.Create())
        return Refuse(clip, kErrTempName);
    a.names.resize(static_cast<size_t>(count));
    DocumentData data = DocumentData::Clean7Bit;
    if (!CarriedData(a, data) || !WriteDcsHeader(clip, a.comments.path(), a.names, data) || !WriteMainFile(a))
        return false;
    if (!a.singleFile)
        return WriteFinalOutput(clip, a.main.path(), withHeader);
    return DeliverSingleFile(a, progress);
}

bool ConcatenateDcsFiles(const char16_t* source, const PlatePath* platePaths, const char16_t* destination,
                         int32_t count, ZebUtl::ITaskProgress* progress) {
    // Memory running out here is reported as the failed write the caller makes of it (26484).
    ChunkBuffer chunk = MakeChunkBuffer();
    if (!chunk)
        return false;
    File output = File::OpenForCopy(destination, u"wb");
    if (!output)
        return false;
    if (AppendAll(output.get(), source, platePaths, count, chunk.get(), progress) && output.Close())
        return true;
    // A half-built output must not pass for a whole one.
    output.Close();
    plat::DeleteFileW(destination);
    return false;
}
