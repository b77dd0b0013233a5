#include "net/certlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "diag/debug.h"
#include "flags/runstage.h"
#include "net/certfiles.h"
#include "net/sslcontext.h"
#include "util/ustrerror.h"

namespace {

ustring errtext(int e) {
    ustring t;
    safe_strerror(t, e);
    return t;
}

// Always false: the pause between two looks at a lock held elsewhere.
bool sleep_a_little() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
}

ustring certdir() {
    ustring d = sslcontext::getpemdir();
    return d.empty() ? ustring(".") : d;
}

}  // namespace

bool certlock::create_certlock_dir(const ustring& dir) {
    ustring tmp = dir.path_concat(".tmp");
    std::string l = certfiles::local_path(tmp);
    errno = 0;
    if (!l.empty() && ::mkdir(l.c_str(), certfiles::folder_mode) == 0) {
        // Exactly 0700 whatever the umask.
        if (::chmod(l.c_str(), certfiles::folder_mode) != 0) {
            debug::log(debug::current(), "certlock::create_certlock_dir unable to chmod '%s' %s", tmp.c_str(),
                       errtext(errno).c_str());
            return false;
        }
        return true;
    }
    if (!l.empty() && errno == EEXIST) return true;
    debug::log(debug::current(), "certlock::create_certlock_dir failed to create lock directory %s",
               errtext(l.empty() ? ENOENT : errno).c_str());
    return false;
}

certlock::certlock() {
    ustring dir = certdir();
    ustring tmp = dir.path_concat(".tmp");
    path_ = tmp.path_concat(".certlock");
    if (!create_certlock_dir(dir)) return;

    std::string ltmp = certfiles::local_path(tmp);
    fd_ = ::open(ltmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        debug::log(debug::current(), "certlock::certlock ctor failed to acquire SSL cert lock: %s",
                   errtext(errno).c_str());
        return;
    }
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            debug::log(debug::current(), "certlock::certlock ctor failed to acquire SSL cert lock: %s",
                       errtext(errno).c_str());
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Another holder, often another process: its release is no event we can wait on, so look
        // again after a few milliseconds of real time (not of the process clock, which a test may
        // hold still while other processes hold the lock) until it lets go or the run is cancelled.
        if (RunStage::cancelled() || sleep_a_little() || RunStage::cancelled()) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }

    std::string lmark = certfiles::local_path(path_);
    bool made = ::mkdir(lmark.c_str(), certfiles::folder_mode) == 0;
    if (!made && errno == EEXIST) {
        // The flock is ours, so whoever made this marker is gone.
        debug::log(debug::current(), "certlock::certlock removing the lock '%s' left by an ended process",
                   path_.c_str());
        made = ::rmdir(lmark.c_str()) == 0 && ::mkdir(lmark.c_str(), certfiles::folder_mode) == 0;
    }
    if (!made) {
        debug::log(debug::current(), "certlock::certlock ctor failed to acquire SSL cert lock: %s",
                   errtext(errno).c_str());
        ::close(fd_);
        fd_ = -1;
        return;
    }
    held_ = true;
}

certlock::~certlock() {
    if (held_) {
        std::string lmark = certfiles::local_path(path_);
        if (::rmdir(lmark.c_str()) != 0)
            debug::log(debug::current(), "certlock::~certlock dtor failed to remove SSL cert lock: %s",
                       errtext(errno).c_str());
    }
    // Closing the descriptor ends the flock, after the marker is gone.
    if (fd_ >= 0) ::close(fd_);
}
