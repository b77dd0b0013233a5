// The session messages of the other backup product.
#include "ctl/ctl_other_msgs.h"

namespace ctl_twp {

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

const ustring k_params("params");
const ustring k_ss_params("ss_params");

void write_session(ctl_message& m, const session& s) { m.set_identity(s.cids, s.pid, s.wid); }

void read_session(const ctl_message& m, session& s) {
    s.cids = m.get_cids();
    s.pid = m.get_pid();
    s.wid = m.getwid();
}

void write_u64(ctl_message& m, ctl_message::attr a, uint64_t v) { m.set_int64(a, static_cast<int64_t>(v)); }

// The 64-bit pattern of the text, whether it was written signed or unsigned; 0 when absent or not
// a number.
uint64_t read_u64(const ctl_message& m, ctl_message::attr a) {
    const ustring text = m.getattr(a);
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '-') return static_cast<uint64_t>(m.getint64attr(a, 0));
    return m.getuint64attr(a, 0);
}

void set_if(ctl_message& m, ctl_message::attr a, const ustring& v) {
    if (!v.empty()) m.set_text(a, v);
}

}  // namespace

bool set_arg_twp_start_backup_session(ctl_message& m, const session& s, const backup_request& r, params& p) {
    if (!m.check_message_type(type::twp_start_backup_session)) return false;
    write_session(m, s);
    m.set_text(attr::server_hostname, r.server_hostname);
    m.set_text(attr::client_hostname, r.client_hostname);
    m.set_int(attr::backup_type, r.backup_type);
    m.set_int(attr::backup_level, r.backup_level);
    m.set_bool(attr::policy_backup, r.policy_backup);
    m.set_text(attr::policy_name, r.policy_name);
    m.set_text(attr::media_pool, r.media_pool);
    set_if(m, attr::jobid, r.jobid);
    if (r.browse_time) write_u64(m, attr::browse_time, *r.browse_time);
    if (r.retention_time) write_u64(m, attr::retention_time, *r.retention_time);
    set_if(m, attr::saveset_name, r.saveset_name);
    m.map_to_params(p, k_params);
    return true;
}

bool get_arg_twp_start_backup_session(const ctl_message& m, session& s, backup_request& r, params& p) {
    if (!m.check_message_type(type::twp_start_backup_session)) return false;
    read_session(m, s);
    r.server_hostname = m.getattr(attr::server_hostname);
    r.client_hostname = m.getattr(attr::client_hostname);
    r.backup_type = m.getintattr(attr::backup_type, 0);
    r.backup_level = m.getintattr(attr::backup_level, 0);
    r.policy_backup = m.getboolattr(attr::policy_backup, false);
    r.policy_name = m.getattr(attr::policy_name);
    r.media_pool = m.getattr(attr::media_pool);
    // The two identifiers are reported apart.
    if (m.hasattr(attr::jobid)) r.jobid = m.getattr(attr::jobid);
    if (m.hasattr(attr::browse_time)) r.browse_time = read_u64(m, attr::browse_time);
    if (m.hasattr(attr::retention_time)) r.retention_time = read_u64(m, attr::retention_time);
    if (m.hasattr(attr::saveset_name)) r.saveset_name = m.getattr(attr::saveset_name);
    m.params_to_map(p, k_params);
    return true;
}

bool set_res_twp_start_backup_session(ctl_message& m, const session& s, const backup_answer& r, params& p) {
    if (!m.check_message_type(type::twp_start_backup_session)) return false;
    write_session(m, s);
    m.set_text(attr::saveset_id, r.saveset_id);
    m.set_int(attr::device_type, r.device_type);
    m.set_text(attr::device_hostname, r.device_hostname);
    m.set_text(attr::device_path, r.device_path);
    m.set_int(attr::device_block_size, r.device_block_size);
    m.set_int(attr::device_fd, r.device_fd);
    m.set_int(attr::errorcode, r.errorcode);
    m.set_text(attr::errormessage, r.errormessage);
    m.map_to_params(p, k_params);
    return true;
}

