#include "platform/winprocess.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "host/faults.h"
#include "host/hostdesc.h"
#include "host/kobject.h"
#include "host/process.h"
#include "platform/winsync.h"
#include "strings/utfhelp.h"
#include "util/exitcodes.h"

extern char** environ;

namespace platform {
namespace {

const HANDLE current_process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

class process_object final : public kobject {
public:
    process_object(pid_t pid, int pidfd, bool child, std::string account)
        : pid_(pid), pidfd_(pidfd), child_(child), account_(std::move(account)) {}
    ~process_object() override {
        if (pidfd_ >= 0) close(pidfd_);
    }
    bool waitable() const override { return true; }
    bool is_signalled() const override { return ended_; }

    // The end seen by the watcher, with the child's status word.
    void mark_ended(int status) {
        change_state([&] {
            ended_ = true;
            status_ = status;
        });
    }
    // Under the dispatcher lock.
    bool ended_locked() const { return ended_; }
    int status_locked() const { return status_; }

    const pid_t pid_;
    const int pidfd_;
    const bool child_;
    const std::string account_;
    bool terminated_ = false;  // under the dispatcher lock
    uint32_t term_code_ = 0;

private:
    bool ended_ = false;
    int status_ = 0;
};

class token_object final : public kobject {
public:
    explicit token_object(std::string account) : account_(std::move(account)) {}
    const std::string account_;
};

// Children still running, by id, each holding one reference: OpenProcess of such an id shares
// the object, so only one party ever reaps a child.
std::mutex& table_lock() {
    static std::mutex m;
    return m;
}
std::map<pid_t, process_object*>& children() {
    static auto* m = new std::map<pid_t, process_object*>;
    return *m;
}

template <class T>
kref lookup(HANDLE h, T*& out) {
    kref r = handle_lookup(h);
    out = r && typeid(*r.get()) == typeid(T) ? static_cast<T*>(r.get()) : nullptr;
    if (out == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return r;
}

// Waits for the end of the process on a thread of its own and reaps it at once (a child). False
// when no thread could be started (nothing is watched then).
bool watch(process_object* p) {
    p->addref();
    auto body = [p] {
        int status = 0;
        if (p->child_) {
            siginfo_t si;
            for (;;) {
                memset(&si, 0, sizeof si);
                if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p->pidfd_), &si, WEXITED) == 0) break;
                if (errno != EINTR) break;
            }
            status = si.si_code == CLD_EXITED ? (si.si_status & 0xff) << 8 : si.si_status & 0x7f;
        } else {
            struct pollfd pf = {p->pidfd_, POLLIN, 0};
            while (poll(&pf, 1, -1) < 0 && errno == EINTR) {
            }
        }
        p->mark_ended(status);
        if (p->child_) {
            std::lock_guard<std::mutex> g(table_lock());
            auto it = children().find(p->pid_);
            if (it != children().end() && it->second == p) {
                children().erase(it);
                p->release();  // the table's reference
            }
        }
        p->release();
    };
    try {
        std::thread(body).detach();
    } catch (const std::system_error&) {
        p->release();
        return false;
    }
    return true;
}

int nice_of(DWORD flags) {
    if (flags & IDLE_PRIORITY_CLASS) return 19;
    if (flags & BELOW_NORMAL_PRIORITY_CLASS) return 5;
    if (flags & ABOVE_NORMAL_PRIORITY_CLASS) return -5;
    if (flags & HIGH_PRIORITY_CLASS) return -10;
    if (flags & REALTIME_PRIORITY_CLASS) return -15;
    return 0;
}

std::string text(LPCWSTR w) { return w != nullptr ? utfhelp::utf8_of(w) : std::string(); }

