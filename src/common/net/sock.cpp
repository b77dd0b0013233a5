#include "net/sock.h"

#include <cerrno>

#include "diag/debug.h"

std::atomic<bool> sock::statistics_on{false};

const char* tsocktype_name(tsocktype t) {
    switch (t) {
        case tsocktype::udp: return "sock_udp";
        case tsocktype::tcp: return "sock_tcp";
        case tsocktype::ssl: return "sock_ssl";
        default: return "sock_unknown";
    }
}

// ---- sock ----

sock::sock(tsocktype type, const ipaddr& addr, uint64_t bufsize, uint64_t serverbufsize)
    : addr_(addr), bufsize_(bufsize), serverbufsize_(serverbufsize), type_(type), stream_(type != tsocktype::udp) {
    if (statistics_on.load()) stats_ = std::make_unique<statistics>();
}

sock::sock(tsocktype type, uint32_t port, uint64_t bufsize)
    : addr_(ipaddr(), port), bufsize_(bufsize), type_(type), stream_(type != tsocktype::udp) {
    if (statistics_on.load()) stats_ = std::make_unique<statistics>();
}

sock::~sock() {
    if (stats_)
        debug::trace(debug::current(), "SOCKSTATS from=%s to=%s sent=%.0f recv=%.0f", ipaddr().to_string().c_str(),
                     addr_.to_string().c_str(), stats_->bytes_sent.value(), stats_->bytes_received.value());
}

bool sock::isclosed() const {
    sockimpl* i = getimpl();
    return i == nullptr || i->isclosed();
}

fileref sock::recvraw(double timeout) {
    fileref out;
    ipaddr from;
    if (sockimpl* i = getimpl()) i->recvfrom(out, timeout, from);
    return out;
}

sock* sock::waitany(const std::vector<sock*>& list, double) {
    int n = 0;
    for (sock* s : list) {
        debug::trace(debug::current(), "sockimpl::waitreadable %d: %p", n, static_cast<void*>(s));
        debug::trace(debug::current(), "sockimpl::waitreadable %d: %s", n, s != nullptr ? s->tostring().c_str() : "");
        ++n;
    }
    debug::assert_check(debug::current(), false, "false", "sockimpl", __LINE__);
    return nullptr;
}

ustring sock::tostring() const {
    if (sockimpl* i = getimpl()) return i->tostring();
    return ustring::format("unopened %s", stream_ ? "tcp" : "udp");
}

namespace {

sockimpl* checked_impl(const sock& s) {
    sockimpl* i = s.getimpl();
    if (i == nullptr) debug::assert_check(debug::current(), false, "getimpl() != 0", "sock", __LINE__);
    return i;
}

}  // namespace

void sock::setscramble(uint8_t on) {
    if (sockimpl* i = checked_impl(*this)) i->setscramble(on);
}
void sock::setcrc(uint8_t on) {
    if (sockimpl* i = checked_impl(*this)) i->setcrc(on);
}
void sock::setrecvnolock(uint8_t on) {
    if (sockimpl* i = checked_impl(*this)) i->setrecvnolock(on);
}
void sock::setsendnolock(uint8_t on) {
    if (sockimpl* i = checked_impl(*this)) i->setsendnolock(on);
}
uint8_t sock::getscramble() const { return getimpl() != nullptr ? getimpl()->getscramble() : 0; }
uint8_t sock::getcrc() const { return getimpl() != nullptr ? getimpl()->getcrc() : 0; }
bool sock::waitforread(double secs) { return getimpl() != nullptr && getimpl()->waitforsocket(secs, true); }
bool sock::waitforwrite(double secs) { return getimpl() != nullptr && getimpl()->waitforsocket(secs, false); }

// ---- tcpsock ----

tcpsock::tcpsock(tsocktype type, const ipaddr& addr, bool handshake, uint64_t bufsize, uint64_t serverbufsize)
    : sock(type, addr, bufsize, serverbufsize), client_(true), handshake_(handshake) {}

tcpsock::tcpsock(tsocktype type, uint32_t port, bool handshake, uint64_t bufsize)
    : sock(type, port, bufsize), client_(false), handshake_(handshake) {}

