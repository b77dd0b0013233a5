#include "peer_services.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace serverpeer {

namespace {

constexpr uint8_t err_none = 1, err_invalid = 3, err_auth = 5, err_duplicate = 6, err_retry = 10, err_not_present = 18,
                  err_again = 35, err_mismatch = 38;

// Header offsets of the argument area.
constexpr size_t args_at = 12;

hash20 hash_at(const frame& f) {
    hash20 h{};
    std::memcpy(h.data(), &f.header[args_at], 20);
    return h;
}
void put_hash(frame& f, const hash20& h) { std::memcpy(&f.header[args_at], h.data(), 20); }

std::optional<outgoing> answer(const frame& req, uint8_t error, bytes data = {}) {
    if (req.flags() & flag_noreply) return std::nullopt;
    return outgoing(reply_to(req, error, std::move(data)));
}

std::string text_at(const bytes& d, size_t off, size_t max) {
    std::string s;
    for (size_t i = off; i < d.size() && i < off + max && d[i] != 0; ++i) s += static_cast<char>(d[i]);
    return s;
}

// "/a//b/" -> "a/b".
std::string normalise(const std::string& path) {
    std::string out, part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!part.empty()) {
                if (!out.empty()) out += '/';
                out += part;
            }
            part.clear();
        } else {
            part += path[i];
        }
    }
    return out;
}

std::string parent_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
std::string last_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

hash20 sha1_of(const uint8_t* p, size_t n) {
    hash20 h{};
    SHA1(p, n, h.data());
    return h;
}

namespace datum {
bytes pack(uint8_t kind, const bytes& value) {
    bytes out(5 + value.size());
    put32(out.data(), static_cast<uint32_t>(value.size()));
    out[4] = kind;
    std::copy(value.begin(), value.end(), out.begin() + 5);
    return out;
}
bytes of_string(const std::string& s) { return pack(string, bytes(s.begin(), s.end())); }
bytes of_uint(uint32_t v) {
    bytes b(4);
    put32(b.data(), v);
    return pack(uint32, b);
}
bytes of_ref(uint8_t refkind, const hash20& h) {
    bytes b(21);
    b[0] = refkind;
    std::copy(h.begin(), h.end(), b.begin() + 1);
    return pack(hash, b);
}
size_t size_at(const uint8_t* p, size_t n) {
    if (n < 5) return 0;
    const uint64_t len = get32(p);
    return len + 5 <= n ? static_cast<size_t>(len + 5) : 0;
}
}  // namespace datum

// ---- SYSLOG ------------------------------------------------------------------------------------

syslog_service::~syslog_service() { peer_.stop(); }

syslog_service::syslog_service(server_peer& peer) : peer_(peer) {
    peer.on_command(238, [this](const frame& req, session&) -> std::optional<outgoing> {
        faults f;
        {
            std::lock_guard lk(m_);
            entries_.emplace_back(req.data.begin(), req.data.end());
            f = f_;
        }
        if (f.silent) return std::nullopt;
        return answer(req, f.answer);
    });
}

std::vector<std::string> syslog_service::entries() const {
    std::lock_guard lk(m_);
    return entries_;
}
void syslog_service::set_faults(const faults& f) {
    std::lock_guard lk(m_);
    f_ = f;
}

// ---- persistent store ----------------------------------------------------------------------------

store_service::~store_service() { peer_.stop(); }

store_service::store_service(server_peer& peer, uint32_t blocksize) : peer_(peer), blocksize_(blocksize) {
    root_ = create_map();
    for (uint16_t c : {159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 419})
        peer.on_command(c, [this](const frame& req, session&) { return handle(req); });
}

hash20 store_service::fresh_hash() {
    const std::string seed = "peer-object-" + std::to_string(++counter_);
    return sha1_of(seed);
}

hash20 store_service::create_atomic(const bytes& content) {
    std::lock_guard lk(m_);
    const hash20 h = fresh_hash();
    objects_[h] = object{0, content, {}};
    return h;
}
hash20 store_service::create_map() {
    std::lock_guard lk(m_);
    const hash20 h = fresh_hash();
    objects_[h] = object{1, {}, {}};
    return h;
}
void store_service::put(const hash20& map, const bytes& key, const bytes& value) {
    std::lock_guard lk(m_);
    auto& entries = objects_[map].map;
    for (auto& e : entries)
        if (e.first == key) {
            e.second = value;
            return;
        }
    entries.emplace_back(key, value);
}
bytes store_service::content(const hash20& atomic) const {
    std::lock_guard lk(m_);
    auto it = objects_.find(atomic);
    return it == objects_.end() ? bytes() : it->second.content;
}
size_t store_service::entries(const hash20& map) const {
    std::lock_guard lk(m_);
    auto it = objects_.find(map);
    return it == objects_.end() ? 0 : it->second.map.size();
}
void store_service::set_faults(const faults& f) {
    std::lock_guard lk(m_);
    f_ = f;
}

