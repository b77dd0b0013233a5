// Win32-shaped processes, tokens and logons over the simulated host (host/process.h).
//
// A process handle names a process object: one per child we started (every handle of that child,
// also one from OpenProcess by its id, shares it) or one for another process opened by its id.
// The object is waitable: WaitForSingleObject (platform/winsync.h) returns WAIT_OBJECT_0 once the
// process has ended, on the process clock. A child is reaped as soon as it ends, whoever holds its
// handles, so none is left a zombie; GetExitCodeProcess gives STILL_ACTIVE until then, then its
// Windows exit code (a Linux status maps back through util/exitcodes; a process ended by
// TerminateProcess reports the code given there). Another process's exit code cannot be read
// (ERROR_ACCESS_DENIED).
//
// Where this seam differs from Win32, for soundness:
// - The command line is the argument vector, element by element (never a text split again); each
//   element reaches the child's argv as it is.
// - Standard streams are the C run-time descriptors of STARTUPINFOW::std_fd (-1: the parent's
//   own); the child holds those three and no other descriptor, so handle inheritance has no
//   effect beyond them.
// - The environment block is UTF-16 "name=value" strings, each ended by a NUL, the block by a
//   second NUL (CREATE_UNICODE_ENVIRONMENT is always assumed).
// - A priority class becomes a nice value (idle 19, below normal 5, normal 0, above normal -5,
//   high -10, real time -15); raising a priority may be refused by the system (ERROR_ACCESS_DENIED).
//
// Tokens and logons: a token names an account of the host (host/hostdesc.h). LogonUserW and
// CreateProcessWithLogonW check the name, domain and password against the host's accounts
// (ERROR_LOGON_FAILURE when any is wrong; passwords are never logged). A child started with a
// token or a logon carries the account (host::account_variable), so OpenProcessToken on it gives
// a token of that account. Scripted faults (host/faults.h) fail the calls that name a point.
//
// Named events: none exist on this host (the product's wrapper process that makes them lies
// outside it), so OpenEventW fails with ERROR_FILE_NOT_FOUND.
//
// Threads: any; a process object is shared safely between handles and threads.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr WORD SW_HIDE = 0;

constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;

constexpr DWORD LOGON_WITH_PROFILE = 0x00000001;
constexpr DWORD LOGON_NETCREDENTIALS_ONLY = 0x00000002;
constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_NOT_GUI_PROCESS = 1471;

enum SECURITY_IMPERSONATION_LEVEL { SecurityAnonymous, SecurityIdentification, SecurityImpersonation, SecurityDelegation };
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation = 2 };

struct STARTUPINFOW {
    DWORD cb = sizeof(STARTUPINFOW);
    DWORD dwFlags = 0;
    WORD wShowWindow = 0;
    int std_fd[3] = {-1, -1, -1};  // with STARTF_USESTDHANDLES: the child's 0, 1, 2; -1 the parent's
};

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr;  // always null: threads of another process are not simulated
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};

using command_args = std::vector<std::u16string>;

BOOL CreateProcessW(LPCWSTR application, const command_args& args, LPSECURITY_ATTRIBUTES process_sa,
                    LPSECURITY_ATTRIBUTES thread_sa, BOOL inherit_handles, DWORD flags, const char16_t* environment,
                    LPCWSTR directory, const STARTUPINFOW* si, PROCESS_INFORMATION* pi);
// A start under the account of a token (from LogonUserW, OpenProcessToken or DuplicateTokenEx).
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application, const command_args& args,
                          LPSECURITY_ATTRIBUTES process_sa, LPSECURITY_ATTRIBUTES thread_sa, BOOL inherit_handles,
                          DWORD flags, const char16_t* environment, LPCWSTR directory, const STARTUPINFOW* si,
                          PROCESS_INFORMATION* pi);
// A start under an account of the host after checking its password.
BOOL CreateProcessWithLogonW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_flags, LPCWSTR application,
                             const command_args& args, DWORD flags, const char16_t* environment, LPCWSTR directory,
                             const STARTUPINFOW* si, PROCESS_INFORMATION* pi);

// The pseudo handle of this process ((HANDLE)-1); closing it does nothing.
HANDLE GetCurrentProcess();
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
BOOL GetExitCodeProcess(HANDLE process, DWORD* code);
BOOL TerminateProcess(HANDLE process, UINT code);
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
DWORD GetProcessId(HANDLE process);

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_type, DWORD provider, HANDLE* token);
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL DuplicateTokenEx(HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES sa, SECURITY_IMPERSONATION_LEVEL level,
                      TOKEN_TYPE type, HANDLE* out);

HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);

// The id of a process of ours running as the account (a bare name matches it in any domain),
// -1 when none is found.
int32_t find_proc(const std::string& user);

namespace platform {
// The account a token names ("DOMAIN\name"); "" for a handle that is not a token.
std::string token_account(HANDLE token);
}  // namespace platform
