// The value that marks an offset or a size as not known: one process-wide 64-bit word, -1 from
// start-up. New locations start their carried 64-bit value with it; set_unknown_offset
// (server/enginehelpers.h) replaces it. Written at start-up only; read without a lock.
#pragma once

#include <cstdint>

inline int64_t unknown_offset_value = -1;
