// The DCS 2.0 export filter's internal interface: constants, records and one declaration per operation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtl.h"

#include "ChildClip.h"

// Sets the reason on the clip data and gives the failure result, 0.
inline int32_t Refuse(FLTCLIPDATA* clip, uint32_t error) {
    clip->SetErrorNo(error);
    return 0;
}

// Application settings bits.
constexpr uint32_t kAppSettingsNoDcsDialog = 0x4;

// Settings in the host's INI file.
#define DCS_SECTION u"DCS Filter"
#define DCS_KEY_VERSION_TYPE u"Version Type"
#define DCS_KEY_FILE_TYPE u"File Type"
#define DCS_KEY_COMPOSITE u"Composite"
#define EPS_SECTION u"EPSExport"
#define EPS_KEY_INCLUDE_HEADER u"IncludeHeader"
#define EPS_KEY_RESOLUTION u"Resolution"
#define EPS_KEY_HEADER_FORMAT u"HeaderFormat"
#define EPS_KEY_HEADER_TYPE u"HeaderType"
// The default a read is given to tell a key the file does not hold: no INI value is this control character.
constexpr char16_t kAbsentKey[] = u"\x01";

// The plug-in's temporary files are "~px<1 to 4 hex digits>.tmp" (the system keeps three
// characters of a prefix and writes the number in hex), its folders the same name with ".d".
constexpr char16_t kTempPrefix[] = u"~px";
constexpr char16_t kTempSuffix[] = u".tmp";
constexpr char16_t kTempFolderSuffix[] = u".d";
constexpr char16_t kTempFolderPattern[] = u"~px*.tmp.d";
constexpr size_t kTempMaxHexDigits = 4;

constexpr uint32_t kPlatePathChars = 260;  // plate path buffer, terminator included
constexpr int32_t kCopyChunk = 32768;      // every chunked copy and stream
// The longest header comment line readers of DSC comments expect, line end not counted; a line
// that must hold a whole name or file name stays whole beyond it.
constexpr size_t kDscLineBytes = 255;

// "Composite": the image the main file carries for devices and programs that do not read the
// plates. None (the default) leaves the main file comments only.
constexpr int32_t kCompositeNone = 0;
constexpr int32_t kCompositeGray72 = 1;
constexpr int32_t kCompositeCmyk72 = 2;
constexpr int32_t kCompositeFull = 3;  // CMYK at the page's own resolution
constexpr int32_t kCompositeProofDpi = 72;
constexpr int32_t kCompositeGrayBits = 8;
constexpr int32_t kCompositeCmykBits = 32;
// The page number that asks the host's EPS filter for the composite rather than a plate.
constexpr int32_t kCompositePage = 0;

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
// Writes the record's two keys, both or neither: 0 with 26512 when a write fails, the first key
// then put back as the file held it. Nothing is written, and 1 returned, without an INI file.
int32_t SaveDcsSettings(FLTCLIPDATA* clip);
// "Composite" of "DCS Filter" (kCompositeNone when the clip data names no INI file); 0 with 26511
// for a value that names no composite. It stays out of the DcsSettings record, whose layout the
// host's dialog knows.
int32_t ReadCompositeSetting(FLTCLIPDATA* clip, int32_t* composite);

// "IncludeHeader" of the host's EPS filter switched off while that filter works for us, and the
// user's value put back: by Restore, where the caller must know it worked, else when the guard
// goes, on every path. A write matters only when the user has the header on: with it off, the
// filter writes no header whatever the key holds.
class IncludeHeaderOff {
public:
    // keptText: what goes back (cut to kPlatePathChars - 1 units); on: whether it asks for the header.
    IncludeHeaderOff(const char16_t* ini, const char16_t* keptText, bool on);
    ~IncludeHeaderOff();
    IncludeHeaderOff(const IncludeHeaderOff&) = delete;
    IncludeHeaderOff& operator=(const IncludeHeaderOff&) = delete;
    // False when the host's filter would still see the header on.
    bool Apply();
    // False when the user's value could not be put back.
    bool Restore();

private:
    const char16_t* ini_;
    char16_t kept_[kPlatePathChars] = {};
    bool on_;
    bool applied_ = false;
};

// Export driver.
int32_t RunDcsExport(FLTCLIPDATA* clip);

// Plate export.
// The plate's own file name: the output's drive, folder and base name with the plate number as
// extension; null with the reason set (26481, 26505).
PlatePath PlateFileName(FLTCLIPDATA* clip, int32_t plate);
// The host's EPS filter writes the plate into `path`; the reason it gives for a failure goes on the parent.
int32_t ExportPlateToFile(FLTCLIPDATA* parent, int32_t plate, const char16_t* path);
// The host's EPS filter writes the page's composite for the choice `composite` into `path`.
int32_t ExportCompositeToFile(FLTCLIPDATA* parent, int32_t composite, const char16_t* path);

