// The process exit codes of the system.
//
// EXIT_OK is 0; every other code is 0x20000000 plus a small number (none uses 0x21 to 0x31;
// 0x32 to 0x40 are the fifteen codes that plug-ins give their own meaning). The table below holds
// each code with its symbolic name and message text; it is constant data, safe to read from any
// thread.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

inline constexpr uint32_t EXIT_OK                 = 0;
inline constexpr uint32_t EXIT_AUTH_FAIL          = 0x20000001;
inline constexpr uint32_t EXIT_BAD_FLAGS          = 0x20000002;
inline constexpr uint32_t EXIT_LOCKED             = 0x20000003;
inline constexpr uint32_t EXIT_LOCAL_PERMISSIONS  = 0x20000004;
inline constexpr uint32_t EXIT_EXCLUDELIST        = 0x20000005;
inline constexpr uint32_t EXIT_MOUNTTABLE         = 0x20000006;
inline constexpr uint32_t EXIT_MISC               = 0x20000007;
inline constexpr uint32_t EXIT_CONNECT            = 0x20000008;
inline constexpr uint32_t EXIT_INCLUDELIST        = 0x20000009;
inline constexpr uint32_t EXIT_OK_WITH_OPENFILES  = 0x2000000A;
inline constexpr uint32_t EXIT_RESTORE_FAIL       = 0x2000000B;
inline constexpr uint32_t EXIT_TARGETLIST         = 0x2000000C;
inline constexpr uint32_t EXIT_CANCELED           = 0x2000000D;
inline constexpr uint32_t EXIT_CRASHED            = 0x2000000E;
inline constexpr uint32_t EXIT_INVALIDTICKET      = 0x2000000F;
inline constexpr uint32_t EXIT_KILLED             = 0x20000010;
inline constexpr uint32_t EXIT_SSL_ERROR          = 0x20000011;
inline constexpr uint32_t EXIT_AUTH_NO_MACHINE    = 0x20000012;
inline constexpr uint32_t EXIT_PWXCANCEL          = 0x20000013;
inline constexpr uint32_t EXIT_OK_WITH_ERRORS     = 0x20000014;
inline constexpr uint32_t EXIT_ABORT              = 0x20000015;
inline constexpr uint32_t EXIT_SIGINT             = 0x20000016;
inline constexpr uint32_t EXIT_SIGTERM            = 0x20000017;
inline constexpr uint32_t EXIT_DUMPSTREAM         = 0x20000018;
inline constexpr uint32_t EXIT_UNHANDLEDEXCEPTION = 0x20000019;
inline constexpr uint32_t EXIT_FATALSIGNAL        = 0x2000001A;
inline constexpr uint32_t EXIT_NO_ARCHIVES        = 0x2000001B;
inline constexpr uint32_t EXIT_DISKFULL           = 0x2000001C;
inline constexpr uint32_t EXIT_VLTBLOCKLIST       = 0x2000001D;
inline constexpr uint32_t EXIT_SCRIPTTIMEOUT      = 0x2000001E;
inline constexpr uint32_t EXIT_REJECT_WORKORDER   = 0x2000001F;
inline constexpr uint32_t EXIT_LIMIT_EXCEEDED     = 0x20000020;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_00    = 0x20000032;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_01    = 0x20000033;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_02    = 0x20000034;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_03    = 0x20000035;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_04    = 0x20000036;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_05    = 0x20000037;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_06    = 0x20000038;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_07    = 0x20000039;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_08    = 0x2000003A;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_09    = 0x2000003B;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_10    = 0x2000003C;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_11    = 0x2000003D;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_12    = 0x2000003E;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_13    = 0x2000003F;
inline constexpr uint32_t EXIT_PLUGIN_ERROR_14    = 0x20000040;

struct exitcode_entry {
    uint32_t code;
    const char* name;
    const char* text;
};

