// Conversions for people's eyes: the CMYK a page prints in, seen as sRGB or gray through ICC
// profiles (relative colorimetric with black-point compensation), and where the host finds the
// profiles Ghostscript separates pages with, so that a PDF's plates and its preview agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace refhost {

// A profile is a few hundred kilobytes; anything far larger is not one.
constexpr size_t kMaxProfileBytes = size_t{64} << 20;

enum class ProfileSpace { Cmyk, Gray };

// The bytes of the ICC profile file at `path`, checked to be a profile of `space`; false with the
// reason (not a regular file, unreadable, not ICC, another colour space) in `why`.
bool ReadProfile(const std::string& path, ProfileSpace space, std::vector<uint8_t>& bytes, std::string& why);
// Whether `bytes` are an ICC profile of `space`; the reason in `why` when not.
bool CheckProfile(const std::vector<uint8_t>& bytes, ProfileSpace space, std::string& why);

enum class ProfileSearch { Found, Missing, Failed };

// The folder of Ghostscript's own profiles (default_cmyk.icc, default_gray.icc), found through the
// search path Ghostscript reports ("gs -h"). Missing: no Ghostscript, or no profiles where it
// searches; Failed: Ghostscript could not be asked. The reason then in `why`.
ProfileSearch GhostscriptProfileFolder(std::string& folder, std::string& why);

// The CMYK source profile's transforms to sRGB and to gray. Each call converts whole rows.
class ColourTransforms {
public:
    // From the bytes of a CMYK profile and of a gray one; null with the reason in `why`.
    static std::unique_ptr<ColourTransforms> Make(const std::vector<uint8_t>& cmyk, const std::vector<uint8_t>& gray,
                                                  std::string& why);
    ~ColourTransforms();
    ColourTransforms(const ColourTransforms&) = delete;
    ColourTransforms& operator=(const ColourTransforms&) = delete;

    // `pixels` C M Y K quadruples (255: full ink) as R G B triples, or as gray levels (255: white).
    void ToRgb(const uint8_t* cmyk, uint8_t* rgb, size_t pixels) const;
    void ToGray(const uint8_t* cmyk, uint8_t* gray, size_t pixels) const;

private:
    ColourTransforms(void* rgb, void* gray) : rgb_(rgb), gray_(gray) {}
    void* rgb_;   // cmsHTRANSFORM
    void* gray_;  // cmsHTRANSFORM
};

// The transforms of the host's default profiles (Ghostscript's default_cmyk.icc and
// default_gray.icc), or of `cmyk` in place of the CMYK one when it is not empty; null with the
// reason in `why` when a profile cannot be found (`missing`) or used (a damaged file, Ghostscript
// that cannot say where its profiles are). LittleCMS short of memory throws std::bad_alloc, here
// and in the checks above.
std::unique_ptr<ColourTransforms> MakeTransforms(const std::vector<uint8_t>& cmyk, bool& missing, std::string& why);

}  // namespace refhost
