// The debug switch words.
//
// 32 unsigned words, all 0 at start, set by the debug flags x00 ... x31 (word i by flag xNN with
// NN = i). Any code reads them at any time without a lock; the bits are read at each use, never
// cached, so a flag or a test that changes a word takes effect at the next call. Only start-up code
// and tests write them.
#pragma once

#include <cstdint>

inline uint32_t xflag[32] = {};
