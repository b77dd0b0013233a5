// The flag tables of the plug-ins, each a layer over the one before:
//   flags_account <- dbplugin_config_flags <- qvcommon_config_flags <- hypervvss_config_flags.
// - dbplugin_config_flags: the user scripts of a database-style plug-in (each with its clauses)
//   and the error codes downgraded to warnings;
// - qvcommon_config_flags: what all plug-ins share (agent port, storage, backup type, time-outs,
//   view building, database switches);
// - hypervvss_config_flags: the Hyper-V image plug-in's own options. Its help listing prints
//   nothing and does not end the process.
// Each table is one declarative list of rows in plugin_flags.cpp, registered by one loop.
//
// Built on the start-up thread before workers exist; afterwards the members are only read.
#pragma once

#include <cstdint>

#include "flags/flags_account.h"
#include "flags/flagclasses.h"

// Storage types by code; 0 for a name that is none of them.
enum storagetype : int32_t {
    storagetype_none = 0,
    storagetype_device = 1,
    storagetype_file = 2,
    storagetype_pipe = 3,
    storagetype_tape = 4,
    storagetype_virtualdevice = 5,
};
// The code of a name, compared without case; 0 when none matches.
int32_t storagetype_from_name(const ustring& name);

// A text flag naming a storage type: the text is stored, and a name that is no storage type is
// refused with "\"NAME\" is not a valid storage type." (the member keeps the text).
class storagetypeflag : public stringflag {
public:
    QV_TAGGED_NEW("stringflag")
    storagetypeflag(ustring* var, const ustring& name, const ustring& help, int level, const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
};

class dbplugin_config_flags : public flags_account {
public:
    QV_TAGGED_NEW("dbplugin_config_flags")
    dbplugin_config_flags();
    ~dbplugin_config_flags() override;

    stringlist run_at_start, run_at_start_clauses;
    stringlist run_before_instance, run_before_instance_clauses;
    stringlist run_before_database, run_before_database_clauses;
    stringlist run_after_database, run_after_database_clauses;
    stringlist run_after_instance, run_after_instance_clauses;
    stringlist run_at_end_for_each_database, run_at_end_for_each_database_clauses;
    stringlist run_at_end, run_at_end_clauses;
    stringlist downgrade_error_codes;
};

class qvcommon_config_flags : public dbplugin_config_flags {
public:
    QV_TAGGED_NEW("qvcommon_config_flags")
    qvcommon_config_flags();
    ~qvcommon_config_flags() override;

    int32_t pluginport = 0;
    ustring appname;
    ustring labelnum;
    ustring plugintmpdir;
    ustring storagetype_name;  // --storagetype
    stringlist storage;
    ustring storagedir;
    ustring storageapp;
    ustring target;
    bool truncatelog = false;
    bool peekqueue = false;
    bool redirectpluginstdio = false;
    bool validate = false;
    bool disableinmplicitexcludes = false;
    bool clearsessionticket = false;
    bool abortafterdbfailure = false;
    bool usebeginpartialcomplete = false;
    ustring cmdlineopt;
    int32_t subprocesstimeoutsecs = 0;
    int32_t callbackporttimeoutsecs = 0;
    int32_t snapupbrowsetimeoutsecs = 0;
    int32_t aftercanceldelaysecs = 0;
    int32_t afterfinalwrapupdelaysecs = 0;
    int32_t multiplydatabases = 0;
    bool ntauthentication = false;
    ustring brtype;
    bool forcefull = false;
    bool makeview = false;
    bool makeview_pluginmerge = false;
    bool makeview_nosubsysteminfos = false;
    int32_t maxviewentries = 0;
    bool restoresystem = false;
    bool use_sql_replace_option = false;
};

class hypervvss_config_flags : public qvcommon_config_flags {
public:
    QV_TAGGED_NEW("hypervvss_config_flags")
    hypervvss_config_flags();
    ~hypervvss_config_flags() override;

    // This program prints no flag listing for --help, --helpx or --helpxml and carries on.
    void help(bool as_xml) override;
    void print_help(bool with_operation) override;

    // The settings this program starts from, before flag files and the command line: no server,
    // server port 27000, TLS of high strength, detail level 6, the debug lines off. True.
    bool set_plugin_defaults();

    ustring browse_type;
    bool browse = false;
    bool primary = false;
    bool federated = false;
    int32_t startsubwid = 0;
    int32_t subworkorder_timeout = 0;  // minutes
    int32_t vss_snapshot_timeout = 0;  // minutes
    bool allowoverwrite = false;
    bool enable_incremental = false;
    int32_t restorewaitcsvsecs = 0;
    int32_t resourcewaitsecs = 0;
    int32_t retrycsvsnapshot = 0;  // minutes
    stringlist clusternode;
    stringlist targetwithbackupowner;
    ustring vm_restore_dest;
    bool exclude_offline_vms = false;
    bool backup_local_csv = false;
    stringlist redirect;
    bool proxy = false;
    bool promote_child_copy_to_full = false;
    stringlist excludelist;
    bool restore_all_metadata = false;
    ustring multi_proxy;
    bool change_csv_ownership = false;
    bool save_partial_backup = false;
    stringlist pathmap;
};
