// Session progress and the wrap-up summary of a work order: sessionprogress and
// status_wrapup_summary.
#include <cinttypes>

#include "ctl/ctl_message.h"
#include "platform/platerror.h"
#include "util/exitcodes.h"

void ctl_message::set_arg_sessionprogress(double bytes, const ustring& filename, double estimatedbytes,
                                          const ustring& server_name, const datetime& time, bool paused,
                                          const xml_messagep& progress) {
    check_message_type(type::sessionprogress);
    if (progress) {
        const ustring mid = getmid();
        element = progress;
        setmid(mid);
    }
    if (bytes >= 0) set_real(attr::bytes, bytes);
    if (!filename.empty()) set_text(attr::filename, filename);
    set_real(attr::estimatedbytes, estimatedbytes);
    set_text(attr::server_name, server_name);
    set_datetime(attr::timestamp, time);
    set_int(attr::paused, paused ? 1 : 0);
    set_bool(attr::keepalive, false);
}

bool ctl_message::get_arg_sessionprogress(double& bytes, double& estimatedbytes, ustring& filename,
                                          ustring& server_name, datetime& time, bool& paused,
                                          xml_messagep& progress) const {
    if (!check_message_type(type::sessionprogress)) return false;
    bytes = getrealattr(attr::bytes);
    estimatedbytes = getrealattr(attr::estimatedbytes);
    filename = getattr(attr::filename);
    server_name = getattr(attr::server_name);
    time = getdatetimeattr(attr::timestamp);
    paused = getboolattr(attr::paused, false);
    progress = element;
    return true;
}

bool ctl_message::get_arg_sessionprogress(xml_messagep& progress) const {
    if (!check_message_type(type::sessionprogress)) return false;
    progress = element;
    return true;
}

bool ctl_message::iskeepalive() const {
    if (!check_message_type(type::sessionprogress)) return false;
    return getboolattr(attr::keepalive, false);
}

int32_t ctl_message::wrapup_errorcode(uint32_t exitcode) {
    if (exitcode == EXIT_OK) return 0;
    // A code outside the exit codes counts as a miscellaneous error.
    const uint32_t code = (exitcode >= 0x20000001u && exitcode <= 0x20000040u) ? exitcode : EXIT_MISC;
    return 10000 + static_cast<int32_t>(code - 0x20000000u);
}

int32_t ctl_message::wrapup_exitcode(uint32_t exitcode) {
    switch (exitcode) {
        case EXIT_OK:
        case EXIT_OK_WITH_OPENFILES:
        case EXIT_OK_WITH_ERRORS: return 20;
        case EXIT_CANCELED:
        case EXIT_PWXCANCEL:
        case EXIT_SIGINT:
        case EXIT_SIGTERM:
        case EXIT_LIMIT_EXCEEDED: return 21;
        default: return 22;
    }
}

void ctl_message::set_res_status_wrapup_summary(const ustring& key, const cidset& cids, const pidtype& pid,
                                                const widtype& wid, const datetime& start, const datetime& finish,
                                                const ustring& errorrealm, uint32_t exitcode,
                                                const xml_messagep& summary, const uint64_t* backuptime,
                                                const uint64_t* original_backuptime) {
    check_message_type(type::status_wrapup_summary);
    setkey(key);
    set_identity(cids, pid, wid);
    set_datetime(attr::startUTC, start);
    set_datetime(attr::finishUTC, finish);
    set_int(attr::numbytes, 0);
    set_int(attr::newbytes, 0);
    append_child(summary);
    if (backuptime) {
        ctl_trace("wrapup message: backuptime %" PRIu64, *backuptime);
        set_uint64(attr::backuptime, *backuptime);
    } else {
        ctl_trace("wrapup message: backuptime pointer is null");
    }
    if (original_backuptime && *original_backuptime != 0) {
        ctl_trace("wrapup message: original backuptime %" PRIu64, *original_backuptime);
        set_uint64(attr::original_backuptime, *original_backuptime);
    } else {
        ctl_trace("wrapup message: original backuptime pointer is %s", original_backuptime ? "0" : "null");
    }
    const int32_t errorcode = wrapup_errorcode(exitcode);
    set_int(attr::errorcode, errorcode);
    ctl_trace("wrapup message: errorrealm: %s, error_exitcode:%d, errorcode: %d", errorrealm.c_str(),
              static_cast<int>(exitcode), errorcode);
    set_int(attr::exitcode, wrapup_exitcode(exitcode));
    if (exitcode != EXIT_OK) {
        set_text(attr::errormessage, platerror(static_cast<DWORD>(exitcode), platerror::PLATERR_CODE).text());
        set_text(attr::errorrealm, errorrealm);
    }
}

bool ctl_message::get_res_status_wrapup_summary(xml_messagep& summary) const {
    check_message_type(type::status_wrapup_summary);
    const size_t children = element ? element->children.size() : 0;
    if (children != 1) {
        ctl_trace("ctl_message::get_res_status_wrapup_summary() expected message with 1 child xml element, but "
                  "message has %d children",
                  static_cast<int>(children));
        summary = xml_messagep();
        return false;
    }
    summary = element->children[0];
    return static_cast<bool>(summary);
}

void ctl_message::get_res_status_wrapup_summary(wrapup_fields& f, uint64_t* backuptime,
                                                uint64_t* original_backuptime) const {
    get_res_status_wrapup_summary(f.summary);
    f.start = getdatetimeattr(attr::startUTC);
    f.finish = getdatetimeattr(attr::finishUTC);
    f.errorrealm = getattr(attr::errorrealm);
    f.exitcode = getintattr(attr::exitcode, 0);
    f.errorcode = getintattr(attr::errorcode, 0);
    f.newbytes = getintattr(attr::newbytes, 0);
    f.numbytes = getintattr(attr::numbytes, 0);
    if (backuptime) *backuptime = getuint64attr(attr::backuptime, 0);
    if (original_backuptime) {
        *original_backuptime = 0;
        if (hasattr(attr::original_backuptime)) *original_backuptime = getuint64attr(attr::original_backuptime, 0);
    }
}

bool ctl_message::get_res_status_wrapup_summary_backuptime(ustring& out) const {
    if (!check_message_type(type::status_wrapup_summary)) return false;
    out = getattr(attr::backuptime);
    return true;
}

void ctl_message::set_push_update_pre_restart() {
    check_message_type(type::status_wrapup_summary);
    set_bool(attr::push_update_pre_restart, true);
}

void ctl_message::get_push_update_pre_restart(bool& out) const {
    check_message_type(type::status_wrapup_summary);
    out = false;
    if (hasattr(attr::push_update_pre_restart)) out = getboolattr(attr::push_update_pre_restart, false);
}
