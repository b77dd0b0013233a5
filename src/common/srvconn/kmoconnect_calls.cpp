// Calls to nodes: kmoconnect::call on a bare socket and the connection's send, receive and call.
#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <mutex>

#include "diag/debug.h"
#include "flags/client_config_flags.h"
#include "flags/runstage.h"
#include "logs/output.h"
#include "net/msgframe.h"
#include "platform/uclock.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/kmosupport.h"

namespace {

constexpr uint8_t err_tryagainlater = 99;

// The failure a call hands back when the run stage ended its pause.
message cancelled_reply() {
    message m = msgframe::failure(msgframe::kind_closed, 0);
    m.seterror(kmoconnect::err_cancel);
    return m;
}

// The pauses before a resend, the run stage read before each; false when the run stage ended
// them. The pauses end at fixed points from the first one's start, so the clock moving past all
// of them at once ends them all.
bool pause_before_resend() {
    const int64_t start = uclock::now();
    for (int i = 1; i <= kmoconnect::tryagain_pauses; ++i) {
        const int64_t until = start + i * kmoconnect::tryagain_pause_ms * uclock::ns_per_ms;
        if (!kmosupport::while_running(until - uclock::now())) return false;
    }
    return true;
}

}  // namespace

namespace kmosupport {

bool running() { return RunStage::stage() <= RSTAGE_RUNNING; }

bool haschannel() { return output::current() != nullptr; }

#define KMO_MESSAGE(CLS, LEVEL)                                   \
    output* o = output::current();                                \
    if (o == nullptr) return;                                     \
    va_list ap;                                                   \
    va_start(ap, fmt);                                            \
    o->write_message(CLS, LEVEL, true, fmt, ap, false);           \
    va_end(ap)

void info(int level, const char* fmt, ...) { KMO_MESSAGE(output::INFO, level); }
void warning(const char* fmt, ...) { KMO_MESSAGE(output::WARNING, 0); }
void error(const char* fmt, ...) { KMO_MESSAGE(output::ERROR, 0); }
void fatal(const char* fmt, ...) { KMO_MESSAGE(output::FATAL, 0); }

#undef KMO_MESSAGE

bool while_running(int64_t ns) {
    // A wait that looks at the run stage often: every millisecond of real time while the clock is
    // stepped, every 50 ms of clock time otherwise, so a stage change ends it at once.
    static std::mutex m;
    static std::condition_variable cv;
    const auto stopped = [] { return RunStage::stage() > RSTAGE_RUNNING; };
    const int64_t deadline = uclock::now() + ns;
    std::unique_lock<std::mutex> lk(m);
    while (!stopped()) {
        const int64_t now = uclock::now();
        if (now >= deadline) return !stopped();
        const int64_t slice = std::min(deadline, now + 50 * uclock::ns_per_ms);
        uclock::wait_until(lk, cv, slice, stopped);
    }
    return false;
}

}  // namespace kmosupport

bool kmoconnect::call(const tcpsockp& s, const message& request, message& reply, double recvtimeout,
                      double sendtimeout) {
    const message req = request;  // reply may be the caller's request handle
    if (s.isnull() || !s->send(req, sendtimeout)) return false;
    for (;;) {
        message got = s->recv(recvtimeout);
        if (got.isnull() || got.error() != err_tryagainlater || !flags_->tryagain) {
            reply = got;
            return true;
        }
        debug::trace(debug::current(), "kmoconnect::call server says to try again later msg=%s",
                     req.commandname().c_str());
        if (!pause_before_resend()) {
            reply = cancelled_reply();
            return true;
        }
        if (!s->send(req, sendtimeout)) return false;
    }
}

bool kmoconnect::connection::send(const message& m) { return !socket_.isnull() && socket_->send(m, 0); }

message kmoconnect::connection::recv(double timeout) {
    if (socket_.isnull()) return msgframe::failure(msgframe::kind_closed, 0);
    return socket_->recv(timeout);
}

bool kmoconnect::connection::call(const message& request, message& reply, double recvtimeout) {
    const message req = request;
    if (socket_.isnull() || !socket_->send(req, 0)) return false;
    for (;;) {
        message got = recv(recvtimeout);
        if (got.isnull() || got.error() != err_tryagainlater || owner_ == nullptr || !owner_->flags_->tryagain) {
            reply = got;
            return true;
        }
        debug::trace(debug::current(), "kmoconnect::connection::call server says to try again later msg=%s",
                     req.commandname().c_str());
        if (!pause_before_resend()) {
            reply = cancelled_reply();
            return true;
        }
        if (socket_.isnull() || !socket_->send(req, 0)) return false;
    }
}
