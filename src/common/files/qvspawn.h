// qvspawn: one program started as a child process, with redirected standard streams.
//
// The child's argv is the argument list element by element (util/arglist.h): element 0 gives the
// program's name (its last "\" component), each later element is one argument, unquoted by the
// Windows C run-time rules within itself, so that `--logfile="C:\a b"` reaches the child as the one
// argument `--logfile=C:\a b` exactly as a Windows child would read it. Nothing ever joins the
// elements into a text that is split again, and no shell runs: no argument can become two or add
// a flag. Hidden parts of arguments stay masked in every log line (arglist::masked).
//
// Standard streams: pipes (options pipe_*) or the caller's descriptors (use_fd_*); the caller gets
// the parent's pipe ends in its array of three. Every descriptor is close-on-exec; the child gets
// its three and nothing else. The child is started, waited for and ended through the Win32 process
// calls of platform/winprocess.h: plainly, under a token, or with a logon checked against the
// host's accounts. Exit codes come back through util/exitcodes; a child ended by kill() reports
// EXIT_PWXCANCEL. Waits read the process clock; no child is left a zombie.
//
// run_and_wait starts, waits (bounded by its time-out: on a time-out the child is ended and reaped,
// then the readers are stopped and joined) and collects standard output and error.
//
// Paths are texts in Windows form (or Linux paths), turned into Linux paths by the host only at
// the start.
//
// Threads: one thread drives an object; run_and_wait runs one reader thread per stream.
#pragma once

#include <cstdint>

#include "files/fileref.h"
#include "strings/tassoc.h"
#include "util/arglist.h"

#include "platform/wintypes.h"

class output;

class qvspawn {
public:
    QV_TAGGED_NEW("qvspawn")

    enum : uint32_t {
        pipe_stdin = 0x1,
        pipe_stdout = 0x2,
        pipe_stderr = 0x4,
        show_window = 0x8,
        use_fd_stdin = 0x10,
        use_fd_stdout = 0x20,
        use_fd_stderr = 0x40,
        close_given_fds = 0x80,
        binary_stdin = 0x100,
        binary_stdout = 0x200,
        binary_stderr = 0x400,
        wait_input_idle = 0x800,
        private_pipes = 0x1000,
        short_paths = 0x2000,
        no_inherit = 0x4000,
        no_window = 0x10000,
    };
    enum : int32_t { env_inherit = 0, env_merge_override = 1, env_merge_keep = 2, env_given_only = 3 };
    enum : int32_t { prio_background = 0, prio_normal = 1, prio_high = 2 };
    using envmap = tassoc<ustring, ustring>;

    qvspawn(const ustring& executable, const arglist& args, const ustring& directory, uint32_t options);
    // Wraps a process that runs already (its handle is taken over): wait, kill and
    // change_priority work on it.
    qvspawn(int32_t procid, HANDLE process);
    ~qvspawn();
    qvspawn(const qvspawn&) = delete;
    qvspawn& operator=(const qvspawn&) = delete;

    void set_args(const stringlist& list);
    void add_args(const stringlist& list);
    // A logon start: used whenever a user is given (the password is never logged).
    void set_credentials(const ustring& domain, const ustring& user, const ustring& password);
    // An as-user start with this token (taken over; the one held before is closed). A token
    // serves one spawn, whether it succeeds or not.
    void set_token(HANDLE token);
    // The token of that process; false when none was obtained.
    bool set_token_from_pid(int32_t pid);
    // The token of a process run by the user account; false (and an invalid token, so that the
    // next spawn fails) when there is none.
    bool find_user_process(const ustring& user);
    // A duplicated primary token of the process, or null (warning "<6543>").
    static HANDLE process_token(int32_t pid);
    // Failed starts are also reported to this message target (not owned).
    void set_report_target(output* target) { report_ = target; }

    // Starts the child: 0 or the Windows error of the failed start. fds may be null (no standard
    // stream is set then); otherwise it receives the parent's pipe ends.
    int32_t spawn(envmap& env, int32_t envmode, int32_t* fds, int32_t priority);
    int32_t spawn(int32_t* fds, int32_t priority);
    // The exit code; -1 with error -2 on a time-out (ms of the process clock, 0: no limit), -1 with
    // the Windows error when there is nothing to wait for.
    int32_t wait(int32_t& error, uint32_t ms);
    // Ends the child; it then reports EXIT_PWXCANCEL. 0, or -1 when there is no child.
    int32_t kill();
    int32_t change_priority(int32_t priority);
    int32_t procid() const;

    // Starts, waits and collects: the exit code, -2 after a time-out (the child is ended), 1 when
    // the start failed. timeout in ms of the process clock (0: no limit).
    static int32_t run_and_wait(const ustring& exe, const arglist& args, fileref& out, fileref& err,
                                envmap& env, const ustring& domain, const ustring& user,
                                const ustring& password, int32_t envmode, uint32_t& timeout);
    static int32_t run_and_wait(const ustring& exe, const arglist& args, fileref& out, fileref& err,
                                uint32_t& timeout);
    static int32_t run_and_wait(const ustring& exe, const arglist& args);
    // No redirection; timeout in seconds (0: no limit). -1 after a time-out (the child is ended).
    static int32_t run_and_wait_nopipes(const ustring& exe, const arglist& args, int32_t seconds,
                                        envmap& env, int32_t envmode);

    // ---- pieces, public for their tests ----
    // One argument as a Windows child's C run time reads it, taken within itself: quotes group
    // and vanish, backslashes before a quote halve, other backslashes stay; never split.
    static std::string crt_unquote(const std::string& arg);
    // The argv given to the child (secrets included) and the same line for logs (masked).
    void build_argv(std::vector<std::string>& argv, ustring& display) const;
    // The program path after the ".exe" rule.
    ustring find_executable() const;
    // The "name=value" entries of the environment a mode gives.
    static std::vector<std::string> env_block(envmap& env, int32_t envmode);
    static const char* priority_name(int32_t priority);

private:
    ustring executable_;
    arglist args_;
    ustring directory_;
    output* report_ = nullptr;
    uint32_t options_;
    ustring domain_, user_, password_;
    int32_t procid_ = -1;       // -1 while none was started
    HANDLE process_ = nullptr;  // the child's process handle (platform/winprocess.h), owned
    HANDLE token_ = nullptr;    // null: none; INVALID_HANDLE_VALUE after a failed lookup
};
