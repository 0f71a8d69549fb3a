// Checked writing for the host's filters: the first failure is kept with its reason, and every
// later write is skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace refhost {

class OutputStream {
public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();

    // Creates or truncates `path` for binary writing; failures name it `shownAs` when given (a
    // file whose folder is no business of the user's).
    bool Create(const std::u16string& path, const std::string& shownAs = "");
    // An anonymous temporary file, removed when closed.
    bool CreateTemporary();
    void Write(const void* bytes, size_t count);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Positions and reads, for assembling a file from parts.
    bool Seek(int64_t offset);
    int64_t Position();
    // Appends everything in `source` from its start.
    void AppendFrom(FILE* source);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    FILE* get() const { return stream_; }
    // Closes the file; false when a write or the close failed.
    bool Close();
    void Fail(const std::string& reason);

private:
    void FailWithErrno(const char* what);

    FILE* stream_ = nullptr;
    std::string name_;
    std::string error_;
};

}  // namespace refhost
