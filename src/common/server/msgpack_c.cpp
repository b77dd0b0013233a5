#include "server/msgpack_c.h"

#include <cstring>

#include "diag/debug.h"
#include "logs/syslogentry.h"
#include "net/indexmap.h"
#include "util/lebytes.h"

namespace msgpack_c {

namespace {

using msgpack_base::packbase;
using namespace lebytes;

constexpr uint8_t corrupt = msgerr::corrupt_data;

// Argument offsets (header offset 12 + n) of the places.
constexpr size_t w28 = 0, w32 = 4, w36 = 8, w48 = 20, w52 = 24;
constexpr size_t q28 = 0, q36 = 8, q40 = 12, q44 = 16, q48 = 20;

enum : int32_t {
    cmd_getserverconnection = 294,
    cmd_getserverconnection6 = 426,
    cmd_openconnection = 288,
    cmd_rebuildconnection = 289,
    cmd_requestconnection = 287,
    cmd_getnodeindexmap = 292,
};

void command(int dir, message& m, int32_t cmd) {
    m.makebody();
    packbase(m, static_cast<uint32_t>(cmd)).command(dir, cmd);
}
void start(int dir, message& m) {
    m.makebody();
    packbase(m, 0).start(dir);
}

void kind(int dir, message& m, uint8_t& v) { packbase::xfer(dir, m.header().kind, v); }
void kind4(int dir, message& m, uint8_t& v) { packbase::xfer4(dir, m.header().kind, v); }
void kindflag(int dir, message& m, bool& v) { packbase::xferbool(dir, m.header().kind, v); }

void hash(int dir, message& m, hashcode& h) {
    uint8_t* a = m.args();
    if (dir == pack)
        std::memcpy(a, h.data(), 20);
    else
        h = hashcode::from_bytes(a);
}

void word(int dir, message& m, size_t off, uint32_t& v) {
    if (dir == pack)
        m.header().setarg32(off, v);
    else
        v = m.header().arg32(off);
}
void quad(int dir, message& m, size_t off, uint64_t& v) {
    if (dir == pack)
        m.header().setarg64(off, v);
    else
        v = m.header().arg64(off);
}
// Narrow values widened into a 32-bit place; unpacking keeps the value's own width.
template <class T>
void narrowword(int dir, message& m, size_t off, T& v) {
    static_assert(sizeof(T) <= 2, "a narrow value");
    if (dir == pack)
        m.header().setarg32(off, static_cast<uint32_t>(static_cast<int32_t>(v)));
    else
        v = static_cast<T>(m.header().arg32(off));
}
void word0(int dir, message& m, uint32_t& v) { packbase::xfer(dir, m.header().word0, v); }
void stripe(int dir, message& m, uint64_t& v) {
    if (dir == pack) {
        m.extension().stripeid = v;
        return;
    }
    m.setflags(msgflag::X);
    v = m.stripeinfo().stripeid;
}

void text(int dir, message& m, ustring& t) { packbase(m, 0).strarg(dir, t); }
void file(int dir, message& m, fileref& f) { packbase(m, 0).filearg(dir, f); }

bool refuse(message& m) {
    m.seterror(corrupt);
    return false;
}

// One persistent item in the data; unpacking needs the whole item there.
bool item(int dir, message& m, tpersistentdata& d) {
    if (packbase(m, 0).datum(dir, d) != 0 || dir == pack) return true;
    return refuse(m);
}

// The fields the two hash-computing commands share.
void computehash_fields(int dir, message& m, uint8_t& k, fileref& data, uint32_t& v52, uint32_t& v28, uint32_t& v32,
                        uint32_t& v36) {
    kind(dir, m, k);
    file(dir, m, data);
    word(dir, m, w52, v52);
    word(dir, m, w28, v28);
    word(dir, m, w32, v32);
    word(dir, m, w36, v36);
}

template <class Rec>
bool records(message& m, uint32_t recsize, std::vector<Rec>& out, Rec (*load)(const uint8_t*)) {
    out.clear();
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    if (!packbase(m, 0).readrecords(recsize, bytes, count)) return false;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) out.push_back(load(bytes.data() + size_t(i) * recsize));
    return true;
}

}  // namespace

