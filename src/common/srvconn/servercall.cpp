#include "srvconn/servercall.h"

#include "diag/debug.h"
#include "logs/syslogentry.h"
#include "server/msgpack_c.h"

namespace {

constexpr int32_t cmd_syslog = 238;

// Clears the busy flag however the send ends.
struct busyscope {
    explicit busyscope(bool& b) : flag(b) { flag = true; }
    ~busyscope() { flag = false; }
    bool& flag;
};

}  // namespace

void sendcallbase::log(const ustring& text, bool wait) {
    if (!log_allowed(text, wait) || !logging_ || busy_) return;
    busyscope scope(busy_);
    const syslogentry entry(text);
    message request(cmd_syslog);
    request.clearflags(msgflag::R);
    msgpack_c::syslog(request, entry);
    if (!wait) request.setflags(msgflag::A);
    const message reply = sendcall(request, 0);
    if (reply.isnull() || reply.error() != msgerr::none || (reply.flags() & msgflag::E) != 0) {
        debug::trace(debug::current(), "uplinkcallbase::log failed %s %s",
                     reply.isnull() ? message::errorname(msgerr::misc).c_str() : reply.errorimage().c_str(),
                     entry.tostring().c_str());
    }
}

namespace nsKroLib {

message serverreceiver::receive(double wait) {
    if (conn_ == nullptr) {
        kmoconnect::connection none;
        return none.recv(wait);
    }
    return conn_->recv(wait);
}

void serverreceiver::close() {
    if (conn_ != nullptr) conn_->close();
}

}  // namespace nsKroLib

hashdirectguard::hashdirectguard(boolvect& owner, int32_t connection) : owner_(owner), index_(connection) {
    debug::trace(debug::current(), "Disabling hash-directed messages on connection %d", static_cast<int>(index_));
    owner_.set(index_);
}

hashdirectguard::~hashdirectguard() {
    debug::trace(debug::current(), "Enabling hash-directed messages on connection %d", static_cast<int>(index_));
    owner_.clear(index_);
}
