/*
 * Gathers incoming bytes into groups of four, turns them into base-85 digits and buffers the text
 * between flushes, so Finish must follow the last Put or the tail stays unwritten.
 */
#include "refhost/filters/Ascii85.h"

namespace refhost {

namespace {
constexpr int kLineChars = 75;
constexpr size_t kFlushBytes = 32768;
}  // namespace

void Ascii85Encoder::Put(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        group_[filled_++] = bytes[i];
        if (filled_ == 4) {
            EncodeGroup(4);
            filled_ = 0;
        }
    }
    if (pending_.size() >= kFlushBytes)
        Flush();
}

void Ascii85Encoder::EncodeGroup(int used) {
    // Clears bytes left from the previous group: a lone 0xFF becomes 0xFF000000 and is written as
    // "rr".
    for (int i = used; i < 4; ++i)
        group_[i] = 0;
    uint32_t value = (uint32_t{group_[0]} << 24) | (uint32_t{group_[1]} << 16) | (uint32_t{group_[2]} << 8) | group_[3];
    // A partial group of zeros keeps its digits, since "z" stands for four whole bytes.
    if (used == 4 && value == 0) {
        Emit('z');
        return;
    }
    char digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<char>('!' + value % 85);
        value /= 85;
    }
    for (int i = 0; i <= used; ++i)
        Emit(digits[i]);
}

void Ascii85Encoder::Emit(char c) {
    if (column_ >= kLineChars) {
        pending_ += '\n';
        column_ = 0;
    }
    if (column_ == 0 && c == '%') {
        pending_ += ' ';
        ++column_;
    }
    pending_ += c;
    ++column_;
}

void Ascii85Encoder::Finish() {
    if (filled_ > 0)
        EncodeGroup(filled_);
    filled_ = 0;
    // Bypasses Emit so that no line break splits the marker.
    pending_ += "~>\n";
    column_ = 0;
    Flush();
}

void Ascii85Encoder::Flush() {
    out_.Write(pending_);
    pending_.clear();
}

}  // namespace refhost