// ---- records

void hashinfo::store(uint8_t* out) const noexcept {
    std::memcpy(out, hash.data(), 20);
    put64(out + 20, offset);
    put32(out + 28, hint.value());
    put32(out + 32, datasize);
    out[36] = type.value();
    std::memset(out + 37, 0, 9);
}

hashinfo hashinfo::load(const uint8_t* in) noexcept {
    return hashinfo(hashcode::from_bytes(in), get64(in + 20), tnodeid(get32(in + 28)), get32(in + 32),
                    chunktype(in[36]));
}

ustring hashinfo::image() const {
    return ustring::format("[hash=%s offset=%s hint=%s size=%u type=%s]", hash.image().c_str(),
                           ustring::format("%I64d", static_cast<int64_t>(offset)).c_str(), hint.image().c_str(),
                           datasize, type.image().c_str());
}

template <class A>
void tconnectionreftemplate<A>::store(uint8_t* out) const noexcept {
    uint8_t a[A::stored_size];
    addr.store(a);
    std::memcpy(out, a, sizeof a);
    put32(out + A::stored_size, node.value());
    put32(out + A::stored_size + 4, word1);
    put32(out + A::stored_size + 8, word2);
}

template <class A>
tconnectionreftemplate<A> tconnectionreftemplate<A>::load(const uint8_t* in) noexcept {
    tconnectionreftemplate r;
    uint8_t a[A::stored_size];
    std::memcpy(a, in, sizeof a);
    r.addr = A::load(a);
    r.node = tnodeid(get32(in + A::stored_size));
    r.word1 = get32(in + A::stored_size + 4);
    r.word2 = get32(in + A::stored_size + 8);
    return r;
}

template struct tconnectionreftemplate<ipaddr>;
template struct tconnectionreftemplate<ipaddr4>;

tconnectionref widen(const tconnectionref4& r) {
    tconnectionref w;
    w.addr = ipaddr(r.addr);
    w.node = r.node;
    w.word1 = r.word1;
    w.word2 = r.word2;
    return w;
}

tconnectionref4 narrow(const tconnectionref& r) {
    tconnectionref4 n;
    n.addr = r.addr.to_ipaddr4();
    n.node = r.node;
    n.word1 = r.word1;
    n.word2 = r.word2;
    return n;
}

// ---- fixed-command packers

