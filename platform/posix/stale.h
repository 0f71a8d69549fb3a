// What the sweeps of things left behind by killed runs check before they remove anything: the
// name of a run that is gone, and a folder or file of this user whose lock no one holds.
#pragma once

#include <functional>
#include <string>

namespace plat::posix {

// Whether `name` is "<pid>.<rest>" with the decimal id (no leading zero) of a process that is
// gone, `rest` receiving what follows the dot. This process's own id is never gone.
bool NamesAGoneProcess(const std::string& name, std::string& rest);

// Whether `text` is one or more lower-case hexadecimal digits, as the sweeps' names write them.
bool IsLowerHex(const std::string& text);

enum class Entry { Folder, RegularFile };

// A descriptor on `name` in the folder `parent` (a descriptor, or AT_FDCWD) that holds its lock
// (flock, exclusive), when it is an entry of that kind, of this user, not a symbolic link (never
// followed), and no one else holds its lock: a run that is gone released its lock with it, and a
// run in another process namespace, whose process ids mean nothing here, still holds its own.
// -1 otherwise. The caller closes it, which releases the lock.
int LockIfUnheld(int parent, const char* name, Entry kind);

// The one loop of every sweep: for each entry of `folder` whose name `isStale` accepts and that
// LockIfUnheld takes as `kind`, calls `settle` with the folder's descriptor and the name while the
// sweep holds the entry's lock. A folder that cannot be read is no failure: nothing is swept.
void SweepStale(const std::string& folder, Entry kind, const std::function<bool(const std::string&)>& isStale,
                const std::function<void(int folder, const std::string& name)>& settle);

}  // namespace plat::posix
