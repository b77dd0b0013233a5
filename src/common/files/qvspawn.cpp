#include "files/qvspawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "files/qvspawnpipe.h"
#include "flags/uapp.h"
#include "platform/winprocess.h"
#include "strings/utfhelp.h"
#include "logs/output.h"
#include "platform/platerror.h"
#include "platform/winsync.h"
#include "util/exitcodes.h"
#include "util/ustrerror.h"

extern char** environ;

namespace {

constexpr uint32_t trace_bit = 0x20000;  // xflag[1]: child-process trace
constexpr int32_t max_entries = 1024;

bool tracing() { return (xflag[1] & trace_bit) != 0; }

// The priority class of a priority setting (an NT release of version 5 or later).
DWORD priority_class(int32_t priority) {
    switch (priority) {
    case qvspawn::prio_background: return BELOW_NORMAL_PRIORITY_CLASS;
    case qvspawn::prio_high: return ABOVE_NORMAL_PRIORITY_CLASS;
    default: return NORMAL_PRIORITY_CLASS;
    }
}

bool real_handle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

qvspawn::qvspawn(const ustring& executable, const arglist& args, const ustring& directory, uint32_t options)
    : executable_(executable), args_(args), directory_(directory), options_(options) {
    if (tracing())
        debug::log(debug::current(), "qvspawn::qvspawn 2 executable_path:%s execution_directory:%s",
                   executable_.c_str(), directory_.c_str());
}

qvspawn::qvspawn(int32_t procid, HANDLE process) : options_(0), procid_(procid), process_(process) {}

qvspawn::~qvspawn() {
    // The pseudo handles of our own process and thread (-1, -2) are not ours to close.
    if (process_ != nullptr && reinterpret_cast<intptr_t>(process_) != -1 && reinterpret_cast<intptr_t>(process_) != -2)
        CloseHandle(process_);
    if (real_handle(token_)) CloseHandle(token_);
    procid_ = -1;
}

int32_t qvspawn::procid() const { return procid_; }

void qvspawn::set_token(HANDLE token) {
    if (real_handle(token_) && token_ != token) CloseHandle(token_);
    token_ = token;
}

HANDLE qvspawn::process_token(int32_t pid) {
    HANDLE result = nullptr;
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, TRUE, static_cast<DWORD>(pid));
    debug::log(debug::current(), "OpenProcess() returned 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(process)));
    if (process != nullptr) {
        HANDLE token = nullptr;
        BOOL ok = OpenProcessToken(process, TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token);
        debug::log(debug::current(), "OpenProcessToken() returned 0x%x", static_cast<unsigned>(ok));
        if (ok) {
            if (!DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &result)) {
                platerror e;
                debug::log(debug::current(), "DuplicateTokenEx() returned %s", e.text().c_str());
                result = nullptr;
            }
            CloseHandle(token);
        }
        CloseHandle(process);
    }
    if (result == nullptr) user_message(output::WARNING, "<6543>Unable to obtain access token for process %d", pid);
    return result;
}

bool qvspawn::set_token_from_pid(int32_t pid) {
    HANDLE t = process_token(pid);
    if (t == nullptr) return false;
    set_token(t);
    return true;
}

bool qvspawn::find_user_process(const ustring& user) {
    const int32_t pid = find_proc(user.to_std_string());
    HANDLE t = nullptr;
    if (pid == -1)
        user_message(output::ERROR, "<8447>Could not find a process run by user %s", user.c_str());
    else
        t = process_token(pid);
    if (t == nullptr) {
        // The next spawn then tries the as-user start with an invalid token and fails.
        if (real_handle(token_)) CloseHandle(token_);
        token_ = INVALID_HANDLE_VALUE;
        return false;
    }
    set_token(t);
    return true;
}

void qvspawn::set_args(const stringlist& list) { args_ = arglist(list); }

void qvspawn::add_args(const stringlist& list) {
    if (list.size() > 0) args_.addlist(list);
}

void qvspawn::set_credentials(const ustring& domain, const ustring& user, const ustring& password) {
    domain_ = domain;
    user_ = user;
    password_ = password;
}

