// ASCII85 encoding of image data for PostScript, written as it arrives.
#pragma once

#include <cstdint>
#include <string>

#include "refhost/filters/OutputStream.h"

namespace refhost {

// Encodes bytes in groups of four into lines of at most 75 characters (77 for the last). A line never starts with
// "%" (a blank goes in front, which the decoder skips), so no data line reads as a comment.
class Ascii85Encoder {
public:
    explicit Ascii85Encoder(OutputStream& out) : out_(out) {}
    void Put(const uint8_t* bytes, size_t count);
    // The last partial group and the end-of-data marker "~>", then a line end.
    void Finish();

private:
    void EncodeGroup(int used);
    void Emit(char c);
    void Flush();

    OutputStream& out_;
    uint8_t group_[4] = {};
    int filled_ = 0;
    int column_ = 0;
    std::string pending_;
};

}  // namespace refhost