// The "name=value" entries of a UTF-16 block, or of our own environment when there is none; the
// account entry replaced by `account` when one is given.
bool environment_of(const char16_t* block, const std::string& account, std::vector<std::string>& out) {
    out.clear();
    if (block != nullptr) {
        for (const char16_t* p = block; *p != 0;) {
            std::u16string one(p);
            out.push_back(utfhelp::utf8_of(one.c_str()));
            p += one.size() + 1;
        }
    } else if (!account.empty()) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    } else {
        return false;  // the parent's environment as it is
    }
    if (!account.empty()) {
        const std::string key = std::string(hostproc::account_variable) + "=";
        std::erase_if(out, [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
        out.push_back(key + account);
    }
    return true;
}

BOOL start(const std::string& account, LPCWSTR application, const command_args& args, DWORD flags,
           const char16_t* environment, LPCWSTR directory, const STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    if (application == nullptr || pi == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (uint32_t f = host::take_fault("CreateProcess")) {
        SetLastError(f);
        return FALSE;
    }
    hostproc::startinfo st;
    st.image = text(application);
    for (const std::u16string& a : args) st.argv.push_back(utfhelp::utf8_of(a.c_str()));
    std::vector<std::string> env;
    if (environment_of(environment, account, env)) st.env = &env;
    st.directory = text(directory);
    if (si != nullptr && (si->dwFlags & STARTF_USESTDHANDLES) != 0)
        for (int i = 0; i < 3; ++i) st.stdfd[i] = si->std_fd[i];
    st.nice = nice_of(flags);
    hostproc::child c;
    DWORD rc = hostproc::start(st, c);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    auto* p = new process_object(c.pid, c.pidfd, true, account.empty() ? hostproc::account_of(getpid()) : account);
    {
        std::lock_guard<std::mutex> g(table_lock());
        p->addref();
        process_object*& slot = children()[c.pid];
        // An entry left under this id belongs to a child reaped a moment ago whose watcher has
        // not taken it out yet (the id was reused at once): its reference goes now.
        if (slot != nullptr) slot->release();
        slot = p;
    }
    if (!watch(p)) {
        // Nothing could see it end: end and reap it now rather than leave it unwatched.
        syscall(SYS_pidfd_send_signal, c.pidfd, SIGKILL, nullptr, 0);
        siginfo_t si;
        while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(c.pidfd), &si, WEXITED) != 0 && errno == EINTR) {
        }
        {
            std::lock_guard<std::mutex> g(table_lock());
            auto it = children().find(c.pid);
            if (it != children().end() && it->second == p) {
                children().erase(it);
                p->release();
            }
        }
        p->release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    pi->hProcess = handle_open(p);
    pi->hThread = nullptr;
    pi->dwProcessId = static_cast<DWORD>(c.pid);
    pi->dwThreadId = 0;
    return TRUE;
}

// The account of a user and domain text: "DOMAIN\name".
std::string account_text(const host::account& a) { return a.domain + "\\" + a.name; }

// Checks a logon against the host's accounts: the account text, or "" with the last error set.
std::string logon(LPCWSTR user, LPCWSTR domain, LPCWSTR password) {
    if (uint32_t f = host::take_fault("LogonUser")) {
        SetLastError(f);
        return std::string();
    }
    std::shared_ptr<const host::description> d = host::current();
    const host::account* a = d->find_account(text(user), text(domain));
    if (a == nullptr || !a->has_password || a->password != text(password)) {
        SetLastError(ERROR_LOGON_FAILURE);
        return std::string();
    }
    return account_text(*a);
}

}  // namespace

std::string token_account(HANDLE token) {
    token_object* t = nullptr;
    kref r = lookup(token, t);
    return t != nullptr ? t->account_ : std::string();
}

}  // namespace platform

using platform::kref;
using platform::process_object;
using platform::token_object;

BOOL CreateProcessW(LPCWSTR application, const command_args& args, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, const char16_t* environment, LPCWSTR directory, const STARTUPINFOW* si,
                    PROCESS_INFORMATION* pi) {
    return platform::start(std::string(), application, args, flags, environment, directory, si, pi);
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application, const command_args& args, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, const char16_t* environment, LPCWSTR directory,
                          const STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    std::string account = platform::token_account(token);
    if (account.empty()) return FALSE;  // not a token: ERROR_INVALID_HANDLE
    return platform::start(account, application, args, flags, environment, directory, si, pi);
}

