// Identity attributes, the key and the custom-action attribute of control messages.
#include "ctl/ctl_message.h"
#include "diag/debug.h"
#include "flags/uapp.h"
#include "logs/output.h"

namespace {
bool set_and_not_zero(const ustring& s) { return !s.empty() && !s.equal_nocase(ustring("0")); }
}  // namespace

void ctl_message::set_cids(const cidset& cids) {
    set_text(attr::cid, cids.get(cidset::client));
    static constexpr struct {
        int position;
        int attribute;
    } others[] = {{cidset::target_client, attr::targetCid},
                  {cidset::manager_client, attr::hkCid},
                  {cidset::target_uuid, attr::targetUUID}};
    for (const auto& o : others) {
        const ustring text = cids.get(o.position);
        if (set_and_not_zero(text)) set_text(o.attribute, text);
    }
}

void ctl_message::set_pid(const pidtype& pid) {
    set_text(attr::pid, pid.pid());
    set_int(attr::pidnum, pid.number());
}

void ctl_message::set_wid(const widtype& wid) { set_text(attr::wid, wid.image(true)); }

void ctl_message::set_identity(const cidset& cids, const pidtype& pid, const widtype& wid) {
    set_cids(cids);
    set_pid(pid);
    set_wid(wid);
}

bool ctl_message::setkey(const ustring& key) {
    if (ctl_tracing()) debug::log(debug::current(), "ctl_message::setkey mess:%d key:'%s'", element ? 1 : 0, key.c_str());
    if (!element) return false;
    set_text(attr::key, key);
    if (hasattr(attr::last_ctl_man_key) && ctl_tracing())
        debug::log(debug::current(), "ctl_message::setkey overwriting last_ctl_man_key (old:'%s' new:'%s')",
                   getattr(attr::last_ctl_man_key).c_str(), key.c_str());
    set_text(attr::last_ctl_man_key, key);
    return true;
}

void ctl_message::copy_identity(const ctl_message& other) {
    setmid(other.getmid());
    const widtype wid = other.getwid();
    const pidtype pid = other.get_pid();
    const cidset cids = other.get_cids();
    set_cids(cids);
    set_pid(pid);
    set_wid(wid);
    // getkey may make the other's key up and write it there: the other is the caller's message.
    setkey(const_cast<ctl_message&>(other).getkey());
}

widtype ctl_message::getwid() const { return widtype(getattr(attr::wid)); }

pidtype ctl_message::get_pid() const { return pidtype(getattr(attr::pid), getintattr(attr::pidnum, 0)); }

cidset ctl_message::get_cids() const {
    cidset cids(getattr(attr::cid));
    if (hasattr(attr::targetCid)) cids.set(cidset::target_client, getattr(attr::targetCid));
    if (hasattr(attr::hkCid)) cids.set(cidset::manager_client, getattr(attr::hkCid));
    if (hasattr(attr::targetUUID)) cids.set(cidset::target_uuid, getattr(attr::targetUUID));
    return cids;
}

ustring ctl_message::make_key(const pidtype& pid, const widtype& wid, const cidset& cids) {
    ustring key = ustring::format("%d-", pid.number()) + wid.image(true);
    const ustring cid = cids.cid();
    if (set_and_not_zero(cid)) key = key + "-" + cid;
    return key;
}

ustring ctl_message::getkey() {
    if (hasattr(attr::key)) {
        const ustring key = getattr(attr::key);
        if (hasattr(attr::last_ctl_man_key)) {
            const ustring last = getattr(attr::last_ctl_man_key);
            if (!key.equal_nocase(last))
                user_message(output::ERROR, "Key from plug-in does not match key from plug-in manager ('%s' != '%s')",
                             key.c_str(), last.c_str());
        }
        return key;
    }
    const int t = gettype();
    if (t == type::subprocess_exit_notify) {
        if (ctl_tracing())
            debug::log(debug::current(), "ctl_message::getkey making up my key for (%s) = '%s'", type::image(t), "");
        return ustring();
    }
    widtype wid;
    if (t == type::browse_contents)
        wid = widtype::browse();
    else if (t == type::cancel)
        wid = widtype(getattr(attr::targetwid));
    else
        wid = getwid();
    const pidtype pid = get_pid();
    const int kind = pid.number() % 1000;
    const cidset cids = kind == 16 || kind == 39 ? cidset(getattr(attr::targetCid)) : cid_zero();
    const ustring key = make_key(pid, wid, cids);
    if (ctl_tracing())
        debug::log(debug::current(), "ctl_message::getkey making up my key for (%s) = '%s'", type::image(t), key.c_str());
    if (!key.empty()) setkey(key);
    return key;
}

ustring ctl_message::get_customaction_attr() const {
    if (check_message_type(type::snapup) || check_message_type(type::restore) || check_message_type(type::validate))
        return getattr(attr::customaction);
    if (ctl_tracing())
        debug::log(debug::current(),
                   "ctl_message::get_customaction_attr Invalid ctl_message type to access custom_action attribute");
    return ustring();
}

void ctl_message::enter_customaction_attr(const ustring& value) {
    if (check_message_type(type::snapup) || check_message_type(type::restore) || check_message_type(type::validate)) {
        set_text(attr::customaction, value);
        return;
    }
    if (ctl_tracing())
        debug::log(debug::current(),
                   "ctl_message::enter_customaction_attr Invalid ctl_message type to enter custom_action attribute");
}

const cidset& ctl_message::cid_zero() {
    static const cidset* z = new cidset(ustring("0"));
    return *z;
}
const pidtype& ctl_message::pid_none() {
    static const pidtype* p = new pidtype();
    return *p;
}
const pidtype& ctl_message::pid_scc() {
    static const pidtype* p = new pidtype(ustring(pluginid::kindname(101)), 101);
    return *p;
}
const pidtype& ctl_message::pid_pwx() {
    static const pidtype* p = new pidtype(ustring(pluginid::kindname(102)), 102);
    return *p;
}
const pidtype& ctl_message::pid_agent() {
    static const pidtype* p = new pidtype(ustring(pluginid::kindname(0)), 0);
    return *p;
}