bytes store_service::info_of(const hash20& h, const object& o) const {
    bytes r(71, 0);
    put32(&r[0], 0xC33CA55Au);
    std::copy(h.begin(), h.end(), r.begin() + 4);
    r[24] = o.type;
    const uint64_t size = o.type == 0 ? o.content.size() : o.map.size();
    put32(&r[25], blocksize_);
    put64(&r[53], size);
    put64(&r[61], o.type == 0 ? (size + blocksize_ - 1) / blocksize_ : 1);
    if (f_.info_size_delta > 0) r.resize(r.size() + static_cast<size_t>(f_.info_size_delta), 0);
    if (f_.info_size_delta < 0) r.resize(r.size() - std::min(r.size(), static_cast<size_t>(-f_.info_size_delta)));
    return r;
}

std::optional<outgoing> store_service::handle(const frame& req) {
    std::lock_guard lk(m_);
    const uint16_t cmd = req.command();
    if (f_.silent.count(cmd) != 0) return std::nullopt;
    if (f_.error_all) return answer(req, *f_.error_all);
    const hash20 h = hash_at(req);
    auto made = [&](uint8_t type) {
        const hash20 n = fresh_hash();
        objects_[n] = object{type, {}, {}};
        frame r = reply_to(req, err_none, {});
        put_hash(r, n);
        return std::optional<outgoing>(outgoing(std::move(r)));
    };
    if (cmd == 171) {
        frame r = reply_to(req, err_none, {});
        put_hash(r, root_);
        return outgoing(std::move(r));
    }
    if (cmd == 159) return made(0);
    if (cmd == 164) return made(1);
    auto it = objects_.find(h);
    if (it == objects_.end()) return answer(req, err_not_present);
    object& o = it->second;
    const bool atomic_cmd = cmd == 160 || cmd == 161 || cmd == 162 || cmd == 163 || cmd == 419;
    const bool map_cmd = cmd >= 165 && cmd <= 170;
    if ((atomic_cmd && o.type != 0) || (map_cmd && o.type != 1)) return answer(req, err_mismatch);
    switch (cmd) {
    case 172:
    case 173: return answer(req, err_none, info_of(h, o));
    case 160: {
        // Always from offset 0; word0 the length asked.
        size_t n = std::min<size_t>(req.word0(), o.content.size());
        if (f_.read_length_delta > 0) n += static_cast<size_t>(f_.read_length_delta);
        if (f_.read_length_delta < 0) n -= std::min(n, static_cast<size_t>(-f_.read_length_delta));
        bytes out(n, 0);
        std::copy_n(o.content.begin(), std::min(n, o.content.size()), out.begin());
        return answer(req, err_none, std::move(out));
    }
    case 161: {
        const uint64_t off = get64(&req.header[32]);
        if (off + req.data.size() > o.content.size()) o.content.resize(off + req.data.size(), 0);
        std::copy(req.data.begin(), req.data.end(), o.content.begin() + static_cast<ptrdiff_t>(off));
        return answer(req, err_none);
    }
    case 162: {
        o.content.insert(o.content.end(), req.data.begin(), req.data.end());
        frame r = reply_to(req, err_none, {});
        put64(&r.header[32], o.content.size());
        return outgoing(std::move(r));
    }
    case 163: o.content.resize(get64(&req.header[32]), 0); return answer(req, err_none);
    case 419: o.content = req.data; return answer(req, err_none);
    case 165: {
        const size_t n = datum::size_at(req.data.data(), req.data.size());
        const bytes key(req.data.begin(), req.data.begin() + static_cast<ptrdiff_t>(n));
        for (auto& e : o.map)
            if (n != 0 && e.first == key) return answer(req, err_none, e.second);
        return answer(req, err_not_present);
    }
    case 166: {
        const size_t kn = datum::size_at(req.data.data(), req.data.size());
        const size_t vn = kn == 0 ? 0 : datum::size_at(req.data.data() + kn, req.data.size() - kn);
        if (vn == 0) return answer(req, err_invalid);
        bytes key(req.data.begin(), req.data.begin() + static_cast<ptrdiff_t>(kn));
        bytes value(req.data.begin() + static_cast<ptrdiff_t>(kn), req.data.begin() + static_cast<ptrdiff_t>(kn + vn));
        bool found = false;
        for (auto& e : o.map)
            if (e.first == key) {
                e.second = value;
                found = true;
            }
        if (!found) o.map.emplace_back(key, value);
        return answer(req, err_none, value);
    }
    case 167: {
        const size_t n = datum::size_at(req.data.data(), req.data.size());
        const bytes key(req.data.begin(), req.data.begin() + static_cast<ptrdiff_t>(n));
        const size_t before = o.map.size();
        o.map.erase(std::remove_if(o.map.begin(), o.map.end(), [&](auto& e) { return e.first == key; }), o.map.end());
        return answer(req, before == o.map.size() ? err_not_present : err_none);
    }
    case 168: o.map.clear(); return answer(req, err_none);
    case 169: {
        if (req.data.size() < 4) return answer(req, err_invalid);
        size_t at = 4;
        for (uint32_t i = 0, n = get32(req.data.data()); i < n; ++i) {
            const size_t kn = datum::size_at(req.data.data() + at, req.data.size() - at);
            const size_t vn = kn == 0 ? 0 : datum::size_at(req.data.data() + at + kn, req.data.size() - at - kn);
            if (vn == 0) return answer(req, err_invalid);
            o.map.emplace_back(bytes(req.data.begin() + at, req.data.begin() + at + kn),
                               bytes(req.data.begin() + at + kn, req.data.begin() + at + kn + vn));
            at += kn + vn;
        }
        return answer(req, err_none);
    }
    case 170: {
        // Header bytes 36-39: the cursor; a page of entries from it, AGAIN while more remain.
        const size_t cursor = req.word(9);
        const size_t page = f_.map_page == 0 ? o.map.size() : f_.map_page;
        const size_t end = std::min(o.map.size(), cursor + page);
        bytes out(4, 0);
        uint32_t count = 0;
        for (size_t i = cursor; i < end; ++i, ++count) {
            out.insert(out.end(), o.map[i].first.begin(), o.map[i].first.end());
            out.insert(out.end(), o.map[i].second.begin(), o.map[i].second.end());
        }
        put32(out.data(), count);
        frame r = reply_to(req, end < o.map.size() ? err_again : err_none, std::move(out));
        r.set_word(9, static_cast<uint32_t>(end));
        return outgoing(std::move(r));
    }
    default: return answer(req, err_invalid);
    }
}

