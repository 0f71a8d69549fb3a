/*
 * Joins a folder and a name with the platform's separator, taking null as empty.
 */
#include "host/ZebUtils.h"

namespace SystemIO {

static bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string Path::Combine(const char16_t* folder, const char16_t* name) {
#ifdef _WIN32
    const char16_t separator = u'\\';
#else
    const char16_t separator = u'/';
#endif
    std::u16string path = folder != nullptr ? folder : u"";
    std::u16string_view file = name != nullptr ? name : u"";
    // Leading separators go, so "b/" and "/a" give "b/a"; an empty folder leaves the bare name.
    while (!file.empty() && IsSeparator(file.front()))
        file.remove_prefix(1);
    if (!path.empty() && !IsSeparator(path.back()))
        path += separator;
    path += file;
    return path;
}

}  // namespace SystemIO
