// The command line of dcs-export.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dcsexport {

struct Arguments {
    bool help = false;
    std::optional<bool> multiFile;     // --layout multi | single
    std::optional<int> previewFormat;  // --preview: 0 none, else the "HeaderFormat" value
    std::optional<int> previewDpi;     // --preview-dpi
    std::optional<int> previewDepth;   // --preview-depth, the "HeaderType" value
    int dpi = 150;
    std::string ini;                   // empty: the per-user default
    bool quiet = false;
    std::string output;
};

extern const char kUsage[];

// False with the reason in `error` when the command line is not one dcs-export accepts.
bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error);

}  // namespace dcsexport
