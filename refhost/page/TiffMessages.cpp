#include "refhost/page/TiffMessages.h"

#include <cstdarg>
#include <cstdio>

#include <tiffio.h>

namespace refhost {

namespace {

std::string& Message() {
    static std::string message;
    return message;
}

std::string& Warning() {
    static std::string warning;
    return warning;
}

void Capture(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    Message() = std::string(module != nullptr ? module : "libtiff") + ": " + text;
}

// Which of the tags a page is drawn by `text` names, as libtiff quotes them in its messages;
// null when none.
const char* PageTagNamed(const std::string& text) {
    static const char* const kTags[] = {"ImageWidth",   "ImageLength", "XResolution",   "YResolution",
                                        "ResolutionUnit", "SamplesPerPixel", "BitsPerSample", "InkNames",
                                        "NumberOfInks", "InkSet",      "ExtraSamples",  "PlanarConfiguration"};
    for (const char* tag : kTags)
        if (text.find(std::string("\"") + tag + "\"") != std::string::npos)
            return tag;
    return nullptr;
}

void CaptureWarning(const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string warning(text);
    while (!warning.empty() && (warning.back() == '.' || warning.back() == '\n'))
        warning.pop_back();
    const char* tag = PageTagNamed(warning);
    if (Warning().empty() && tag != nullptr)
        Warning() = std::string("its ") + tag + " tag is damaged (" + warning + "), and the page depends on it";
}

}  // namespace

void CaptureTiffMessages() {
    static bool installed = false;
    if (!installed) {
        TIFFSetErrorHandler(Capture);
        TIFFSetWarningHandler(CaptureWarning);
        installed = true;
    }
    Message().clear();
    Warning().clear();
}

const std::string& LastTiffMessage() { return Message(); }

void NoteTiffMessage(const std::string& message) { Message() = message; }

const std::string& PageTagWarning() { return Warning(); }

void ForgetTiffWarnings() { Warning().clear(); }

}  // namespace refhost