const char* qvspawn::priority_name(int32_t priority) {
    switch (priority) {
    case prio_background: return "background";
    case prio_high: return "high";
    default: return "normal";
    }
}

std::string qvspawn::crt_unquote(const std::string& arg) {
    std::string out;
    out.reserve(arg.size());
    bool inquote = false;
    size_t i = 0;
    while (i < arg.size()) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i < arg.size() && arg[i] == '"') {
            out.append(backslashes / 2, '\\');
            if (backslashes % 2 == 1) {
                out.push_back('"');  // an escaped quote is a quote character
            } else if (inquote && i + 1 < arg.size() && arg[i + 1] == '"') {
                out.push_back('"');  // "" inside quotes: one quote, still quoted
                ++i;
            } else {
                inquote = !inquote;
            }
            ++i;
        } else {
            out.append(backslashes, '\\');
            if (i < arg.size()) out.push_back(arg[i++]);
        }
    }
    return out;
}

void qvspawn::build_argv(std::vector<std::string>& argv, ustring& display) const {
    argv.clear();
    std::string line;
    std::string shown;
    const int32_t count = args_.size();
    for (int32_t i = 0; i < count; ++i) {
        if (i >= max_entries) {
            user_message(output::ERROR, "<6629>Too many arguments in commandline, unable to add \"%s\"",
                         args_.masked(i).c_str());
            continue;
        }
        std::string entry;
        std::string entry_shown;
        if (i == 0) {
            std::string a0 = args_.get(0).to_std_string();
            if (tracing()) debug::log(debug::current(), "qvspawn::spawn executable_path '%s'", executable_.c_str());
            size_t cut = a0.rfind('\\');
            entry = cut == std::string::npos || cut + 1 >= a0.size() ? a0 : a0.substr(cut + 1);
            entry_shown = entry;
        } else {
            entry = crt_unquote(args_.get(i).to_std_string());
            entry_shown = args_.masked(i).to_std_string();
        }
        if (tracing())
            debug::log(debug::current(), "qvspawn::spawn execargs[%d] '%s' (arg%d)", i, entry_shown.c_str(), i);
        if (argv.empty() && entry.find(' ') != std::string::npos) {
            entry = "arg0";
            entry_shown = "arg0";
        }
        argv.push_back(entry);
        if (!shown.empty()) shown.push_back(' ');
        shown += entry_shown;
    }
    display = ustring(shown.c_str());
}

ustring qvspawn::find_executable() const {
    std::string p = executable_.to_std_string();
    if (!p.empty() && p.back() == '.') {
        p.pop_back();
    } else {
        bool exe = false;
        if (p.size() >= 4) {
            std::string tail = p.substr(p.size() - 4);
            for (char& ch : tail) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            exe = tail == ".exe";
        }
        if (!exe) p += ".exe";
    }
    return ustring(p.c_str());
}

std::vector<std::string> qvspawn::env_block(envmap& env, int32_t envmode) {
    std::vector<std::string> block;
    if (envmode == env_inherit) return block;
    envmap merged;
    std::vector<ustring> order;
    if (envmode == env_merge_override || envmode == env_merge_keep) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const char* eq = strchr(*e, '=');
            ustring name, value;
            if (eq == nullptr || eq == *e) {
                name = ustring(*e);
            } else {
                name = ustring(std::string(*e, static_cast<size_t>(eq - *e)).c_str());
                value = ustring(eq + 1);
            }
            if (name.empty()) continue;
            if (!merged.contains(name)) order.push_back(name);
            merged.set(name, value);
        }
    }
    for (const ustring& name : env.keys()) {
        ustring value = env.get(name);
        bool had = merged.contains(name);
        if (had && envmode == env_merge_keep) continue;
        if (!had) order.push_back(name);
        merged.set(name, value);
    }
    for (const ustring& name : order) {
        ustring value = merged.get(name);
        if (name.empty() && value.empty()) continue;
        block.push_back(name.to_std_string() + "=" + value.to_std_string());
    }
    return block;
}

int32_t qvspawn::spawn(int32_t* fds, int32_t priority) {
    envmap none;
    return spawn(none, env_inherit, fds, priority);
}

