#include "net/certfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "host/winpath.h"

namespace certfiles {

std::string local_path(const ustring& path) {
    if (path.empty()) return std::string();
    std::string l = winpath::to_linux(path);
    if (!l.empty()) return l;
    // Not an absolute Windows path: relative to the working directory.
    const char* s = path.c_str();
    if (s[0] == '\\' || s[0] == '/' || (path.bytelength() > 1 && s[1] == ':')) return std::string();
    std::string rel(s);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

bool exists(const ustring& path) {
    std::string l = local_path(path);
    struct stat st;
    return !l.empty() && ::stat(l.c_str(), &st) == 0;
}

static bool read_local(const std::string& l, std::string& bytes) {
    bytes.clear();
    if (l.empty()) {
        errno = ENOENT;
        return false;
    }
    int fd = ::open(l.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool read(const ustring& path, std::string& bytes) { return read_local(local_path(path), bytes); }

static bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write(const ustring& path, const std::string& bytes, mode_t mode, bool append) {
    std::string l = local_path(path);
    if (l.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string content;
    if (append && !read_local(l, content) && errno != ENOENT) return false;
    content += bytes;

    static std::atomic<unsigned> serial{0};
    std::string tmp = l + ".new" + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.c_str(), l.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = e;
    }
    return ok;
}

bool remove(const ustring& path) {
    std::string l = local_path(path);
    if (l.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::unlink(l.c_str()) == 0;
}

}  // namespace certfiles
