// Processes of the simulated host: start, wait, end and reap a child program.
//
// A child is started with posix_spawn from an argument vector handed over element by element
// (never a command line, never a shell) and held through a pidfd (pidfd_open), so its id cannot be
// reused under us while we hold it. The image named by a Windows path on C: runs its backing file;
// "X.exe" runs the backing file "X.exe" when there is one, else "X". A name without a separator is
// searched in PATH.
//
// Descriptors: the child receives exactly the three descriptors given for its standard input,
// output and error (-1: the parent's own); every other descriptor is closed in the child
// whatever its close-on-exec bit, so no child inherits another child's pipe end.
//
// Waits read the process clock (platform/uclock.h). A child is reaped by the wait that sees it end;
// one released while still running is reaped in the background when it ends, so no child is ever
// left a zombie.
//
// Threads: one thread drives a child at a time; different children may be driven in parallel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace hostproc {

struct child {
    pid_t pid = -1;
    int pidfd = -1;
    bool reaped = false;
    int wait_status = 0;       // the status word of waitpid once reaped
    bool terminated = false;   // ended by terminate()
    uint32_t term_code = 0;    // the exit code terminate() gave
};

struct startinfo {
    std::string image;                     // Windows path, Linux path or bare name
    std::vector<std::string> argv;         // element 0 is the child's argv[0]
    const std::vector<std::string>* env = nullptr;  // "name=value" entries; null: the parent's
    std::string directory;                 // working directory (Windows or Linux form); empty: ours
    int stdfd[3] = {-1, -1, -1};           // descriptors given as 0, 1, 2; -1: the parent's own
    int nice = 0;                          // added to the child's nice value after the start
};

// The Linux file an image path names, or empty when there is none ("X.exe", else "X").
std::string resolve_image(const std::string& image);

// Starts the child. ERROR_SUCCESS, or the Windows error of the failed start (last error set too).
DWORD start(const startinfo& si, child& out);

// Waits at most timeout_ms of the process clock (negative: no limit). WAIT_OBJECT_0 when the child
// has ended (and is reaped: wait_status holds its status), WAIT_TIMEOUT, or WAIT_FAILED.
DWORD wait(child& c, int64_t timeout_ms);

// Ends the child as TerminateProcess does: SIGKILL through its pidfd; its exit code then reads as
// code. FALSE with the last error set when it cannot be signalled.
BOOL terminate(child& c, uint32_t code);

// Accounts: a child started under an account (a token or a logon) carries it in its environment
// as QV_ACCOUNT="DOMAIN\name", and so do its own children; a process without the entry runs as
// the host's process account. That is how a token is read back from a process id.
constexpr const char* account_variable = "QV_ACCOUNT";
// The account of a process ("DOMAIN\name" or a bare name); "" when the process cannot be read.
std::string account_of(pid_t pid);
// A process of ours (same Linux user) running as the account `name` (a bare name matches any
// domain, both without case), other than this process; -1 when there is none.
pid_t find_account_process(const std::string& name);

// Sets the child's nice value; FALSE with the last error set on failure.
BOOL set_nice(const child& c, int nice);

// Lets go of the child: closes the pidfd of a reaped one; a running one is reaped by a background
// thread when it ends. The record is empty afterwards.
void release(child& c);

}  // namespace hostproc
