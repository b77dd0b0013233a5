#include "peer_topology.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace serverpeer {

namespace {

constexpr uint16_t cmd_getdispatcherlist = 115;
constexpr uint16_t cmd_kmoping = 216;
constexpr uint16_t cmd_requestconnection = 287;
constexpr uint16_t cmd_openconnection = 288;
constexpr uint16_t cmd_rebuildconnection = 289;
constexpr uint16_t cmd_getserverconnection = 294;
constexpr uint16_t cmd_getserverconnection6 = 426;
constexpr uint16_t cmd_getdispatcherlist6 = 428;
constexpr uint16_t cmd_requestconnection6 = 429;
constexpr uint16_t cmd_openconnection6 = 430;
constexpr uint16_t cmd_rebuildconnection6 = 431;
constexpr uint8_t err_none = 1;
constexpr uint8_t err_invalid_parameters = 3;
constexpr uint8_t err_notavailable = 28;
constexpr size_t args_at = 12;  // the argument area's offset in the header
constexpr size_t rec4_size = 18;
constexpr size_t rec6_size = 30;
constexpr uint16_t tls_delta = 2000;

// The 16 address bytes of a numeric text (IPv4 as an IPv4-mapped address).
std::array<uint8_t, 16> addr16(const std::string& text) {
    std::array<uint8_t, 16> a{};
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        a[10] = a[11] = 0xFF;
        std::memcpy(&a[12], &v4, 4);
    } else {
        inet_pton(AF_INET6, text.c_str(), a.data());
    }
    return a;
}

// An IPv4 address as a number, first octet most significant (0 for another address).
uint32_t addr_number(const std::string& text) {
    const std::array<uint8_t, 16> a = addr16(text);
    return uint32_t(a[12]) << 24 | uint32_t(a[13]) << 16 | uint32_t(a[14]) << 8 | a[15];
}

std::string text_of16(const uint8_t* a) {
    char buf[INET6_ADDRSTRLEN] = {};
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, mapped, 12) == 0) {
        inet_ntop(AF_INET, a + 12, buf, sizeof buf);
    } else {
        inet_ntop(AF_INET6, a, buf, sizeof buf);
    }
    return buf;
}

void put_record(bytes& out, const server_connref& r, bool v4) {
    const size_t at = out.size();
    out.resize(at + (v4 ? rec4_size : rec6_size));
    uint8_t* p = &out[at];
    if (v4) {
        put32(p, addr_number(r.address));
        p += 4;
    } else {
        const std::array<uint8_t, 16> a = addr16(r.address);
        std::memcpy(p, a.data(), 16);
        p += 16;
    }
    put16(p, r.port);
    put32(p + 2, r.targetnode);
    put32(p + 6, r.connnode);
    put32(p + 10, r.id);
}

// A record from request data of exactly one record's size.
std::optional<server_connref> read_record(const bytes& d, bool v4) {
    if (d.size() != (v4 ? rec4_size : rec6_size)) return std::nullopt;
    server_connref r;
    const uint8_t* p = d.data();
    if (v4) {
        const uint32_t n = get32(p);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", n >> 24, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
        r.address = buf;
        p += 4;
    } else {
        r.address = text_of16(p);
        p += 16;
    }
    r.port = get16(p);
    r.targetnode = get32(p + 2);
    r.connnode = get32(p + 6);
    r.id = get32(p + 10);
    return r;
}

outgoing answer(const frame& req, uint8_t error, bytes data = {}) { return outgoing(reply_to(req, error, std::move(data))); }

}  // namespace

topology::topology(options o) : opt_(std::move(o)) {
    for (size_t d = 0; d < opt_.nodes_per_datacenter.size(); ++d) {
        for (uint16_t n = 0; n < opt_.nodes_per_datacenter[d]; ++n) {
            topo_node t;
            t.datacenter = static_cast<uint16_t>(d);
            t.number = n;
            nodes_.push_back(t);
        }
    }
    ports_.assign(nodes_.size(), 0);
}

