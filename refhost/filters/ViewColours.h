// What people look at of a page: its composite as R G B or as gray, converted through the host's
// colour profiles when it has them, else by the plain formulas (R G B as the light the inks let
// through, gray as its luminance).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "refhost/PXTFLT/PxtHost.h"

namespace refhost {

class ColourTransforms;

class ViewColours {
public:
    // `transforms` may be null; `gray`: gray levels, else R G B.
    ViewColours(const ColourTransforms* transforms, bool gray) : transforms_(transforms), gray_(gray) {}
    // What the page is asked to draw: its C M Y K to convert, or R G B by the formulas.
    pxt::PortContent content() const {
        return transforms_ != nullptr ? pxt::PortContent::CompositeCmyk : pxt::PortContent::CompositeRgb;
    }
    size_t drawnBytes() const { return transforms_ != nullptr ? 4 : 3; }
    size_t shownBytes() const { return gray_ ? 1 : 3; }
    bool gray() const { return gray_; }
    // `width` drawn pixels as shown ones.
    void Row(const uint8_t* drawn, size_t width, uint8_t* shown) const;

private:
    const ColourTransforms* transforms_;
    bool gray_;
};

}  // namespace refhost
