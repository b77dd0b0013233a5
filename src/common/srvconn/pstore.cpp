#include "srvconn/pstore.h"

#include <algorithm>
#include <cstring>

#include "diag/debug.h"
#include "diag/uexception.h"
#include "files/filemem.h"
#include "server/msgpack_c.h"

namespace {

constexpr uint8_t err_misc = 0, err_none = 1, err_invalid = 3, err_cmd_fail = 4, err_corrupt = 19, err_notavailable = 28,
                  err_again = 35, err_mismatch = 38;

debug* dbg() { return debug::current(); }

const uint8_t zero_hash[hashcode::size] = {};

bool accepted(const message& r) { return !r.isnull() && r.error() == err_none && (r.flags() & msgflag::E) == 0; }

[[noreturn]] void fail(const message& r) { throw server_exception(r.isnull() ? uint32_t(err_misc) : uint32_t(r.error())); }

// The reply's data as one 71-byte valid record.
tpersistentinfo inforecord(message& r) {
    const fileref& d = r.data();
    const uint32_t n = d.size();
    if (n != tpersistentinfo::size) {
        debug::log(dbg(), "msgpack_base::packbase::dataarg unpacking wrong data size %d != %d msg=%s", static_cast<int>(n),
                   static_cast<int>(tpersistentinfo::size), r.image().c_str());
        throw server_exception(err_invalid);
    }
    fileref whole;
    whole.newmem_copyof(d);
    tpersistentinfo info;
    if (whole.getconstbuf() == nullptr || !info.fromdata(whole.getconstbuf(), tpersistentinfo::size)) {
        debug::log(dbg(), "clientpersistent: information record refused msg=%s", r.image().c_str());
        throw server_exception(err_invalid);
    }
    return info;
}

hashcode replyhash(message& r) {
    hashcode h;
    msgpack_c::reply_hash(r, h);
    return h;
}

fileref copyof(const fileref& data) {
    fileref f;
    if (!data.isnull()) f.newmem_copyof(data);
    return f;
}

}  // namespace

// ---- persistentobj ----

message persistentobj::request(int32_t command) const {
    message m(command);
    m.clearflags(msgflag::R);
    std::memcpy(m.args(), hash_.data(), hashcode::size);
    return m;
}

message persistentobj::send(message& req, bool again_ok) const {
    if (conn_.get() == nullptr) debug::internal_error(dbg(), "conn_ != 0");
    if (conn_.get() == nullptr) throw server_exception(err_misc);
    message reply;
    conn_->call(reply, req, hash_.data(), 0);
    if (accepted(reply)) return reply;
    if (again_ok && !reply.isnull() && reply.error() == err_again) return reply;
    fail(reply);
}

tpersistentinfo persistentobj::getinfo() const {
    message req = request(pstorecmd::getinfo);
    message r = send(req);
    return inforecord(r);
}

tpersistentinfo persistentobj::notify(uint16_t value) const {
    message req = request(pstorecmd::notify);
    req.header().setarg32(24, value);
    message r = send(req);
    return inforecord(r);
}

// ---- persistentatomic ----

uint64_t persistentatomic::size() const { return getinfo().objsize(); }

void persistentatomic::read(fileref& out, uint64_t length) const {
    // The length travels in 32 bits and the answer must fit one message.
    if (length >= (uint64_t(1) << 31) || length > message::maxmessagedatasize()) {
        debug::error(dbg(), "persistentatomic::read %llu bytes do not fit one reply (max %u)", static_cast<unsigned long long>(length),
                     message::maxmessagedatasize());
        throw server_exception(err_invalid);
    }
    message req = request(pstorecmd::readatomic);
    req.header().word0 = static_cast<uint32_t>(length);
    req.header().setarg64(20, 0);
    message r = send(req);
    if (r.data().size() != length) {
        debug::error(dbg(), "persistentatomic::read asked %llu bytes, reply holds %u", static_cast<unsigned long long>(length),
                     r.data().size());
        throw server_exception(err_corrupt);
    }
    out = r.data();
}

void persistentatomic::write(const fileref& data, uint64_t offset) const {
    message req = request(pstorecmd::writeatomic);
    req.header().setarg64(20, offset);
    req.data() = copyof(data);
    send(req);
}

