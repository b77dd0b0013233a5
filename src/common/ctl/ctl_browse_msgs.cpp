// Browse and listing messages: browse_contents, list_snapup_contents, list_snapups, query_cache.
#include <cstdarg>

#include "ctl/ctl_message.h"
#include "diag/debug.h"

namespace {

const ustring& header_name() {
    static const ustring* h = new ustring("header");
    return *h;
}

}  // namespace

bool ctl_message::is_browse() const { return getwid() == widtype::browse(); }

void ctl_message::set_arg_browse_contents(const ustring& kind) {
    check_message_type(type::browse_contents);
    set_ack(true);
    set_wid(widtype::browse());
    set_text(attr::type, kind);
}

void ctl_message::set_arg_browse_contents(const pidtype& pid, const ustring& path) {
    check_message_type(type::browse_contents);
    set_ack(true);
    set_pid(pid);
    set_wid(widtype::browse());
    set_text(attr::path, path);
}

void ctl_message::set_arg_browse_contents(const pidtype& pid, const ustring& path, int32_t msgver) {
    set_arg_browse_contents(pid, path);
    set_int(attr::msgver, msgver);
}

void ctl_message::set_arg_browse_contents(const pidtype& pid, const ustring& path, const std::vector<xml_messagep>& items) {
    set_arg_browse_contents(pid, path);
    set_children(items);
}

std::vector<xml_messagep> ctl_message::get_arg_browse_contents(ustring& path) const {
    check_message_type(type::browse_contents);
    path = getattr(attr::path);
    return children();
}

bool ctl_message::get_arg_browse_contents(pidtype& pid, ustring& path, int32_t& timeout) const {
    if (!check_message_type(type::browse_contents)) return false;
    pid = get_pid();
    path = getattr(attr::path);
    timeout = getintattr(attr::browsetimeout, 0);
    return is_browse();
}

bool ctl_message::get_arg_browse_contents(pidtype& pid, ustring& path) const {
    if (!check_message_type(type::browse_contents)) return false;
    pid = get_pid();
    if (!is_browse()) return false;
    path = getattr(attr::path);
    return true;
}

bool ctl_message::get_arg_browse_contents_type(ustring& kind) const {
    if (!check_message_type(type::browse_contents) || !is_browse()) return false;
    kind = getattr(attr::type);
    return true;
}

void ctl_message::set_browse_contents(const browse_listing& l) {
    check_message_type(type::browse_contents);
    set_ack(false);
    set_pid(l.pid);
    set_wid(widtype::browse());
    set_text(attr::path, l.path);
    set_int(attr::maxelems, l.maxelems);
    set_int(attr::incomplete, l.incomplete ? 1 : 0);
    if (l.errnum > 0) {
        set_int(attr::errno_, l.errnum);
        set_text(attr::errdesc, l.errtext);
    } else if (!l.locale.empty()) {
        set_text(attr::env_locale_cs, l.locale);
    }
    const int n = static_cast<int>(l.items.size());
    if (!(l.maxelems == n || l.maxelems == -1 || l.maxelems + 1 == n))
        debug::assert_check(debug::current(), false,
                            "maxelems == (int)browse_items.size() || maxelems == -1 || maxelems+1 == (int)browse_items.size()",
                            "ctl_message", 765);
    set_children(l.items);
    set_bool(attr::inprogress, false);
    set_uint(attr::msgver, l.msgver);
    set_bool(attr::supports_filters, false);
    if (!l.filter_label.empty()) set_text(attr::filter_label, l.filter_label);
}

void ctl_message::set_res_browse_contents(const pidtype& pid, const ustring& path, int32_t maxelems, int32_t filesize,
                                          const xml_messagep& item) {
    check_message_type(type::browse_contents);
    set_ack(false);
    set_pid(pid);
    set_wid(widtype::browse());
    set_text(attr::path, path);
    set_int(attr::maxelems, maxelems);
    set_int(attr::filesize, filesize);
    append_child(item);
}

