/*
 * Splits a byte range into lines, takes a comment's value apart and writes bytes back as printable
 * or escaped text. LineReader::Next consumes bytes from a buffer that Fill reloads, and a failed
 * read stays recorded for later calls. The Tokens methods share one cursor that moves only
 * forward, so they are called in the order the value is written. The number parsers accept the
 * whole text or nothing.
 */
#include "PsText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace dcsinspect {

namespace {

// The most bytes asked of the source in one read.
constexpr size_t kReadChunk = 65536;

// The mask keeps the low three bits, so callers can pass a shifted byte with higher bits still
// set.
char OctalDigit(unsigned value) { return static_cast<char>('0' + (value & 7)); }

// Three digits every time, so a digit that follows in the text is not taken as part of the escape.
// 0x7F gives 1, 7, 7: \177.
std::string OctalEscape(unsigned char c) {
    return {'\\', OctalDigit(c >> 6), OctalDigit(c >> 3), OctalDigit(c)};
}

}  // namespace

// The buffer starts empty at `begin`, so the first Next triggers a read. `position_` counts
// consumed bytes, while `bufferStart_` is the source offset of the buffer's first byte.
LineReader::LineReader(ByteSource& source, uint64_t begin, uint64_t end, size_t maxLineBytes)
    : source_(source), position_(begin), end_(end), maxLineBytes_(maxLineBytes), bufferStart_(begin) {}

// Refills the buffer from where the last one ended; false at the end of the range or on a short read.
bool LineReader::Fill() {
    const uint64_t next = bufferStart_ + bufferLen_;
    if (next >= end_ || failed_)
        return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, end_ - next));
    buffer_.resize(kReadChunk);
    const size_t got = source_.Read(next, buffer_.data(), want);
    bufferStart_ = next;
    bufferPos_ = 0;
    bufferLen_ = got;
    // The bytes that did arrive are still handed out; the failure surfaces once they are used up.
    if (got < want)
        failed_ = true;
    return got > 0;
}

// The line end is tested before the length, so with a limit of 4 "abcd" and its LF are a Line,
// while "abcde" is TooLong with "abcd" in `line`. The fifth byte is consumed by then, so another
// call would carry on inside the same line.
LineReader::Status LineReader::Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (bufferPos_ == bufferLen_ && !Fill())
            break;
        const uint8_t c = buffer_[bufferPos_++];
        ++position_;
        any = true;
        if (c == '\n')
            return Status::Line;
        if (c == '\r') {
            // A CR ends the line; a LF right after it belongs to the same line end.
            if (bufferPos_ == bufferLen_)
                Fill();
            // Tested again because the refill may have found nothing. The CR still ends this line,
            // and a read error shows on the next call.
            if (bufferPos_ < bufferLen_ && buffer_[bufferPos_] == '\n') {
                ++bufferPos_;
                ++position_;
            }
            return Status::Line;
        }
        if (line.size() == maxLineBytes_)
            return Status::TooLong;
        line.push_back(static_cast<char>(c));
    }
    // A failed read outranks a partial line, which would otherwise pass for a whole one.
    if (failed_)
        return Status::ReadError;
    // Bytes without a line end at the end of the range still make a line; a range that ends in LF
    // gives no extra empty one.
    return any ? Status::Line : Status::End;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// The result points into the caller's bytes and lives only as long as they do.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

void Tokens::SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_]))
        ++pos_;
}

bool Tokens::AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
}

// The 0 is unambiguous: a NUL byte in the text counts as white space and has been skipped.
char Tokens::Peek() {
    SkipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

// `depth` counts open unescaped parentheses, and inner ones are kept in the result: (a\(b(c))
// yields a(b(c), since the escaped one does not count. On success the cursor is just past the
// closing parenthesis.
std::optional<std::string> Tokens::String(std::string& error) {
    if (Peek() != '(') {
        error = "expected a name in parentheses";
        return std::nullopt;
    }
    ++pos_;
    std::string out;
    int depth = 1;
    while (pos_ < text_.size()) {
        const char c = text_[pos_++];
        if (c == ')') {
            if (--depth == 0)
                return out;
            out.push_back(c);
        } else if (c == '(') {
            ++depth;
            out.push_back(c);
        } else if (c != '\\') {
            // A backslash as the very last byte has nothing to escape, so it ends in the
            // unterminated error below.
            out.push_back(c);
        } else if (pos_ == text_.size()) {
            break;
        } else {
            const char e = text_[pos_++];
            switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            default:
                // Stops after three digits, so \1014 is the byte 65 followed by a 4. Values above
                // one byte keep their low eight bits: \777 is 511 and becomes 255.
                if (e >= '0' && e <= '7') {
                    unsigned value = static_cast<unsigned>(e - '0');
                    for (int digits = 1; digits < 3 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7';
                         ++digits)
                        value = value * 8 + static_cast<unsigned>(text_[pos_++] - '0');
                    out.push_back(static_cast<char>(value & 0xFF));
                } else {
                    // \\, \(, \) and any other escaped byte stand for the byte itself.
                    out.push_back(e);
                }
            }
        }
    }
    error = "unterminated name: no closing parenthesis before the end of the line";
    return std::nullopt;
}

// Parentheses are ordinary bytes here, and the word is empty when only white space is left.
std::string_view Tokens::Word() {
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_]))
        ++pos_;
    return text_.substr(start, pos_ - start);
}

std::string_view Tokens::Rest() {
    SkipSpace();
    std::string_view rest = Trim(text_.substr(pos_));
    pos_ = text_.size();
    return rest;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps. The limit is the signed maximum:
        // 9223372036854775807 passes and 9223372036854775808 does not, which lets ParseInteger
        // cast the result.
        if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Takes one sign at most, and a sign alone is refused because the digits are then empty. The
// lowest int64_t is refused too, its magnitude being one above the limit.
std::optional<int64_t> ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::optional<uint64_t> magnitude = ParseUnsigned(text);
    if (!magnitude)
        return std::nullopt;
    const int64_t value = static_cast<int64_t>(*magnitude);
    return negative ? -value : value;
}

std::optional<double> ParseReal(std::string_view text) {
    // from_chars does not accept a leading plus.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // from_chars also reads "inf" and "nan", which are no PostScript numbers.
    if (text.empty() || !(text.front() == '-' || text.front() == '.' || (text.front() >= '0' && text.front() <= '9')))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used, so "1.5pt" fails, as does 1e999 for its range. The finite test
    // catches "-inf", which gets past the first-character check by its minus.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and look like control bytes;
        // as unsigned they pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            out += OctalEscape(c);
        else
            out.push_back(ch);
    }
    return out;
}

// Yields the inside of a PostScript string, without the outer parentheses: Spot (1) becomes Spot
// \(1\). Once wrapped in them, Tokens::String reads back the same bytes.
std::string EscapeName(std::string_view name) {
    std::string out;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '(' || c == ')' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c == 0x7F) {
            out += OctalEscape(c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace dcsinspect
