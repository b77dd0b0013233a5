#include "host/pipes.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "host/hostdesc.h"
#include "host/kobject.h"
#include "platform/uclock.h"
#include "platform/winsync.h"

namespace {

std::mutex folder_lock;
std::string folder_override;

// The server end of one pipe.
class pipe_object : public platform::kobject {
public:
    ~pipe_object() override {
        if (listen_fd >= 0) ::close(listen_fd);
        if (conn_fd >= 0 && conn_fd != crt_fd) ::close(conn_fd);
        if (!path.empty()) ::unlink(path.c_str());
    }

    DWORD access = 0;
    std::string path;
    int listen_fd = -1;
    int conn_fd = -1;  // the accepted socket; equals crt_fd once a descriptor was handed out
    int crt_fd = -1;   // the descriptor handed out (the caller owns it)
};

pipe_object* pipe_of(const platform::kref& r) { return dynamic_cast<pipe_object*>(r.get()); }

sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// Whether a socket file is served now (a stale one left by an ended process refuses).
bool served(const std::string& path) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;
    sockaddr_un a = address(path);
    bool up = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(probe);
    return up;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Makes the accepted socket the descriptor handed out (same number), so whoever holds the
// descriptor reads and writes the client's stream.
void join_descriptor(pipe_object* p) {
    if (p->crt_fd < 0 || p->conn_fd < 0 || p->conn_fd == p->crt_fd) return;
    if (::dup3(p->conn_fd, p->crt_fd, O_CLOEXEC) >= 0) {
        ::close(p->conn_fd);
        p->conn_fd = p->crt_fd;
    }
}

}  // namespace

namespace hostpipes {

std::string folder() {
    std::string dir;
    {
        std::lock_guard g(folder_lock);
        dir = folder_override;
    }
    if (dir.empty()) {
        // The simulated host's state folder when there is one (the same host every process of a
        // test shares), else a private folder of this user.
        const auto desc = host::current();
        const std::string hostdir = desc ? desc->folder : std::string();
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!hostdir.empty()) {
            std::string state = hostdir + "/state";
            ::mkdir(state.c_str(), 0700);
            dir = state + "/pipe";
        } else if (runtime != nullptr && *runtime != '\0') {
            dir = std::string(runtime) + "/qv-pipe";
        } else {
            dir = "/tmp/qv-pipe-" + std::to_string(::getuid());
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    // A folder someone else made, or one open to others, is not used.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return std::string();
    return dir;
}

void set_folder(const std::string& linux_dir) {
    std::lock_guard g(folder_lock);
    folder_override = linux_dir;
}

std::string socket_path(const ustring& pipe_path) {
    std::string p = pipe_path.to_backslashes(false).c_str();
    static constexpr std::string_view prefix = "\\\\.\\pipe\\";
    if (p.size() <= prefix.size() || strncasecmp(p.c_str(), prefix.data(), prefix.size()) != 0)
        return std::string();
    std::string name = p.substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos)
        return std::string();
    std::string dir = folder();
    if (dir.empty()) return std::string();
    std::string full = dir + "/" + name;
    if (full.size() >= sizeof(sockaddr_un{}.sun_path)) return std::string();
    return full;
}

}  // namespace hostpipes

HANDLE CreateNamedPipeW(const char16_t* name, DWORD open_mode, DWORD, DWORD, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES) {
    DWORD access = open_mode & PIPE_ACCESS_DUPLEX;
    if (access == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = name ? hostpipes::socket_path(ustring(65001, name)) : std::string();
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_last_error_from_errno(errno);
        return INVALID_HANDLE_VALUE;
    }
    sockaddr_un a = address(path);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno == EADDRINUSE) {
        if (served(path)) {
            ::close(fd);
            SetLastError(ERROR_PIPE_BUSY);
            return INVALID_HANDLE_VALUE;
        }
        ::unlink(path.c_str());
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The folder admits only this user, so nobody reaches the file before its mode is set.
    if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 1) != 0) {
        int err = errno;
        if (rc == 0) ::unlink(path.c_str());
        ::close(fd);
        set_last_error_from_errno(err);
        return INVALID_HANDLE_VALUE;
    }
    auto* p = new pipe_object;
    p->access = access;
    p->path = path;
    p->listen_fd = fd;
    return platform::handle_open(p);
}

BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped) {
    platform::kref r = platform::handle_lookup(pipe);
    pipe_object* p = pipe_of(r);
    if (p == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);
    if (p->conn_fd >= 0) return fail(ERROR_PIPE_CONNECTED);
    int c;
    do {
        c = ::accept4(p->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0) {
        set_last_error_from_errno(errno);
        return FALSE;
    }
    if (p->access == PIPE_ACCESS_INBOUND) ::shutdown(c, SHUT_WR);
    if (p->access == PIPE_ACCESS_OUTBOUND) ::shutdown(c, SHUT_RD);
    p->conn_fd = c;
    join_descriptor(p);
    return TRUE;
}

BOOL hostpipes::flush_pipe(HANDLE pipe) {
    platform::kref r = platform::handle_lookup(pipe);
    pipe_object* p = pipe_of(r);
    if (p == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (p->conn_fd < 0) return fail(ERROR_PIPE_NOT_CONNECTED);
    for (;;) {
        int unread = 0;
        if (::ioctl(p->conn_fd, SIOCOUTQ, &unread) != 0) {
            set_last_error_from_errno(errno);
            return FALSE;
        }
        if (unread == 0) return TRUE;
        uclock::sleep_ms(1);
    }
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    platform::kref r = platform::handle_lookup(pipe);
    pipe_object* p = pipe_of(r);
    if (p == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (p->conn_fd < 0) return fail(ERROR_PIPE_NOT_CONNECTED);
    ::shutdown(p->conn_fd, SHUT_RDWR);
    if (p->conn_fd != p->crt_fd) ::close(p->conn_fd);
    p->conn_fd = -1;
    return TRUE;
}

int _open_osfhandle(intptr_t handle, int) {
    platform::kref r = platform::handle_lookup(reinterpret_cast<HANDLE>(handle));
    pipe_object* p = pipe_of(r);
    if (p == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (p->crt_fd < 0) {
        // Until a client comes the descriptor stands on an empty placeholder.
        p->crt_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        join_descriptor(p);
    }
    return p->crt_fd;
}
