#include "srvconn/mergelock.h"

#include <cstring>
#include <string>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/runstage.h"
#include "logs/output.h"
#include "server/xml_message.h"
#include "util/sha1.h"

namespace {

constexpr int32_t cmd_requestlock = 454;
constexpr uint8_t err_none = 1, err_timeout = 34, err_locked = 118;

debug* dbg() { return debug::current(); }

bool merge_tracing() { return (xflag[persistentlock::merge_trace_word] & persistentlock::merge_trace_bit) != 0; }

void usermsg(int cls, const char* fmt, const char* a = "", const char* b = "", const char* c = "") {
    if (output* o = output::current()) o->message(cls, fmt, a, b, c);
}

ustring datatext(const message& m) {
    const fileref& d = m.data();
    if (d.isnull() || d.size() == 0) return ustring();
    fileref whole;
    whole.newmem_copyof(d);
    return ustring(std::string(reinterpret_cast<const char*>(whole.getconstbuf()), whole.size()).c_str());
}

}  // namespace

persistentlock::persistentlock(const persistentobj::connectionp& conn, const ustring& prefix, uint64_t bid)
    : conn_(conn), name_(prefix + ustring::format("%llu", static_cast<unsigned long long>(bid))) {
    if (merge_tracing()) debug::log(dbg(), "persistentlock::persistentlock id %s", name_.c_str());
    if (conn_.get() == nullptr) {
        debug::log(dbg(), "persistentlock::persistentlock bid %llu no kro->getHfsInfo(kmo0).sync!", static_cast<unsigned long long>(bid));
        error_ = true;
        return;
    }
    lowhash::hash_buffer(hash_, name_.data(), static_cast<size_t>(name_.bytelength()));
    if (merge_tracing()) debug::log(dbg(), "persistentlock::persistentlock: hash '%s'", hash_.short_image().c_str());
}

message persistentlock::request(uint8_t kind) const {
    message m(cmd_requestlock);
    m.clearflags(msgflag::R);
    m.setkind(kind);
    std::memcpy(m.args(), hash_.data(), hashcode::size);
    return m;
}

bool persistentlock::lockit() {
    if (error_) {
        debug::log(dbg(), "persistentlock::lockit: error previously encountered - action not permitted");
        return false;
    }
    ++attempts_;
    if (locked_) {
        debug::log(dbg(), "persistentlock::lockit: already locked; attempt #%llu", static_cast<unsigned long long>(attempts_));
        return true;
    }
    message req = request(1);
    if (merge_tracing()) debug::log(dbg(), "persistentlock::lockit: lock request '%s'", req.image().c_str());
    uint64_t waited = 0;
    bool result = false;
    for (;;) {
        if (RunStage::stage() != RSTAGE_RUNNING) {
            debug::log(dbg(), "persistentlock::lockit: terminated - exiting without the lock");
            error_ = true;
            break;
        }
        message resp;
        conn_->call(resp, req, hash_.data(), 0);
        if (resp.isnull()) {
            // No answer (a dead connection): wait the round as for a busy lock, never spin.
            debug::log(dbg(), "persistentlock::lockit: empty message returned from the server");
            RunStage::wait_cancel(round_ms);
            waited += round_ms / 1000;
            continue;
        }
        const uint8_t e = resp.error();
        if (e == err_none && (resp.flags() & msgflag::E) == 0) {
            usermsg(output::INFO, "Obtained lock. Proceeding with backup merge.");
            locked_ = true;
            result = true;
            break;
        }
        if ((e == err_timeout || e == err_locked) && (resp.flags() & msgflag::E) == 0) {
            if (waited > 0) {
                const ustring text = datatext(resp);
                xml_messagep doc(new xml_message());
                ustring sid, addr, cid;
                if (doc->parse(text.c_str(), true)) {
                    sid = doc->getattr("session-id");
                    addr = doc->getattr("client-addr");
                    cid = doc->getattr("client-id");
                }
                usermsg(output::INFO, "Waiting for client %s at IP %s (sessionid %s) to finish before continuing merge.", cid.c_str(),
                        addr.c_str(), sid.c_str());
                if (merge_tracing())
                    debug::log(dbg(), "persistentlock::lockit: %llu seconds, rcvd '%s:%s'", static_cast<unsigned long long>(waited),
                               resp.image().c_str(), text.c_str());
            }
            RunStage::wait_cancel(round_ms);
            waited += round_ms / 1000;
            continue;
        }
        usermsg(output::FATAL, "persistentlock::lockit: Error on lock '%s': '%s'", hash_.short_image().c_str(),
                message::errorname(e).c_str());
        error_ = true;
        break;
    }
    return result;
}

bool persistentlock::unlock() {
    if (error_) {
        debug::log(dbg(), "persistentlock::unlock: error previously encountered - action not permitted");
        return false;
    }
    ++attempts_;
    if (!locked_) {
        debug::log(dbg(), "persistentlock::unlock: attempt #%llu to unlock but lock is not set.", static_cast<unsigned long long>(attempts_));
        return false;
    }
    message req = request(0);
    if (merge_tracing()) debug::log(dbg(), "persistentlock::unlock: unlock request '%s'", req.image().c_str());
    message resp;
    conn_->call(resp, req, hash_.data(), 0);
    if (merge_tracing()) debug::log(dbg(), "persistentlock::unlock: response '%s'", resp.image().c_str());
    if (!resp.isnull() && resp.error() == err_none && (resp.flags() & msgflag::E) == 0) {
        locked_ = false;
        return true;
    }
    if (resp.isnull())
        usermsg(output::ERROR, "Empty unlock response message returned from the server");
    else
        usermsg(output::ERROR, "persistentlock::unlock: Error on unlock '%s': '%s'", hash_.short_image().c_str(),
                resp.errorimage().c_str());
    error_ = true;
    return false;
}