void hash_is_present(int dir, message& m, hashcode& h) {
    command(dir, m, 1);
    hash(dir, m, h);
}
void add_hash_data(int dir, message& m, hashcode& h, uint8_t& k, fileref& data) {
    command(dir, m, 2);
    hash(dir, m, h);
    kind(dir, m, k);
    file(dir, m, data);
}
void get_hash_data(int dir, message& m, hashcode& h, uint32_t& v16, uint32_t& v48) {
    command(dir, m, 3);
    hash(dir, m, h);
    word0(dir, m, v16);
    word(dir, m, w48, v48);
}
void gethfscreatetime(int dir, message& m) { command(dir, m, 4); }
void stats_data(int dir, message& m, ustring& t, uint8_t& k, uint8_t& v48) {
    command(dir, m, 13);
    text(dir, m, t);
    kind(dir, m, k);
    narrowword(dir, m, w48, v48);
}
void lookup_path(int dir, message& m, ustring& path, hashcode& h) {
    command(dir, m, 42);
    text(dir, m, path);
    hash(dir, m, h);
}
void index_datacenter_map(int dir, message& m, int8_t& v48) {
    command(dir, m, 108);
    narrowword(dir, m, w48, v48);
}
void setsessionprogressinfo(int dir, message& m, ustring& t) {
    command(dir, m, 156);
    text(dir, m, t);
}
void createpersistentatomic(int dir, message& m, hashcode& h) {
    command(dir, m, 159);
    hash(dir, m, h);
}
void createpersistentatomic(int dir, message& m) { command(dir, m, 159); }
void readpersistentatomic(int dir, message& m, hashcode& h, uint64_t& v48, uint32_t& v16) {
    command(dir, m, 160);
    hash(dir, m, h);
    quad(dir, m, q48, v48);
    word0(dir, m, v16);
}
void writepersistentatomic(int dir, message& m, hashcode& h, fileref& data, uint64_t& v48) {
    command(dir, m, 161);
    hash(dir, m, h);
    file(dir, m, data);
    quad(dir, m, q48, v48);
}
void appendpersistentatomic(int dir, message& m, hashcode& h, fileref& data) {
    command(dir, m, 162);
    hash(dir, m, h);
    file(dir, m, data);
}
void truncatepersistentatomic(int dir, message& m, hashcode& h, uint64_t& v48) {
    command(dir, m, 163);
    hash(dir, m, h);
    quad(dir, m, q48, v48);
}
void createpersistentmap(int dir, message& m, hashcode& h) {
    command(dir, m, 164);
    hash(dir, m, h);
}
void createpersistentmap(int dir, message& m) { command(dir, m, 164); }
bool lookuppersistentmap(int dir, message& m, hashcode& h, tpersistentkey& key) {
    command(dir, m, 165);
    hash(dir, m, h);
    return item(dir, m, key);
}
bool insertpersistentmap(int dir, message& m, hashcode& h, uint16_t& v48, tpersistentpair& entry) {
    command(dir, m, 166);
    hash(dir, m, h);
    narrowword(dir, m, w48, v48);
    if (packbase(m, 0).pair(dir, entry) != 0 || dir == pack) return true;
    return refuse(m);
}
bool erasepersistentmap(int dir, message& m, hashcode& h, tpersistentkey& key) {
    command(dir, m, 167);
    hash(dir, m, h);
    return item(dir, m, key);
}
void clearpersistentmap(int dir, message& m, hashcode& h) {
    command(dir, m, 168);
    hash(dir, m, h);
}
bool fillpersistentmap(int dir, message& m, hashcode& h, std::vector<tpersistentpair>& entries) {
    command(dir, m, 169);
    hash(dir, m, h);
    return packbase(m, 0).pairlist(dir, entries);
}
bool readpersistentmap(int dir, message& m, hashcode& h, uint32_t& v52, uint32_t& v48,
                       std::vector<tpersistentkey>& keys) {
    command(dir, m, 170);
    hash(dir, m, h);
    word(dir, m, w52, v52);
    word(dir, m, w48, v48);
    return packbase(m, 0).keylist(dir, keys);
}
void getpersistentroot(int dir, message& m) { command(dir, m, 171); }
void getpersistentinfo(int dir, message& m, hashcode& h) {
    command(dir, m, 172);
    hash(dir, m, h);
}
void notifypersistentchange(int dir, message& m, hashcode& h, uint16_t& v52) {
    command(dir, m, 173);
    hash(dir, m, h);
    narrowword(dir, m, w52, v52);
}
void setsessioninfo2(int dir, message& m, uint8_t& k, ustring& t) {
    command(dir, m, 188);
    kind(dir, m, k);
    text(dir, m, t);
}
void ticketlogin(int dir, message& m, hashcode& h, ustring& ticket) {
    command(dir, m, 208);
    hash(dir, m, h);
    text(dir, m, ticket);
}
void kmoping(int dir, message& m, fileref& data, uint32_t& v52) {
    command(dir, m, 216);
    file(dir, m, data);
    word(dir, m, w52, v52);
}
void clientonly_computehash(int dir, message& m, uint8_t& k, fileref& data, uint32_t& v52, uint32_t& v28,
                            uint32_t& v32, uint32_t& v36, uint64_t& v44) {
    command(dir, m, 280);
    computehash_fields(dir, m, k, data, v52, v28, v32, v36);
    quad(dir, m, q44, v44);
}
void getkmoinfo(int dir, message& m, ustring& t, uint32_t& addr, uint32_t& port) {
    command(dir, m, 299);
    text(dir, m, t);
    word(dir, m, w48, addr);
    word(dir, m, w52, port);
}
void gethashdatahints(int dir, message& m, hashcode& h) {
    command(dir, m, 315);
    hash(dir, m, h);
}
void clientonly_addostranddata(int dir, message& m, uint32_t& v52, uint32_t& v28, uint32_t& v48, fileref& data) {
    command(dir, m, 346);
    word(dir, m, w52, v52);
    word(dir, m, w28, v28);
    word(dir, m, w48, v48);
    file(dir, m, data);
}
void clientonly_getndmphistlist(int dir, message& m, ustring& t, uint32_t& v48, uint64_t& v28, uint64_t& v36,
                                uint64_t& x56) {
    command(dir, m, 357);
    text(dir, m, t);
    word(dir, m, w48, v48);
    quad(dir, m, q28, v28);
    quad(dir, m, q36, v36);
    stripe(dir, m, x56);
}
void add_comp_data(int dir, message& m, hashcode& h, uint32_t& v52, uint32_t& v48, fileref& data) {
    command(dir, m, 368);
    hash(dir, m, h);
    word(dir, m, w52, v52);
    word(dir, m, w48, v48);
    file(dir, m, data);
}
void clientonly_ndmphistlistline(int dir, message& m, ustring& t) {
    command(dir, m, 373);
    text(dir, m, t);
}
void getcompdata(int dir, message& m, uint8_t& k, fileref& data) {
    command(dir, m, 396);
    kind(dir, m, k);
    file(dir, m, data);
}
bool hashlist_is_present(int dir, message& m, hashcode& h, std::vector<hashcode>& hashes) {
    command(dir, m, 406);
    hash(dir, m, h);
    packbase b(m, 406);
    if (dir == pack) {
        std::vector<uint8_t> bytes(hashes.size() * 20);
        for (size_t i = 0; i < hashes.size(); ++i) std::memcpy(bytes.data() + i * 20, hashes[i].data(), 20);
        b.writerecords(bytes.empty() ? nullptr : bytes.data(), 20, static_cast<uint32_t>(hashes.size()));
        return true;
    }
    return records<hashcode>(m, 20, hashes, [](const uint8_t* p) { return hashcode::from_bytes(p); });
}
void clientonly_getndmphistlist2(int dir, message& m, uint32_t& v48) {
    command(dir, m, 407);
    word(dir, m, w48, v48);
}
void get_hash_info(int dir, message& m, uint32_t& v52, hashcode& h) {
    command(dir, m, 409);
    word(dir, m, w52, v52);
    hash(dir, m, h);
}
void clientonly_krocomputehash(int dir, message& m, uint8_t& k, fileref& data, uint32_t& v52, uint32_t& v28,
                               uint32_t& v32, uint32_t& v36) {
    command(dir, m, 410);
    computehash_fields(dir, m, k, data, v52, v28, v32, v36);
}
void clientonly_getndmphistlist64(int dir, message& m, uint64_t& v28) {
    command(dir, m, 412);
    quad(dir, m, q28, v28);
}
void replacepersistentatomic(int dir, message& m, hashcode& h, fileref& data) {
    command(dir, m, 419);
    hash(dir, m, h);
    file(dir, m, data);
}
void getkmoinfo6(int dir, message& m, ustring& t, ipaddr& addr) {
    command(dir, m, 427);
    text(dir, m, t);
    packbase(m, 427).addrarg(dir, addr);
}
void secureticketlogin(int dir, message& m, ustring& ticket) {
    command(dir, m, 452);
    text(dir, m, ticket);
}
void requestlock(int dir, message& m, uint8_t k, hashcode& h) {
    command(dir, m, 454);
    if (dir == pack) m.setkind(k);
    hash(dir, m, h);
}
void syslog(message& m, const syslogentry& entry) {
    command(pack, m, 238);
    entry.store(m.data());
}

