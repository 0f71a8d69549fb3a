// What the DCS filter and its host agree on: the request codes of FilterEntry, the IDs of the host
// filters the DCS filter calls and how it calls the preview filters, and the error numbers it
// leaves on the clip data, each with the meaning the host gives it. docs/error-numbers.md shows the same table (a test holds the two
// together).
#pragma once

#include <cstdint>

// Request codes of FilterEntry.
constexpr int32_t kRequestExport = 2;
constexpr int32_t kRequestOptions = 9;

// Filter IDs: the DCS filter itself and the host filters it runs for plates and previews.
constexpr int32_t kFilterDcs = 801;
constexpr int32_t kFilterEps = 1289;             // EPS file of one plate, settings in "EPSExport"
constexpr int32_t kFilterTiffPreview = 772;      // TIFF of the composite page
constexpr int32_t kFilterRasterMetafile = 1293;  // metafile with a bitmap of the page at the asked depth
constexpr int32_t kFilterMetafile = 1294;        // metafile with a colour bitmap of the page

// The preview filters run in two calls, told apart by the child clip data's application settings:
// the first opens the port the page is drawn into, the second writes the file.
constexpr uint32_t kPreviewOpenPort = 0x2004;
constexpr uint32_t kPreviewWriteFile = 0x4004;
// "HeaderFormat" of "EPSExport": the preview filter that makes the preview (any other value: the
// colour metafile, 1294).
constexpr int32_t kHeaderFormatTiff = 1;
constexpr int32_t kHeaderFormatRasterMetafile = 3;
// RImageType of a gray raster preview.
constexpr uint32_t kImageTypeGray = 5;

// Error numbers set on the clip data.
constexpr uint32_t kErrNoMemory = 26481;              // settings record, plate path, plate lines, child clip data
constexpr uint32_t kErrReopenTemp = 26483;            // a temporary file cannot be reopened for reading
constexpr uint32_t kErrWriteOutput = 26484;           // main file, concatenation, output, preview; unnamed failure
constexpr uint32_t kErrDialogUnavailable = 26487;     // options dialog cannot run; EPS options failed; unnamed
constexpr uint32_t kErrDialogEnded = 26493;           // options dialog ended without success
constexpr uint32_t kErrTempName = 26504;              // a temporary file name cannot be made
constexpr uint32_t kErrPathTooLong = 26505;           // a plate path does not fit the system's path limit
constexpr uint32_t kErrNameNotRepresentable = 26506;  // a name cannot be written in the page's code page
constexpr uint32_t kErrOutputIsPlate = 26507;         // the output's name is one of its own plate files' names
constexpr uint32_t kErrNamesCollide = 26508;          // two colour names become the same text in the code page
constexpr uint32_t kErrSettingNotWritten = 26509;     // "IncludeHeader" could not be switched off or put back
constexpr uint32_t kErrNoOutputName = 26510;          // the request names no output file
constexpr uint32_t kErrBadComposite = 26511;          // "Composite" holds a value that names no composite
constexpr uint32_t kErrOptionsNotSaved = 26512;       // the DCS dialog's choices could not be written

struct DcsErrorMeaning {
    uint32_t number;
    const char* meaning;
};

// Each error number with what it tells the user, in the words the host prints.
inline constexpr DcsErrorMeaning kDcsErrorMeanings[] = {
    {kErrNoMemory, "out of memory, or the host gave no child clip data"},
    {kErrReopenTemp, "a temporary file could not be reopened for reading"},
    {kErrWriteOutput,
     "the output could not be written whole (disk full, I/O error, a file beyond 2 GiB, preview failed, the plates "
     "could not be written beside the output or moved to their names), or the filter failed for a reason it cannot "
     "name"},
    {kErrDialogUnavailable,
     "the options dialog could not run, or the EPS options failed, or the filter failed for a reason it cannot name"},
    {kErrDialogEnded, "the options dialog was cancelled"},
    {kErrTempName, "no temporary file name could be made"},
    {kErrPathTooLong, "a plate file name would be longer than the system's 259-character path limit"},
    {kErrNameNotRepresentable, "a plate file name cannot be written in the system's code page (multi-file layout)"},
    {kErrOutputIsPlate, "the output is named like one of its own plate files (job.1 with the multi-file layout)"},
    {kErrNamesCollide,
     "two colour names become the same text in the system's code page (the separations could not be told apart)"},
    {kErrSettingNotWritten, "\"IncludeHeader\" could not be switched off for the plates, or could not be put back"},
    {kErrNoOutputName, "the request names no output file"},
    {kErrBadComposite, "\"Composite\" of section \"DCS Filter\" is not 0 to 3"},
    {kErrOptionsNotSaved,
     "the options dialog's choices could not be written to the settings file (nothing of them is saved, and the EPS "
     "options are not shown)"},
};

// The meaning of an error number, or null for a number the filter does not set.
inline const char* DcsErrorMeaningOf(uint32_t number) {
    for (const DcsErrorMeaning& e : kDcsErrorMeanings)
        if (e.number == number) return e.meaning;
    return nullptr;
}
