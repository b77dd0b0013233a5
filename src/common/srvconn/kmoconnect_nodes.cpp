// Opening a negotiated node socket: the start-up through a forced address or the server list,
// the node attempts of one round and the refresh of the dispatch table and its file.
#include <sys/socket.h>

#include <string>

#include "diag/debug.h"
#include "files/fileref.h"
#include "flags/client_config_flags.h"
#include "net/certfiles.h"
#include "net/netsys.h"
#include "server/msgpack_c.h"
#include "srvconn/dispatchtab.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/kmosupport.h"
#include "util/sha1.h"

using kmosupport::info;

namespace {

constexpr int32_t cmd_getdispatcherlist = 115;
constexpr int32_t cmd_getserverconnection = 294;
constexpr int32_t cmd_getdispatcherlist6 = 428;

bool good(const message& r) { return !r.isnull() && r.error() == 1 && (r.flags() & msgflag::E) == 0; }

ustring errname(const message& r) { return message::errorname(r.isnull() ? 6 : r.error()); }

// The entry's addresses in resolver order; false when the look-up failed.
bool resolve_entry(const ustring& entry, std::vector<ipaddr>& out) {
    hostaddresses found;
    out.clear();
    addrhints hints;
    hints.socktype = SOCK_STREAM;  // one result per address, not one per socket type
    if (!netsys::resolve(entry, hints, found)) return false;
    out = found.addresses;
    return true;
}

void unresolved(const ustring& entry) {
    if (kmosupport::haschannel()) {
        kmosupport::error("Unable to resolve server name \"%s\"", entry.c_str());
    } else {
        debug::error(debug::current(), "controltest  can't resolve name: %s", entry.c_str());
    }
}

fileref memfile(const std::string& bytes) {
    fileref f;
    if (!bytes.empty()) f.newmem_copy(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return f;
}

}  // namespace

ipaddr kmoconnect::makedcaddr(const ipaddr& given, int32_t delta, bool tls) const {
    const uint32_t port = static_cast<uint32_t>(flags_->hfsport) + (tls ? 2000u : 0u);
    if (flags_->nat) {
        if (delta == -1) return ipaddr();
        const int64_t p = int64_t(port) + delta;
        if (p < 0 || p > 0xFFFF) return ipaddr();
        return ipaddr(given, static_cast<uint32_t>(p));
    }
    const ipaddr made(given, port);
    if (delta != -1) {
        debug::trace(debug::current(), "kmoconnect::makedcaddr, given %s and delta %d, made %s", given.to_string().c_str(),
                     delta, made.to_string().c_str());
    }
    return made;
}

ipaddr kmoconnect::getserveraddr(const ipaddr& address, uint32_t privilege, tcpsockp& holder, bool& redirected) {
    int step = 1;
    try {
        tcpsockp s = makesocket(address, 0, 0);
        if (s.isnull()) return address;
        info(3, "Requesting address from %s", address.to_string().c_str());
        s->setprivilege(privilege);
        if (!s->open(ustring())) return address;
        message req;
        msgpack_c::getserverconnection(req, address);
        req.clearflags(msgflag::R);
        step = 2;
        debug::trace(debug::current(), "kmoconnect::getserveraddr trying %s", address.to_string().c_str());
        debug::trace(debug::current(), "kmoconnect::getserveraddr keyaddr=%s", address.to_string().c_str());
        message reply;
        const double wait = 4 * conntimeout();
        if (!call(s, req, reply, wait, wait)) return address;
        step = 3;
        if (!good(reply)) {
            debug::trace(debug::current(), "kmoconnect::getserveraddr failed %s", errname(reply).c_str());
            info(3, "Request failed, looks like this is a pre-v3.0 server");
            return address;
        }
        ipaddr newaddr, srcaddr;
        if (reply.requestcode() != cmd_getserverconnection) reply.setrequestcode(req.requestcode());
        if (!msgpack_c::getserverconnection_reply(reply, newaddr, srcaddr)) {
            info(3, "Request failed, looks like this is a pre-v3.0 server");
            return address;
        }
        debug::trace(debug::current(), "kmoconnect::getserveraddr received newaddr=%s srcaddr=%s",
                     newaddr.to_string().c_str(), srcaddr.to_string().c_str());
        redirected = true;
        if (newaddr == address) {
            holder = s;
            return address;
        }
        return newaddr;
    } catch (const tcpsock::timeout&) {
        info(2, "Timed-out waiting for initial response from Server (step=%d)", step);
        return ipaddr();
    }
}

bool kmoconnect::checkrightkmo(bool deltaused, int32_t olddc, int64_t oldcreatetime) {
    const int32_t newdc = numdatacenters();
    const int64_t newct = table_ == nullptr ? -1 : table_->hfscreatetime;
    debug::trace(debug::current(), "checkrightkmo: olddc=%d newdc=%d numnodes=%d oldcreatetime=%d newcreatetime=%d", olddc,
                 newdc, numnodes(), static_cast<int32_t>(oldcreatetime), static_cast<int32_t>(newct));
    if (olddc != 0 && olddc != newdc) return false;
    if (oldcreatetime != newct) return false;
    if (numnodes() == 1) {
        if (!deltaused) return true;
        info(2, "Rejecting connection to incorrect single-node server (connected to %s)",
             table_->address(0, 0, false).to_string().c_str());
        return false;
    }
    std::vector<ipaddr> found;
    if (!resolve_entry(entry_, found)) return false;
    for (const ipaddr& a : found) {
        if (a.is_specified()) return true;
        unresolved(entry_);
    }
    return false;
}

tcpsockp kmoconnect::connectnode(const ipaddr& keyaddr, uint32_t privilege, int32_t datacenter) {
    bool hadtable = table_ != nullptr;
    const bool tls = socktype_ == tsocktype::ssl;
    tcpsockp holder;
    for (;;) {
        if (!kmosupport::running()) return holder;
        bool deltaused = false;
        bool redirected = false;
        holder = tcpsockp();
        for (int32_t i = -1; i <= 4; ++i) {
            ipaddr node;
            if (table_ != nullptr) {
                node = datacenter == -1 ? table_->next(tls) : table_->nextin(datacenter, tls);
            } else if (i == -1 || redirected) {
                // With nat the first attempt has no address: nothing is asked.
                const ipaddr ask = makedcaddr(keyaddr, -1, tls);
                if (!ask.isempty()) node = getserveraddr(ask, privilege, holder, redirected);
            } else {
                if (!flags_->hunt_connections) break;
                node = makedcaddr(keyaddr, i, tls);
                deltaused = true;
            }
            if (node.isempty()) {
                holder = tcpsockp();
                continue;
            }
            const ustring label = datacenter >= 0 ? ustring::format("Datacenter %d", datacenter) : ustring("Connect");
            bool opened = false;
            if (!holder.isnull()) {
                info(3, "%s: Using %s", label.c_str(), node.to_string().c_str());
                info(2, "%s%s: Connected to %s", label.c_str(), "", holder->tostring().c_str());
                opened = true;
            } else {
                info(3, "%s: Trying %s", label.c_str(), node.to_string().c_str());
                holder = makesocket(node, static_cast<uint64_t>(flags_->sockbufsize),
                                    static_cast<uint64_t>(flags_->servbufsize));
                if (!holder.isnull()) {
                    holder->setprivilege(privilege);
                    opened = holder->open(ustring());
                }
                if (opened) {
                    const ustring suffix = datacenter >= 0 && table_ != nullptr
                                               ? ustring::format(" has %d nodes", table_->nodecount(datacenter))
                                               : ustring();
                    info(2, "%s%s: Connected to %s", label.c_str(), suffix.c_str(), holder->tostring().c_str());
                }
            }
            if (opened && getkmoinfo(holder, keyaddr)) break;
            info(2, "Failed initial handshake, trying again");
            holder = tcpsockp();
        }
        if (holder.isnull()) return holder;
        if (verified_) return holder;

        // The dispatch table refresh.
        const int32_t olddc = numdatacenters();
        int64_t oldcreatetime = table_ == nullptr ? -1 : table_->hfscreatetime;
        info(3, "Requesting dispatcher table and create time");
        message reply;
        uint32_t v4 = 0;
        const bool v6 = !keyaddr.is_v4mapped(v4);
        message req(v6 ? cmd_getdispatcherlist6 : cmd_getdispatcherlist);
        req.clearflags(msgflag::R);
        req.setkind(0);
        if (!call(holder, req, reply, 0, 0) || !good(reply)) {
            info(3, "Dispatcher table is empty");
            return holder;
        }
        dispatchtab* fresh = nullptr;
        const int32_t nodebits = static_cast<int32_t>(reply.header().arg32(24));
        if (v6) {
            std::string bytes(reply.datasize(), '\0');
            if (!bytes.empty()) reply.data()->getslice(0, reply.datasize(), bytes.data());
            std::vector<dispatchtab::noderecord> recs;
            dispatchtab::records_from(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), recs);
            info(3, "Table: %d nodebits, %lu elements, create time: %d", nodebits, static_cast<unsigned long>(recs.size()),
                 static_cast<int32_t>(info_.hfscreatetime));
            if (recs.empty()) return holder;
            fresh = new dispatchtab(recs, *rng_);
        } else {
            info(3, "Table: %d nodebits, %d bytes, create time: %d", nodebits, static_cast<int32_t>(reply.datasize()),
                 static_cast<int32_t>(info_.hfscreatetime));
            if (reply.data().isnull() || reply.datasize() == 0) return holder;
            fresh = new dispatchtab(reply.data(), false, *rng_);
        }
        if (fresh->totalnodes() == 0) {
            // Data the table refused whole: no table, as for an empty answer.
            delete fresh;
            info(3, "Dispatcher table is empty");
            return holder;
        }
        fresh->hfscreatetime = info_.hfscreatetime;
        fresh->hfsdnsaddress = keyaddr;
        settable(fresh);
        verified_ = false;
        if (oldcreatetime == -1) oldcreatetime = info_.hfscreatetime;

        if (!checkrightkmo(deltaused, olddc, oldcreatetime)) {
            info(2, "Obsolete dispatcher table file removed: %s", tabfilename_.c_str());
            if (!tabfilename_.empty()) certfiles::remove(tabfilename_);
            return deltaused ? tcpsockp() : holder;
        }
        if (!deltaused && table_->totalnodes() == 1) {
            if (!tabfilename_.empty()) certfiles::remove(tabfilename_);
            info(3, "Not writing dispatcher table for single node server");
            return holder;
        }
        verified_ = true;
        const ustring text = table_->toxml();
        hashcode digest;
        lowhash::hash_buffer(digest, text.c_str(), text.bytelength());
        if (digest == digest_) {
            info(3, "Dispatcher table is up-to-date");
            return holder;
        }
        if (!tabfilename_.empty()) {
            info(2, "Writing dispatcher table %s", tabfilename_.c_str());
            // Written beside the file and renamed over it: a failed write leaves no half table.
            if (table_->writefile(tabfilename_)) {
                digest_ = digest;
            } else {
                kmosupport::warning("Cannot write dispatcher table file %s (%s).", tabfilename_.c_str(), strerror(errno));
            }
        }
        if (hadtable || redirected) return holder;
        info(2, "Acquired dispatcher table, reconnecting");
        holder = tcpsockp();
        hadtable = true;
    }
}

