// The small pieces of PostScript and comment syntax the inspector reads: lines of a byte range,
// and the tokens of a comment's value (strings, words, numbers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DcsInspect.h"

namespace dcsinspect {

// The lines of bytes [begin, end) of a source, each without its line end (CR LF, LF or a bare CR).
// It reads through a fixed buffer, and a line longer than the limit is reported rather than kept.
class LineReader {
public:
    enum class Status { Line, End, TooLong, ReadError };

    LineReader(ByteSource& source, uint64_t begin, uint64_t end, size_t maxLineBytes);
    // On TooLong, `line` holds the line's first maxLineBytes bytes and the reader stops.
    Status Next(std::string& line);
    // The position just after the last line end consumed.
    uint64_t Position() const { return position_; }

private:
    bool Fill();

    ByteSource& source_;
    uint64_t position_;
    uint64_t end_;
    size_t maxLineBytes_;
    std::vector<uint8_t> buffer_;
    size_t bufferPos_ = 0;
    size_t bufferLen_ = 0;
    uint64_t bufferStart_;
    bool failed_ = false;
};

// A cursor over one comment's value.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    void SkipSpace();
    bool AtEnd();  // only white space left
    char Peek();   // after SkipSpace; 0 at the end

    // A PostScript string "(...)": balanced parentheses, the escapes \\ \( \) \n \r \t \b \f,
    // \ooo (one to three octal digits), and a backslash before any other byte standing for that
    // byte. Returns nullopt and sets `error` when the text is no string or is unterminated.
    std::optional<std::string> String(std::string& error);
    // Bytes up to the next white space.
    std::string_view Word();
    // The rest of the text, white space at both ends removed.
    std::string_view Rest();

private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool IsSpace(char c);
std::string_view Trim(std::string_view text);

// Decimal digits only (leading zeros allowed); nullopt on anything else or beyond 2^63.
std::optional<uint64_t> ParseUnsigned(std::string_view text);
// An optional sign and decimal digits.
std::optional<int64_t> ParseInteger(std::string_view text);
// A finite PostScript real or integer: 1, 0.5, .5, 1.0e0, -0.
std::optional<double> ParseReal(std::string_view text);

// Bytes as printable text on one line: control bytes and DEL as \ooo, everything else as is.
std::string Printable(std::string_view text);

}  // namespace dcsinspect
