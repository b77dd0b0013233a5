// The account manager's list paging and parent walk, and the persistent store's path walk and
// map reads, against a server that answers with the input.
// Input: one byte choosing the operation, then the replies in order, each: error byte, flag byte
// (bit 0: flag E), 28 bytes of the header's argument area, u16 LE data length, the data. When
// the replies run out the call answers nothing, which ends every operation.
// Properties: no crash; no read outside a reply; every operation ends; a list holds no more
// records than the replies delivered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "server/namelist.h"
#include "srvconn/acctmgr.h"
#include "srvconn/pstore.h"

namespace {

class replay_call : public sendcallbase {
public:
    replay_call(const uint8_t* p, size_t n) : sendcallbase(false), p_(p), n_(n) {}
    message sendcall(const message& request, int32_t) override {
        if (n_ < 32 || ++calls_ > 2000) return message();
        message m(request.requestcode());
        m.setresponse(p_[0]);
        if ((p_[1] & 1) != 0) m.setflags(msgflag::E);
        std::memcpy(m.args(), p_ + 2, 28);
        const size_t len = static_cast<size_t>(p_[30]) | (static_cast<size_t>(p_[31]) << 8);
        p_ += 32;
        n_ -= 32;
        const size_t take = len < n_ ? len : n_;
        if (take != 0) m.data().newmem_copy(p_, static_cast<uint32_t>(take));
        delivered_ += take;
        p_ += take;
        n_ -= take;
        return m;
    }
    bool log_allowed(const ustring&, bool) override { return false; }
    size_t delivered() const { return delivered_; }

private:
    const uint8_t* p_;
    size_t n_;
    int calls_ = 0;
    size_t delivered_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    const uint8_t which = data[0] % 6;
    replay_call call(data + 1, size - 1);
    fuzz::alloc_bound bound(64 * static_cast<uint64_t>(size) + (1u << 20));
    MSGX_AUTH_T auth;
    auth.set("user", "", "pw", MSGX_AUTH_T::no_level);
    switch (which) {
    case 0:
    case 1: {
        listbase list;
        acntmngr::getbackuplist(&call, list, blkpath("/a/b"), auth, which == 0 ? 0 : 7, 0, 0, which == 1, false, 31, 8, false);
        // Every record came in a reply: at least 4 bytes each.
        FUZZ_CHECK(uint64_t(list.count()) * 4 <= call.delivered());
        break;
    }
    case 2: {
        listrange r;
        r.flags = (data[0] >> 3) & 0x2;
        namelist names;
        acntmngr::getNameList(&call, names, blkpath("/a"), auth, r);
        FUZZ_CHECK(uint64_t(names.count()) * 4 <= call.delivered());
        break;
    }
    case 3: {
        ustring path;
        hashcode id;
        std::memset(id.data(), 0x11, hashcode::size);
        acntmngr::resolveRef(&call, id, path);
        uint32_t level = 0, word = 0;
        acntmngr::login(&call, blkpath("/a"), auth, 1, level, word, 0, &id);
        break;
    }
    case 4: {
        clientpersistent store(persistentobj::connectionp(new clientPersistentSyncConnection(&call)));
        try {
            const persistentatomic a = store.openatomic(ustring("/x//uint(7)/y"));
            fileref f;
            a.read(f, a.size());
        } catch (const server_exception&) {
        }
        try {
            store.getinfo(ustring("/x/y/"));
        } catch (const server_exception&) {
        }
        break;
    }
    case 5: {
        clientpersistent store(persistentobj::connectionp(new clientPersistentSyncConnection(&call)));
        uint32_t cursor = 0;
        std::vector<tpersistentpair> entries;
        try {
            const persistentmap m(store.root());
            for (int i = 0; i < 64 && m.read(cursor, {}, entries); ++i) {
            }
            tpersistentvalue v;
            bool found = false;
            m.lookup(tpersistentkey(ustring("k")), v, found);
        } catch (const server_exception&) {
        }
        break;
    }
    }
    return 0;
}