// ---- REQUESTLOCK ---------------------------------------------------------------------------------

lock_service::~lock_service() { peer_.stop(); }

lock_service::lock_service(server_peer& peer) : peer_(peer) {
    peer.on_command(454, [this](const frame& req, session& s) -> std::optional<outgoing> {
        std::lock_guard lk(m_);
        ++requests_;
        if (f_.silent_rounds.count(requests_) != 0) return std::nullopt;
        const hash20 h = hash_at(req);
        auto it = locks_.find(h);
        if (req.kind() == 0) {
            if (it == locks_.end() || it->second.connection != s.id) return answer(req, err_not_present);
            locks_.erase(it);
            return answer(req, err_none);
        }
        if (f_.refuse) return answer(req, *f_.refuse);
        if (it != locks_.end() && it->second.connection != s.id) {
            const holder& w = it->second;
            const std::string xml = "<lock client-id=\"" + w.client_id + "\" client-addr=\"" + w.client_addr +
                                    "\" session-id=\"" + w.session_id + "\"/>";
            return answer(req, f_.busy_code, bytes(xml.begin(), xml.end()));
        }
        holder me;
        me.connection = s.id;
        me.client_id = "client-" + std::to_string(s.id);
        me.client_addr = "127.0.0.1";
        me.session_id = std::to_string(s.id);
        locks_[h] = me;
        return answer(req, err_none);
    });
}

