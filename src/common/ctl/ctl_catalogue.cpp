// What every family of control messages shares: ack, the single-attribute accessors, parameter
// maps, the stamp of a disconnect notice and the common filler of requests and events.
#include "ctl/ctl_basic.h"
#include "ctl/ctl_mask.h"
#include "ctl/ctl_message.h"
#include "diag/xflag.h"

void ctl_message::set_ack(bool flag) { set_bool(attr::ack, flag); }

bool ctl_message::getack() const { return getboolattr(attr::ack, false); }

int32_t ctl_message::getmsgver() const { return getintattr(attr::msgver, 0); }

bool ctl_message::gettoken(ustring& out) const {
    if (!element) return false;
    const xml_messagep token = element->find_child(ustring("token"));
    if (!token || !token->contains(ustring("value"))) return false;
    out = token->getattr(ustring("value"));
    return true;
}

void ctl_message::getstamp(datetime& time, ustring& conn_key) const {
    time = getdatetimeattr(attr::timestamp);
    conn_key = getattr(attr::conn_key);
}

namespace {
bool set_if_element(ctl_message& m, int a, const ustring& v) {
    if (!m.element) return false;
    m.set_text(a, v);
    return true;
}
}  // namespace

bool ctl_message::set_client_name(const ustring& v) { return set_if_element(*this, attr::client_name, v); }
ustring ctl_message::get_client_name() const { return getattr(attr::client_name); }
bool ctl_message::set_client_id(const ustring& v) { return set_if_element(*this, attr::client_id, v); }
ustring ctl_message::get_client_id() const { return getattr(attr::client_id); }
bool ctl_message::set_initiator_agent_ip(const ustring& v) { return set_if_element(*this, attr::initiator_agent_ip, v); }
ustring ctl_message::get_initiator_agent_ip() const { return getattr(attr::initiator_agent_ip); }
void ctl_message::set_last_ctl_man_key(const ustring& v) { set_text(attr::last_ctl_man_key, v); }
ustring ctl_message::get_last_ctl_man_key() const { return getattr(attr::last_ctl_man_key); }

bool ctl_message::set_pwx_version(const versionnum& v) {
    if ((v.major == 0 && v.minor == 0) || v.fourth == 0) return false;
    set_text(attr::pwx_version, v.image());
    return true;
}

versionnum ctl_message::get_pwx_version() const {
    versionnum v;
    if (hasattr(attr::pwx_version)) v.parse(getattr(attr::pwx_version));
    return v;
}

void ctl_message::set_requestwid(const widtype& w) { set_text(attr::requestwid, w.image(true)); }
widtype ctl_message::get_requestwid() const { return widtype(getattr(attr::requestwid)); }

void ctl_message::set_error(const cidset& cids, const pidtype& pid, const widtype& wid, int32_t errnum,
                            const ustring& errtext) {
    set_ack((xflag[14] & 0x800u) == 0);
    set_cids(cids);
    set_pid(pid);
    set_wid(wid);
    set_int(attr::errno_attr, errnum);
    if (!errtext.empty()) set_text(attr::errdesc, errtext);
}

bool ctl_message::get_reason_code(int32_t& out) const {
    if (!hasattr(attr::reason)) return false;
    out = getintattr(attr::reason, 0);
    return true;
}

bool ctl_message::set_from_basic(const basic_message& basic) {
    if (!check_message_type(basic.type)) return false;
    setkey(basic.key);
    set_text(attr::originapp, basic.originapp);
    set_int(attr::processid, basic.originprocid);
    return true;
}

void ctl_message::map_to_params(tassoc<ustring, ustring>& map, const ustring& container) {
    if (!element || map.count == 0) return;
    xml_messagep parent(new xml_message(container));
    paramlistiter it(parent);
    map.foreach(it);
    element->children.push_back(parent);
}

void ctl_message::params_to_map(tassoc<ustring, ustring>& map, const ustring& container) const {
    if (!element) return;
    const xml_messagep parent = element->find_child(container);
    if (!parent) return;
    std::vector<xml_messagep> list = parent->children;
    for (const xml_messagep& child : list) {
        if (!child) break;
        map.set(child->getattr(ustring(attr::image(attr::key))), child->getattr(ustring("value")));
    }
    list.clear();
}

void ctl_message::mask_passwords() {
    if (element) ctl_mask::mask_password_values(element.get());
}
