// The printed colour of a page's inks laid over white paper, as the composite and the previews
// show it: each ink lets through (1 - coverage x component) of what each process component lets
// through, spot inks by their CMYK colours. In R G B the light left (black dims all three), in
// C M Y K the share each process component keeps back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "refhost/PXTFLT/PxtHost.h"

namespace refhost {

struct Ink;

// Coverage that several inks make together on one plate: 1 - the product of (1 - coverage x
// share) over the inks, from 8-bit rows, through tables made once.
class CoverageBlend {
public:
    explicit CoverageBlend(const std::vector<double>& shares);
    // out[x] from rows[i][x] for each ink i.
    void Row(const uint8_t* const* rows, size_t width, uint8_t* out) const;

private:
    std::vector<std::array<double, 256>> factors_;
};

class CompositeColours {
public:
    explicit CompositeColours(const std::vector<Ink>& inks);

    // One pixel of `content` (CompositeRgb or CompositeCmyk) from each ink's coverage, 0 to 1.
    void Pixel(const double* coverage, pxt::PortContent content, uint8_t* out) const;
    // A row of `width` pixels from 8-bit coverage (255: full ink), ink i of pixel x being
    // inks[i][columns[x]]: the same bytes as Pixel gives for coverage b x (1 / 255), from tables
    // made once per page, with no division or rounding call per pixel.
    void Row(const uint8_t* const* inks, const uint32_t* columns, size_t width, pxt::PortContent content,
             uint8_t* out) const;

private:
    static constexpr size_t kLevels = 256;
    using Factors = std::array<double, kLevels>;
    // What one process component lets through, for the inks that hold back any of it.
    struct Component {
        std::vector<size_t> inks;      // in ink order, the order the factors are multiplied in
        std::vector<double> shares;    // each ink's share of the component, 0 to 1
        std::vector<Factors> factors;  // 1 - b x (1 / 255) x share, per coverage byte b
        std::array<uint8_t, kLevels> keptBack{};  // the C M Y K byte when one ink alone holds it back
    };

    void Clear(const double* coverage, double (&clear)[4]) const;
    // What component `c` lets through at `column` of a byte row.
    double ClearAt(const Component& c, const uint8_t* const* inks, uint32_t column) const;
    void CmykRow(const uint8_t* const* inks, const uint32_t* columns, size_t width, uint8_t* out) const;
    void RgbRow(const uint8_t* const* inks, const uint32_t* columns, size_t width, uint8_t* out) const;

    std::array<Component, 4> components_;
};

}  // namespace refhost
