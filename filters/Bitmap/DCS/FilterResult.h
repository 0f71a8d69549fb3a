// How the plug-in's operations fail: the reason on the clip data, and no exception past the host.
#pragma once

#include <cstdint>
#include <new>

#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"

// The plug-in's one way to fail: the reason goes on the clip data, and the operation gives a plain
// success flag, false here (0 where the result is the host's integer).
inline bool Refuse(FLTCLIPDATA* clip, uint32_t error) {
    clip->SetErrorNo(error);
    return false;
}

// The common way of the plug-in's operations to run so that no exception reaches the host:
// memory running out fails the request with 26481, anything else with the reason already set.
// What an operation changed is put back by its guards on the way out.
template <typename Operation>
int32_t RunGuarded(FLTCLIPDATA* clip, Operation operation) {
    try {
        return operation(clip);
    } catch (const std::bad_alloc&) {
        clip->SetErrorNo(kErrNoMemory);
    } catch (...) {
    }
    return 0;
}