void getkmoinfo_packer::packtext(int dir, ustring& t) {
    msg().makebody();
    start(dir);
    strarg(dir, t);
}

// ---- server addresses and connection records

void getserverconnection(message& m, const ipaddr& node) {
    uint32_t v4 = 0;
    if (node.is_v4mapped(v4)) {
        command(pack, m, cmd_getserverconnection);
        m.header().setarg32(w48, v4);
        m.header().setarg32(w52, node.port());
        return;
    }
    command(pack, m, cmd_getserverconnection6);
    ipaddr a = node;
    packbase(m, cmd_getserverconnection6).addrarg(pack, a);
}

bool getserverconnection_reply(message& m, ipaddr& primary, ipaddr& secondary) {
    if (m.requestcode() != cmd_getserverconnection) {
        packbase b(m, cmd_getserverconnection6);
        b.addrarg(unpack, primary);
        b.secondaddr(secondary);
        return true;
    }
    const msgheader& h = m.header();
    const uint32_t p1 = h.arg32(w52), p2 = h.arg32(w32);
    if (p1 >= 0x10000 || p2 >= 0x10000) {
        // A port past 16 bits names no port: refused, never cut to its low bits.
        debug::error(debug::current(), "msgpack_c::getserverconnection_reply port out of range %u %u msg=%s", p1, p2,
                     m.image().c_str());
        return refuse(m);
    }
    primary = ipaddr(ipaddr4(h.arg32(w48), p1));
    secondary = ipaddr(ipaddr4(h.arg32(w28), p2));
    return true;
}

