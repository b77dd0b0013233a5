// Federation and remote-forward messages: remote_forward, update_fc_status, federate_clients,
// cid_query.
#include "ctl/ctl_message.h"
#include "flags/uapp.h"
#include "logs/output.h"

namespace {
constexpr int32_t forward_browsetimeout = 180;
constexpr const char* k_client = "client";
}  // namespace

bool ctl_message::set_arg_remote_forward(const ctl_messagep& forwarded, const ustring& ip, int32_t port,
                                         bool needs_answer) {
    if (!check_message_type(type::remote_forward)) return false;
    if (forwarded && forwarded->element) append_child(forwarded->element);
    set_text(attr::remote_agent_ip, ip);
    set_int(attr::remote_agent_port, port);
    set_int(attr::browsetimeout, forward_browsetimeout);
    set_ack(needs_answer);
    return true;
}

bool ctl_message::set_arg_remote_forward(const ctl_messagep& forwarded, const ustring& ip, int32_t port,
                                         bool needs_answer, const ustring& client_id) {
    if (!set_arg_remote_forward(forwarded, ip, port, needs_answer)) return false;
    set_text(attr::client_id, client_id);
    return true;
}

bool ctl_message::get_arg_remote_forward(ctl_messagep& forwarded, ustring& ip, int32_t& port, int32_t& timeout) const {
    if (!check_message_type(type::remote_forward)) return false;
    // Without the forwarded message there is nothing to forward: refused, outputs untouched.
    if (element->children.empty() || !element->children[0]) return false;
    forwarded = ctl_messagep(new ctl_message(element->children[0]));
    ip = getattr(attr::remote_agent_ip);
    port = getintattr(attr::remote_agent_port, 0);
    timeout = getintattr(attr::browsetimeout, 0);
    return true;
}

bool ctl_message::set_res_remote_forward(int32_t errnum, const ctl_messagep& reply) {
    if (!check_message_type(type::remote_forward)) return false;
    set_int(attr::errno_attr, errnum);
    clear_children();
    if (reply && reply->element) append_child(reply->element);
    set_ack(false);
    return true;
}

bool ctl_message::get_res_remote_forward(int32_t& errnum) const {
    if (!check_message_type(type::remote_forward)) return false;
    errnum = getintattr(attr::errno_attr, 0);
    return true;
}

bool ctl_message::set_arg_update_fc_status(int32_t status, const xml_messagep& child) {
    if (!check_message_type(type::update_fc_status)) return false;
    set_int(attr::status, status);
    append_child(child);
    return true;
}

bool ctl_message::get_arg_update_fc_status(int32_t& status, xml_messagep& child) const {
    if (!check_message_type(type::update_fc_status)) return false;
    status = getintattr(attr::status, 0);
    child = element->children.empty() ? xml_messagep() : element->children[0];
    return true;
}

bool ctl_message::set_arg_federate_clients(const ctl_message& source, const std::vector<federate_client_info>& nodes) {
    if (!check_message_type(type::federate_clients)) return false;
    set_cids(source.get_cids());
    set_pid(source.get_pid());
    set_wid(source.getwid());
    set_text(attr::type, ustring("request"));
    set_ack(true);
    for (const federate_client_info& n : nodes) {
        xml_messagep c(new xml_message(ustring(k_client)));
        c->set(ustring(attr::image(attr::ip)), n.ip);
        c->setint(ustring(attr::image(attr::port)), n.port);
        c->set(ustring(attr::image(attr::cid)), n.cids.cid());
        c->set(ustring(attr::image(attr::status)), ustring());
        c->set(ustring("token"), ustring());
        append_child(c);
    }
    return true;
}

bool ctl_message::set_arg_initiator_agent_ip(const ustring& ip) {
    if (!check_message_type(type::federate_clients)) return false;
    set_text(attr::initiator_agent_ip, ip);
    return true;
}

bool ctl_message::get_federate_clients_type(ustring& out) const {
    if (!check_message_type(type::federate_clients)) return false;
    out = getattr(attr::type);
    return true;
}

bool ctl_message::set_res_federate_clients(const std::vector<cidset>& sets) {
    if (!check_message_type(type::federate_clients)) return false;
    if (sets.size() != element->children.size()) {
        user_message(output::ERROR, "CID list size doesn't match the client list size!");
        return false;
    }
    for (size_t i = 0; i < sets.size(); ++i) {
        const xml_messagep& c = element->children[i];
        if (!c) continue;
        const ustring cid = sets[i].cid();
        if (cid.equal_nocase(ustring("cid_query_error")) || cid.equal_nocase(ustring("error")))
            c->set(ustring(attr::image(attr::status)), ustring("error"));
        else if (cid.equal_nocase(ustring("timeout")))
            c->set(ustring(attr::image(attr::status)), ustring("timeout"));
        else
            c->set(ustring(attr::image(attr::cid)), cid);
    }
    return true;
}

bool ctl_message::get_res_federate_clients(ustring& kind, std::vector<federate_client_info>& nodes) const {
    if (!check_message_type(type::federate_clients)) return false;
    kind = getattr(attr::type);
    if (element->children.empty()) return false;
    const ustring ip_name(attr::image(attr::ip)), port_name(attr::image(attr::port));
    for (const xml_messagep& c : element->children)
        if (!c || c->getattr(ip_name).empty() || c->getattr(port_name).empty()) return false;
    for (const xml_messagep& c : element->children) {
        federate_client_info n;
        n.ip = c->getattr(ip_name);
        n.port = ctl_message(c).getintattr(attr::port, 0);
        n.cids = cidset(c->getattr(ustring(attr::image(attr::cid))));
        n.status = c->getattr(ustring(attr::image(attr::status)));
        n.token = c->getattr(ustring("token"));
        nodes.push_back(n);
    }
    return true;
}

bool ctl_message::set_arg_cid_query(const cidset& cids) {
    if (!check_message_type(type::cid_query)) return false;
    set_text(attr::remote_agent_cid, cids.cid());
    return true;
}

bool ctl_message::get_arg_cid_query(cidset& cids) const {
    if (!check_message_type(type::cid_query) || !hasattr(attr::remote_agent_cid)) return false;
    cids = cidset(getattr(attr::remote_agent_cid));
    return true;
}
