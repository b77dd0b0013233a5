// ctl_connection: start-up of both sides (connect, greeting exchange, version and size agreement)
// and the start of the two threads.
#include <unistd.h>

#include "ctl/ctl_connection.h"
#include "ctl/ctl_connection_threads.h"
#include "ctl/ctl_frame.h"
#include "ctl/ctl_table.h"
#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/catalogue.h"
#include "logs/output.h"
#include "platform/uclock.h"
#include "server/versioninfo.h"

bool ctl_connection::get_ssl_flag() {
    if (table_ == nullptr || !table_->get_sup() || no_ssl) return false;
    const bool on = ctlusessl();
    ctl_trace("ctl_connection::get_ssl_flag ctlusessl:%d", static_cast<int>(on));
    return on;
}

tcpsockp ctl_connection::connect(const ipaddr& addr, bool use_ssl, const ustring& connect_arg) {
    const tsocktype kind = use_ssl ? tsocktype::ssl : tsocktype::tcp;
    ctl_trace("ctl_connection::connect to ip='%s', use_ssl:%d", addr.to_string(true).c_str(), static_cast<int>(use_ssl));
    int32_t limit = connect_attempts();
    if (limit < 1) limit = 0x7fffffff;
    ctl_trace("ctl_connection::connect attempting to connect to '%s' (socktype='%s') a maximum of %d time(s), with %d "
              "second(s) between attempts",
              addr.to_string(true).c_str(), tsocktype_name(kind), limit, connect_pause_secs);
    for (int32_t attempt = 1; attempt <= limit; ++attempt) {
        if (RunStage::stage() > RSTAGE_RUNNING) break;
        if (attempt > 1) ctl_trace("ctl_connection::connect attempt %d", attempt);
        tcpsockp s;
        if (tcpsock::createrawclient(s, kind, addr) && !s.isnull()) {
            s->setconnecttimeout(static_cast<double>(xflag[9]));
            if (use_ssl) {
                // Our certificate chain and key; the peer is always verified.
                s->setcertoptions(true, true, true);
                const ustring dir = ssl_certdir();
                if (!dir.empty()) s->setaltcertdir(dir);
            }
            if (s->open(connect_arg) && !s->isclosed()) {
                if (attempt > 1)
                    ctl_trace("ctl_connection::connect successfully connected to '%s' in %d attempts.",
                              addr.to_string(true).c_str(), attempt);
                return s;
            }
        }
        if (attempt < limit) {
            ctl_trace("ctl_connection::connect cannot connect (channel=%p), sleeping %d seconds.",
                      static_cast<void*>(s.get()), connect_pause_secs);
            if (RunStage::wait_cancel(static_cast<unsigned>(connect_pause_secs) * 1000u)) break;
        }
    }
    return tcpsockp();
}