tcpsockp kmoconnect::create(const ipaddr& given, uint32_t privilege, int32_t datacenter) {
    debug::trace(debug::current(), "kmoconnect::create(%s, %d, %d)", given.to_string().c_str(), privilege, datacenter);
    ipaddr address = given;
    if (flags_->forceaddr && address.isempty()) address = ipaddr(flags_->server, static_cast<uint32_t>(flags_->hfsport));
    if (!address.isempty()) {
        info(2, "Trying connection %s", address.to_string().c_str());
        tcpsockp s = makesocket(address, static_cast<uint64_t>(flags_->sockbufsize),
                                static_cast<uint64_t>(flags_->servbufsize));
        if (s.isnull()) return s;
        s->setprivilege(privilege);
        if (!s->open(ustring())) {
            debug::trace(debug::current(), "cannot connect to forceaddr %s", address.to_string().c_str());
            return tcpsockp();
        }
        if (kmosupport::haschannel()) info(2, "Connected to node %s", s->tostring().c_str());
        serveraddr_ = address;
        if (!getkmoinfo(s, address)) {
            info(2, "Failed initial handshake");
            return tcpsockp();
        }
        return s;
    }
    if (verified_ && datacenter >= 0 && table_ != nullptr && table_->nodecount(datacenter) == 0) datacenter = -1;
    if (table_ != nullptr) {
        tcpsockp s = connectnode(serveraddr_, privilege, datacenter);
        if (!s.isnull()) return s;
    }
    resettable();
    debug::trace(debug::current(), "kmoconnect::create hfsaddr=%s", flags_->server.c_str());
    const stringlist entries = flags_->server.split(',');
    for (int32_t e = 0; e < entries.size(); ++e) {
        entry_ = entries[e];
        tabfilename_ = tablefilename(entry_);
        debug::trace(debug::current(), "tabfilename = %s", tabfilename_.c_str());
        resettable();
        std::string bytes;
        if (certfiles::read(tabfilename_, bytes)) {
            dispatchtab* t = new dispatchtab(memfile(bytes), true, *rng_);
            if (t->totalnodes() < 1) {
                delete t;
                info(2, "Dispatcher table %s is malformed; will recreate", tabfilename_.c_str());
            } else {
                settable(t);
                lowhash::hash_buffer(digest_, bytes.data(), bytes.size());
                info(3, "Loaded dispatcher table %s", tabfilename_.c_str());
            }
        }
        for (int pass = 0;;) {
            if (!kmosupport::running()) break;
            std::vector<ipaddr> found;
            if (!resolve_entry(entry_, found) || found.empty()) break;
            keyaddr_ = ipaddr(found[0], static_cast<uint32_t>(flags_->hfsport));
            if (table_ != nullptr && !(table_->hfsdnsaddress == keyaddr_)) resettable();
            for (const ipaddr& a : found) {
                serveraddr_ = ipaddr(a, static_cast<uint32_t>(flags_->hfsport));
                if (!a.is_specified()) unresolved(entry_);
                tcpsockp s = connectnode(serveraddr_, privilege, datacenter);
                if (!s.isnull()) return s;
            }
            if (table_ == nullptr) break;
            if (++pass > 2) break;
            info(2, "Retrying connection without dispatcher table");
            resettable();
        }
    }
    resettable();
    return tcpsockp();
}