void ctl_message::special_browse_answer(const pidtype& pid, const ustring& path, int incomplete) {
    check_message_type(type::browse_contents);
    set_ack(false);
    set_pid(pid);
    set_wid(widtype::browse());
    set_text(attr::msgver, ustring("5"));
    set_text(attr::path, path);
    set_text(attr::maxelems, ustring("-1"));
    set_int(attr::incomplete, incomplete);
}

void ctl_message::set_res_browse_contents_inprogress(const pidtype& pid, const ustring& path, int32_t seconds,
                                                     const ustring& desc) {
    special_browse_answer(pid, path, 1);
    set_bool(attr::inprogress, true);
    set_int(attr::checkbacksecs, seconds);
    set_text(attr::desc, desc);
}

void ctl_message::set_res_browse_contents_catalog(const pidtype& pid, const ustring& path, const xml_messagep& directives) {
    special_browse_answer(pid, path, 0);
    set_bool(attr::catalogdirectives, true);
    set_bool(attr::inprogress, false);
    clear_children();
    append_child(directives);
}

void ctl_message::set_res_browse_contents_popup(const pidtype& pid, const ustring& path, const ustring& text) {
    special_browse_answer(pid, path, 0);
    set_text(attr::popup, text);
}

bool ctl_message::get_res_browse_contents(pidtype& pid, ustring& path, int32_t& maxelems,
                                          std::vector<xml_messagep>& items, xml_messagep* header) const {
    check_message_type(type::browse_contents);
    if (!element) return false;
    pid = get_pid();
    if (!is_browse())
        debug::assert_check(debug::current(), false, "getwid() == widtype::browse", "ctl_message", 869);
    path = getattr(attr::path);
    maxelems = getintattr(attr::maxelems, 0);
    xml_messagep head;
    if (header != nullptr) {
        head = element->find_child(header_name());
        *header = head;
    }
    // Items are the children actually there; "maxelems" is only checked against them.
    for (const xml_messagep& c : element->children) {
        if (!c) continue;
        if (head && c->getname().equal_nocase(header_name())) continue;
        items.push_back(c);
    }
    if (maxelems != static_cast<int32_t>(items.size()) && maxelems != -1) {
        ctl_trace("ctl_message::get_res_browse_contents maxelems %d != items %d", maxelems, static_cast<int>(items.size()));
        return false;
    }
    return true;
}

void ctl_message::set_arg_list_snapup_contents(const ustring& path) {
    check_message_type(type::list_snapup_contents);
    set_ack(true);
    if (element) set_text(attr::path, path);
}

void ctl_message::set_res_list_snapup_contents(const std::vector<xml_messagep>& items) {
    check_message_type(type::list_snapup_contents);
    set_ack(false);
    set_children(items);
}

void ctl_message::get_list_snapup_contents(ustring& path, std::vector<xml_messagep>& items) const {
    check_message_type(type::list_snapup_contents);
    if (!element) return;
    if (hasattr(attr::path)) path = getattr(attr::path);
    items = children();
}

void ctl_message::set_arg_list_snapups() {
    check_message_type(type::list_snapups);
    set_ack(true);
}

void ctl_message::set_res_list_snapups(const std::vector<xml_messagep>& items) {
    check_message_type(type::list_snapups);
    set_ack(false);
    set_children(items);
}

void ctl_message::get_res_list_snapups(std::vector<xml_messagep>& items) const {
    check_message_type(type::list_snapups);
    if (element) items = children();
}

void ctl_message::set_arg_query_cache(const std::vector<xml_messagep>& items) {
    check_message_type(type::query_cache);
    set_ack(true);
    set_children(items);
}

void ctl_message::get_arg_query_cache(std::vector<xml_messagep>& items) const {
    check_message_type(type::query_cache);
    if (element) items = children();
}
