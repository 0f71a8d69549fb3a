// Checked writing for the host's filters: the first failure is kept with its reason, and every
// later write is skipped.
#pragma once

#include <atomic>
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
    // A file of no name in `folder`, which Link names later and which goes when closed unnamed;
    // false (with no error kept) where the folder's file system makes no such file.
    bool CreateUnnamed(const std::u16string& folder, const std::string& shownAs);
    // Gives the file CreateUnnamed made the name `path`, which must not exist yet.
    bool Link(const std::u16string& path);
    // Bytes written are added to `tally` rather than told to the progress bar, for a stream
    // written on a thread of its own.
    void CountBytesInto(std::atomic<int64_t>* tally) { tally_ = tally; }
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
    std::atomic<int64_t>* tally_ = nullptr;
    std::string name_;
    std::string error_;
};

}  // namespace refhost
