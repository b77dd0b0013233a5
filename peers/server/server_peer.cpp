#include "server_peer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace serverpeer {

// One accepted connection. `fd` changes only under both `wm` and `fm`: writers hold `wm`, and
// stop() shuts the descriptor down under `fm` alone, so it can wake a writer blocked on a client
// that does not read. Only the connection's own thread reads.
struct server_peer::conn {
    std::mutex fm;
    int fd = -1;
    std::mutex wm;
    std::atomic<bool> scramble{true};
    session s;
    handshake_plan plan;  // taken at accept, so scripted plans go to connections in their order
    receive_state rs;
    connection_record rec;  // guarded by the peer's lock
    SSL* ssl = nullptr;     // with options.tls; used under `wm` (reads too), freed with the fd
};

// A socket BIO that sends with MSG_NOSIGNAL, so a client gone away is an error and never a
// SIGPIPE in the process running the peer. Its data is the descriptor.
static int bio_fd(BIO* b) { return int(reinterpret_cast<intptr_t>(BIO_get_data(b))); }
static int nosig_write(BIO* b, const char* p, int n) {
    BIO_clear_retry_flags(b);
    ssize_t k = ::send(bio_fd(b), p, size_t(n), MSG_NOSIGNAL);
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return int(k);
}
static int nosig_read(BIO* b, char* p, int n) {
    BIO_clear_retry_flags(b);
    ssize_t k = ::recv(bio_fd(b), p, size_t(n), 0);
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return int(k);
}
static long nosig_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

static BIO* nosig_bio(int fd) {
    static BIO_METHOD* m = [] {
        BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "peer socket");
        BIO_meth_set_write(bm, nosig_write);
        BIO_meth_set_read(bm, nosig_read);
        BIO_meth_set_ctrl(bm, nosig_ctrl);
        return bm;
    }();
    BIO* b = BIO_new(m);
    if (!b) return nullptr;
    BIO_set_data(b, reinterpret_cast<void*>(intptr_t(fd)));
    BIO_set_init(b, 1);
    return b;
}

server_peer::server_peer() : server_peer(options{}) {}

server_peer::server_peer(options o) : opt_(std::move(o)), clk_(opt_.clk ? opt_.clk : &default_clock()) {}

server_peer::~server_peer() {
    stop();
    SSL_CTX_free(tls_);
}

std::string server_peer::address() const { return opt_.fam == family::v6 ? "::1" : "127.0.0.1"; }