void lock_service::hold(const hash20& h, const holder& who) {
    std::lock_guard lk(m_);
    locks_[h] = who;
}
void lock_service::release(const hash20& h) {
    std::lock_guard lk(m_);
    locks_.erase(h);
}
bool lock_service::held(const hash20& h) const {
    std::lock_guard lk(m_);
    return locks_.count(h) != 0;
}
void lock_service::set_faults(const faults& f) {
    std::lock_guard lk(m_);
    f_ = f;
}

// ---- account manager ---------------------------------------------------------------------------

namespace {
constexpr uint16_t acct_cmds[] = {43, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 57, 58, 59, 60, 61, 110, 134, 135, 207, 210};
constexpr size_t hdr = 140;
}  // namespace

account_service::account_service(server_peer& peer) : account_service(peer, options()) {}
account_service::~account_service() { peer_.stop(); }

account_service::account_service(server_peer& peer, options o) : peer_(peer), o_(o) {
    blocks_[""] = block{"", ""};
    ids_[hash20{}] = "";
    for (uint16_t c : acct_cmds) peer.on_command(c, [this](const frame& req, session&) { return handle(req); });
}

std::array<uint8_t, 64> account_service::number_key(uint64_t v) {
    std::array<uint8_t, 64> k{};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%#63llx", static_cast<unsigned long long>(v));
    std::memcpy(k.data(), buf, std::min<size_t>(63, std::strlen(buf)));
    return k;
}

hash20 account_service::id_of(const std::string& path) const {
    if (path.empty()) return hash20{};
    return sha1_of("block:" + path);
}

hash20 account_service::add_block_locked(const std::string& raw) {
    const std::string p = normalise(raw);
    if (p.empty()) return hash20{};
    if (blocks_.count(p) == 0) {
        add_block_locked(parent_of(p));
        blocks_[p] = block{last_of(p), parent_of(p)};
        ids_[id_of(p)] = p;
    }
    return id_of(p);
}

void account_service::add_account(const std::string& user, const std::string& password) {
    std::lock_guard lk(m_);
    accounts_[user] = password;
}
hash20 account_service::add_block(const std::string& path) {
    std::lock_guard lk(m_);
    return add_block_locked(path);
}
std::optional<hash20> account_service::find(const std::string& path) const {
    std::lock_guard lk(m_);
    const std::string p = normalise(path);
    if (blocks_.count(p) == 0) return std::nullopt;
    return id_of(p);
}
void account_service::add_record(const std::string& path, uint16_t code, const bytes& record, const std::array<uint8_t, 64>& key,
                                 uint32_t type, uint32_t version) {
    std::lock_guard lk(m_);
    list& l = lists_[{normalise(path), code}];
    if (l.recsize == 0) {
        l.recsize = static_cast<uint32_t>(record.size());
        l.type = type;
        l.version = version;
    }
    listrec r{key, record};
    r.rec.resize(l.recsize, 0);
    auto at = std::upper_bound(l.recs.begin(), l.recs.end(), r, [](const listrec& a, const listrec& b) { return a.key < b.key; });
    l.recs.insert(at, r);
}
std::vector<std::string> account_service::paths() const {
    std::lock_guard lk(m_);
    std::vector<std::string> out;
    for (auto& [p, b] : blocks_) out.push_back("/" + p);
    return out;
}
size_t account_service::records(const std::string& path, uint16_t code) const {
    std::lock_guard lk(m_);
    auto it = lists_.find({normalise(path), code});
    return it == lists_.end() ? 0 : it->second.recs.size();
}
void account_service::set_faults(const faults& f) {
    std::lock_guard lk(m_);
    f_ = f;
}

// The start block's path joined with the text at the path offset.
std::string account_service::path_of(const frame& req) const {
    const bytes& d = req.data;
    std::string base;
    auto it = ids_.find(hash_at(req));
    if (it != ids_.end()) base = it->second;
    if (d.size() < hdr) return base;
    const uint32_t off = get32(&d[120]);
    const std::string text = off < d.size() ? text_at(d, off, d.size() - off) : std::string();
    return normalise(base + "/" + text);
}

frame account_service::reply(const frame& req, uint8_t error, bytes data) const {
    if (data.size() < hdr) data.resize(hdr, 0);
    put32(&data[0], f_.reply_version);
    put32(&data[4], 2);
    if (f_.reply_size_delta < 0) data.resize(data.size() - std::min(data.size(), static_cast<size_t>(-f_.reply_size_delta)));
    if (f_.reply_size_delta > 0) data.resize(data.size() + static_cast<size_t>(f_.reply_size_delta), 0);
    return reply_to(req, error, std::move(data));
}