void openconnection(message& m, int32_t cmd, tconnectionref& rec) {
    command(pack, m, cmd);
    packbase b(m, static_cast<uint32_t>(cmd));
    if (cmd == cmd_openconnection) {
        uint8_t r[tconnectionref4::size];
        narrow(rec).store(r);
        b.dataarg(pack, r, sizeof r);
        return;
    }
    uint8_t r[tconnectionref::size];
    rec.store(r);
    b.dataarg(pack, r, sizeof r);
}

void rebuildconnection(int dir, message& m, int32_t cmd, tconnectionref& rec) {
    command(dir, m, cmd);
    packbase b(m, static_cast<uint32_t>(cmd));
    if (cmd == cmd_rebuildconnection) {
        uint8_t r[tconnectionref4::size];
        if (dir == pack) narrow(rec).store(r);
        b.dataarg(dir, r, sizeof r);
        if (dir == unpack) rec = widen(tconnectionref4::load(r));
        return;
    }
    uint8_t r[tconnectionref::size];
    if (dir == pack) rec.store(r);
    b.dataarg(dir, r, sizeof r);
    if (dir == unpack) rec = tconnectionref::load(r);
}

// ---- requests whose command the caller gives

void nodeindexmap_request(message& m, int32_t cmd, int8_t flag, uint32_t first) {
    command(pack, m, cmd);
    narrowword(pack, m, w48, flag);
    m.header().setarg32(w52, first);
}

void requestconnection_request(message& m, int32_t cmd, uint8_t k, uint32_t value, uint32_t v48) {
    command(pack, m, cmd);
    m.setkind(k);
    m.header().setarg32(w52, packbase::equalscompared(value) ? 1 : 0);
    m.header().setarg32(w48, v48);
}

void kindonly_request(message& m, int32_t cmd, uint8_t k) {
    command(pack, m, cmd);
    m.setkind(k);
}

// ---- reply readers

void reply_text(message& m, ustring& t) { text(unpack, m, t); }
void reply_data(message& m, fileref& data) { file(unpack, m, data); }
void reply_hash(message& m, hashcode& h) { hash(unpack, m, h); }
void reply_q48(message& m, uint64_t& v) { quad(unpack, m, q48, v); }
void reply_w52_w48_data(message& m, uint32_t& v52, uint16_t& v48, fileref& data) {
    word(unpack, m, w52, v52);
    narrowword(unpack, m, w48, v48);
    file(unpack, m, data);
}
void reply_data_w52(message& m, fileref& data, uint32_t& v52) {
    file(unpack, m, data);
    word(unpack, m, w52, v52);
}
void reply_endpoint(message& m, msgpack_base::word_endpoint& e) {
    const msgheader& h = m.header();
    e.word = h.arg32(w52);
    e.addr = h.arg32(w28);
    e.port = static_cast<uint16_t>(h.args[w32] | h.args[w32 + 1] << 8);
}
bool reply_datum(message& m, tpersistentdata& d) { return item(unpack, m, d); }
bool reply_w52_pairs(message& m, uint32_t& v52, std::vector<tpersistentpair>& entries) {
    word(unpack, m, w52, v52);
    return packbase(m, 0).pairlist(unpack, entries);
}

