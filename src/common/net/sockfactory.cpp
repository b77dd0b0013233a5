// The socket library's set-up and the factories that pick the socket class from the socket type.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>

#include "diag/debug.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "net/sockaddr.h"
#include "net/sslsock.h"
#include "net/ssllib.h"
#include "platform/wintypes.h"
#include "server/msgtables.h"

namespace {

const char* wsa_text(int err) { return win_error_text(wsa_error_from_errno(err)); }

std::atomic<tsocktype> g_libtype{tsocktype::tcp};

bool ending() { return RunStage::stage() != RSTAGE_RUNNING; }

tcpsock* makeclient(tsocktype type, const ipaddr& addr, bool handshake, uint64_t bufsize, uint64_t serverbufsize) {
    switch (type) {
        case tsocktype::tcp: return new tcpsock(tsocktype::tcp, addr, handshake, bufsize, serverbufsize);
        case tsocktype::ssl: return new sslsock(addr, handshake, bufsize, serverbufsize);
        default: return nullptr;
    }
}

tcpsock* makeserver(tsocktype type, uint32_t port, bool handshake, uint64_t bufsize) {
    switch (type) {
        case tsocktype::tcp: return new tcpsock(tsocktype::tcp, port, handshake, bufsize);
        case tsocktype::ssl: return new sslsock(port, handshake, bufsize);
        default: return nullptr;
    }
}

// A uniform start offset in [0, count).
int32_t random_offset(int32_t count) {
    static thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(0, count - 1)(gen);
}

bool hold(tcpsockp& out, tcpsock* s) {
    out = s;
    return s != nullptr;
}

}  // namespace

tsocktype tsocktype_parse(const ustring& text) {
    if (text.equal_nocase("proprietary") || text.equal_nocase("tcp") || text.empty()) return tsocktype::tcp;
    const char* c = text.c_str();
    if (text.bytelength() >= 3 && (std::char_traits<char>::compare(c, "ssl", 3) == 0 || std::char_traits<char>::compare(c, "tls", 3) == 0))
        return tsocktype::ssl;
    debug::error(debug::current(), "tsocktype invalid socktype <%s>", c);
    return tsocktype::unknown;
}

// ---- the socket library ----

int sock::libinit(const ustring& encrypt, const ustring& encrypt_strength, const ustring& pemdir) {
    staticmessageinfo_build();
    // The TLS half decides and traces; an unknown type fails the start there.
    ssllib::choice c = ssllib::choose(encrypt);
    g_libtype = c.tls ? tsocktype::ssl : c.known ? tsocktype::tcp : tsocktype::unknown;
    return ssllib::libinit(encrypt, encrypt_strength, pemdir);
}

void sock::libterm() {
    ssllib::libterm();
    g_libtype = tsocktype::tcp;
}

tsocktype sock::libsocktype() { return g_libtype.load(); }

// ---- factories ----

tcpsock* tcpsock::createrawclient(tsocktype type, const ipaddr& addr) {
    debug::trace(debug::current(), "tcpsock::createrawclient ipaddr:%s", addr.to_string().c_str());
    if (ending()) return nullptr;
    return makeclient(type, addr, false, 0, 0);
}

bool tcpsock::createrawclient(tcpsockp& out, tsocktype type, const ipaddr& addr) {
    return hold(out, createrawclient(type, addr));
}

tcpsock* tcpsock::createclient(tsocktype type, const ipaddr& addr, uint64_t bufsize, uint64_t serverbufsize) {
    debug::trace(debug::current(), "tcpsock::createclient ipaddr:%s", addr.to_string().c_str());
    if (ending()) return nullptr;
    return makeclient(type, addr, true, bufsize, serverbufsize);
}

bool tcpsock::createclient(tcpsockp& out, tsocktype type, const ipaddr& addr, uint64_t bufsize, uint64_t serverbufsize,
                           double conntimeout, const ustring& method, const ustring& strength) {
    tcpsock* s = createclient(type, addr, bufsize, serverbufsize);
    if (s != nullptr) {
        s->setconnecttimeout(conntimeout);
        if (type == tsocktype::ssl) {
            // The method only ever adds verification to what the TLS context requires.
            s->setencryption(method);
            s->setencryptstrength(strength);
            s->setaltcertdir(addr.to_string(false));
        }
    }
    return hold(out, s);
}

tcpsock* tcpsock::createserver(tsocktype type, uint32_t port) { return makeserver(type, port, false, 0); }

tcpsock* tcpsock::createserver(tsocktype type, uint32_t port, uint64_t bufsize) {
    return makeserver(type, port, true, bufsize);
}

bool tcpsock::createserver(tcpsockp& out, tsocktype type, uint32_t port) { return hold(out, createserver(type, port)); }

bool tcpsock::createserver(tcpsockp& out, tsocktype type, uint32_t port, uint64_t bufsize) {
    return hold(out, createserver(type, port, bufsize));
}

tcpsock* tcpsock::connectrange(tsocktype type, const ustring& host, int32_t firstport, int32_t count) {
    if (count <= 0) return nullptr;
    debug* d = debug::current();
    int32_t r = random_offset(count);
    for (int32_t i = 0; i < count; ++i, r = (r + 1) % count) {
        const int64_t port = int64_t(firstport) + r;
        debug::trace(d, "trying port %d", int(port));
        // Out-of-range ports give the empty address (after the assertion), which no connect reaches.
        ipaddr addr(host, port < 0 ? 0x10000u : uint32_t(port));
        tcpsock* s = createclient(type, addr, 0, 0);
        if (s == nullptr) continue;
        if (s->open(ustring())) {
            debug::trace(d, "connected to %s", addr.to_string().c_str());
            return s;
        }
        delete s;
    }
    return nullptr;
}

bool tcpsock::connectrange(tcpsockp& out, tsocktype type, const ustring& host, int32_t firstport, int32_t count) {
    return hold(out, connectrange(type, host, firstport, count));
}

int32_t tcpsock::getserverportfromrange(const ustring& host, int32_t firstport, int32_t count) {
    if (count <= 0) return -1;
    for (int64_t port = firstport; port < int64_t(firstport) + count; ++port) {
        ipaddr addr(host, port < 0 ? 0x10000u : uint32_t(port));
        sockaddr_storage ss;
        socklen_t len = addr.isempty() ? 0 : addr.to_sockaddr(ss);
        if (len == 0) {
            debug::error(debug::current(), "tcpsock::getserverportfromrange() can't resolve address '%s' %d", host.c_str(),
                         int(port));
            continue;
        }
        const int family = sockaddr_type::family();
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            user_message(output::ERROR, "tcpsock::getserverportfromrange(), failed to allocate socket, '%s'", wsa_text(errno));
            return -1;
        }
        if (family == AF_INET6) sockaddr_type::unsetipv6_v6only(fd);
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
        } while (rc != 0 && errno == EINTR);
        const int err = rc == 0 ? 0 : errno;
        ::close(fd);
        if (rc != 0) {
            if (err != 0 && err != ECONNREFUSED)
                user_message(output::ERROR, "tcpsock::getserverportfromrange() connect returns '%s'", wsa_text(err));
            user_message(output::STAMPED, "tcpsock::getserverportfromrange() found unused port %d", int(port));
            return int32_t(port);
        }
    }
    return -1;
}
