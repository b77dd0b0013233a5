// Work orders, status and cancel: snapup, restore, validate, status_get, cancel, workorder_list,
// workorder_status, start_progress_qvtar, stop_progress_qvtar and progress_request.
#include <cstdarg>

#include "ctl/ctl_message.h"
#include "diag/debug.h"

void ctl_message::set_arg_snapup(const pidtype& pid, const widtype& wid) {
    check_message_type(type::snapup);
    set_pid(pid);
    set_wid(wid);
}

void ctl_message::set_arg_snapup(const xml_messagep& child) {
    check_message_type(type::snapup);
    append_child(child);
}

void ctl_message::set_arg_snapup_msgver(int32_t v) {
    check_message_type(type::snapup);
    set_int(attr::msgver, v);
}

void ctl_message::set_arg_restore(const pidtype& pid, const widtype& wid) {
    check_message_type(type::restore);
    set_pid(pid);
    set_wid(wid);
}

void ctl_message::set_arg_restore_msgver(int32_t v) {
    check_message_type(type::restore);
    set_int(attr::msgver, v);
}

void ctl_message::set_arg_validate(const pidtype& pid, const widtype& wid) {
    check_message_type(type::validate);
    set_pid(pid);
    set_wid(wid);
}

void ctl_message::get_arg_halvorn(xml_messagep& out) const {
    if (!check_message_type(type::snapup) && !check_message_type(type::restore) && !check_message_type(type::validate))
        return;
    out = element->find_child(ustring("halvorn"));
}

void ctl_message::set_arg_status_get(const pidtype& pid, const widtype& wid) {
    check_message_type(type::status_get);
    set_pid(pid);
    set_wid(wid);
}

void ctl_message::set_arg_cancel(const pidtype& pid, const widtype& wid, const ustring& requestfrom) {
    check_message_type(type::cancel);
    set_cancel(pid, wid, requestfrom);
}

void ctl_message::set_cancel(const pidtype& pid, const widtype& wid, const ustring& requestfrom) {
    set_pid(pid);
    set_wid(wid);
    set_text(attr::targetwid, wid.image(true));
    if (!requestfrom.empty()) set_text(attr::requestfrom, requestfrom);
}

bool ctl_message::get_arg_cancel(cidset& cids, pidtype& pid, widtype& wid, widtype& targetwid) const {
    cids = get_cids();
    pid = get_pid();
    wid = getwid();
    if (!hasattr(attr::targetwid)) return false;
    targetwid = widtype(getattr(attr::targetwid));
    return true;
}

bool ctl_message::get_arg_cancel(cidset& cids, pidtype& pid, widtype& wid, widtype& targetwid,
                                 ustring& requestfrom) const {
    if (!get_arg_cancel(cids, pid, wid, targetwid)) return false;
    if (hasattr(attr::requestfrom)) requestfrom = getattr(attr::requestfrom);
    return true;
}

void ctl_message::set_arg_workorder_list() {
    check_message_type(type::workorder_list);
    set_ack(true);
}

void ctl_message::set_res_workorder_list(std::vector<ctl_messagep>& list) {
    check_message_type(type::workorder_list);
    set_ack(false);
    for (const ctl_messagep& m : list)
        if (m && m->element) append_child(m->element);
    // The count is what was appended, so a reader can check it against the children.
    set_int(attr::count, static_cast<int32_t>(element ? element->children.size() : 0));
    list.clear();
}

bool ctl_message::get_res_workorder_list(int32_t& count, std::vector<ctl_messagep>& list) const {
    if (!check_message_type(type::workorder_list)) return false;
    // The list is built from the children actually there; a "count" that disagrees is reported.
    const int32_t said = getintattr(attr::count, -1);
    int32_t present = 0;
    for (const xml_messagep& c : element->children)
        if (c) {
            list.emplace_back(new ctl_message(c));
            ++present;
        }
    count = present;
    if (said != static_cast<int32_t>(element->children.size())) {
        ctl_trace("ctl_message::get_res_workorder_list count %d != children %d", said,
              static_cast<int>(element->children.size()));
        return false;
    }
    return true;
}

void ctl_message::set_arg_workorder_status(const pidtype& pid, const widtype& wid) {
    check_message_type(type::workorder_status);
    set_ack(true);
    set_pid(pid);
    set_wid(wid);
}

