#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/hostdesc.h"
#include "host/winpath.h"
#include "platform/uclock.h"
#include "platform/winsync.h"

extern char** environ;

namespace hostproc {

namespace {

int sys_pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int sys_pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

bool has_separator(const std::string& s) { return s.find_first_of("/\\") != std::string::npos; }

bool is_regular(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_exe(const std::string& s) {
    if (s.size() < 4) return false;
    std::string tail = s.substr(s.size() - 4);
    for (char& ch : tail) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return tail == ".exe";
}

// The Linux form of a path: a Windows path on C: through the host's mapping, anything else as it is.
std::string linux_form(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return winpath::to_linux(ustring(path.c_str()));
    return path;
}

// The candidates of one name: itself, then without ".exe".
std::string first_existing(const std::string& path) {
    if (is_regular(path)) return path;
    if (ends_exe(path)) {
        std::string bare = path.substr(0, path.size() - 4);
        if (is_regular(bare)) return bare;
    }
    return std::string();
}

// Waits for the pidfd to become readable (the child ended) for at most ms real milliseconds.
void poll_pidfd(int pidfd, int ms) {
    struct pollfd p = {pidfd, POLLIN, 0};
    (void)poll(&p, 1, ms);  // an interrupted poll is simply one more round
}

// Reaps the child when it has ended; true when it is reaped.
bool try_reap(child& c, bool block) {
    if (c.reaped) return true;
    siginfo_t si;
    for (;;) {
        memset(&si, 0, sizeof si);
        int r = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(c.pidfd), &si,
                       WEXITED | (block ? 0 : WNOHANG));
        if (r == 0) break;
        if (errno == EINTR) continue;
        return false;
    }
    if (si.si_pid == 0) return false;  // still running
    c.reaped = true;
    if (si.si_code == CLD_EXITED)
        c.wait_status = (si.si_status & 0xff) << 8;
    else
        c.wait_status = si.si_status & 0x7f;  // ended by a signal
    return true;
}

}  // namespace

std::string resolve_image(const std::string& image) {
    if (image.empty()) return std::string();
    if (has_separator(image)) return first_existing(linux_form(image));
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = end > at ? dirs.substr(at, end - at) : std::string(".");
        candidate.push_back('/');
        candidate += image;
        std::string found = first_existing(candidate);
        if (!found.empty()) return found;
        at = end + 1;
    }
    return std::string();
}

