// The one temporary folder of a dcs-export run.
#pragma once

#include <string>

namespace dcsexport {

// "<temporary folder>/dcs-export.<pid>.<6 characters>", made at the start of a run and set as the
// system's temporary folder for the rest of it, so that the host's and the filter's temporary
// files all land in it. It is removed with everything in it when the run ends, and locked while
// the run lives: a run killed before it could remove it leaves a folder that the next run sweeps.
class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Sweeps the folders of runs that are gone, then makes this run's folder; false with the
    // reason in `error`.
    bool Create(std::string& error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_ = -1;
};

}  // namespace dcsexport