uint64_t persistentatomic::append(const fileref& data) const {
    const uint64_t total = data.size();
    const uint64_t most = message::maxmessagedatasize();
    uint64_t result = 0;
    message req = request(pstorecmd::appendatomic);
    fileref whole;
    if (total != 0) whole.newmem_copyof(data);
    for (uint64_t off = 0; off < total;) {
        const uint64_t end = std::min(off + most, total);
        if (off > 0)
            debug::log(dbg(), "persistentatomic::append Appending from offset %d to offset %d of %d", static_cast<int>(off),
                       static_cast<int>(end), static_cast<int>(total));
        if (end <= off) {
            debug::warning(dbg(), "persistentatomic::append slicesize<=0, slicesize:%d, startoffset:%d endoffset:%d",
                           static_cast<int>(end - off), static_cast<int>(off), static_cast<int>(end));
            throw server_exception(err_cmd_fail);
        }
        fileref slice;
        slice.newmem_copy(whole.getconstbuf() + off, static_cast<uint32_t>(end - off));
        req.data() = slice;
        message r = send(req);
        result = r.header().arg64(20);
        off = end;
    }
    return result;
}

void persistentatomic::truncate(uint64_t size) const {
    message req = request(pstorecmd::truncateatomic);
    req.header().setarg64(20, size);
    send(req);
}

void persistentatomic::replace(const fileref& data) const {
    message req = request(pstorecmd::replaceatomic);
    req.data() = copyof(data);
    send(req);
}

// ---- persistentmap ----

void persistentmap::lookup(const tpersistentkey& key, tpersistentvalue& value) const {
    message req = request(pstorecmd::lookupmap);
    req.data() = key.pack();
    message r = send(req);
    tpersistentvalue v;
    if (!msgpack_c::reply_datum(r, v)) throw server_exception(err_corrupt);
    value = v;
}

bool persistentmap::lookup(const tpersistentkey& key, tpersistentvalue& value, bool& found) const {
    found = false;
    try {
        lookup(key, value);
        found = true;
    } catch (const server_exception&) {
    }
    return found;
}

void persistentmap::insert(const tpersistentpair& entry, tpersistentvalue& value, uint16_t option) const {
    message req = request(pstorecmd::insertmap);
    req.header().setarg32(20, option);
    req.data() = entry.pack();
    message r = send(req);
    tpersistentvalue v;
    if (!msgpack_c::reply_datum(r, v)) throw server_exception(err_corrupt);
    value = v;
}

void persistentmap::erase(const tpersistentkey& key) const {
    message req = request(pstorecmd::erasemap);
    req.data() = key.pack();
    send(req);
}

void persistentmap::clear() const {
    message req = request(pstorecmd::clearmap);
    send(req);
}

void persistentmap::fill(const std::vector<tpersistentpair>& entries) const {
    message req = request(pstorecmd::fillmap);
    req.data() = pack_pairlist(entries);
    send(req);
}

bool persistentmap::read(uint32_t& cursor, const std::vector<tpersistentkey>& keys, std::vector<tpersistentpair>& entries) const {
    message req = request(pstorecmd::readmap);
    req.header().setarg32(20, 0);
    req.header().setarg32(24, cursor);
    req.data() = pack_keylist(keys);
    message r = send(req, true);
    uint32_t next = 0;
    std::vector<tpersistentpair> got;
    if (!msgpack_c::reply_w52_pairs(r, next, got)) throw server_exception(err_corrupt);
    cursor = next;
    entries = std::move(got);
    return r.error() == err_again;
}

// ---- stores ----

persistentstore::persistentstore(const persistentobj::connectionp& c) : conn_(c) {
    if (conn_.get() == nullptr) debug::internal_error(dbg(), "conn_ != 0");
}

clientpersistent::clientpersistent(sock* socket)
    : persistentstore(persistentobj::connectionp(socket == nullptr ? nullptr : new clientpersistentconnection(socket))) {
    if (socket == nullptr) debug::internal_error(dbg(), "socket != 0");
}

message clientpersistent::store_request(int32_t command) const {
    message m(command);
    m.clearflags(msgflag::R);
    return m;
}

hashcode clientpersistent::created(message& req) const {
    if (conn_.get() == nullptr) throw server_exception(err_misc);
    message r;
    conn_->call(r, req, zero_hash, 0);
    if (!accepted(r)) fail(r);
    return replyhash(r);
}

