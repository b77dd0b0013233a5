// ctl_connection: construction, settings and the framing operations on a socket.
#include "ctl/ctl_connection.h"

#include <cerrno>

#include "ctl/ctl_connection_threads.h"
#include "ctl/ctl_frame.h"
#include "ctl/ctl_mask.h"
#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/catalogue.h"
#include "logs/output.h"
#include "platform/uclock.h"
#include "util/exitcodes.h"

// ---------------------------------------------------------------------------------------
// ctl_signal

void ctl_signal::set() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        set_ = true;
    }
    cv_.notify_all();
}

bool ctl_signal::is_set() const {
    std::lock_guard<std::mutex> lk(mu_);
    return set_;
}

bool ctl_signal::wait_ms(int64_t ms) const {
    std::unique_lock<std::mutex> lk(mu_);
    return uclock::wait_for(lk, cv_, ms < 0 ? uclock::forever : ms * uclock::ns_per_ms, [this] { return set_; });
}

// ---------------------------------------------------------------------------------------
// process-wide settings

namespace {

std::atomic<bool> g_ctlusessl{false};
std::atomic<int32_t> g_connect_attempts{1};
std::mutex g_certdir_lock;
ustring g_certdir;

// Failures of control connections reach the user channel only when the process records a
// termination reason that is not one of the quiet ones.
bool report_failures() {
    if (RunStage::exit_ok()) return false;
    switch (RunStage::exit_code()) {
        case EXIT_OK_WITH_OPENFILES:
        case EXIT_CANCELED:
        case EXIT_PWXCANCEL:
        case EXIT_OK_WITH_ERRORS:
        case EXIT_SIGINT:
        case EXIT_SIGTERM:
        case EXIT_LIMIT_EXCEEDED:
            return false;
        default:
            return true;
    }
}

bool sock_closed(const tcpsockp& s) { return s.isnull() || s->isclosed(); }

}  // namespace

void ctl_connection::set_ctlusessl(bool on) { g_ctlusessl.store(on); }
bool ctl_connection::ctlusessl() { return g_ctlusessl.load(); }
void ctl_connection::set_connect_attempts(int32_t n) { g_connect_attempts.store(n); }
int32_t ctl_connection::connect_attempts() { return g_connect_attempts.load(); }
ustring ctl_connection::ssl_certdir() {
    std::lock_guard<std::mutex> lk(g_certdir_lock);
    return g_certdir;
}
void ctl_connection::set_ssl_certdir(const ustring& dir) {
    std::lock_guard<std::mutex> lk(g_certdir_lock);
    g_certdir = dir;
}

// ---------------------------------------------------------------------------------------
// construction

ctl_connection::ctl_connection(ctl_table* table, const ctl_statep& state, const ipaddr& addr, bool term_state_queues)
    : table_(table), is_server_(false), statep_(state), addr_(addr), term_state_queues_(term_state_queues) {
    ctl_trace("ctl_connection::ctl_connection client state:%p", static_cast<void*>(state.get()));
}

ctl_connection::ctl_connection(ctl_table* table, const ipaddr& peer, const tcpsockp& sock)
    : table_(table), is_server_(true), addr_(peer), sockp_(sock), term_state_queues_(false) {
    ctl_trace("ctl_connection::ctl_connection server");
}

ctl_connection::~ctl_connection() {
    ctl_trace("ctl_connection::~ctl_connection %s", RunStage::process().stagename(RunStage::stage()).c_str());
    if (term_state_queues_ && statep_) {
        statep_->terminate_recv_queue();
        statep_->terminate_send_queue();
    }
    terminate(true, false);
    sendt_.reset();
    recvt_.reset();
    ctl_trace("ctl_connection::~ctl_connection done");
}

tcpsockp ctl_connection::socket() const {
    std::lock_guard<std::mutex> lk(sock_lock_);
    return sockp_;
}

void ctl_connection::close_socket() {
    tcpsockp s = socket();
    if (!s.isnull() && !s->isclosed()) s->close();
}