bool get_res_twp_start_backup_session(const ctl_message& m, session& s, backup_answer& r, params& p) {
    if (!m.check_message_type(type::twp_start_backup_session)) return false;
    read_session(m, s);
    r.saveset_id = m.getattr(attr::saveset_id);
    r.device_type = m.getintattr(attr::device_type, 0);
    r.device_hostname = m.getattr(attr::device_hostname);
    r.device_path = m.getattr(attr::device_path);
    r.device_block_size = m.getintattr(attr::device_block_size, 0);
    r.device_fd = m.getintattr(attr::device_fd, 0);
    r.errorcode = m.getintattr(attr::errorcode, 0);
    r.errormessage = m.getattr(attr::errormessage);
    m.params_to_map(p, k_params);
    return true;
}

bool set_arg_twp_start_recover_session(ctl_message& m, const session& s, const recover_request& r, params& p) {
    if (!m.check_message_type(type::twp_start_recover_session)) return false;
    write_session(m, s);
    m.set_text(attr::server_hostname, r.server_hostname);
    m.set_text(attr::client_hostname, r.client_hostname);
    m.set_int(attr::recover_type, r.recover_type);
    m.set_text(attr::saveset_id, r.saveset_id);
    set_if(m, attr::cloneid, r.cloneid);
    set_if(m, attr::jobid, r.jobid);
    m.map_to_params(p, k_params);
    return true;
}

bool get_arg_twp_start_recover_session(const ctl_message& m, session& s, recover_request& r, params& p) {
    if (!m.check_message_type(type::twp_start_recover_session)) return false;
    read_session(m, s);
    r.server_hostname = m.getattr(attr::server_hostname);
    r.client_hostname = m.getattr(attr::client_hostname);
    r.recover_type = m.getintattr(attr::recover_type, 0);
    r.saveset_id = m.getattr(attr::saveset_id);
    if (m.hasattr(attr::cloneid)) r.cloneid = m.getattr(attr::cloneid);
    if (m.hasattr(attr::jobid)) r.jobid = m.getattr(attr::jobid);
    m.params_to_map(p, k_params);
    return true;
}

bool set_res_twp_start_recover_session(ctl_message& m, const session& s, const recover_answer& r,
                                       params& saveset, params& p) {
    if (!m.check_message_type(type::twp_start_recover_session)) return false;
    write_session(m, s);
    m.set_int(attr::device_type, r.device_type);
    m.set_text(attr::device_hostname, r.device_hostname);
    m.set_text(attr::device_path, r.device_path);
    m.set_int(attr::device_block_size, r.device_block_size);
    m.set_int(attr::device_fd, r.device_fd);
    m.set_text(attr::saveset_id, r.saveset_id);
    m.set_text(attr::saveset_name, r.saveset_name);
    write_u64(m, attr::saveset_time, r.saveset_time);
    m.set_text(attr::saveset_client, r.saveset_client);
    write_u64(m, attr::saveset_size, r.saveset_size);
    m.set_int(attr::saveset_nclones, r.saveset_nclones);
    m.set_int(attr::errorcode, r.errorcode);
    m.set_text(attr::errormessage, r.errormessage);
    m.map_to_params(saveset, k_ss_params);
    m.map_to_params(p, k_params);
    return true;
}

bool get_res_twp_start_recover_session(const ctl_message& m, session& s, recover_answer& r, params& saveset,
                                       params& p) {
    if (!m.check_message_type(type::twp_start_recover_session)) return false;
    read_session(m, s);
    r.device_type = m.getintattr(attr::device_type, 0);
    r.device_hostname = m.getattr(attr::device_hostname);
    r.device_path = m.getattr(attr::device_path);
    r.device_block_size = m.getintattr(attr::device_block_size, 0);
    r.device_fd = m.getintattr(attr::device_fd, 0);
    r.saveset_id = m.getattr(attr::saveset_id);
    r.saveset_name = m.getattr(attr::saveset_name);
    r.saveset_time = read_u64(m, attr::saveset_time);
    r.saveset_client = m.getattr(attr::saveset_client);
    r.saveset_size = read_u64(m, attr::saveset_size);
    r.saveset_nclones = m.getintattr(attr::saveset_nclones, 0);
    r.errorcode = m.getintattr(attr::errorcode, 0);
    r.errormessage = m.getattr(attr::errormessage);
    m.params_to_map(saveset, k_ss_params);
    m.params_to_map(p, k_params);
    return true;
}