// Narrow text in the thread's ANSI code page. NarrowSize is the byte count the conversion needs,
// terminator included (0 when it cannot convert); WideToNarrow converts into a buffer of `size`
// bytes and returns it, or null.
int32_t NarrowSize(const char16_t* wide);
char* WideToNarrow(char* buffer, const char16_t* wide, int32_t size, uint32_t codePage);
NarrowText DupNarrow(const char16_t* wide);
// DupNarrow where memory running out must not pass for text that does not convert: it throws
// std::bad_alloc, and null means the text does not convert.
NarrowText DupNarrowOrThrow(const char16_t* wide);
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
    // A stream for whole chunks, without stdio's buffer: each chunk is one read or write call, or
    // a copy the system makes itself. Sources are opened with the sequential-reading hint ("S").
    static File OpenForCopy(const char16_t* path, const char16_t* mode);
    FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    // Closes the stream; false when buffered bytes could not be written or the close failed.
    bool Close();

private:
    FILE* stream_ = nullptr;
};

// A file named with kTempPrefix in the system's temporary folder or in `folder`, created empty
// and exclusively by Create() and deleted by the destructor while the object owns it.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    bool Create(const char16_t* folder = nullptr);
    // `name` in `folder`, a folder of our own where no other file can be: owned from now on,
    // whoever writes it. False when the path does not fit.
    bool Name(const char16_t* folder, const char16_t* name);
    const char16_t* path() const { return path_; }
    // The file moved away from this name (Release) or back to it (Reclaim): only a file this
    // object holds is ever deleted under its name.
    void Release() { owned_ = false; }
    void Reclaim() { owned_ = true; }

private:
    char16_t path_[kPlatePathChars] = {};
    bool owned_ = false;
};

// A folder of our own, made exclusively beside a temporary file named as TempFile names them (which
// keeps its name taken) in the system's temporary folder or in `parent`; removed with that file by
// the destructor once empty. The reserved file is held (plat::HoldFileW) while the folder is ours,
// so that an export that ended without removing its folder, killed or cut off by a power loss,
// leaves one that a later Create in the same place can tell from a live export's and removes.
class TempFolder {
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    bool Create(const char16_t* parent = nullptr);
    const char16_t* path() const { return path_; }
    explicit operator bool() const { return made_; }

private:
    TempFile reserved_;
    void* hold_ = nullptr;  // the hold on the reserved file
    char16_t path_[kPlatePathChars] = {};
    bool made_ = false;
};

// One export's plate files. The plates are written under their own names (so that each plate's
// title is its name) in a folder made for this export alone, never where a user's file may be:
// in the system's temporary folder for the single-file layout, beside the output for the
// multi-file layout, where Publish moves the whole set out to the output's folder once the export
// has succeeded. Every file not published goes with the object.
class PlateFiles {
public:
    PlateFiles() = default;
    PlateFiles(const PlateFiles&) = delete;
    PlateFiles& operator=(const PlateFiles&) = delete;
    // Room for `count` plates; false when memory runs out.
    bool Allocate(int32_t count);
    // Names the plates for the layout and checks the names before anything is written; 0 with the
    // reason set.
    int32_t Name(FLTCLIPDATA* clip, bool multiFile);
    // The file plate `plate` (1-based) is written to, made empty; null with the reason set.
    const char16_t* Make(FLTCLIPDATA* clip, int32_t plate);
    // What the main file refers to, plate 1 first: the plates' own names (multi-file) or their
    // files (single-file).
    const PlatePath* Referenced() const { return names_.get(); }
    // Multi-file: every plate to its own name, the previous set's files first moved aside and
    // removed only once all the new ones are in place; on failure what was moved goes back, so the
    // folder holds the previous set or the new one. 0 with the reason set.
    int32_t Publish(FLTCLIPDATA* clip);

private:
    int32_t count_ = 0;
    bool multiFile_ = false;
    char16_t outputFolder_[kPlatePathChars] = {};
    char16_t baseName_[kPlatePathChars] = {};  // the output's name without its extension
    TempFolder folder_;
    std::unique_ptr<TempFile[]> written_;
    std::unique_ptr<PlatePath[]> names_;
};

// The common way of the plug-in's operations to run so that no exception reaches the host:
// memory running out fails the request with 26481, anything else with the reason already set.
// What an operation changed is put back by its guards on the way out.
template <typename Operation>
int32_t RunGuarded(FLTCLIPDATA* clip, Operation operation) {
    try {
        return operation(clip);
    } catch (const std::bad_alloc&) {
        clip->SetErrorNo(kErrNoMemory);
    } catch (...) {
    }
    return 0;
}

