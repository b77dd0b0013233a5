#include "platform/netresolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/hostdesc.h"

namespace netresolve {

namespace {

std::atomic<source*> g_installed{nullptr};

const uint8_t k_v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

address loopback(bool v6) {
    address a;
    if (v6) {
        a.family = AF_INET6;
        a.length = sizeof(sockaddr_in6);
        std::memcpy(a.bytes, k_v6_loopback, 16);
    } else {
        a.family = AF_INET;
        a.length = sizeof(sockaddr_in);
        a.bytes[0] = 127;
        a.bytes[3] = 1;
    }
    return a;
}

bool is_loopback(const address& a) {
    if (a.family == AF_INET) return a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 && a.bytes[3] == 1;
    return a.family == AF_INET6 && std::memcmp(a.bytes, k_v6_loopback, 16) == 0;
}

std::string host_name() {
    std::shared_ptr<const host::description> d = host::current();
    return d != nullptr ? d->name : std::string();
}

// The names the host answers itself: its computer name and "localhost", without case.
bool is_own_name(const char* name) {
    if (name == nullptr || *name == 0) return false;
    if (strcasecmp(name, "localhost") == 0) return true;
    const std::string own = host_name();
    return !own.empty() && strcasecmp(name, own.c_str()) == 0;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

class host_resolver final : public source {
public:
    int hostname(std::string& out) override {
        out = host_name();
        if (!out.empty()) return 0;
        char buf[1024] = {};
        int rc = ::gethostname(buf, sizeof buf - 1);
        if (rc == 0) out = buf;
        return rc;
    }

    int getaddrinfo(const char* host, int flags, int family, int socktype, int protocol, lookup& out,
                    int& sys_errno) override {
        out = lookup();
        sys_errno = 0;
        if (is_own_name(host)) {
            if ((flags & AI_CANONNAME) != 0) out.canonical = lower(host);
            out.addresses.push_back(loopback(family == AF_INET6));
            return 0;
        }
        addrinfo hints{};
        hints.ai_flags = flags;
        hints.ai_family = family;
        hints.ai_socktype = socktype;
        hints.ai_protocol = protocol;
        addrinfo* res = nullptr;
        errno = 0;
        int rc = ::getaddrinfo(host, nullptr, &hints, &res);
        if (rc != 0) {
            sys_errno = errno;
            return rc;
        }
        if (res != nullptr && res->ai_canonname != nullptr) out.canonical = res->ai_canonname;
        for (addrinfo* i = res; i != nullptr; i = i->ai_next) {
            address a;
            a.family = i->ai_family;
            a.length = i->ai_addrlen;
            if (i->ai_family == AF_INET && i->ai_addrlen >= sizeof(sockaddr_in)) {
                const auto* s = reinterpret_cast<const sockaddr_in*>(i->ai_addr);
                std::memcpy(a.bytes, &s->sin_addr, 4);
                a.port = ntohs(s->sin_port);
            } else if (i->ai_family == AF_INET6 && i->ai_addrlen >= sizeof(sockaddr_in6)) {
                const auto* s = reinterpret_cast<const sockaddr_in6*>(i->ai_addr);
                std::memcpy(a.bytes, &s->sin6_addr, 16);
                a.port = ntohs(s->sin6_port);
            }
            out.addresses.push_back(a);
        }
        freeaddrinfo(res);
        return 0;
    }

    bool gethostbyname(const char* name, hostent_copy& out) override {
        out = hostent_copy();
        if (is_own_name(name)) {
            out.name = lower(name);
            out.addrtype = AF_INET;
            out.length = 4;
            out.addresses.push_back({127, 0, 0, 1});
            return true;
        }
        hostent he{};
        hostent* r = nullptr;
        int herr = 0;
        std::vector<char> buf(8192);
        while (gethostbyname_r(name, &he, buf.data(), buf.size(), &r, &herr) == ERANGE && buf.size() < (1u << 20))
            buf.resize(buf.size() * 2);
        if (r == nullptr) return false;
        out.name = r->h_name != nullptr ? r->h_name : "";
        for (char** a = r->h_aliases; a != nullptr && *a != nullptr; ++a) out.aliases.emplace_back(*a);
        out.addrtype = r->h_addrtype;
        out.length = r->h_length;
        for (char** a = r->h_addr_list; a != nullptr && *a != nullptr; ++a)
            out.addresses.emplace_back(reinterpret_cast<uint8_t*>(*a), reinterpret_cast<uint8_t*>(*a) + r->h_length);
        return true;
    }

    int getnameinfo(const address& a, bool numeric, std::string& out) override {
        out.clear();
        if (!numeric && is_loopback(a)) {
            out = lower(host_name());
            if (!out.empty()) return 0;
        }
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (a.family == AF_INET) {
            auto* s = reinterpret_cast<sockaddr_in*>(&ss);
            s->sin_family = AF_INET;
            std::memcpy(&s->sin_addr, a.bytes, 4);
            len = sizeof(sockaddr_in);
        } else if (a.family == AF_INET6) {
            auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
            s->sin6_family = AF_INET6;
            std::memcpy(&s->sin6_addr, a.bytes, 16);
            len = sizeof(sockaddr_in6);
        } else {
            return EAI_FAMILY;
        }
        char host[NI_MAXHOST] = {};
        int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                               numeric ? NI_NUMERICHOST : NI_NAMEREQD);
        if (rc == 0) out = host;
        return rc;
    }

    bool getprotobyname(const char* name, protocol& out) override {
        out = protocol();
        protoent pe{};
        protoent* r = nullptr;
        char buf[1024];
        if (getprotobyname_r(name, &pe, buf, sizeof buf, &r) == 0 && r != nullptr) {
            out.name = r->p_name;
            out.number = r->p_proto;
            for (char** a = r->p_aliases; a != nullptr && *a != nullptr; ++a) out.aliases.emplace_back(*a);
            return true;
        }
        // A system without /etc/protocols still knows ICMP.
        if (strcasecmp(name, "icmp") != 0) return false;
        out.name = "icmp";
        out.number = IPPROTO_ICMP;
        out.aliases.emplace_back("ICMP");
        return true;
    }
};

}  // namespace

source& host_source() {
    static host_resolver r;
    return r;
}

source& current() {
    source* s = g_installed.load(std::memory_order_acquire);
    return s != nullptr ? *s : host_source();
}

source* set_source(source* s) { return g_installed.exchange(s, std::memory_order_acq_rel); }

}  // namespace netresolve
