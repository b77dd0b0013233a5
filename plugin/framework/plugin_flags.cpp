#include "framework/plugin_flags.h"

#include <strings.h>

#include "diag/debug.h"
#include "flags/clientflags.h"
#include "flags/uapp.h"

namespace {

enum class K { b, i, str, stype, list, splitlist, slist, ignoreerrors };

// Help groups.
constexpr int common = uflags_ext::group_common;
constexpr int browse = uflags_ext::group_browse;
constexpr int backup = uflags_ext::group_backup;
constexpr int restore = uflags_ext::group_restore;

// One flag declaration of table T. dnum/dtext: the default by the class's kind; placeholder null
// keeps the class's word; groups 0 registers the flag without a help record; more_tools are
// added to the help record after the first tool (0 ends the list).
template <class T>
struct row {
    K kind;
    const char* name;
    const char* alias;
    void* (*var)(T&);
    int32_t dnum;
    const char* dtext;
    const char* placeholder;
    int level;
    int groups;
    int tool;
    int more_tools[3];
    const char* help;
};

baseflag* make_flag(K kind, const char* name, const char* help, int level, void* v, int32_t dnum, const char* dtext) {
    const ustring text = dtext != nullptr ? ustring(dtext) : ustring();
    switch (kind) {
    case K::b: return new boolflag(static_cast<bool*>(v), name, help, level, dnum != 0);
    case K::i: return new intflag(static_cast<int32_t*>(v), name, help, level, dnum, 0, 0);
    case K::str: return new stringflag(static_cast<ustring*>(v), name, help, level, text);
    case K::stype: return new storagetypeflag(static_cast<ustring*>(v), name, help, level, text);
    case K::list: return new listflag(static_cast<stringlist*>(v), name, help, false, level, text);
    case K::splitlist: return new listflag(static_cast<stringlist*>(v), name, help, true, level, text);
    case K::slist: return new singlelistflag(static_cast<stringlist*>(v), name, help, level, text);
    case K::ignoreerrors: {
        baseflag* f = new ignoreerrorsflag(static_cast<stringlist*>(v), name, help, text);
        f->level = static_cast<uint8_t>(level);
        return f;
    }
    }
    return nullptr;
}

template <class T, size_t N>
void register_rows(T& table, const row<T> (&rows)[N]) {
    for (const row<T>& r : rows) {
        baseflag* f = make_flag(r.kind, r.name, r.help, r.level, r.var(table), r.dnum, r.dtext);
        if (r.placeholder != nullptr) f->placeholder = r.placeholder;
        if (r.groups != 0)
            table.addflag(f, ustring(), r.groups, r.tool);
        else
            table.uflags::addflag(f);
        if (r.alias != nullptr) table.addalias(f, r.alias);
        for (int t : r.more_tools)
            if (t != 0) table.add_tool(f, t);
    }
}

#define V(T, member) [](T& t) -> void* { return &t.member; }

// ---- the database-style plug-in's scripts ----

using D = dbplugin_config_flags;
#define SCRIPT(name, alias, member, help, chelp)                                                              \
    {K::slist, name, alias, V(D, member), 0, nullptr, nullptr, 2, 0, 0, {}, help},                            \
    {                                                                                                         \
        K::slist, name "-clauses", alias "_clauses", V(D, member##_clauses), 0, "desc=" name, nullptr, 2, 0, 0, {}, \
            chelp                                                                                             \
    }

const row<D> dbplugin_rows[] = {
    SCRIPT("run-at-start", "run_at_start", run_at_start, "Run this script at start of plugin run",
           "Use these clauses for the run at start (--run-at-start) script"),
    SCRIPT("run-before-instance", "run_before_instance", run_before_instance,
           "Run this script before any server instance processing starts (skip-on-error clause can be used)",
           "Use these clauses for the run before instance snapup/restore/validate (--run-before-instance) script"),
    SCRIPT("run-before-database", "run_before_database", run_before_database,
           "Run this script before a database snapup/restore/validate starts (skip-on-error clause can be used)",
           "Use these clauses for the run before database snapup/restore/validate (--run-before-database) script"),
    SCRIPT("run-after-database", "run_after_database", run_after_database,
           "Run this script after a database snapup/restore/validate ends",
           "Use these clauses for the run after db snapup/restore/validate (--run-after-database) script"),
    SCRIPT("run-after-instance", "run_after_instance", run_after_instance,
           "Run this script after any server instance processing ends",
           "Use these clauses for the run after instance (--run-after-instance) script"),
    SCRIPT("run-at-end-for-each-database", "run_at_end_for_each_database", run_at_end_for_each_database,
           "Run this script once for each database at end of plugin run",
           "Use these clauses for the run for each database at end (--run-at-end-for-each-database) script"),
    SCRIPT("run-at-end", "run_at_end", run_at_end, "Run this script at end of plugin run",
           "Use these clauses for the run at end (--run-at-end) script"),
    {K::ignoreerrors, "downgrade-error-codes", nullptr, V(D, downgrade_error_codes), 0, nullptr, nullptr, 13, 0, 0, {},
     "Downgrade specified error code(s) from error to warning"},
};
#undef SCRIPT

// ---- what all plug-ins share ----

using Q = qvcommon_config_flags;
const row<Q> qvcommon_rows[] = {
    {K::i, "pluginport", nullptr, V(Q, pluginport), 28002, nullptr, "PORT", 2, 0, 0, {}, "Port number to connect to agent on."},
    {K::str, "appname", nullptr, V(Q, appname), 0, nullptr, "NAME", 2, 0, 0, {}, "Name of app to run."},
    {K::str, "labelnum", nullptr, V(Q, labelnum), 0, nullptr, "NAME", 2, restore, 1, {}, "Snapup label."},
    {K::str, "plugintmpdir", nullptr, V(Q, plugintmpdir), 0, nullptr, "NAME", 2, 0, 0, {}, "Temporary directory for the plug-in."},
    {K::stype, "storagetype", nullptr, V(Q, storagetype_name), 0, "virtualdevice", "NAME", 2, 0, 0, {}, "Storage type."},
    {K::list, "storage", nullptr, V(Q, storage), 0, nullptr, "STRING", 2, 0, 0, {}, "Storage."},
    {K::str, "storagedir", nullptr, V(Q, storagedir), 0, nullptr, "NAME", 2, 0, 0, {},
     "Storage directory for virtual device data (won't use process)."},
    {K::str, "storageapp", nullptr, V(Q, storageapp), 0, nullptr, "NAME", 2, 0, 0, {},
     "Storage application for virtual device data (will use process)."},
    {K::str, "target", nullptr, V(Q, target), 0, nullptr, "NAME", 2, restore, 23, {},
     "Restore target (always in directed restore workorders)."},
    {K::b, "truncatelog", nullptr, V(Q, truncatelog), 0, nullptr, nullptr, 2, 0, 0, {}, "Truncate database log after successful backup."},
    {K::b, "peekqueue", nullptr, V(Q, peekqueue), 1, nullptr, nullptr, 13, 0, 0, {}, "Peek into plug-in queue before removing elements."},
    {K::b, "redirectpluginstdio", nullptr, V(Q, redirectpluginstdio), 0, nullptr, nullptr, 13, 0, 0, {},
     "Sub-plugin standard out (stdout) and standard error (stderr) redirect to files."},
    {K::b, "validate", nullptr, V(Q, validate), 0, nullptr, nullptr, 13, 0, 0, {}, "Verify integrity of a backup."},
    {K::b, "disableinmplicitexcludes", nullptr, V(Q, disableinmplicitexcludes), 0, nullptr, nullptr, 13, 0, 0, {},
     "Don't add implicit excludes to exclude list."},
    {K::b, "clearsessionticket", nullptr, V(Q, clearsessionticket), 0, nullptr, nullptr, 13, 0, 0, {},
     "Clear out session ticket in workorder."},
    {K::b, "abortafterdbfailure", nullptr, V(Q, abortafterdbfailure), 0, nullptr, nullptr, 13, 0, 0, {},
     "Abort backup/restore after a single database failure."},
    {K::b, "usebeginpartialcomplete", nullptr, V(Q, usebeginpartialcomplete), 0, nullptr, nullptr, 13, 0, 0, {},
     "Use qvtar begin/partial/complete functionality to perform multiple database backups rather then snapviews."},
    {K::str, "cmdlineopt", nullptr, V(Q, cmdlineopt), 0, nullptr, "NAME", 13, 0, 0, {}, "Option for command line use."},
    {K::i, "subprocesstimeoutsecs", nullptr, V(Q, subprocesstimeoutsecs), 30, nullptr, "SECONDS", 13, 0, 0, {},
     "Seconds before spawn of subprocess times out."},
    {K::i, "callbackporttimeoutsecs", nullptr, V(Q, callbackporttimeoutsecs), 10, nullptr, "SECONDS", 13, 0, 0, {},
     "Seconds before wait for callport times out."},
    {K::i, "snapupbrowsetimeoutsecs", nullptr, V(Q, snapupbrowsetimeoutsecs), 30, nullptr, "SECONDS", 13, 0, 0, {},
     "Seconds before a backup browse times out."},
    {K::i, "aftercanceldelaysecs", nullptr, V(Q, aftercanceldelaysecs), 5, nullptr, "SECONDS", 13, 0, 0, {},
     "Delay in seconds after an qvtar is canceled."},
    {K::i, "afterfinalwrapupdelaysecs", nullptr, V(Q, afterfinalwrapupdelaysecs), 5, nullptr, "SECONDS", 13, 0, 0, {},
     "Delay in seconds after final wrapup is sent."},
    {K::i, "multiplydatabases", nullptr, V(Q, multiplydatabases), 1, nullptr, "N", 13, 0, 0, {},
     "Testing option to multiply number of databases."},
    {K::b, "ntauthentication", nullptr, V(Q, ntauthentication), 1, nullptr, nullptr, 2, 0, 0, {}, "Use NT authentication with SQL server."},
    {K::str, "brtype", nullptr, V(Q, brtype), 0, nullptr, "LEVEL", 2, backup, 11, {23, 32, 20}, "Select type of backup."},
    {K::b, "forcefull", nullptr, V(Q, forcefull), 1, nullptr, nullptr, 2, 0, 0, {}, "forcefull"},
    {K::b, "makeview", nullptr, V(Q, makeview), 0, nullptr, nullptr, 13, 0, 0, {},
     "Create a backup based on a list of files already on the server."},
    {K::b, "makeview_pluginmerge", nullptr, V(Q, makeview_pluginmerge), 0, nullptr, nullptr, 13, 0, 0, {},
     "Merge separate backups created by plug-in."},
    {K::b, "makeview_nosubsysteminfos", nullptr, V(Q, makeview_nosubsysteminfos), 0, nullptr, nullptr, 13, 0, 0, {},
     "Do not merge systeminfo's from each old backup."},
    {K::i, "maxviewentries", nullptr, V(Q, maxviewentries), 100000, nullptr, "N", 23, 0, 0, {},
     "Maximum number of entries permitted in a view."},
    {K::b, "restoresystem", nullptr, V(Q, restoresystem), 0, nullptr, nullptr, 2, 0, 0, {},
     "Attempt to restore database that have the system attribute set."},
    {K::b, "use-sql-replace-option", "usesqlreplaceoption", V(Q, use_sql_replace_option), 0, nullptr, nullptr, 2, 0, 0, {},
     "Use SQL replace option during restore."},
};

// ---- the Hyper-V image plug-in ----

using H = hypervvss_config_flags;
constexpr int me = uapp::tool_qvhypervvss;
const row<H> hypervvss_rows[] = {
    {K::str, "browse-type", nullptr, V(H, browse_type), 0, nullptr, nullptr, 13, browse, me, {},
     "Identify the browse types for proxy browse"},
    {K::b, "browse", nullptr, V(H, browse), 0, nullptr, nullptr, 2, common, me, {}, "browse from command line"},
    {K::b, "primary", nullptr, V(H, primary), 1, nullptr, nullptr, 13, common, me, {}, "Plugin running as a primary"},
    {K::b, "federated", nullptr, V(H, federated), 0, nullptr, nullptr, 13, common, me, {}, "Federated or Standalone running mode"},
    {K::i, "startsubwid", nullptr, V(H, startsubwid), 0, nullptr, nullptr, 13, common, me, {}, "Initial subwid on back-end client"},
    {K::i, "subworkorder-timeout", nullptr, V(H, subworkorder_timeout), 5, nullptr, "minutes", 13, common, me, {},
     "Minutes waiting for back-end clients to start subworkorder"},
    {K::i, "vss-snapshot-timeout", nullptr, V(H, vss_snapshot_timeout), 20, nullptr, "minutes", 13, common, me, {},
     "Minutes waiting for back-end clients to create VSS snapshot"},
    {K::b, "allowoverwrite", nullptr, V(H, allowoverwrite), 0, nullptr, nullptr, 2, restore, me, {},
     "Allow virtual machine overwrite by a restore"},
    {K::b, "enable-incremental", nullptr, V(H, enable_incremental), 0, nullptr, nullptr, 2, backup, me, {},
     "Enable incremental backup of VMs"},
    {K::i, "restorewaitcsvsecs", nullptr, V(H, restorewaitcsvsecs), 60, nullptr, "seconds", 13, common, me, {},
     "Seconds waiting for CSV to be online when taking the ownership during restore"},
    {K::i, "resourcewaitsecs", nullptr, V(H, resourcewaitsecs), 3, nullptr, "seconds", 13, common, me, {},
     "Seconds waiting for cluster resource to be online after restore"},
    {K::i, "retrycsvsnapshot", nullptr, V(H, retrycsvsnapshot), 30, nullptr, "minutes", 13, common, me, {},
     "Minutes waiting to prepare the csv for backup"},
    {K::list, "clusternode", nullptr, V(H, clusternode), 0, nullptr, nullptr, 13, 0, 0, {},
     "List of hosts with their corresponding IPs"},
    {K::list, "targetwithbackupowner", nullptr, V(H, targetwithbackupowner), 0, nullptr, nullptr, 13, 0, 0, {},
     "List of targets with their backup time owner"},
    {K::str, "vm_restore_dest", nullptr, V(H, vm_restore_dest), 0, nullptr, nullptr, 13, restore, me, {},
     "Temporary flag for specifying redirected restore folder"},
    {K::b, "exclude-offline-vms", nullptr, V(H, exclude_offline_vms), 0, nullptr, nullptr, 2, backup, me, {},
     "Exclude offline virtual machines during backup"},
    {K::b, "backup-local-csv", nullptr, V(H, backup_local_csv), 0, nullptr, nullptr, 2, backup, me, {},
     "Enable backup of virtual machines on CSV for cluster node clients"},
    {K::slist, "redirect", nullptr, V(H, redirect), 0, nullptr, nullptr, 2, restore, me, {},
     "Specify new file system locations for virtual machine files"},
    {K::b, "proxy", nullptr, V(H, proxy), 0, nullptr, nullptr, 13, common, me, {}, "Proxy or Standalone running mode"},
    {K::b, "promote-child-copy-to-full", nullptr, V(H, promote_child_copy_to_full), 0, nullptr, nullptr, 2, backup, me, {},
     "Promote backup within virtual machine from copy to full"},
    {K::splitlist, "excludelist", nullptr, V(H, excludelist), 0, nullptr, nullptr, 2, backup, me, {},
     "VM's to exclude from backup"},
    {K::b, "restore-all-metadata", nullptr, V(H, restore_all_metadata), 0, nullptr, nullptr, 2, restore, me, {},
     "Restore all of .system_info to workaround corrupt metadata files list"},
    {K::str, "multi-proxy", nullptr, V(H, multi_proxy), 0, nullptr, nullptr, 13, common, me, {},
     "Enables multi proxy backup workflow"},
    {K::b, "change-csv-ownership", nullptr, V(H, change_csv_ownership), 0, nullptr, nullptr, 13, common, me, {},
     "Allows CSV ownership change for multi proxy backup"},
    {K::b, "save-partial-backup", nullptr, V(H, save_partial_backup), 0, nullptr, nullptr, 13, common, me, {},
     "Displays the VMs for restore even if the backup completed with exceptions"},
    {K::slist, "pathmap", nullptr, V(H, pathmap), 0, nullptr, nullptr, 2, 0, 0, {},
     "pathmap to pass to secondary node in a proxy federated backup"},
};
#undef V

}  // namespace

// ---- storagetypeflag ----

int32_t storagetype_from_name(const ustring& name) {
    static constexpr const char* names[] = {"device", "file", "pipe", "tape", "virtualdevice"};
    for (int32_t i = 0; i < 5; ++i)
        if (strcasecmp(name.c_str(), names[i]) == 0) return i + 1;
    return storagetype_none;
}

storagetypeflag::storagetypeflag(ustring* var, const ustring& name_, const ustring& help_, int level_, const ustring& dflt)
    : stringflag(var, name_, help_, level_, dflt) {}

bool storagetypeflag::setvalue(const ustring& text, uflags* table) {
    *var_ = text;
    if (storagetype_from_name(text) != storagetype_none) return true;
    report(table, ustring::format("\"%s\" is not a valid storage type.", text.c_str()));
    return false;
}

// ---- the tables ----

dbplugin_config_flags::dbplugin_config_flags() { register_rows(*this, dbplugin_rows); }
dbplugin_config_flags::~dbplugin_config_flags() = default;

qvcommon_config_flags::qvcommon_config_flags() { register_rows(*this, qvcommon_rows); }
qvcommon_config_flags::~qvcommon_config_flags() = default;

hypervvss_config_flags::hypervvss_config_flags() { register_rows(*this, hypervvss_rows); }
hypervvss_config_flags::~hypervvss_config_flags() = default;

void hypervvss_config_flags::help(bool) {}
void hypervvss_config_flags::print_help(bool) {}

bool hypervvss_config_flags::set_plugin_defaults() {
    server.clear();
    hfsport = 27000;
    encrypt = "tls";
    encrypt_strength = "high";
    verbose = 6;
    debug_on = false;
    if (debug* d = debug::current()) d->debug_lines = false;
    return true;
}