BOOL CreateProcessWithLogonW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD, LPCWSTR application,
                             const command_args& args, DWORD flags, const char16_t* environment, LPCWSTR directory,
                             const STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    std::string account = platform::logon(user, domain, password);
    if (account.empty()) return FALSE;
    return platform::start(account, application, args, flags, environment, directory, si, pi);
}

HANDLE GetCurrentProcess() { return platform::current_process; }

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
    if (uint32_t f = host::take_fault("OpenProcess")) {
        SetLastError(f);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> g(platform::table_lock());
        auto it = platform::children().find(static_cast<pid_t>(pid));
        if (it != platform::children().end()) {
            it->second->addref();
            return platform::handle_open(it->second);
        }
    }
    if (pid == 0 || static_cast<pid_t>(pid) == getpid()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : set_last_error_from_errno(errno));
        return nullptr;
    }
    std::string account = hostproc::account_of(static_cast<pid_t>(pid));
    auto* p = new process_object(static_cast<pid_t>(pid), fd, false, account);
    if (!platform::watch(p)) {
        p->release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return platform::handle_open(p);
}

DWORD GetProcessId(HANDLE process) {
    if (process == platform::current_process) return static_cast<DWORD>(getpid());
    process_object* p = nullptr;
    kref r = platform::lookup(process, p);
    return p != nullptr ? static_cast<DWORD>(p->pid_) : 0;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* code) {
    process_object* p = nullptr;
    kref r = platform::lookup(process, p);
    if (p == nullptr || code == nullptr) {
        if (code == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(platform::kobject::dispatcher());
    if (!p->ended_locked()) {
        *code = STILL_ACTIVE;
        return TRUE;
    }
    if (!p->child_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const int st = p->status_locked();
    if (p->terminated_ && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)
        *code = p->term_code_;
    else
        *code = exitcode_from_wait_status(st);
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT code) {
    if (process == platform::current_process) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    process_object* p = nullptr;
    kref r = platform::lookup(process, p);
    if (p == nullptr) return FALSE;
    if (uint32_t f = host::take_fault("TerminateProcess")) {
        SetLastError(f);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(platform::kobject::dispatcher());
        if (p->ended_locked()) return TRUE;
        if (!p->terminated_) {
            p->terminated_ = true;
            p->term_code_ = code;
        }
    }
    if (syscall(SYS_pidfd_send_signal, p->pidfd_, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
        set_last_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL SetPriorityClass(HANDLE process, DWORD priority_class) {
    const pid_t pid = process == platform::current_process ? getpid() : static_cast<pid_t>(GetProcessId(process));
    if (pid <= 0) return FALSE;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), platform::nice_of(priority_class)) != 0) {
        set_last_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD, DWORD, HANDLE* token) {
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    std::string account = platform::logon(user, domain, password);
    if (account.empty()) return FALSE;
    *token = platform::handle_open(new token_object(account));
    return TRUE;
}

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    std::string account;
    if (process == platform::current_process) {
        account = hostproc::account_of(getpid());
    } else {
        process_object* p = nullptr;
        kref r = platform::lookup(process, p);
        if (p == nullptr) return FALSE;
        account = p->account_;
    }
    if (account.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *token = platform::handle_open(new token_object(account));
    return TRUE;
}

BOOL DuplicateTokenEx(HANDLE token, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                      HANDLE* out) {
    if (out == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = nullptr;
    std::string account = platform::token_account(token);
    if (account.empty()) return FALSE;
    *out = platform::handle_open(new token_object(account));
    return TRUE;
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    SetLastError(name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return nullptr;
}

int32_t find_proc(const std::string& user) {
    // Our own children first, by the account they were started with: a child that has only just
    // started may not show its environment in /proc yet.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string want = lower(user);
    {
        std::lock_guard<std::mutex> g(platform::table_lock());
        for (const auto& [pid, p] : platform::children()) {
            const std::string a = lower(p->account_);
            const size_t cut = a.rfind('\\');
            if (a == want || (want.find('\\') == std::string::npos && cut != std::string::npos && a.substr(cut + 1) == want))
                return static_cast<int32_t>(pid);
        }
    }
    return static_cast<int32_t>(hostproc::find_account_process(user));
}
