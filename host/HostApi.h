// Import/export decoration for the host's libraries and the basic types their interfaces use.
#pragma once

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define HOST_EXPORT __declspec(dllexport)
#define HOST_IMPORT __declspec(dllimport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#define HOST_IMPORT
// These stand in for the types windows.h supplies, so interfaces naming them compile on other
// systems too.
typedef void* HANDLE;
typedef struct HWND__* HWND;
// Fields are int32_t because Windows' LONG is 32 bits, while long is often 64 bits elsewhere.
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
#endif

#ifdef PXTFLT_BUILD
// Only the library's own build defines this switch; the same header then exports there and imports
// for its users.
#define PXTFLT_API HOST_EXPORT
#else
#define PXTFLT_API HOST_IMPORT
#endif

#ifdef ZEBUTL_BUILD
#define ZEBUTL_API HOST_EXPORT
#else
#define ZEBUTL_API HOST_IMPORT
#endif

#ifdef ZEBUTILS_BUILD
#define ZEBUTILS_API HOST_EXPORT
#else
#define ZEBUTILS_API HOST_IMPORT
#endif
