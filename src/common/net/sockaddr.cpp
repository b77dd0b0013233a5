#include "net/sockaddr.h"

#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "diag/debug.h"
#include "logs/output.h"
#include "platform/wintypes.h"

namespace {

std::once_flag g_probe_once;
std::atomic<int> g_family{0};
std::atomic<bool> g_dual{false};

void probe() {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DWORD code = wsa_error_from_errno(errno);
        if (debug::current() != nullptr)
            debug::trace(debug::current(),
                         "sockaddr_type::sockaddr_type Creating AF_INET6 socket failed with error: '%s'. Setting "
                         "family to IPv4.",
                         win_error_text(code));
        g_dual.store(false);
        g_family.store(AF_INET);
        return;
    }
    bool dual = sockaddr_type::unsetipv6_v6only(fd) == 0;
    if (!dual) {
        if (output* o = output::current()) o->message(output::INFO, "Platform allows pure-IPv6 mode only.");
    }
    ::close(fd);
    g_dual.store(dual);
    g_family.store(AF_INET6);
}

}  // namespace

sockaddr_type::sockaddr_type() {
    std::memset(buf_, 0, sizeof buf_);
    reinterpret_cast<sockaddr*>(buf_)->sa_family = static_cast<sa_family_t>(family());
}

int sockaddr_type::family() {
    int f = g_family.load(std::memory_order_acquire);
    if (f != 0) return f;
    std::call_once(g_probe_once, probe);
    return g_family.load(std::memory_order_acquire);
}

socklen_t sockaddr_type::length() { return family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

bool sockaddr_type::dual_stack() {
    family();
    return g_dual.load(std::memory_order_acquire);
}

int sockaddr_type::unsetipv6_v6only(int fd) {
    int off = 0;
    int rc = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (rc != 0)
        debug::trace(debug::current(),
                     "sockaddr_type::unsetipv6_v6only setsockopt to unset IPV6_V6ONLY returns %d '%s'. IPv4-mapped "
                     "mode is unavailable.",
                     rc, win_error_text(wsa_error_from_errno(errno)));
    return rc;
}

void sockaddr_type::override_family(int family, bool dual_stack) {
    std::call_once(g_probe_once, [] {});
    g_dual.store(family == AF_INET6 && dual_stack);
    g_family.store(family);
}
