// A request and its answer over a loopback control connection of ours (client connection, our
// listener, the server connection, a manager that answers) beside a raw TCP echo of the same
// bytes (the request's frame out, the same number of bytes back) on a plain socket pair.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "ctl/ctl_connection.h"
#include "ctl/ctl_frame.h"
#include "ctl/ctl_table.h"

namespace {

using type = ctl_message::type;

const pidtype hyperv("hyperv", 3032);

// The manager behind the listener: answers every status_get at once.
class answering_man : public ctl_manbase {
public:
    using ctl_manbase::ctl_manbase;
    ~answering_man() override { wait(); }
    void body() override { dequeue_loop(); }
    bool process_status_get(ctl_messagep m, ctl_queuep r) override {
        ctl_messagep answer = new ctl_message(m);
        answer->set_ack(false);
        return enqueue_response(answer, r);
    }
    bool process_connect_notify(ctl_messagep, ctl_queuep) override { return true; }
};

ctl_messagep make_request() {
    ctl_messagep m = new ctl_message(type::status_get);
    m->set_arg_status_get(hyperv, widtype(ustring("W1")));
    m->set_ack(true);
    return m;
}

// One process's stack, both ends on loopback; built once and kept until the program ends.
struct stack {
    ctl_table table;
    ctl_listenp listener = new ctl_listen(&table);
    ctl_statep server_state = new ctl_state(cidset("c1"), hyperv, widtype(ustring("W1")), ustring());
    ctl_statep client_state = new ctl_state(cidset("c1"), hyperv, widtype(ustring("W1")), ustring());
    ctl_connectionp client;
    ctl_queuep replies = new ctl_queue(ustring("replies"));
    bool ok = false;

    stack() {
        table.set_listen(listener);
        listener->start();
        const int port = table.listen_port(30000);
        auto* man = new answering_man(&table, server_state);
        table.enter_manager(ustring("3032-W1"), man);
        man->start();
        if (port <= 0) return;
        client = new ctl_connection(&table, client_state, ipaddr(ipaddr::from_numeric("127.0.0.1"), port), true);
        ok = client->handshake(ctl_messagep(), ustring("3032-W1"), 0, 0, ustring());
    }
    bool round_trip() {
        if (client_state->enq_send(make_request(), replies) != ctl_queue::enqueued_ret) return false;
        ctl_messagep m;
        ctl_queuep r;
        return replies->dequeue(m, r, 30) == ctl_queue::dequeued_ret;
    }
};

stack& the_stack() {
    static stack* s = new stack;
    return *s;
}

void BM_ctl_request_reply_loopback(benchmark::State& st) {
    stack& s = the_stack();
    if (!s.ok) {
        st.SkipWithError("no connection");
        return;
    }
    for (auto _ : st)
        if (!s.round_trip()) {
            st.SkipWithError("no answer");
            break;
        }
}
BENCHMARK(BM_ctl_request_reply_loopback)->UseRealTime();

// The reference: the request's frame bytes out and the same count echoed back.
void BM_raw_tcp_echo_loopback(benchmark::State& st) {
    fileref body;
    body.newmem_string(make_request()->print_text());
    const fileref frame = ctl_message_header::encode_frame(body, 3);
    const auto* p = reinterpret_cast<const char*>(frame.getconstbuf());
    std::vector<char> out(p, p + frame.size());

    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(lfd, 1);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    const int cfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(cfd, reinterpret_cast<sockaddr*>(&a), len);
    const int sfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const size_t n = out.size();
    std::thread echo([sfd, n] {
        std::vector<char> buf(n);
        for (;;) {
            size_t got = 0;
            while (got < n) {
                const ssize_t r = ::recv(sfd, buf.data() + got, n - got, 0);
                if (r <= 0) return;
                got += static_cast<size_t>(r);
            }
            if (::send(sfd, buf.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
        }
    });
    std::vector<char> back(n);
    for (auto _ : st) {
        ::send(cfd, out.data(), n, MSG_NOSIGNAL);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(cfd, back.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
    }
    ::shutdown(cfd, SHUT_RDWR);
    echo.join();
    ::close(cfd);
    ::close(sfd);
    ::close(lfd);
}
BENCHMARK(BM_raw_tcp_echo_loopback)->UseRealTime();

}  // namespace