topology::~topology() { stop(); }

bool topology::start() {
    std::random_device rd;
    std::mt19937 gen(rd());
    const bool tls = opt_.tls.has_value();
    for (int attempt = 0; attempt < 64; ++attempt) {
        // A consecutive run: table ports base, base + 1 ...; TLS ports 2000 above, at 29000 or more.
        const uint16_t base =
            opt_.consecutive ? static_cast<uint16_t>((tls ? 30000 : 20000) + gen() % 8000) : uint16_t(0);
        peers_.clear();
        bool ok = true;
        for (size_t i = 0; i < nodes_.size() && ok; ++i) {
            server_peer::options po;
            po.fam = opt_.fam;
            po.clk = opt_.clk;
            po.tls = opt_.tls;
            if (opt_.consecutive) po.port = static_cast<uint16_t>(base + i + (tls ? tls_delta : 0));
            peers_.push_back(std::make_unique<server_peer>(po));
            install(i);
            ok = peers_.back()->start();
            if (ok) ports_[i] = peers_.back()->port();
            // An ephemeral TLS port must leave room for its table port below it.
            if (ok && tls && !opt_.consecutive && ports_[i] < 29000 + tls_delta) ok = false;
        }
        if (ok) return true;
        const int e = errno;
        stop();
        errno = e;
    }
    return false;
}

void topology::stop() {
    for (auto& p : peers_) p->stop();
}

uint16_t topology::port(size_t i) const { return ports_[i]; }

uint16_t topology::table_port(size_t i) const {
    return static_cast<uint16_t>(ports_[i] - (opt_.tls ? tls_delta : 0));
}

uint32_t topology::nodeid(size_t i) const { return uint32_t(nodes_[i].datacenter) << 16 | nodes_[i].number; }

std::string topology::address() const { return opt_.fam == family::v6 ? "::1" : "127.0.0.1"; }

std::optional<size_t> topology::node_at(uint16_t p) const {
    for (size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i] == p) return i;
    return std::nullopt;
}

void topology::on_command(std::optional<size_t> node, uint16_t command, handler h) {
    extra_.emplace_back(node, command, std::move(h));
    for (size_t i = 0; i < peers_.size(); ++i)
        if (!node || *node == i) peers_[i]->on_command(command, faulted(i, command, std::get<2>(extra_.back())));
}

void topology::add_fault(node_fault f) {
    std::lock_guard lk(m_);
    faults_.push_back(std::move(f));
}

void topology::script_connrefs(std::vector<server_connref> refs) {
    std::lock_guard lk(m_);
    scripted_ = std::move(refs);
    has_script_ = true;
}

server_connref topology::make_connref(size_t i) {
    std::lock_guard lk(m_);
    conns_.push_back(conninfo{next_id_++, i});
    return connref_of(conns_.back());
}

void topology::drop_connection(uint32_t id) {
    std::lock_guard lk(m_);
    for (conninfo& c : conns_)
        if (c.id == id) c.dropped = true;
}

void topology::move_connection(uint32_t id, size_t i) {
    std::lock_guard lk(m_);
    for (conninfo& c : conns_)
        if (c.id == id) c.node = i;
}

std::vector<uint32_t> topology::opened() const {
    std::lock_guard lk(m_);
    return opened_;
}

size_t topology::count(uint16_t command) const {
    size_t n = 0;
    for (const auto& p : peers_)
        for (const received& r : p->requests()) n += r.ok() && r.msg().command() == command ? 1 : 0;
    return n;
}

server_connref topology::connref_of(const conninfo& c) const {
    server_connref r;
    r.address = address();
    r.port = ports_[c.node];
    r.targetnode = nodeid(c.node);
    r.connnode = nodeid(c.node);
    r.id = c.id;
    return r;
}

