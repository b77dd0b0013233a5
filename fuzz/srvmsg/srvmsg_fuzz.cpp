// Readers of what the backup server sends: a message's wire image (prefix, header, extension),
// packed persistent datums and their lists, fixed-size record lists in a reply's data (ids, nodes,
// tagged endpoints), fixed-record list images (copied and mapped), stripe information records,
// stripe-id texts and secure session tickets.
// Input: one byte choosing the reader, then its bytes.
// Properties: no crash; no allocation beyond what the bytes present can yield; whatever is taken
// writes back to the same bytes (wire image, datums, lists, stripe records) or reads back to the
// same value (stripe ids).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "server/listbase.h"
#include "server/message.h"
#include "server/msgpack.h"
#include "server/persistent.h"
#include "server/secureticket.h"
#include "server/stripeid.h"
#include "server/stripeinfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t which = data[0] % 8;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    // The XML reader of the ticket keeps a fixed pool of 64 KiB besides what the bytes yield.
    fuzz::alloc_bound bound(16 * static_cast<uint64_t>(n) + (1u << 18));
    switch (which) {
    case 0: {
        size_t used = 0;
        message m = message::read_wire(p, n, used);
        if (!m.isnull()) {
            FUZZ_CHECK(used <= n);
            uint8_t back[message::max_framing];
            FUZZ_CHECK(m.write_wire(back) == used);
            FUZZ_CHECK(std::memcmp(back, p, used) == 0);
            m.image();
            m.isok();
        }
        break;
    }
    case 1: {
        tpersistentdata d;
        size_t used = d.unpack(p, n);
        if (used > 0) {
            FUZZ_CHECK(used <= n);
            std::vector<uint8_t> back(static_cast<size_t>(d.packedlength()));
            FUZZ_CHECK(d.packto(back.data()) == used);
            FUZZ_CHECK(std::memcmp(back.data(), p, used) == 0);
            d.typedimage();
            int64_t s;
            double f;
            d.get(s);
            d.get(f);
        }
        break;
    }
    case 2: {
        fileref f;
        if (n > 0) f.newmem_copy(p, static_cast<uint32_t>(n));
        std::vector<tpersistentpair> pairs;
        if (unpack_pairlist(f, pairs)) {
            fileref back = pack_pairlist(pairs);
            FUZZ_CHECK(back.size() <= n);
            FUZZ_CHECK(std::memcmp(back->getconstbuf(), p, back.size()) == 0);
        } else {
            FUZZ_CHECK(pairs.empty());
        }
        break;
    }
    case 3: {
        message m(292 + (n & 1) * 152);  // GETNODEINDEXMAP and GETNODEINDEXMAP6
        if (n > 0) m.data().newmem_copy(p, static_cast<uint32_t>(n));
        msgpack_base::packbase pk(m, static_cast<uint32_t>(m.requestcode()));
        std::vector<std::array<uint8_t, 26>> nodes;
        if (!pk.readnodelist(nodes)) FUZZ_CHECK(nodes.empty() && m.error() == 19);
        std::vector<std::array<uint8_t, 20>> ids;
        if (pk.readlist(ids)) FUZZ_CHECK(4 + ids.size() * 20 == n);
        std::vector<msgpack_base::word_endpoint> eps;
        if (pk.readendpoints(eps)) {
            FUZZ_CHECK(4 + eps.size() * 12 == n);
            msgpack_base::packbase back(m, pk.number());
            back.writeendpoints(eps);
            FUZZ_CHECK(back.msg().data().size() == n);
        } else {
            FUZZ_CHECK(eps.empty());
        }
        break;
    }
    case 4: {
        std::vector<uint8_t> mine(p, p + n);
        listbase mapped;
        if (mapped.map(mine.data(), mine.size())) {
            FUZZ_CHECK(mapped.bufsize() <= n && mapped.buffer()->getconstbuf() == mine.data());
            mapped.sort();
            mapped.trimrecs(3);
        }
        listbase l(p, n);
        if (l.defined()) {
            FUZZ_CHECK(l.bufsize() <= n);
            std::vector<uint8_t> back(static_cast<size_t>(l.bufsize()));
            FUZZ_CHECK(l.copyto(back.data(), back.size()));
            FUZZ_CHECK(std::memcmp(back.data(), p, back.size()) == 0);
            l.sort();
            std::vector<uint8_t> dest(back.size());
            l.compact(dest.data(), dest.size(), 0, false);
            l.trimrecs(3);
        }
        break;
    }
    case 5: {
        if (n != tstripeinfo::wire_size) break;
        tstripeinfo s = tstripeinfo::read(p);
        uint8_t back[tstripeinfo::wire_size];
        s.write(back);
        FUZZ_CHECK(std::memcmp(back, p, n) == 0);
        s.validate();
        s.image();
        parityelem g = s.parity();
        g.add(tstripeid(1));
        g.remove(tstripeid(1));
        FUZZ_CHECK(g.members() <= parityelem::slots);
        break;
    }
    case 6: {
        tstripeid id{ustring(reinterpret_cast<const char*>(p), static_cast<int>(n))};
        // A stripe on no node prints "(none)-N", which names no stripe.
        if (id.isset() && id.nodeid().isset()) FUZZ_CHECK(tstripeid(id.image()) == id);
        break;
    }
    case 7: {
        securesessionticket t{ustring(reinterpret_cast<const char*>(p), static_cast<int>(n))};
        if (!t.wellformed()) FUZZ_CHECK(!t.valid());
        break;
    }
    }
    return 0;
}
