// A session's node connections: the server's connection requests (REQUESTCONNECTION,
// OPENCONNECTION, REBUILDCONNECTION), the four connect modes and the rebuilding of a connection.
#include <map>
#include <vector>

#include "diag/debug.h"
#include "diag/uexception.h"
#include "flags/client_config_flags.h"
#include "platform/uclock.h"
#include "server/msgpack_c.h"
#include "srvconn/dispatchtab.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/kmosupport.h"
#include "srvconn/noderandom.h"

using kmosupport::info;

namespace {

constexpr int32_t cmd_kmoping = 216;
constexpr int32_t cmd_requestconnection = 287;
constexpr int32_t cmd_openconnection = 288;
constexpr int32_t cmd_rebuildconnection = 289;
constexpr int32_t cmd_requestconnection6 = 429;
constexpr int32_t cmd_openconnection6 = 430;
constexpr int32_t cmd_rebuildconnection6 = 431;
constexpr uint8_t err_notavailable = 28;

bool good(const message& r) { return !r.isnull() && r.error() == 1 && (r.flags() & msgflag::E) == 0; }

ipaddr peer_of(const tcpsockp& s) { return s.isnull() ? ipaddr() : s->peeraddr(); }

// The connection a socket serves when the server names none.
connref unnamed(const ipaddr& addr) {
    connref r;
    r.targetaddr = addr;
    return r;
}

double seconds_now() { return static_cast<double>(uclock::now()) / static_cast<double>(uclock::ns_per_sec); }

}  // namespace

bool kmoconnect::connection::rebuild() {
    debug::assert_check(debug::current(), owner_ != nullptr, "owner != 0", "kmoconnect", 160);
    if (owner_ == nullptr) return false;
    socket_ = owner_->rebuild(*this);
    if (stats_ != nullptr && !socket_.isnull()) socket_->setextstats(stats_);
    return !socket_.isnull();
}

bool kmoconnect::activateconnection(const tcpsockp& node, const connref& ref) {
    debug::trace(debug::current(), "kmoconnect::activateconnection++ connref=%s", ref.image().c_str());
    struct leave {
        ~leave() { debug::trace(debug::current(), "kmoconnect::activateconnection--"); }
    } l;
    message req;
    msgpack_c::tconnectionref rec = ref.record();
    msgpack_c::openconnection(req, peer_of(node).is_v4mapped() ? cmd_openconnection : cmd_openconnection6, rec);
    req.clearflags(msgflag::R);
    message reply;
    if (!call(node, req, reply, 0, 0)) {
        info(2, "Communication error: Could not send OPENCONNECTION to Server");
        return false;
    }
    if (!good(reply)) {
        info(2, "Communication error: OPENCONNECTION error response from Server %s",
             message::errorname(reply.isnull() ? 6 : reply.error()).c_str());
        return false;
    }
    return true;
}

bool kmoconnect::buildconnection(const tcpsockp& ctl, connref& ref, int32_t code, tcpsockp& node) {
    debug::assert_check(debug::current(), !ctl.isnull(), "ctlsock.isdefined()", "kmoconnect", 1136);
    info(3, "Attempting connection build to %s", ref.targetaddr.to_string().c_str());
    debug::trace(debug::current(), "kmoconnect::buildconnection++ code=%d, connref=%s", code, ref.image().c_str());
    struct leave {
        ~leave() { debug::trace(debug::current(), "kmoconnect::buildconnection--"); }
    } l;
    node = tcpsockp();
    if (ctl.isnull() || !ref.isvalid()) return true;
    const int32_t command = peer_of(ctl).is_v4mapped() ? cmd_rebuildconnection : cmd_rebuildconnection6;
    for (int n = 1; n <= 9; ++n) {
        if (!kmosupport::running()) break;
        if (code == 0) {
            tcpsockp s = create(ref.targetaddr, 0, -1);
            if (!s.isnull() && activateconnection(s, ref)) {
                node = s;
                break;
            }
        }
        message req;
        msgpack_c::tconnectionref rec = ref.record();
        msgpack_c::rebuildconnection(0, req, command, rec);
        req.clearflags(msgflag::R);
        message reply;
        if (!call(ctl, req, reply, 0, 0)) {
            info(2, "Communication error: Could not send REBUILDCONNECTION to Server");
            break;
        }
        if (!good(reply)) {
            debug::trace(debug::current(), "kmoconnect::buildconnection %s",
                         reply.isnull() ? "(no reply)" : reply.image().c_str());
            if (code == 1 && !reply.isnull() && reply.error() == err_notavailable) return false;
            info(2, "Communication error: REBUILDCONNECTION error response from Server");
            break;
        }
        // Both forms are checked for their exact size: a reply of another size throws
        // server_exception 3 before anything of it is used.
        reply.setrequestcode(command);
        msgpack_c::rebuildconnection(1, reply, command, rec);
        ref = connref::from_record(rec);
        debug::trace(debug::current(), "kmoconnect::buildconnection new connref=%s, valid=%d, count=%d",
                     ref.image().c_str(), ref.isvalid() ? 1 : 0, n);
        if (!ref.isvalid()) break;
        code = 0;
    }
    return true;
}

