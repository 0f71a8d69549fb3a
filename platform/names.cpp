/*
 * Both functions shorten a name at a limit, then step back to a character boundary; neither
 * touches the file system.
 */
#include "platform/names.h"

#include "platform/platform.h"

namespace plat {

namespace {

constexpr size_t kMaxLockedName = 200;  // of the file's name, leaving room for the rest
constexpr char16_t kLockSuffix[] = u".lock";

}  // namespace

std::u16string LockFileOf(const char16_t* path) {
    const std::u16string whole(path);
    size_t start = whole.size();
    while (start > 0 && !IsPathSeparator(whole[start - 1]))
        --start;
    std::u16string name = whole.substr(start);
    if (name.empty() || name == u"." || name == u"..")
        return std::u16string();
    if (name.size() > kMaxLockedName) {
        size_t cut = kMaxLockedName;
        // A low surrogate at the cut would leave its high half behind, so that goes too, leaving
        // 199 units.
        if (name[cut] >= 0xDC00 && name[cut] <= 0xDFFF)
            --cut;
        name.resize(cut);
    }
    return whole.substr(0, start) + u"." + name + kLockSuffix;
}

std::string CutName(std::string name, size_t bytes) {
    if (name.size() <= bytes)
        return name;
    size_t cut = bytes;
    // Bytes 10xxxxxx continue a character: "aé" (61 C3 A9) cut to 2 steps back to 1, giving "a".
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return name;
}

}  // namespace plat
