#include "server/msgpack.h"

#include <atomic>

#include "diag/debug.h"
#include "diag/uexception.h"

namespace msgpack_base {

namespace {

constexpr uint8_t corrupt = 19;
constexpr uint32_t invalid_parameters = 3;

uint32_t rd32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

namespace {
std::atomic<uint32_t> g_compared{3};
}  // namespace

void packbase::endpoint(int dir, uint32_t& place_addr, uint16_t& place_port, uint32_t& addr, uint32_t& port) {
    if (dir == pack) {
        if (port >= 0x10000) debug::assert_check(debug::current(), false, "port_ < 0x10000", "ipaddr4", 32);
        place_addr = addr;
        place_port = static_cast<uint16_t>(port);
        return;
    }
    addr = place_addr;
    port = place_port;
}

void packbase::setcompared(uint32_t v) { g_compared.store(v, std::memory_order_relaxed); }
bool packbase::equalscompared(uint32_t place) { return place == g_compared.load(std::memory_order_relaxed); }

void packbase::start(int dir) {
    if (dir == pack) msg_->data().clear();
}

void packbase::command(int dir, int32_t cmd) {
    if (dir == pack) {
        msg_->setrequestcode(cmd);
        msg_->data().clear();
        return;
    }
    if (msg_->requestcode() != cmd) {
        debug::error(debug::current(), "msgpack_base::packbase::command unpacking wrong command cmd=%d msg=%s", cmd,
                     msg_->image().c_str());
        throw server_exception(invalid_parameters);
    }
}

void packbase::refuse_size(const char* what, uint64_t have, uint64_t want) {
    debug::error(debug::current(), "msgpack_base::packbase::dataarg unpacking wrong %sdata size %llu != %llu msg=%s", what,
                 static_cast<unsigned long long>(have), static_cast<unsigned long long>(want), msg_->image().c_str());
    throw server_exception(invalid_parameters);
}

void packbase::dataarg(int dir, void* buf, uint32_t len) {
    fileref& d = msg_->data();
    if (dir == pack) {
        d.clear();
        if (len > 0) d.newmem_copy(buf, len);
        return;
    }
    if (d.size64() != fileoffset(len)) refuse_size("", d.size64(), len);
    if (len > 0) d->getslice(0, len, buf);
}

void packbase::dataarg(int dir, double& first, double& second) {
    uint8_t b[16];
    fileref& d = msg_->data();
    if (dir == pack) {
        uint64_t x, y;
        std::memcpy(&x, &first, 8);
        std::memcpy(&y, &second, 8);
        for (int i = 0; i < 8; ++i) {
            b[i] = static_cast<uint8_t>(x >> (8 * i));
            b[8 + i] = static_cast<uint8_t>(y >> (8 * i));
        }
        d.clear();
        d.newmem_copy(b, 16);
        return;
    }
    if (d.size64() != fileoffset(16)) refuse_size("2*double ", d.size64(), 16);
    d->getslice(0, 16, b);
    uint64_t x = 0, y = 0;
    for (int i = 7; i >= 0; --i) {
        x = x << 8 | b[i];
        y = y << 8 | b[8 + i];
    }
    std::memcpy(&first, &x, 8);
    std::memcpy(&second, &y, 8);
}

void packbase::strarg(int dir, ustring& text) {
    if (dir == pack) {
        msg_->data().clear();
        size_t n = std::strlen(text.c_str());
        if (n > 0) msg_->data().newmem_copy(text.c_str(), static_cast<uint32_t>(n));
        return;
    }
    text = datatext();
}

void packbase::filearg(int dir, fileref& f) {
    if (dir == pack)
        msg_->data() = f;
    else
        f = msg_->data();
}

void packbase::idarg(int dir, uint8_t (&id)[20]) {
    uint8_t* a = msg_->args();
    if (dir == pack)
        std::memcpy(a, id, 20);
    else
        std::memcpy(id, a, 20);
}

void packbase::nodenumarg(int dir, uint8_t (&id)[20]) {
    uint8_t* a = msg_->args();
    if (dir == pack) {
        std::memcpy(a + 16, id + 16, 4);
        return;
    }
    std::memset(id, 0, 16);
    std::memcpy(id + 16, a + 16, 4);
}

void packbase::addrarg(int dir, ipaddr& addr) {
    uint8_t* a = msg_->args();
    uint8_t rec[ipaddr::stored_size];
    if (dir == pack) {
        addr.store(rec);
        std::memcpy(a, rec, sizeof rec);
        return;
    }
    std::memcpy(rec, a, sizeof rec);
    addr = ipaddr::load(rec);
}

void packbase::nodataarg(int dir) {
    if (dir == pack) msg_->data().clear();
}

bool packbase::secondaddr(ipaddr& a) const {
    const fileref& d = msg_->data();
    if (d.size64() != fileoffset(ipaddr::stored_size)) return false;
    uint8_t rec[ipaddr::stored_size];
    d->getslice(0, ipaddr::stored_size, rec);
    a = ipaddr::load(rec);
    return true;
}

ustring packbase::datatext() const {
    const fileref& d = msg_->data();
    uint32_t n = d.size();
    if (n == 0) return ustring();
    std::string s(n, '\0');
    d->getslice(0, n, s.data());
    return ustring(s.c_str(), static_cast<int>(std::strlen(s.c_str())));
}

bool packbase::keylist(int dir, std::vector<tpersistentkey>& v) {
    if (dir == pack) {
        msg_->data() = pack_keylist(v);
        return true;
    }
    if (unpack_keylist(msg_->data(), v)) return true;
    msg_->seterror(corrupt);
    return false;
}

bool packbase::valuelist(int dir, std::vector<tpersistentvalue>& v) {
    if (dir == pack) {
        msg_->data() = pack_valuelist(v);
        return true;
    }
    if (unpack_valuelist(msg_->data(), v)) return true;
    msg_->seterror(corrupt);
    return false;
}

bool packbase::pairlist(int dir, std::vector<tpersistentpair>& v) {
    if (dir == pack) {
        msg_->data() = pack_pairlist(v);
        return true;
    }
    if (unpack_pairlist(msg_->data(), v)) return true;
    msg_->seterror(corrupt);
    return false;
}

size_t packbase::datum(int dir, tpersistentdata& d) {
    if (dir == pack) {
        msg_->data() = d.pack();
        return static_cast<size_t>(d.packedlength());
    }
    return d.unpack_stream(msg_->data());
}

size_t packbase::pair(int dir, tpersistentpair& p) {
    if (dir == pack) {
        msg_->data() = p.pack();
        return static_cast<size_t>(p.packedlength());
    }
    const fileref& data = msg_->data();
    if (data.isnull() || !data.contiguous()) return 0;
    return p.unpack(data->getconstbuf(), data.size());
}

void packbase::writerecords(const void* recs, uint32_t recsize, uint32_t count) {
    uint64_t total = 4 + uint64_t(recsize) * count;
    fileref& d = msg_->data();
    d.clear();
    if (total > UINT32_MAX) {
        debug::error(debug::current(), "msgpack_base::packbase::writerecords list of %llu bytes is too large",
                     static_cast<unsigned long long>(total));
        return;
    }
    d.newmem(static_cast<uint32_t>(total));
    uint8_t* p = d->getbuf();
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(count >> (8 * i));
    if (total > 4) std::memcpy(p + 4, recs, static_cast<size_t>(total - 4));
}

bool packbase::readrecords(uint32_t recsize, std::vector<uint8_t>& out, uint32_t& count) {
    out.clear();
    count = 0;
    const fileref& d = msg_->data();
    uint64_t size = d.size64();
    uint8_t head[4];
    if (size <= 3 || recsize == 0) {
        msg_->seterror(corrupt);
        return false;
    }
    d->getslice(0, 4, head);
    uint64_t n = rd32(head);
    if (n * recsize + 4 != size) {
        msg_->seterror(corrupt);
        return false;
    }
    out.resize(static_cast<size_t>(n * recsize));
    if (!out.empty()) d->getslice(4, static_cast<uint32_t>(out.size()), out.data());
    count = static_cast<uint32_t>(n);
    return true;
}

bool packbase::readnodelist(std::vector<std::array<uint8_t, node_entry_size>>& v) {
    v.clear();
    if (number_ != getnodeindexmap) return readlist(v);
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    if (!readrecords(node_entry4_size, bytes, count)) return false;
    v.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = bytes.data() + size_t(i) * node_entry4_size;
        uint8_t* e = v[i].data();
        std::memset(e, 0, node_entry_size);
        std::memcpy(e, s, 4);  // first word
        e[14] = e[15] = 0xFF;  // ::ffff:
        uint32_t a = rd32(s + 4);  // host order, little-endian in the record
        e[16] = static_cast<uint8_t>(a >> 24);
        e[17] = static_cast<uint8_t>(a >> 16);
        e[18] = static_cast<uint8_t>(a >> 8);
        e[19] = static_cast<uint8_t>(a);
        std::memcpy(e + 20, s + 8, 2);   // port
        std::memcpy(e + 22, s + 10, 4);  // last word
    }
    return true;
}

void packbase::writeendpoints(const std::vector<word_endpoint>& v) {
    std::vector<uint8_t> bytes(v.size() * word_endpoint::size, 0);
    for (size_t i = 0; i < v.size(); ++i) {
        uint8_t* e = bytes.data() + i * word_endpoint::size;
        for (int k = 0; k < 4; ++k) {
            e[k] = static_cast<uint8_t>(v[i].word >> (8 * k));
            e[4 + k] = static_cast<uint8_t>(v[i].addr >> (8 * k));
        }
        e[8] = static_cast<uint8_t>(v[i].port);
        e[9] = static_cast<uint8_t>(v[i].port >> 8);
    }
    writerecords(bytes.empty() ? nullptr : bytes.data(), word_endpoint::size, static_cast<uint32_t>(v.size()));
}

bool packbase::readendpoints(std::vector<word_endpoint>& v) {
    v.clear();
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    if (!readrecords(word_endpoint::size, bytes, count)) return false;
    v.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + size_t(i) * word_endpoint::size;
        v[i].word = rd32(e);
        v[i].addr = rd32(e + 4);
        v[i].port = static_cast<uint16_t>(e[8] | (e[9] << 8));
    }
    return true;
}

}  // namespace msgpack_base
