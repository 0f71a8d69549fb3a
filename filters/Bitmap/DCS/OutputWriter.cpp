// Hands the finished DCS output to the host through its write hook: the PostScript alone, or as a
// DOS EPS binary file with the header in front and the host's preview behind.
#include <cstring>
#include <limits>
#include <new>

#include "OutputWriter.h"

#include "FileIo.h"
#include "FilterResult.h"
#include "PreviewRender.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kMaxOutputBytes = std::numeric_limits<int32_t>::max();

// Written byte by byte, so the header is the same whatever the machine's byte order.
void PutLittleEndian32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The PostScript section right behind the header, the preview right behind it, filed in the TIFF
// fields for header format 1 and in the metafile fields otherwise; no checksum (0xFFFF).
void FillBinaryHeader(uint8_t (&header)[kBinaryHeaderBytes], int64_t postScriptBytes, int64_t previewBytes,
                      int32_t headerFormat) {
    std::memset(header, 0, sizeof header);
    const uint8_t marker[] = {0xC5, 0xD0, 0xD3, 0xC6};
    std::memcpy(header, marker, sizeof marker);
    PutLittleEndian32(header + 4, kBinaryHeaderBytes);
    PutLittleEndian32(header + 8, static_cast<uint32_t>(postScriptBytes));
    uint8_t* previewFields = header + (headerFormat == kHeaderFormatTiff ? 20 : 12);
    PutLittleEndian32(previewFields, static_cast<uint32_t>(kBinaryHeaderBytes + postScriptBytes));
    PutLittleEndian32(previewFields + 4, static_cast<uint32_t>(previewBytes));
    header[28] = 0xFF;
    header[29] = 0xFF;
}

// One file to the host a chunk at a time, the percent climbing to 100 over this file alone.
// False on a read error: the host then discards what it received.
bool StreamFile(FLTCLIPDATA* clip, WRITEHOOKFN hook, File& file, int64_t length, uint8_t* chunk) {
    const float total = static_cast<float>(length);
    float sent = 0.0f;
    size_t got = 0;
    do {
        if (!ReadChunk(file.get(), chunk, kCopyChunk, &got))
            return false;
        sent = static_cast<float>(static_cast<double>(got) + static_cast<double>(sent));
        hook(clip, chunk, static_cast<int32_t>(got), ChunkPercent(sent, total));
    } while (got == static_cast<size_t>(kCopyChunk));
    return file.Close();
}

// The preview the host renders for the binary header, open for reading. The stream is closed
// before its temporary file is deleted.
struct Preview {
    TempFile file;
    File stream;
    int64_t length = 0;
    int32_t headerFormat = 0;
};

// Renders and opens the preview; false with the reason set when that fails.
bool PreparePreview(FLTCLIPDATA* clip, Preview& preview) {
    if (!preview.file.Create())
        return Refuse(clip, kErrTempName);
    if (!RenderPreview(clip, preview.file.path(), &preview.headerFormat))
        return Refuse(clip, kErrWriteOutput);
    preview.stream = File::OpenForCopy(preview.file.path(), u"rbS");
    if (!preview.stream)
        return Refuse(clip, kErrReopenTemp);
    if (!FileLength(preview.stream.get(), &preview.length))
        return Refuse(clip, kErrWriteOutput);
    return true;
}

}  // namespace

bool WriteFinalOutput(FLTCLIPDATA* clip, const char16_t* fileName, bool withHeader) {
    const WRITEHOOKFN hook = clip->GetHookSet().WriteHook;
    if (hook == nullptr)
        return Refuse(clip, kErrWriteOutput);
    File postScript = File::OpenForCopy(fileName, u"rbS");
    if (!postScript)
        return Refuse(clip, kErrReopenTemp);
    // The host and every reader of the header count in signed 32 bits.
    int64_t length = 0;
    if (!FileLength(postScript.get(), &length) || length > kMaxOutputBytes)
        return Refuse(clip, kErrWriteOutput);
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kCopyChunk]);

    // Nothing goes to the host before the preview is ready, so a failure leaves it with no bytes.
    Preview preview;
    if (withHeader) {
        if (!PreparePreview(clip, preview))
            return false;
        if (kBinaryHeaderBytes + length + preview.length > kMaxOutputBytes)
            return Refuse(clip, kErrWriteOutput);
        uint8_t header[kBinaryHeaderBytes];
        FillBinaryHeader(header, length, preview.length, preview.headerFormat);
        hook(clip, header, kBinaryHeaderBytes, 0);
    }
    if (!StreamFile(clip, hook, postScript, length, chunk.get()))
        return Refuse(clip, kErrWriteOutput);
    if (withHeader && !StreamFile(clip, hook, preview.stream, preview.length, chunk.get()))
        return Refuse(clip, kErrWriteOutput);
    return true;
}