inline constexpr exitcode_entry exitcode_table[] = {
    {EXIT_OK, "EXIT_OK", "success"},
    {EXIT_AUTH_FAIL, "EXIT_AUTH_FAIL", "login failed - logins disabled or invalid user-id or password"},
    {EXIT_BAD_FLAGS, "EXIT_BAD_FLAGS", "invalid command line flag(s)"},
    {EXIT_LOCKED, "EXIT_LOCKED", "lock error - process already running or error creating local lock file"},
    {EXIT_LOCAL_PERMISSIONS, "EXIT_LOCAL_PERMISSIONS", "local file permissions error"},
    {EXIT_EXCLUDELIST, "EXIT_EXCLUDELIST", "error processing exclude list"},
    {EXIT_MOUNTTABLE, "EXIT_MOUNTTABLE", "cannot read local mount table"},
    {EXIT_MISC, "EXIT_MISC", "miscellaneous error"},
    {EXIT_CONNECT, "EXIT_CONNECT", "cannot establish connection with server (possible network or DNS failure)"},
    {EXIT_INCLUDELIST, "EXIT_INCLUDELIST", "error processing include list"},
    {EXIT_OK_WITH_OPENFILES, "EXIT_OK_WITH_OPENFILES", "completed with only open file errors"},
    {EXIT_RESTORE_FAIL, "EXIT_RESTORE_FAIL", "restore failed"},
    {EXIT_TARGETLIST, "EXIT_TARGETLIST", "error in source or target list"},
    {EXIT_CANCELED, "EXIT_CANCELED", "externally cancelled"},
    {EXIT_CRASHED, "EXIT_CRASHED", "internal failure"},
    {EXIT_INVALIDTICKET, "EXIT_INVALIDTICKET", "invalid session ticket issued by server administrator"},
    {EXIT_KILLED, "EXIT_KILLED", "session cancelled by Server"},
    {EXIT_SSL_ERROR, "EXIT_SSL_ERROR", "error initializing or using encrypted socket connection"},
    {EXIT_AUTH_NO_MACHINE, "EXIT_AUTH_NO_MACHINE", "login failed - no machine specified for snapup"},
    {EXIT_PWXCANCEL, "EXIT_PWXCANCEL", "externally cancelled by Administrator"},
    {EXIT_OK_WITH_ERRORS, "EXIT_OK_WITH_ERRORS", "completed with errors, client log should be examined"},
    {EXIT_ABORT, "EXIT_ABORT", "externally aborted by INT or TERM signals"},
    {EXIT_SIGINT, "EXIT_SIGINT", "externally cancelled by INT signal"},
    {EXIT_SIGTERM, "EXIT_SIGTERM", "externally cancelled by TERM signal"},
    {EXIT_DUMPSTREAM, "EXIT_DUMPSTREAM", "error occurred while processing DUMP stream"},
    {EXIT_UNHANDLEDEXCEPTION, "EXIT_UNHANDLEDEXCEPTION", "unhandled exception"},
    {EXIT_FATALSIGNAL, "EXIT_FATALSIGNAL", "fatal signal"},
    {EXIT_NO_ARCHIVES, "EXIT_NO_ARCHIVES", "no matching backups selected"},
    {EXIT_DISKFULL, "EXIT_DISKFULL", "operation failed because target server is full"},
    {EXIT_VLTBLOCKLIST, "EXIT_VLTBLOCKLIST", "error processing vlt block list"},
    {EXIT_SCRIPTTIMEOUT, "EXIT_SCRIPTTIMEOUT", "script terminated due to timeout"},
    {EXIT_REJECT_WORKORDER, "EXIT_REJECT_WORKORDER", "workorder rejected"},
    {EXIT_LIMIT_EXCEEDED, "EXIT_LIMIT_EXCEEDED", "hard limit exceeded"},
    {EXIT_PLUGIN_ERROR_00, "EXIT_PLUGIN_ERROR_00", "plugin error 00"},
    {EXIT_PLUGIN_ERROR_01, "EXIT_PLUGIN_ERROR_01", "plugin error 01"},
    {EXIT_PLUGIN_ERROR_02, "EXIT_PLUGIN_ERROR_02", "plugin error 02"},
    {EXIT_PLUGIN_ERROR_03, "EXIT_PLUGIN_ERROR_03", "plugin error 03"},
    {EXIT_PLUGIN_ERROR_04, "EXIT_PLUGIN_ERROR_04", "plugin error 04"},
    {EXIT_PLUGIN_ERROR_05, "EXIT_PLUGIN_ERROR_05", "plugin error 05"},
    {EXIT_PLUGIN_ERROR_06, "EXIT_PLUGIN_ERROR_06", "plugin error 06"},
    {EXIT_PLUGIN_ERROR_07, "EXIT_PLUGIN_ERROR_07", "plugin error 07"},
    {EXIT_PLUGIN_ERROR_08, "EXIT_PLUGIN_ERROR_08", "plugin error 08"},
    {EXIT_PLUGIN_ERROR_09, "EXIT_PLUGIN_ERROR_09", "plugin error 09"},
    {EXIT_PLUGIN_ERROR_10, "EXIT_PLUGIN_ERROR_10", "plugin error 10"},
    {EXIT_PLUGIN_ERROR_11, "EXIT_PLUGIN_ERROR_11", "plugin error 11"},
    {EXIT_PLUGIN_ERROR_12, "EXIT_PLUGIN_ERROR_12", "plugin error 12"},
    {EXIT_PLUGIN_ERROR_13, "EXIT_PLUGIN_ERROR_13", "plugin error 13"},
    {EXIT_PLUGIN_ERROR_14, "EXIT_PLUGIN_ERROR_14", "plugin error 14"},
};

