// The request the host's EPS filter gets for plates of a page, for tests that drive the host's
// filters through its framework as the plug-in does.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/page/Page.h"

namespace e2e {

inline std::u16string Wide(const std::filesystem::path& path) { return plat::FromUtf8(path.string().c_str()); }

// Plates `from` to `to` of `page`, drawn through `doc`: the page's size, resolution and clip at
// 8 bits, the settings in `ini` (kept alive by the caller) and the host's callbacks.
inline void DescribePlateRequest(pxt::HostClipData& clip, const refhost::Page& page, int32_t from, int32_t to,
                                 const std::u16string& ini, IOrvaneCmn_Doc* doc) {
    clip.SetTotalPages(static_cast<int32_t>(page.inks().size()));
    clip.SetFromPage(from);
    clip.SetToPage(to);
    clip.SetWidth(page.widthPixels());
    clip.SetHeight(page.heightPixels());
    clip.SetXResolution(page.resolution());
    clip.SetYResolution(page.resolution());
    clip.SetBitsPerPixel(8);
    clip.SetClipRect(page.clipRect());
    clip.SetAppIniFile(ini.c_str());
    clip.SetPXTLibCB(pxt::CallbackTable());
    clip.SetDrawPageFn(pxt::DrawPageFunction());
    clip.SetAppDocInterface(doc);
}

}  // namespace e2e