static socklen_t loopback(family fam, uint16_t port, sockaddr_storage& ss) {
    ss = {};
    if (fam == family::v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    return sizeof *a;
}

static uint16_t port_of(const sockaddr_storage& ss) {
    return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
}

bool server_peer::start() {
    if (opt_.tls && !tls_) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
            SSL_CTX_use_certificate_chain_file(ctx, opt_.tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, opt_.tls->key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            SSL_CTX_free(ctx);
            ERR_clear_error();
            errno = EINVAL;
            return false;
        }
        tls_ = ctx;
    }
    const int af = opt_.fam == family::v6 ? AF_INET6 : AF_INET;
    int fd = ::socket(af, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (af == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage ss;
    socklen_t len = loopback(opt_.fam, opt_.port, ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = port_of(ss);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    listen_fd_ = fd;
    if (opt_.udp && !open_udp()) {
        int e = errno;
        ::close(listen_fd_);
        ::close(stop_fd_);
        listen_fd_ = stop_fd_ = -1;
        errno = e;
        return false;
    }
    acceptor_ = std::thread([this] { accept_loop(); });
    if (udp_fd_ >= 0) datagrams_ = std::thread([this] { datagram_loop(); });
    return true;
}

bool server_peer::open_udp() {
    int fd = ::socket(opt_.fam == family::v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_storage ss;
    socklen_t len = loopback(opt_.fam, port_, ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        len = loopback(opt_.fam, 0, ss);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
    }
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    udp_port_ = port_of(ss);
    udp_fd_ = fd;
    return true;
}

void server_peer::stop() {
    std::vector<std::shared_ptr<conn>> cs;
    {
        std::lock_guard lk(m_);
        stopping_ = true;
        cs = conns_;
    }
    cv_.notify_all();
    if (stop_fd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    }
    for (auto& c : cs) {  // wakes writers blocked on a client that does not read
        std::lock_guard lk(c->fm);
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    if (acceptor_.joinable()) acceptor_.join();
    if (datagrams_.joinable()) datagrams_.join();
    if (udp_fd_ >= 0) ::close(udp_fd_);
    udp_fd_ = -1;
    std::vector<std::thread> ts;
    {
        std::lock_guard lk(m_);
        ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    listen_fd_ = stop_fd_ = -1;
}

// ---- Scripts -----------------------------------------------------------------------------------

void server_peer::script_handshake(handshake_plan p) {
    std::lock_guard lk(m_);
    handshakes_.push_back(p);
}

void server_peer::set_default_handshake(handshake_plan p) {
    std::lock_guard lk(m_);
    opt_.handshake = p;
}

void server_peer::script_once(rule r, std::optional<uint16_t> command) {
    std::lock_guard lk(m_);
    once_.emplace_back(command, std::move(r));
}

void server_peer::on_command(uint16_t command, handler h) {
    std::lock_guard lk(m_);
    handlers_[command] = std::move(h);
}

void server_peer::on_command(uint16_t command, rule r) {
    on_command(command, [r](const frame& req, session&) { return apply(r, req); });
}

std::optional<outgoing> server_peer::apply(const rule& r, const frame& request) {
    outgoing o;
    o.comp = r.comp;
    o.f = r.f;
    o.delay_ns = r.delay_ns;
    o.close_after = r.close_after;
    switch (r.a) {
    case rule::answer::echo: o.msg = reply_to(request, request.error(), request.data); break;
    case rule::answer::reply: o.msg = reply_to(request, r.error, r.data); break;
    case rule::answer::none:
        // Nothing to send; a drop or reset still ends the connection.
        if (r.f.k != fault::kind::drop && r.f.k != fault::kind::reset) return std::nullopt;
        break;
    }
    return o;
}

std::optional<outgoing> server_peer::dispatch(const frame& request, session& s) {
    handler h;
    {
        std::lock_guard lk(m_);
        for (auto it = once_.begin(); it != once_.end(); ++it) {
            if (!it->first || *it->first == request.command()) {
                rule r = std::move(it->second);
                once_.erase(it);
                return apply(r, request);
            }
        }
        auto it = handlers_.find(request.command());
        if (it != handlers_.end()) h = it->second;
    }
    if (h) return h(request, s);
    if (request.flags() & flag_noreply) return std::nullopt;
    return outgoing(reply_to(request, request.error(), request.data));
}

// ---- Records -----------------------------------------------------------------------------------

std::vector<received> server_peer::requests() const {
    std::lock_guard lk(m_);
    return log_;
}

std::vector<connection_record> server_peer::connections() const {
    std::lock_guard lk(m_);
    std::vector<connection_record> out;
    for (auto& c : conns_) out.push_back(c->rec);
    return out;
}

size_t server_peer::stalled() const {
    std::lock_guard lk(m_);
    return stalled_;
}

template <class Pred>
bool server_peer::wait_guarded(std::chrono::milliseconds guard, Pred pred) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, guard, pred);
}

bool server_peer::wait_requests(size_t n, std::chrono::milliseconds guard) {
    return wait_guarded(guard, [&] { return log_.size() >= n; });
}

bool server_peer::wait_connections(size_t n, std::chrono::milliseconds guard) {
    return wait_guarded(guard, [&] { return conns_.size() >= n; });
}

bool server_peer::wait_closed(size_t n, std::chrono::milliseconds guard) {
    return wait_guarded(guard, [&] {
        size_t k = 0;
        for (auto& c : conns_) k += c->rec.closed;
        return k >= n;
    });
}

bool server_peer::wait_stalled(size_t n, std::chrono::milliseconds guard) {
    return wait_guarded(guard, [&] { return stalled_ >= n; });
}

// ---- Connections -------------------------------------------------------------------------------

static std::string peer_text(const sockaddr_storage& ss, socklen_t len) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, serv,
                      sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return std::string(host) + " " + serv;
}

void server_peer::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[1].revents & POLLIN)) return;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto c = std::make_shared<conn>();
        c->fd = fd;
        std::lock_guard lk(m_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        c->rec.id = c->s.id = next_id_++;
        c->rec.peer = peer_text(ss, len);
        if (!handshakes_.empty()) {
            c->plan = handshakes_.front();
            handshakes_.pop_front();
        } else {
            c->plan = opt_.handshake;
        }
        conns_.push_back(c);
        threads_.emplace_back([this, c] { run_session(c); });
        cv_.notify_all();
    }
}