// The entry of a code, or null when the code is not in the table.
constexpr const exitcode_entry* find_exitcode(uint32_t code) {
    for (const exitcode_entry& e : exitcode_table)
        if (e.code == code) return &e;
    return nullptr;
}

// ---- names and texts of codes ----

// "%s/%u": the symbolic name of the process's recorded exit code (the run stage's) and the code in
// decimal ("EXIT_MISC/536870919"); "(other exit)" as the name for a code not in the table.
ustring exitcode_name();
// The same image for a given code.
ustring exitcode_name(uint32_t code);
// The message text of a code; "other exit (%u)" for a code not in the table.
ustring exitcode_text(uint32_t code);

// ---- process exit status ----
//
// Linux keeps 8 bits of an exit status, so a code leaves the process as its low number and
// whoever reads a child's status maps it back. These two functions are the only place that does
// either. A code that cannot be told apart in 8 bits never leaves as 0 (success): it leaves as
// the number of EXIT_MISC.

// The 8-bit status a process ends with for an exit code: 0 for EXIT_OK, n for 0x20000000 + n
// (n 1 to 255), a code below 256 as itself, any other code as EXIT_MISC's number.
int exitcode_to_status(uint32_t code);
// The exit code of an 8-bit status: 0 stays 0; a status that is the number of a code in the table
// gives that code; any other status comes back as itself.
uint32_t exitcode_from_status(int status);
// The exit code of a child from a waitpid status word: a normal exit maps its status back; a
// child ended by SIGINT gives EXIT_SIGINT, by SIGTERM EXIT_SIGTERM, by any other signal
// EXIT_FATALSIGNAL.
uint32_t exitcode_from_wait_status(int wait_status);
// Ends the process with the status of the code (std::exit: static destructors and atexit
// handlers run).
[[noreturn]] void exit_with_code(uint32_t code);
// The same through _exit, for a process that must not run them (a forked child, a fatal path).
[[noreturn]] void exit_with_code_now(uint32_t code);

// ---- exit codes of the system-profile tool ----

struct kwz_exit_entry {
    int32_t code;
    const char* name;
    const char* text;
};

inline constexpr kwz_exit_entry kwz_exit_codes[] = {
    {0, "EXIT_PROCESSED_WITH_SUCCESS", "Successfully created/restored system profile."},
    {1, "EXIT_PROCESSED_WITH_WARNINGS",
     "System profile created/restored with warnings. KWZ log file should be inspected."},
    {2, "EXIT_PROCESSED_WITH_ERRORS",
     "System profile creation/restore failed. KWZ log file should be inspected."},
    {3, "EXIT_PROCESSED_WITH_FATALS",
     "System profile creation/restore failed with fatal error. KWZ log file should be inspected."},
    {32, "EXIT_DEFERRED", "KeyStead Agent is installed on system. Disabling KWZ funcionality."},
    {64, "EXIT_INVALID",
     "System profile creation/restore failed. KWZ log file should be inspected."},
    {65, "EXIT_INVALID_COMMANDLINE",
     "Invalid KWZ options specified. KWZ log file should be inspected."},
    {66, "EXIT_INVALID_PROFILE", "Invalid system profile. KWZ log file should be inspected."},
    {67, "EXIT_INVALID_WORKFLOW",
     "System profile creation/restore failed. KWZ log file should be inspected."},
    {68, "EXIT_INVALID_CONFIGURATION",
     "System profile creation/restore failed. KWZ log file should be inspected."},
    {69, "EXIT_INVALID_USER",
     "Current user account does not have enouh privileges to backup/restore a system profile. "
     "KWZ log file should be inspected."},
    {70, "EXIT_INVALID_OS", "Unsupported OS version. KWZ log file should be inspected."},
    {71, "EXIT_INVALID_DATETIME", "Invalid date/time. KWZ log should be inspected."},
};

// Name and text of a system-profile tool code: the first entry in table order whose code
// matches; "UNKNOWN_ERROR" and "An unknown error has occured." when none does.
const char* kwz_exit_name(int32_t code);
const char* kwz_exit_text(int32_t code);
