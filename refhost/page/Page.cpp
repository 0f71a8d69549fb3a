/*
 * Does the arithmetic of a page's size and keeps the books on which inks print on which plate.
 * Sizes go from pixels and dpi through double-precision helpers, are checked by CheckGeometry and
 * only then narrowed to 32 bits. The file's ink list is the sole list until the first merge copies
 * it into a parallel pair, plate inks and plate sources, which later merges edit while sources go
 * on indexing the file's list. Colours and names therefore have to be set before any merge.
 * Drawing code turns a plate number into sources, which PlateRows combines into one row.
 */
#include "refhost/page/Page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/platform.h"

namespace refhost {

std::string Printable(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            shown += escaped;
            ++i;
            continue;
        }
        // The shortest run of bytes from here that is one UTF-8 character.
        size_t n = 1;
        // A run counts as a character when it survives conversion to UTF-16 and back unchanged.
        // For the bytes C3 A9, C3 alone comes back different and n grows to 2, where the pair
        // matches.
        while (i + n <= text.size() && n <= 4 &&
               plat::ToUtf8(plat::FromUtf8(text.substr(i, n).c_str()).c_str()) != text.substr(i, n))
            ++n;
        // Both bounds are tested again because the loop also ends by running out of bytes or
        // passing four. In that case only the first byte is escaped, and the search resumes at the
        // next one.
        if (n <= 4 && i + n <= text.size()) {
            shown += text.substr(i, n);
            i += n;
            continue;
        }
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += escaped;
        ++i;
    }
    return shown;
}

bool IsProcessInk(const std::u16string& name) {
    return name == u"Cyan" || name == u"Magenta" || name == u"Yellow" || name == u"Black";
}

