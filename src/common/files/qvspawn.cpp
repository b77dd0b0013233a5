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
#include "host/process.h"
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

// Nice values standing for the priority classes (below normal, normal, above normal).
int nice_of(int32_t priority) {
    switch (priority) {
    case qvspawn::prio_background: return 5;
    case qvspawn::prio_high: return -5;
    default: return 0;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

qvspawn::qvspawn(const ustring& executable, const arglist& args, const ustring& directory, uint32_t options)
    : executable_(executable), args_(args), directory_(directory), options_(options), child_(new hostproc::child) {
    if (tracing())
        debug::log(debug::current(), "qvspawn::qvspawn 2 executable_path:%s execution_directory:%s",
                   executable_.c_str(), directory_.c_str());
}

qvspawn::~qvspawn() {
    hostproc::release(*child_);
    delete child_;
}

int32_t qvspawn::procid() const { return child_->pid; }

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
    if (started_) {
        debug::log(debug::current(), "qvspawn::spawn proc_id %d already running", child_->pid);
        return 0;
    }
    hostproc::startinfo si;
    ustring display;
    build_argv(si.argv, display);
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
        for (int s = 0; s < 3; ++s) {
            const uint32_t pbit = 1u << s, fbit = 0x10u << s;
            if ((options_ & pbit) != 0)
                si.stdfd[s] = s == 0 ? pipes[s][0] : pipes[s][1];
            else if ((options_ & fbit) != 0 && fds[s] >= 0)
                si.stdfd[s] = fds[s];
        }
    }
    std::vector<std::string> block = env_block(env, envmode);
    if (envmode != env_inherit) si.env = &block;
    si.image = find_executable().to_std_string();
    si.directory = directory_.to_std_string();
    si.nice = nice_of(priority);
    debug::log(debug::current(), "qvspawn calling CreateProcess(\"%s\") with '%s' in '%s'", si.image.c_str(),
               display.c_str(), directory_.c_str());

    DWORD rc;
    if (!user_.empty() && !domain_.empty() && !password_.empty()) {
        // Logons under another account come with the host's accounts; until then it is refused.
        rc = ERROR_NOT_SUPPORTED;
        SetLastError(rc);
    } else {
        rc = hostproc::start(si, *child_);
    }
    if (rc == ERROR_SUCCESS) {
        started_ = true;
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
    if (tracing()) debug::log(debug::current(), "qvspawn::wait(%lu) for procid %d\n", static_cast<unsigned long>(ms), child_->pid);
    if (!started_) return -1;
    DWORD r = hostproc::wait(*child_, ms == 0 ? -1 : static_cast<int64_t>(ms));
    if (r == WAIT_TIMEOUT) {
        error = -2;
        return -1;
    }
    if (r != WAIT_OBJECT_0) {
        error = static_cast<int32_t>(GetLastError());
        user_message(output::ERROR, "<5335>qvspawn::wait() attempt to wait returned %d", static_cast<int>(r));
        return -1;
    }
    const int st = child_->wait_status;
    if (child_->terminated && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) return static_cast<int32_t>(child_->term_code);
    return static_cast<int32_t>(exitcode_from_wait_status(st));
}

int32_t qvspawn::kill() {
    if (!started_ || !hostproc::terminate(*child_, EXIT_PWXCANCEL)) {
        user_message(output::ERROR, "<5275>qvspawn::kill() TerminateProcess() failed %d %d", child_->pid,
                     static_cast<int>(GetLastError()));
        return -1;
    }
    return 0;
}

int32_t qvspawn::change_priority(int32_t priority) {
    if (!started_ || !hostproc::set_nice(*child_, nice_of(priority))) {
        platerror e;
        user_message(output::ERROR, "<5592>qvspawn::change_priority(%d) process %d received %s", priority, child_->pid,
                     e.text());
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
        user_message(output::WARNING, "<6028>Failed to run '%s' %s", exe.c_str(), e.text());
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
        user_message(output::WARNING, "<6028>Failed to run '%s' %s", exe.c_str(), e.text());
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
