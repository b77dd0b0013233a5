#include "net/sslnames.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace sslnames {
namespace {

std::mutex g_mutex;
resolver g_resolver;

ipaddr from_sockaddr(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return ipaddr::from_v4_network(in->sin_addr.s_addr);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        uint8_t b[ipaddr::addr_size];
        std::memcpy(b, in6->sin6_addr.s6_addr, sizeof b);
        return ipaddr(b, 0);
    }
    return ipaddr();
}

std::vector<ustring> system_reverse(const ipaddr& a) {
    std::vector<ustring> out;
    sockaddr_storage ss{};
    socklen_t len;
    uint32_t v4;
    if (a.is_v4mapped(v4)) {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(v4);
        len = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        in6->sin6_family = AF_INET6;
        std::memcpy(in6->sin6_addr.s6_addr, a.address(), ipaddr::addr_size);
        len = sizeof(sockaddr_in6);
    }
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
        out.emplace_back(host);
    return out;
}

std::vector<ipaddr> system_forward(const ustring& name) {
    std::vector<ipaddr> out;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) out.push_back(from_sockaddr(p->ai_addr));
    freeaddrinfo(res);
    return out;
}

ustring system_hostname() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return ustring();
    return ustring(buf).tolower();
}

resolver current() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_resolver;
}

}  // namespace

void set_resolver(const resolver& r) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_resolver = r;
}

std::vector<ustring> reverse(const ipaddr& a) {
    resolver r = current();
    return r.reverse ? r.reverse(a) : system_reverse(a);
}

std::vector<ipaddr> forward(const ustring& name) {
    resolver r = current();
    return r.forward ? r.forward(name) : system_forward(name);
}

ustring hostname() {
    resolver r = current();
    return r.hostname ? r.hostname() : system_hostname();
}

ustring fqdn() {
    ustring h = hostname();
    if (h.empty()) return h;
    resolver r = current();
    if (r.forward) return h;  // a scripted resolver names the host as it is
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0) return ustring();
    ustring out = res->ai_canonname != nullptr ? ustring(res->ai_canonname).tolower() : ustring();
    freeaddrinfo(res);
    return out;
}

bool same_address(const ipaddr& a, const ipaddr& b) {
    return std::memcmp(a.address(), b.address(), ipaddr::addr_size) == 0;
}

}  // namespace sslnames
