#include "ctl/ctl_listen.h"

#include "ctl/ctl_connection.h"
#include "ctl/ctl_table.h"
#include "diag/xflag.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "net/sslcertificate.h"

namespace {

bool run_going_on() { return RunStage::stage() <= RSTAGE_WRAPUP; }

// The one peer address a listener lets in: 127.0.0.1 as an IPv4-mapped address.
bool is_ipv4_loopback(const ipaddr& peer) {
    static const ipaddr loopback(ipaddr::from_numeric("127.0.0.1"), 0);
    return std::memcmp(peer.address(), loopback.address(), ipaddr::addr_size) == 0;
}

}  // namespace

// A thread that serves one accepted connection; the socket stays here (and is closed by the
// listener's terminate) only while its greeting and handshake are pending.
class ctl_listen::greeter : public threadbase {
public:
    greeter(ctl_listen* owner, const tcpsockp& sock, const ipaddr& peer)
        : threadbase(ustring("ctl_listen_greeting")), owner_(owner), sock_(sock), peer_(peer) {}
    ~greeter() override { wait(); }

    void body() override {
        tcpsockp sock;
        {
            std::lock_guard<std::mutex> g(lock_);
            sock = sock_;
        }
        try {
            owner_->serve(sock, peer_);
        } catch (...) {
            ctl_trace("ctl_listen: exception while setting up the connection of %s", peer_.to_string().c_str());
            sock->close();
        }
        std::lock_guard<std::mutex> g(lock_);
        sock_.release();
        done_ = true;
    }
    bool done() {
        std::lock_guard<std::mutex> g(lock_);
        return done_;
    }
    // Closes the socket while its greeting or handshake is pending.
    void abandon() {
        std::lock_guard<std::mutex> g(lock_);
        if (sock_) sock_->close();
    }

private:
    ctl_listen* owner_;
    std::mutex lock_;
    tcpsockp sock_;
    ipaddr peer_;
    bool done_ = false;
};

ctl_listen::ctl_listen(ctl_table* table) : ctl_listen(table, 0, false) {}

ctl_listen::ctl_listen(ctl_table* table, uint32_t port, bool allow_remote)
    : threadbase(ustring("ctl_listen")), table_(table), allow_remote_(allow_remote), port_(port) {
    ready_.create();
    stop_.create();
}

ctl_listen::~ctl_listen() {
    // Unlike terminate, the end of the object stops a listener that never became ready too (one
    // waiting to retry its port).
    stop_now();
    ready_.close();
    stop_.close();
    std::lock_guard<std::mutex> g(sock_lock_);
    listensock_.release();
}

void ctl_listen::start() {
    threadbase::start();
    if ((xflag[21] & 0x10000u) != 0) return;
    if (!ready_.wait(ready_wait_ms))
        user_message(output::ERROR, "<14776>Unable to accept incoming connections on port %d", static_cast<int>(port_.load()));
}

bool ctl_listen::is_greeting(const ctl_messagep& message) {
    return message && message->element && message->element->valid && message->gettype() == ctl_message::type::greeting;
}

bool ctl_listen::going_on() const { return run_going_on() && !stopping_.load(); }

bool ctl_listen::wait_ready(uint32_t ms) { return ready_.wait(ms); }

int ctl_listen::wait_ready_port(uint32_t ms) {
    if (!ready_.wait(ms)) return -1;
    return listening_port();
}

bool ctl_listen::open_socket(bool tls) {
    tcpsockp s;
    const uint32_t asked = port_.load();
    if (!tcpsock::createserver(s, tls ? tsocktype::ssl : tsocktype::tcp, asked) || !s) return false;
    if (tls) s->setcertoptions(true, true, false);
    // Only the loopback address is bound unless remote peers are let in.
    if (!s->open(allow_remote_ ? ustring() : ustring("127.0.0.1"))) return false;
    {
        std::lock_guard<std::mutex> g(sock_lock_);
        listensock_ = s;
    }
    if (asked != 0) {
        user_message(output::DETAIL, "Allocated CTL listen port (%d)", static_cast<int>(asked));
    } else {
        port_.store(s->getlocalipaddr().port());
        user_message(output::DETAIL, "Dynamically allocated CTL listen port (%d)", static_cast<int>(port_.load()));
    }
    return true;
}

bool ctl_listen::wait_retry() {
    HANDLE events[2] = {RunStage::cancel_event().handle(), stop_.handle()};
    int n = 0;
    HANDLE live[2];
    for (HANDLE h : events)
        if (h != nullptr) live[n++] = h;
    if (n > 0)
        WaitForMultipleObjects(static_cast<DWORD>(n), live, FALSE, retry_wait_ms);
    else
        Sleep(retry_wait_ms);
    return going_on();
}

