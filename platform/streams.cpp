// Checked stream operations, the same on every system. Each reports its own failure, so that a
// short write, a lost buffer or a read error is never taken for success or for the end of a file.
#include <cstdio>

#include "platform/fault_seam.h"
#include "platform/platform.h"

namespace plat {

namespace detail {
bool (*fileOpHook)(FileOp op, const char16_t* path) = nullptr;
}  // namespace detail

bool ReadStream(FILE* stream, void* buffer, size_t size, size_t* got) {
    *got = 0;
    if (stream == nullptr || FileOpFails(FileOp::Read))
        return false;
    *got = std::fread(buffer, 1, size, stream);
    return *got == size || std::ferror(stream) == 0;
}

bool WriteStream(FILE* stream, const void* bytes, size_t count) {
    if (count == 0)
        return true;
    if (stream == nullptr || FileOpFails(FileOp::Write))
        return false;
    return std::fwrite(bytes, 1, count, stream) == count;
}

bool FlushStream(FILE* stream) {
    if (stream == nullptr || FileOpFails(FileOp::Flush))
        return false;
    return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

bool CloseStream(FILE* stream) {
    if (stream == nullptr)
        return false;
    // The stream is released whatever happens, as a failed close releases it too.
    const bool injected = FileOpFails(FileOp::Close);
    const bool hadError = std::ferror(stream) != 0;
    const bool closed = std::fclose(stream) == 0;
    return closed && !hadError && !injected;
}

}  // namespace plat
