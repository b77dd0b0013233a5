// The small stored forms of backup data read from backups, caches and the server: data regions
// (data_regions::inflate), hash references (thashreference::frombuffer, fromtext), bit-vector
// files (bitvect::load, boolvect::load) and chunk-type texts (tchunktype::fromtext).
// Input: one byte choosing the reader, then its bytes; a bit-vector file is preceded by two more
// bytes: bits per entry (1 + byte % 31) and the number of entries (byte x 7).
// Properties: no crash and no read outside the bytes; a buffer of the wrong size is refused and
// leaves the value as it was; a buffer that is taken writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/fileref.h"
#include "fuzz_support.h"
#include "util/bitvect.h"
#include "util/boolvect.h"
#include "util/chunktype.h"
#include "util/hashref.h"
#include "util/regions.h"

namespace {

std::vector<unsigned char> bytes_of(const fileref& f) {
    std::vector<unsigned char> b(f.size());
    if (!b.empty()) f->getslice(0, f.size(), b.data());
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    const uint8_t which = data[0] % 5;
    const uint8_t* p = data + 1;
    auto n = static_cast<uint32_t>(size - 1);
    fuzz::alloc_bound bound(16 * static_cast<uint64_t>(n) + (1u << 16));
    fileref buf;
    switch (which) {
    case 0: {
        buf.newmem_copy(p, n);
        endoffsets_t list{{9, 99}};
        const bool ok = data_regions::inflate(buf, list);
        int32_t count = 0;
        if (n >= 4) std::memcpy(&count, p, 4);
        FUZZ_CHECK(ok == (n >= 4 && count >= 0 && n == 4 + 9 * static_cast<uint64_t>(count)));
        if (ok) {
            FUZZ_CHECK(bytes_of(data_regions::flatten(list)) == std::vector<unsigned char>(p, p + n));
            (void)data_regions::image(list);
        } else {
            FUZZ_CHECK(list == (endoffsets_t{{9, 99}}));
        }
        break;
    }
    case 1: {
        buf.newmem_copy(p, n);
        thashreference r(3, hashcode::allones);
        const bool ok = r.frombuffer(buf);
        FUZZ_CHECK(ok == (n >= thashreference::wiresize));
        fileref back;
        r.tobuffer(back);
        if (ok)
            FUZZ_CHECK(std::memcmp(bytes_of(back).data(), p, thashreference::wiresize) == 0);
        else
            FUZZ_CHECK(r.iszero());
        (void)r.image();
        (void)r.indexkind();
        break;
    }
    case 2: {
        const ustring text = n > 0 ? ustring(reinterpret_cast<const char*>(p), static_cast<int>(n)) : ustring();
        thashreference r;
        r.fromtext(text);
        if (r.kind() >= 1 && r.kind() <= 3) {
            thashreference again;
            again.fromtext(r.image());
            FUZZ_CHECK(again == r);
        }
        (void)tchunktype::fromtext(text.c_str()).image();
        break;
    }
    case 3: {
        if (n < 2) return 0;
        const int32_t bits = 1 + p[0] % 31;
        const int32_t entries = p[1] * 7;
        p += 2;
        n -= 2;
        bitvect v(entries, bits);
        v.set(0, 1);
        buf.newmem_copy(p, n);
        const bool ok = v.load(buf);
        FUZZ_CHECK(ok == (n == static_cast<uint32_t>(v.nbytes())));
        if (ok)
            FUZZ_CHECK(bytes_of(v.save()) == std::vector<unsigned char>(p, p + n));
        else
            FUZZ_CHECK(entries == 0 || v.get(0) == 1);
        for (int32_t i = 0; i < v.length(); ++i) FUZZ_CHECK(v.get(i) <= v.mask());
        (void)v.find(1, 0, v.length());
        break;
    }
    case 4: {
        buf.newmem_copy(p, n);
        boolvect b(10, "fuzzbits", "fuzzbits[]", 16);
        b.set(3);
        if (b.load(buf)) {
            FUZZ_CHECK(static_cast<uint64_t>(b.length()) == 8ull * n);
            for (int32_t i = 0; i < b.length(); ++i) FUZZ_CHECK(b.get(i) == (((p[i / 8] >> (i % 8)) & 1) != 0));
            (void)b.findnext(true, 0, -1);
            (void)b.findprev(false, b.length() - 1);
        } else {
            FUZZ_CHECK(n % 16 != 0 || b.length() == 0);
        }
        break;
    }
    }
    return 0;
}