int32_t qvspawn::spawn(envmap& env, int32_t envmode, int32_t* fds, int32_t priority) {
    debug::log(debug::current(), "qvspawn::spawn command_line_args:%s priority %s", args_.tostring().c_str(),
               priority_name(priority));
    if (procid_ != -1) {
        debug::log(debug::current(), "qvspawn::spawn proc_id %d already running", procid_);
        return 0;
    }
    STARTUPINFOW si;
    if ((options_ & show_window) == 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    std::vector<std::string> argv;
    ustring display;
    build_argv(argv, display);
    command_args cmd;
    for (const std::string& a : argv) cmd.push_back(utfhelp::utf16_of(a));
    debug::log(debug::current(), "qvspawn::spawn new command line '%s'", display.c_str());

    // Standard-stream pipes, close-on-exec at both ends: the child receives its end as 0, 1 or 2
    // only, so no other child ever holds it.
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    static const char* const names[3] = {"stdin", "stdout", "stderr"};
    if (fds != nullptr) {
        for (int s = 0; s < 3; ++s) {
            const uint32_t pbit = 1u << s, fbit = 0x10u << s;
            if ((options_ & pbit) == 0) continue;
            if (pipe2(pipes[s], O_CLOEXEC) != 0) {
                debug::error(debug::current(), "qvspawn::create_stdio_pipe() %s pipe creation failed with %s",
                             names[s], ustrerror(errno).c_str());
                options_ &= ~pbit;
                pipes[s][0] = pipes[s][1] = -1;
                user_message(output::WARNING, "<9923>Failed to create %s pipe", names[s]);
                continue;
            }
            // A larger pipe lets a chatty child run ahead of its reader with fewer switches.
            if (s != 0) (void)fcntl(pipes[s][0], F_SETPIPE_SZ, 1 << 20);
            if ((options_ & fbit) != 0) {
                debug::error(debug::current(), "qvspawn::create_stdio_pipe() %s pipe creation & descriptor usage both requested",
                             names[s]);
                options_ &= ~fbit;
            }
        }
        si.dwFlags |= STARTF_USESTDHANDLES;
        for (int s = 0; s < 3; ++s) {
            const uint32_t pbit = 1u << s, fbit = 0x10u << s;
            if ((options_ & pbit) != 0)
                si.std_fd[s] = s == 0 ? pipes[s][0] : pipes[s][1];
            else if ((options_ & fbit) != 0 && fds[s] >= 0)
                si.std_fd[s] = fds[s];
        }
    }
    // The environment block: UTF-16 "name=value" strings, each ended by a NUL, then one more.
    std::u16string block;
    if (envmode != env_inherit) {
        for (const std::string& e : env_block(env, envmode)) {
            block += utfhelp::utf16_of(e);
            block.push_back(u'\0');
        }
        block.push_back(u'\0');
    }
    const std::u16string program = utfhelp::utf16_of(find_executable().to_std_string());
    const std::u16string dir = utfhelp::utf16_of(directory_.to_std_string());
    debug::log(debug::current(), "qvspawn calling CreateProcess(\"%s\") with '%s' in '%s'", find_executable().c_str(),
               display.c_str(), directory_.c_str());
    const DWORD flags = priority_class(priority) | CREATE_UNICODE_ENVIRONMENT | ((options_ & no_window) ? CREATE_NO_WINDOW : 0);
    const BOOL inherit = (options_ & no_inherit) == 0;
    const char16_t* envp = envmode != env_inherit ? block.c_str() : nullptr;
    const char16_t* dirp = directory_.empty() ? nullptr : dir.c_str();
    PROCESS_INFORMATION pi;
    BOOL started;
    // A user name asks for that account: an empty domain or password goes to the logon check
    // too, rather than starting the child under our own account.
    if (!user_.empty()) {
        started = CreateProcessWithLogonW(utfhelp::utf16_of(user_.to_std_string()).c_str(), utfhelp::utf16_of(domain_.to_std_string()).c_str(),
                                          utfhelp::utf16_of(password_.to_std_string()).c_str(), LOGON_NETCREDENTIALS_ONLY,
                                          program.c_str(), cmd, flags, envp, dirp, &si, &pi);
    } else if (token_ != nullptr) {
        started = CreateProcessAsUserW(token_, program.c_str(), cmd, nullptr, nullptr, inherit, flags, envp, dirp, &si, &pi);
    } else {
        started = CreateProcessW(program.c_str(), cmd, nullptr, nullptr, inherit, flags, envp, dirp, &si, &pi);
    }
    const DWORD rc = started ? ERROR_SUCCESS : GetLastError();
    // A token serves one start.
    if (real_handle(token_)) CloseHandle(token_);
    token_ = nullptr;
    if (rc == ERROR_SUCCESS) {
        process_ = pi.hProcess;
        procid_ = static_cast<int32_t>(pi.dwProcessId);
        if (fds != nullptr) {
            if ((options_ & close_given_fds) != 0)
                for (int s = 0; s < 3; ++s)
                    if ((options_ & (0x10u << s)) != 0 && fds[s] >= 0) close_fd(fds[s]);
            for (int s = 0; s < 3; ++s) {
                if ((options_ & (1u << s)) == 0) continue;
                if (s == 0) {
                    close_fd(pipes[s][0]);
                    fds[s] = pipes[s][1];
                } else {
                    close_fd(pipes[s][1]);
                    fds[s] = pipes[s][0];
                }
            }
        }
        return 0;
    }
    debug::log(debug::current(), "qvspawn CreateProcess failed with %d", static_cast<int>(rc));
    if (report_ != nullptr) report_->message(output::ERROR, "Plugin process create failed with %d", static_cast<int>(rc));
    for (auto& p : pipes) {
        close_fd(p[0]);
        close_fd(p[1]);
    }
    return static_cast<int32_t>(rc);
}

int32_t qvspawn::wait(int32_t& error, uint32_t ms) {
    error = 0;
    if (tracing()) debug::log(debug::current(), "qvspawn::wait(%lu) for procid %d\n", static_cast<unsigned long>(ms), procid_);
    if (process_ == nullptr) return -1;
    const intptr_t hv = reinterpret_cast<intptr_t>(process_);
    if (hv == -1 || hv == -2) {
        user_message(output::ERROR, "<5334>qvspawn::wait() %d attempt to wait on self!", static_cast<int>(hv));
        return -1;
    }
    const DWORD r = WaitForSingleObject(process_, ms == 0 ? INFINITE : ms);
    if (r == WAIT_TIMEOUT) {
        error = -2;
        return -1;
    }
    DWORD code = 0;
    if (r != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code)) {
        error = static_cast<int32_t>(GetLastError());
        user_message(output::ERROR, "<5335>qvspawn::wait() attempt to wait returned %d", static_cast<int>(r));
        return -1;
    }
    return static_cast<int32_t>(code);
}