persistentmap clientpersistent::root() const {
    message req = store_request(pstorecmd::getroot);
    return persistentmap(conn_, created(req));
}
persistentatomic clientpersistent::createatomic() const {
    message req = store_request(pstorecmd::createatomic);
    return persistentatomic(conn_, created(req));
}
persistentmap clientpersistent::createmap() const {
    message req = store_request(pstorecmd::createmap);
    return persistentmap(conn_, created(req));
}

tpersistentinfo clientpersistent::getinfo(const thashreference& ref) const {
    if (ref.kind() != thashreference::persistent) throw server_exception(err_mismatch);
    return persistentobj(conn_, ref.hash()).getinfo();
}
persistentatomic clientpersistent::openatomic(const thashreference& ref) const {
    if (getinfo(ref).type() != tpersistentinfo::atomic) throw server_exception(err_mismatch);
    return persistentatomic(conn_, ref.hash());
}
persistentmap clientpersistent::openmap(const thashreference& ref) const {
    if (getinfo(ref).type() != tpersistentinfo::map) throw server_exception(err_mismatch);
    return persistentmap(conn_, ref.hash());
}

void clientpersistent::walk(const ustring& path, walkend what, tpersistentinfo* info, persistentatomic* atomic,
                            persistentmap* map) const {
    // The parts between slashes; a leading slash gives no part, doubled slashes empty ones.
    std::vector<ustring> parts;
    const std::string text(path.c_str());
    if (!text.empty()) {
        size_t from = text[0] == '/' ? 1 : 0;
        for (;;) {
            const size_t slash = text.find('/', from);
            parts.emplace_back(text.substr(from, slash == std::string::npos ? std::string::npos : slash - from).c_str());
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
    }
    persistentmap current = root();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].bytelength() == 0) continue;
        tpersistentkey key(parts[i]);
        if (what != walkend::info) {
            tpersistentdata typed;
            if (typed.parse(parts[i])) key = tpersistentkey(typed);
        }
        tpersistentvalue value;
        current.lookup(key, value);
        thashreference ref;
        if (!value.ishash() || !value.get(ref)) throw server_exception(err_mismatch);
        if (what != walkend::info && ref.kind() != thashreference::persistent) throw server_exception(err_mismatch);
        if (i + 1 == parts.size()) {
            if (what == walkend::info) *info = getinfo(ref);
            if (what == walkend::atomic) *atomic = openatomic(ref);
            if (what == walkend::map) *map = openmap(ref);
            return;
        }
        current = openmap(ref);
    }
    if (what == walkend::atomic) throw server_exception(err_mismatch);
    if (what == walkend::info) *info = current.getinfo();
    if (what == walkend::map) *map = current;
}

tpersistentinfo clientpersistent::getinfo(const ustring& path) const {
    tpersistentinfo info;
    walk(path, walkend::info, &info, nullptr, nullptr);
    return info;
}
persistentatomic clientpersistent::openatomic(const ustring& path) const {
    persistentatomic a;
    walk(path, walkend::atomic, nullptr, &a, nullptr);
    return a;
}
persistentmap clientpersistent::openmap(const ustring& path) const {
    persistentmap m;
    walk(path, walkend::map, nullptr, nullptr, &m);
    return m;
}

// ---- connections ----

clientpersistentconnection::clientpersistentconnection(sock* s) : s_(s) {
    if (s_ == nullptr) debug::internal_error(dbg(), "socket != 0");
}

message& clientpersistentconnection::call(message& response, message& request, const uint8_t*, int32_t) {
    if (s_ == nullptr || !s_->send(request, 0)) throw server_exception(err_notavailable);
    response = s_->recv(0);
    return response;
}

message& clientPersistentSyncConnection::call(message& response, message& request, const uint8_t*, int32_t) {
    response = call_ == nullptr ? message() : call_->sendcall(request, 0);
    return response;
}

bool readpersistentpath(sendcallbase* call, const ustring& path, fileref& out) {
    if (call == nullptr) return false;
    try {
        clientpersistent store(persistentobj::connectionp(new clientPersistentSyncConnection(call)));
        if (store.getinfo(path).type() != tpersistentinfo::atomic) return false;
        const persistentatomic a = store.openatomic(path);
        fileref buf;
        a.read(buf, a.size());
        out = buf;
        return true;
    } catch (const server_exception&) {
        return false;
    }
}
