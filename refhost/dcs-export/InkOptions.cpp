/*
 * Applies the ink options of the command line to a page, first by merging inks and then by giving
 * the remaining plates their screens and transfer curves. Names are matched against the page's
 * inks as they stand at that moment, so options take effect in order and a later one sees what
 * earlier ones changed. ApplyInkAliases and ApplyPlateOptions stop at the first bad option with a
 * message in `error`; merges made before it stay on the page.
 */
#include "refhost/dcs-export/InkOptions.h"

#include <algorithm>

#include "platform/platform.h"
#include "refhost/dcs-export/Preflight.h"
#include "refhost/page/Page.h"

namespace dcsexport {

namespace {

// Compared before any ink lookup, so an ink that is itself called "all" cannot be addressed alone.
constexpr char kAll[] = "all";

// "'Cyan', 'Magenta' and 'Spot'": the page's plates (or its spot plates) as a message lists them.
std::string PlateNames(const refhost::Page& page, bool spotsOnly) {
    std::vector<std::string> names;
    for (const refhost::Ink& ink : page.inks())
        if (!spotsOnly || !refhost::IsProcessInk(ink.name))
            names.push_back("'" + refhost::Printable(plat::ToUtf8(ink.name.c_str())) + "'");
    if (names.empty())
        return "none";
    std::string list;
    // With three names the separators are "", ", " and " and "; with two, the second name already
    // gets " and ".
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

// The result is false in every case, so that a caller can fill `error` and fail in one return
// statement.
bool Unknown(const char* option, const std::string& name, const refhost::Page& page, std::string& error,
             bool spotsOnly = false) {
    const char* inks = spotsOnly ? "spot ink" : "ink";
    error = std::string(option) + " names '" + refhost::Printable(name) + "', which is no " + inks + " of the page; its " + inks +
            "s are " + PlateNames(page, spotsOnly);
    return false;
}

// Plate `name` (1 first), 0 when the page has none.
size_t PlateNamed(const refhost::Page& page, const std::string& name) {
    const std::u16string wide = plat::FromUtf8(name.c_str());
    const std::vector<refhost::Ink>& inks = page.inks();
    const auto ink = std::find_if(inks.begin(), inks.end(), [&](const refhost::Ink& i) { return i.name == wide; });
    return ink == inks.end() ? 0 : static_cast<size_t>(ink - inks.begin()) + 1;
}

bool MoveSpotsToProcess(const Arguments& args, refhost::Page& page, std::string& error) {
    for (const std::string& name : args.spotsToProcess) {
        if (name != kAll) {
            if (PlateNamed(page, name) == 0 || refhost::IsProcessInk(plat::FromUtf8(name.c_str())))
                return Unknown("--spot-to-process", name, page, error, true);
            page.MoveSpotToProcess(plat::FromUtf8(name.c_str()));
            continue;
        }
        // The names are copied out before the first move, so that no loop walks the page's ink
        // list while moves may change it. A page without spot inks passes unchanged.
        std::vector<std::u16string> spots;
        for (const refhost::Ink& ink : page.inks())
            if (!refhost::IsProcessInk(ink.name))
                spots.push_back(ink.name);
        for (const std::u16string& spot : spots)
            page.MoveSpotToProcess(spot);
    }
    return true;
}

// Every plate's setup: an ink's own option over one for all, a later option over an earlier.
template <typename Option, typename Set>
bool ApplyToPlates(const char* flag, const std::vector<Option>& options, refhost::Page& page,
                   std::vector<refhost::PlateSetup>& setups, std::string& error, Set set) {
    // Two passes: options for "all" first, then those for one ink. With Cyan=A followed by all=B,
    // Cyan still ends with A and the other plates with B. Within a pass the last option wins.
    for (bool own : {false, true}) {
        for (const Option& option : options) {
            if ((option.ink != kAll) != own)
                continue;
            const size_t plate = own ? PlateNamed(page, option.ink) : 0;
            if (own && plate == 0)
                return Unknown(flag, option.ink, page, error);
            for (size_t p = 1; p <= setups.size(); ++p)
                if (!own || p == plate)
                    set(setups[p - 1], option);
        }
    }
    return true;
}

}  // namespace

bool ApplyInkAliases(const Arguments& args, refhost::Page& page, std::string& error) {
    for (const InkAlias& alias : args.inkAliases) {
        // Both names are checked first, so a refusal by AliasInk below can be reported as one ink
        // given twice.
        for (const std::string& name : {alias.from, alias.to})
            if (PlateNamed(page, name) == 0)
                return Unknown("--ink-alias", name, page, error);
        if (!page.AliasInk(plat::FromUtf8(alias.from.c_str()), plat::FromUtf8(alias.to.c_str()))) {
            error = "--ink-alias '" + refhost::Printable(alias.from) + "=" + refhost::Printable(alias.to) + "' names one ink twice";
            return false;
        }
    }
    return true;
}

bool ApplyPlateOptions(const Arguments& args, refhost::Page& page, std::string& error) {
    if (!MoveSpotsToProcess(args, page, error))
        return false;
    // Sized only after the moves, because plate numbers index this list and must match the inks
    // that are left.
    std::vector<refhost::PlateSetup> setups(page.inks().size());
    const bool applied =
        ApplyToPlates("--screen", args.screens, page, setups, error,
                      [](refhost::PlateSetup& setup, const ScreenOption& option) { setup.screen = option.screen; }) &&
        ApplyToPlates("--transfer", args.transfers, page, setups, error,
                      [](refhost::PlateSetup& setup, const TransferOption& option) { setup.transfer = option.curve; });
    if (!applied)
        return false;
    // Reached only when every screen and transfer option was valid, so a bad one sets up no plate.
    // Plates without an option are skipped.
    for (size_t plate = 1; plate <= setups.size(); ++plate)
        if (!setups[plate - 1].empty())
            page.SetPlateSetup(plate, setups[plate - 1]);
    return true;
}

}  // namespace dcsexport