bool getcompdata_reply(message& m, uint8_t& k, std::vector<uint32_t>& values, fileref& chunk) {
    kind4(unpack, m, k);
    values.clear();
    chunk.clear();
    const fileref& d = m.data();
    const uint64_t n = d.isnull() ? 0 : d.size();
    uint8_t head[4];
    uint64_t count = 0;
    if (n >= 4) {
        d->getslice(0, 4, head);
        count = get32(head);
    }
    const uint64_t offset = m.header().arg32(w52);
    if (n < 4 || 4 + 4 * count > n || offset > n) {
        debug::error(debug::current(), "msgpack_c::getcompdata_reply count=%I64u offset=%I64u beyond data size=%I64u msg=%s",
                     count, offset, n, m.image().c_str());
        return refuse(m);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(4 * count));
    if (!bytes.empty()) d->getslice(4, static_cast<uint32_t>(bytes.size()), bytes.data());
    values.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = get32(bytes.data() + 4 * i);
    chunk = d.getslice_ref(static_cast<uint32_t>(offset), static_cast<uint32_t>(n - offset));
    return true;
}

bool get_hash_info_reply(message& m, uint32_t& v52, uint8_t& k, std::vector<hashinfo>& infos) {
    word(unpack, m, w52, v52);
    kind4(unpack, m, k);
    return records<hashinfo>(m, hashinfo::size, infos, &hashinfo::load);
}

bool hashlist_is_present_reply(message& m, std::vector<std::pair<hashcode, uint8_t>>& answers) {
    using answer = std::pair<hashcode, uint8_t>;
    return records<answer>(m, 21, answers, [](const uint8_t* p) { return answer(hashcode::from_bytes(p), p[20]); });
}

bool nodeindexmap_reply(message& m, int32_t cmd, uint16_t& matchbits, uint32_t& next,
                        std::vector<nodeentry>& entries) {
    narrowword(unpack, m, w48, matchbits);
    word(unpack, m, w52, next);
    if (cmd == cmd_getnodeindexmap) return records<nodeentry>(m, nodeentry::size4, entries, &nodeentry::load4);
    return records<nodeentry>(m, nodeentry::size, entries, &nodeentry::load);
}

bool requestconnection_reply(message& m, int32_t cmd, std::vector<tconnectionref>& recs) {
    if (cmd != cmd_requestconnection) return records<tconnectionref>(m, tconnectionref::size, recs, &tconnectionref::load);
    return records<tconnectionref>(m, tconnectionref4::size, recs,
                                   [](const uint8_t* p) { return widen(tconnectionref4::load(p)); });
}

// ---- both directions, command set by the caller

void none(int dir, message& m) { start(dir, m); }
void none_w52(int dir, message& m) {
    start(dir, m);
    if (dir == pack) m.header().setarg32(w52, 0);
}
void flag_q28(int dir, message& m, bool& flag, uint64_t& v28) {
    start(dir, m);
    kindflag(dir, m, flag);
    quad(dir, m, q28, v28);
}
void text_q28_flag_w36_q40(int dir, message& m, ustring& t, uint64_t& v28, bool& flag, uint32_t& v36, uint64_t& v40) {
    start(dir, m);
    text(dir, m, t);
    quad(dir, m, q28, v28);
    kindflag(dir, m, flag);
    word(dir, m, w36, v36);
    quad(dir, m, q40, v40);
}
void hash_kind_data(int dir, message& m, hashcode& h, uint8_t& k, fileref& data) {
    start(dir, m);
    hash(dir, m, h);
    kind4(dir, m, k);
    file(dir, m, data);
}
void q28_flag_w52_w48_data(int dir, message& m, uint64_t& v28, bool& flag, uint32_t& v52, uint32_t& v48,
                           fileref& data) {
    start(dir, m);
    quad(dir, m, q28, v28);
    kindflag(dir, m, flag);
    word(dir, m, w52, v52);
    word(dir, m, w48, v48);
    file(dir, m, data);
}
void kind_data_w48(int dir, message& m, uint8_t& k, fileref& data, uint32_t& v48) {
    start(dir, m);
    kind4(dir, m, k);
    file(dir, m, data);
    word(dir, m, w48, v48);
}
void w48only(int dir, message& m, uint32_t& v48) {
    start(dir, m);
    word(dir, m, w48, v48);
}

}  // namespace msgpack_c
