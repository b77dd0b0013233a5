// macosx_filter: passes on only the data fork of a file's backed-up byte stream when a macOS
// client wrote the stream in its multi-section form; streams of any other form pass unchanged.
//
// The multi-section form begins with a 96-byte header, integers big-endian:
//   0: 6 bytes "MBS00" and a zero byte; 8: u64 data-fork size; 16: u32 resource-fork size;
//   20: u32 extended-attributes size; 24: u32 security-information size; 28: u32 file-status
//   size; 32: 64 bytes not read here.
// The data fork occupies stream bytes [96, 96 + data-fork size).
//
// One filter per stream, fed its chunks in order by one thread. The first chunk decides: one that
// does not start at offset 0, is shorter than the header, lacks the magic or declares a data-fork
// size that does not fit a signed 64-bit stream offset leaves the stream unfiltered.
#pragma once

#include <cstdint>

#include "files/fileref.h"

class macosx_filter {
public:
    static constexpr uint32_t header_size = 96;

    // true: pass the chunk bytes [skip, end) (offsets within the chunk); false: the chunk holds no
    // data-fork byte and is dropped.
    bool filter(const fileref& chunk, uint64_t offset, uint32_t& skip, uint32_t& end);

    bool initialised = false;
    bool filtering = false;  // the stream carries the header
    uint64_t start = 0;      // first stream offset of the data fork (96)
    uint64_t end = 0;        // stream offset just past the data fork
};
