// How the plug-in's operations fail: the reason on the clip data, and no exception past the host.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"

// The plug-in's one way to fail: the reason goes on the clip data, and the operation gives a plain
// success flag, false here (0 where the result is the host's integer).
inline bool Refuse(FLTCLIPDATA* clip, uint32_t error) {
    clip->SetErrorNo(error);
    return false;
}

// The common way of the plug-in's operations to run so that no exception reaches the host, and
// the host's 1 or 0 for the operation's success. Memory running out (a container asked for more
// than it can ever hold included) fails the request with 26481; any other exception is a failure
// the operation could not name, and fails it with `failure`, the request's general number. What
// an operation changed is put back by its guards on the way out.
template <typename Operation>
int32_t RunGuarded(FLTCLIPDATA* clip, uint32_t failure, Operation operation) {
    try {
        return operation(clip) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        clip->SetErrorNo(kErrNoMemory);
    } catch (const std::length_error&) {
        clip->SetErrorNo(kErrNoMemory);
    } catch (...) {
        clip->SetErrorNo(failure);
    }
    return 0;
}