ustring ctl_connection::getkey() {
    tcpsockp s = socket();
    if (s.isnull()) {
        user_message(output::WARNING, "%s", msgcat::text(6657));
        return ustring();
    }
    // An accepted socket knows its peer's address but not its port; the port the accept gave
    // keeps the keys of two children of one host apart.
    ipaddr peer = s->peeraddr();
    if (peer.isempty() || peer.port() == 0) peer = addr_;
    return peer.to_string(true);
}

void ctl_connection::enable_notify(bool on, uint32_t recv_timeoutsecs, uint32_t send_timeoutsecs) {
    if (sendt_ || recvt_) ctl_trace("ctl_connection::enable_notify called late");
    notify_ = on;
    recv_timeoutsecs_ = recv_timeoutsecs;
    send_timeoutsecs_ = send_timeoutsecs;
}

ctl_statep ctl_connection::getstate() { return statep_; }

uint32_t ctl_connection::pending_replies() { return reply_pending_.count.load(); }

// ---------------------------------------------------------------------------------------
// framing

bool ctl_connection::check_continue(const tcpsockp& s, const char* method) {
    const int stage = RunStage::stage();
    if (stage > RSTAGE_WRAPUP) {
        ctl_trace("%s::%s() Exiting due to run stage (%s)", "ctl_connection", method,
                  RunStage::process().stagename(stage).c_str());
        return false;
    }
    if (s.isnull()) {
        ctl_trace("%s::%s() Exiting due to nul sockp", "ctl_connection", method);
        return false;
    }
    if (s->isclosed()) {
        ctl_trace("%s::%s() Exiting due to closed sockp", "ctl_connection", method);
        return false;
    }
    return true;
}

void ctl_connection::report_send_failure(const tcpsockp& s, const ctl_messagep& m, int retcode, bool loud) {
    if (!report_failures()) return;
    if (sock_closed(s)) {
        user_message(output::INFO, msgcat::text(6668), retcode);
    } else if (!loud) {
        user_message(output::INFO, msgcat::text(6667), 0, retcode, errno);
    } else {
        // Work orders carry tickets and passwords: the report shows the masked image only.
        const ustring image = m ? m->image_masked() : ustring();
        user_message(output::ERROR, msgcat::text(6666), 0, retcode, errno, image.c_str());
    }
}

// Return codes: 0 sent, 1 the frame could not be written, 2 guard failed before the write,
// 6 too large, 7 the frame could not be made, 10 an exception while writing; -1 nothing done
// because the guard stopped it before anything was prepared (a success by the old rule).
int ctl_connection::lowsend_rc(const tcpsockp& s, const ctl_messagep& m, int version, bool loud) {
    if (!check_continue(s, "lowsend")) return -1;
    if (!m || !m->element || version < 1 || version > 3) {
        debug::assert_check(debug::current(), false, "m && 1 <= version <= 3", "ctl_connection", __LINE__);
        return 7;
    }
    fileref body;
    m->print(body, ustring(), false);
    ctl_trace("ctl_connection::lowsend sending maxsize=%d socket='%s' ssl=%d", static_cast<int>(mess_maxsize_),
              s->tostring().c_str(), static_cast<int>(s->isssl()));
    if (ctl_tracing()) ctl_trace("ctl_connection::lowsend:\nsend:%s", m->image_masked(ustring("\n")).c_str());
    // The receiver bounds both the frame and the decoded text by its maximum.
    if (static_cast<uint64_t>(body.size()) + ctl_message_header::header_size > mess_maxsize_) {
        ctl_trace("ctl_connection::lowsend() Message too large! (cursize = %u, max message size = %u)",
                  body.size() + ctl_message_header::header_size, mess_maxsize_);
        return 6;
    }
    fileref frame = ctl_message_header::encode_frame(body, version);
    if (frame.isnull()) return 7;
    const uint64_t flen = frame.size() - ctl_message_header::lenword_size;
    if (flen > mess_maxsize_) {
        ctl_trace("ctl_connection::lowsend() Message too large! (cursize = %u, max message size = %u)",
                  static_cast<uint32_t>(flen), mess_maxsize_);
        return 6;
    }
    if (!check_continue(s, "lowsend")) return 2;
    try {
        // One write for length word, header and payload.
        const int32_t n = s->sendbytes(frame.getconstbuf(), static_cast<int32_t>(frame.size()));
        if (n != static_cast<int32_t>(frame.size())) {
            ctl_trace("ctl_connection::lowsend() Unable to send message!");
            return 1;
        }
    } catch (...) {
        ctl_trace("ctl_connection::lowsend() Caught exception while sending!");
        return 10;
    }
    (void)loud;
    return 0;
}

