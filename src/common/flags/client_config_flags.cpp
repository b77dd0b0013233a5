#include "flags/client_config_flags.h"

#include "diag/xflag.h"
#include "flags/clientflags.h"
#include "flags/identity.h"
#include "flags/uapp.h"

namespace {

using C = client_config_flags;

enum class K {
    b, i, ll, str, secret, path, slist, list, log, verb, outmod, encrypt, ptype,
    e_restore_options_type, e_logformat_type, e_logzone_type, e_view_type, e_replicate_dst_option,
};

// One flag declaration. var gives the bound variable (a member, or a process-wide variable);
// dtext/dnum the default by the class's kind; maximum 0 means no range check; placeholder null
// keeps the class's word; groups 0 registers the flag without a help record.
struct row {
    K kind;
    const char* name;
    void* (*var)(C&);
    int level;
    int64_t dnum;
    const char* dtext;
    int32_t minimum, maximum;
    const char* placeholder;
    const char* alias;
    const char* env;
    int groups;
    int tool;
    const char* help;
};

#define V(member) [](C& c) -> void* { return &c.member; }

// The shared flags, in registration order.
const row client_rows[] = {
    {K::str, "server", V(server), 2, 0, nullptr, 0, 0, "IPADDR", "hfsaddr", "HFSADDR", 2, 1,
     "Specify the Quendel server IP address or fully qualified hostname.             (HFSADDR)"},
    {K::str, "catalog-address", V(catalog_address), 30, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 1, 1,
     "Catalog server address"},
    {K::i, "hfsport", V(hfsport), 13, 27000, nullptr, 0, 65535, "PORT", nullptr, "HFSPORT", 2, 1,
     "Quendel server port number.         HFSPORT"},
    {K::i, "acport", V(acport), 13, 28002, nullptr, 0, 65535, "PORT", "listenport", "ACPORT", 2, 1,
     "Client agent port number.          ACPORT"},
    {K::i, "agentlocalport", V(agentlocalport), 13, 0, nullptr, 0, 65535, "PORT", nullptr, "ALPORT", 2, 1,
     "Client agent local port number.    ALPORT"},
    {K::i, "pwxport", V(pwxport), 13, 28001, nullptr, 0, 65535, "PORT", nullptr, "PWXPORT", 2, 1,
     "Port number for Management Console Server.                  PWXPORT"},
    {K::b, "forceaddr", V(forceaddr), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 2, 1,
     "Force use of HFSADDR:HFSPORT"},
    {K::b, "version", V(version), 2, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 1, 1,
     "Display build version."},
    {K::str, "encodings", V(encodings), 13, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 1, 1,
     "Character encodings."},
    {K::e_restore_options_type, "restore-destination", V(restore_destination), 2, 0, "none", 0, 0, "TYPE", "restore-option", nullptr, 16, 1,
     "Specify the type of restore to perform. Values for TYPE are none, original, single, or multiple."},
    {K::log, "logfile", V(logfile), 2, 0, nullptr, 0, 0, "FILE", "log", nullptr, 32, 1,
     "Specify the full path and file name of the log file."},
    {K::e_logformat_type, "logtimeformat", V(logtimeformat), 2, 0, "default", 0, 0, "FORMAT", "logfmt", nullptr, 32, 1,
     "Specify date format for logs (default, iso)."},
    {K::e_logzone_type, "logtimezone", V(logtimezone), 2, 0, "default", 0, 0, "ZONE", "logzone", nullptr, 32, 1,
     "Specify the time zone for log timestamps (default, local, gmt/utc)."},
    {K::verb, "verbose", V(verbose), 2, 0, nullptr, 0, 0, "", "v", nullptr, 32, 1,
     "Enable all status and warning messages.  Set verboseness level by specifying -verbose=N, where N is the level of verbosity."},
    {K::verb, "informationals", V(informationals), 2, 0, nullptr, 0, 0, "", nullptr, nullptr, 32, 1,
     "Set informational level."},
    {K::outmod, "quiet", V(quiet), 2, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 32, 1,
     "Suppress informational and warning messages."},
    {K::outmod, "noinformationals", V(noinformationals), 2, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 32, 1,
     "Disable all status messages."},
    {K::outmod, "nowarnings", V(nowarnings), 2, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 32, 1,
     "Disable warning messages."},
    {K::outmod, "nostdout", V(nostdout), 2, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 32, 1,
     "Disable output to standard output (stdout)."},
    {K::outmod, "showtimestamp", V(showtimestamp), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 32, 1,
     "Display date/time stamp with standard error (stderr) messages."},
    {K::outmod, "debug", V(debug_on), 21, 0, nullptr, 0, 0, nullptr, "pizza", nullptr, 32, 1,
     "Turn on debugging messages."},
    {K::i, "rotatelogsize", V(rotatelogsize), 13, 0, nullptr, 0, 0, "MB", nullptr, nullptr, 32, 1,
     "Rotation size in megabytes of the log file."},
    {K::i, "rotatelogcount", V(rotatelogcount), 13, 10, nullptr, 0, 0, "N", nullptr, nullptr, 32, 1,
     "Rotation count of logfile. (0..count-1 logfiles)"},
    {K::encrypt, "encrypt", V(encrypt), 13, 0, "proprietary", 0, 0, "NAME", nullptr, nullptr, 18, 1,
     "Encryption type. (proprietary, tcp, ssl, sslverify, tls, tls-sa)"},
    {K::str, "encrypt-strength", V(encrypt_strength), 13, 0, "medium", 0, 0, "NAME", nullptr, nullptr, 18, 1,
     "Encryption strength on TLS connection to datastore nodes. (cleartext, medium, high)"},
    {K::b, "nat", V(nat), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 2, 1,
     "Specify when KMO used Network Address Translation (NAT)."},
    {K::path, "bindir", V(bindir), 13, 0, nullptr, 0, 0, "PATH", nullptr, nullptr, 1, 1,
     "Directory that contains the Quendel binary files."},
    {K::b, "syslog", V(syslog), 13, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 32, 1,
     "Send log messages to the server."},
    {K::i, "browse_filter_threshold_value", V(browse_filter_threshold_value), 2, 10000, nullptr, 0, 0, "entries", nullptr, nullptr, 4, 30,
     "Minimum number of entries that activates the browse filter"},
    {K::path, "vardir", V(vardir), 13, 0, nullptr, 0, 0, "PATH", "cachedir", nullptr, 1, 1,
     "Local cache directory."},
    {K::path, "sysdir", V(sysdir), 13, 0, nullptr, 0, 0, "PATH", nullptr, nullptr, 1, 1,
     "Directory that contains the Quendel system files."},
    {K::str, "format", V(format), 12, 0, nullptr, 0, 0, "KIND", nullptr, nullptr, 32, 1,
     "Display format (XML)."},
    {K::b, "ignoreconfig", V(ignoreconfig), 13, 0, nullptr, 0, 0, nullptr, "noconfig", nullptr, 1, 1,
     "Do not read any configuration files while parsing options."},
    {K::b, "balance-connections", V(balance_connections), 13, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 2, 1,
     "Use active connection load balancing."},
    {K::b, "incpartials", V(incpartials), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Include partial backups in accounting system queries."},
    {K::b, "incexpired", V(incexpired), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Include expired backups in accounting system queries."},
    {K::b, "hunt-connections", V(hunt_connections), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Backward-compatibility: Hunt for a server data node."},
    // The ticket's hash opens the session: a secret flag, masked in traces, given text and help.
    {K::secret, "worktickethash", V(worktickethash), 13, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 24, 1,
     "Session ticket hash."},
    {K::slist, "ignore-workorder-section", V(ignore_workorder_section), 13, 0, nullptr, 0, 0, "STRING", "ignore_workorder_section", nullptr, 2, 1,
     "Do not parse the specified workorder section(s)."},
    {K::b, "send-adhoc-request", V(send_adhoc_request), 13, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 24, 1,
     "Send an adhoc request message to the PWX when invoked from the command line."},
    {K::i, "adhoc-timeoutsecs", V(adhoc_timeoutsecs), 13, 120, nullptr, 0, 0, "SECS", nullptr, nullptr, 24, 1,
     "Number of seconds that an adhoc request message, to the managment console, waits for a response before the operation times out."},
    {K::str, "ctlinterface", V(ctlinterface), 12, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 1, 1,
     "If non-empty use CTL interface specified in plug-in."},
    {K::i, "ctlcallport", V(ctlcallport), 12, 28002, nullptr, 0, 65535, "PORT", nullptr, nullptr, 1, 1,
     "Port for plug-in to call back to parent on."},
    {K::b, "ctlusessl", V(ctlusessl), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 1, 1,
     "Use TLS/SSL for CTL connection."},
    {K::str, "ctlcallip", V(ctlcallip), 13, 0, nullptr, 0, 0, "IPADDR", nullptr, nullptr, 1, 1,
     "IP address for CTL interface call back."},
    {K::b, "xdrctl", V(xdrctl), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 1, 1,
     "Use an XDR format for the CTL connection."},
    {K::i, "max-ctl-connect-attempts", V(max_ctl_connect_attempts), 20, 1, nullptr, 0, 0, "N", nullptr, nullptr, 0, 1,
     "Maximum number of attempts to connect to the parent CTL process."},
    {K::i, "ctl-reconnect-interval", V(ctl_reconnect_interval), 20, 20, nullptr, 1, 2147483647, "seconds", nullptr, nullptr, 0, 1,
     "Number of seconds to wait in between attempts to connect via CTL."},
    {K::b, "test-redirect", V(test_redirect), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Re-direct backup path to restore to different destination location."},
    {K::e_view_type, "view", V(view), 13, 4, nullptr, 0, 0, "NAME", nullptr, nullptr, 0, 1,
     "For listing the contents of a backup."},
    {K::b, "nouserinfo", V(nouserinfo), 22, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Suppress getting user ID and group ID mapping."},
    {K::str, "overrideversion", V(overrideversion), 22, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 0, 1,
     "Override build version in XML."},
    {K::b, "tryagain", V(tryagain), 2, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Wait and try again later."},
    {K::i, "conntimeout", V(conntimeout), 23, 5, nullptr, 0, 0, "SECONDS", nullptr, nullptr, 0, 1,
     "Socket connect timeout."},
    {K::b, "nagle", [](C&) -> void* { return &socket_nagle; }, 23, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Enable/disable TCP socket nagling."},
    {K::i, "sockbufsize", V(sockbufsize), 23, 0, nullptr, 0, 0, "N", nullptr, nullptr, 0, 1,
     "Client TCP socket buffer size."},
    {K::i, "servbufsize", V(servbufsize), 23, 0, nullptr, 0, 0, "N", nullptr, nullptr, 0, 1,
     "Server TCP socket buffer size."},
    {K::i, "physicalRAM", [](C&) -> void* { return &physical_ram_mb; }, 23, 0, nullptr, 0, 0, "MB", "physicalram", nullptr, 0, 1,
     "Size of physical RAM."},
    {K::i, "threadstacksize", V(threadstacksize), 23, 0, nullptr, 0, 0, "KB", nullptr, nullptr, 0, 1,
     "Default thread stack size (KB)."},
    {K::b, "singleconn", V(singleconn), 23, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 1,
     "Make a single connection."},
    {K::b, "parallel", V(parallel), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 24, 1,
     "Backup multiple directories in parallel."},
    {K::ptype, "parallel-type", V(parallel_type), 13, 1, nullptr, 0, 0, "TYPE", nullptr, nullptr, 24, 1,
     "Backup multiple directories in parallel by type grouping. (by-target, by-volume)"},
    {K::str, "hostname", V(hostname), 11, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 0, 1,
     "Name of the client machine. (Deprecated)"},
    {K::str, "clientid", V(clientid), 13, 0, "0", 0, 0, "N", "cid", nullptr, 0, 1,
     "Client ID."},
    {K::str, "workorderid", V(workorderid), 11, 0, nullptr, 0, 0, "N", "wid", nullptr, 0, 1,
     "Work order ID. (Deprecated)"},
    {K::ll, "sessionid", V(sessionid), 11, 0, nullptr, 0, 0, "N", "sid", nullptr, 0, 1,
     "Session ID. (Deprecated)"},
    {K::list, "pluginflag", V(pluginflag), 11, 0, nullptr, 0, 0, "FLAG=VALUE", nullptr, nullptr, 0, 1,
     "Not used in qvtar."},
    {K::b, "quendelonly", [](C& c) -> void* { return &c.field_engineering; }, 30, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 1, 1,
     "Quendel field engineering mode."},
    {K::str, "localeoverride", V(localeoverride), 30, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 1, 2,
     "Use to override the LANG setting."},
    {K::b, "vlt", V(vlt), 13, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 8, 1,
     "Corvault is enabled."},
    {K::i, "vlt-index", V(vlt_index), 13, 0, nullptr, 0, 254, "N", nullptr, nullptr, 8, 1,
     "Index of vltconfig element in vlt_info atomic in persistent store."},
    {K::i, "max-streams", V(max_streams), 13, 1, nullptr, 1, 128, "N", "parallel-pool", nullptr, 24, 1,
     "Maximum number of concurrent streams or channels."},
    {K::i, "vlt-max-files", V(vlt_max_files), 13, 1000, nullptr, 0, 0, "N", nullptr, nullptr, 8, 1,
     "Maximum number of files supported in a single backup to a Corvault system."},
    {K::b, "fipsenable", V(fipsenable), 13, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 1, 1,
     "Enable/disable FIPS mode"},
    {K::str, "media-in", V(media_in), 2, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 0, 1,
     "Read data from the media specified by this XML stream description."},
    {K::str, "media-out", V(media_out), 2, 0, nullptr, 0, 0, "NAME", nullptr, nullptr, 0, 1,
     "Write data to the media specified by this XML stream description."},
    {K::e_replicate_dst_option, "destination-data", V(destination_data), 2, 0, "same", 0, 0, "NAME", nullptr, nullptr, 0, 1,
     "Replication data destination storage space. (same, vlt, kyx)."},
    {K::str, "operation", V(operation), 2, 0, nullptr, 0, 0, "TYPE", "op", "CLIOPERATION", 1, 1,
     "Specify the operation to perform. Values for TYPE are browse, backup, or restore."},

};
#undef V

template <class T>
T* as(void* p) {
    return static_cast<T*>(p);
}

baseflag* make_flag(const row& r, void* v) {
    const ustring text = r.dtext != nullptr ? ustring(r.dtext) : ustring();
    switch (r.kind) {
    case K::b: return new boolflag(as<bool>(v), r.name, r.help, r.level, r.dnum != 0);
    case K::i:
        return new intflag(as<int32_t>(v), r.name, r.help, r.level, static_cast<int32_t>(r.dnum), r.minimum, r.maximum);
    case K::ll: return new longlongflag(as<uint64_t>(v), r.name, r.help, r.level, static_cast<uint64_t>(r.dnum));
    case K::str: return new stringflag(as<ustring>(v), r.name, r.help, r.level, text);
    case K::secret: return new hiddenstringflag(as<ustring>(v), r.name, r.help, r.level, text);
    case K::path: return new pathflag(as<ustring>(v), r.name, r.help, r.level, text);
    case K::slist: return new singlelistflag(as<stringlist>(v), r.name, r.help, r.level, text);
    case K::list: return new listflag(as<stringlist>(v), r.name, r.help, false, r.level, text);
    case K::log: return new logflag(as<ustring>(v), r.name, r.help, text);
    case K::verb: return new verbflag(as<int32_t>(v), r.name, r.help);
    case K::outmod: return new outmodflag(as<bool>(v), r.name, r.help, r.level);
    case K::encrypt: return new encryptflag(as<ustring>(v), r.name, r.help, text);
    case K::ptype: return new paralleltypeflag(as<int32_t>(v), r.name, r.help);
    case K::e_restore_options_type:
        return new enumflag<C::restore_options_type>(as<int>(v), r.name, r.help);
    case K::e_logformat_type: return new enumflag<utar_flags_enums::logformat_type>(as<int>(v), r.name, r.help);
    case K::e_logzone_type: return new enumflag<utar_flags_enums::logzone_type>(as<int>(v), r.name, r.help);
    case K::e_view_type: return new enumflag<C::view_type>(as<int>(v), r.name, r.help);
    case K::e_replicate_dst_option: return new enumflag<C::replicate_dst_option>(as<int>(v), r.name, r.help);
    }
    return nullptr;
}

}  // namespace

client_config_flags::client_config_flags() {
    add_common("flagfile");
    for (const row& r : client_rows) {
        baseflag* f = make_flag(r, r.var(*this));
        f->level = static_cast<uint8_t>(r.level);
        if (r.placeholder != nullptr) f->placeholder = r.placeholder;
        const ustring env = r.env != nullptr ? ustring(r.env) : ustring();
        if (r.groups != 0)
            addflag(f, env, r.groups, r.tool);
        else
            uflags::addflag(f, env);
        if (r.alias != nullptr) addalias(f, r.alias);
    }
    for (int i = 0; i < 32; ++i) {
        auto* word = reinterpret_cast<int32_t*>(&xflag[i]);
        baseflag* f = new debugflag(word, ustring::format("x%02d", i), "Internal Debug flag.", *word);
        f->level = 30;
        f->placeholder = "N";
        uflags::addflag(f);
    }
    restore_destination = restore_none;
    worktickethash.clear();
    sessionid = 0;
    help_level = 9;
    field_engineering = false;
}

client_config_flags::~client_config_flags() = default;

void client_config_flags::check_max_streams() {
    if (max_streams > recommended_streams)
        user_message(2, "<0000> You requested %d concurrent streams. The recommended maximum number of concurrent streams is %d.",
                     max_streams, recommended_streams);
}

bool client_config_flags::write_cid(const ustring& server_address, const ustring& client_id, const ustring& dir,
                                    const ustring& server_id) {
    return client_identity::write_cid(server_address, client_id, dir, server_id);
}

bool client_config_flags::read_cid(ustring& server_id) {
    return client_identity::read_cid(vardir, server, clientid, server_id);
}

bool client_config_flags::write_ticket(const ustring& path, const ustring& ticket, const ustring& hash) {
    return client_identity::write_ticket(path, ticket, hash);
}

bool client_config_flags::read_ticket(const ustring& source, ustring& ticket, ustring& hash, uint64_t& session_id,
                                      bool keep) {
    return client_identity::read_ticket(source, ticket, hash, session_id, keep);
}