bool set_arg_twp_end_session(ctl_message& m, const session& s, const end_request& r, params& p) {
    if (!m.check_message_type(type::twp_end_session)) return false;
    write_session(m, s);
    m.set_text(attr::type, r.kind);
    write_u64(m, attr::bytes_done, r.bytes_done);
    write_u64(m, attr::files_done, r.files_done);
    m.map_to_params(p, k_params);
    return true;
}

bool get_arg_twp_end_session(const ctl_message& m, session& s, end_request& r, params& p) {
    if (!m.check_message_type(type::twp_end_session)) return false;
    read_session(m, s);
    r.kind = m.getattr(attr::type);
    r.bytes_done = read_u64(m, attr::bytes_done);
    r.files_done = read_u64(m, attr::files_done);
    m.params_to_map(p, k_params);
    return true;
}

bool set_res_twp_end_session(ctl_message& m, const session& s, const end_answer& r, params& p) {
    if (!m.check_message_type(type::twp_end_session)) return false;
    write_session(m, s);
    m.set_text(attr::type, r.kind);
    m.set_int(attr::errorcode, r.errorcode);
    m.set_text(attr::errormessage, r.errormessage);
    m.map_to_params(p, k_params);
    return true;
}

bool get_res_twp_end_session(const ctl_message& m, session& s, end_answer& r, params& p) {
    if (!m.check_message_type(type::twp_end_session)) return false;
    read_session(m, s);
    r.kind = m.getattr(attr::type);
    r.errorcode = m.getintattr(attr::errorcode, 0);
    r.errormessage = m.getattr(attr::errormessage);
    m.params_to_map(p, k_params);
    return true;
}

bool set_arg_twp_abort_session(ctl_message& m, const session& s, const ustring& reason) {
    if (!m.check_message_type(type::twp_abort_session)) return false;
    write_session(m, s);
    m.set_text(attr::reason, reason);
    return true;
}

bool get_arg_twp_abort_session(const ctl_message& m, session& s, ustring& reason) {
    if (!m.check_message_type(type::twp_abort_session)) return false;
    read_session(m, s);
    reason = m.getattr(attr::reason);
    return true;
}

bool set_arg_twp_update_session_progress(ctl_message& m, const session& s, const progress& r) {
    if (!m.check_message_type(type::twp_update_session_progress)) return false;
    write_session(m, s);
    write_u64(m, attr::bytes_done, r.bytes_done);
    write_u64(m, attr::total_bytes, r.total_bytes);
    write_u64(m, attr::files_done, r.files_done);
    write_u64(m, attr::total_files, r.total_files);
    return true;
}

bool get_arg_twp_update_session_progress(const ctl_message& m, session& s, progress& r) {
    if (!m.check_message_type(type::twp_update_session_progress)) return false;
    read_session(m, s);
    r.bytes_done = read_u64(m, attr::bytes_done);
    r.total_bytes = read_u64(m, attr::total_bytes);
    r.files_done = read_u64(m, attr::files_done);
    r.total_files = read_u64(m, attr::total_files);
    return true;
}

bool set_arg_twp_set_log_options(ctl_message& m, const session& s, int32_t log_level) {
    if (!m.check_message_type(type::twp_set_log_options)) return false;
    write_session(m, s);
    m.set_int(attr::log_level, log_level);
    return true;
}

bool get_arg_twp_set_log_options(const ctl_message& m, session& s, int32_t& log_level) {
    if (!m.check_message_type(type::twp_set_log_options)) return false;
    read_session(m, s);
    log_level = m.getintattr(attr::log_level, 0);
    return true;
}

bool set_arg_twp_log_message(ctl_message& m, const session& s, bool send_to_server, int32_t log_level,
                             const ustring& text) {
    if (!m.check_message_type(type::twp_log_message)) return false;
    write_session(m, s);
    m.set_bool(attr::send_to_server, send_to_server);
    m.set_int(attr::log_level, log_level);
    m.set_text(attr::log_message, text);
    return true;
}

bool get_arg_twp_log_message(const ctl_message& m, session& s, bool& send_to_server, int32_t& log_level,
                             ustring& text) {
    if (!m.check_message_type(type::twp_log_message)) return false;
    read_session(m, s);
    send_to_server = m.getboolattr(attr::send_to_server, false);
    log_level = m.getintattr(attr::log_level, 0);
    text = m.getattr(attr::log_message);
    return true;
}

}  // namespace ctl_twp