bool ctl_connection::lowsend(const tcpsockp& s, const ctl_messagep& m, int version, bool loud) {
    const int rc = lowsend_rc(s, m, version, loud);
    if (rc > 0) report_send_failure(s, m, rc, loud);
    ctl_trace("ctl_connection::lowsend retcode=%d", rc < 0 ? 0 : rc);
    return rc == 0;
}

bool ctl_connection::getmsglen(const tcpsockp& s, uint32_t& len, int32_t secs) {
    bool refused = false;
    return getmsglen(s, len, secs, refused);
}

bool ctl_connection::getmsglen(const tcpsockp& s, uint32_t& len, int32_t secs, bool& refused) {
    refused = false;
    if (!check_continue(s, "getmsglen")) return false;
    len = 0;
    unsigned char w[4];
    const int32_t n = s->recvbytes(w, 4, secs);  // a time-out raises tcpsock::timeout
    if (n != 4) {
        if (!check_continue(s, "getmsglen")) ctl_trace("ctl_connection::getmsglen() Unable to recv message size!");
        return false;
    }
    len = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    if (len < ctl_message_header::header_size) {
        // A length word that cannot even hold the header is refused before a header byte is read.
        ctl_trace("ctl_connection::getmsglen() recv message size too small even for header (%u)!", len);
        refused = true;
        return false;
    }
    ctl_trace("ctl_connection::getmsglen msglen=%u", len);
    return true;
}

namespace {

void report_recv_failure(const tcpsockp& s) {
    if (!report_failures()) return;
    if (sock_closed(s))
        ctl_trace("Recv socket is nul/closed");
    else
        user_message(output::ERROR, "%s", msgcat::text(6670));
}

}  // namespace

ctl_messagep ctl_connection::lowrecv_checksize(const tcpsockp& s, int32_t secs) {
    uint32_t len = 0;
    bool refused = false;
    if (!getmsglen(s, len, secs, refused)) {
        if (refused && !sock_closed(s)) {
            // A refused length word: the stream stands inside a frame and cannot be
            // re-synchronised, so the connection ends here.
            ctl_trace("ctl_connection::lowrecv_checksize() closing the connection after a refused length");
            s->close();
        }
        return ctl_messagep();
    }
    if (len > mess_maxsize_) {
        ctl_trace("ctl_connection::lowrecv_checksize() recv message size too large (%u)!", len);
        report_recv_failure(s);
        ctl_trace("ctl_connection::lowrecv_checksize() closing the connection after a refused length");
        s->close();
        return ctl_messagep();
    }
    return lowrecv(s, secs, len);
}

ctl_messagep ctl_connection::lowrecv(const tcpsockp& s, int32_t secs, uint32_t len) {
    if (len == 0) return lowrecv_checksize(s, secs);
    if (!check_continue(s, "lowrecv")) {
        report_recv_failure(s);
        return ctl_messagep();
    }
    fileref frame;
    const int32_t n = s->recvfileref(frame, static_cast<int32_t>(len), secs);
    if (n != static_cast<int32_t>(len)) {
        if (check_continue(s, "lowrecv")) ctl_trace("ctl_connection::lowrecv() Unable to recv message header & data!");
        report_recv_failure(s);
        return ctl_messagep();
    }
    if (!check_continue(s, "lowrecv")) return ctl_messagep();
    return lowdata(std::move(frame));
}

