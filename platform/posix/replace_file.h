// Whole-file replacement on POSIX, as careful editors save: the new bytes go to a fresh file
// beside the old one, which is synced and then renamed over it, so that readers, a crash or a
// full disk only ever see the old file or the new one in full.
#pragma once

#include <string>

namespace plat::posix {

// The file that a write through `path` changes: the end of its chain of symbolic links (a link
// that leads nowhere yet names the file to create), else `path` itself.
std::string ResolveLinks(const std::string& path);

// Replaces the file at `path` (links already resolved) with `content`, or creates it. The new
// file keeps the old one's mode, and its owner where that may be set. Anything that exists at
// `path` but is not a regular file (a device, a FIFO, a folder) is never replaced. False, with
// errno telling why, when nothing was replaced; the old file is then as it was and no temporary
// file is left. The temporary files that replacements killed before they could finish left beside
// it (".<name>.<pid>.<hex time>.<attempt>.tmp") go first: those of this user whose process is gone
// and whose lock was released with it.
bool ReplaceFileContent(const std::string& path, const std::string& content);

}  // namespace plat::posix
