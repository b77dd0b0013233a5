#include "ctl/ctl_basic.h"

#include <unistd.h>

#include "diag/debug.h"
#include "flags/uapp.h"

namespace {

void report(bool cond, const char* expr) {
    if (!cond) debug::assert_check(debug::current(), false, expr, "ctl_message", __LINE__);
}

ustring app_name() {
    uapp* app = uapp::current();
    return app != nullptr ? app->program_name() : ustring();
}

// The key of the empty identity: plug-in -1, work order "0", no client ("-1-0").
ustring empty_identity_key() {
    const ustring key = ctl_message::make_key(pidtype(), widtype::zero(), ctl_message::cid_zero());
    report(!key.empty(), "!keyimage.isempty()");
    return key;
}

}  // namespace

ctl_message::basic_message::basic_message(ctl_message::type t, const ustring& key_)
    : type(t), key(key_), originapp(app_name()), originprocid(static_cast<int32_t>(::getpid())) {}

ustring ctl_message::basic_message::image() const {
    return ustring::format("mess: type='%s', key='%s', originapp='%s', originprocid='%lu'",
                           ctl_message::type::image(type), key.c_str(), originapp.c_str(),
                           static_cast<unsigned long>(static_cast<uint32_t>(originprocid)));
}

ctl_messagep ctl_message::basic_message::start_message() const {
    ctl_messagep m(new ctl_message(type));
    if (!m->set_from_basic(*this)) return ctl_messagep();
    return m;
}

bool ctl_message::basic_message::read_common(const ctl_messagep& m) {
    key = m->getkey();
    report(!key.empty(), "!keyimage.isempty()");
    originapp = m->getattr(attr::originapp);
    originprocid = m->getintattr(attr::processid, 0);
    return true;
}

// ---- requests

ctl_message::ctl_request::ctl_request(const ustring& key_, int32_t id) : basic_message(type::ctl_request, key_), ID(id) {
    report(ID > first_request_id && ID < last_request_id, "ctl_request::ctor invalid request type");
}

ctl_message::ctl_request::ctl_request(const ctl_messagep& m)
    : basic_message(m ? m->gettype() : 0, empty_identity_key()) {
    if (!m || m->gettype() != type::ctl_request) {
        report(false, "ctl_request::ctor bad message");
        return;
    }
    read_common(m);
    ID = m->getintattr(attr::type, 0);
    report(ID > first_request_id && ID < last_request_id, "ctl_request::ctor invalid request type");
}

ustring ctl_message::ctl_request::image() const {
    return ustring::format("request: ID=%d (%s) %s", ID, "", basic_message::image().c_str());
}

ctl_messagep ctl_message::ctl_request::to_message() const {
    ctl_messagep m = start_message();
    if (m) m->set_int(attr::type, ID);
    return m;
}

// ---- events

ctl_message::ctl_event::ctl_event(const ustring& key_, int32_t id, const ustring& trigger_, const ustring& status_)
    : basic_message(type::ctl_event, key_), ID(id), trigger(trigger_), status(status_) {
    report(ID == target_completed, "ctl_event::ctor invalid event type");
}

ctl_message::ctl_event::ctl_event(const ctl_messagep& m) : basic_message(m ? m->gettype() : 0, empty_identity_key()) {
    if (!m || m->gettype() != type::ctl_event) {
        report(false, "ctl_event::ctor bad message");
        return;
    }
    read_common(m);
    ID = m->getintattr(attr::type, 0);
    status = m->getattr(attr::status);
    trigger = m->getattr(attr::trigger);
    report(ID == target_completed, "ctl_event::ctor invalid event type");
}

const char* ctl_message::ctl_event::event_name(int32_t id) { return id == target_completed ? "target_completed" : ""; }

ustring ctl_message::ctl_event::image() const {
    return ustring::format("event: ID=%d (%s), trigger='%s' status='%s' %s", ID, event_name(ID), trigger.c_str(),
                           status.c_str(), basic_message::image().c_str());
}

ctl_messagep ctl_message::ctl_event::to_message() const {
    ctl_messagep m = start_message();
    if (!m) return m;
    m->set_int(attr::type, ID);
    m->set_text(attr::trigger, trigger);
    m->set_text(attr::status, status);
    return m;
}