ctl_messagep ctl_connection::lowdata(fileref frame) {
    if (frame.isnull() || frame.size() == 0) {
        ctl_trace("ctl_connection::lowdata() Received no data!");
        return ctl_messagep();
    }
    fileref payload;
    const int v = ctl_message_header::checkheader(frame, payload, mess_maxsize_);
    frame.clear();
    if (v == ctl_message_header::version_nul) {
        ctl_trace("ctl_connection::lowdata() Unknown ctl message version %d, ignoring message", v);
        return ctl_messagep();
    }
    if (payload.size() == 0 || !payload.contiguous() || payload.getconstbuf()[0] != '<') {
        user_message(output::ERROR, "%s", msgcat::text(8479));
        return ctl_messagep();
    }
    ctl_messagep m;
    payload = ctl_message_header::parse_buffer(payload);
    if (payload.isnull()) return ctl_messagep();
    const uapp* app = uapp::current();
    if (payload.size() > 0x500000 && app != nullptr && app->program_name().equal_nocase(ustring("qvagent"))) {
        ctl_trace("ctl_connection::lowdata attempting non-full parse of large message (size=%u)", payload.size());
        m = new ctl_message(payload, false);
        if (m->gettype() == ctl_message::type::browse_contents) {
            ctl_trace("ctl_connection::lowdata IS browse message, leaving incomplete");
        } else {
            ctl_trace("ctl_connection::lowdata NOT browse (is %s), doing full parse",
                      ctl_message::type::image(m->gettype()));
            m = new ctl_message(payload, true);
        }
    } else {
        m = new ctl_message(payload, true);
    }
    payload.clear();
    if (m->element && m->element->valid) {
        if (ctl_tracing()) {
            const ustring image = m->image_masked();
            if (image.bytelength() > 0x8000 && (xflag[15] & 0x10000u) == 0)
                ctl_trace("ctl_connection::lowdata: large message (%d bytes), truncated message in this logging.\nrecv:%s",
                          static_cast<int>(image.bytelength()), image.substr(0, 255).c_str());
            else
                ctl_trace("ctl_connection::lowdata:\nrecv:%s", image.c_str());
        }
    } else {
        const ustring image = m->image_masked();
        user_message(output::ERROR, msgcat::text(6669), image.c_str());
        ctl_trace("Invalid message '%s'", image.c_str());
    }
    return m;
}

void ctl_connection::set_mess_maxsize(int32_t requested) {
    uint32_t size;
    if (mess_version_ < 3) {
        size = ctl_message_header::max_v1;
    } else if (requested <= 0) {
        ctl_trace("ctl_connection::set_mess_maxsize using default maxsize for version %d", mess_version_);
        size = ctl_message_header::max_v3;
    } else {
        // What the peer asks never raises our maximum above what we offered: a peer cannot make
        // this side allocate more than 0x10000000 for one frame.
        size = static_cast<uint32_t>(requested);
        if (size > ctl_message_header::max_v3) size = ctl_message_header::max_v3;
        if (size != ctl_message_header::max_v3) ctl_trace("ctl_connection::set_mess_maxsize maxsize non-default");
    }
    user_message(output::INFO, "Setting ctl max message size to %d", static_cast<int>(size));
    if (!statep_) {
        user_message(output::ERROR, "Internal CTL error: unable to set max message size");
        return;
    }
    mess_maxsize_ = size;
    ctl_queuep q = statep_->send_queue();
    if (!q) {
        user_message(output::ERROR, "Internal error: cannot set max CTL message size");
        return;
    }
    q->set_maxsize(static_cast<int32_t>(size));
}

void ctl_connection::set_mess_version(int v) {
    if (v <= 0) return;
    if (v > ctl_message_header::version_newest) {
        ctl_trace("received version %d greater than known highest version %d, using known highest", v,
                  static_cast<int>(ctl_message_header::version_newest));
        v = ctl_message_header::version_newest;
    }
    if (v != mess_version_) {
        user_message(output::INFO, msgcat::text(10684), v, mess_version_);
        mess_version_ = v;
    }
}
