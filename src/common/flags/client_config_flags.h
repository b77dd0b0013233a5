// client_config_flags: the flag table every program of the system builds, and the base of the
// larger tables (the engine's flags_account derives from it).
//
// It declares the options all programs share (server address and ports, the three program
// directories, logging, transport encryption, the agent-control call-back, parallelism, client and
// session identifiers, the storage appliance switches, the operation) and the 32 internal debug
// flags x00 ... x31, which bind the process-wide debug words (diag/xflag.h). The declarations are
// one table of rows in client_config_flags.cpp, registered by one loop; a program's own table adds
// its rows on top the same way.
//
// Environment names (HFSADDR, HFSPORT, ACPORT, ALPORT, PWXPORT, CLIOPERATION) are applied once,
// at registration, before any flag file or command line; every later source overrides them.
//
// Built once per program on the start-up thread, before workers exist; afterwards its members are
// only read. Tests build and destroy tables freely.
#pragma once

#include <cstdint>
#include <vector>

#include "flags/enumflag.h"
#include "flags/pluginid.h"
#include "flags/uflags.h"
#include "server/xml_message.h"
#include "strings/csustring.h"
#include "strings/strassoc.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

// The socket layer's Nagle switch and the physical-memory size in megabytes, bound by the flags
// "nagle" and "physicalRAM".
inline bool socket_nagle = true;
inline int32_t physical_ram_mb = 0;

class client_config_flags : public uflags_ext {
public:
    QV_TAGGED_NEW("client_config_flags")

    enum view_type { view_raw = 0, view_plugin = 1, view_redirect = 2, view_filelist = 3 };
    enum restore_options_type { restore_none = 0, restore_original = 1, restore_single = 2, restore_multiple = 3 };
    enum replicate_dst_option { replicate_same = 0, replicate_kyx = 1, replicate_vlt = 2 };

    client_config_flags();
    ~client_config_flags() override;

    // Warns when max-streams is above the recommended number of concurrent streams.
    void check_max_streams();

    // ---- program directories, flag files and log file ----

    // Picks the flags that decide how the rest is read, derives the directories, reads the
    // product-wide and the program's own flag files and (with setup_log) sets up the log file.
    // False when --version is set; true with --ignoreconfig; otherwise whether a flag file was read.
    bool init(int program, int argc, const char* const* argv, bool setup_log);
    // Chooses and starts the log file.
    void setup_logfile(int argc, const char* const* argv);
    // The path itself, or HOMEDRIVE and HOMEPATH joined (backslashes, separators collapsed).
    static ustring homedir(const ustring& path);
    // Parses vardir\<program name>.cmd for program ids of 2 and more.
    bool read_program_flagfile(int program);
    // The directories for a program file (Windows form): bin, var and etc beside its bin folder,
    // else the home folder (sysdir unchanged). True when the program's folder is a bin folder.
    static bool program_directories(const ustring& program_path, const ustring& home, ustring& bin,
                                     ustring& var, ustring& sys);

    // ---- client identity and session tickets (over flags/identity.h) ----

    bool write_cid(const ustring& server_address, const ustring& client_id, const ustring& dir,
                   const ustring& server_id);
    bool read_cid(ustring& server_id);
    bool write_ticket(const ustring& path, const ustring& ticket, const ustring& hash);
    bool read_ticket(const ustring& source, ustring& ticket, ustring& hash, uint64_t& session_id, bool keep);

    // ---- flags from a work order ----

    // Applies each `flag` element (attributes name, value, pidnum) like a command-line argument
    // "--name=value"; elements for another plug-in number are skipped (0 applies all). True.
    static bool parsexmlflags(uflags* table, const std::vector<xml_messagep>& flags, int pidnum, const ustring& text);

    // ---- plain members ----

    int32_t program_id = 0;
    int32_t recommended_streams = 10;
    pluginidlist plugin_ids;
    strassoc text_map;

    // ---- flag variables ----

    ustring server;
    ustring catalog_address;
    int32_t hfsport = 0;
    int32_t acport = 0;
    int32_t agentlocalport = 0;
    int32_t pwxport = 0;
    bool forceaddr = false;
    bool version = false;
    ustring encodings;
    int restore_destination = 0;
    ustring logfile;
    int logtimeformat = 0;
    int logtimezone = 0;
    int32_t verbose = 0;
    int32_t informationals = 0;
    bool quiet = false;
    bool noinformationals = false;
    bool nowarnings = false;
    bool nostdout = false;
    bool showtimestamp = false;
    bool debug_on = false;
    int32_t rotatelogsize = 0;
    int32_t rotatelogcount = 0;
    ustring encrypt;
    ustring encrypt_strength;
    bool nat = false;
    ustring bindir;
    bool syslog = false;
    int32_t browse_filter_threshold_value = 0;
    ustring vardir;
    ustring sysdir;
    ustring format;
    bool ignoreconfig = false;
    bool balance_connections = false;
    bool incpartials = false;
    bool incexpired = false;
    bool hunt_connections = false;
    ustring worktickethash;
    stringlist ignore_workorder_section;
    bool send_adhoc_request = false;
    int32_t adhoc_timeoutsecs = 0;
    nonreplacable_ustring ctlinterface;
    int32_t ctlcallport = 0;
    bool ctlusessl = false;
    ustring ctlcallip;
    bool xdrctl = false;
    int32_t max_ctl_connect_attempts = 0;
    int32_t ctl_reconnect_interval = 0;
    bool test_redirect = false;
    int view = 0;
    bool nouserinfo = false;
    ustring overrideversion;
    bool tryagain = false;
    int32_t conntimeout = 0;
    int32_t sockbufsize = 0;
    int32_t servbufsize = 0;
    int32_t threadstacksize = 0;
    bool singleconn = false;
    bool parallel = false;
    int32_t parallel_type = 0;
    ustring hostname;
    ustring clientid;
    ustring workorderid;
    uint64_t sessionid = 0;
    stringlist pluginflag;
    ustring localeoverride;
    bool vlt = false;
    int32_t vlt_index = 0;
    int32_t max_streams = 0;
    int32_t vlt_max_files = 0;
    bool fipsenable = false;
    ustring media_in;
    ustring media_out;
    int destination_data = 0;
    ustring operation;

    // ---- log and program file ----

    // Starts the log file: path, redirecting the debug lines into it, as a temporary log; false
    // when it did not start. Null (the default): the user-message channel's start_log; without a
    // channel the chosen name is kept and nothing is started.
    using log_starter = bool (*)(const ustring& path, bool redirect_debug, bool temporary);
    static inline log_starter start_log = nullptr;

    // The program file (Windows form) the directories derive from; empty: the running program's.
    ustring program_file;
    // Whether setup_logfile chose the automatic (temporary) log name.
    bool automatic_log = false;
};

template <>
struct enumflag_traits<client_config_flags::view_type> {
    static constexpr enum_name names[] = {{"raw", 0}, {"plugin", 1}, {"redirect", 2}, {"filelist", 3}};
    static constexpr int level = 13;
    static constexpr int initial = 4;
};

template <>
struct enumflag_traits<client_config_flags::restore_options_type> {
    static constexpr enum_name names[] = {{"none", 0}, {"original", 1}, {"single", 2}, {"multiple", 3}};
    static constexpr int level = 2;
    static constexpr int initial = 4;
};

template <>
struct enumflag_traits<client_config_flags::replicate_dst_option> {
    static constexpr enum_name names[] = {{"same", 0}, {"kyx", 1}, {"vlt", 2}};
    static constexpr int level = 2;
    static constexpr int initial = 0;
};