tcpsock::tcpsock(sockimpl* impl, bool handshake)
    : sock(impl != nullptr && impl->isssl() ? tsocktype::ssl : tsocktype::tcp, 0xFFFF, 0),
      client_(false),
      impl_(impl),
      handshake_(handshake) {}

tcpsock::~tcpsock() {
    if (impl_) impl_->close();
    impl_.reset();
}

void tcpsock::makeimpl(bool wildcard) {
    if (impl_) return;
    if (client_) {
        auto* i = new tcpsockimpl(addr_, bufsize_);
        i->setconnecttimeout(conntimeout_);
        impl_.reset(i);
    } else if (wildcard) {
        impl_.reset(new tcpsockimpl(ipaddr::wildcard(0), addr_.port(), bufsize_));
    } else {
        impl_.reset(new tcpsockimpl(addr_.port(), bufsize_));
    }
}

bool tcpsock::open(const ustring& netbind) {
    makeimpl(false);
    if (client_) tcpimpl()->setconnecttimeout(conntimeout_);
    if (!impl_->open(netbind)) return false;
    if (addr_.port() == 0 || !netbind.empty()) {
        ipaddr local;
        if (impl_->getlocalipaddr(local))
            addr_ = local;
        else
            debug::trace(debug::current(), "tcpsock::open() getlocalipaddr failed");
    }
    return handshake_ ? chkver() : true;
}

bool tcpsock::reopen(const ustring& netbind) {
    makeimpl(true);
    return open(netbind);
}

void tcpsock::close() {
    if (impl_) impl_->close();
}

void tcpsock::reset() {
    if (impl_) static_cast<tcpsockimpl*>(impl_.get())->reset();
}

int tcpsock::listen(int backlog) {
    if (!impl_) {
        debug::assert_check(debug::current(), false, "getimpl() != 0", "tcpsock", __LINE__);
        return -1;
    }
    return impl_->listen(backlog);
}

namespace {

// The argument check of the byte operations; false after its trace line.
bool check_bytes(const char* name, const void* data, int64_t len, double secs, const sockimpl* impl) {
    const char* why = nullptr;
    if (data == nullptr)
        why = "%s: Nul data pointer";
    else if (len < 0)
        why = "%s: Negative len";
    else if (len == 0)
        why = "%s: No data";
    else if (secs < 0)
        why = "%s: Negative timeoutsecs";
    else if (impl == nullptr)
        why = "%s: No impl";
    else if (impl->isclosed())
        why = "%s: Closed";
    if (why == nullptr) return true;
    debug::trace(debug::current(), why, name);
    return false;
}

}  // namespace

int32_t tcpsock::sendbytes(const void* data, int32_t len) {
    if (!check_bytes("tcpsock::sendbytes()", data, len, 0, impl_.get())) return -1;
    return tcpimpl()->sendall(static_cast<const uint8_t*>(data), static_cast<uint32_t>(len), 0);
}

int32_t tcpsock::recvbytes(void* buf, int32_t len, double secs) {
    if (!check_bytes("tcpsock::recvbytes()", buf, len, secs, impl_.get())) return -1;
    ipaddr from;
    int32_t r = tcpimpl()->rawrecv_into(static_cast<uint8_t*>(buf), static_cast<uint32_t>(len), secs, from);
    return r;
}

int32_t tcpsock::recvfileref(fileref& out, int32_t len, double secs) {
    static const char kName[] = "tcpsock::recvfileref()";
    if (!check_bytes(kName, kName, len, secs, impl_.get())) return -1;
    ipaddr from;
    return tcpimpl()->rawrecv_frame(out, static_cast<uint32_t>(len), secs, from);
}

ipaddr tcpsock::getlocalipaddr() const { return impl_ ? impl_->getlocalipaddr() : ipaddr(); }

ipaddr tcpsock::peeraddr() const { return impl_ ? tcpimpl()->address() : ipaddr(); }

bool tcpsock::isssl() const { return impl_ && impl_->isssl(); }

bool tcpsock::doprotocolhandshake(acceptfilter* filter) { return impl_ && impl_->doprotocolhandshake(filter); }

ustring tcpsock::connectioninfo() const {
    if (!impl_) return ustring("Not open");
    return ustring::format("%s, Priv=%d, %s", tcpimpl()->address().to_string().c_str(), int(privilege_),
                           impl_->describe().c_str());
}