DWORD start(const startinfo& si, child& out) {
    out = child();
    std::string file = resolve_image(si.image);
    if (file.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<char*> argv;
    std::vector<std::string> args = si.argv;
    if (args.empty()) args.push_back(file);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envcopy;
    std::vector<char*> envp;
    if (si.env != nullptr) {
        envcopy = *si.env;
        for (std::string& e : envcopy) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the target; a descriptor given as its own number must be
    // cleared explicitly, which dup2 onto itself does not do: dup it away first.
    for (int i = 0; i < 3; ++i)
        if (si.stdfd[i] >= 0 && si.stdfd[i] != i) posix_spawn_file_actions_adddup2(&fa, si.stdfd[i], i);
    int keep[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (si.stdfd[i] == i) {
            keep[i] = fcntl(i, F_DUPFD_CLOEXEC, 3);
            if (keep[i] >= 0) posix_spawn_file_actions_adddup2(&fa, keep[i], i);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::string dir = si.directory.empty() ? std::string() : linux_form(si.directory);
    if (!si.directory.empty()) {
        if (dir.empty()) {
            posix_spawn_file_actions_destroy(&fa);
            for (int k : keep)
                if (k >= 0) close(k);
            SetLastError(ERROR_DIRECTORY);
            return ERROR_DIRECTORY;
        }
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask whatever the parent set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, file.c_str(), &fa, &attr, argv.data(),
                         si.env != nullptr ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    for (int k : keep)
        if (k >= 0) close(k);
    if (rc != 0) return set_last_error_from_errno(rc);

    out.pid = pid;
    out.pidfd = sys_pidfd_open(pid);
    if (out.pidfd < 0) {
        // Cannot hold it: end it and reap it rather than leave an untracked child.
        int err = errno;
        ::kill(pid, SIGKILL);
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        out = child();
        return set_last_error_from_errno(err);
    }
    if (si.nice != 0) (void)set_nice(out, si.nice);
    return ERROR_SUCCESS;
}

DWORD wait(child& c, int64_t timeout_ms) {
    if (c.pidfd < 0 && !c.reaped) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (c.reaped) return WAIT_OBJECT_0;
    const int64_t deadline = timeout_ms < 0 ? -1 : uclock::now() + timeout_ms * uclock::ns_per_ms;
    for (;;) {
        if (try_reap(c, false)) return WAIT_OBJECT_0;
        if (deadline >= 0 && uclock::now() >= deadline) return WAIT_TIMEOUT;
        // Short real slices: the clock may be stepped or scaled by a test.
        int slice = 10;
        if (deadline >= 0 && uclock::current_mode() == uclock::mode::real) {
            int64_t left_ms = (deadline - uclock::now()) / uclock::ns_per_ms + 1;
            slice = static_cast<int>(std::clamp<int64_t>(left_ms, 1, 10));
        }
        if (deadline < 0 && uclock::current_mode() == uclock::mode::real) slice = -1;
        if (uclock::current_mode() == uclock::mode::autostep && deadline >= 0) {
            poll_pidfd(c.pidfd, 0);
            if (try_reap(c, false)) return WAIT_OBJECT_0;
            uclock::advance_to(deadline);
            continue;
        }
        poll_pidfd(c.pidfd, slice);
    }
}

BOOL terminate(child& c, uint32_t code) {
    if (c.reaped) return TRUE;  // already gone: nothing to end
    if (c.pidfd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (sys_pidfd_send_signal(c.pidfd, SIGKILL) != 0) {
        if (errno == ESRCH) return TRUE;  // ended on its own meanwhile
        set_last_error_from_errno(errno);
        return FALSE;
    }
    if (!c.terminated) {
        c.terminated = true;
        c.term_code = code;
    }
    return TRUE;
}

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The account entry of an environment text ("a=b\0c=d\0..."); found tells whether there was one.
std::string account_entry(const std::string& env, bool& found) {
    const std::string key = std::string(account_variable) + "=";
    found = false;
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, key.size(), key) == 0) {
            found = true;
            return env.substr(at + key.size(), end - at - key.size());
        }
        at = end + 1;
    }
    return std::string();
}

}  // namespace

std::string account_of(pid_t pid) {
    if (pid == getpid()) {
        const char* v = getenv(account_variable);
        return v != nullptr && *v != 0 ? std::string(v) : host::current()->process_account;
    }
    const int fd = open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string env;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::string();
        }
        if (n == 0) break;
        env.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    bool found = false;
    std::string a = account_entry(env, found);
    return found && !a.empty() ? a : host::current()->process_account;
}

pid_t find_account_process(const std::string& name) {
    const std::string want = lower(name);
    DIR* d = opendir("/proc");
    if (d == nullptr) return -1;
    pid_t found = -1;
    const uid_t me = getuid();
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != 0 || pid <= 0 || pid == getpid()) continue;
        struct stat st;
        if (stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0 || st.st_uid != me) continue;
        std::string a = lower(account_of(static_cast<pid_t>(pid)));
        if (a.empty()) continue;
        const size_t cut = a.rfind('\\');
        const std::string bare = cut == std::string::npos ? a : a.substr(cut + 1);
        if (a == want || (want.find('\\') == std::string::npos && bare == want)) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(d);
    return found;
}

BOOL set_nice(const child& c, int nice) {
    if (c.pid <= 0 || c.reaped) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(c.pid), nice) != 0) {
        set_last_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

void release(child& c) {
    if (c.pidfd >= 0) {
        if (try_reap(c, false)) {
            close(c.pidfd);
        } else {
            int fd = c.pidfd;
            std::thread([fd] {
                child late;
                late.pidfd = fd;
                while (!try_reap(late, true) && errno == EINTR) {
                }
                close(fd);
            }).detach();
        }
    }
    c = child();
}

}  // namespace hostproc
