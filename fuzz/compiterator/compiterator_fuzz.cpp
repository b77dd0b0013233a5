// The composite iterator (compiterator) over chunk data from backups and the server.
// Input: one control byte, then the chunk's data.
//   byte 0: bits 0-1 the kind (0 recipe2, 1 recipe4, 2 recipe8, 3 a directory atomic chunk, read
//           through a stand-in for the directory-element layer: a length byte, an extra-hash count
//           byte, then 20 bytes a hash), bit 2 the data is handed over in two pieces.
// Properties: no crash and no read outside the data; a composite yields exactly one hash per
// whole element, each the element's first 20 bytes, and ends as damaged exactly when a cut
// element is left; every walk ends (a bounded number of steps) and stays ended.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunks/compiterator.h"
#include "files/fileref.h"
#include "fuzz_support.h"

namespace {

bool layout(const fileref& d, uint32_t off, uint32_t& size, uint32_t& extra) {
    unsigned char b[2];
    if (static_cast<uint64_t>(off) + 2 > d.size()) return false;
    d->getslice(off, 2, b);
    size = b[0];
    extra = b[1];
    return true;
}

bool dirhash(const fileref& d, uint32_t off, uint32_t index, hashcode& out) {
    const uint64_t at = static_cast<uint64_t>(off) + 2 + 20ull * index;
    if (at + 20 > d.size()) return false;
    d->getslice(static_cast<uint32_t>(at), 20, out.data());
    return true;
}

const direlem_reader reader{&layout, &dirhash};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    compiterator::set_direlem_reader(&reader);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const unsigned k = data[0] & 3;
    const bool pieces = (data[0] & 4) != 0;
    const uint8_t* p = data + 1;
    const auto n = static_cast<uint32_t>(size - 1);

    fileref file, part;
    if (pieces && n >= 2) {
        file.newcat(2);
        file.append_file(part.newmem_copy(p, n / 2));
        file.append_file(part.newmem_copy(p + n / 2, n - n / 2));
    } else {
        file.newmem_copy(p, n);
    }

    static const uint8_t kinds[3] = {tchunktype::recipe2, tchunktype::recipe4, tchunktype::recipe8};
    tchunktype kind(k < 3 ? kinds[k] : tchunktype::atomic);
    if (k == 3) kind.setdir();

    fuzz::alloc_bound bound(4 * static_cast<uint64_t>(n) + (1u << 16));
    compiterator it(kind, file);
    uint64_t steps = 0;
    while (++it) {
        const hashcode h = *it.hash();
        if (k < 3) {
            const uint32_t es = static_cast<uint32_t>(kind.elemsize());
            const uint64_t off = steps * es;
            FUZZ_CHECK(off + es <= n);
            FUZZ_CHECK(std::memcmp(h.data(), p + off, 20) == 0);
            (void)it.offset();
            (void)it.childisatomic();
        }
        ++steps;
        // A directory element yields at most 256 hashes and takes at least one byte.
        FUZZ_CHECK(steps <= 256ull * (n + 1));
    }
    FUZZ_CHECK(!++it);
    if (k < 3) {
        const uint32_t es = static_cast<uint32_t>(kind.elemsize());
        FUZZ_CHECK(steps == n / es);
        FUZZ_CHECK(it.damaged() == (n % es != 0));
    }
    return 0;
}
