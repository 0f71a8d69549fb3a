// The earlier plate files of a multi-file output, kept recoverable while an export replaces them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dcsexport {

// Where plate `plate` of a multi-file set goes: beside the main file, named as it is without its
// extension, the plate number for one.
std::filesystem::path PlateFileOf(const std::string& output, size_t plate);

// Which file a name held (device and inode), once known.
struct Identity {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// One plate name of a kept set: the link (or the note that the name held no file) in the folder.
struct KeptPlate {
    std::string record;  // in the folder
    std::string plate;   // the plate's own name
    bool wasNew;         // the name held no file before the export
    bool exported;       // a plate name of this export
    Identity published;  // the plate this export put under the name
};

// The filter moves the new plates to their names before the host commits the main file, so a
// commit that fails would leave new plates beside the earlier main file. Before the export,
// Keep hard-links every plate file the set may replace (the plate names of this export and those
// the earlier main file names) into a folder beside the output,
// ".<output name>.plates.<pid>.<6 characters>"; RollBack puts them back over whatever the
// export left under their names and removes the plates that appeared where there were none;
// Commit drops the links. A set neither committed nor rolled back rolls back when it goes. The
// rollback touches a name only when it holds what this run kept or published there. The caller
// holds the output's lock from before Keep until the commit or the rollback is over, so that
// runs to one output take turns.
//
// A run killed in between leaves its folder, which the next Keep for the same output resolves
// once its run is gone and its lock released: when the main file is still the one the run
// started with, the export never committed and the kept plates go back; when the main file was
// replaced, the new set is whole and the kept links go. Nothing else is deleted, so the sweep
// never removes a file of which it holds the only name. The filter's own plate folder beside the
// output ("~px<hex>.tmp.d" beside the reserved file it holds) that such a run left goes with it:
// what it holds is the run's new plates and earlier plates moved aside, of which the kept links
// are the other names.
class PlateSet {
public:
    PlateSet() = default;
    ~PlateSet();
    PlateSet(const PlateSet&) = delete;
    PlateSet& operator=(const PlateSet&) = delete;

    // False with the reason when the plates cannot be kept; nothing is left behind then. A
    // folder that takes no folder of ours is no failure: it takes no new plates either.
    bool Keep(const std::string& output, size_t plates, std::string& error);
    // Once the filter has put the new plates under their names: notes which file each name now
    // holds, so that a rollback removes or replaces only those, and syncs them and the folder so
    // that they are on disk before the main file that names them is. False with the reason when
    // a plate or the folder cannot be synced.
    bool Published(std::string& error);
    void Commit() noexcept;
    void RollBack() noexcept;

private:
    void Settle(bool restore) noexcept;

    std::string folder_;  // empty when nothing is kept
    std::string outputFolder_;
    std::string mainRecord_;
    std::vector<KeptPlate> kept_;
    int lock_ = -1;
};

}  // namespace dcsexport