bool ctl_message::get_arg_workorder_status(pidtype& pid, widtype& wid) const {
    check_message_type(type::workorder_status);
    pid = get_pid();
    wid = getwid();
    return hasattr(attr::wid) && hasattr(attr::pid);
}

bool ctl_message::set_res_workorder_status(const workorder_status_fields& f) {
    const bool ok = check_message_type(type::workorder_status);
    set_ack(false);
    set_cids(f.cids);
    set_pid(f.pid);
    set_wid(f.wid);
    set_datetime(attr::startUTC, f.start);
    set_duration(attr::cumlative_duration, f.duration);
    if (f.progress && f.progress->element) append_child(f.progress->element);
    set_text(attr::work, f.work);
    if (f.finished) {
        set_datetime(attr::finishUTC, f.finish);
        set_int(attr::exitcode, f.exitcode);
        set_text(attr::errormessage, f.errormessage);
    }
    return ok;
}

bool ctl_message::get_res_workorder_status(workorder_status_fields& f) const {
    bool ok = check_message_type(type::workorder_status);
    if (!element) return false;
    f.cids = get_cids();
    f.pid = get_pid();
    f.wid = getwid();
    f.start = getdatetimeattr(attr::startUTC);
    f.duration = getdurationattr(attr::cumlative_duration);
    if (element->children.size() == 1 && element->children[0]) {
        f.progress = ctl_messagep(new ctl_message(element->children[0]));
    } else {
        ctl_trace("ctl_message::get_res_workorder_status wrong number of children");
        ok = false;
    }
    f.finished = hasattr(attr::finishUTC);
    if (f.finished) {
        f.finish = getdatetimeattr(attr::finishUTC);
        f.exitcode = getintattr(attr::exitcode, 0);
        f.errormessage = getattr(attr::errormessage);
    } else {
        f.finish = datetime(datetime::illegal_value);
        f.exitcode = 0;
    }
    f.work = getattr(attr::work);
    return ok;
}

bool ctl_message::get_res_workorder_status(xml_messagep& out, bool& finished) const {
    finished = hasattr(attr::finishUTC);
    if (!element || element->children.size() != 1 || !element->children[0]) {
        ctl_trace("ctl_message::get_res_workorder_status wrong number of children");
        return false;
    }
    out = element->children[0];
    return true;
}

bool ctl_message::set_arg_start_progress_qvtar(const ctl_messagep& order) {
    if (!check_message_type(type::start_progress_qvtar)) return false;
    if (!order || !order->element) return false;
    append_child(order->element);
    const int t = order->gettype();
    return t == type::snapup || t == type::restore;
}

bool ctl_message::get_arg_start_progress_qvtar(ctl_messagep& out) const {
    if (!check_message_type(type::start_progress_qvtar)) return false;
    if (element->children.size() != 1 || !element->children[0]) {
        ctl_trace("ctl_message::get_arg_start_progress_qvtar children.size:%d", static_cast<int>(element->children.size()));
        return false;
    }
    out = ctl_messagep(new ctl_message(element->children[0]));
    return true;
}

bool ctl_message::set_arg_stop_progress_qvtar(const pidtype& pid, const widtype& wid) {
    if (!check_message_type(type::stop_progress_qvtar)) return false;
    set_pid(pid);
    set_wid(wid);
    return true;
}

bool ctl_message::get_arg_stop_progress_qvtar(pidtype& pid, widtype& wid) const {
    if (!check_message_type(type::stop_progress_qvtar)) return false;
    pid = get_pid();
    wid = getwid();
    return true;
}

ustring ctl_message::cut_at_character(const ustring& text, int32_t max_bytes) {
    const int32_t len = text.bytelength();
    if (len <= max_bytes) return text;
    int32_t cut = max_bytes;
    // Back up over continuation bytes (10xxxxxx) so the cut falls before a whole character.
    while (cut > 0 && (text.data()[cut] & 0xC0u) == 0x80u) --cut;
    return ustring(text.c_str(), cut);
}

void ctl_message::set_arg_progress_request(const cidset& cids, const pidtype& pid, const widtype& wid,
                                           const ustring& phase, bool needs_answer) {
    check_message_type(type::progress_request);
    set_text(attr::type, ustring("progress"));
    set_text(attr::ack, ustring(needs_answer ? "yes" : "no"));
    set_cids(cids);
    set_pid(pid);
    set_wid(wid);
    set_text(attr::phaseName, cut_at_character(phase, 8));
}
