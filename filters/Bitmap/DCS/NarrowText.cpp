// Wide text to the 8-bit text of PostScript comments, in the calling thread's ANSI code page.
#include <cstring>
#include <string_view>

#include "NarrowText.h"

#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

// Longest string the conversion accepts, in UTF-16 units with the terminator.
constexpr size_t kMaxNarrowUnits = 0x3FFFFFFF;

static size_t WideUnits(const char16_t* wide) {
    size_t n = 0;
    while (wide[n] != 0)
        ++n;
    return n + 1;
}

int32_t NarrowSize(const char16_t* wide) {
    if (wide == nullptr || WideUnits(wide) > kMaxNarrowUnits)
        return 0;
    // Asked of the conversion itself: a UTF-8 or double-byte page needs more than one byte a unit.
    return plat::WideCharToMultiByte(plat::kCodePageThreadAnsi, 0, wide, -1, nullptr, 0);
}

char* WideToNarrow(char* buffer, const char16_t* wide, int32_t size, uint32_t codePage) {
    if (buffer == nullptr || wide == nullptr || size <= 0)
        return nullptr;
    buffer[0] = 0;
    if (plat::WideCharToMultiByte(codePage, 0, wide, -1, buffer, size) == 0)
        return nullptr;
    return buffer;
}

NarrowText DupNarrow(const char16_t* wide) {
    const int32_t size = NarrowSize(wide);
    if (size <= 0)
        return nullptr;
    NarrowText text(new char[static_cast<size_t>(size)]);
    if (WideToNarrow(text.get(), wide, size, plat::kCodePageThreadAnsi) == nullptr)
        return nullptr;
    return text;
}

// The units of the character at `wide`: a surrogate pair is one character.
static int32_t CharacterUnits(const char16_t* wide) {
    const bool high = wide[0] >= 0xD800 && wide[0] <= 0xDBFF;
    return high && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF ? 2 : 1;
}

NarrowText DupNarrowFitting(const char16_t* wide, size_t maxBytes) {
    if (wide == nullptr || WideUnits(wide) > kMaxNarrowUnits)
        return nullptr;
    // Character by character, so the cut never falls inside a multi-byte sequence or a pair; the
    // ANSI pages keep no state between characters, so the pieces add up to the whole.
    size_t units = 0;
    size_t bytes = 0;
    while (wide[units] != 0) {
        const int32_t n = CharacterUnits(wide + units);
        const int32_t size = plat::WideCharToMultiByte(plat::kCodePageThreadAnsi, 0, wide + units, n, nullptr, 0);
        if (size <= 0)
            return nullptr;
        if (bytes + static_cast<size_t>(size) > maxBytes)
            break;
        bytes += static_cast<size_t>(size);
        units += static_cast<size_t>(n);
    }
    NarrowText text(new char[bytes + 1]);
    text[bytes] = 0;
    if (units > 0 && plat::WideCharToMultiByte(plat::kCodePageThreadAnsi, 0, wide, static_cast<int32_t>(units),
                                               text.get(), static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes))
        return nullptr;
    return text;
}

bool NarrowRoundTrips(const char16_t* wide) {
    const NarrowText narrow = DupNarrow(wide);
    if (!narrow)
        return false;
    const int32_t units = plat::MultiByteToWideChar(plat::kCodePageThreadAnsi, 0, narrow.get(), -1, nullptr, 0);
    if (units <= 0)
        return false;
    std::unique_ptr<char16_t[]> round(new char16_t[static_cast<size_t>(units)]);
    if (plat::MultiByteToWideChar(plat::kCodePageThreadAnsi, 0, narrow.get(), -1, round.get(), units) != units)
        return false;
    return std::u16string_view(round.get()) == std::u16string_view(wide);
}
