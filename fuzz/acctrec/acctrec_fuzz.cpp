// Readers of the account manager's replies and records: the reply checks and body readers of a
// request message (header, range, parent info, list reply, move body), the block header, block
// number texts, name, domain, statistics and root-hash records and lists (with the root hash
// list's selection and order), and the persistent
// object information record.
// Input: one byte choosing the reader, then its bytes.
// Properties: no crash; no read outside the bytes; no allocation beyond what the bytes can yield;
// a record taken writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "fuzz_support.h"
#include "server/blkhdr.h"
#include "server/msgx.h"
#include "server/namelist.h"
#include "server/rhlrecord.h"
#include "server/roothashlist.h"
#include "server/statlist.h"
#include "server/tpersistentinfo.h"

namespace {

message reply_of(const uint8_t* p, size_t n) {
    message m(52);
    m.setresponse(1);
    if (n != 0) m.data().newmem_copy(p, static_cast<uint32_t>(n));
    return m;
}

void dump_all(const listbase& l) {
    for (int f = 0; f <= 9; ++f) {
        std::ostringstream os;
        l.dump(os, f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 17)) return 0;
    const uint8_t which = data[0] % 8;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    fuzz::alloc_bound bound(16 * static_cast<uint64_t>(n) + (1u << 20));
    switch (which) {
    case 0: {
        msgx m(reply_of(p, n));
        m.chkSecurity();
        MSGX_AUTH_T a;
        m.auth(a);
        m.listRange();
        rhlrecord r;
        m.roothash(r);
        m.blkpathText();
        ustring name;
        hashcode id;
        msgxauthPathid(m).getParentInfo(name, id);
        break;
    }
    case 1: {
        listrange r;
        namelist l;
        if (msgxauthList(reply_of(p, n)).getListReply(r, l)) {
            dump_all(l);
            l.select(r);
            l.sort();
        }
        break;
    }
    case 2: {
        msgxauthBlkmove mv(reply_of(p, n));
        mv.destination();
        statlist s = mv.getStatistics();
        dump_all(s);
        const unsigned char* img = nullptr;
        size_t avail = 0;
        msgxauthStat(reply_of(p, n)).statPtr(img, avail);
        break;
    }
    case 3: {
        blkhdr h;
        if (h.load(p, n)) {
            unsigned char out[blkhdr::size];
            h.copyOut(out);
            FUZZ_CHECK(std::memcmp(out, p, blkhdr::size) == 0);
            std::ostringstream os;
            h.print(os);
        }
        blknumber b;
        b.parse(ustring(reinterpret_cast<const char*>(p), static_cast<int>(n)));
        blkpath_prefix(ustring(reinterpret_cast<const char*>(p), static_cast<int>(n)), 2);
        break;
    }
    case 4: {
        namelist l(p, n);
        dump_all(l);
        domainlist d(p, n);
        std::ostringstream os;
        for (int f = 0; f <= 9; ++f) d.dumpAll(os, f);
        d.nameOf(1);
        break;
    }
    case 5: {
        statlist s(p, n);
        dump_all(s);
        double v = 0;
        s.getDouble("atb1", v);
        if (s.readable() && s.recmax() <= 64) s.update();
        break;
    }
    case 6: {
        if (n >= rhlrecord::size) {
            const rhlrecord r = rhlrecord::read(p);
            unsigned char out[rhlrecord::size];
            r.write(out);
            FUZZ_CHECK(std::memcmp(out, p, rhlrecord::size) == 0);
            r.info();
            r.text();
            std::ostringstream os;
            for (int f = 0; f <= 9; ++f) r.print(os, f, 0, true);
        }
        roothashlist l(p, n);
        dump_all(l);
        l.select(rhlCriteria{});
        l.sort(1, true);
        break;
    }
    case 7: {
        tpersistentinfo t;
        if (t.fromdata(p, n)) {
            unsigned char out[tpersistentinfo::size];
            t.todata(out);
            FUZZ_CHECK(std::memcmp(out, p, tpersistentinfo::size) == 0);
            t.image();
            blockhashiter it(&t);
            for (int i = 0; i < 4 && !it.atend(); ++i) it.next();
        }
        break;
    }
    }
    return 0;
}
