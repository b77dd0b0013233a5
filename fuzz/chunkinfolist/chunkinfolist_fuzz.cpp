// Chunk-information lists rebuilt from a buffer received from the server (tchunkinfolist).
// Input: two bytes, then the buffer.
//   bytes 0-1: the number of entries the message names, signed 16-bit little-endian.
// Properties: no crash and no read outside the buffer; nothing is allocated by the count beyond
// the bytes there; a buffer shorter than count x 5 bytes is refused (empty, not valid); a valid
// list serializes back to the buffer's bytes and answers every question without a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chunks/chunkinfolist.h"
#include "files/fileref.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const auto count = static_cast<int16_t>(static_cast<uint16_t>(data[0] | data[1] << 8));
    const uint8_t* p = data + 2;
    const auto n = static_cast<uint32_t>(size - 2);

    fileref buf;
    buf.newmem_copy(p, n);
    fuzz::alloc_bound bound(4 * static_cast<uint64_t>(n) + (1u << 16));
    tchunkinfolist l(count, buf);
    if (count < 0 || static_cast<uint64_t>(count) * 5 > n) {
        FUZZ_CHECK(!l.valid());
        FUZZ_CHECK(l.size() == 0);
        FUZZ_CHECK(l.data().isnull());
        return 0;
    }
    FUZZ_CHECK(l.valid());
    FUZZ_CHECK(l.size() == static_cast<uint32_t>(count));
    const fileref back = l.serialize();
    FUZZ_CHECK(back.size() == n);
    if (n > 0) {
        std::vector<unsigned char> b(n);
        back->getslice(0, n, b.data());
        FUZZ_CHECK(std::memcmp(b.data(), p, n) == 0);
    }
    (void)l.data();
    const uint32_t ask = l.size() < 64 ? l.size() + 1 : 64;
    for (uint32_t i = 1; i <= ask; ++i) {
        (void)l.hash(i);
        (void)l[i - 1];
    }
    const bool dups = l.hasduplicates();
    for (uint32_t i = 1; i <= ask; ++i)
        if (l.isduplicate(i)) FUZZ_CHECK(dups);
    (void)l.image();
    return 0;
}
