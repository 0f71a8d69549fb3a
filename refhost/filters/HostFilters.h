// The stand-in host's own export filters, registered with the framework under their filter IDs.
#pragma once

#include <cstdint>
#include <memory>

#include "host/DcsContract.h"
#include "refhost/PXTFLT/PxtHost.h"

namespace refhost {

// The page number that asks the EPS filter for the page's composite rather than one plate.
constexpr int32_t kCompositePage = 0;
class ColourTransforms;

// Registers the filters for the object's lifetime. They show composites (previews, the gray
// composite) through `transforms`, which outlives them; null: by the plain formulas.
class HostFilters {
public:
    explicit HostFilters(const ColourTransforms* transforms = nullptr);
    ~HostFilters();
    HostFilters(const HostFilters&) = delete;
    HostFilters& operator=(const HostFilters&) = delete;

private:
    std::unique_ptr<pxt::HostFilter> eps_;
    std::unique_ptr<pxt::HostFilter> tiff_;
    std::unique_ptr<pxt::HostFilter> rasterMetafile_;
    std::unique_ptr<pxt::HostFilter> metafile_;
};

}  // namespace refhost
