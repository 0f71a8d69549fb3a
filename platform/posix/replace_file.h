// Whole-file replacement on POSIX, as careful editors save: the new bytes go to a fresh file
// beside the old one, which is synced and then renamed over it, so that readers, a crash or a
// full disk only ever see the old file or the new one in full. The settings files and the host's
// outputs are both written this way.
#pragma once

#include <string>

namespace plat::posix {

// The file that a write through `path` changes: the end of its chain of symbolic links (a link
// that leads nowhere yet names the file to create), else `path` itself.
std::string ResolveLinks(const std::string& path);

// A descriptor open for writing on a new file beside `target` (links already resolved), created
// exclusively as ".<name>.<pid>.<8 hex digits>.tmp" (the name cut where it is long) and locked
// while it lives, its path in `temp`; -1 with errno when none can be made. A file that is to
// replace another is private (0600) until its commit gives it the old file's permissions; a new
// one gets what the user's file creation mask allows. The temporary files that replacements
// killed before they could finish left beside the target go first: those of this user whose
// process is gone and whose lock was released with it.
int BeginReplacement(const std::string& target, bool replacing, std::string& temp);

// Gives the file on `fd` the mode, and where this user may set them the owner and group, of the
// file it replaces (set-id bits never go to a file of another owner), syncs and closes it. The
// descriptor is closed however it ends; false with errno when the bytes may not be on disk, and
// the temporary file is then gone.
bool SyncReplacement(int fd, const std::string& temp, const std::string& target);

// Where PlaceReplacement stopped: Rename, nothing replaced and the temporary file gone; Renamed,
// the new file is in place but its folder could not be synced, so that a power failure may still
// bring the old file back; Synced, done.
enum class ReplaceStep { Synced, Rename, Renamed };

// Renames the synced `temp` over `target` and syncs the folder; errno tells why when the result
// is not Synced. Allocates nothing.
ReplaceStep PlaceReplacement(const std::string& temp, const std::string& target);

// Replaces the file at `path` (links already resolved) with `content`, or creates it, through the
// two steps above. Anything that exists at `path` but is not a regular file (a device, a FIFO, a
// folder) is never replaced. False, with errno telling why, when nothing was replaced; the old
// file is then as it was and no temporary file is left. A replacement whose folder could not be
// synced is in place and returns true: the profile functions can tell their callers no more.
bool ReplaceFileContent(const std::string& path, const std::string& content);

}  // namespace plat::posix
