#include "net/netsys.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "net/sockaddr.h"
#include "platform/netresolve.h"
#include "platform/wintypes.h"

namespace {

std::mutex g_netsys_lock;
std::mutex g_netsys4_lock;

ustring lower(const std::string& s) {
    std::string l = s;
    for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ustring(l.c_str());
}

ustring currhostname_as(const char* who) {
    std::string name;
    int rc = netresolve::current().hostname(name);
    if (rc != 0) {
        debug::trace(debug::current(), "%s::currhostname cannot get current host name, ret=%d", who, rc);
        return ustring();
    }
    return lower(name);
}

bool protocol_lookup(std::mutex& lock, protoentry& out) {
    std::lock_guard<std::mutex> g(lock);
    netresolve::protocol p;
    if (!netresolve::current().getprotobyname("icmp", p)) return false;
    out.name = ustring(p.name.c_str());
    out.number = p.number;
    for (const std::string& a : p.aliases) out.aliases.append(ustring(a.c_str()));
    return true;
}

}  // namespace

addrhints& addrhints::passive() { flags |= AI_PASSIVE; return *this; }
addrhints& addrhints::canonname() { flags |= AI_CANONNAME; return *this; }
addrhints& addrhints::addressconfig() { flags |= AI_ADDRCONFIG; return *this; }
addrhints& addrhints::v4mapped() { flags |= AI_V4MAPPED; return *this; }
addrhints& addrhints::ipv4() { family = AF_INET; return *this; }
addrhints& addrhints::ipv6() { family = AF_INET6; return *this; }

void addrhints::to_addrinfo(addrinfo& out) const {
    std::memset(&out, 0, sizeof out);
    out.ai_flags = flags;
    out.ai_family = family;
    out.ai_socktype = socktype;
    out.ai_protocol = protocol;
}

ustring netsys::currhostname() { return currhostname_as("netsys"); }
ustring netsys4::currhostname() { return currhostname_as("netsys4"); }

bool netsys::gethostbyname(const char* name, hostentry& out) {
    std::lock_guard<std::mutex> g(g_netsys_lock);
    netresolve::hostent_copy e;
    if (!netresolve::current().gethostbyname(name, e)) return false;
    out.name = ustring(e.name.c_str());
    out.addrtype = e.addrtype;
    for (const std::string& a : e.aliases) out.aliases.append(ustring(a.c_str()));
    for (const std::vector<uint8_t>& a : e.addresses) {
        if (e.length != 4) {
            debug::error(debug::current(), "netsys::gethostbyname weird length sin_addr=%I64u h_length=%u",
                         static_cast<uint64_t>(4), static_cast<unsigned>(e.length));
            return false;
        }
        if (e.addrtype == AF_INET) {
            uint32_t v4;
            std::memcpy(&v4, a.data(), 4);
            out.addresses.push_back(ipaddr::from_v4_network(v4));
        } else {
            out.addresses.push_back(ipaddr());
        }
    }
    return !out.addresses.empty();
}

bool netsys4::gethostbyname(const char* name, hostentry4& out) {
    std::lock_guard<std::mutex> g(g_netsys4_lock);
    netresolve::hostent_copy e;
    if (!netresolve::current().gethostbyname(name, e)) return false;
    out.name = ustring(e.name.c_str());
    out.addrtype = e.addrtype;
    for (const std::string& a : e.aliases) out.aliases.append(ustring(a.c_str()));
    for (const std::vector<uint8_t>& a : e.addresses) {
        if (e.length != 4) {
            debug::error(debug::current(), "netsys4::gethostbyname weird length sin_addr=%I64u h_length=%u",
                         static_cast<uint64_t>(4), static_cast<unsigned>(e.length));
            return false;
        }
        out.addresses.push_back(ipaddr4(uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3], 0));
    }
    return !out.addresses.empty();
}

