#include "host/statefile.h"

#include "platform/wintypes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace host {
namespace {

// Splits a state name into its elements; false for an empty, absolute or climbing name.
bool split_name(const std::string& name, std::vector<std::string>& parts) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string el = name.substr(start, end - start);
        if (el.empty() || el == "." || el == "..") return false;
        parts.push_back(el);
        start = end + 1;
    }
    return !parts.empty();
}

// state/ and the folders of the name; returns the folder holding the file.
bool make_folders(const std::string& folder, const std::vector<std::string>& parts, std::string& dir) {
    dir = folder + "/state";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        dir += "/" + parts[i];
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool read_all(int fd, std::string& text) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

struct fd_holder {
    int fd = -1;
    ~fd_holder() {
        if (fd >= 0) close(fd);
    }
};

std::atomic<unsigned> g_temp_counter{0};

}  // namespace

bool read_state(const std::string& folder, const std::string& name, std::string& text) {
    text.clear();
    std::vector<std::string> parts;
    if (!split_name(name, parts)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    fd_holder f;
    f.fd = open((folder + "/state/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0 || !read_all(f.fd, text)) {
        set_last_error_from_errno(errno);
        text.clear();
        return false;
    }
    return true;
}

bool update_state(const std::string& folder, const std::string& name, const std::function<bool(std::string&)>& change) {
    std::vector<std::string> parts;
    if (!split_name(name, parts)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::string dir;
    if (!make_folders(folder, parts, dir)) {
        set_last_error_from_errno(errno);
        return false;
    }
    const std::string path = dir + "/" + parts.back();
    fd_holder lock;
    lock.fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock.fd < 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    while (flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            set_last_error_from_errno(errno);
            return false;
        }
    }
    // The lock is released when lock.fd closes.
    std::string text;
    {
        fd_holder cur;
        cur.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (cur.fd < 0 && errno != ENOENT) {
            set_last_error_from_errno(errno);
            return false;
        }
        if (cur.fd >= 0 && !read_all(cur.fd, text)) {
            set_last_error_from_errno(errno);
            return false;
        }
    }
    if (!change(text)) return true;
    const std::string temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(g_temp_counter.fetch_add(1));
    fd_holder out;
    out.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out.fd < 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    if (!write_all(out.fd, text) || fsync(out.fd) != 0) {
        int e = errno;
        unlink(temp.c_str());
        set_last_error_from_errno(e);
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temp.c_str());
        set_last_error_from_errno(e);
        return false;
    }
    return true;
}

}  // namespace host
