// Readers of the backup-data vocabulary that take text or bytes from outside: version texts (the
// server's version), node id, server identity and MAC address texts (tickets, identity files,
// server replies), and identifier entries (a length and the bytes of a stored location record).
// Input: one byte choosing the reader, then its text or entry (an entry: the 8-byte little-endian
// length, then the bytes at hand).
// Properties: no crash; every text that is taken prints back to a text that reads to the same
// value; an entry's identifier never outgrows the bytes at hand, nor does any allocation.
#include <cstddef>
#include <cstdint>

#include "diag/uexception.h"
#include "fuzz_support.h"
#include "net/macaddr.h"
#include "util/locid.h"
#include "util/nodeid.h"
#include "util/versionnum.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const uint8_t which = data[0] % 5;
    const ustring text = size > 1 ? ustring(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)) : ustring();
    switch (which) {
    case 0: {
        versionnum v;
        if (v.parse(text)) {
            versionnum again(v.image());
            FUZZ_CHECK(again == v);
            FUZZ_CHECK(!(again < v) && !(v < again));
        }
        break;
    }
    case 1: {
        tnodeid id(text);
        if (id.isset()) FUZZ_CHECK(tnodeid(id.image()) == id);
        break;
    }
    case 2: {
        tkmoid id = tkmoid::fromimage(text);
        tkmoid back = tkmoid::fromimage(id.image());
        FUZZ_CHECK(back.createtime == id.createtime && back.mac == id.mac);
        break;
    }
    case 3: {
        tmacaddr m = tmacaddr::zero();
        try {
            m.parse(text);
        } catch (const server_exception& e) {
            FUZZ_CHECK(e.code() == 3);
            break;
        }
        tmacaddr back = tmacaddr::zero();
        back.parse(m.tostring());
        FUZZ_CHECK(back == m);
        break;
    }
    default: {
        if (size < 9) return 0;
        uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n |= static_cast<uint64_t>(data[1 + i]) << (8 * i);
        const uint64_t at_hand = size - 9;
        fuzz::alloc_bound bound(at_hand + 4096);
        location_types::GenericId id;
        bool ok = location_types::GenericId::from_entry(data + 9, at_hand, n, id);
        FUZZ_CHECK(ok == (n <= at_hand));
        FUZZ_CHECK(id.length() == (ok ? n : 0));
        break;
    }
    }
    return 0;
}