bool server_peer::wait_io(int fd, short events) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && !(fds[1].revents & POLLIN);
    }
}

// One TLS call on a non-blocking descriptor, repeated until it gets somewhere: whether it did.
// `op` returns SSL_*_ex's result; `lock` is held around each call (the SSL object is shared by
// the reading thread and writers).
template <class Op>
static bool tls_step(SSL* ssl, int fd, std::mutex* lock, Op op, const std::function<bool(int, short)>& wait) {
    for (;;) {
        int err;
        {
            std::unique_lock<std::mutex> lk;
            if (lock) lk = std::unique_lock(*lock);
            ERR_clear_error();
            int r = op();
            if (r == 1) return true;
            err = SSL_get_error(ssl, r);
        }
        if (err == SSL_ERROR_WANT_READ) {
            if (!wait(fd, POLLIN)) return false;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            if (!wait(fd, POLLOUT)) return false;
        } else {
            ERR_clear_error();
            return false;
        }
    }
}

bool server_peer::tls_accept(conn& c) {
    const int fd = c.fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    SSL* ssl = SSL_new(tls_);
    BIO* b = ssl ? nosig_bio(fd) : nullptr;
    if (!b) {
        SSL_free(ssl);
        return false;
    }
    SSL_set_bio(ssl, b, b);
    {
        std::lock_guard wl(c.wm);
        c.ssl = ssl;
    }
    auto wait = [this](int f, short ev) { return wait_io(f, ev); };
    if (!tls_step(ssl, fd, &c.wm, [&] { return SSL_accept(ssl); }, wait)) return false;
    std::lock_guard lk(m_);
    c.rec.tls = true;
    c.rec.tls_version = SSL_get_version(ssl);
    return true;
}