namespace {

// In plate order: ProcessIndex returns positions in this array, and MoveSpotToProcess indexes it
// with the same number as its C, M, Y, K components.
const Ink kProcessInks[] = {
    {u"Cyan", 255, 0, 0, 0}, {u"Magenta", 0, 255, 0, 0}, {u"Yellow", 0, 0, 255, 0}, {u"Black", 0, 0, 0, 255}};

// 0 to 3 for Cyan to Black, 4 for any other ink.
size_t ProcessIndex(const std::u16string& name) {
    size_t c = 0;
    while (c < 4 && kProcessInks[c].name != name)
        ++c;
    return c;
}

constexpr double kMillimetresPerInch = 25.4;
constexpr double kMaxField = std::numeric_limits<int32_t>::max();

// 300 dpi gives 11811023.6, which resolution() cuts to 11811023.
double DotsPerKilometre(double dpi) { return dpi * 1000000.0 / kMillimetresPerInch; }

// Whole units that cover `pixels` at `dpi`: rounded up, so that a raster computed back from the
// rectangle at the same resolution keeps its last row and column. In double precision, where
// every page size is exact, so that nothing overflows before the result is checked.
double CoveringUnits(int32_t pixels, double dpi) {
    // 1000 pixels at 300 dpi are 846666.67 units, so 846667. The small subtraction keeps a
    // rounding error just above a whole number from adding a unit.
    return std::ceil(pixels * static_cast<double>(Page::kUnitsPerInch) / dpi - 1e-6);
}

int32_t Saturated(double value) {
    // Written as a negation so that NaN, which fails every comparison, gives 0 too and never
    // reaches the cast.
    if (!(value > 0))
        return 0;
    return value < kMaxField ? static_cast<int32_t>(value) : std::numeric_limits<int32_t>::max();
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

bool Page::CheckGeometry(std::string& why) const {
    const double resolution = DotsPerKilometre(dpi());
    const double maxDpi = std::floor(kMaxField * kMillimetresPerInch / 1000000.0);
    // The resolution is settled first because the size below is divided by it. NaN would pass both
    // range comparisons, hence the separate finite test.
    if (!std::isfinite(dpi()) || resolution < 1.0 || resolution > kMaxField) {
        why = "a resolution of " + Number(dpi()) + " dpi is outside what the host describes (above 0 and at most " +
              Number(maxDpi) + " dpi)";
        return false;
    }
    const double longest = std::max(CoveringUnits(widthPixels(), dpi()), CoveringUnits(heightPixels(), dpi()));
    if (longest > kMaxField) {
        const double maxInches = std::floor(kMaxField / kUnitsPerInch);
        why = "a page of " + std::to_string(widthPixels()) + " x " + std::to_string(heightPixels()) + " pixels at " +
              Number(dpi()) + " dpi is " + Number(longest / kUnitsPerInch) + " inches long; the host describes pages of at most " +
              Number(maxInches) + " inches (2^31 units of 0.1 micrometre) on a side";
        return false;
    }
    return true;
}

int32_t Page::resolution() const { return Saturated(DotsPerKilometre(dpi())); }

RECT Page::clipRect() const {
    // Left and bottom stay 0, so the page's origin is its lower left corner.
    RECT rect{};
    rect.right = Saturated(CoveringUnits(widthPixels(), dpi()));
    rect.top = Saturated(CoveringUnits(heightPixels(), dpi()));
    return rect;
}

std::u16string Page::PlateList() const {
    std::u16string list;
    for (const Ink& ink : inks()) {
        const std::string numbers = "," + std::to_string(ink.c) + "," + std::to_string(ink.m) + "," +
                                    std::to_string(ink.y) + "," + std::to_string(ink.k) + "\n";
        list += ink.name;
        // The digits, commas and line feed are ASCII, so widening them char by char gives valid
        // UTF-16. The last ink gets a line feed as well.
        list.append(numbers.begin(), numbers.end());
    }
    return list;
}

bool Page::SetSpotColour(const std::u16string& name, int32_t c, int32_t m, int32_t y, int32_t k) {
    if (IsProcessInk(name))
        return false;
    // Changes the file's inks only. Once StartMerging has copied them, the plates would keep the
    // old colour.
    for (Ink& ink : inks_) {
        if (ink.name == name) {
            ink = {name, c, m, y, k};
            return true;
        }
    }
    return false;
}

std::vector<std::u16string> Page::UncolouredSpots() const {
    std::vector<std::u16string> names;
    // Looks at the file's inks, not the plates. A spot without a colour drops off this list once
    // AliasInk gives it the colour of a coloured ink.
    for (const Ink& ink : inks_) {
        if (ink.c < 0 || ink.m < 0 || ink.y < 0 || ink.k < 0)
            names.push_back(ink.name);
    }
    return names;
}

size_t Page::SpotCount() const {
    return static_cast<size_t>(std::count_if(inks_.begin(), inks_.end(), [](const Ink& ink) { return !IsProcessInk(ink.name); }));
}

void Page::NameSpot(size_t spot, const std::u16string& name, int32_t c, int32_t m, int32_t y, int32_t k) {
    for (Ink& ink : inks_) {
        // The count goes down only on spot inks, since the left test short-circuits for process
        // inks. An index past the last spot changes nothing.
        if (!IsProcessInk(ink.name) && spot-- == 0) {
            ink = {name, c, m, y, k};
            return;
        }
    }
}

void Page::StartMerging() {
    // A filled plates_ marks a page already merged. Copying again would undo the earlier merges.
    if (!plates_.empty())
        return;
    plateInks_ = inks_;
    for (size_t i = 0; i < inks_.size(); ++i)
        plates_.push_back({{i, 1.0}});
}

bool Page::MoveSpotToProcess(const std::u16string& name) {
    const std::vector<Ink>& plates = inks();
    const auto spot = std::find_if(plates.begin(), plates.end(), [&](const Ink& ink) { return ink.name == name; });
    if (spot == plates.end() || IsProcessInk(name) || spot->c < 0 || spot->m < 0 || spot->y < 0 || spot->k < 0)
        return false;
    StartMerging();
    // `plates` and `spot` may refer to inks_ or to plateInks_. The position is the same in both,
    // and it must be taken before the erasures below invalidate the iterator.
    size_t at = static_cast<size_t>(spot - plates.begin());
    const Ink colour = plateInks_[at];
    const std::vector<PlateSource> sources = plates_[at];
    plates_.erase(plates_.begin() + static_cast<std::ptrdiff_t>(at));
    plateInks_.erase(plateInks_.begin() + static_cast<std::ptrdiff_t>(at));
    const int32_t components[4] = {colour.c, colour.m, colour.y, colour.k};
    for (size_t c = 0; c < 4; ++c) {
        if (components[c] <= 0)
            continue;
        // A process plate the page lacks is made, in its place among the process plates.
        size_t plate = 0;
        // Spot inks have index 4, so the search stops at the first spot at the latest. With plates
        // Cyan, Black and a spot, a magenta component stops at Black and Magenta is inserted
        // between the two.
        while (plate < plateInks_.size() && ProcessIndex(plateInks_[plate].name) < c)
            ++plate;
        if (plate == plateInks_.size() || plateInks_[plate].name != kProcessInks[c].name) {
            plateInks_.insert(plateInks_.begin() + static_cast<std::ptrdiff_t>(plate), kProcessInks[c]);
            plates_.insert(plates_.begin() + static_cast<std::ptrdiff_t>(plate), std::vector<PlateSource>{});
        }
        // A source at share 1 with a component of 51 prints on this plate at 0.2. An ink aliased
        // to the spot earlier moves along with it, as one more source.
        for (const PlateSource& source : sources)
            plates_[plate].push_back({source.ink, source.share * components[c] / 255.0});
    }
    return true;
}

bool Page::AliasInk(const std::u16string& from, const std::u16string& to) {
    const std::vector<Ink>& plates = inks();
    auto named = [&](const std::u16string& name) {
        return static_cast<size_t>(
            std::find_if(plates.begin(), plates.end(), [&](const Ink& ink) { return ink.name == name; }) - plates.begin());
    };
    const size_t fromAt = named(from), toAt = named(to);
    // Refusing equal positions also keeps the loop below from appending to the list it is walking.
    if (fromAt == plates.size() || toAt == plates.size() || fromAt == toAt)
        return false;
    StartMerging();
    const Ink colour = plateInks_[toAt];
    for (const PlateSource& source : plates_[fromAt]) {
        plates_[toAt].push_back(source);
        // source.ink is a position in the file's inks, so the colour goes to inks_. The name
        // stays, as the file's ink is still the same one.
        inks_[source.ink] = {inks_[source.ink].name, colour.c, colour.m, colour.y, colour.k};
    }
    // Erased last, because removing `from` shifts `to` when it stands later in the list.
    plates_.erase(plates_.begin() + static_cast<std::ptrdiff_t>(fromAt));
    plateInks_.erase(plateInks_.begin() + static_cast<std::ptrdiff_t>(fromAt));
    return true;
}

std::vector<PlateSource> Page::PlateSources(int32_t plate) const {
    // Before any merge, plate n prints just file ink n - 1. `plate` has to be between 1 and
    // inks().size().
    if (plates_.empty())
        return {{static_cast<size_t>(plate - 1), 1.0}};
    return plates_[static_cast<size_t>(plate - 1)];
}

PlateSetup Page::plateSetup(int32_t plate) const {
    const size_t at = static_cast<size_t>(plate - 1);
    return plate >= 1 && at < setups_.size() ? setups_[at] : PlateSetup{};
}

void Page::SetPlateSetup(size_t plate, PlateSetup setup) {
    // Plates skipped over get empty setups. Setups go by plate position and merges do not move
    // them, so they belong after the last merge.
    if (setups_.size() < plate)
        setups_.resize(plate);
    setups_[plate - 1] = std::move(setup);
}

namespace {

std::vector<double> SharesOf(const std::vector<PlateSource>& sources) {
    std::vector<double> shares;
    for (const PlateSource& source : sources)
        shares.push_back(source.share);
    return shares;
}

}  // namespace

// direct_ and blend_ read the member sources_, not the parameter, which has been moved from by
// then. This relies on sources_ being declared first.
PlateRows::PlateRows(std::vector<PlateSource> sources, size_t width)
    : sources_(std::move(sources)), direct_(sources_.size() == 1 && sources_[0].share == 1.0), blend_(SharesOf(sources_)) {
    if (direct_)
        return;
    rows_.assign(sources_.size(), std::vector<uint8_t>(width));
    // The pointers are taken once every row has its full size. Resizing a row later would leave
    // them dangling.
    for (const std::vector<uint8_t>& row : rows_)
        pointers_.push_back(row.data());
}

size_t Page::BytesPerPixel(pxt::PortContent content) {
    switch (content) {
    case pxt::PortContent::InkCoverage: return 1;
    case pxt::PortContent::CompositeRgb: return 3;
    case pxt::PortContent::CompositeCmyk: return 4;
    }
    return 1;
}

bool Page::CheckDraw(pxt::DrawPort* port, int32_t page) const {
    const pxt::PortFormat format = port->Format();
    if (format.width <= 0 || format.height <= 0) {
        pxt::ReportFilterError("the port asks for an empty raster");
        return false;
    }
    // The plate number matters only for ink coverage; composite ports are accepted with any
    // `page`. Testing below 1 first keeps a negative number from turning into a huge one in the
    // cast.
    if (format.content == pxt::PortContent::InkCoverage && (page < 1 || static_cast<size_t>(page) > inks().size())) {
        pxt::ReportFilterError("the page has no plate " + std::to_string(page));
        return false;
    }
    return true;
}

}  // namespace refhost
