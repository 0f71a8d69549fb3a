/*
 * Turns one drawn row into the row shown: the transforms, when given, take the four-byte pixels
 * content() asks for; without them three-byte pixels are copied or reduced to luminance.
 */
#include "refhost/filters/ViewColours.h"

#include <cstring>

#include "refhost/colour/ColourProfiles.h"
#include "refhost/filters/FilterParts.h"

namespace refhost {

void ViewColours::Row(const uint8_t* drawn, size_t width, uint8_t* shown) const {
    if (transforms_ != nullptr) {
        if (gray_)
            transforms_->ToGray(drawn, shown, width);
        else
            transforms_->ToRgb(drawn, shown, width);
        return;
    }
    if (!gray_) {
        std::memcpy(shown, drawn, width * 3);
        return;
    }
    for (size_t x = 0; x < width; ++x)
        shown[x] = Luminance(drawn + 3 * x);
}

}  // namespace refhost
