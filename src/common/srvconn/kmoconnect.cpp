#include "srvconn/kmoconnect.h"

#include "diag/debug.h"

ustring connid::image() const { return ustring::format("nodeid=%s id=%u", node.image().c_str(), id); }

bool connref::isvalid() const noexcept {
    return !targetaddr.isempty() && targetnodeid != tnodeid::none() && conn.node != tnodeid::none();
}

bool connref::isencryptedport() const noexcept { return !targetaddr.isempty() && targetaddr.port() >= 29000; }

ustring connref::image() const {
    return ustring::format("targetaddr=%s targetnodeid=%s connid=%s", targetaddr.to_string(true).c_str(),
                           targetnodeid.image().c_str(), conn.image().c_str());
}

uint16_t connref::datacenter() const noexcept {
    return targetnodeid == tnodeid::none() ? uint16_t(0) : static_cast<uint16_t>(targetnodeid.value() >> 16);
}

msgpack_c::tconnectionref connref::record() const noexcept {
    msgpack_c::tconnectionref r;
    r.addr = targetaddr;
    r.node = targetnodeid;
    r.word1 = conn.node.value();
    r.word2 = conn.id;
    return r;
}

connref connref::from_record(const msgpack_c::tconnectionref& r) noexcept {
    connref c;
    c.targetaddr = r.addr;
    c.targetnodeid = r.node;
    c.conn.node = tnodeid(r.word1);
    c.conn.id = r.word2;
    return c;
}

connref connref::from_record4(const msgpack_c::tconnectionref4& r) noexcept { return from_record(msgpack_c::widen(r)); }

// ---- connection

kmoconnect::connection::connection(kmoconnect* owner, const connref& ref, const tcpsockp& socket)
    : owner_(owner), ref_(ref), socket_(socket), available_(!socket.isnull()) {}

void kmoconnect::connection::setstats(sock::statistics* record) {
    stats_ = record;
    if (!socket_.isnull()) socket_->setextstats(record);
}

bool kmoconnect::connection::isclosed() const { return socket_.isnull() || socket_->isclosed(); }

void kmoconnect::connection::close() {
    if (isclosed()) return;
    debug::trace(debug::current(), "kmoconnect::connection::close++ %s", image().c_str());
    socket_->close();
    debug::trace(debug::current(), "kmoconnect::connection::close--");
}

bool kmoconnect::connection::isusable() const {
    return owner_ != nullptr && !ref_.targetaddr.isempty() && ref_.targetnodeid != tnodeid::none() &&
           ref_.conn.node != tnodeid::none() && !socket_.isnull();
}

ustring kmoconnect::connection::image() const {
    const ustring s = socket_.isnull() ? ustring("<no socket>") : socket_->tostring();
    return ustring::format("owner=%p connref=%s available=%d %s", static_cast<const void*>(owner_),
                           ref_.image().c_str(), available_ ? 1 : 0, s.c_str());
}

// ---- list

kmoconnect::list::list(list&& o) noexcept : conns_(std::move(o.conns_)), dccount_(std::move(o.dccount_)) {
    o.conns_.clear();
    o.dccount_.clear();
}

kmoconnect::list& kmoconnect::list::operator=(list&& o) noexcept {
    if (this != &o) {
        conns_ = std::move(o.conns_);
        dccount_ = std::move(o.dccount_);
        o.conns_.clear();
        o.dccount_.clear();
    }
    return *this;
}

const kmoconnect::connection& kmoconnect::list::operator[](size_t index) const {
    const std::vector<connection>& connlist = conns_;
    QV_ASSERT(index < connlist.size());
    if (index >= connlist.size()) {
        static const connection none;
        return none;
    }
    return conns_[index];
}

kmoconnect::connection& kmoconnect::list::operator[](size_t index) {
    const std::vector<connection>& connlist = conns_;
    QV_ASSERT(index < connlist.size());
    if (index >= connlist.size()) {
        // A fresh default each time: what a caller wrote through a refused index is not kept.
        spare_ = connection();
        return spare_;
    }
    return conns_[index];
}

void kmoconnect::list::add(const connection& c) {
    conns_.push_back(c);
    ++dccount_[c.ref().datacenter()];
}

int32_t kmoconnect::list::find(tnodeid node) const {
    int32_t samedc = -1;
    for (size_t i = 0; i < conns_.size(); ++i) {
        const tnodeid t = conns_[i].ref().targetnodeid;
        if (t == node) return static_cast<int32_t>(i);
        if (samedc < 0 && (t.value() >> 16) == (node.value() >> 16)) samedc = static_cast<int32_t>(i);
    }
    return samedc;
}

tnodeid kmoconnect::list::nodeidof(const ipaddr& addr) const {
    for (const connection& c : conns_) {
        if (c.ref().targetaddr == addr) return c.ref().targetnodeid;
    }
    return tnodeid::none();
}

void kmoconnect::list::purge() {
    std::vector<connection> keep;
    for (connection& c : conns_) {
        if (!c.isclosed()) keep.push_back(std::move(c));
    }
    conns_ = std::move(keep);
    // The counts describe the connections that remain.
    dccount_.clear();
    for (const connection& c : conns_) ++dccount_[c.ref().datacenter()];
}

void kmoconnect::list::clear() {
    conns_.clear();
    dccount_.clear();
}

void kmoconnect::list::setstats(sock::statistics* record) {
    for (connection& c : conns_) c.setstats(record);
}

void kmoconnect::list::disconnect() {
    debug::trace(debug::current(), "kmoconnect::list::disconnect with connlist.size() %I64d", int64_t(conns_.size()));
    for (connection& c : conns_) c.close();
}

uint32_t kmoconnect::list::count_in(uint16_t datacenter) const {
    auto it = dccount_.find(datacenter);
    return it == dccount_.end() ? 0 : it->second;
}
