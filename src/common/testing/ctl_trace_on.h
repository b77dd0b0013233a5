// Test helper: control-message tracing (xflag[14] 0x10) on for the life of the object, the flag
// word put back afterwards.
#pragma once

#include <cstdint>

#include "diag/xflag.h"

struct ctl_trace_on {
    uint32_t old = xflag[14];
    ctl_trace_on() { xflag[14] |= 0x10u; }
    ~ctl_trace_on() { xflag[14] = old; }
    ctl_trace_on(const ctl_trace_on&) = delete;
    ctl_trace_on& operator=(const ctl_trace_on&) = delete;
};
