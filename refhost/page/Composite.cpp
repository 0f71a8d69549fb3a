/*
 * Turns ink coverage into output bytes by multiplying what each ink lets through. CoverageBlend
 * does this for one plate; CompositeColours keeps, for each of C, M, Y and K, the inks that
 * contribute to it, filled by its constructor and only read afterwards. Pixel computes from
 * coverage shares, Row from tables indexed by coverage byte. Both multiply in the same ink order
 * with the same arithmetic, so a change to one must be made to the other or their bytes drift
 * apart.
 */
#include "refhost/page/Composite.h"

#include <algorithm>

#include "refhost/page/Page.h"

namespace refhost {

namespace {

constexpr double kFullComponent = 255.0;
constexpr double kPerLevel = 1.0 / 255.0;  // coverage of one step of an 8-bit ink

// A share of 0 to 1 as a byte, rounded half up as std::lround rounds a non-negative value: the
// fraction left by truncation is exact, so no value near a half is rounded the other way.
uint8_t ShareByte(double share) {
    // Clamping first keeps the cast within 0 to 255. A share of 0.25 gives 63.75: whole 63,
    // fraction above a half, so 64.
    const double scaled = std::clamp(share, 0.0, 1.0) * 255.0;
    const int whole = static_cast<int>(scaled);
    return static_cast<uint8_t>(whole + (scaled - whole >= 0.5 ? 1 : 0));
}

}  // namespace

CoverageBlend::CoverageBlend(const std::vector<double>& shares) {
    for (double share : shares) {
        std::array<double, 256> factors;
        // Two inks of share 1 at byte 128 each let 127/255 through, about 0.248 together, so Row
        // writes 0.752 x 255 = 191.7, rounded to 192.
        for (size_t b = 0; b < factors.size(); ++b)
            factors[b] = 1.0 - (static_cast<double>(b) * kPerLevel) * std::clamp(share, 0.0, 1.0);
        factors_.push_back(factors);
    }
}

void CoverageBlend::Row(const uint8_t* const* rows, size_t width, uint8_t* out) const {
    for (size_t x = 0; x < width; ++x) {
        double clear = 1.0;
        for (size_t i = 0; i < factors_.size(); ++i)
            clear *= factors_[i][rows[i][x]];
        out[x] = ShareByte(1.0 - clear);
    }
}

CompositeColours::CompositeColours(const std::vector<Ink>& inks) {
    for (size_t i = 0; i < inks.size(); ++i) {
        const int32_t values[4] = {inks[i].c, inks[i].m, inks[i].y, inks[i].k};
        for (size_t c = 0; c < 4; ++c) {
            const double share = std::clamp(values[c] / kFullComponent, 0.0, 1.0);
            // An ink without a share of this component lets all of it through: a factor of
            // exactly 1, which changes no product and is left out.
            if (share == 0.0)
                continue;
            Component& component = components_[c];
            Factors factors;
            for (size_t b = 0; b < kLevels; ++b)
                factors[b] = 1.0 - (static_cast<double>(b) * kPerLevel) * share;
            // The three lists grow together: entry j of each describes one ink, and inks[j] is its
            // place in the page's full list, which indexes the callers' coverage and rows.
            component.inks.push_back(i);
            component.shares.push_back(share);
            component.factors.push_back(factors);
        }
    }
    for (Component& component : components_) {
        // With one ink the product is its single factor, so the rounded byte itself can be tabled;
        // otherwise keptBack stays zero and CmykRow must not read it.
        if (component.inks.size() == 1)
            for (size_t b = 0; b < kLevels; ++b)
                component.keptBack[b] = ShareByte(1.0 - component.factors[0][b]);
    }
}

void CompositeColours::Clear(const double* coverage, double (&clear)[4]) const {
    for (size_t c = 0; c < 4; ++c) {
        const Component& component = components_[c];
        clear[c] = 1.0;
        for (size_t j = 0; j < component.inks.size(); ++j)
            clear[c] *= 1.0 - coverage[component.inks[j]] * component.shares[j];
    }
}

void CompositeColours::Pixel(const double* coverage, pxt::PortContent content, uint8_t* out) const {
    double clear[4];
    Clear(coverage, clear);
    if (content == pxt::PortContent::CompositeCmyk) {
        for (size_t c = 0; c < 4; ++c)
            out[c] = ShareByte(1.0 - clear[c]);
        return;
    }
    // Half cyan and half black leave 0.5 x 0.5 = 0.25 of the red, byte 64.
    for (size_t c = 0; c < 3; ++c)
        out[c] = ShareByte(clear[c] * clear[3]);
}

double CompositeColours::ClearAt(const Component& c, const uint8_t* const* inks, uint32_t column) const {
    double clear = 1.0;
    for (size_t j = 0; j < c.inks.size(); ++j)
        clear *= c.factors[j][inks[c.inks[j]][column]];
    return clear;
}

void CompositeColours::CmykRow(const uint8_t* const* inks, const uint32_t* columns, size_t width, uint8_t* out) const {
    for (size_t c = 0; c < 4; ++c) {
        const Component& component = components_[c];
        if (component.inks.size() == 1) {
            // The columns may skip or repeat source pixels, which scales the row; each must lie
            // inside the ink's row.
            const uint8_t* ink = inks[component.inks[0]];
            for (size_t x = 0; x < width; ++x)
                out[4 * x + c] = component.keptBack[ink[columns[x]]];
            continue;
        }
        for (size_t x = 0; x < width; ++x)
            out[4 * x + c] = ShareByte(1.0 - ClearAt(component, inks, columns[x]));
    }
}

void CompositeColours::RgbRow(const uint8_t* const* inks, const uint32_t* columns, size_t width, uint8_t* out) const {
    for (size_t x = 0; x < width; ++x) {
        // Black stays a product of its own, as in Pixel: folding its inks into each colour's
        // product could round differently.
        const double black = ClearAt(components_[3], inks, columns[x]);
        for (size_t c = 0; c < 3; ++c)
            out[3 * x + c] = ShareByte(ClearAt(components_[c], inks, columns[x]) * black);
    }
}

void CompositeColours::Row(const uint8_t* const* inks, const uint32_t* columns, size_t width, pxt::PortContent content,
                           uint8_t* out) const {
    if (content == pxt::PortContent::CompositeCmyk)
        CmykRow(inks, columns, width, out);
    else
        RgbRow(inks, columns, width, out);
}

}  // namespace refhost
