// Where one export's plates are written, and how a multi-file set reaches its own names: whole,
// or not at all.
#include <new>

#include "PlateFiles.h"

#include "DcsSettings.h"
#include "FileIo.h"
#include "FilterResult.h"
#include "PlateExport.h"
#include "PlateFileComments.h"
#include "PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

namespace {

// Windows compares file names without regard to case and ignores trailing dots and blanks, so
// "JOB.1" and "job.1 " are the file job.1 there. The names compared differ from the output's
// only after its base name, so folding ASCII is enough.
std::u16string_view ComparableName(const char16_t* path) {
    std::u16string_view name(path);
#ifdef _WIN32
    while (!name.empty() && (name.back() == u'.' || name.back() == u' '))
        name.remove_suffix(1);
#endif
    return name;
}

bool SameFileName(const char16_t* a, const char16_t* b) {
    const std::u16string_view x = ComparableName(a), y = ComparableName(b);
#ifdef _WIN32
    if (x.size() != y.size())
        return false;
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    for (size_t i = 0; i < x.size(); ++i) {
        if (fold(x[i]) != fold(y[i]))
            return false;
    }
    return true;
#else
    return x == y;
#endif
}

// The output's drive and folder, where its plates go ("." or "X:." when it names none, so that the
// plates stay beside a relative output), and its name without the extension.
bool SplitOutput(const char16_t* outputName, char16_t* folder, char16_t* baseName) {
    char16_t drive[plat::kMaxDrive], dir[plat::kMaxDir], fname[plat::kMaxFname];
    if (plat::SplitPath(outputName, drive, plat::kMaxDrive, dir, plat::kMaxDir, fname, plat::kMaxFname, nullptr, 0) != 0)
        return false;
    return plat::MakePath(folder, kPlatePathChars, drive, dir[0] != 0 ? dir : u".", u"", u"") == 0 &&
           plat::MakePath(baseName, kPlatePathChars, nullptr, nullptr, fname, nullptr) == 0;
}

bool Exists(const char16_t* path) { return static_cast<bool>(File::Open(path, u"rb")); }

PlatePath CopyPath(const char16_t* path) {
    PlatePath copy(new char16_t[kPlatePathChars]);
    size_t i = 0;
    for (; path[i] != 0 && i + 1 < kPlatePathChars; ++i)
        copy[i] = path[i];
    copy[i] = 0;
    return copy;
}

}  // namespace

void PlateFiles::Allocate(int32_t count) {
    count_ = count;
    written_.reset(new TempFile[static_cast<size_t>(count)]);
    names_.reset(new PlatePath[static_cast<size_t>(count)]);
}

// Multi-file: the plates' own names, none of them the output's, each one the local form can
// write. Single-file: nothing to name yet; the plates are intermediates.
bool PlateFiles::Name(FLTCLIPDATA* clip, bool multiFile) {
    multiFile_ = multiFile;
    if (!SplitOutput(clip->GetFileName(), outputFolder_, baseName_))
        return Refuse(clip, kErrPathTooLong);
    if (!multiFile)
        return true;
    for (int32_t i = 0; i < count_; ++i) {
        names_[i] = PlateFileName(clip, i + 1);
        if (!names_[i])
            return false;
        if (SameFileName(names_[i].get(), clip->GetFileName()))
            return Refuse(clip, kErrOutputIsPlate);
        std::string narrow;
        if (!LocalPlateFileName(clip, names_[i].get(), narrow))
            return false;
    }
    return true;
}

const char16_t* PlateFiles::Make(FLTCLIPDATA* clip, int32_t plate) {
    // Beside the output, a folder that cannot be made is the output's folder refusing to be written.
    if (!folder_ && !folder_.Create(multiFile_ ? outputFolder_ : nullptr)) {
        clip->SetErrorNo(multiFile_ ? kErrWriteOutput : kErrTempName);
        return nullptr;
    }
    char16_t name[kPlatePathChars] = {}, number[16] = {};
    FormatInt(number, 16, plate);
    TempFile& file = written_[plate - 1];
    if (plat::MakePath(name, kPlatePathChars, nullptr, nullptr, baseName_, number) != 0 ||
        !file.Name(folder_.path(), name)) {
        clip->SetErrorNo(kErrPathTooLong);
        return nullptr;
    }
    if (!multiFile_)
        names_[plate - 1] = CopyPath(file.path());
    return file.path();
}

bool PlateFiles::Publish(FLTCLIPDATA* clip) {
    if (!multiFile_)
        return true;
    // The previous set's plate files, each under a name of ours until the new set is in place.
    std::unique_ptr<TempFile[]> previous(new TempFile[static_cast<size_t>(count_)]);
    std::unique_ptr<bool[]> hadPrevious(new bool[static_cast<size_t>(count_)]());
    int32_t aside = 0;
    bool outOfMemory = false;
    // Looking for a plate and naming its place may run out of memory; the plates already aside must
    // then go back like any others, not be deleted with their temporary names.
    try {
        for (; aside < count_; ++aside) {
            const char16_t* name = names_[aside].get();
            if (!Exists(name))
                continue;
            if (!previous[aside].Create(folder_.path()) || !plat::MoveFileReplaceW(name, previous[aside].path()))
                break;
            hadPrevious[aside] = true;
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    int32_t placed = 0;
    while (aside == count_ && placed < count_ &&
           plat::MoveFileReplaceW(written_[placed].path(), names_[placed].get())) {
        written_[placed].Release();
        ++placed;
    }
    if (placed == count_)
        return true;
    // Back as it was. A previous plate that cannot go back keeps the name of ours it has: a file
    // left over, but no plate lost.
    for (int32_t i = 0; i < placed; ++i) {
        if (plat::MoveFileReplaceW(names_[i].get(), written_[i].path()))
            written_[i].Reclaim();
    }
    for (int32_t i = 0; i < aside; ++i) {
        if (!hadPrevious[i])
            continue;
        plat::MoveFileReplaceW(previous[i].path(), names_[i].get());
        previous[i].Release();
    }
    return Refuse(clip, outOfMemory ? kErrNoMemory : kErrWriteOutput);
}
