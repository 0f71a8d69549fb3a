// Narrow copies of wide text in the thread's ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A narrow copy, released with the array form of delete.
using NarrowText = std::unique_ptr<char[]>;

// Narrow text in the thread's ANSI code page. NarrowSize is the byte count the conversion needs,
// terminator included (0 when it cannot convert); WideToNarrow converts into a buffer of `size`
// bytes and returns it, or null. Memory running out throws std::bad_alloc, so that it never passes
// for text that does not convert.
int32_t NarrowSize(const char16_t* wide);
char* WideToNarrow(char* buffer, const char16_t* wide, int32_t size, uint32_t codePage);
// The narrow copy of `wide`; null when it does not convert.
NarrowText DupNarrow(const char16_t* wide);
// The narrow copy of the longest start of `wide`, in whole characters, whose text takes at most
// `maxBytes` bytes before its terminator; null when it does not convert.
NarrowText DupNarrowFitting(const char16_t* wide, size_t maxBytes);
// Whether `wide` survives the conversion to the ANSI code page and back unchanged.
bool NarrowRoundTrips(const char16_t* wide);