bool kmoconnect::requestconnections(const tcpsockp& ctl, uint8_t mode, uint32_t count, list& out) {
    out.clear();
    if (ctl.isnull()) {
        info(2, "Communication error: Could not create connection to Server");
        return true;
    }
    if (!should_request_connections()) return false;
    info(3, "Requesting connection list");
    const ipaddr ctlpeer = peer_of(ctl);
    const int32_t command = ctlpeer.is_v4mapped() ? cmd_requestconnection : cmd_requestconnection6;
    message req;
    msgpack_c::requestconnection_request(req, command, mode, static_cast<uint32_t>(socktype_), count);
    req.header().setarg32(24, socktype_ == tsocktype::ssl ? 1 : 0);
    req.clearflags(msgflag::R);
    std::vector<msgpack_c::tconnectionref> recs;
    message reply;
    if (!call(ctl, req, reply, 0, 0)) {
        info(2, "Communication error: Could not send REQUESTCONNECTION to Server");
    } else if (!good(reply)) {
        info(2, "Communication error: REQUESTCONNECTION error response from Server");
    } else if (!msgpack_c::requestconnection_reply(reply, command, recs)) {
        recs.clear();
    }
    // Only the connections asked for are taken: count in all, or count per datacenter when one
    // connection in each datacenter was asked for.
    if (mode == 1) {
        std::map<uint16_t, uint32_t> per;
        std::vector<msgpack_c::tconnectionref> kept;
        for (const msgpack_c::tconnectionref& r : recs) {
            if (per[connref::from_record(r).datacenter()]++ < count) kept.push_back(r);
        }
        recs.swap(kept);
    } else if (recs.size() > count) {
        recs.resize(count);
    }
    if (socktype_ == tsocktype::ssl) {
        for (const msgpack_c::tconnectionref& r : recs) {
            const connref c = connref::from_record(r);
            if (!c.isencryptedport()) {
                kmosupport::fatal("Incompatible Server: REQUESTCONNECTION did not return encrypted port (%s).",
                                  c.image().c_str());
                throw server_exception(err_notavailable);
            }
        }
    }
    if (recs.empty()) debug::trace(debug::current(), "kmoconnect::requestconnections unable to get connection list from the server");
    for (const msgpack_c::tconnectionref& r : recs) {
        connref c = connref::from_record(r);
        tcpsockp node;
        if (!(c.targetaddr == ctlpeer)) {
            if (!buildconnection(ctl, c, 0, node)) break;
            if (node.isnull()) continue;
        } else {
            debug::trace(debug::current(), "kmoconnect::requestconnections used init socket %s for connection %s",
                         ctl->tostring().c_str(), c.image().c_str());
            // A control socket the server refuses to bind is built like any other entry.
            if (activateconnection(ctl, c)) {
                node = ctl;
            } else {
                if (!buildconnection(ctl, c, 0, node)) break;
                if (node.isnull()) continue;
            }
        }
        out.add(connection(this, c, node));
    }
    return true;
}

bool kmoconnect::requestconnectionsany(uint8_t mode, uint32_t count, list& out) {
    tcpsockp ctl = create(ipaddr(), 0, -1);
    return requestconnections(ctl, mode, count, out);
}

tcpsockp kmoconnect::rebuild(connection& c) {
    debug::trace(debug::current(), "kmoconnect::rebuild old connection %s", c.image().c_str());
    const tnodeid target = c.ref().targetnodeid;
    const int32_t dc = target == tnodeid::none() ? 0 : static_cast<int32_t>(target.value() >> 16);
    if (!should_request_connections()) return create(ipaddr(), 0, dc);
    tcpsockp ctl = create(ipaddr(), 0, dc);
    if (ctl.isnull()) {
        info(2, "Communication error: unable to rebuild ctl connection");
        return tcpsockp();
    }
    connref ref = c.ref();
    tcpsockp node;
    if (!buildconnection(ctl, ref, 1, node)) {
        c.setavailable(false);
        c.setsocket(tcpsockp());
        throw server_exception(err_notavailable);
    }
    c.setref(ref);
    c.setavailable(true);
    if (!node.isnull()) {
        debug::trace(debug::current(), "kmoconnect::rebuild new connection %s", node->tostring().c_str());
        return node;
    }
    info(2, "Communication error: unable to rebuild connection");
    return tcpsockp();
}