bool WriteAll(FILE* stream, const void* bytes, size_t count);
// The percent of a file done after `done` of its `length` bytes, in the float and double steps the
// host's percentages have always been computed with; an empty file is complete at once.
int32_t ChunkPercent(float done, float length);
// Reads up to `size` bytes into `buffer`; false on a read error (end of file is not one).
bool ReadChunk(FILE* stream, void* buffer, size_t size, size_t* got);
// Moves an open file's position by `offset` bytes from where it is; false on failure.
bool SeekFromHere(FILE* stream, int64_t offset);
// The length of an open file (its end position, the stream left at its start); -1 on failure.
int64_t FileLength(FILE* stream);

// Colour names, one per plate, plate 1 first, always at full length.
using PlateNameArray = std::vector<std::u16string>;

// What a PostScript file's data may hold, in the classes of the DSC comment "%%DocumentData",
// narrowest first: lines of 7-bit text, lines of 8-bit text, any bytes. A file that declares no
// class holds the narrowest.
enum class DocumentData { Clean7Bit, Clean8Bit, Binary };

// Header comments of the main file; fills `names` from the plate list. `data` is the widest class
// of what the main file carries: any but 7-bit text is declared in the comments.
int32_t WriteDcsHeader(FLTCLIPDATA* clip, const char16_t* commentsPath, PlateNameArray& names,
                       DocumentData data = DocumentData::Clean7Bit);
// The colour names of the clip data's plates, as the header writer reads them; false when the
// plate list has fewer entries than the clip data has plates.
bool ReadPlateNames(FLTCLIPDATA* clip, PlateNameArray& names);
// The "%%CreationDate" text: "Tue Dec 22 16:09:53 2026" (English names, 24-hour clock).
std::string FormatCreationDate(const std::tm& time);
// The body of a PostScript string for `text`: "(", ")" and backslash escaped, control characters as \ooo.
std::string EscapePsString(const char* text);

// "%%PlateFile" blocks: the block's length in bytes, or one of the negative reasons.
constexpr int32_t kPlateLinesNoMemory = -1;
constexpr int32_t kPlateLinesNotRepresentable = -2;  // a plate file name the code page cannot spell
constexpr int32_t kPlateLinesBadFile = -3;  // a file that cannot be measured, or a position beyond 32 bits
// A plate file's name as the local form writes it: 0, or kPlateLinesNotRepresentable for a name
// the code page cannot spell exactly or that would break the line, kPlateLinesNoMemory.
int32_t LocalPlateFileName(const char16_t* path, std::string& narrowName);
int32_t FormatLocalPlateLines(const PlateNameArray& names, const PlatePath* platePaths, int32_t count,
                              std::string& block);
// headerBytes: the bytes that go in front of the main file in the delivered output (0 or 30).
int32_t FormatOffsetPlateLines(const PlateNameArray& names, const PlatePath* platePaths,
                               const char16_t* commentsPath, int32_t count, int32_t headerBytes,
                               std::string& block);

// Assembly and output. withHeader: the user's "IncludeHeader" as the export read it once, so that
// the plates' offsets and the binary header always agree.
constexpr int32_t kBinaryHeaderBytes = 30;
// compositePath: an EPS file of the page's composite whose body (everything after its own header
// comments) follows the main file's comments; null for none.
int32_t AssembleDcs(FLTCLIPDATA* clip, const PlatePath* platePaths, int32_t count,
                    ZebUtl::ITaskProgress* progress, bool withHeader, const char16_t* compositePath = nullptr);
// Copies the comment lines before the first one that starts with "%%EndComments", whole whatever their
// length, and consumes that line. Returns its byte count, LF included (0 when there is no such
// line and everything was copied), or -1 on a read, seek or write error. Memory running out
// throws std::bad_alloc, so that it is never reported as a failed write.
int64_t CopyCommentLines(FILE* comments, FILE* main);
// Reads past the lines up to and including the first that starts with "%%EndComments": their byte
// count, 0 when there is no such line, -1 on a read or seek error.
int64_t SkipCommentLines(FILE* stream);
// The class of data a PostScript file's header comments declare, read from its first line up to
// the end of its comments; false when the file cannot be read.
bool ReadDocumentData(const char16_t* path, DocumentData& data);
int32_t ConcatenateDcsFiles(const char16_t* source, const PlatePath* platePaths, const char16_t* destination,
                            int32_t count, ZebUtl::ITaskProgress* progress);
int32_t WriteFinalOutput(FLTCLIPDATA* clip, const char16_t* fileName, bool withHeader);
int32_t RenderPreview(FLTCLIPDATA* clip, const char16_t* previewPath, int32_t* headerFormat);

// Options request.
int32_t RunOptionsDialog(FLTCLIPDATA* clip);
