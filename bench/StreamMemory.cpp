// Peak memory of one single-file export whose plates total a given size: the plug-in streams
// every file through one chunk buffer, so the peak must not grow with the plates.
//   bench_stream_memory <bytes per plate> <plates>
// prints "plates=<n> bytes=<total> peak_kib=<peak resident set>".
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DcsExport.h"
#include "FileIo.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

long long delivered = 0;

int32_t CountingWriteHook(FLTCLIPDATA*, const uint8_t*, int32_t count, int32_t) {
    delivered += count;
    return 1;
}

// The host's EPS filter, writing a plate of `size` bytes in 1 MiB pieces.
bool WritePlate(const char16_t* path, long long size) {
    FILE* f = plat::OpenFileW(path, u"wb");
    if (f == nullptr)
        return false;
    std::vector<char> piece(1 << 20, 'x');
    const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\r\n";
    std::copy(head.begin(), head.end(), piece.begin());
    bool ok = true;
    for (long long left = size; left > 0 && ok;) {
        const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(piece.size())));
        ok = std::fwrite(piece.data(), 1, n, f) == n;
        left -= static_cast<long long>(n);
        piece[0] = 'y';  // only the first piece starts with the header
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_stream_memory <bytes per plate> <plates>\n");
        return 2;
    }
    const long long plateBytes = std::atoll(argv[1]);
    const int32_t plates = std::atoi(argv[2]);
    FakeHost host;
    std::u16string list;
    for (int32_t i = 0; i < plates; ++i)
        list += u"Spot " + plat::FromUtf8(std::to_string(i + 1).c_str()) + u",1,2,3,4\n";
    host.SetRequest(plates, list);
    host.SetIni(u"DCS Filter", u"File Type", u"0");
    host.runFilter = [&](FLTCLIPDATA* child) { return WritePlate(child->GetFileName(), plateBytes) ? 1 : 0; };
    tag_HOOKSET hooks{};
    hooks.WriteHook = CountingWriteHook;
    host.clip.SetHookSet(hooks);

    const int32_t result = RunDcsExport(&host.clip);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (result != 1) {
        std::fprintf(stderr, "export failed, error %u\n", host.clip.GetErrorNo());
        return 1;
    }
    std::printf("plates=%d bytes=%lld delivered=%lld peak_kib=%ld\n", plates, plateBytes * plates, delivered,
                usage.ru_maxrss);
    return 0;
}
