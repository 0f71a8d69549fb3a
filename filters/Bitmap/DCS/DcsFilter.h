// The DCS 2.0 export filter's internal interface: constants, records and one declaration per operation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtl.h"

// Request codes of FilterEntry.
constexpr int32_t kRequestExport = 2;
constexpr int32_t kRequestOptions = 9;

// Error numbers set on the clip data.
constexpr uint32_t kErrNoMemory = 26481;          // settings record, plate path, plate lines, child clip data
constexpr uint32_t kErrReopenTemp = 26483;        // a temporary file cannot be reopened for reading
constexpr uint32_t kErrWriteOutput = 26484;       // main file, concatenation, output or preview failed
constexpr uint32_t kErrDialogUnavailable = 26487; // options dialog cannot run; EPS options failed
constexpr uint32_t kErrDialogEnded = 26493;       // options dialog ended without success
constexpr uint32_t kErrTempName = 26504;          // a temporary file name cannot be made
constexpr uint32_t kErrPathTooLong = 26505;       // a plate path does not fit the system's path limit
constexpr uint32_t kErrNameNotRepresentable = 26506;  // a name cannot be written in the page's code page

// Sets the reason on the clip data and gives the failure result, 0.
inline int32_t Refuse(FLTCLIPDATA* clip, uint32_t error) {
    clip->SetErrorNo(error);
    return 0;
}

// Host filter IDs.
constexpr int32_t kFilterDcs = 801;
constexpr int32_t kFilterEps = 1289;
constexpr int32_t kFilterTiffPreview = 772;
constexpr int32_t kFilterRasterMetafile = 1293;
constexpr int32_t kFilterMetafile = 1294;

// Application settings bits.
constexpr uint32_t kAppSettingsNoDcsDialog = 0x4;

// Settings in the host's INI file.
#define DCS_SECTION u"DCS Filter"
#define DCS_KEY_VERSION_TYPE u"Version Type"
#define DCS_KEY_FILE_TYPE u"File Type"
#define EPS_SECTION u"EPSExport"
#define EPS_KEY_INCLUDE_HEADER u"IncludeHeader"
#define EPS_KEY_RESOLUTION u"Resolution"
#define EPS_KEY_HEADER_FORMAT u"HeaderFormat"
#define EPS_KEY_HEADER_TYPE u"HeaderType"

constexpr uint32_t kPlatePathChars = 260;  // plate path buffer, terminator included
constexpr int32_t kCopyChunk = 32768;      // every chunked copy and stream
// The longest header comment line readers of DSC comments expect, line end not counted; a line
// that must hold a whole name or file name stays whole beyond it.
constexpr size_t kDscLineBytes = 255;

// Overall progress of the single-file concatenation; module-wide, reset by each export request.
struct ProgressAccumulator {
    int32_t basePercent;
    int32_t currentPercent;
    int32_t sharePercent;
};
extern ProgressAccumulator progressAccumulator;

// A wide path owned by whoever holds it.
using PlatePath = std::unique_ptr<char16_t[]>;
// A narrow copy, released with the array form of delete.
using NarrowText = std::unique_ptr<char[]>;

// Entry point.
extern "C" int32_t FilterEntry(int32_t code, FLTCLIPDATA* clip);
int32_t LibraryEntryPoint(uint32_t reason);

// Settings.
// A signed decimal ("%d") into a wide buffer of `size` units, terminated, cut to fit.
void FormatInt(char16_t* buffer, size_t size, int32_t value);
// An integer setting of the host's EPS filter ("EPSExport"); the default when the clip data names
// no INI file, so the system-wide profile is never read in its place.
int32_t ReadEpsSetting(const char16_t* ini, const char16_t* key, int32_t defaultValue);
int32_t LoadDcsSettings(FLTCLIPDATA* clip);
int32_t SaveDcsSettings(FLTCLIPDATA* clip);

// Export driver.
int32_t RunDcsExport(FLTCLIPDATA* clip);

// Plate export.
PlatePath ExportPlate(FLTCLIPDATA* clip, int32_t plate);
int32_t ExportPlateToFile(FLTCLIPDATA* parent, int32_t plate, const char16_t* path);

