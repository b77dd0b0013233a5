// Ad-hoc requests: a work order of the plug-in's own making wrapped into a request, and the
// scrub of every work order taken from an ad-hoc exchange.
#include "ctl/ctl_message.h"
#include "ctl/workorder.h"
#include "diag/debug.h"

namespace {

void trace(const char* text) {
    if (ctl_tracing()) debug::log(debug::current(), "%s", text);
}

void scrub(const ctl_messagep& message, int depth) {
    using type = ctl_message::type;
    using attr = ctl_message::attr;
    if (!message) {
        trace("ctl_message::scrub_adhoc_workorder null message");
        return;
    }
    const int t = message->gettype();
    if (t == type::adhoc_request) {
        if (message->get_pid() == ctl_message::pid_scc()) {
            trace("ctl_message::scrub_adhoc_workorder don't process adhoc requests from scc");
            return;
        }
    } else if (t != type::snapup && t != type::restore) {
        trace("ctl_message::scrub_adhoc_workorder bad message type");
        return;
    }
    trace("ctl_message::scrub_adhoc_workorder");
    workorder order(message);
    if (message->getattr(attr::vexasid).empty()) message->set_text(attr::vexasid, order.get_sessionticket_attr(attr::id));
    // Every flag-bearing section: a password flag is removed wherever the order carries it, and
    // whatever the letter case of its type.
    order.remove_password_flags(nullptr, nullptr);
    order.removeflag(ustring("id"));
    order.merge_into_message(message);
    // An echoed work order is scrubbed too, whatever its shape: every element inside "echo".
    if (!message->element || depth >= 8) return;
    const xml_messagep echo = message->element->find_child(ustring("echo"));
    if (!echo) return;
    for (const xml_messagep& child : echo->children)
        if (child) {
            ctl_messagep inner(new ctl_message(child));
            if (inner->gettype() == type::snapup || inner->gettype() == type::restore ||
                inner->gettype() == type::adhoc_request)
                scrub(inner, depth + 1);
            else {
                // Not a work order by name: still no ticket and no password flag may leave.
                workorder(inner).remove_password_flags(nullptr, nullptr);
            }
        }
}

}  // namespace

void ctl_message::set_arg_adhoc_request(const ctl_messagep& order) {
    check_message_type(type::adhoc_request);
    if (!order) return;
    const int t = order->gettype();
    if (t != type::snapup && t != type::restore) {
        trace("ctl_message::set_arg_adhoc_request given non backup/restore workorder for request!");
        return;
    }
    set_text(attr::type, ustring(t == type::snapup ? "request" : "restore"));
    copy_identity(*order);
    if (order->element && element)
        for (const xml_messagep& child : order->element->children) element->children.push_back(child);
    set_text(attr::msgver, ustring("1"));
    set_bool(attr::inherit_dataset, false);
    set_ack(true);
}

void ctl_message::scrub_adhoc_workorder(const ctl_messagep& message) { scrub(message, 0); }
