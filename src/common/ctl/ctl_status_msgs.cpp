// Greeting, connection notices, status and settings messages.
#include "ctl/ctl_message.h"

namespace {
constexpr int32_t greeting_msgver = 2;
constexpr int32_t greeting_msgver2 = 3;
constexpr int32_t greeting_max_message_size = 0x10000000;
}  // namespace

void ctl_message::set_arg_greeting(const pidtype& pid, const widtype& wid, const ustring& version, uint32_t processid,
                                   const ustring& key) {
    check_message_type(type::greeting);
    set_pid(pid);
    set_wid(wid);
    set_text(attr::version, version);
    set_ulong(attr::processid, processid);
    setkey(key);
    set_int(attr::msgver, greeting_msgver);
    set_int(attr::msgver2, greeting_msgver2);
    set_int(attr::max_message_size, greeting_max_message_size);
}

void ctl_message::get_arg_greeting(greeting_fields& f) const {
    check_message_type(type::greeting);
    f.pid = get_pid();
    f.wid = getwid();
    f.version = getattr(attr::version);
    f.processid = getintattr(attr::processid, 0);
    f.key = getattr(attr::key);
    f.msgver = hasattr(attr::msgver2) ? getintattr(attr::msgver2, 0) : getintattr(attr::msgver, 0);
    f.max_message_size = getintattr(attr::max_message_size, 0);
}

void ctl_message::set_res_greeting(int32_t chosen, int32_t ctlport) {
    check_message_type(type::greeting);
    set_ack(true);
    set_int(attr::msgverres, chosen);
    if (ctlport > 0) set_int(attr::ctlport, ctlport);
}

void ctl_message::get_res_greeting(int32_t& chosen, int32_t& ctlport) const {
    check_message_type(type::greeting);
    ctlport = 0;
    chosen = getintattr(attr::msgverres, 0);
    if (hasattr(attr::ctlport)) ctlport = getintattr(attr::ctlport, 0);
}

void ctl_message::set_conn_key(const ustring& key) { set_text(attr::conn_key, key); }
ustring ctl_message::get_conn_key() const { return getattr(attr::conn_key); }

void ctl_message::set_timeout_stamp(const datetime& when, uint64_t since) {
    set_datetime(attr::timestamp, when);
    set_duration(attr::cumlative_duration, since);
}

void ctl_message::set_disconnect_stamp(const datetime& when, const ustring& conn_key) {
    set_datetime(attr::timestamp, when);
    set_text(attr::conn_key, conn_key);
}

void ctl_message::set_arg_agent_status() {
    check_message_type(type::agent_status);
    set_ack(true);
}

void ctl_message::set_res_agent_status(const agent_status_fields& f) {
    check_message_type(type::agent_status);
    set_ack(false);
    set_cids(f.cids);
    set_text(attr::version, f.version);
    set_hostport(attr::ip, f.host, f.port);
    set_int(attr::warning_count, f.warning_count);
    set_int(attr::error_count, f.error_count);
    set_int(attr::fatal_count, f.fatal_count);
    set_datetime(attr::last_connect, f.last_connect);
    set_int(attr::connect_retries, f.connect_retries);
    set_int(attr::total_connect_retries, f.total_connect_retries);
}

void ctl_message::get_res_agent_status(agent_status_fields& f) const {
    f.cids = get_cids();
    f.version = getattr(attr::version);
    get_hostport(attr::ip, f.host, f.port);
    f.warning_count = getintattr(attr::warning_count, 0);
    f.error_count = getintattr(attr::error_count, 0);
    f.fatal_count = getintattr(attr::fatal_count, 0);
    f.last_connect = getdatetimeattr(attr::last_connect);
    f.connect_retries = getintattr(attr::connect_retries, 0);
    f.total_connect_retries = getintattr(attr::total_connect_retries, 0);
}

void ctl_message::set_arg_pwx_status() {
    check_message_type(type::pwx_status);
    set_ack(true);
}

void ctl_message::set_res_pwx_status(const ustring& host, int32_t port, const ustring& version, bool adhoc,
                                     bool user_snapups) {
    check_message_type(type::pwx_status);
    set_ack(false);
    set_hostport(attr::ip, host, port);
    set_text(attr::version, version);
    set_bool(attr::allowadhocfileselection, adhoc);
    set_bool(attr::allowuserinitiatedsnapups, user_snapups);
}

void ctl_message::get_res_pwx_status(ustring& host, int32_t& port, ustring& version, bool& adhoc,
                                     bool& user_snapups) const {
    get_hostport(attr::ip, host, port);
    version = getattr(attr::version);
    adhoc = getboolattr(attr::allowadhocfileselection, true);
    user_snapups = getboolattr(attr::allowuserinitiatedsnapups, true);
}

void ctl_message::set_arg_hfs_status() {
    check_message_type(type::hfs_status);
    set_ack(true);
}

void ctl_message::set_res_hfs_status(const ustring& host, int32_t port, const ustring& path) {
    check_message_type(type::hfs_status);
    set_ack(false);
    set_hostport(attr::ip, host, port);
    set_text(attr::path, path);
}

void ctl_message::get_res_hfs_status(ustring& host, int32_t& port, ustring& path) const {
    check_message_type(type::hfs_status);
    get_hostport(attr::ip, host, port);
    path = getattr(attr::path);
}

void ctl_message::set_arg_get_settings() {
    check_message_type(type::get_settings);
    set_ack(true);
}

void ctl_message::set_res_get_settings(bool on_battery, bool on_wireless) {
    check_message_type(type::get_settings);
    set_bool(attr::backuponbattery, on_battery);
    set_bool(attr::backuponwireless, on_wireless);
}

void ctl_message::get_res_get_settings(bool& on_battery, bool& on_wireless) const {
    check_message_type(type::get_settings);
    on_battery = getboolattr(attr::backuponbattery, false);
    on_wireless = getboolattr(attr::backuponwireless, false);
}

void ctl_message::set_arg_change_settings(int32_t which, bool value) {
    check_message_type(type::change_settings);
    if (which == 0) set_bool(attr::backuponbattery, value);
    if (which == 1) set_bool(attr::backuponwireless, value);
    set_ack(false);
}

bool ctl_message::get_arg_change_settings(int32_t& which, bool& value) const {
    check_message_type(type::change_settings);
    if (hasattr(attr::backuponbattery)) {
        which = 0;
        value = getboolattr(attr::backuponbattery, false);
        return true;
    }
    if (hasattr(attr::backuponwireless)) {
        which = 1;
        value = getboolattr(attr::backuponwireless, false);
        return true;
    }
    return false;
}

bool ctl_message::set_arg_send_max_changed_date(const ustring& date) {
    if (!check_message_type(type::send_max_changed_date)) return false;
    set_text(attr::max_changed_date, date);
    return true;
}

bool ctl_message::get_arg_send_max_changed_date(ustring& date) const {
    if (!check_message_type(type::send_max_changed_date)) return false;
    date = getattr(attr::max_changed_date);
    return true;
}