std::optional<outgoing> account_service::handle(const frame& req) {
    std::lock_guard lk(m_);
    const bytes& d = req.data;
    uint16_t cmd = req.command();
    if ((cmd == 47 || cmd == 135) && d.size() >= hdr) cmd = static_cast<uint16_t>(get32(&d[124]));
    if (f_.silent.count(cmd) != 0) return std::nullopt;
    if (cmd != 43 && d.size() < hdr) return outgoing(reply(req, err_invalid, {}));
    const std::string path = path_of(req);
    auto head = [&]() { return bytes(d.begin(), d.begin() + static_cast<ptrdiff_t>(std::min(d.size(), hdr))); };
    switch (cmd) {
    case 43: return outgoing(reply(req, ids_.count(hash_at(req)) != 0 ? err_none : err_not_present, {}));
    case 44: {
        const std::string user = text_at(d, 8, 32);
        const uint32_t credkind = get32(&d[48]);
        auto acc = accounts_.find(user);
        bool ok = acc != accounts_.end() && blocks_.count(path) != 0;
        if (ok && credkind == 1) ok = text_at(d, 52, 32) == acc->second;
        if (ok && credkind == 2) {
            uint8_t padded[20] = {};
            std::memcpy(padded, acc->second.data(), std::min<size_t>(20, acc->second.size()));
            const hash20 want = sha1_of(padded, 20);
            ok = std::equal(want.begin(), want.end(), d.begin() + 52);
        }
        if (credkind == 0) ok = false;
        if (!ok) return outgoing(reply(req, err_auth, {}));
        bytes out = head();
        out.resize(144, 0);
        put32(&out[44], o_.privlevel);
        put32(&out[140], o_.login_word);
        frame r = reply(req, err_none, out);
        put_hash(r, id_of(path));
        return outgoing(std::move(r));
    }
    case 45: {
        // The root has no id to hand out.
        if (path.empty() || blocks_.count(path) == 0) return outgoing(reply(req, err_not_present, {}));
        frame r = reply(req, err_none, head());
        put_hash(r, id_of(path));
        return outgoing(std::move(r));
    }
    case 210: {
        auto it = ids_.find(hash_at(req));
        if (it == ids_.end()) return outgoing(reply(req, err_not_present, {}));
        const std::string& p = it->second;
        bytes out = head();
        out.resize(224, 0);
        const std::string name = p.empty() ? std::string() : blocks_.at(p).name;
        std::memcpy(&out[140], name.data(), std::min<size_t>(63, name.size()));
        hash20 parent = p.empty() ? hash20{} : id_of(blocks_.at(p).parent);
        if (f_.loop_parents) {
            // The parent is a block below: the first child found, else the block itself's id of
            // a made-up name, so the walk never reaches the root.
            for (auto& [q, b] : blocks_)
                if (!q.empty() && b.parent == p) {
                    parent = id_of(q);
                    break;
                }
        }
        std::memcpy(&out[204], parent.data(), 20);
        return outgoing(reply(req, err_none, out));
    }
    case 46:
    case 48: {
        // A new block is named at 332; an account (INIT) by its owner's user name at 396.
        const std::string name = cmd == 48 ? text_at(d, 396, 32) : text_at(d, 332, 63);
        const std::string child = normalise(path + "/" + name);
        if (name.empty() || blocks_.count(child) != 0) return outgoing(reply(req, err_duplicate, {}));
        frame r = reply(req, err_none, head());
        put_hash(r, add_block_locked(child));
        return outgoing(std::move(r));
    }
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 207: return listpage(req, cmd, path);
    case 59: {
        // Operation 1 adds the record at 140 with its list image's header at 256.
        if (get32(&d[136]) == 1 && d.size() >= 256) {
            list& l = lists_[{path, 53}];
            if (l.recsize == 0) {
                l.recsize = 116;
                l.type = 2;
                l.version = 3;
            }
            bytes rec(d.begin() + 140, d.begin() + 256);
            l.recs.push_back(listrec{number_key(l.recs.size() + 1), rec});
        }
        return outgoing(reply(req, err_none, head()));
    }
    case 134: {
        // Destination text after the fixed body; the block moves under its new name.
        if (d.size() < 672) return outgoing(reply(req, err_invalid, {}));
        const std::string oldname = text_at(d, 256, 64);
        const uint32_t destsz = get32(&d[664]);
        if (uint64_t(672) + destsz > d.size()) return outgoing(reply(req, err_invalid, {}));
        const std::string dest = normalise(text_at(d, 672, destsz));
        const std::string newname = text_at(d, 364, 64);
        const std::string from = normalise(path + "/" + oldname);
        if (blocks_.count(from) == 0) return outgoing(reply(req, err_not_present, {}));
        blocks_.erase(from);
        ids_.erase(id_of(from));
        add_block_locked(dest + "/" + newname);
        return outgoing(reply(req, err_none, head()));
    }
    default: return outgoing(reply(req, err_none, head()));
    }
}