bool ctl_connection::startup_client(tcpsockp& s, const ustring& mankey, const ctl_messagep& greeting, int version,
                                    bool use_ssl, const ustring& connect_arg) {
    // A redirect is followed once; the second start-up refuses another.
    for (int round = 0; round < 2; ++round) {
        ctl_trace("ctl_connection::startup_client client state:%p", static_cast<void*>(statep_.get()));
        if (!statep_) {
            ctl_trace("ctl_connection::startup_client statep not set!?");
            return false;
        }
        s = connect(addr_, use_ssl, round == 0 ? connect_arg : ustring());
        {
            std::lock_guard<std::mutex> lk(sock_lock_);
            sockp_ = s;
        }
        if (s.isnull() || s->isclosed()) {
            user_message(output::ERROR, msgcat::text(6658), addr_.to_string(true).c_str());
            return false;
        }
        ctl_messagep g = greeting;
        if (!g) {
            g = new ctl_message(ctl_message::type::greeting);
            g->set_arg_greeting(statep_->getpid(), statep_->getwid(), versioninfo::product_version(),
                                static_cast<uint32_t>(::getpid()), mankey);
        }
        if (!g) {
            ctl_trace("ctl_connection::startup_client greeting message null!");
            return false;
        }
        if (!lowsend(s, g, version != 0 ? version : mess_version_, true)) return false;
        ctl_messagep answer;
        try {
            answer = lowrecv(s, greeting_wait_secs, 0);
        } catch (const tcpsock::timeout&) {
            user_message(output::WARNING, msgcat::text(6659), greeting_wait_secs);
            return false;
        }
        if (!answer || !answer->element || !answer->element->valid ||
            answer->gettype() != ctl_message::type::greeting)
            return false;
        int32_t chosen = 0, ctlport = 0;
        answer->get_res_greeting(chosen, ctlport);
        ctl_trace("ctl_connection::startup_client ctlport:%d connect_to:%d", ctlport, static_cast<int>(addr_.port()));
        if (ctlport > 0 && ctlport != addr_.port()) {
            if (round > 0 || ctlport > 0xFFFF) {
                ctl_trace("ctl_connection::startup_client refusing a second redirect (port %d)", ctlport);
                s->close();
                return false;
            }
            s->close();
            addr_ = ipaddr(addr_, static_cast<uint32_t>(ctlport));
            ctl_trace("ctl_connection::startup_client calling startup_client again with a different IPADDR/PORT(%s)",
                      addr_.to_string(true).c_str());
            use_ssl = true;
            continue;
        }
        set_mess_version(chosen);
        set_mess_maxsize(0);
        if (!startup_recv(s)) {
            ctl_trace("ctl_connection::startup_client recvt did not successfully initialize!");
            return false;
        }
        return true;
    }
    return false;
}

ctl_messagep ctl_connection::recv_greeting(const tcpsockp& s) {
    try {
        return lowrecv(s, greeting_wait_secs, 0);
    } catch (const tcpsock::timeout&) {
        user_message(output::WARNING, msgcat::text(6661), greeting_wait_secs);
        return ctl_messagep();
    }
}

bool ctl_connection::startup_server(const tcpsockp& s, const ctl_messagep& given, int32_t ctlport) {
    if (s.isnull() || s->isclosed()) return false;
    // A socket accepted without its protocol handshake runs it here, on the start-up's thread:
    // the TLS handshake of a TLS listener (nothing for plain TCP).
    if (!s->serverhandshakedone()) {
        if (!s->doprotocolhandshake(nullptr)) {
            ctl_trace("ctl_connection::startup_server protocol handshake failed (%s)", s->tostring().c_str());
            return false;
        }
        s->setserverhandshakedone();
    }
    ctl_messagep g = given ? given : recv_greeting(s);
    if (!g || !g->element || !g->element->valid || g->gettype() != ctl_message::type::greeting) return false;
    ctl_message::greeting_fields f;
    g->get_arg_greeting(f);
    ctl_trace("ctl_connection::startup_server pid:%s wid:%s mankey:%s peer message version:%d", f.pid.name().c_str(),
              f.wid.image().c_str(), f.key.c_str(), f.msgver);
    ctl_statep state;
    const int32_t pidnum = f.pid.number();
    if ((f.pid.pid().equal_nocase(ustring("scc")) && pidnum == 101) || pidnum == 34) {
        ctl_trace("ctl_connection::startup_server found SCC plugin");
        const widtype wid(ustring::format("%s-%d", f.pid.name().c_str(), f.processid), -1);
        state = new ctl_state(cidset(), f.pid, wid, ustring(), ctl_queuep(),
                              table_ != nullptr ? table_->get_sup_recvq() : ctl_queuep());
        notify_ = true;
    } else if (table_ != nullptr) {
        state = table_->lookup_manager_statep(f.key);
        if (state && (state->flags() & ctl_state::flag_notify)) notify_ = true;
    }
    if (!state) {
        ctl_trace("ctl_connection::startup_server(%s) can't find/allocate statep for '%s'", s->tostring().c_str(),
                  f.key.c_str());
        return false;
    }
    set_mess_version(f.msgver);
    g->set_res_greeting(mess_version_, ctlport);
    if (!lowsend(s, g, mess_version_, true)) return false;
    ctl_trace("ctl_connection::startup_server ctlport:%d is_ssl:%d", ctlport, static_cast<int>(s->isssl()));
    if (ctlport > 0 && !s->isssl()) return false;  // the client comes back on that port, with TLS
    const bool up = startup_send(state, s);
    set_mess_maxsize(f.max_message_size);
    if (up && !s->isclosed()) {
        ctl_messagep notice(new ctl_message(ctl_message::type::connect_notify));
        notice->set_conn_key(getkey());
        const int r = statep_->enq_recv(notice, ctl_queuep());
        if (r == ctl_queue::enqueued_ret)
            ctl_trace("ctl_connection::startup_server queues connect_notify");
        else
            ctl_trace("ctl_connection::startup_server unable to queue connect_notify for mankey:%s connkey:%s (state:%d)",
                      f.key.c_str(), getkey().c_str(), ctlport);
    }
    return up;
}