// Narrow text in the thread's ANSI code page. NarrowSize is the byte count the conversion needs,
// terminator included (0 when it cannot convert); WideToNarrow converts into a buffer of `size`
// bytes and returns it, or null.
int32_t NarrowSize(const char16_t* wide);
char* WideToNarrow(char* buffer, const char16_t* wide, int32_t size, uint32_t codePage);
NarrowText DupNarrow(const char16_t* wide);
// The narrow copy of the longest start of `wide`, in whole characters, whose text takes at most
// `maxBytes` bytes before its terminator; null when it cannot convert or memory runs out.
NarrowText DupNarrowFitting(const char16_t* wide, size_t maxBytes);
// Whether `wide` survives the conversion to the ANSI code page and back unchanged: 1 yes, 0 no,
// -1 when memory runs out.
int32_t NarrowRoundTrips(const char16_t* wide);

// Files. Every stream is opened by its wide name; every write, flush and close is checked.
class File {
public:
    File() = default;
    explicit File(FILE* stream) : stream_(stream) {}
    File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // mode as for fopen: u"rb", u"wb".
    static File Open(const char16_t* path, const char16_t* mode);
    FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    // Closes the stream; false when buffered bytes could not be written or the close failed.
    bool Close();

private:
    FILE* stream_ = nullptr;
};

// A file in the system's temporary folder named with the prefix "~pxt", created empty by
// Create() and deleted by the destructor.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    bool Create();
    const char16_t* path() const { return path_; }

private:
    char16_t path_[kPlatePathChars] = {};
    bool created_ = false;
};

bool WriteAll(FILE* stream, const void* bytes, size_t count);
// The percent of a file done after `done` of its `length` bytes, in the float and double steps the
// host's percentages have always been computed with; an empty file is complete at once.
int32_t ChunkPercent(float done, float length);
// Reads up to `size` bytes into `buffer`; false on a read error (end of file is not one).
bool ReadChunk(FILE* stream, void* buffer, size_t size, size_t* got);
// The length of an open file (its end position, the stream left at its start); -1 on failure.
int64_t FileLength(FILE* stream);

// Colour names, one per plate, plate 1 first, always at full length.
using PlateNameArray = std::vector<std::u16string>;

// Header comments of the main file; fills `names` from the plate list.
int32_t WriteDcsHeader(FLTCLIPDATA* clip, const char16_t* commentsPath, PlateNameArray& names);
// The "%%CreationDate" text: "Tue Dec 22 16:09:53 2026" (English names, 24-hour clock).
std::string FormatCreationDate(const std::tm& time);
// The body of a PostScript string for `text`: "(", ")" and backslash escaped, control characters as \ooo.
std::string EscapePsString(const char* text);

// "%%PlateFile" blocks: the block's length in bytes, or one of the negative reasons.
constexpr int32_t kPlateLinesNoMemory = -1;
constexpr int32_t kPlateLinesNotRepresentable = -2;  // a plate file name the code page cannot spell
constexpr int32_t kPlateLinesBadFile = -3;  // a file that cannot be measured, or a position beyond 32 bits
int32_t FormatLocalPlateLines(const PlateNameArray& names, const PlatePath* platePaths, int32_t count,
                              std::string& block);
// headerBytes: the bytes that go in front of the main file in the delivered output (0 or 30).
int32_t FormatOffsetPlateLines(const PlateNameArray& names, const PlatePath* platePaths,
                               const char16_t* commentsPath, int32_t count, int32_t headerBytes,
                               std::string& block);

// Assembly and output.
constexpr int32_t kBinaryHeaderBytes = 30;
// "IncludeHeader" of the host's EPS filter: whether the output carries the binary header and preview.
bool IncludeHeaderOn(FLTCLIPDATA* clip);
int32_t AssembleDcs(FLTCLIPDATA* clip, const PlatePath* platePaths, int32_t count,
                    ZebUtl::ITaskProgress* progress);
// Copies the comment lines before the first one that starts with "%%EndComments", whole whatever their
// length, and consumes that line. Returns its byte count, LF included (0 when there is no such
// line and everything was copied), or -1 on a read or write error or when memory runs out.
int64_t CopyCommentLines(FILE* comments, FILE* main);
int32_t ConcatenateDcsFiles(const char16_t* source, const PlatePath* platePaths, const char16_t* destination,
                            int32_t count, ZebUtl::ITaskProgress* progress);
int32_t WriteFinalOutput(FLTCLIPDATA* clip, const char16_t* fileName);
int32_t RenderPreview(FLTCLIPDATA* clip, const char16_t* previewPath, int32_t* headerFormat);

// Options request.
int32_t RunOptionsDialog(FLTCLIPDATA* clip);
