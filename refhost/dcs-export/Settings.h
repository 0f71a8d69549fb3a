// The host's settings file as dcs-export uses it: read whole and checked before a request runs,
// the request run against a private copy, and what the request saved put back in one atomic
// replacement while other runs that change the same file wait their turn.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "refhost/dcs-export/Arguments.h"

namespace dcsexport {

// The host's own colour setting: the CMYK profile file of the user's press ("" or none: the default).
constexpr char16_t kColourSection[] = u"Colour";
constexpr char16_t kCmykProfileKey[] = u"CMYKProfile";

// A settings file is a few lines of text; anything larger is not one.
constexpr int64_t kMaxSettingsBytes = int64_t{16} << 20;

// What a file that is not a regular one is ("a FIFO", "a folder"...), for the line that refuses it.
const char* KindOf(mode_t mode);

// $XDG_CONFIG_HOME/vorod/host.ini, or ~/.config/vorod/host.ini.
std::string DefaultIniPath();

// The user's settings file. A missing file reads as empty (it is created when settings are
// saved); anything but a regular file, a file beyond kMaxSettingsBytes, or a read that fails is
// refused with the reason.
class SettingsFile {
public:
    enum class Use { Read, Update };
    SettingsFile() = default;
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // Reads `path`. For an update the file's folder stays locked (flock) until this object goes,
    // so that two runs never save over each other's choices.
    bool Open(const std::string& path, Use use, std::string& error);
    const std::string& text() const { return text_; }
    // Puts `text` in place of the file in one step (nothing happens when it is unchanged).
    bool Save(std::string text, std::string& error);

private:
    std::string path_;    // as the user named it
    std::string target_;  // the file a save replaces: the end of a symbolic link
    std::string text_;
    int lockFd_ = -1;
};

// The copy of the settings that one request runs against, in the temporary folder, so that the
// command's flags and whatever the filter writes during the request reach the user's file only
// through SettingsFile::Save.
class PrivateIni {
public:
    PrivateIni() = default;
    ~PrivateIni();
    PrivateIni(const PrivateIni&) = delete;
    PrivateIni& operator=(const PrivateIni&) = delete;

    bool Create(const std::string& text, std::string& error);
    bool Set(const char16_t* section, const char16_t* key, int value, std::string& error);
    bool Set(const char16_t* section, const char16_t* key, const std::string& value, std::string& error);
    int Get(const char16_t* section, const char16_t* key, int defaultValue) const;
    // A text setting (at most kMaxTextUnits - 1 units), "" when it is missing.
    std::string GetText(const char16_t* section, const char16_t* key) const;
    static constexpr size_t kMaxTextUnits = 4096;
    // The copy's whole text, as the request left it.
    bool Read(std::string& text, std::string& error) const;
    const char16_t* path() const { return path_.c_str(); }

private:
    std::u16string path_;
};

// Writes the command's one-run settings (--layout, --preview...) into the copy; false with the
// reason when any of them cannot be written.
bool ApplyFlags(const Arguments& args, PrivateIni& ini, std::string& error);
// Writes --plate-encoding and --jpeg-quality into the copy, which the options request keeps.
bool SetPlateEncoding(const Arguments& args, PrivateIni& ini, std::string& error);

}  // namespace dcsexport