bytes topology::table_binary() const {
    bytes out(2);
    put16(out.data(), static_cast<uint16_t>(opt_.nodes_per_datacenter.size()));
    for (size_t i = 0; i < nodes_.size(); ++i) {
        uint8_t rec[8];
        put32(rec, addr_number(address()));
        put16(rec + 4, table_port(i));
        put16(rec + 6, nodes_[i].datacenter);
        out.insert(out.end(), rec, rec + 8);
    }
    return out;
}

bytes topology::table_v6() const {
    bytes out;
    const std::array<uint8_t, 16> a = addr16(address());
    for (size_t i = 0; i < nodes_.size(); ++i) {
        uint8_t rec[20];
        std::memcpy(rec, a.data(), 16);
        put16(rec + 16, table_port(i));
        put16(rec + 18, nodes_[i].datacenter);
        out.insert(out.end(), rec, rec + 20);
    }
    return out;
}

bytes topology::connref_list(const std::vector<server_connref>& refs, bool v4) const {
    bytes out(4);
    put32(out.data(), static_cast<uint32_t>(refs.size()));
    for (const server_connref& r : refs) put_record(out, r, v4);
    return out;
}

handler topology::faulted(size_t i, uint16_t command, handler h) {
    return [this, i, command, h](const frame& req, session& s) -> std::optional<outgoing> {
        std::optional<node_fault> f;
        {
            std::lock_guard lk(m_);
            for (auto it = faults_.begin(); it != faults_.end(); ++it) {
                if (it->node != i || (it->command && *it->command != command)) continue;
                f = *it;
                if (it->count == 1) {
                    faults_.erase(it);
                } else if (it->count > 1) {
                    --it->count;
                }
                break;
            }
        }
        std::optional<outgoing> out = f && f->r ? server_peer::apply(*f->r, req) : h(req, s);
        // A request with flag A gets no reply (its effects on the session stay).
        if (req.flags() & flag_noreply) return std::nullopt;
        if (out && f) {
            out->delay_ns += f->delay_ns;
            if (f->reply_command) out->msg.set_command(*f->reply_command);
        }
        return out;
    };
}

void topology::install(size_t i) {
    server_peer& p = *peers_[i];
    const auto on = [&](uint16_t command, handler h) { p.on_command(command, faulted(i, command, std::move(h))); };

    // Node information (as serve_node_info answers it), wrapped so faults apply to it too.
    const node_info ni = nodes_[i].info;
    const handler kmoinfo = [ni](const frame& req, session&) -> std::optional<outgoing> {
        if (!is_clientinfo(req.data)) return answer(req, err_invalid_parameters);
        const std::string text = kmoinfo_text(ni);
        return answer(req, err_none, bytes(text.begin(), text.end()));
    };
    on(299, kmoinfo);
    on(427, kmoinfo);
    on(4, [ni](const frame& req, session&) -> std::optional<outgoing> {
        frame r = reply_to(req, err_none, {});
        r.set_word(9, ni.hfscreatetime_reply);
        return outgoing(std::move(r));
    });

    const auto serverconnection = [this, i](const frame& req, session&) -> std::optional<outgoing> {
        const size_t target = nodes_[i].redirect.value_or(i);
        frame r = reply_to(req, err_none, {});
        if (req.command() == cmd_getserverconnection) {
            r.set_word(3, req.word(8));
            r.set_word(4, req.word(9));
            r.set_word(8, addr_number(address()));
            r.set_word(9, ports_[target]);
        } else {
            const std::array<uint8_t, 16> a = addr16(address());
            std::memcpy(&r.header[args_at], a.data(), 16);
            put16(&r.header[args_at + 16], ports_[target]);
            r.data.assign(req.header.begin() + args_at, req.header.begin() + args_at + 18);
        }
        return outgoing(std::move(r));
    };
    on(cmd_getserverconnection, serverconnection);
    on(cmd_getserverconnection6, serverconnection);

    on(cmd_getdispatcherlist, [this](const frame& req, session&) -> std::optional<outgoing> {
        frame r = reply_to(req, err_none, table_binary());
        r.set_word(9, opt_.nodebits);
        return outgoing(std::move(r));
    });
    on(cmd_getdispatcherlist6, [this](const frame& req, session&) -> std::optional<outgoing> {
        frame r = reply_to(req, err_none, table_v6());
        r.set_word(9, opt_.nodebits);
        return outgoing(std::move(r));
    });

    const auto request = [this, i](const frame& req, session&) { return requestconnection(i, req); };
    on(cmd_requestconnection, request);
    on(cmd_requestconnection6, request);
    const auto open = [this, i](const frame& req, session& s) { return openconnection(i, req, s); };
    on(cmd_openconnection, open);
    on(cmd_openconnection6, open);
    const auto rebuild = [this, i](const frame& req, session&) { return rebuildconnection(i, req); };
    on(cmd_rebuildconnection, rebuild);
    on(cmd_rebuildconnection6, rebuild);

    on(cmd_kmoping, [](const frame& req, session&) -> std::optional<outgoing> { return answer(req, err_none, req.data); });

    for (const auto& [node, command, h] : extra_)
        if (!node || *node == i) on(command, h);
    on(cmd_login, login_handler(opt_.accounts));
    on(cmd_ticketlogin, ticket_handler(opt_.accounts, false));
    on(cmd_secureticketlogin, ticket_handler(opt_.accounts, true));
}

