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

void Capture(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    Message() = std::string(module != nullptr ? module : "libtiff") + ": " + text;
}

}  // namespace

void CaptureTiffMessages() {
    static bool installed = false;
    if (!installed) {
        TIFFSetErrorHandler(Capture);
        TIFFSetWarningHandler(nullptr);
        installed = true;
    }
    Message().clear();
}

const std::string& LastTiffMessage() { return Message(); }

}  // namespace refhost
