// rollhash: the rolling hash of a 32-byte window (the sticky chunker's boundary test) and its
// one table of 256 words, which also keys the word scrambling of server message frames.
//
// Step (h, b): h = (h >> 1) ^ table[b]. A table value is shifted out completely 32 steps after
// it came in, so after 32 steps the hash depends only on the last 32 bytes fed, whatever it
// started from, and moving the window on by one byte is one step with the incoming byte.
//
// The table is a wire and storage constant: chunk boundaries found by different runs, and
// scrambled frames exchanged with the server, agree only while every word stays as it is. Its
// first eight words are fixed by the chunker; the rest are the low 32 bits of successive
// splitmix64 outputs from the seed 0x5156485950455256 ("QVHYPERV"), duplicates skipped.
//
// Everything here is pure and allocation-free; any thread may call it.
#pragma once

#include <array>
#include <cstdint>

class fileref;

namespace rollhash {

constexpr unsigned window = 32;

extern const std::array<uint32_t, 256> table;

// One step with the byte b.
inline uint32_t step(uint32_t h, uint8_t b) noexcept { return (h >> 1) ^ table[b]; }

// The 32 steps of a window over p[0..31], first byte first; h is the start and the result.
// Requires: p points at 32 readable bytes.
void hash_window(uint32_t& h, const uint8_t* p) noexcept;

// The same over the first 32 bytes of a file, read through its byte pointers. An empty handle
// reports the assertion "false" and feeds zero bytes; so does a file shorter than 32 bytes for
// the bytes it lacks (after the assertion "f.size() >= 32").
void hash_window(uint32_t& h, const fileref& f);

}  // namespace rollhash