void kmoconnect::connectunnamed(const tcpsockp& s, list& out) { out.add(connection(this, unnamed(peer_of(s)), s)); }

void kmoconnect::connectall(uint32_t maxconn, list& out) {
    list local;
    if (requestconnectionsany(0, maxconn, local)) {
        out = std::move(local);
        return;
    }
    tcpsockp init = create(ipaddr(), 0, -1);
    if (init.isnull()) {
        out = std::move(local);
        return;
    }
    const ipaddr initaddr = peer_of(init);
    if (table_ == nullptr || table_->totalnodes() == 1) {
        local.add(connection(this, unnamed(initaddr), init));
        out = std::move(local);
        return;
    }
    init = tcpsockp();
    const bool tls = socktype_ == tsocktype::ssl;
    std::vector<ipaddr> remaining;
    for (int32_t d = 0; d < table_->datacentercount(); ++d) {
        for (int32_t n = 0; n < table_->nodecount(d); ++n) remaining.push_back(table_->address(d, n, tls));
    }
    while (local.size() < maxconn && !remaining.empty()) {
        if (!kmosupport::running()) break;
        const uint32_t at = rng_->below(static_cast<uint32_t>(remaining.size()));
        const ipaddr node = remaining[at];
        remaining.erase(remaining.begin() + at);
        if (node.isempty()) continue;
        tcpsockp s = create(node, 0, -1);
        if (!s.isnull()) local.add(connection(this, unnamed(initaddr), s));
    }
    if (local.empty()) debug::trace(debug::current(), "unable to form a connection to the KMO");
    out = std::move(local);
}

void kmoconnect::connecteachdc(list& out) {
    list local;
    if (requestconnectionsany(1, 1, local)) {
        out = std::move(local);
        return;
    }
    for (int32_t d = 0;; ++d) {
        if (!kmosupport::running()) break;
        tcpsockp s = create(ipaddr(), 0, d);
        if (!s.isnull()) connectunnamed(s, local);
        if (table_ == nullptr || d + 1 >= table_->datacentercount()) break;
    }
    out = std::move(local);
}

void kmoconnect::connectsingle(list& out) {
    list local;
    if (requestconnectionsany(3, 1, local)) {
        out = std::move(local);
        return;
    }
    tcpsockp s = create(ipaddr(), 0, -1);
    if (!s.isnull()) connectunnamed(s, local);
    out = std::move(local);
}

void kmoconnect::connectnearest(uint32_t maxconn, list& out) {
    list perdc;
    connecteachdc(perdc);
    list local;
    if (perdc.empty()) {
        out = std::move(local);
        return;
    }
    size_t winner = 0;
    if (perdc.size() >= 2) {
        info(2, "Determining nearest of %d datacenters", static_cast<int32_t>(perdc.size()));
        double best = 1000000.0;
        for (size_t d = 0; d < perdc.size(); ++d) {
            const double t0 = seconds_now();
            message ping(cmd_kmoping);
            ping.clearflags(msgflag::R);
            message reply;
            bool sent = false;
            try {
                sent = perdc[d].call(ping, reply, 4 * conntimeout());
            } catch (const tcpsock::timeout&) {
                sent = false;
            }
            debug::trace(debug::current(), "sendres = %d", sent ? 1 : 0);
            if (!sent) continue;
            const double t = seconds_now() - t0;
            const bool ok = good(reply);
            debug::trace(debug::current(), "dc=%d response=%d good=%d time=%.6f", static_cast<int32_t>(d),
                         reply.isnull() ? 0 : reply.error(), ok ? 1 : 0, t);
            if (!ok) continue;
            info(2, "Datacenter %d ping time %.3f ms", static_cast<int32_t>(d), t * 1000);
            if (t < best) {
                winner = d;
                best = t;
            }
        }
        debug::trace(debug::current(), "winner is %d", static_cast<int32_t>(winner));
        info(2, "Nearest datacenter is %d: %s", static_cast<int32_t>(winner),
             perdc[winner].ref().targetaddr.to_string().c_str());
    }
    const connection chosen = perdc[winner];
    perdc.clear();
    if (requestconnections(chosen.socket(), 2, maxconn, local)) {
        out = std::move(local);
        return;
    }
    local.clear();
    local.add(chosen);
    out = std::move(local);
}