bool server_peer::read_exact(conn& c, uint8_t* p, size_t n) {
    if (c.ssl) {
        auto wait = [this](int f, short ev) { return wait_io(f, ev); };
        while (n > 0) {
            size_t got = 0;
            if (!tls_step(c.ssl, c.fd, &c.wm, [&] { return SSL_read_ex(c.ssl, p, n, &got); }, wait)) return false;
            p += got;
            n -= got;
        }
        return true;
    }
    while (n > 0) {
        if (!wait_io(c.fd, POLLIN)) return false;
        ssize_t k = ::recv(c.fd, p, n, 0);
        if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool server_peer::write_all(conn& c, const uint8_t* p, size_t n) {
    std::lock_guard lk(c.wm);
    if (c.fd < 0) return false;
    if (c.ssl) {
        auto wait = [this](int f, short ev) { return wait_io(f, ev); };
        while (n > 0) {
            size_t put = 0;
            if (!tls_step(c.ssl, c.fd, nullptr, [&] { return SSL_write_ex(c.ssl, p, n, &put); }, wait))
                return false;
            p += put;
            n -= put;
        }
        return true;
    }
    while (n > 0) {
        ssize_t k = ::send(c.fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

void server_peer::close_conn(conn& c, bool reset) {
    std::lock_guard wl(c.wm);
    std::lock_guard lk(c.fm);
    if (c.fd < 0) return;
    if (reset) {
        linger l{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (c.ssl) {
        if (!reset && SSL_is_init_finished(c.ssl)) SSL_shutdown(c.ssl);  // close_notify, not waited for
        SSL_free(c.ssl);
        c.ssl = nullptr;
        ERR_clear_error();
    }
    ::close(c.fd);
    c.fd = -1;
}

bool server_peer::wait_delay(int64_t ns) {
    std::unique_lock lk(m_);
    ++stalled_;
    cv_.notify_all();
    const int64_t deadline = clk_->now() + ns;
    clk_->wait_until(lk, cv_, deadline, [&] { return stopping_; });
    --stalled_;
    cv_.notify_all();
    return !stopping_;
}

bool server_peer::do_handshake(conn& c) {
    const handshake_plan& plan = c.plan;
    c.scramble = true;
    if (plan.act == handshake_plan::action::skip) return true;

    uint8_t w[4];
    if (!read_exact(c, w, 4)) return false;
    const uint32_t v = get32(w);
    const version_word pv = parse_version(v);
    {
        std::lock_guard lk(m_);
        c.rec.version_word = v;
    }
    c.s.version_word = v;
    c.s.compression_agreed = pv.compression;
    if (pv.privilege >= 6) return false;  // refused without an answer
    if (pv.buffer_units) {
        int size = int(pv.buffer_units * 16384);
        ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (plan.delay_ns > 0 && !wait_delay(plan.delay_ns)) return false;

    uint32_t reply = 0;
    bool go_on = true;
    switch (plan.act) {
    case handshake_plan::action::accept: reply = reply_accept; break;
    case handshake_plan::action::accept_unscrambled:
        reply = reply_accept_unscrambled;
        c.scramble = false;
        break;
    case handshake_plan::action::mismatch:
        reply = (reply_accept & ~0xFFu) | (plan.word & 0xFF);
        go_on = false;
        break;
    case handshake_plan::action::bounce:
        reply = reply_bounce;
        go_on = false;
        break;
    case handshake_plan::action::silent_close: return false;
    case handshake_plan::action::hold: {
        uint8_t b;
        while (read_exact(c, &b, 1)) {
        }
        return false;
    }
    case handshake_plan::action::raw:
        reply = plan.word;
        c.scramble = !(plan.word & 0x40000000u);
        go_on = (plan.word & 0xFF) == protocol_version;
        break;
    case handshake_plan::action::skip: break;
    }
    uint8_t out[4];
    put32(out, reply);
    if (!write_all(c, out, 4)) return false;
    {
        std::lock_guard lk(m_);
        c.rec.reply_word = reply;
    }
    return go_on;
}

// The framed bytes of a reply: compressed when asked, scrambled as the connection is, with the
// shape faults that must be made before the check word (a short packet).
bytes server_peer::build(bool scramble, const outgoing& out) const {
    frame m = out.msg;
    if (out.comp != compression::none && !m.data.empty()) {
        if (auto z = compress_buffer(m.data, out.comp)) {
            m.data = std::move(*z);
            m.set_flags(m.flags() | flag_compressed);
        }
    }
    encode_options eo;
    eo.scramble = scramble;
    eo.check = opt_.crc ? check_kind::crc32 : check_kind::automatic;
    if (out.f.k == fault::kind::short_packet) {
        if (m.data.empty()) m.data.assign(2, 0);
        if (m.data.size() > 2) m.data.resize(2);
        eo.pad_override = 3;
    }
    return encode_stream(m, eo);
}

bool server_peer::send_reply(conn& c, const outgoing& out) {
    if (out.delay_ns > 0 && !wait_delay(out.delay_ns)) return false;
    if (out.f.k == fault::kind::drop || out.f.k == fault::kind::reset) {
        close_conn(c, out.f.k == fault::kind::reset);
        return false;
    }
    bytes s = build(c.scramble, out);
    switch (out.f.k) {
    case fault::kind::bad_check: put32(&s[4], ~get32(&s[4])); break;
    case fault::kind::length_word: put32(&s[0], out.f.value); break;
    case fault::kind::truncate: {
        size_t n = std::min<size_t>(out.f.value, s.size() - 4);
        s.resize(4 + n);
        put32(&s[0], uint32_t(n));
        break;
    }
    case fault::kind::cut:
        write_all(c, s.data(), std::min<size_t>(out.f.value, s.size()));
        close_conn(c, false);
        return false;
    default: break;
    }
    if (!write_all(c, s.data(), s.size())) return false;
    if (out.close_after) {
        close_conn(c, false);
        return false;
    }
    return true;
}

bool server_peer::push(uint64_t connection, const outgoing& out) {
    std::shared_ptr<conn> c;
    {
        std::lock_guard lk(m_);
        for (auto& k : conns_)
            if (k->rec.id == connection && !k->rec.closed) c = k;
    }
    if (!c) return false;
    bytes s = build(c->scramble, out);
    return write_all(*c, s.data(), s.size());
}

// Datagrams: one message each, no length word; one receive state for the socket, so the first
// datagram decides scrambling. Replies go back to the sender; faults that end a connection
// (drop, reset) send nothing, and a cut or truncated reply is a shorter datagram.
void server_peer::datagram_loop() {
    receive_state rs;
    rs.crc = opt_.crc;
    session s;
    bytes buf(65536);
    for (;;) {
        pollfd p[2] = {{udp_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[1].revents & POLLIN)) return;
        sockaddr_storage from{};
        socklen_t flen = sizeof from;
        // 65,536 bytes hold any UDP datagram, so none arrives cut.
        ssize_t n = ::recvfrom(udp_fd_, buf.data(), buf.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) continue;
        received rec;
        rec.from = peer_text(from, flen);
        rec.length_word = uint32_t(n);
        rec.raw.assign(buf.begin(), buf.begin() + n);
        rec.d = decode_message(rec.raw.data(), rec.raw.size(), rs, opt_.max_uncompressed);
        s.scramble = rs.scramble;
        {
            std::lock_guard lk(m_);
            log_.push_back(rec);
        }
        cv_.notify_all();
        if (!rec.ok()) continue;
        auto out = dispatch(rec.d.msg, s);
        if (!out || (out->delay_ns > 0 && !wait_delay(out->delay_ns))) continue;
        if (out->f.k == fault::kind::drop || out->f.k == fault::kind::reset) continue;
        bytes m = build(rs.scramble, *out);
        m.erase(m.begin(), m.begin() + 4);  // no length word on datagrams
        if (out->f.k == fault::kind::bad_check) put32(&m[0], ~get32(&m[0]));
        if (out->f.k == fault::kind::cut || out->f.k == fault::kind::truncate)
            m.resize(std::min<size_t>(out->f.value, m.size()));
        ::sendto(udp_fd_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
}

void server_peer::run_session(std::shared_ptr<conn> c) {
    if ((!tls_ || tls_accept(*c)) && do_handshake(*c)) {
        c->rs.scramble = c->scramble;
        c->rs.crc = opt_.crc;
        bytes buf;
        for (;;) {
            uint8_t lw[4];
            if (!read_exact(*c, lw, 4)) break;
            const uint32_t len = get32(lw);
            if (len > opt_.max_message) {
                std::lock_guard lk(m_);
                c->rec.bad_length = len;
                break;
            }
            buf.resize(len);
            if (!read_exact(*c, buf.data(), len)) break;
            received rec;
            rec.connection = c->rec.id;
            rec.length_word = len;
            rec.raw = buf;
            rec.d = decode_message(buf.data(), buf.size(), c->rs, opt_.max_uncompressed);
            c->scramble = c->rs.scramble;
            c->s.scramble = c->rs.scramble;
            {
                std::lock_guard lk(m_);
                log_.push_back(rec);
            }
            cv_.notify_all();
            if (!rec.ok()) continue;  // a damaged request gets no answer
            auto out = dispatch(rec.d.msg, c->s);
            if (out && !send_reply(*c, *out)) break;
        }
    }
    close_conn(*c, false);
    {
        std::lock_guard lk(m_);
        c->rec.closed = true;
    }
    cv_.notify_all();
}

}  // namespace serverpeer