void ctl_listen::body() {
    ctl_trace("ctl_listen::body");
    const bool tls = sslcertificate().has_certificates();
    if (tls) ctl_trace("ctl_listen::body certificate files are present");
    tcpsockp existing;
    {
        std::lock_guard<std::mutex> g(sock_lock_);
        existing = listensock_;
    }
    if (existing && !existing->isclosed())
        debug::error(debug::current(), "ctl_listen::body() Socket already open at beginning of thread!");

    bool open = existing && !existing->isclosed();
    while (!open && going_on()) {
        if (open_socket(tls)) {
            open = true;
            break;
        }
        debug::error(debug::current(), "ctl_listen::body, cannot create server socket for port %d",
                     static_cast<int>(port_.load()));
        user_message(output::ERROR,
                     "<6671>Cannot create CTL listen port (%d) - waiting 30 minutes, possibly an application is already using the port",
                     static_cast<int>(port_.load()));
        if (!wait_retry()) break;
        user_message(output::INFO, "<6672>Retrying create of CTL listen port (%d)", static_cast<int>(port_.load()));
    }

    tcpsockp listener;
    {
        std::lock_guard<std::mutex> g(sock_lock_);
        listener = listensock_;
    }
    if (open && going_on() && listener) {
        user_message(output::INFO, "<6673>CTL listening on port %d", static_cast<int>(port_.load()));
        listener->listen(backlog_);
        listening_.store(true);
        ready_.set();
        while (going_on()) {
            if (listener->isclosed()) {
                ctl_trace("ctl_listen::body, mainsock is closed!");
                user_message(output::INFO, "<6674>CTL listen: socket is closed.");
                break;
            }
            ctl_trace("ctl_listen::body  calling accept");
            tcpsockp sock;
            ipaddr peer;
            listener->accept_into(sock, peer, nullptr, true);
            ctl_trace("ctl_listen::back from accept");
            if (!going_on()) {
                if (sock) sock->close();
                break;
            }
            if (!sock || sock->isclosed()) continue;
            if (!allow_remote_ && !is_ipv4_loopback(peer)) {
                user_message(output::INFO, "<6675>--> Attempted CTL listen connection from non-localhost IP address - %s != '%s'",
                             peer.to_string(false).c_str(), "127.0.0.1");
                sock->close();
                continue;
            }
            reap(false);
            std::lock_guard<std::mutex> g(greeters_lock_);
            if (static_cast<int>(greeters_.size()) >= max_pending_greetings) {
                ctl_trace("ctl_listen::body too many greetings pending, closing the connection of %s",
                          peer.to_string().c_str());
                sock->close();
                continue;
            }
            greeters_.push_back(std::make_unique<greeter>(this, sock, peer));
            greeters_.back()->start();
        }
    }
    listening_.store(false);
    ready_.set();
    {
        std::lock_guard<std::mutex> g(sock_lock_);
        if (listensock_ && !listensock_->isclosed()) listensock_->close();
    }
    ctl_trace("ctl_listen thread body exiting");
}

void ctl_listen::serve(const tcpsockp& sock, const ipaddr& peer) {
    ctl_connectionp conn = new ctl_connection(table_, peer, sock);
    ctl_messagep greeting = conn->recv_greeting(sock);
    if (!is_greeting(greeting)) {
        if (greeting) ctl_trace("Failed to process greeting message %s", greeting->image_masked().c_str());
        sock->close();
        return;
    }
    const ustring key = conn->getkey();
    if (table_ != nullptr) table_->enter_connection(key, conn);
    if (!conn->handshake(greeting, ustring(), 0, 0, ustring())) {
        if (table_ != nullptr) table_->remove_connection(key);
        user_message(output::STAMPED, "ctl_listen::body() startup/handshake failed for '%s'", key.c_str());
    }
}

void ctl_listen::reap(bool all) {
    std::list<std::unique_ptr<greeter>> finished;
    {
        std::lock_guard<std::mutex> g(greeters_lock_);
        for (auto it = greeters_.begin(); it != greeters_.end();) {
            if (all || (*it)->done()) {
                if (all) (*it)->abandon();
                finished.push_back(std::move(*it));
                it = greeters_.erase(it);
            } else {
                ++it;
            }
        }
    }
    finished.clear();  // joins each, outside the lock
}

void ctl_listen::terminate() {
    ctl_trace("  **************** ctl_listen::terminate  ****************** ");
    user_message(output::DETAIL, "Terminating CTL listen thread");
    if (!stopping_.load() && ready_.wait(terminate_ready_ms)) {
        ctl_trace("ctl_listen::terminate");
        stop_now();
    }
    ctl_trace("done with ctl_listen wait");
}

void ctl_listen::stop_now() {
    stopping_.store(true);
    stop_.set();
    ctl_trace("Kicking listen thread");
    {
        std::lock_guard<std::mutex> g(sock_lock_);
        if (listensock_) {
            ctl_trace("Closing listen sock");
            listensock_->close();
        }
    }
    ctl_trace("Waiting for listen thread");
    wait();
    reap(true);
}
