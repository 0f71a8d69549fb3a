// The main file put together from its comments, its plate comments and the composite, and the
// single-file layout's concatenation.
#pragma once

#include <cstdint>
#include <cstdio>

#include "DcsHeader.h"
#include "PlatePath.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZebUtl.h"

// Overall progress of the single-file concatenation; module-wide, reset by each export request.
struct ProgressAccumulator {
    int32_t basePercent;
    int32_t currentPercent;
    int32_t sharePercent;
};
extern ProgressAccumulator progressAccumulator;

// withHeader: the user's "IncludeHeader" as the export read it once, so that
// the plates' offsets and the binary header always agree.
// compositePath: an EPS file of the page's composite whose body (everything after its own header
// comments) follows the main file's comments; null for none.
// False with the reason set; memory running out throws std::bad_alloc, for RunGuarded to report.
bool AssembleDcs(FLTCLIPDATA* clip, const PlatePath* platePaths, int32_t count, ZebUtl::ITaskProgress* progress,
                 bool withHeader, const char16_t* compositePath = nullptr);
// Copies the comment lines before the first one that starts with "%%EndComments", whole whatever their
// length, and consumes that line. `closingBytes`: its byte count, LF included (0 when there is no
// such line and everything was copied). False on a read, seek or write error. Memory running out
// throws std::bad_alloc, so that it is never reported as a failed write.
bool CopyCommentLines(FILE* comments, FILE* main, int64_t* closingBytes);
// Reads past the lines up to and including the first that starts with "%%EndComments". `bytes`:
// their byte count, 0 when there is no such line. False on a read or seek error.
bool SkipCommentLines(FILE* stream, int64_t* bytes);
// The class of data a PostScript file's header comments declare, read from its first line up to
// the end of its comments; false when the file cannot be read.
bool ReadDocumentData(const char16_t* path, DocumentData& data);
// The source and the plates, in order, into `destination`; false, with no destination left, on failure.
bool ConcatenateDcsFiles(const char16_t* source, const PlatePath* platePaths, const char16_t* destination,
                         int32_t count, ZebUtl::ITaskProgress* progress);
