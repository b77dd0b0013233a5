#include "files/qvspawnpipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "files/filemem.h"

namespace {

constexpr uint32_t detail_trace_bit = 0x20000;  // xflag[2]: line-by-line trace of the readers
constexpr size_t max_line = 4095;

bool detail_trace() { return (xflag[2] & detail_trace_bit) != 0; }

}  // namespace

qvspawnpipe::qvspawnpipe(int32_t descriptor, const ustring& name, bool add_newline)
    : threadbase(name.empty() ? ustring("qvspawnpipe") : name),
      descriptor_(descriptor),
      name_(name),
      add_newline_(add_newline) {
    debug::log(debug::current(), "qvspawn::qvspawn(%d, %s) %p", descriptor, name.c_str(),
               static_cast<void*>(nullptr));
    if (descriptor_ < 0) return;
    if (pipe2(stopfd_, O_CLOEXEC | O_NONBLOCK) != 0) stopfd_[0] = stopfd_[1] = -1;
    start();
    started_ = true;
}

qvspawnpipe::~qvspawnpipe() {
    debug::log(debug::current(), "called qvspawnpipe::~qvspawnpipe");
    wait();
    debug::log(debug::current(), "qvspawnpipe::~qvspawnpipe done with qvspawnpipe::wait %s", name_.c_str());
    if (descriptor_ >= 0) close(descriptor_);
    for (int fd : stopfd_)
        if (fd >= 0) close(fd);
}

void qvspawnpipe::wait() {
    if (!started_ || joined_) return;
    threadbase::wait();
    joined_ = true;
}

void qvspawnpipe::stop() {
    if (stopfd_[1] >= 0) {
        char b = 1;
        while (write(stopfd_[1], &b, 1) < 0 && errno == EINTR) {
        }
    }
}

void qvspawnpipe::body() {
    debug::log(debug::current(), "qvspawnpipe::body %s", name_.c_str());
    fileref out;
    out.newfilelist_sized(0);
    // Large outputs grow by half, not by fixed steps that would copy the text over and over.
    if (auto* list = dynamic_cast<filelist*>(out.base())) list->set_grow_by_half(true);
    std::string line;
    bool stopping = false;

    auto emit = [&]() {
        size_t n = line.size();
        for (int k = 0; k < 2 && n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'); ++k) --n;
        line.resize(n);
        if (detail_trace())
            debug::log(debug::current(), "qvspawnpipe::body appending %d '%s'\n", static_cast<int>(n), line.c_str());
        if (add_newline_) line.push_back('\n');
        if (!line.empty()) out.append_buf(line.data(), static_cast<uint32_t>(line.size()));
        line.clear();
    };

    // The descriptor is read without blocking; poll waits for data, the end or stop().
    int fl = fcntl(descriptor_, F_GETFL);
    if (fl >= 0) fcntl(descriptor_, F_SETFL, fl | O_NONBLOCK);
    static thread_local char buf[256 * 1024];
    for (;;) {
        ssize_t n = read(descriptor_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (stopping) break;  // asked to stop and the pipe is empty
            if (detail_trace()) debug::log(debug::current(), "qvspawnpipe::body %s waiting for I/O", name_.c_str());
            struct pollfd p[2] = {{descriptor_, POLLIN, 0}, {stopfd_[0], POLLIN, 0}};
            if (poll(p, stopfd_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
            if (stopfd_[0] >= 0 && (p[1].revents & POLLIN) != 0) stopping = true;
            continue;
        }
        if (n <= 0) break;  // end of input or a read error
        // Whole runs up to each line end or the line bound, not byte by byte.
        const char* p = buf;
        const char* const end = buf + n;
        while (p < end) {
            const size_t room = max_line - line.size();
            const size_t avail = std::min(room, static_cast<size_t>(end - p));
            const char* nl = static_cast<const char*>(memchr(p, '\n', avail));
            const size_t take = nl != nullptr ? static_cast<size_t>(nl - p) + 1 : avail;
            if (line.empty() && (nl != nullptr || take == max_line) && !detail_trace()) {
                // A whole line within the buffer goes to the output without a copy in between.
                size_t n = take;
                for (int k = 0; k < 2 && n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r'); ++k) --n;
                if (n > 0) out.append_buf(p, static_cast<uint32_t>(n));
                if (add_newline_) out.append_buf("\n", 1);
                p += take;
                continue;
            }
            line.append(p, take);
            p += take;
            if (nl != nullptr || line.size() == max_line) emit();
        }
    }
    if (!line.empty()) emit();
    debug::log(debug::current(), "qvspawnpipe::body EOF  %s\n", name_.c_str());
    output = out;
    debug::log(debug::current(), "qvspawnpipe::body %s exiting", name_.c_str());
}