bool ctl_connection::startup_send(const ctl_statep& state, const tcpsockp& s) {
    (void)s;
    if (!state) {
        ctl_trace("ctl_connection::startup_send unable to startup sendt!");
        return false;
    }
    if (sendt_) {
        ctl_trace("ctl_connection::startup_send sendt already allocated!?");
        sendt_.reset();
    }
    if (statep_) ctl_trace("ctl_connection::startup_send statep already set!?");
    statep_ = state;
    sendt_ = std::make_unique<ctl_connection_send>(*this);
    sendt_->start();
    if (sendt_->started.wait_ms(static_cast<int64_t>(thread_start_wait_secs) * 1000)) return true;
    ctl_trace("ctl_connection::startup_send sendt did not successfully initialize!");
    return false;
}

bool ctl_connection::startup_recv(const tcpsockp& s) {
    (void)s;
    if (!statep_) {
        debug::assert_check(debug::current(), false, "!statep.isnull()", "ctl_connection", __LINE__);
        return false;
    }
    if (recvt_) {
        ctl_trace("ctl_connection::startup_recv recvt already allocated!?");
        recvt_.reset();
    }
    recvt_ = std::make_unique<ctl_connection_recv>(*this);
    recvt_->start();
    if (recvt_->started.wait_ms(static_cast<int64_t>(thread_start_wait_secs) * 1000)) return true;
    ctl_trace("ctl_connection::startup_recv recvt did not successfully initialize!");
    return false;
}

bool ctl_connection::handshake(const ctl_messagep& greeting, const ustring& mankey, int version, int32_t ctlport,
                               const ustring& connect_arg) {
    ctl_trace("ctl_connection::handshake");
    if (sendt_ || recvt_) {
        ctl_trace("ctl_connection::handshake() Object already allocated/started!");
        return false;
    }
    bool ok = false;
    if (is_server_) {
        if (startup_server(socket(), greeting, ctlport)) {
            recvt_ = std::make_unique<ctl_connection_recv>(*this);
            recvt_->start();
            ok = true;
        }
    } else {
        tcpsockp s;
        if (startup_client(s, mankey, greeting, version, get_ssl_flag(), connect_arg)) {
            sendt_ = std::make_unique<ctl_connection_send>(*this);
            sendt_->start();
            ok = true;
        }
    }
    tcpsockp s = socket();
    ctl_trace("ctl_connection::handshake() Socket info:  %s", s.isnull() ? "nul" : s->tostring().c_str());
    return ok;
}

bool ctl_connection::handshake(const fileref& greeting_frame, const ustring& mankey, int version, int32_t ctlport) {
    ctl_messagep g;
    if (!greeting_frame.isnull() && greeting_frame.size() > 0) g = lowdata(greeting_frame);
    return handshake(g, mankey, version, ctlport, ustring());
}
