#include "agent_peer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace agentpeer {

struct agent_peer::link {
    uint64_t id = 0;
    int fd = -1;
    bool server = false;
    std::string remote;
    std::mutex wm;  // one writer at a time
    std::unique_ptr<tls_session> tls;  // set once, before any message, when the link uses TLS
    // Guarded by the peer's lock.
    int version = 1;
    uint32_t max = max_below_v3;
    bool closed = false;
    std::optional<element> greeting;
    std::deque<element> inbox;
};

namespace {

struct fault_row {
    send_fault::kind k;
    const char* name;
};
constexpr fault_row fault_table[] = {
    {send_fault::kind::none, "none"},           {send_fault::kind::bad_crc, "badcrc"},
    {send_fault::kind::bad_marker, "badmarker"}, {send_fault::kind::short_header, "shortheader"},
    {send_fault::kind::oversize, "oversize"},   {send_fault::kind::cut, "cut"},
    {send_fault::kind::silence, "silence"},     {send_fault::kind::drop, "drop"},
};

struct kind_row {
    entry::kind k;
    const char* name;
};
constexpr kind_row kind_table[] = {
    {entry::kind::listen, "listen"},   {entry::kind::spawn, "spawn"},
    {entry::kind::accepted, "accepted"}, {entry::kind::connected, "connected"},
    {entry::kind::recv, "recv"},       {entry::kind::sent, "sent"},
    {entry::kind::reject, "reject"},   {entry::kind::bad_length, "bad-length"},
    {entry::kind::closed, "closed"},   {entry::kind::exit, "exit"},
    {entry::kind::tls, "tls"},         {entry::kind::note, "note"},
};

// How long either side waits for the TLS handshake (as for a greeting).
constexpr int64_t tls_handshake_ns = 300'000'000'000;

bool read_plain(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

std::string endpoint_text(const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return std::string(host) + " " + std::to_string(port);
}

int to_int(const std::string* v, int def = 0) {
    if (!v || v->empty()) return def;
    char* end = nullptr;
    const long x = std::strtol(v->c_str(), &end, 10);
    if (end == v->c_str()) return def;
    if (x > 1'000'000'000) return 1'000'000'000;
    if (x < -1'000'000'000) return -1'000'000'000;
    return int(x);
}

// The identity a response carries over from its request.
void copy_identity(element& to, const element& from) {
    for (const char* a : {"mid", "cid", "targetCid", "hkCid", "targetUUID", "pid", "pidnum", "wid",
                          "key", "last_ctl_man_key"})
        if (const std::string* v = from.attr(a)) to.set(a, *v);
}

}  // namespace

const char* fault_name(send_fault::kind k) {
    for (const auto& r : fault_table)
        if (r.k == k) return r.name;
    return "?";
}

std::optional<send_fault::kind> fault_kind(const std::string& name) {
    for (const auto& r : fault_table)
        if (name == r.name) return r.k;
    return std::nullopt;
}

const char* kind_name(entry::kind k) {
    for (const auto& r : kind_table)
        if (r.k == k) return r.name;
    return "?";
}

std::optional<element> entry::msg() const {
    if (k != kind::recv && k != kind::sent) return std::nullopt;
    return parse_xml(text);
}

std::string format_entry(const entry& e) {
    std::string s = kind_name(e.k);
    if (e.link) s += " " + std::to_string(e.link);
    if (e.k == entry::kind::recv || e.k == entry::kind::sent) s += " v" + std::to_string(e.version);
    if (!e.fault.empty()) s += " fault=" + e.fault;
    if (!e.text.empty()) s += " " + e.text;
    return s;
}

agent_peer::agent_peer() : agent_peer(options{}) {}

agent_peer::agent_peer(options o) : opt_(std::move(o)), clk_(opt_.clk ? opt_.clk : &default_clock()) {}

agent_peer::~agent_peer() { stop(); }

std::string agent_peer::address() const { return opt_.fam == family::v6 ? "::1" : "127.0.0.1"; }

void agent_peer::record(entry e) {
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(std::move(e));
    cv_.notify_all();
}

void agent_peer::note(const std::string& text, uint64_t link) {
    entry e;
    e.k = entry::kind::note;
    e.link = link;
    e.text = text;
    record(std::move(e));
}

std::vector<entry> agent_peer::transcript() const {
    std::lock_guard<std::mutex> g(m_);
    return log_;
}

bool agent_peer::wait_entry(entry::kind k, uint64_t link, int64_t timeout_ns) {
    std::unique_lock<std::mutex> lk(m_);
    return clk_->wait_until(lk, cv_, clk_->now() + timeout_ns, [&] {
        for (const auto& e : log_)
            if (e.k == k && (link == 0 || e.link == link)) return true;
        return stopping_;
    });
}

std::string agent_peer::next_mid() {
    std::lock_guard<std::mutex> g(m_);
    uint64_t n = mid_ordinal_++;
    if (mid_ordinal_ == 0) mid_ordinal_ = 32;
    return std::to_string(getpid()) + "/1/" + std::to_string(n);
}

bool agent_peer::listen() {
    if (!opt_.tls_cert.empty() && !tls_server_) {
        std::string error;
        tls_server_ = tls_context::server(opt_.tls_cert, opt_.tls_key, error);
        if (!tls_server_) {
            note("tls: " + error);
            errno = EINVAL;
            return false;
        }
    }
    const int af = opt_.fam == family::v6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(af, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (af == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(opt_.port);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(opt_.port);
        len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    listen_fd_ = fd;
    entry e;
    e.k = entry::kind::listen;
    e.text = address() + " " + std::to_string(port_);
    record(std::move(e));
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void agent_peer::accept_loop() {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
        }
        {
            std::lock_guard<std::mutex> g(m_);
            if (stopping_) {
                ::close(fd);
                return;
            }
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto l = add_link(fd, true, endpoint_text(ss));
        entry e;
        e.k = entry::kind::accepted;
        e.link = l->id;
        e.text = l->remote;
        record(std::move(e));
        std::lock_guard<std::mutex> g(m_);
        threads_.emplace_back([this, l] { reader(l); });
    }
}

std::shared_ptr<agent_peer::link> agent_peer::add_link(int fd, bool server, const std::string& remote) {
    auto l = std::make_shared<link>();
    l->fd = fd;
    l->server = server;
    l->remote = remote;
    std::lock_guard<std::mutex> g(m_);
    l->id = next_id_++;
    links_[l->id] = l;
    return l;
}

std::shared_ptr<agent_peer::link> agent_peer::find(uint64_t id) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second;
}

uint64_t agent_peer::last_link() const {
    std::lock_guard<std::mutex> g(m_);
    return links_.empty() ? 0 : links_.rbegin()->first;
}

bool agent_peer::write_all(link& l, const uint8_t* p, size_t n) {
    if (l.tls) return l.tls->write(p, n);
    while (n > 0) {
        const ssize_t w = ::send(l.fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool agent_peer::read_exact(link& l, uint8_t* p, size_t n) {
    if (l.tls) return l.tls->read(p, n);
    return read_plain(l.fd, p, n);
}

// The TLS handshake of a link, before its greeting: accepting with the server context, or
// connecting with the client context and verifying the listener as `name`.
bool agent_peer::start_tls(link& l, const std::string& name, int64_t timeout_ns) {
    auto s = std::make_unique<tls_session>(l.server ? tls_server_ : tls_client_, l.fd);
    const int64_t deadline = clk_->now() + timeout_ns;
    std::string error;
    const bool ok = s->handshake(l.server, name, [&] {
        if (clk_->now() >= deadline) return true;
        std::lock_guard<std::mutex> g(m_);
        return stopping_ || l.closed;
    }, error);
    if (!ok) {
        note("tls handshake failed: " + error, l.id);
        return false;
    }
    entry e;
    e.k = entry::kind::tls;
    e.link = l.id;
    e.text = s->version();
    {
        std::lock_guard<std::mutex> g(l.wm);
        l.tls = std::move(s);
    }
    record(std::move(e));
    return true;
}

void agent_peer::close_link(link& l, const char* who) {
    std::lock_guard<std::mutex> g(m_);
    if (l.closed) return;
    l.closed = true;
    if (l.tls) l.tls->close_notify();
    ::shutdown(l.fd, SHUT_RDWR);
    entry e;
    e.k = entry::kind::closed;
    e.link = l.id;
    e.text = who;
    log_.push_back(std::move(e));
    cv_.notify_all();
}

bool agent_peer::write_frame(link& l, const element& msg, int version, send_fault f) {
    const std::string text = print_xml(msg);
    const frame_fault ff = f.k == send_fault::kind::bad_crc      ? frame_fault::bad_crc
                           : f.k == send_fault::kind::bad_marker ? frame_fault::bad_marker
                                                                 : frame_fault::none;
    const bytes fr = encode_frame(text, version, ff);
    bool ok = true, close_after = false;
    {
        std::lock_guard<std::mutex> g(l.wm);
        {
            std::lock_guard<std::mutex> g2(m_);
            if (l.closed) return false;
        }
        // Recorded before the bytes go, so an answer is never listed ahead of its request.
        entry e;
        e.k = entry::kind::sent;
        e.link = l.id;
        e.version = version < 1 || version > 3 ? 3 : version;
        e.text = text;
        if (f.k != send_fault::kind::none) e.fault = fault_name(f.k);
        record(std::move(e));
        switch (f.k) {
        case send_fault::kind::none:
        case send_fault::kind::bad_crc:
        case send_fault::kind::bad_marker: ok = write_all(l, fr.data(), fr.size()); break;
        case send_fault::kind::short_header: {
            const uint32_t n = f.value ? (f.value < 6 ? f.value : 5) : 3;
            uint8_t b[10];
            put32(b, n);
            std::memcpy(b + 4, fr.data() + 4, n);
            ok = write_all(l, b, 4 + n);
            break;
        }
        case send_fault::kind::oversize: {
            uint8_t b[4];
            put32(b, f.value ? f.value : 0x10000001u);
            ok = write_all(l, b, 4);
            break;
        }
        case send_fault::kind::cut: {
            const size_t n = f.value && f.value < fr.size() ? f.value : fr.size() / 2;
            ok = write_all(l, fr.data(), n);
            close_after = true;
            break;
        }
        case send_fault::kind::silence: break;
        case send_fault::kind::drop: close_after = true; break;
        }
    }
    if (close_after) close_link(l, "local");
    return ok;
}

std::optional<element> agent_peer::read_message(link& l, bool& closed) {
    closed = false;
    uint8_t w[4];
    if (!read_exact(l, w, 4)) {
        closed = true;
        return std::nullopt;
    }
    const uint32_t len = get32(w);
    uint32_t max;
    {
        std::lock_guard<std::mutex> g(m_);
        max = l.max;
    }
    // A length that cannot hold the header, or one above the maximum, leaves the stream in the
    // middle of a frame: nothing after it can be trusted, so the link closes.
    if (len < header_size || len > max) {
        entry e;
        e.k = entry::kind::bad_length;
        e.link = l.id;
        e.text = std::to_string(len);
        record(std::move(e));
        closed = true;
        return std::nullopt;
    }
    bytes b(len);
    if (!read_exact(l, b.data(), len)) {
        closed = true;
        return std::nullopt;
    }
    decoded_frame d = decode_frame(b.data(), b.size(), max);
    entry e;
    e.link = l.id;
    if (d.status != frame_status::ok) {
        e.k = entry::kind::reject;
        e.text = status_name(d.status);
        record(std::move(e));
        return std::nullopt;
    }
    std::optional<element> m;
    if (!d.text.empty() && d.text[0] == '<') m = parse_xml(d.text);
    if (!m) {
        e.k = entry::kind::reject;
        e.text = "bad-xml";
        record(std::move(e));
        return std::nullopt;
    }
    e.k = entry::kind::recv;
    e.version = d.version;
    e.text = std::move(d.text);
    record(std::move(e));
    return m;
}

bool agent_peer::serve_greeting(link& l) {
    bool closed = false;
    std::optional<element> g;
    while (!g) {
        g = read_message(l, closed);
        if (closed) return false;
    }
    if (g->name != "greeting") {
        note("first message is not a greeting: " + g->name, l.id);
        return false;
    }
    int offer = to_int(g->attr("msgver2"), 0);
    if (offer <= 0) offer = to_int(g->attr("msgver"), 0);
    const int chosen = offer <= 0 ? 1 : offer > version_newest ? version_newest : offer;
    element answer = *g;
    answer.set("ack", "true");
    answer.set("msgverres", opt_.answer_version ? opt_.answer_version : chosen);
    if (opt_.ctlport) answer.set("ctlport", opt_.ctlport);
    int64_t peer_max = to_int(g->attr("max_message_size"), 0);
    if (peer_max > int64_t(max_default_v3)) peer_max = max_default_v3;  // never above our offer
    {
        std::lock_guard<std::mutex> lk(m_);
        l.version = chosen;
        l.max = max_for(chosen, peer_max);
        l.greeting = *g;
    }
    write_frame(l, answer, chosen, opt_.greeting_fault);
    std::lock_guard<std::mutex> lk(m_);
    greeted_.push_back(l.id);
    cv_.notify_all();
    return true;
}

void agent_peer::reader(std::shared_ptr<link> l) {
    if (l->server && tls_server_ && !start_tls(*l, std::string(), tls_handshake_ns)) {
        close_link(*l, "local");
        return;
    }
    if (l->server && !serve_greeting(*l)) {
        close_link(*l, "local");
        return;
    }
    bool by_peer = true;
    for (;;) {
        bool closed = false;
        auto m = read_message(*l, closed);
        if (closed) break;
        if (!m) continue;
        if (auto_answer(*l, *m)) continue;
        const bool shutdown = m->name == "shutdown_connection";
        {
            std::lock_guard<std::mutex> g(m_);
            l->inbox.push_back(std::move(*m));
            cv_.notify_all();
        }
        // A connecting side that is told to shut down closes its socket.
        if (shutdown && !l->server) {
            by_peer = false;
            break;
        }
    }
    close_link(*l, by_peer ? "peer" : "local");
}

bool agent_peer::auto_answer(link& l, const element& m) {
    if (!is_true(m.attr("ack"))) return false;
    if (m.name == "greeting") return false;  // a greeting's answer carries ack "true"
    element a(m.name);
    copy_identity(a, m);
    a.set("ack", "false");
    answer_rule rule;
    bool have_rule = false;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = rules_.find(m.name);
        if (it != rules_.end()) {
            rule = it->second;
            have_rule = true;
        }
    }
    if (have_rule) {
        if (rule.none) return false;
        for (const auto& kv : rule.attrs) a.set(kv.first, kv.second);
        a.children = rule.children;
    } else if (m.name == "adhoc_request") {
        a.set("errno", "0").set("type", m.get("type", "request")).set("status", "ok");
        a.children = m.children;  // the work order comes back
    } else if (m.name == "secondary_session_ticket") {
        a.set("ticket", "peer-ticket").set("sessionid", "peer-session");
    } else if (m.name == "cid_query") {
        a.set("remote_agent_cid", opt_.cid);
    } else if (m.name == "federate_clients") {
        a.set("type", m.get("type"));
        for (element c : m.children) {
            if (c.name == "client") {
                c.set("cid", opt_.cid + "-" + c.get("ip"));
                c.set("token", "peer-token");
            }
            a.children.push_back(std::move(c));
        }
    } else if (m.name == "remote_forward") {
        auto self = find(l.id);
        std::lock_guard<std::mutex> g(m_);
        if (stopping_) return true;
        threads_.emplace_back([this, self, m] { relay(self, m); });
        return true;
    } else {
        return false;
    }
    int version;
    {
        std::lock_guard<std::mutex> g(m_);
        version = l.version;
    }
    write_frame(l, a, version, {});
    return true;
}

void agent_peer::relay(std::shared_ptr<link> l, element m) {
    element a(m.name);
    copy_identity(a, m);
    int err = 0;
    std::optional<element> reply;
    const element* fwd = m.children.empty() ? nullptr : &m.children.front();
    const int secs = to_int(m.attr("browsetimeout"), 180);
    const int port = to_int(m.attr("remote_agent_port"), 0);
    if (!fwd || port <= 0 || port > 65535) {
        err = 22;  // nothing to forward, or no port
    } else {
        const uint64_t r = connect(m.get("remote_agent_ip"), uint16_t(port), {},
                                   int64_t(secs > 0 ? secs : 180) * 1'000'000'000);
        if (!r) {
            err = 111;  // the node's agent could not be reached
        } else {
            reply = request(r, *fwd, int64_t(secs > 0 ? secs : 180) * 1'000'000'000);
            if (!reply) err = 110;  // no answer in time
            element bye = make(r, "shutdown_connection");
            bye.set("ack", "true");
            send(r, bye);
            close(r);
        }
    }
    a.set("errno_attr", err);
    a.set("ack", "false");
    if (reply) a.children.push_back(std::move(*reply));
    int version;
    {
        std::lock_guard<std::mutex> g(m_);
        version = l->version;
    }
    write_frame(*l, a, version, {});
}

bool agent_peer::spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || !port_) return false;
    std::vector<std::string> args = argv;
    args.push_back("--ctlinterface=" + opt_.wid);
    args.push_back("--ctlcallport=" + std::to_string(port_));
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) return false;
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    {
        std::lock_guard<std::mutex> g(m_);
        child_ = pid;
        child_status_.reset();
    }
    entry e;
    e.k = entry::kind::spawn;
    e.text = text;
    record(std::move(e));
    return true;
}

std::optional<int> agent_peer::wait_program(int64_t timeout_ns) {
    std::unique_lock<std::mutex> lk(m_);
    if (child_ < 0 && !child_status_) return std::nullopt;
    const bool done = clk_->wait_until(lk, cv_, clk_->now() + timeout_ns, [&] {
        if (child_status_) return true;
        int st = 0;
        if (::waitpid(child_, &st, WNOHANG) == child_) {
            child_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            child_ = -1;
            entry e;
            e.k = entry::kind::exit;
            e.text = std::to_string(*child_status_);
            log_.push_back(std::move(e));
            return true;
        }
        return stopping_;
    });
    if (!done) return std::nullopt;
    return child_status_;
}

uint64_t agent_peer::accept(int64_t timeout_ns) {
    std::unique_lock<std::mutex> lk(m_);
    if (!clk_->wait_until(lk, cv_, clk_->now() + timeout_ns,
                          [&] { return !greeted_.empty() || stopping_; }) ||
        greeted_.empty())
        return 0;
    const uint64_t id = greeted_.front();
    greeted_.pop_front();
    return id;
}

uint64_t agent_peer::connect(const std::string& host, uint16_t port, const std::string& key,
                             int64_t timeout_ns) {
    if (!opt_.tls_ca.empty()) {
        std::lock_guard<std::mutex> g(m_);
        if (!tls_client_) {
            std::string error;
            tls_client_ = tls_context::client(opt_.tls_ca, error);
            if (!tls_client_) {
                entry e;
                e.k = entry::kind::note;
                e.text = "tls: " + error;
                log_.push_back(std::move(e));
                cv_.notify_all();
                return 0;
            }
        }
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
        note("cannot resolve " + host);
        return 0;
    }
    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        if (fd >= 0) ::close(fd);
        ::freeaddrinfo(res);
        note("cannot connect to " + host + " " + std::to_string(port));
        return 0;
    }
    ::freeaddrinfo(res);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto l = add_link(fd, false, host + " " + std::to_string(port));
    {
        entry e;
        e.k = entry::kind::connected;
        e.link = l->id;
        e.text = l->remote;
        record(std::move(e));
    }
    if (!opt_.tls_ca.empty() && !start_tls(*l, opt_.tls_name.empty() ? host : opt_.tls_name, timeout_ns)) {
        close_link(*l, "local");
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        if (stopping_) return 0;
        threads_.emplace_back([this, l] { reader(l); });
    }
    element g("greeting");
    g.set("mid", next_mid());
    g.set("pid", opt_.pid).set("pidnum", opt_.pidnum).set("wid", opt_.wid);
    g.set("version", opt_.version_text).set("processid", (long long)getpid());
    const std::string k = !key.empty()       ? key
                          : !opt_.key.empty() ? opt_.key
                                              : std::to_string(opt_.pidnum) + "-" + opt_.wid;
    g.set("key", k).set("last_ctl_man_key", k);
    g.set("msgver", 2).set("msgver2", opt_.offer_version);
    g.set("max_message_size", (long long)opt_.max_message_size);
    if (!write_frame(*l, g, opt_.greeting_send_version, {})) return 0;
    auto answer = expect(l->id, "greeting", timeout_ns);
    if (!answer) {
        note("no answer to the greeting", l->id);
        close(l->id);
        return 0;
    }
    int v = to_int(answer->attr("msgverres"), 0);
    if (v <= 0) v = 1;
    if (v > version_newest) v = version_newest;
    std::lock_guard<std::mutex> lk(m_);
    l->version = v;
    l->max = max_for(v, 0);
    l->greeting = *answer;
    return l->id;
}

bool agent_peer::send(uint64_t id, element msg, send_fault f) {
    auto l = find(id);
    if (!l) return false;
    if (!msg.has("mid")) msg.attrs.insert(msg.attrs.begin(), {"mid", next_mid()});
    int version;
    {
        std::lock_guard<std::mutex> g(m_);
        version = l->version;
    }
    return write_frame(*l, msg, version, f);
}

bool agent_peer::send_raw(uint64_t id, const bytes& b) {
    auto l = find(id);
    if (!l) return false;
    std::lock_guard<std::mutex> g(l->wm);
    return write_all(*l, b.data(), b.size());
}

std::optional<element> agent_peer::request(uint64_t id, element msg, int64_t timeout_ns) {
    auto l = find(id);
    if (!l) return std::nullopt;
    if (!msg.has("mid")) msg.attrs.insert(msg.attrs.begin(), {"mid", next_mid()});
    msg.set("ack", "true");
    const std::string mid = msg.get("mid");
    if (!send(id, msg)) return std::nullopt;
    std::unique_lock<std::mutex> lk(m_);
    std::optional<element> out;
    clk_->wait_until(lk, cv_, clk_->now() + timeout_ns, [&] {
        for (auto it = l->inbox.begin(); it != l->inbox.end(); ++it)
            if (it->get("mid") == mid) {
                out = std::move(*it);
                l->inbox.erase(it);
                return true;
            }
        return l->closed || stopping_;
    });
    return out;
}

std::optional<element> agent_peer::expect(uint64_t id, const std::string& type, int64_t timeout_ns) {
    auto l = find(id);
    if (!l) return std::nullopt;
    std::unique_lock<std::mutex> lk(m_);
    std::optional<element> out;
    clk_->wait_until(lk, cv_, clk_->now() + timeout_ns, [&] {
        for (auto it = l->inbox.begin(); it != l->inbox.end(); ++it)
            if (type.empty() || it->name == type) {
                out = std::move(*it);
                l->inbox.erase(it);
                return true;
            }
        return l->closed || stopping_;
    });
    return out;
}

bool agent_peer::wait_closed(uint64_t id, int64_t timeout_ns) {
    auto l = find(id);
    if (!l) return false;
    std::unique_lock<std::mutex> lk(m_);
    return clk_->wait_until(lk, cv_, clk_->now() + timeout_ns, [&] { return l->closed; });
}

void agent_peer::close(uint64_t id) {
    if (auto l = find(id)) close_link(*l, "local");
}

std::optional<element> agent_peer::greeting(uint64_t id) const {
    auto l = find(id);
    if (!l) return std::nullopt;
    std::lock_guard<std::mutex> g(m_);
    return l->greeting;
}

int agent_peer::link_version(uint64_t id) const {
    auto l = find(id);
    if (!l) return 0;
    std::lock_guard<std::mutex> g(m_);
    return l->version;
}

uint32_t agent_peer::link_max(uint64_t id) const {
    auto l = find(id);
    if (!l) return 0;
    std::lock_guard<std::mutex> g(m_);
    return l->max;
}

element agent_peer::make(uint64_t id, const std::string& type, const std::string& wid) {
    element e(type);
    std::string pid = opt_.pid, pidnum = std::to_string(opt_.pidnum);
    if (auto g = greeting(id)) {
        pid = g->get("pid", pid);
        pidnum = g->get("pidnum", pidnum);
    }
    const std::string w = wid.empty() ? opt_.wid : wid;
    e.set("mid", next_mid());
    e.set("pid", pid).set("pidnum", pidnum).set("wid", w);
    // On a link we opened, our messages go under the manager key we greeted with.
    std::string key = pidnum + "-" + w;
    if (auto l = find(id); l && !l->server)
        if (auto g = greeting(id); g && g->has("key")) key = g->get("key");
    e.set("key", key).set("last_ctl_man_key", key);
    return e;
}

void agent_peer::answer(answer_rule r) {
    std::lock_guard<std::mutex> g(m_);
    rules_[r.type] = std::move(r);
}

void agent_peer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(m_);
        if (stopping_ && threads_.empty() && !acceptor_.joinable()) return;
        stopping_ = true;
        if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
        for (auto& kv : links_) ::shutdown(kv.second->fd, SHUT_RDWR);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            int st = 0;
            ::waitpid(child_, &st, 0);
            child_ = -1;
        }
        cv_.notify_all();
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_);
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
        threads.clear();
    }
    std::lock_guard<std::mutex> g(m_);
    for (auto& kv : links_) {
        if (kv.second->fd >= 0) ::close(kv.second->fd);
        kv.second->fd = -1;
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

}  // namespace agentpeer
