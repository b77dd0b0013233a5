#include "paths/macosx_filter.h"

#include <cstring>

#include "diag/debug.h"
#include "diag/xflag.h"

namespace {

bool tracing() { return (xflag[2] & 0x40000u) != 0; }

uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

}  // namespace

bool macosx_filter::filter(const fileref& chunk, uint64_t offset, uint32_t& skip, uint32_t& end_out) {
    const uint32_t n = chunk.isnull() ? 0 : chunk.size();
    skip = 0;
    end_out = n;
    if (!initialised) {
        initialised = true;
        filtering = false;
        // A first chunk that is not the stream's start, or too short for the header, cannot be
        // read as one: the stream passes unfiltered.
        if (offset != 0 || n < header_size) {
            if (tracing()) debug::log(debug::current(), "MACOSX filter init: No filtering");
            return true;
        }
        unsigned char h[header_size];
        chunk->getslice(0, header_size, h);
        const uint64_t data_sz = be64(h + 8);
        if (std::memcmp(h, "MBS00\0", 6) != 0 || data_sz > uint64_t(INT64_MAX) - header_size) {
            if (tracing()) debug::log(debug::current(), "MACOSX filter init: No filtering");
            return true;
        }
        filtering = true;
        start = header_size;
        end = header_size + data_sz;
        if (tracing())
            debug::log(debug::current(),
                       "MACOSX filter init(data_sz=%I64d, rfork_sz=%d, xattr_sz=%d, secinfo_sz=%d, stat_sz=%d): "
                       "start=%I64d, end=%I64d",
                       static_cast<long long>(data_sz), static_cast<int>(be32(h + 16)), static_cast<int>(be32(h + 20)),
                       static_cast<int>(be32(h + 24)), static_cast<int>(be32(h + 28)), static_cast<long long>(start),
                       static_cast<long long>(end));
    }
    if (!filtering) return true;
    QV_ASSERT(end >= start);
    // end <= INT64_MAX, so once offset < end the chunk's end cannot wrap.
    if (offset >= end || offset + n <= start) return false;
    skip = start > offset ? static_cast<uint32_t>(start - offset) : 0;
    end_out = end < offset + n ? static_cast<uint32_t>(end - offset) : n;
    if (skip >= end_out) {  // an empty data fork: the chunk carries no byte of it
        skip = 0;
        end_out = n;
        return false;
    }
    if (tracing())
        debug::log(debug::current(), "MACOSX filter: slice(%I64d..%I64d)", static_cast<long long>(skip),
                   static_cast<long long>(end_out));
    return true;
}
