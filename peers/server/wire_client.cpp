#include "wire_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serverpeer {

wire_client::wire_client(family fam, uint16_t port) {
    fd_ = ::socket(fam == family::v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_storage ss{};
    socklen_t len;
    if (fam == family::v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(port);
        len = sizeof *a;
    }
    int r;
    do {
        r = ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    } while (r != 0 && errno == EINTR);
    connected_ = r == 0;
}

wire_client::~wire_client() {
    if (fd_ >= 0) ::close(fd_);
}

bool wire_client::send(const bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
        ssize_t k = ::send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        at += size_t(k);
    }
    return true;
}

bool wire_client::send_word(uint32_t w) {
    bytes b(4);
    put32(b.data(), w);
    return send(b);
}

bool wire_client::send_frame(const frame& f, const encode_options& o) { return send(encode_stream(f, o)); }

std::optional<uint32_t> wire_client::handshake(uint32_t word) {
    if (!send_word(word)) return std::nullopt;
    bytes r = read(4);
    if (r.size() != 4) return std::nullopt;
    return get32(r.data());
}

bytes wire_client::read(size_t n, int* err) {
    bytes b(n);
    size_t got = 0;
    while (got < n) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, int(guard_.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r != 1) break;
        ssize_t k = ::recv(fd_, b.data() + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && err) *err = errno;
        if (k <= 0) break;
        got += size_t(k);
    }
    b.resize(got);
    return b;
}

bytes wire_client::read_message() {
    bytes lw = read(4);
    if (lw.size() != 4) return {};
    return read(get32(lw.data()));
}

decoded wire_client::read_decoded() { return read_decoded(rs_); }

decoded wire_client::read_decoded(receive_state& st) {
    bytes m = read_message();
    return decode_message(m.data(), m.size(), st);
}

bool wire_client::readable_now() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

void wire_client::reset() {
    if (fd_ < 0) return;
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace serverpeer
