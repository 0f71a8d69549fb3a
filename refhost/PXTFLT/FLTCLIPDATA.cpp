/*
 * Duplicates, resets and copies a clip data's property block; Clone yields null when memory runs
 * out, and copying from null or itself changes nothing.
 */
#include "host/FLTCLIPDATA.h"

#include <new>

FLTCLIPDATA::FLTCLIPDATA() : props_{}, reserved_{} {}

FLTCLIPDATA::~FLTCLIPDATA() = default;

FLTCLIPDATA* FLTCLIPDATA::Clone() const {
    FLTCLIPDATA* copy = new (std::nothrow) FLTCLIPDATA;
    if (copy != nullptr)
        copy->CopyFrom(this);
    return copy;
}

void FLTCLIPDATA::Clear() { props_ = Properties{}; }

void FLTCLIPDATA::CopyFrom(const FLTCLIPDATA* source) {
    if (source != nullptr && source != this)
        props_ = source->props_;
}