int32_t qvspawn::kill() {
    if (process_ == nullptr) {
        user_message(output::ERROR, "<5275>qvspawn::kill() TerminateProcess() failed %d %d", procid_,
                     static_cast<int>(GetLastError()));
        return -1;
    }
    // The product's 32-bit wrapper ends the program it wraps when its event is set.
    const std::string name = "Local\\OktQuendel_Wrap" + std::to_string(procid_) + "Evt";
    if (HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, utfhelp::utf16_of(name).c_str())) {
        const BOOL set = SetEvent(ev);
        const DWORD e = GetLastError();
        const BOOL closed = CloseHandle(ev);
        if (!set || !closed) {
            user_message(output::ERROR, "<>qvspawn::kill() Signalling Wrapx86 failed %d %d", procid_, static_cast<int>(e));
            return -1;
        }
        return 0;
    }
    if (!TerminateProcess(process_, EXIT_PWXCANCEL)) {
        user_message(output::ERROR, "<5275>qvspawn::kill() TerminateProcess() failed %d %d", procid_,
                     static_cast<int>(GetLastError()));
        return -1;
    }
    return 0;
}

int32_t qvspawn::change_priority(int32_t priority) {
    if (process_ == nullptr || !SetPriorityClass(process_, priority_class(priority))) {
        platerror e;
        user_message(output::ERROR, "<5592>qvspawn::change_priority(%d) process %d received %s", priority, procid_,
                     e.text().c_str());
        return -1;
    }
    return 0;
}

