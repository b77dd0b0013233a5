// Test helper: a synchronous server call over one message socket (to the backup-server peer).
//
// sendcall numbers the request (its serial), sends it and reads replies until the one with that
// serial comes (others are dropped); a request with flag A gets no reply (null). A failed send,
// a made-up receive failure or a read time-out on the process clock ends the call: the made-up
// failure is answered as it is, the others with null. `during_send` runs between the send and
// the receive (to log from inside a call). One thread at a time per call object.
#pragma once

#include <atomic>
#include <functional>

#include "net/sock.h"
#include "srvconn/servercall.h"

class socket_call : public sendcallbase {
public:
    explicit socket_call(tcpsockp s, bool logging = true, double timeout = 60)
        : sendcallbase(logging), s_(std::move(s)), timeout_(timeout) {}

    message sendcall(const message& request, int32_t /*how*/) override {
        ++calls;
        message m = request;
        const uint32_t serial = next_serial_.fetch_add(1) + 1;
        m.prefix().serial = serial;
        if (s_.isnull() || !s_->send(m)) return message();
        if (during_send) during_send();
        if ((m.flags() & msgflag::A) != 0) return message();
        try {
            for (;;) {
                message r = s_->recv(timeout_);
                if ((r.flags() & msgflag::E) != 0 || r.prefix().serial == serial) return r;
            }
        } catch (const tcpsock::timeout&) {
            return message();
        }
    }
    bool log_allowed(const ustring&, bool) override { return allow_log; }

    const tcpsockp& socket() const { return s_; }

    bool allow_log = true;
    int calls = 0;
    std::function<void()> during_send;

private:
    tcpsockp s_;
    double timeout_;
    inline static std::atomic<uint32_t> next_serial_{0};
};