std::optional<outgoing> account_service::listpage(const frame& req, uint16_t code, const std::string& path) {
    const bytes& d = req.data;
    if (d.size() < 276) return outgoing(reply(req, err_invalid, {}));
    if (code == 53 && f_.retry_backup_list > 0) {
        --f_.retry_backup_list;
        return outgoing(reply(req, err_retry, {}));
    }
    std::array<uint8_t, 64> start{}, stop{};
    std::memcpy(start.data(), &d[140], 64);
    std::memcpy(stop.data(), &d[204], 64);
    if (stop == std::array<uint8_t, 64>{}) stop.fill(0xFF);  // a zero stop key: to the end
    const uint32_t maxrec = get32(&d[268]);
    const uint32_t flags = get32(&d[272]);
    const bool descending = (flags & 0x2) != 0;
    list none;
    auto it = lists_.find({path, code});
    const list& l = it == lists_.end() ? none : it->second;
    const uint32_t recsize = l.recsize == 0 ? 12 : l.recsize;
    std::vector<const listrec*> pick;
    const uint32_t limit = std::min<uint32_t>(o_.page, maxrec == 0 ? o_.page : maxrec);
    // Records are kept sorted by key: find the edge, then walk.
    auto bykey = [](const listrec& r, const std::array<uint8_t, 64>& k) { return r.key < k; };
    if (!descending) {
        for (auto r = std::lower_bound(l.recs.begin(), l.recs.end(), start, bykey); r != l.recs.end() && r->key <= stop && pick.size() < limit;
             ++r)
            pick.push_back(&*r);
    } else {
        auto end = std::upper_bound(l.recs.begin(), l.recs.end(), stop, [](const std::array<uint8_t, 64>& k, const listrec& r) { return k < r.key; });
        for (auto r = std::make_reverse_iterator(end); r != l.recs.rend() && r->key >= start && pick.size() < limit; ++r) pick.push_back(&*r);
    }
    // The reply range: ascending, the stop key becomes the last key delivered (the whole range
    // when the page ends it); descending, the start key the last one delivered.
    std::array<uint8_t, 64> rstart = start, rstop = stop;
    const bool full = pick.size() == limit;
    if (full && !pick.empty()) (descending ? rstart : rstop) = pick.back()->key;
    if (f_.stuck_pages) {
        // A page that does not move the key on: the delivered edge one below the request's.
        if (!descending) {
            rstop = start;
            for (int i = 62; i >= 0; --i)
                if (rstop[static_cast<size_t>(i)]-- != 0) break;
        } else {
            rstart = stop;
            for (int i = 62; i >= 0; --i)
                if (++rstart[static_cast<size_t>(i)] != 0) break;
        }
    }
    const uint32_t slots = std::max<uint32_t>(1, static_cast<uint32_t>(pick.size()));
    bytes out(276 + 64 + size_t(slots) * recsize, 0);
    std::memcpy(&out[0], d.data(), hdr);
    std::memcpy(&out[140], rstart.data(), 64);
    std::memcpy(&out[204], rstop.data(), 64);
    put32(&out[268], maxrec);
    put32(&out[272], flags);
    uint8_t* img = &out[276];
    put32(img + 0, 0xA1B2C3D4u);
    put32(img + 4, l.version == 0 ? 2 : l.version);
    put32(img + 8, 64);
    put32(img + 12, recsize);
    put32(img + 16, slots);
    put32(img + 20, static_cast<uint32_t>(pick.size()));
    put32(img + 24, l.type == 0 ? 4 : l.type);
    for (size_t i = 0; i < pick.size(); ++i) std::memcpy(img + 64 + i * recsize, pick[i]->rec.data(), recsize);
    return outgoing(reply(req, err_none, out));
}

}  // namespace serverpeer
