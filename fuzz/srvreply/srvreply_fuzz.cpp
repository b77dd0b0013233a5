// What the server-service clients read from a server that the acctcalls target does not reach:
// whole wire images (the server's own command, flags and extension) answering the account
// manager's single-request lists, store inserts and change notices, the merge lock's rounds, and
// the connection manager's readers of connection records, server addresses, datums and pair lists.
// Input: one byte choosing the operation, then the server's replies in the order the operation
// asks for them, each as a u32 LE data length, the message's wire image (prefix, header, the
// extension when flag X is set) and that many data bytes (fewer when the input ends). When the
// replies run out the server is gone: no reply, and the run stage leaves running so that retry
// loops end.
// Properties: no crash; no allocation beyond what the replies can yield; a list taken holds no
// more records than the replies delivered; connection records no more than the data can hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diag/ulock.h"
#include "diag/uexception.h"
#include "flags/runstage.h"
#include "fuzz_support.h"
#include "server/msgpack_c.h"
#include "srvconn/acctmgr.h"
#include "srvconn/mergelock.h"
#include "srvconn/pstore.h"
#include "util/exitcodes.h"

namespace {

// The server's side of one input: the replies in order.
class script {
public:
    script(const uint8_t* p, size_t n) : p_(p), n_(n) {}

    message next() {
        if (++calls_ > max_calls || n_ < 4) return gone();
        const uint32_t len = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        size_t used = 0;
        message m = message::read_wire(p_ + 4, n_ - 4, used);
        if (m.isnull()) return gone();
        p_ += 4 + used;
        n_ -= 4 + used;
        const size_t take = len < n_ ? len : n_;
        if (take > 0) m.data().newmem_copy(p_, static_cast<uint32_t>(take));
        data_ += take;
        p_ += take;
        n_ -= take;
        return m;
    }
    uint64_t data_delivered() const { return data_; }

private:
    static constexpr int max_calls = 64;
    message gone() {
        n_ = 0;
        RunStage::process().startTermination(EXIT_CANCELED, "server gone", false);
        return message();
    }
    const uint8_t* p_;
    size_t n_;
    int calls_ = 0;
    uint64_t data_ = 0;
};

class scripted_call : public sendcallbase {
public:
    explicit scripted_call(script& s) : sendcallbase(false), s_(s) {}
    message sendcall(const message&, int32_t) override { return s_.next(); }
    bool log_allowed(const ustring&, bool) override { return false; }

private:
    script& s_;
};

class scripted_conn : public persistentobj::connection {
public:
    explicit scripted_conn(script& s) : s_(s) {}
    message& call(message& response, message&, const uint8_t*, int32_t) override {
        response = s_.next();
        return response;
    }

private:
    script& s_;
};

hashcode some_hash(uint8_t seed) {
    uint8_t b[hashcode::size];
    for (size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return hashcode::from_bytes(b);
}

void result(const char* what, long value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%ld", value);
    fuzz::show(what, text, static_cast<size_t>(n));
}

void account_manager(uint8_t op, script& s) {
    scripted_call call(s);
    const MSGX_AUTH_T a = MSGX_AUTH_T::anonymous(0, false);
    listbase list;
    const uint8_t e = op == 0 ? acntmngr::getStatList(&call, list, blkpath(ustring("/acct/host")), a, 10, blkname())
                              : acntmngr::getDomainList(&call, list);
    result("account-manager result", e);
    // Whatever the list holds came from the replies' bytes.
    if (list.defined() && list.recsize() != 0) FUZZ_CHECK(list.count() <= s.data_delivered() / list.recsize() + 1);
}

void store(uint8_t op, script& s) {
    persistentobj::connectionp conn(new scripted_conn(s));
    clientpersistent store(conn);
    try {
        if (op == 0) {
            persistentmap map(conn, some_hash(4));
            tpersistentvalue v;
            map.insert(tpersistentpair(), v, 1);
            (void)map.notify(7);
        } else {
            persistentlock lock(conn, ustring("merge/"), 42);
            if (lock.lockit()) lock.unlock();
        }
        result("store operation done", op);
    } catch (const server_exception& x) {
        result("store operation refused", static_cast<long>(x.code()));
    }
}

void connection_records(uint8_t op, script& s) {
    message m = s.next();
    if (m.isnull()) return;
    switch (op) {
    case 0:
    case 1: {
        const int32_t command = op == 0 ? 287 : 429;  // REQUESTCONNECTION, REQUESTCONNECTION6
        std::vector<msgpack_c::tconnectionref> recs;
        if (msgpack_c::requestconnection_reply(m, command, recs)) {
            FUZZ_CHECK(recs.size() <= m.datasize() / msgpack_c::tconnectionref4::size);
        } else {
            FUZZ_CHECK(recs.empty());
        }
        break;
    }
    case 2:
    case 3: {
        msgpack_c::tconnectionref rec;
        try {
            m.setrequestcode(op == 2 ? 289 : 431);  // REBUILDCONNECTION, REBUILDCONNECTION6
            msgpack_c::rebuildconnection(1, m, op == 2 ? 289 : 431, rec);
        } catch (const server_exception&) {
        }
        break;
    }
    case 4: {
        ipaddr primary, secondary;
        (void)msgpack_c::getserverconnection_reply(m, primary, secondary);
        break;
    }
    case 5: {
        uint32_t w52 = 0;
        std::vector<tpersistentpair> entries;
        if (!msgpack_c::reply_w52_pairs(m, w52, entries)) FUZZ_CHECK(entries.empty());
        tpersistentdata d;
        (void)msgpack_c::reply_datum(m, d);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // Every wait of a retry loop ends at once: the cancel event is set while the stage stays
    // running until the replies run out.
    RunStage::reset();
    RunStage::cancel_event().set();
    script s(data + 1, size - 1);
    fuzz::alloc_bound bound(16 * static_cast<uint64_t>(size) + (1u << 18));
    const uint8_t op = data[0] % 10;
    if (op < 2)
        account_manager(op, s);
    else if (op < 4)
        store(static_cast<uint8_t>(op - 2), s);
    else
        connection_records(static_cast<uint8_t>(op - 4), s);
    RunStage::reset();
    return 0;
}
