#include "refhost/page/TiffMessages.h"

#include <cstdarg>
#include <cstdio>

#include <tiffio.h>

#include "refhost/page/Page.h"

namespace refhost {

namespace {

constexpr size_t kMessageBytes = 1024;  // a longer report is cut to this

// libtiff calls the handler on the thread that called it: each thread keeps its own reports, so
// pages read on several threads at once never take each other's. Plain arrays, which a thread
// gets without allocating and leaves without a destructor (glibc allocates to register one, and
// an export that runs out of memory must still say so).
thread_local char message[kMessageBytes];
thread_local char warning[kMessageBytes];

// libtiff's messages name the file and may quote its bytes: what is kept is printable.
void Keep(char (&kept)[kMessageBytes], const std::string& text) {
    std::snprintf(kept, sizeof kept, "%s", Printable(text).c_str());
}

void Capture(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    Keep(message, std::string(module != nullptr ? module : "libtiff") + ": " + text);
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
    std::string said(text);
    while (!said.empty() && (said.back() == '.' || said.back() == '\n'))
        said.pop_back();
    const char* tag = PageTagNamed(said);
    if (warning[0] == '\0' && tag != nullptr)
        Keep(warning, std::string("its ") + tag + " tag is damaged (" + said + "), and the page depends on it");
}

}  // namespace

void CaptureTiffMessages() {
    static const bool installed = [] {
        TIFFSetErrorHandler(Capture);
        TIFFSetWarningHandler(CaptureWarning);
        return true;
    }();
    (void)installed;
    message[0] = '\0';
    warning[0] = '\0';
}

std::string LastTiffMessage() { return message; }

void NoteTiffMessage(const std::string& text) { Keep(message, text); }

std::string PageTagWarning() { return warning; }

void ForgetTiffWarnings() { warning[0] = '\0'; }

}  // namespace refhost
