#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "host/hostfs.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

DWORD fail(DWORD code) {
    SetLastError(code);
    return code;
}

// The descriptor of the root folder and the Linux path of `path` relative to it ("." for the root).
DWORD split(const ustring& root, const ustring& path, int& root_fd, std::string& rel) {
    root_fd = -1;
    std::string r, p;
    if (DWORD e = host::full_path(root.c_str(), r)) return fail(e);
    if (DWORD e = host::full_path(path.c_str(), p)) return fail(e);
    while (r.size() > 1 && r.back() == '\\') r.pop_back();
    while (p.size() > 1 && p.back() == '\\') p.pop_back();
    const std::string lr = lower(r), lp = lower(p);
    std::string below;
    if (lp == lr) {
        below.clear();
    } else if (lp.size() > lr.size() && lp.compare(0, lr.size(), lr) == 0 && p[lr.size()] == '\\') {
        below = p.substr(lr.size() + 1);
    } else {
        return fail(ERROR_CANT_ACCESS_FILE);
    }
    rel.clear();
    size_t at = 0;
    while (at < below.size()) {
        size_t sep = below.find('\\', at);
        if (sep == std::string::npos) sep = below.size();
        std::string name;
        if (DWORD e = host::linux_name(below.substr(at, sep - at), name)) return fail(e);
        if (name.empty() || name == "." || name == "..") return fail(ERROR_INVALID_NAME);
        if (!rel.empty()) rel += '/';
        rel += name;
        at = sep + 1;
    }
    if (rel.empty()) rel.push_back('.');
    host::resolved res;
    if (DWORD e = host::resolve(r, host::follow_last, res)) return fail(e);
    if (!res.exists || !S_ISDIR(res.st.st_mode)) return fail(ERROR_PATH_NOT_FOUND);
    root_fd = res.parent_fd >= 0 ? ::openat(res.parent_fd, res.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                                 : ::fcntl(res.root_fd, F_DUPFD_CLOEXEC, 0);
    if (root_fd < 0) return set_last_error_from_errno(errno);
    return 0;
}

int openat2_beneath(int dirfd, const std::string& rel, int flags, unsigned mode) {
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return int(fd);
    }
}

DWORD code_of(int err) {
    // EXDEV: the walk would leave the root; ELOOP: a link where none may be followed.
    if (err == EXDEV || err == ELOOP) return fail(ERROR_CANT_ACCESS_FILE);
    return set_last_error_from_errno(err);
}

}  // namespace

namespace platform {

int open_beneath(const ustring& root, const ustring& path, int flags, unsigned mode) {
    int root_fd = -1;
    std::string rel;
    if (split(root, path, root_fd, rel) != 0) return -1;
    const int fd = openat2_beneath(root_fd, rel, flags, mode);
    const int err = errno;
    ::close(root_fd);
    if (fd < 0) code_of(err);
    return fd;
}

bool mkdir_beneath(const ustring& root, const ustring& path) {
    int root_fd = -1;
    std::string rel;
    if (split(root, path, root_fd, rel) != 0) return false;
    if (rel == ".") {
        ::close(root_fd);
        fail(ERROR_ALREADY_EXISTS);
        return false;
    }
    const size_t slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const int dir = openat2_beneath(root_fd, parent, O_PATH | O_DIRECTORY, 0);
    int err = errno;
    ::close(root_fd);
    if (dir < 0) {
        code_of(err);
        return false;
    }
    const int rc = ::mkdirat(dir, name.c_str(), 0777);
    err = errno;
    ::close(dir);
    if (rc != 0) {
        if (err == EEXIST)
            fail(ERROR_ALREADY_EXISTS);
        else
            code_of(err);
        return false;
    }
    return true;
}

bool resolves_beneath(const ustring& root, const ustring& path) {
    int root_fd = -1;
    std::string rel;
    if (split(root, path, root_fd, rel) != 0) return false;
    int fd = openat2_beneath(root_fd, rel, O_PATH, 0);
    int err = errno;
    if (fd < 0 && err == ENOENT) {
        // A missing last element: its folder must resolve beneath.
        const size_t slash = rel.rfind('/');
        fd = openat2_beneath(root_fd, slash == std::string::npos ? "." : rel.substr(0, slash), O_PATH | O_DIRECTORY, 0);
        err = errno;
    }
    ::close(root_fd);
    if (fd < 0) {
        code_of(err);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace platform
