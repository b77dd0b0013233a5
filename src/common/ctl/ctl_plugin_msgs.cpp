// Plug-in lists and descriptions, activation, secondary session tickets and the rest of the
// ad-hoc request: plugin_list, plugin, plugin-description, activation, secondary_session_ticket,
// adhoc_request.
#include "ctl/ctl_message.h"

namespace {
constexpr const char* k_snapset = "snapset";  // sent with a request, outside the attribute table
constexpr const char* k_load = "load";
constexpr const char* k_class = "class";
constexpr const char* k_application = "application";
constexpr const char* k_result = "result";
constexpr const char* k_value = "value";
}  // namespace

void ctl_message::set_arg_activation(const ustring& server_name, int32_t port, const ustring& path,
                                     const ustring& orig_kmo_name, bool removal, bool update) {
    check_message_type(type::activation);
    if (update) {
        set_text(attr::type, ustring("update"));
    } else if (removal) {
        set_bool(attr::uninit, true);
        set_text(attr::type, ustring("update"));
    } else {
        set_text(attr::type, ustring("register"));
    }
    set_text(attr::orig_kmo_name, orig_kmo_name);
    set_text(attr::server_name, server_name);
    set_int(attr::port, port);
    set_text(attr::path, path);
    set_ack(!update);
}

bool ctl_message::get_arg_activation_type(ustring& out) const {
    if (!check_message_type(type::activation)) return false;
    out = getattr(attr::type);
    return true;
}

bool ctl_message::get_arg_activation_uninit(bool& out) const {
    if (!check_message_type(type::activation)) return false;
    out = getboolattr(attr::uninit, false);
    return true;
}

bool ctl_message::get_arg_activation(ustring& server_name, int32_t& port, ustring& path,
                                     ustring& orig_kmo_name) const {
    if (!check_message_type(type::activation)) return false;
    server_name = getattr(attr::server_name);
    port = getintattr(attr::port, 0);
    path = getattr(attr::path);
    orig_kmo_name = getattr(attr::orig_kmo_name);
    return true;
}

void ctl_message::set_arg_adhoc_request(const pidtype& pid, const widtype& wid, const ustring& key,
                                        const std::vector<xml_messagep>& elements, const ustring& snapset) {
    check_message_type(type::adhoc_request);
    set_pid(pid);
    set_wid(wid);
    set_text(attr::type, ustring("request"));
    set_text(attr::msgver, ustring("1"));
    set_ack(true);
    setkey(key);
    if (!snapset.empty() && element) element->set(ustring(k_snapset), snapset);
    for (const xml_messagep& e : elements) append_child(e);
}

void ctl_message::set_arg_adhoc_request(const ustring& request_class, const xml_messagep& payload) {
    check_message_type(type::adhoc_request);
    xml_messagep load(new xml_message(ustring(k_load)));
    load->set(ustring(k_class), request_class);
    load->set(ustring(k_application), ustring("dtlt"));
    if (payload) load->children.push_back(payload);
    set_text(attr::type, ustring("generic"));
    set_text(attr::msgver, ustring("1"));
    set_ack(true);
    append_child(load);
}

void ctl_message::set_res_adhoc_request(int32_t errnum, const ustring& kind, const ustring& status,
                                        const ustring& errdesc) {
    check_message_type(type::adhoc_request);
    set_int(attr::errno_, errnum);
    set_text(attr::type, kind);
    set_text(attr::status, status);
    set_text(attr::errdesc, errdesc);
}

bool ctl_message::get_res_adhoc_request(int32_t& errnum, ustring& kind, ustring& status, ustring& errdesc) const {
    errnum = 0;
    kind.clear();
    status.clear();
    errdesc.clear();
    if (!check_message_type(type::adhoc_request)) return false;
    if (hasattr(attr::errno_)) errnum = getintattr(attr::errno_, 0);
    if (hasattr(attr::type)) kind = getattr(attr::type);
    if (hasattr(attr::status)) status = getattr(attr::status);
    if (hasattr(attr::errdesc)) errdesc = getattr(attr::errdesc);
    return true;
}

