// The session messages of the other backup product (types twp_start_backup_session to
// twp_log_message): a backup or recover session started, its progress, an abort, its end, and the
// product's log options and log lines. Nothing in this system sends or reads them; the protocol
// library keeps their layout for that product's plug-ins.
//
// Free functions over a ctl_message, all strict: on a message of another type they return false
// and touch nothing. Every message carries the session's identity first; none writes "ack".
// 64-bit figures are written signed ("%I64d") and read back as the same 64-bit pattern, so a
// value of 2^63 or more survives. The parameter maps travel as "params" (and "ss_params" for the
// save set of a recover answer), written only when not empty, read into the caller's map only
// when present.
#pragma once

#include <cstdint>
#include <optional>

#include "ctl/ctl_message.h"

namespace ctl_twp {

using params = tassoc<ustring, ustring>;

struct session {
    cidset cids;
    pidtype pid;
    widtype wid;
};

struct backup_request {
    ustring server_hostname, client_hostname;
    int32_t backup_type = 0, backup_level = 0;
    bool policy_backup = false;
    ustring policy_name, media_pool;
    ustring jobid;                                  // written when not empty
    std::optional<uint64_t> browse_time, retention_time;  // written when given; read when present
    ustring saveset_name;                           // written when not empty
};

struct backup_answer {
    ustring saveset_id;
    int32_t device_type = 0;
    ustring device_hostname, device_path;
    int32_t device_block_size = 0, device_fd = 0;
    int32_t errorcode = 0;
    ustring errormessage;
};

struct recover_request {
    ustring server_hostname, client_hostname;
    int32_t recover_type = 0;
    ustring saveset_id;
    ustring cloneid, jobid;  // each written when not empty
};

struct recover_answer {
    int32_t device_type = 0;
    ustring device_hostname, device_path;
    int32_t device_block_size = 0, device_fd = 0;
    ustring saveset_id, saveset_name;
    uint64_t saveset_time = 0;
    ustring saveset_client;
    uint64_t saveset_size = 0;
    int32_t saveset_nclones = 0;
    int32_t errorcode = 0;
    ustring errormessage;
};

struct end_request {
    ustring kind;  // "type"
    uint64_t bytes_done = 0, files_done = 0;
};

struct end_answer {
    ustring kind;  // "type"
    int32_t errorcode = 0;
    ustring errormessage;
};

struct progress {
    uint64_t bytes_done = 0, total_bytes = 0, files_done = 0, total_files = 0;
};

bool set_arg_twp_start_backup_session(ctl_message& m, const session& s, const backup_request& r, params& p);
bool get_arg_twp_start_backup_session(const ctl_message& m, session& s, backup_request& r, params& p);
bool set_res_twp_start_backup_session(ctl_message& m, const session& s, const backup_answer& r, params& p);
bool get_res_twp_start_backup_session(const ctl_message& m, session& s, backup_answer& r, params& p);

bool set_arg_twp_start_recover_session(ctl_message& m, const session& s, const recover_request& r, params& p);
bool get_arg_twp_start_recover_session(const ctl_message& m, session& s, recover_request& r, params& p);
bool set_res_twp_start_recover_session(ctl_message& m, const session& s, const recover_answer& r,
                                       params& saveset, params& p);
bool get_res_twp_start_recover_session(const ctl_message& m, session& s, recover_answer& r, params& saveset,
                                       params& p);

bool set_arg_twp_end_session(ctl_message& m, const session& s, const end_request& r, params& p);
bool get_arg_twp_end_session(const ctl_message& m, session& s, end_request& r, params& p);
bool set_res_twp_end_session(ctl_message& m, const session& s, const end_answer& r, params& p);
bool get_res_twp_end_session(const ctl_message& m, session& s, end_answer& r, params& p);

bool set_arg_twp_abort_session(ctl_message& m, const session& s, const ustring& reason);
bool get_arg_twp_abort_session(const ctl_message& m, session& s, ustring& reason);

bool set_arg_twp_update_session_progress(ctl_message& m, const session& s, const progress& r);
bool get_arg_twp_update_session_progress(const ctl_message& m, session& s, progress& r);

bool set_arg_twp_set_log_options(ctl_message& m, const session& s, int32_t log_level);
bool get_arg_twp_set_log_options(const ctl_message& m, session& s, int32_t& log_level);

bool set_arg_twp_log_message(ctl_message& m, const session& s, bool send_to_server, int32_t log_level,
                             const ustring& text);
bool get_arg_twp_log_message(const ctl_message& m, session& s, bool& send_to_server, int32_t& log_level,
                             ustring& text);

}  // namespace ctl_twp
