// Any byte sequence as a DCS main file: the inspector must report or refuse it, within its
// limits, and whatever it reports must hold up against the bytes.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "DcsInspect.h"

using namespace dcsinspect;

namespace {

// The one plate file a local name can find besides the input itself.
const std::string kPlate = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\nshowpage\n";

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    // Local names: "self" is the input again, names starting with "p" the sound plate, nothing else.
    const LocalResolver resolver = [&](std::string_view name, std::string& reason) -> std::unique_ptr<ByteSource> {
        if (name == "self")
            return std::make_unique<BufferSource>(input);
        if (name.starts_with("p"))
            return std::make_unique<BufferSource>(Bytes(kPlate));
        reason = "not found";
        return nullptr;
    };
    // Small limits, so that the fuzzer reaches them with short inputs.
    Limits limits;
    limits.maxLineBytes = 200;
    limits.maxHeaderLines = 300;
    limits.maxPlates = 40;
    limits.plateCommentBytes = 512;
    const Report report = Inspect(input, resolver, limits);

    Require(report.fileSize == size);
    Require(report.plates.size() <= limits.maxPlates);
    Require(report.FirstFault() != Fault::None || !report.plates.empty());
    for (const Plate& plate : report.plates) {
        if (plate.readable && !plate.local)
            Require(plate.offset < size && plate.size <= size - plate.offset);
        if (plate.kind == PlateKind::Unlisted)
            Require(report.FirstFault() != Fault::None);
    }
    std::ostringstream out;
    WriteText(out, report, "fuzz");
    WriteJson(out, report, "fuzz");
    return 0;
}