void ctl_message::get_res_adhoc_request_error(int32_t& errnum, ustring& errdesc) const {
    errdesc.clear();
    if (hasattr(attr::errno_)) errnum = getintattr(attr::errno_, 0);
    if (hasattr(attr::errdesc)) errdesc = getattr(attr::errdesc);
}

bool ctl_message::get_res_adhoc_request_result(bool& rejected, ustring& reason) const {
    rejected = false;
    reason.clear();
    if (!check_message_type(type::adhoc_request)) return false;
    const xml_messagep result = element->find_child(ustring(k_result));
    if (!result) return false;
    if (result->getattr(ustring(k_value)) == ustring("rejected")) {
        rejected = true;
        reason = result->getattr(ustring(attr::image(attr::reason)));
    }
    return true;
}

void ctl_message::set_arg_secondary_session_ticket(const ustring& key, const cidset& cids, const pidtype& pid,
                                                   const widtype& wid) {
    check_message_type(type::secondary_session_ticket);
    setkey(key);
    set_identity(cids, pid, wid);
}

bool ctl_message::get_secondary_session_ticket(ustring& ticket, ustring& sessionid) const {
    ticket = getattr(attr::ticket);
    if (hasattr(attr::sessionid)) {
        sessionid = getattr(attr::sessionid);
        return true;
    }
    if (hasattr(attr::ticketid)) {
        sessionid = getattr(attr::ticketid);
        return true;
    }
    return false;
}

void ctl_message::set_ticket(const ustring& ticket) { set_text(attr::ticket, ticket); }
ustring ctl_message::get_ticket() const { return getattr(attr::ticket); }
void ctl_message::set_sessionid(const ustring& sessionid) { set_text(attr::sessionid, sessionid); }

void ctl_message::set_arg_plugin_list() {
    check_message_type(type::plugin_list);
    set_ack(true);
}

bool ctl_message::set_res_plugin_list(const std::vector<xml_messagep>& plugins) {
    check_message_type(type::plugin_list);
    set_ack(false);
    if (plugins.empty()) return false;
    set_children(plugins);
    return true;
}

bool ctl_message::get_res_plugin_list(std::vector<ctl_messagep>& plugins) const {
    check_message_type(type::plugin_list);
    if (!element) return false;
    for (const xml_messagep& c : element->children)
        if (c) plugins.emplace_back(new ctl_message(c));
    return true;
}

bool ctl_message::set_plugin(int32_t id, const ustring& name, bool sccrestore, bool sccvalidate) {
    check_message_type(type::plugin);
    set_int(attr::id, id);
    set_text(attr::pluginname, name);
    set_bool(attr::sccrestore, sccrestore);
    set_bool(attr::sccvalidate, sccvalidate);
    return true;
}

bool ctl_message::get_plugin(int32_t& id, ustring& name, bool& sccrestore, bool& sccvalidate) const {
    check_message_type(type::plugin);
    id = getintattr(attr::id, 0);
    name = getattr(attr::pluginname);
    sccrestore = getboolattr(attr::sccrestore, false);
    sccvalidate = getboolattr(attr::sccvalidate, false);
    return true;
}

bool ctl_message::set_plugin_description(int32_t ordinal, const ustring& pid, const ustring& interface,
                                         const ustring& exe, const ustring& desc) {
    check_message_type(type::plugin_description);
    set_int(attr::pid_ordinal, ordinal);
    set_text(attr::pid, pid);
    set_text(attr::interface, interface);
    set_text(attr::exe, exe);
    set_text(attr::desc, desc);
    return true;
}

bool ctl_message::get_plugin_description(int32_t& ordinal, ustring& pid, ustring& interface, ustring& exe,
                                         ustring& desc) const {
    check_message_type(type::plugin_description);
    ordinal = getintattr(attr::pid_ordinal, 0);
    pid = getattr(attr::pid);
    interface = getattr(attr::interface);
    exe = getattr(attr::exe);
    desc = getattr(attr::desc);
    return true;
}
