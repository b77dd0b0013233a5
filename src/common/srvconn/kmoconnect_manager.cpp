// The connection manager's settings, table and negotiated values.
#include "diag/debug.h"
#include "flags/client_config_flags.h"
#include "server/versioninfo.h"
#include "srvconn/dispatchtab.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/kmosupport.h"
#include "srvconn/noderandom.h"

namespace {

// Stored as the digest of a dropped table; the SHA-1 of a real table text would have to equal
// all ones.
const hashcode& reset_digest() { return hashcode::allones; }

constexpr int32_t cmd_requestconnection = 287;

}  // namespace

kmoconnect::kmoconnect(const client_config_flags* flags, noderandom* rng)
    : flags_(flags), rng_(rng != nullptr ? rng : &noderandom::process()) {
    socktype_ = tsocktype_parse(flags_->encrypt);
    debug::assert_check(debug::current(), socktype_ == tsocktype::tcp || socktype_ == tsocktype::ssl,
                        "socktype.isvalid()", "kmoconnect", 263);
    if (socktype_ != tsocktype::ssl) socktype_ = tsocktype::tcp;
    resettable();
}

kmoconnect::~kmoconnect() { delete table_; }

void kmoconnect::settable(dispatchtab* t) {
    delete table_;
    table_ = t;
}

void kmoconnect::resettable() {
    settable(nullptr);
    verified_ = false;
    info_.iscatserver = false;
    digest_ = reset_digest();
}

bool kmoconnect::should_request_connections() const {
    if (!flags_->balance_connections || flags_->forceaddr || (table_ != nullptr && table_->totalnodes() == 1)) {
        debug::trace(debug::current(), "should_request_connections: Not using connection load balancing");
        return false;
    }
    if (info_.maxmessage < cmd_requestconnection) {
        debug::trace(debug::current(), "should_request_connections: RequestConnections message not supported by server");
        return false;
    }
    return true;
}

ustring kmoconnect::tablefilename(const ustring& entry) const {
    const ustring name = entry.replace_char(':', '_') + ustring::format("-%d.dtb", flags_->hfsport);
    return flags_->vardir.path_concat(name);
}

int32_t kmoconnect::numdatacenters() const { return table_ == nullptr ? 0 : table_->datacentercount(); }

int32_t kmoconnect::numnodes() const { return table_ == nullptr ? 0 : static_cast<int32_t>(table_->totalnodes()); }

int64_t kmoconnect::gethfscreatetime() const {
    if (info_.hfscreatetime == -1) {
        debug::trace(debug::current(), "kmoconnect::gethfscreatetime() error: kmocreatetime not yet set");
        return 0;
    }
    return info_.hfscreatetime;
}

double kmoconnect::conntimeout() const { return flags_->conntimeout; }

tcpsockp kmoconnect::makesocket(const ipaddr& addr, uint64_t bufsize, uint64_t servbufsize) const {
    tcpsockp s;
    if (!tcpsock::createclient(s, socktype_, addr, bufsize, servbufsize, conntimeout(), flags_->encrypt,
                               flags_->encrypt_strength)) {
        return tcpsockp();
    }
    // A node's certificate is checked against the server-list entry in use, also when the
    // address is one the server named.
    if (socktype_ == tsocktype::ssl) {
        ustring name = entry_;
        if (name.empty()) {
            const stringlist entries = flags_->server.split(',');
            if (entries.size() > 0) name = entries[0];
        }
        if (!name.empty()) s->setpeername(name);
    }
    return s;
}

bool kmoconnect::getkmoinfo(const tcpsockp& s, const ipaddr& keyaddr) {
    if (s.isnull()) return false;
    const kmocall through = [this, &s](const message& req, message& reply, double recvtimeout) {
        return call(s, req, reply, recvtimeout, 0);
    };
    return ::getkmoinfo(through, keyaddr, conntimeout(), flags_->program_name, versioninfo::product_version(), info_);
}

bool kmoconnect::setcreatetime(const tcpsockp& s) {
    const kmocall through = [this, &s](const message& req, message& reply, double recvtimeout) {
        return call(s, req, reply, recvtimeout, 0);
    };
    return ::setcreatetime(through, info_);
}
