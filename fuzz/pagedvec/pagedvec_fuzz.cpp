// Paged vectors loaded from files (pagevect::load).
// Input: two control bytes, then the file.
//   byte 0: bits 0-5 the page size (4 to 256 bytes in steps of 4), bit 6 lazy pages, bit 7 new
//           pages cleared;
//   byte 1: bits 0-6 how many elements the vector then grows by, bit 7 the file is handed over in
//           two pieces (a concatenation), not as one block.
// Properties: no crash; a file that is not a whole number of pages is refused and leaves the
// vector empty; a loaded vector reads the file's words; a lazy vector keeps no page of zeros;
// growing keeps every element and the new ones are written and read back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diag/pagedvec.h"
#include "files/fileref.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 22)) return 0;
    const uint32_t pagesize = 4 * (1 + (data[0] & 63));
    const bool lazy = (data[0] & 64) != 0;
    const bool zero = (data[0] & 128) != 0;
    const uint32_t grow = data[1] & 127;
    const bool pieces = (data[1] & 128) != 0;
    const uint8_t* p = data + 2;
    const auto n = static_cast<uint32_t>(size - 2);

    fileref file;
    if (pieces && n >= 2) {
        fileref part;
        file.newcat(2);
        file.append_file(part.newmem_copy(p, n / 2));
        file.append_file(part.newmem_copy(p + n / 2, n - n / 2));
    } else {
        file.newmem_copy(p, n);
    }

    fuzz::alloc_bound bound(64 * static_cast<uint64_t>(n) + (1u << 20));
    pagevect v("fuzzpage", "fuzzpage[]", pagesize, zero, lazy);
    const bool loaded = v.load(file);
    if (n % pagesize != 0) {
        FUZZ_CHECK(!loaded && v.size() == 0);
        return 0;
    }
    // A file in pieces is read through the file kind's readfile, which not every kind offers:
    // then the load fails cleanly.
    if (!loaded) {
        FUZZ_CHECK(!file.contiguous() && v.failed());
        return 0;
    }
    FUZZ_CHECK(!v.failed());
    FUZZ_CHECK(v.size() == n / 4);
    for (uint64_t i = 0; i < v.size(); ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        FUZZ_CHECK(v.get(i) == w);
    }
    if (lazy)
        for (uint64_t pg = 0; pg < v.pagecount(); ++pg) {
            bool allzero = true;
            for (uint32_t k = 0; k < pagesize; ++k) allzero = allzero && p[pg * pagesize + k] == 0;
            FUZZ_CHECK(v.page_present(pg) == !allzero);
        }

    // A second load into a vector that holds elements is refused.
    if (v.size() != 0) FUZZ_CHECK(!v.load(file));

    const uint64_t old = v.size();
    v.resize(old + grow);
    FUZZ_CHECK(v.size() == old + grow);
    for (uint64_t i = old; i < old + grow; ++i) {
        uint32_t* slot = v.ref(i);
        FUZZ_CHECK(slot != nullptr);
        *slot = static_cast<uint32_t>(i * 2654435761u);
    }
    FUZZ_CHECK(v.ref(old + grow) == nullptr);
    for (uint64_t i = 0; i < old; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        FUZZ_CHECK(v.get(i) == w);
    }
    for (uint64_t i = old; i < old + grow; ++i) FUZZ_CHECK(v.get(i) == static_cast<uint32_t>(i * 2654435761u));
    return 0;
}