bool netsys::getaddrinfo(const char* host, const addrhints& hints, hostaddresses& out) {
    int family = hints.family;
    if (sockaddr_type::family() == AF_INET) family = AF_INET;
    netresolve::lookup l;
    int sys_errno = 0;
    int rc = netresolve::current().getaddrinfo(host, hints.flags, family, hints.socktype, hints.protocol, l, sys_errno);
    if (rc != 0) {
        debug::trace(debug::current(), "netsys::getaddrinfo failed for %s: %s", host != nullptr ? host : "",
                     win_error_text(wsa_error_from_gai(rc, sys_errno)));
        return false;
    }
    out.name = ustring(l.canonical.c_str());
    for (const netresolve::address& a : l.addresses) {
        if (a.family == AF_INET && a.length == sizeof(sockaddr_in)) {
            uint32_t v4;
            std::memcpy(&v4, a.bytes, 4);
            out.addresses.push_back(ipaddr(ipaddr::from_v4_network(v4), a.port));
        } else if (a.family == AF_INET6 && a.length == sizeof(sockaddr_in6)) {
            out.addresses.push_back(ipaddr(a.bytes, a.port));
        } else {
            out.addresses.push_back(ipaddr());
        }
    }
    return true;
}

bool netsys::resolve(const ustring& host, const addrhints& hints, hostaddresses& out) {
    if ((xflag[6] & 0x4000000u) != 0) {
        hostentry e;
        if (!gethostbyname(host.c_str(), e)) return false;
        out.name = e.name;
        out.addresses = e.addresses;
        return true;
    }
    return getaddrinfo(host.c_str(), hints, out);
}

bool netsys::getprotobyname(protoentry& out) { return protocol_lookup(g_netsys_lock, out); }
bool netsys::getprotobyname(const ustring&, protoentry& out) { return protocol_lookup(g_netsys_lock, out); }
bool netsys4::getprotobyname(protoentry& out) { return protocol_lookup(g_netsys4_lock, out); }
bool netsys4::getprotobyname(const ustring&, protoentry& out) { return protocol_lookup(g_netsys4_lock, out); }

ustring netsys::fqdn() {
    addrhints h;
    h.canonname();
    hostaddresses r;
    if (!resolve(currhostname(), h, r)) return ustring();
    return lower(r.name.c_str());
}

ustring netsys::first_address() {
    hostaddresses r;
    if (!resolve(currhostname(), addrhints(), r) || r.addresses.empty()) return ustring();
    return r.addresses.front().to_string(false);
}

ustring netsys4::fqdn() {
    hostentry4 e;
    if (!gethostbyname(currhostname(), e)) return ustring();
    return lower(e.name.c_str());
}

ustring netsys4::first_address() {
    hostentry4 e;
    if (!gethostbyname(currhostname(), e)) return ustring();
    return netsys::dotted_quad(e.addresses.front().network_address());
}

bool netsys::inet_addr(const char* text, uint32_t& out) {
    if (text == nullptr) return false;
    in_addr a{};
    if (inet_aton(text, &a) == 0 || a.s_addr == 0xFFFFFFFFu) return false;
    out = a.s_addr;
    return true;
}

uint32_t netsys::inet_addr(const char* text) {
    uint32_t v = 0;
    return inet_addr(text, v) ? v : 0;
}

void netsys::dotted_quad(const uint8_t* b, char (&out)[22]) {
    char tmp[64];
    int n = std::snprintf(tmp, sizeof tmp, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (n < 0 || n > 22) {
        out[0] = 0;
        return;
    }
    std::memcpy(out, tmp, sizeof out - 1);
    out[sizeof out - 1] = 0;
}

ustring netsys::dotted_quad(uint32_t network_order) {
    uint8_t b[4];
    std::memcpy(b, &network_order, 4);
    char out[22];
    dotted_quad(b, out);
    return ustring(out);
}

ustring netsys::numeric_text(const uint8_t (&bytes)[16]) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, mapped, 12) == 0) {
        char out[22];
        dotted_quad(bytes + 12, out);
        return ustring(out);
    }
    netresolve::address a;
    a.family = AF_INET6;
    a.length = sizeof(sockaddr_in6);
    std::memcpy(a.bytes, bytes, 16);
    std::string text;
    if (netresolve::current().getnameinfo(a, true, text) != 0) return ustring();
    return ustring(text.c_str());
}

ustring netsys::numeric_text(const ipaddr& a) {
    uint8_t b[16];
    std::memcpy(b, a.address(), 16);
    return numeric_text(b);
}