std::optional<outgoing> topology::requestconnection(size_t i, const frame& req) {
    const bool v4 = req.command() == cmd_requestconnection;
    const uint8_t mode = req.kind();
    const uint32_t count = req.word(8);
    std::lock_guard lk(m_);
    std::vector<server_connref> refs;
    if (has_script_) {
        refs = scripted_;
        has_script_ = false;
        scripted_.clear();
        return answer(req, err_none, connref_list(refs, v4));
    }
    std::vector<size_t> pick;
    const size_t n = nodes_.size();
    switch (mode) {
        case 0:
            for (size_t k = 0; k < count && n > 0; ++k) pick.push_back((i + k) % n);
            break;
        case 1:
            for (size_t d = 0; d < opt_.nodes_per_datacenter.size(); ++d) {
                for (size_t k = 0; k < n; ++k) {
                    const size_t j = (i + k) % n;
                    if (nodes_[j].datacenter == d) {
                        pick.push_back(j);
                        break;
                    }
                }
            }
            break;
        case 2: {
            std::vector<size_t> same;
            for (size_t k = 0; k < n; ++k)
                if (nodes_[(i + k) % n].datacenter == nodes_[i].datacenter) same.push_back((i + k) % n);
            for (size_t k = 0; k < count && !same.empty(); ++k) pick.push_back(same[k % same.size()]);
            break;
        }
        default:
            pick.push_back(i);
            break;
    }
    for (size_t j : pick) {
        conns_.push_back(conninfo{next_id_++, j});
        refs.push_back(connref_of(conns_.back()));
    }
    return answer(req, err_none, connref_list(refs, v4));
}

std::optional<outgoing> topology::openconnection(size_t i, const frame& req, session& s) {
    const auto r = read_record(req.data, req.command() == cmd_openconnection);
    if (!r) return answer(req, err_invalid_parameters);
    std::lock_guard lk(m_);
    for (const conninfo& c : conns_) {
        if (c.id == r->id && !c.dropped && c.node == i && r->connnode == nodeid(i)) {
            opened_.push_back(c.id);
            s.bound_connection = c.id;
            return answer(req, err_none);
        }
    }
    return answer(req, err_notavailable);
}

std::optional<outgoing> topology::rebuildconnection(size_t, const frame& req) {
    const bool v4 = req.command() == cmd_rebuildconnection;
    const auto r = read_record(req.data, v4);
    if (!r) return answer(req, err_invalid_parameters);
    std::lock_guard lk(m_);
    for (const conninfo& c : conns_) {
        if (c.id != r->id || c.dropped) continue;
        bytes out;
        put_record(out, connref_of(c), v4);
        return answer(req, err_none, std::move(out));
    }
    return answer(req, err_notavailable);
}

}  // namespace serverpeer
