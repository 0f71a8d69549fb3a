// The stand-in host's own export filters, registered with the framework under their filter IDs.
#pragma once

#include <cstdint>
#include <memory>

#include "refhost/PXTFLT/PxtHost.h"

namespace refhost {

constexpr int32_t kFilterTiff = 772;       // TIFF of the composite page (the DCS preview)
constexpr int32_t kFilterEpsPlate = 1289;  // EPS file of one plate, settings in "EPSExport"
constexpr int32_t kFilterRasterMetafile = 1293;  // metafile with a bitmap of the page at the asked depth
constexpr int32_t kFilterMetafile = 1294;        // metafile with a colour bitmap of the page
// The page number that asks the EPS filter for the page's composite rather than one plate.
constexpr int32_t kCompositePage = 0;
// Registers the filters for the object's lifetime.
class HostFilters {
public:
    HostFilters();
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