int32_t qvspawn::run_and_wait(const ustring& exe, const arglist& args, fileref& out, fileref& err, envmap& env,
                              const ustring& domain, const ustring& user, const ustring& password,
                              int32_t envmode, uint32_t& timeout) {
    if (tracing())
        debug::log(debug::current(), "qvspawn::run_and_wait exepathname:%s args:%s", exe.c_str(), args.tostring().c_str());
    qvspawn sp(exe, args, ustring(), pipe_stdout | pipe_stderr);
    sp.set_credentials(domain, user, password);
    int32_t fds[3] = {-1, -1, -1};
    int32_t rc = sp.spawn(env, envmode, fds, prio_background);
    if (rc != 0) {
        platerror e(static_cast<DWORD>(rc));
        user_message(output::WARNING, "<6028>Failed to run '%s' %s", exe.c_str(), e.text().c_str());
        return 1;
    }
    std::unique_ptr<qvspawnpipe> readers[3];
    static const char* const names[3] = {"stdin", "stdout", "stderr"};
    for (int s = 0; s < 3; ++s)
        if (fds[s] >= 0) readers[s] = std::make_unique<qvspawnpipe>(fds[s], ustring(names[s]), s != 0);
    if (tracing()) debug::log(debug::current(), "qvspawn::run_and_wait calling wait");
    int32_t wait_error = 0;
    int32_t code = sp.wait(wait_error, timeout);
    if (tracing() || wait_error != 0 || code != 0)
        debug::log(debug::current(), "qvspawn::run_and_wait back from wait error_num:%d wait_error:%d", code, wait_error);
    if (wait_error == -2) {
        // The time-out bounds the call: end and reap the child, then let the readers take what
        // is already in the pipes and stop (a grandchild may still hold a write end).
        sp.kill();
        int32_t ignored = 0;
        sp.wait(ignored, 0);
        for (auto& r : readers)
            if (r) r->stop();
    }
    for (auto& r : readers)
        if (r) r->wait();
    if (readers[2] && readers[2]->output.size() != 0) err = readers[2]->output;
    if (readers[1] && readers[1]->output.size() > 0) out = readers[1]->output;
    for (auto& r : readers) r.reset();
    return wait_error == -2 ? -2 : code;
}

int32_t qvspawn::run_and_wait(const ustring& exe, const arglist& args, fileref& out, fileref& err, uint32_t& timeout) {
    envmap none;
    return run_and_wait(exe, args, out, err, none, ustring(), ustring(), ustring(), env_inherit, timeout);
}

int32_t qvspawn::run_and_wait(const ustring& exe, const arglist& args) {
    fileref out, err;
    uint32_t timeout = 0;
    return run_and_wait(exe, args, out, err, timeout);
}

int32_t qvspawn::run_and_wait_nopipes(const ustring& exe, const arglist& args, int32_t seconds, envmap& env,
                                      int32_t envmode) {
    if (tracing())
        debug::log(debug::current(), "qvspawn::run_and_wait_nopipes exepathname:%s args:%s", exe.c_str(),
                   args.tostring().c_str());
    qvspawn sp(exe, args, ustring(), 0);
    int32_t rc = sp.spawn(env, envmode, nullptr, prio_background);
    if (rc != 0) {
        platerror e(static_cast<DWORD>(rc));
        user_message(output::WARNING, "<6028>Failed to run '%s' %s", exe.c_str(), e.text().c_str());
        return 1;
    }
    int32_t wait_error = 0;
    const uint32_t ms = seconds > 0 ? static_cast<uint32_t>(seconds) * 1000u : 0u;
    int32_t result = sp.wait(wait_error, ms);
    if (tracing() || wait_error != 0 || result != 0)
        debug::log(debug::current(), "qvspawn::run_and_wait_nopipes back from wait error_num:%d wait_error:%d", result,
                   wait_error);
    if (wait_error == -2) {
        sp.kill();
        int32_t ignored = 0;
        sp.wait(ignored, 0);  // reaped: no zombie
    }
    return result;
}
